// Touchpad gestures from scripted touches: what each gesture sends, and what it must not.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { TouchpadGestures } from '../../remote/www/lib/gestures.js';

// Runs a script of [op, id, x, y, t] (op: down, move, up, cancel, poll) and returns all actions.
function run(script, gestures = new TouchpadGestures()) {
  const actions = [];
  for (const [op, id, x, y, t] of script) {
    if (op === 'poll') actions.push(...gestures.poll(id));
    else if (op === 'cancel') actions.push(...gestures.cancel(id, t));
    else actions.push(...gestures[op](id, x, y, t));
  }
  return actions;
}
const buttons = (actions) => actions.filter((a) => a.type === 'button').map((a) => `${a.down ? 'down' : 'up'} ${a.button}`);
const travel = (actions, type = 'move') => actions.filter((a) => a.type === type)
  .reduce((sum, a) => ({ dx: sum.dx + a.dx, dy: sum.dy + a.dy }), { dx: 0, dy: 0 });

// A straight one-finger stroke in n steps, starting at time t.
function stroke(id, from, to, n, t, dt = 8) {
  const steps = [['down', id, from[0], from[1], t]];
  for (let i = 1; i <= n; i += 1)
    steps.push(['move', id, from[0] + ((to[0] - from[0]) * i) / n, from[1] + ((to[1] - from[1]) * i) / n, t + i * dt]);
  steps.push(['up', id, to[0], to[1], t + n * dt + dt]);
  return steps;
}

test('one finger moves by exactly its travel, held-back motion included, and no click', () => {
  const actions = run(stroke(1, [100, 100], [160.5, 70.25], 30, 0));
  assert.deepEqual(travel(actions), { dx: 60.5, dy: -29.75 });
  assert.deepEqual(buttons(actions), []);
  assert.equal(actions[0].type, 'begin');
  assert.equal(actions.at(-1).type, 'idle', 'lifting after motion ends with an idle notice');
});

test('taps click; small jitter and slowness decide', () => {
  const cases = [
    { name: 'still tap', script: [['down', 1, 50, 50, 0], ['up', 1, 50, 50, 80]], buttons: ['down 0', 'up 0'], moved: 0 },
    { name: 'tap with jitter inside the slop', script: [['down', 1, 50, 50, 0], ['move', 1, 53, 52, 40], ['up', 1, 52, 51, 90]], buttons: ['down 0', 'up 0'], moved: 0 },
    { name: 'long press', script: [['down', 1, 50, 50, 0], ['up', 1, 50, 50, 600]], buttons: [], moved: 0 },
    { name: 'short swipe', script: [['down', 1, 50, 50, 0], ['move', 1, 80, 50, 40], ['up', 1, 80, 50, 80]], buttons: [], moved: 30 },
  ];
  for (const c of cases) {
    const actions = run(c.script);
    assert.deepEqual(buttons(actions), c.buttons, c.name);
    assert.equal(travel(actions).dx, c.moved, c.name);
  }
});

test('two fingers: a quick tap right-clicks, a movement scrolls with the content following', () => {
  const tap = run([['down', 1, 100, 100, 0], ['down', 2, 150, 100, 20], ['move', 2, 152, 101, 60],
    ['up', 1, 100, 100, 120], ['up', 2, 152, 101, 140]]);
  assert.deepEqual(buttons(tap), ['down 2', 'up 2']);
  assert.deepEqual(travel(tap), { dx: 0, dy: 0 });

  const script = [['down', 1, 100, 100, 0], ['down', 2, 150, 100, 10]];
  for (let i = 1; i <= 10; i += 1) script.push(['move', 1, 100, 100 - 6 * i, 10 + i * 8], ['move', 2, 150, 100 - 6 * i, 14 + i * 8]);
  script.push(['up', 1, 100, 40, 200], ['up', 2, 150, 40, 210]);
  const scroll = run(script);
  assert.deepEqual(buttons(scroll), [], 'no right click after scrolling');
  assert.deepEqual(travel(scroll), { dx: 0, dy: 0 }, 'no pointer motion while scrolling');
  const amount = travel(scroll, 'scroll');
  assert.equal(amount.dx, 0);
  assert.ok(Math.abs(amount.dy + 60) < 1e-9, `fingers up 60 move the content up 60, got ${amount.dy}`);

  const slowTap = run([['down', 1, 100, 100, 0], ['down', 2, 150, 100, 20], ['up', 1, 100, 100, 500], ['up', 2, 150, 100, 520]]);
  assert.deepEqual(buttons(slowTap), []);
});

test('tap and drag holds the left button from the drag start to the lift, and moves', () => {
  const gestures = new TouchpadGestures();
  const actions = run([['down', 1, 50, 50, 0], ['up', 1, 50, 50, 60], ...stroke(1, [50, 50], [150, 50], 10, 200)], gestures);
  assert.deepEqual(buttons(actions), ['down 0', 'up 0', 'down 0', 'up 0']);
  const pressAt = actions.findIndex((a, i) => i > 3 && a.type === 'button' && a.down);
  assert.ok(actions.slice(0, pressAt).every((a) => a.type !== 'move'), 'pressed before any motion');
  assert.deepEqual(travel(actions), { dx: 100, dy: 0 });

  // Too late after the tap: a plain move.
  const late = run([['down', 1, 50, 50, 0], ['up', 1, 50, 50, 60], ...stroke(1, [50, 50], [150, 50], 10, 500)]);
  assert.deepEqual(buttons(late), ['down 0', 'up 0']);
  // Two quick taps are a double click.
  const double = run([['down', 1, 50, 50, 0], ['up', 1, 50, 50, 60], ['down', 1, 51, 50, 150], ['up', 1, 51, 50, 200]]);
  assert.deepEqual(buttons(double), ['down 0', 'up 0', 'down 0', 'up 0']);
  // A drag cancelled by the system still releases the button.
  const cancelled = run([['down', 1, 50, 50, 0], ['up', 1, 50, 50, 60], ['down', 1, 50, 50, 100],
    ['move', 1, 90, 50, 120], ['cancel', 1, 0, 0, 130]]);
  assert.deepEqual(buttons(cancelled), ['down 0', 'up 0', 'down 0', 'up 0']);
});

test('a resting finger gets one idle notice, and moving again starts afresh', () => {
  const gestures = new TouchpadGestures({ idleMs: 50 });
  const actions = run([['down', 1, 0, 0, 0], ['move', 1, 20, 0, 10], ['poll', 30], ['poll', 70], ['poll', 200],
    ['move', 1, 30, 0, 210], ['poll', 300], ['up', 1, 30, 0, 400]], gestures);
  assert.deepEqual(actions.map((a) => a.type), ['begin', 'move', 'idle', 'move', 'idle']);
});

// Two fingers starting `gap` apart on a horizontal line around (200, 200), each moving by
// its own step per event for n events: [dxA, dyA] for finger 1, [dxB, dyB] for finger 2.
function twoFingers(gap, stepA, stepB, n, t = 0) {
  const a = [200 - gap / 2, 200];
  const b = [200 + gap / 2, 200];
  const script = [['down', 1, ...a, t], ['down', 2, ...b, t + 5]];
  for (let i = 1; i <= n; i += 1) {
    script.push(['move', 1, a[0] + stepA[0] * i, a[1] + stepA[1] * i, t + 5 + i * 8]);
    script.push(['move', 2, b[0] + stepB[0] * i, b[1] + stepB[1] * i, t + 9 + i * 8]);
  }
  return { script, end: [[a[0] + stepA[0] * n, a[1] + stepA[1] * n], [b[0] + stepB[0] * n, b[1] + stepB[1] * n]], t: t + 9 + n * 8 };
}
const zoomSteps = (actions) => actions.filter((a) => a.type === 'zoom').reduce((sum, a) => sum + a.steps, 0);

test('a pinch zooms by whole steps of the distance ratio, and coming back takes every step back', () => {
  const ratio = 1.15;
  // Spreading from 100 to 300 apart: log(3) / log(1.15) = 7.86, so 7 steps in.
  const out = twoFingers(100, [-5, 0], [5, 0], 20);
  const outActions = run(out.script);
  assert.equal(zoomSteps(outActions), Math.trunc(Math.log(3) / Math.log(ratio)));
  assert.ok(outActions.filter((a) => a.type === 'zoom').every((a) => Math.abs(a.steps) <= 2), 'no jumps');
  assert.deepEqual(travel(outActions, 'scroll'), { dx: 0, dy: 0 }, 'a pinch does not scroll');
  assert.deepEqual(buttons(outActions), []);

  // Out and back in one touch, then lifted: the steps cancel, and the end comes once.
  const gestures = new TouchpadGestures();
  const there = twoFingers(100, [-5, 0], [5, 0], 20);
  const script = [...there.script];
  for (let i = 1; i <= 20; i += 1) {
    script.push(['move', 1, there.end[0][0] + 5 * i, 200, there.t + i * 8]);
    script.push(['move', 2, there.end[1][0] - 5 * i, 200, there.t + 4 + i * 8]);
  }
  script.push(['up', 1, 150, 200, there.t + 200], ['up', 2, 250, 200, there.t + 210]);
  const actions = run(script, gestures);
  assert.equal(zoomSteps(actions), 0);
  assert.ok(actions.some((a) => a.type === 'zoom' && a.steps < 0), 'steps out were taken back');
  assert.equal(actions.filter((a) => a.type === 'zoomend').length, 1);
  assert.equal(actions.findIndex((a) => a.type === 'zoomend'), actions.findLastIndex((a) => a.type === 'zoom') + 1,
    'the end follows the last step, at the first finger lifted');

  // Together: zoom out, one finger still and the other moving is a pinch too.
  const pinchIn = run([...twoFingers(300, [0, 0], [-10, 0], 20).script, ['up', 1, 50, 200, 400], ['up', 2, 150, 200, 410]]);
  assert.equal(zoomSteps(pinchIn), Math.trunc(Math.log(100 / 300) / Math.log(ratio)));
});

test('two fingers moving together still scroll, and a touch that never zoomed sends no zoom end', () => {
  const { script, t } = twoFingers(80, [0, -6], [0, -6], 10);
  const actions = run([...script, ['up', 1, 160, 140, t + 10], ['up', 2, 240, 140, t + 20]]);
  assert.ok(Math.abs(travel(actions, 'scroll').dy + 60) < 1e-9);
  assert.ok(!actions.some((a) => a.type === 'zoom' || a.type === 'zoomend'));

  // A third finger landing mid-scroll moves the fingers' centre, not the content.
  const joined = run([...script, ['down', 3, 400, 400, t + 5], ['move', 3, 400, 400, t + 10], ['up', 3, 400, 400, t + 20]]);
  assert.ok(Math.abs(travel(joined, 'scroll').dy + 60) < 1e-9, `got ${travel(joined, 'scroll').dy}`);
});

test('three fingers: a quick still touch is a middle click, a slow one nothing, a movement one swipe', () => {
  const land = [['down', 1, 100, 200, 0], ['down', 2, 150, 200, 30], ['down', 3, 200, 200, 60]];
  const tap = run([...land, ['move', 2, 152, 201, 100], ['up', 1, 100, 200, 200], ['up', 2, 152, 201, 220], ['up', 3, 200, 200, 240]]);
  assert.deepEqual(buttons(tap), ['down 1', 'up 1']);
  assert.deepEqual(travel(tap), { dx: 0, dy: 0 }, 'the pointer stays');
  const slow = run([...land, ['up', 1, 100, 200, 600], ['up', 2, 150, 200, 610], ['up', 3, 200, 200, 620]]);
  assert.deepEqual(buttons(slow), []);

  const swipes = [['left', [-8, 0]], ['right', [8, 0]], ['up', [1, -8]], ['down', [-1, 8]]];
  for (const [direction, [dx, dy]] of swipes) {
    const script = [...land];
    for (let i = 1; i <= 15; i += 1)
      for (const [id, x] of [[1, 100], [2, 150], [3, 200]]) script.push(['move', id, x + dx * i, 200 + dy * i, 60 + i * 10]);
    script.push(['up', 1, 0, 0, 300], ['up', 2, 0, 0, 310], ['up', 3, 0, 0, 320]);
    const actions = run(script);
    assert.deepEqual(actions.filter((a) => a.type === 'swipe'), [{ type: 'swipe', direction }], direction);
    assert.deepEqual(buttons(actions), [], `${direction}: no click after a swipe`);
    assert.deepEqual(travel(actions), { dx: 0, dy: 0 }, `${direction}: no pointer motion`);
  }

  // A finger lifting first does not make the others' centre jump into a swipe.
  const lifting = run([...land, ['up', 1, 100, 200, 100], ['move', 2, 150, 200, 120], ['up', 2, 150, 200, 130], ['up', 3, 200, 200, 140]]);
  assert.ok(!lifting.some((a) => a.type === 'swipe'));
  assert.deepEqual(buttons(lifting), ['down 1', 'up 1']);
});
