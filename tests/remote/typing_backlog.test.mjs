// Typing while the page is not connected: kept in order, bounded, typed once the link is back
// and before anything typed after it; shortcuts, media keys and pointer input are not kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Keyboard } from '../../remote/www/keyboard.js';
import { TypingBacklog } from '../../remote/www/lib/typing_backlog.js';

// The keyboard on a stand-in field: text is set and an input event fired, as a phone's
// keyboard does.
function keyboardRig({ connected = false } = {}) {
  const field = new EventTarget();
  field.value = '';
  const row = { querySelectorAll: () => [] };
  const rig = { connected, sent: [], pasted: [], words: [], uses: 0 };
  rig.keyboard = new Keyboard({
    field, row, mediaRow: null,
    send: (text) => { rig.sent.push(text); return true; },
    paste: (text) => rig.pasted.push(text),
    onUse: () => { rig.uses += 1; },
    isConnected: () => rig.connected,
    onKept: (words) => rig.words.push(words),
  });
  rig.typeInField = (value) => {
    field.value = value;
    field.dispatchEvent(new Event('input'));
  };
  rig.keyDown = (key) => {
    const event = new Event('keydown');
    Object.assign(event, { key, keyCode: 0, isComposing: false, preventDefault() {} });
    field.dispatchEvent(event);
  };
  // The keys of the messages sent, "+a" for a press and "-a" for a release.
  rig.strokes = () => rig.sent.map((m) => {
    const [kind, , key] = m.split(',');
    return (kind === 'keydown' ? '+' : '-') + key;
  });
  return rig;
}

test('text typed while away is kept and typed in order once connected, before what follows', () => {
  const rig = keyboardRig();
  rig.typeInField('hi');
  rig.keyDown('Enter');
  rig.typeInField('hio');
  rig.typeInField('hi');  // a backspace in the field takes back the kept "o"
  rig.keyboard.pasteText('wörld');
  assert.deepEqual(rig.sent, [], 'nothing goes while away');
  assert.equal(rig.words.at(-1), '8 characters will be typed on the computer once connected');

  // Connected: the page clears its field, and typing before the desktop described itself
  // waits behind what was kept.
  rig.connected = true;
  rig.keyboard.reset();
  rig.typeInField('x');
  assert.deepEqual(rig.sent, []);
  rig.keyboard.sendKept();
  assert.deepEqual(rig.strokes(), ['+h', '-h', '+i', '-i', '+Enter', '-Enter', '+x', '-x']);
  assert.deepEqual(rig.pasted, ['wörld']);
  assert.equal(rig.words.at(-1), null, 'the words go once it is typed');
  assert.ok(rig.uses >= 1, 'typing what was kept starts a session of use');

  // From now on typing goes at once.
  rig.sent.length = 0;
  rig.typeInField('xy');
  assert.deepEqual(rig.strokes(), ['+y', '-y']);
});

test('shortcuts and media keys are not kept, and the page says so', () => {
  const rig = keyboardRig();
  rig.keyboard.toggle('ControlLeft');
  rig.typeInField('c');  // Ctrl+c: not kept, and Ctrl is let go
  rig.typeInField('cd');
  rig.keyboard.pressSpecial('MediaPlayPause');
  rig.keyboard.toggle('AltLeft');
  rig.keyboard.pressSpecial('Tab');
  assert.equal(rig.words.at(-1),
    '1 character will be typed on the computer once connected; shortcuts and media keys are not kept while not connected');
  rig.connected = true;
  rig.keyboard.sendKept();
  assert.deepEqual(rig.strokes(), ['+d', '-d']);
});

test('connected, typing goes at once and nothing is kept', () => {
  const rig = keyboardRig({ connected: true });
  rig.typeInField('a');
  rig.keyboard.pressSpecial('MediaPlayPause');
  assert.deepEqual(rig.strokes(), ['+a', '-a', '+MediaPlayPause', '-MediaPlayPause']);
  assert.deepEqual(rig.words, []);
});

test('the backlog is bounded: text is cut at the limit, a paste kept whole or not at all', () => {
  const cases = [
    { name: 'text past the limit', steps: (b) => b.addText('abcdefgh'), items: [{ type: 'text', text: 'abcde' }],
      words: '5 characters will be typed on the computer once connected; 3 more could not be kept (at most 5)' },
    { name: 'a paste that does not fit', steps: (b) => { b.addText('ab'); b.addPaste('cdef'); },
      items: [{ type: 'text', text: 'ab' }],
      words: '2 characters will be typed on the computer once connected; 4 more could not be kept (at most 5)' },
    { name: 'a key at the limit', steps: (b) => { b.addText('abcde'); b.addKey('Enter'); },
      items: [{ type: 'text', text: 'abcde' }],
      words: '5 characters will be typed on the computer once connected; 1 more could not be kept (at most 5)' },
    { name: 'an emoji is one character', steps: (b) => b.addText('😀😀😀😀😀😀'),
      items: [{ type: 'text', text: '😀😀😀😀😀' }],
      words: '5 characters will be typed on the computer once connected; 1 more could not be kept (at most 5)' },
    { name: 'backspace over kept text, then a key of its own', steps: (b) => { b.addText('a'); b.addKey('Backspace'); b.addKey('Backspace'); },
      items: [{ type: 'key', code: 'Backspace' }], words: '1 character will be typed on the computer once connected' },
  ];
  for (const c of cases) {
    const backlog = new TypingBacklog(5);
    c.steps(backlog);
    assert.equal(backlog.describe(), c.words, c.name);
    assert.deepEqual(backlog.take(), c.items, c.name);
    assert.equal(backlog.describe(), null, `${c.name}: taken, nothing left to say`);
  }
});
