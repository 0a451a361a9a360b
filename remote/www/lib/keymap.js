// Text as key messages. Each character goes with the W3C `code` of the key that types it
// on a US layout (Shift held where that layout needs it), and as the message's key value.
// A desktop that types by character (desktopinfo's typesCharacters) types the key value
// through its own layout, so every character can go key by key, on any layout; an older
// desktop presses the code, so characters off the US layout go through its clipboard.

const UNSHIFTED = {
  '`': 'Backquote', '-': 'Minus', '=': 'Equal', '[': 'BracketLeft', ']': 'BracketRight',
  '\\': 'Backslash', ';': 'Semicolon', "'": 'Quote', ',': 'Comma', '.': 'Period', '/': 'Slash',
  ' ': 'Space',
};
const SHIFTED = {
  '~': 'Backquote', '_': 'Minus', '+': 'Equal', '{': 'BracketLeft', '}': 'BracketRight',
  '|': 'Backslash', ':': 'Semicolon', '"': 'Quote', '<': 'Comma', '>': 'Period', '?': 'Slash',
  '!': 'Digit1', '@': 'Digit2', '#': 'Digit3', '$': 'Digit4', '%': 'Digit5', '^': 'Digit6',
  '&': 'Digit7', '*': 'Digit8', '(': 'Digit9', ')': 'Digit0',
};
// Control characters that have a key of their own; the key value is what a DOM event reports.
const CONTROL = { '\n': ['Enter', 'Enter'], '\r': ['Enter', 'Enter'], '\t': ['Tab', 'Tab'], '\b': ['Backspace', 'Backspace'] };

// Keys of the special-key row: DOM key value for each code.
export const SPECIAL_KEYS = {
  Escape: 'Escape', Tab: 'Tab', Enter: 'Enter', Backspace: 'Backspace', Delete: 'Delete',
  ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight',
  Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
};
export const MODIFIERS = { ControlLeft: 'Control', AltLeft: 'Alt', MetaLeft: 'Meta', ShiftLeft: 'Shift' };
// The media row: volume, mute and the player's keys, by their W3C codes (= key values).
export const MEDIA_KEYS = ['AudioVolumeDown', 'AudioVolumeMute', 'AudioVolumeUp',
  'MediaTrackPrevious', 'MediaPlayPause', 'MediaTrackNext'];

// The code for a character no US key types: the desktop reads the key value alone.
export const NO_US_KEY = 'Unidentified';

// One code point that a person types (not a control character).
function isPrintable(char) {
  const point = char.codePointAt(0);
  return [...char].length === 1 && point >= 0x20 && !(point >= 0x7f && point < 0xa0);
}

// The stroke for `char`: {code, key, shift}, or null when it cannot go as a key. Without
// byCharacter, only the characters of a US layout's keys can.
export function strokeFor(char, byCharacter = false) {
  const us = usStrokeFor(char);
  if (us || !byCharacter || !isPrintable(char)) return us;
  return { code: NO_US_KEY, key: char, shift: false };
}

function usStrokeFor(char) {
  if (char.length !== 1) return null;  // astral characters (emoji) arrive as two UTF-16 units
  if (char >= 'a' && char <= 'z') return { code: 'Key' + char.toUpperCase(), key: char, shift: false };
  if (char >= 'A' && char <= 'Z') return { code: 'Key' + char, key: char, shift: true };
  if (char >= '0' && char <= '9') return { code: 'Digit' + char, key: char, shift: false };
  if (char in UNSHIFTED) return { code: UNSHIFTED[char], key: char, shift: false };
  if (char in SHIFTED) return { code: SHIFTED[char], key: char, shift: true };
  if (char in CONTROL) return { code: CONTROL[char][0], key: CONTROL[char][1], shift: false };
  return null;
}

// Splits text into what can be typed key by key and what must be pasted:
// [{type: 'stroke', code, key, shift} | {type: 'paste', text}], runs of untypeable
// characters kept together in one paste.
export function planTyping(text, byCharacter = false) {
  const plan = [];
  for (const char of text) {  // by code point, so a surrogate pair stays whole
    const stroke = strokeFor(char, byCharacter);
    if (stroke) {
      plan.push({ type: 'stroke', ...stroke });
    } else if (plan.length && plan[plan.length - 1].type === 'paste') {
      plan[plan.length - 1].text += char;
    } else {
      plan.push({ type: 'paste', text: char });
    }
  }
  return plan;
}

const modifierDown = (code) => `keydown,${code},${MODIFIERS[code]}`;
const modifierUp = (code) => `keyup,${code},${MODIFIERS[code]}`;

// The messages that press and release one key with the given modifiers held around it:
// every key pressed here is released here, so nothing stays held on the desktop.
export function strokeMessages({ code, key, shift = false }, modifiers = []) {
  const held = [...modifiers];
  if (shift && !held.includes('ShiftLeft')) held.push('ShiftLeft');
  const keyText = key === ',' ? 'Comma' : key;
  return [
    ...held.map(modifierDown),
    `keydown,${code},${keyText}`,
    `keyup,${code},${keyText}`,
    ...held.reverse().map(modifierUp),
  ];
}
