// The data channel's texts as the desktop will cut them at commas.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  PASTE_PART_CHARS, browserInfo, browserSettings, keyDown, move, parseDesktopMessage, pasteSteps, wheel,
} from '../../remote/www/lib/protocol.js';

test('motion, wheel and key messages', () => {
  const cases = [
    [move(3, -2), 'm,3,-2'],
    [wheel(0, 12.3456), 'wheel,0,0,12.346'],
    [wheel(-0.0001, -4), 'wheel,0,0,-4'],
    [wheel(1e-9, 2.5), 'wheel,0,0,2.5'],
    [keyDown('Comma', ','), 'keydown,Comma,Comma'],
    [keyDown('KeyA', 'a'), 'keydown,KeyA,a'],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test('a paste text with commas is pasted piece by piece with the commas typed between', () => {
  const comma = { keys: ['keydown,Comma,Comma', 'keyup,Comma,Comma'] };
  assert.deepEqual(pasteSteps('a,b'), [
    { paste: 'a', message: 'paste,a' }, comma, { paste: 'b', message: 'paste,b' },
  ]);
  assert.deepEqual(pasteSteps(',x,,'), [comma, { paste: 'x', message: 'paste,x' }, comma, comma]);
  assert.deepEqual(pasteSteps('héllo wörld\n'), [{ paste: 'héllo wörld\n', message: 'paste,héllo wörld\n' }]);
  // Each paste message holds exactly one field of text: the desktop takes field 2 only.
  for (const step of pasteSteps('1,2,3,4')) if (step.message) assert.equal(step.message.split(',').length, 2);

  // A long text goes in parts that never cut a character in two, and together are the text.
  const long = '😀'.repeat(PASTE_PART_CHARS) + 'ab';
  const parts = pasteSteps(long).map((step) => step.paste);
  assert.deepEqual(parts.map((p) => Array.from(p).length), [PASTE_PART_CHARS, 2]);
  assert.equal(parts.join(''), long);
});

test('records are whole JSON after the first comma, with every field the desktop requires', () => {
  const settings = browserSettings({ mouseSpeed: 2, mouseAcceleration: true, scrollSpeed: 0.5, scrollReversed: false, extra: 1 });
  assert.equal(settings, 'browsersettings,{"mouseSpeed":2,"mouseAcceleration":true,"scrollSpeed":0.5,"scrollReversed":false}');
  const info = browserInfo({ corvaneVersion: '0.0.1', osName: 'android', browserName: 'chrome', engineName: 'blink' });
  assert.deepEqual(JSON.parse(info.slice(info.indexOf(',') + 1)),
    { corvaneVersion: '0.0.1', osName: 'android', browserName: 'chrome', engineName: 'blink', heartbeat: 1, motionChannel: 1 });
});

test('desktop messages are read strictly; anything else is unknown', () => {
  const cases = [
    ['toofast', { type: 'toofast' }],
    ['toofast,', { type: 'unknown' }],
    ['copycut,a,b,,c', { type: 'copycut', text: 'a,b,,c' }],
    ['copycut,', { type: 'copycut', text: '' }],
    ['copyfailed', { type: 'copyfailed' }],
    ['copyfailed,', { type: 'unknown' }],
    ['desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux"}',
      { type: 'desktopinfo', corvaneVersion: '0.0.1', osName: 'linux', typesCharacters: false }],
    ['desktopinfo,{"corvaneVersion":"0.2.0","osName":"linux","typesCharacters":true}',
      { type: 'desktopinfo', corvaneVersion: '0.2.0', osName: 'linux', typesCharacters: true }],
    ['desktopinfo,{"corvaneVersion":"0.2.0","osName":"linux","typesCharacters":"yes"}',
      { type: 'desktopinfo', corvaneVersion: '0.2.0', osName: 'linux', typesCharacters: false }],
    ['desktopinfo,{"corvaneVersion":1,"osName":"linux"}', { type: 'unknown' }],
    ['desktopinfo,["0.0.1","linux"]', { type: 'unknown' }],
    ['desktopinfo,{', { type: 'unknown' }],
    ['desktopinfo,null', { type: 'unknown' }],
    ['', { type: 'unknown' }],
    [undefined, { type: 'unknown' }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseDesktopMessage(text), expected, String(text));
});
