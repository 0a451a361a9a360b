// The page's side of the motion channel, against a desktop stand-in that sequences what it
// receives as the desktop does: each event once, in order, at the position it follows.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  MAX_REPEATS, MAX_UNACKNOWLEDGED, REPEAT_MS, SequencedSender,
} from '../../remote/www/lib/motion_channel.js';

// The desktop's rules in a few lines: motion by difference when newer, events once in turn.
class DesktopStandIn {
  constructor() {
    Object.assign(this, { motion: 0, x: 0, y: 0, next: 1, held: new Map(), applied: [], heard: 0 });
  }

  moveTo(seq, x, y) {
    if (seq <= this.motion) return;
    this.motion = seq;
    this.applied.push(`move ${x - this.x},${y - this.y}`);
    this.x = x;
    this.y = y;
  }

  event(line) {
    const [, k, s, x, y, ...text] = line.split(',');
    const seq = Number(k);
    if (seq < this.next) return;
    this.held.set(seq, { s: Number(s), x: Number(x), y: Number(y), text: text.join(',') });
    while (this.held.has(this.next)) {
      const e = this.held.get(this.next);
      this.held.delete(this.next);
      this.moveTo(e.s, e.x, e.y);
      this.applied.push(e.text);
      this.next += 1;
    }
  }

  motionMessage(text) {
    this.heard += 1;
    const lines = text.split('\n');
    for (const line of lines) if (line.startsWith('ev,')) this.event(line);
    for (const line of lines) {
      if (!line.startsWith('mv,') || this.held.size) continue;
      const [, s, x, y] = line.split(',').map(Number);
      this.moveTo(s, x, y);
    }
  }

  ack() {
    return `ack,${this.next - 1},${this.heard}`;
  }
}

// `lose(channel, text)` decides which messages are lost on the way.
function rig({ lose = () => false } = {}) {
  const r = { time: 0, timers: new Map(), desktop: new DesktopStandIn(), reliable: [], motion: [], lost: 0 };
  let nextTimer = 1;
  r.sender = new SequencedSender({
    sendReliable: (text) => {
      r.reliable.push(text);
      return true;
    },
    sendMotion: (text) => {
      r.motion.push(text);
      if (lose('motion', text)) r.lost += 1;
      else r.desktop.motionMessage(text);
      return true;
    },
    now: () => r.time,
    later: (ms, fn) => {
      const handle = nextTimer++;
      r.timers.set(handle, { at: r.time + ms, fn });
      return handle;
    },
    cancel: (handle) => r.timers.delete(handle),
  });
  r.advance = (ms) => {
    for (const end = r.time + ms; r.time < end;) {
      r.time += 1;
      for (const [handle, timer] of [...r.timers]) {
        if (timer.at > r.time) continue;
        r.timers.delete(handle);
        timer.fn();
      }
    }
  };
  // The reliable channel delivers late, but everything, in order.
  r.deliverReliable = () => {
    for (const line of r.reliable.splice(0)) r.desktop.event(line);
  };
  r.acknowledge = () => r.sender.take(r.desktop.ack());
  return r;
}

const events = (applied) => applied.filter((a) => !a.startsWith('move'));
const travel = (applied) => applied.filter((a) => a.startsWith('move')).reduce((sum, a) => {
  const [dx, dy] = a.slice(5).split(',').map(Number);
  return [sum[0] + dx, sum[1] + dy];
}, [0, 0]);

test('a lost motion message costs no distance, and every event is applied once in order', () => {
  let n = 0;
  const r = rig({ lose: (channel) => channel === 'motion' && ++n % 3 === 0 });
  for (let i = 0; i < 30; i += 1) {
    r.sender.send(`m,${i % 5},-1`);
    if (i === 10) r.sender.send('mousedown,0');
    if (i === 20) r.sender.send('mouseup,0');
    r.advance(16);
  }
  r.sender.send('mouseidle');
  r.advance(REPEAT_MS * 3);
  r.deliverReliable();
  assert.deepEqual(events(r.desktop.applied), ['mousedown,0', 'mouseup,0', 'mouseidle']);
  assert.deepEqual(travel(r.desktop.applied), [60, -30]);
  assert.ok(r.reliable.length === 0 && r.lost > 0);
});

test('each event is sent on the reliable channel and repeated on the motion channel until acknowledged', () => {
  const r = rig({ lose: () => true });  // the motion channel loses everything
  r.sender.send('m,5,0');
  r.sender.send('keydown,KeyA,a');
  r.sender.send('paste,hello');  // the path of record only
  assert.deepEqual(r.reliable, ['ev,1,1,5,0,keydown,KeyA,a', 'ev,2,1,5,0,paste,hello']);
  const sentBefore = r.motion.length;
  r.advance(REPEAT_MS * (MAX_REPEATS + 5));
  assert.equal(r.motion.length - sentBefore, MAX_REPEATS, 'a bounded number of repeats');
  assert.ok(r.motion.slice(sentBefore).every((m) => m === 'ev,1,1,5,0,keydown,KeyA,a'));
  r.sender.take('ack,2,0');
  r.sender.send('m,1,1');
  assert.equal(r.motion[r.motion.length - 1], 'mv,2,6,1', 'acknowledged events are no longer carried');
});

test('motion waits behind too many unacknowledged events, and the event after it carries its position', () => {
  const r = rig({ lose: () => true });
  for (let i = 0; i < MAX_UNACKNOWLEDGED; i += 1) r.sender.send(i % 2 ? 'mouseup,0' : 'mousedown,0');
  const sent = r.motion.length;
  r.sender.send('m,7,7');
  assert.equal(r.motion.length, sent, 'held back');
  r.sender.send('keydown,KeyB,b');
  assert.equal(r.reliable[r.reliable.length - 1], 'ev,17,1,7,7,keydown,KeyB,b');
  r.sender.send('m,1,0');
  r.sender.take('ack,17,0');  // the desktop caught up through the reliable channel
  assert.equal(r.motion[r.motion.length - 1], 'mv,2,8,7');
});

test('loss is the share of motion-channel messages the desktop did not hear', () => {
  let n = 0;
  const r = rig({ lose: (channel) => channel === 'motion' && ++n % 10 === 0 });
  assert.equal(r.sender.loss(), null);
  for (let i = 0; i < 400; i += 1) {
    r.sender.send('m,1,0');
    r.advance(10);
    if (i % 25 === 0) r.acknowledge();
  }
  r.acknowledge();
  const loss = r.sender.loss();
  assert.ok(Math.abs(loss - 0.1) < 0.02, String(loss));
});

test('acknowledgements are read strictly and anything else is not the sender\'s', () => {
  const r = rig();
  for (const text of ['ack', 'ack,1', 'ack,-1,0', 'ack,01,0', 'ack,1,2,3', 'hb,1', 'copycut,x'])
    assert.equal(r.sender.take(text), false, text);
  assert.equal(r.sender.take('ack,0,0'), true);
});
