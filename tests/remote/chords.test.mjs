// The larger gestures' key chords and wheel steps, as the desktop will receive them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { chordMessages, presenterMessages, swipeMessages, zoomWheel } from '../../remote/www/lib/chords.js';

test('swipes switch application or workspace the way each desktop does, and release every key', () => {
  const cases = [
    ['left', {}, ['+AltLeft', '+Tab', '-Tab', '-AltLeft']],
    ['right', { osName: 'linux' }, ['+AltLeft', '+ShiftLeft', '+Tab', '-Tab', '-ShiftLeft', '-AltLeft']],
    ['left', { osName: 'macos' }, ['+MetaLeft', '+Tab', '-Tab', '-MetaLeft']],
    ['left', { swipeAction: 'workspaces', osName: 'linux' }, ['+ControlLeft', '+AltLeft', '+ArrowRight', '-ArrowRight', '-AltLeft', '-ControlLeft']],
    ['right', { swipeAction: 'workspaces', osName: 'macos' }, ['+ControlLeft', '+ArrowLeft', '-ArrowLeft', '-ControlLeft']],
    ['up', { swipeAction: 'workspaces' }, ['+MetaLeft', '-MetaLeft']],
    ['down', {}, []],
    ['left', { swipeAction: 'bogus' }, ['+AltLeft', '+Tab', '-Tab', '-AltLeft']],
  ];
  const short = (m) => (m.startsWith('keydown,') ? '+' : '-') + m.split(',')[1];
  for (const [direction, options, expected] of cases)
    assert.deepEqual(swipeMessages(direction, options).map(short), expected, `${direction} ${JSON.stringify(options)}`);
  assert.deepEqual(chordMessages(['AltLeft'], 'Tab'), ['keydown,AltLeft,Alt', 'keydown,Tab,Tab', 'keyup,Tab,Tab', 'keyup,AltLeft,Alt']);
});

test('zoom steps are wheel lines whose direction follows the fingers whatever the scrolling preference', () => {
  assert.equal(zoomWheel(2), 'wheel,1,0,2');
  assert.equal(zoomWheel(-1), 'wheel,1,0,-1');
  assert.equal(zoomWheel(2, { scrollReversed: true }), 'wheel,1,0,-2');
});

test('the presenter keys', () => {
  assert.deepEqual(presenterMessages('next'), ['keydown,PageDown,PageDown', 'keyup,PageDown,PageDown']);
  assert.deepEqual(presenterMessages('previous'), ['keydown,PageUp,PageUp', 'keyup,PageUp,PageUp']);
  assert.deepEqual(presenterMessages('blank'), ['keydown,KeyB,b', 'keyup,KeyB,b']);
  assert.deepEqual(presenterMessages('other'), []);
});
