// Key chords and wheel steps for the touchpad's larger gestures, as data-channel messages:
// every key pressed here is released in the same list, modifiers last, so nothing stays
// held on the desktop.
import { keyDown, keyUp } from './protocol.js';

const KEY_VALUES = {
  AltLeft: 'Alt', ControlLeft: 'Control', ShiftLeft: 'Shift', MetaLeft: 'Meta',
  Tab: 'Tab', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight', PageUp: 'PageUp', PageDown: 'PageDown', KeyB: 'b',
};

// The messages for one chord: the modifiers pressed in order, the key pressed and released,
// the modifiers released in reverse.
export function chordMessages(modifiers, code) {
  const down = (c) => keyDown(c, KEY_VALUES[c] || c);
  const up = (c) => keyUp(c, KEY_VALUES[c] || c);
  return [...modifiers.map(down), down(code), up(code), ...[...modifiers].reverse().map(up)];
}

// What a three-finger swipe does: switch application (the default) or workspace, the way
// the desktop's system does it; up shows the overview. Fingers moving left bring the next
// one, as content following the fingers would.
const SWIPES = {
  apps: {
    default: { left: [['AltLeft'], 'Tab'], right: [['AltLeft', 'ShiftLeft'], 'Tab'] },
    macos: { left: [['MetaLeft'], 'Tab'], right: [['MetaLeft', 'ShiftLeft'], 'Tab'] },
  },
  workspaces: {
    default: { left: [['ControlLeft', 'AltLeft'], 'ArrowRight'], right: [['ControlLeft', 'AltLeft'], 'ArrowLeft'] },
    windows: { left: [['ControlLeft', 'MetaLeft'], 'ArrowRight'], right: [['ControlLeft', 'MetaLeft'], 'ArrowLeft'] },
    macos: { left: [['ControlLeft'], 'ArrowRight'], right: [['ControlLeft'], 'ArrowLeft'] },
  },
};

// swipeAction: 'apps' | 'workspaces'; osName: the desktop's, from its record ('' before it
// came). Returns the messages, or [] for a direction that does nothing.
export function swipeMessages(direction, { swipeAction = 'apps', osName = '' } = {}) {
  if (direction === 'up') return chordMessages([], 'MetaLeft');
  const table = SWIPES[swipeAction] || SWIPES.apps;
  const chord = (table[osName] || table.default)[direction];
  return chord ? chordMessages(chord[0], chord[1]) : [];
}

// A pinch is Ctrl held while the wheel turns, one line per zoom step (positive: zoom in,
// which is the wheel turning up, the content's "down" on the wire). The desktop reverses
// wheel amounts when the person chose reversed scrolling; a pinch's direction is the
// fingers', so it is reversed back here.
export const ZOOM_HOLD = keyDown('ControlLeft', 'Control');
export const ZOOM_RELEASE = keyUp('ControlLeft', 'Control');
export function zoomWheel(steps, { scrollReversed = false } = {}) {
  return `wheel,1,0,${scrollReversed ? -steps : steps}`;
}

// The presenter's keys.
export const PRESENTER_KEYS = { next: 'PageDown', previous: 'PageUp', blank: 'KeyB' };
export const presenterMessages = (action) => (PRESENTER_KEYS[action] ? chordMessages([], PRESENTER_KEYS[action]) : []);
