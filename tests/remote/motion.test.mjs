// Whole deltas with carried fractions, and the pacing of motion messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { DeltaCarry, MovePacer, ScrollSum } from '../../remote/www/lib/motion.js';

test('fractions are carried so that the whole deltas add up to the finger travel', () => {
  const cases = [
    { steps: [[0.4, 0], [0.4, 0], [0.4, 0]], out: [null, null, { dx: 1, dy: 0 }] },
    { steps: [[-0.6, 0.6], [-0.6, 0.6]], out: [null, { dx: -1, dy: 1 }] },
    { steps: [[2.75, -2.75], [0.25, -0.25]], out: [{ dx: 2, dy: -2 }, { dx: 1, dy: -1 }] },
    // Truncation toward zero: -1.5 gives -1 and keeps -0.5, never -2 and +0.5.
    { steps: [[-1.5, 0], [-0.5, 0]], out: [{ dx: -1, dy: 0 }, { dx: -1, dy: 0 }] },
    // Back and forth within a pixel sends nothing.
    { steps: [[0.9, 0], [-0.9, 0], [0.9, 0]], out: [null, null, null] },
    { steps: [[NaN, 3], [Infinity, 0]], out: [{ dx: 0, dy: 3 }, null] },
  ];
  for (const { steps, out } of cases) {
    const carry = new DeltaCarry();
    assert.deepEqual(steps.map(([dx, dy]) => (carry.add(dx, dy), carry.take())), out, JSON.stringify(steps));
  }
});

test('a long jittery path loses nothing', () => {
  const carry = new DeltaCarry();
  let sentX = 0;
  let sentY = 0;
  let travelX = 0;
  let travelY = 0;
  for (let i = 0; i < 1000; i += 1) {
    const dx = Math.sin(i) * 3.3 + 0.37;
    const dy = Math.cos(i * 0.7) * 2.1 - 0.21;
    travelX += dx;
    travelY += dy;
    carry.add(dx, dy);
    const step = carry.take();
    if (step) {
      sentX += step.dx;
      sentY += step.dy;
    }
  }
  assert.ok(Math.abs(travelX - sentX) < 1 && Math.abs(travelY - sentY) < 1, `${travelX} ${sentX} ${travelY} ${sentY}`);
  assert.ok(Object.is(new DeltaCarry().take(), null));
});

test('at most one message per frame, the first at once; after "toofast" fewer, then back', () => {
  const pacer = new MovePacer({ maxFramesPerMessage: 4, relaxAfterMs: 1000 });
  assert.ok(pacer.maySend(), 'a fresh touch sends at once');
  pacer.sent();
  assert.ok(!pacer.maySend(), 'not twice in one frame');
  pacer.frame(0);
  assert.ok(pacer.maySend());

  const sendsOver = (frames, start) => {
    let sends = 0;
    for (let f = 0; f < frames; f += 1) {
      pacer.frame(start + f * 16);
      if (pacer.maySend()) {
        pacer.sent();
        sends += 1;
      }
    }
    return sends;
  };
  pacer.tooFast(0);
  assert.equal(sendsOver(40, 0), 20);
  pacer.tooFast(700);
  pacer.tooFast(700);
  assert.equal(pacer.framesPerMessage, 4, 'capped');
  // Quiet for the relax period: halves once per period.
  pacer.frame(1700);
  assert.equal(pacer.framesPerMessage, 2);
  pacer.frame(1800);
  assert.equal(pacer.framesPerMessage, 2);
  pacer.frame(2700);
  assert.equal(pacer.framesPerMessage, 1);
  pacer.reset();
  assert.ok(pacer.maySend());
});

test('scroll amounts are summed between messages', () => {
  const sum = new ScrollSum();
  assert.equal(sum.take(), null);
  sum.add(1.25, -3);
  sum.add(0.25, 1);
  assert.deepEqual(sum.take(), { dx: 1.5, dy: -2 });
  assert.equal(sum.take(), null);
});

// Plays events and frames through the pacer the way the touchpad does and returns the
// times at which messages went out.
function schedule(timeline) {
  const pacer = new MovePacer();
  const sends = [];
  let pending = false;
  for (const [time, what] of timeline) {
    if (what === 'event') {
      pending = true;
      if (pacer.maySend()) {
        pacer.sent();
        sends.push(time);
        pending = false;
      } else {
        pacer.held();
      }
    } else {
      pacer.frame(time);
      if (pending && pacer.flushAtFrame()) {
        pacer.sent();
        sends.push(time);
        pending = false;
      }
    }
  }
  return sends;
}

test('events faster than frames go out with an event that finds a free turn, one per frame', () => {
  const timeline = [];
  for (let t = 0; t < 100; t += 8) timeline.push([t, 'event']);      // 125 Hz finger
  for (let t = 10; t < 100; t += 16) timeline.push([t, 'frame']);    // 62.5 Hz display
  timeline.sort((a, b) => a[0] - b[0]);
  const sends = schedule(timeline);
  // Every send happens on an event, never later than the event that carries it.
  for (const time of sends) assert.ok(timeline.some(([t, w]) => t === time && w === 'event'), `send at ${time}`);
  // At most one per frame interval.
  const frames = timeline.filter(([, w]) => w === 'frame').map(([t]) => t);
  const bounds = [-Infinity, ...frames, Infinity];
  for (let i = 0; i + 1 < bounds.length; i += 1)
    assert.ok(sends.filter((t) => t >= bounds[i] && t < bounds[i + 1]).length <= 1, `frame ${i}`);
  assert.ok(sends.length >= 6, `${sends}`);
});

test('motion held when the finger stops goes out with the second frame after it', () => {
  assert.deepEqual(schedule([[0, 'event'], [4, 'event'], [10, 'frame'], [26, 'frame'], [42, 'frame']]), [0, 26]);
  // Events aligned with frames (phones): each one goes out at once.
  assert.deepEqual(schedule([[0, 'event'], [1, 'frame'], [16, 'event'], [17, 'frame'], [32, 'event'], [33, 'frame']]), [0, 16, 32]);
});
