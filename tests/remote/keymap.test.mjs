// Text to key presses on a US layout, checked against the codes the desktop accepts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import {
  MEDIA_KEYS, MODIFIERS, NO_US_KEY, SPECIAL_KEYS, planTyping, strokeFor, strokeMessages,
} from '../../remote/www/lib/keymap.js';

// The desktop's own table of W3C codes: a code it does not know would be dropped there.
const keysSource = readFileSync(fileURLToPath(new URL('../../src/remote_input/keys.cpp', import.meta.url)), 'utf8');
const DESKTOP_CODES = new Set([...keysSource.matchAll(/\{"([A-Za-z0-9]+)", Key::/g)].map((m) => m[1]));

// The US layout written out the way it is printed on the keys: unshifted, shifted.
const US_ROWS = [
  ['Backquote', '`', '~'], ['Digit1', '1', '!'], ['Digit2', '2', '@'], ['Digit3', '3', '#'], ['Digit4', '4', '$'],
  ['Digit5', '5', '%'], ['Digit6', '6', '^'], ['Digit7', '7', '&'], ['Digit8', '8', '*'], ['Digit9', '9', '('],
  ['Digit0', '0', ')'], ['Minus', '-', '_'], ['Equal', '=', '+'], ['BracketLeft', '[', '{'], ['BracketRight', ']', '}'],
  ['Backslash', '\\', '|'], ['Semicolon', ';', ':'], ['Quote', "'", '"'], ['Comma', ',', '<'], ['Period', '.', '>'],
  ['Slash', '/', '?'],
  ...'abcdefghijklmnopqrstuvwxyz'.split('').map((c) => ['Key' + c.toUpperCase(), c, c.toUpperCase()]),
];

test('every printable ASCII character has the key and Shift state of the US layout', () => {
  assert.equal(DESKTOP_CODES.size, 119, 'the desktop code table was read');
  for (const [code, plain, shifted] of US_ROWS) {
    assert.deepEqual(strokeFor(plain), { code, key: plain, shift: false }, plain);
    assert.deepEqual(strokeFor(shifted), { code, key: shifted, shift: true }, shifted);
  }
  assert.deepEqual(strokeFor(' '), { code: 'Space', key: ' ', shift: false });
  for (let c = 0x20; c < 0x7f; c += 1) {
    const stroke = strokeFor(String.fromCharCode(c));
    assert.ok(stroke, `character ${c} is typeable`);
    assert.ok(DESKTOP_CODES.has(stroke.code), `${stroke.code} is known to the desktop`);
  }
});

test('codes of the special keys and modifiers are known to the desktop', () => {
  for (const code of [...Object.keys(SPECIAL_KEYS), ...Object.keys(MODIFIERS), ...MEDIA_KEYS])
    assert.ok(DESKTOP_CODES.has(code), code);
  for (const c of ['\n', '\t']) assert.ok(DESKTOP_CODES.has(strokeFor(c).code));
});

test('"Hello, World!" is typed with Shift around capitals and the exclamation mark', () => {
  const messages = planTyping('Hello, World!').flatMap((step) => strokeMessages(step));
  const shifted = (code, key) => ['keydown,ShiftLeft,Shift', `keydown,${code},${key}`, `keyup,${code},${key}`, 'keyup,ShiftLeft,Shift'];
  const plain = (code, key) => [`keydown,${code},${key}`, `keyup,${code},${key}`];
  assert.deepEqual(messages, [
    ...shifted('KeyH', 'H'), ...plain('KeyE', 'e'), ...plain('KeyL', 'l'), ...plain('KeyL', 'l'), ...plain('KeyO', 'o'),
    ...plain('Comma', 'Comma'), ...plain('Space', ' '),
    ...shifted('KeyW', 'W'), ...plain('KeyO', 'o'), ...plain('KeyR', 'r'), ...plain('KeyL', 'l'), ...plain('KeyD', 'd'),
    ...shifted('Digit1', '!'),
  ]);
  // The code is always the second field, whatever the key: no message carries a stray comma.
  for (const m of messages) assert.equal(m.split(',').length, 3, m);
});

test('characters no key types are grouped into pastes for a desktop that presses codes only', () => {
  assert.deepEqual(planTyping('aé€b😀'), [
    { type: 'stroke', code: 'KeyA', key: 'a', shift: false },
    { type: 'paste', text: 'é€' },
    { type: 'stroke', code: 'KeyB', key: 'b', shift: false },
    { type: 'paste', text: '😀' },
  ]);
  assert.equal(strokeFor('😀'), null);
  assert.equal(strokeFor(''), null);
});

test('modifiers are pressed around the key and all released, in reverse order', () => {
  assert.deepEqual(strokeMessages({ code: 'KeyC', key: 'C', shift: true }, ['ControlLeft', 'AltLeft']), [
    'keydown,ControlLeft,Control', 'keydown,AltLeft,Alt', 'keydown,ShiftLeft,Shift',
    'keydown,KeyC,C', 'keyup,KeyC,C',
    'keyup,ShiftLeft,Shift', 'keyup,AltLeft,Alt', 'keyup,ControlLeft,Control',
  ]);
  // Shift already held by the caller is not pressed twice.
  assert.deepEqual(strokeMessages({ code: 'KeyA', key: 'A', shift: true }, ['ShiftLeft']),
    ['keydown,ShiftLeft,Shift', 'keydown,KeyA,A', 'keyup,KeyA,A', 'keyup,ShiftLeft,Shift']);
});

test('a desktop that types characters gets every character key by key, US ones as before', () => {
  const text = 'yz@"#\'é€ñ Hello, World! 1+1=2 я😀';
  const plan = planTyping(text, true);
  assert.ok(plan.every((step) => step.type === 'stroke'), JSON.stringify(plan));
  assert.equal(plan.map((step) => step.key).join(''), text, 'each step carries its character');
  // The US characters keep their code and Shift, so the messages an older desktop knows stay.
  assert.deepEqual(strokeFor('@', true), strokeFor('@'));
  assert.deepEqual(strokeFor('é', true), { code: NO_US_KEY, key: 'é', shift: false });
  assert.deepEqual(strokeFor('😀', true), { code: NO_US_KEY, key: '😀', shift: false });
  const messages = plan.flatMap((step) => strokeMessages(step));
  for (const m of messages) assert.equal(m.split(',').length, 3, m);
  assert.ok(messages.includes('keydown,Unidentified,€'));
  // Control characters and nothing at all are never a character stroke.
  for (const c of ['\u0007', '\u007f', '\u0085', '']) assert.equal(strokeFor(c, true), null, JSON.stringify(c));
  assert.deepEqual(strokeFor('\n', true), strokeFor('\n'), 'Enter stays the named key');
});
