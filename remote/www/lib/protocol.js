// The data channel's text messages, both ways. A message is cut at every comma by the
// desktop, so nothing free-form may carry a comma except the two JSON records, which the
// desktop reads as the whole rest of the message.
import { HEARTBEAT_VERSION } from './heartbeat.js';
import { MOTION_CHANNEL_VERSION } from './motion_channel.js';

export const move = (dx, dy) => `m,${dx},${dy}`;
export const mouseDown = (button) => `mousedown,${button}`;
export const mouseUp = (button) => `mouseup,${button}`;
export const MOUSE_IDLE = 'mouseidle';
export const COPY = 'copy';
export const CONTROLLING_STARTED = 'controllingstarted';
export const CONTROLLING_STOPPED = 'controllingstopped';

export const BUTTON_LEFT = 0;
export const BUTTON_MIDDLE = 1;
export const BUTTON_RIGHT = 2;

// Wheel amounts are reals; three decimals keep the text short and lose nothing a
// screen can show. Mode 0: the amounts are pixels.
function real(value) {
  const rounded = Math.round(value * 1000) / 1000;
  return Object.is(rounded, -0) ? '0' : String(rounded);
}
export const wheel = (dx, dy) => `wheel,0,${real(dx)},${real(dy)}`;

// The key field is only logged by the desktop; a comma there would only add a field.
const keyField = (key) => (key === ',' ? 'Comma' : String(key).replaceAll(',', ''));
export const keyDown = (code, key) => `keydown,${code},${keyField(key)}`;
export const keyUp = (code, key) => `keyup,${code},${keyField(key)}`;

// The desktop takes the paste text from one field, so a text holding commas is sent in
// pieces: each piece between commas is pasted, and each comma is typed with its key. The
// result typed into the focused application is the whole text. Empty pieces are skipped.
// Returns [{message} | {keys: [messages]}] in order; callers pause after each paste so
// that the receiving application fetches the clipboard before the next piece replaces it.
// Long pieces are cut into parts of at most PASTE_PART_CHARS characters (whole code points),
// pasted one after the other, so that no message comes near the data channel's size limit.
export const PASTE_PART_CHARS = 4096;

export function pasteSteps(text) {
  const steps = [];
  const pieces = String(text).split(',');
  pieces.forEach((piece, index) => {
    if (index > 0) steps.push({ keys: [keyDown('Comma', ','), keyUp('Comma', ',')] });
    const chars = Array.from(piece);
    for (let start = 0; start < chars.length; start += PASTE_PART_CHARS) {
      const part = chars.slice(start, start + PASTE_PART_CHARS).join('');
      steps.push({ paste: part, message: `paste,${part}` });
    }
  });
  return steps;
}

export function browserSettings({ mouseSpeed, mouseAcceleration, scrollSpeed, scrollReversed }) {
  return 'browsersettings,' + JSON.stringify({ mouseSpeed, mouseAcceleration, scrollSpeed, scrollReversed });
}

// The record also offers the heartbeat (lib/heartbeat.js) and the motion channel
// (lib/motion_channel.js): a desktop that does not know a member skips it.
export function browserInfo({ corvaneVersion, osName, browserName, engineName }) {
  return 'browserinfo,' + JSON.stringify({
    corvaneVersion, osName, browserName, engineName, heartbeat: HEARTBEAT_VERSION, motionChannel: MOTION_CHANNEL_VERSION,
  });
}

// Reads one message from the desktop. Anything unexpected is {type: 'unknown'}: the desktop
// is a peer like any other and its texts are shown, never run.
export function parseDesktopMessage(text) {
  if (typeof text !== 'string') return { type: 'unknown' };
  if (text === 'toofast') return { type: 'toofast' };
  if (text.startsWith('copycut,')) return { type: 'copycut', text: text.slice('copycut,'.length) };
  if (text === 'copyfailed') return { type: 'copyfailed' };
  if (text.startsWith('desktopinfo,')) {
    let record;
    try {
      record = JSON.parse(text.slice('desktopinfo,'.length));
    } catch {
      return { type: 'unknown' };
    }
    if (!record || typeof record !== 'object' || Array.isArray(record)) return { type: 'unknown' };
    const { corvaneVersion, osName } = record;
    if (typeof corvaneVersion !== 'string' || typeof osName !== 'string') return { type: 'unknown' };
    // A desktop without the member presses codes only.
    return { type: 'desktopinfo', corvaneVersion, osName, typesCharacters: record.typesCharacters === true };
  }
  return { type: 'unknown' };
}
