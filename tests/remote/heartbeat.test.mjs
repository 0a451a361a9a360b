// The page's side of the heartbeat, on a clock and a tick the test moves by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Heartbeat, readBeat } from '../../remote/www/lib/heartbeat.js';
import { browserInfo } from '../../remote/www/lib/protocol.js';

// A page's heartbeat against a desktop stand-in; `advance(ms)` moves time in 50 ms steps.
function rig() {
  const r = { time: 0, ticks: new Map(), sent: [], silences: 0, latencies: [] };
  let nextHandle = 1;
  const due = new Map();
  r.heartbeat = new Heartbeat({
    send: (text) => r.sent.push(text),
    onSilence: () => { r.silences += 1; },
    onLatency: (ms) => r.latencies.push(ms),
    now: () => r.time,
    every: (ms, fn) => {
      const handle = nextHandle++;
      r.ticks.set(handle, { ms, fn });
      due.set(handle, r.time + ms);
      return handle;
    },
    cancel: (handle) => { r.ticks.delete(handle); due.delete(handle); },
  });
  r.advance = (ms) => {
    for (const end = r.time + ms; r.time < end;) {
      r.time = Math.min(end, r.time + 50);
      for (const [handle, { ms: every, fn }] of [...r.ticks]) {
        if (due.has(handle) && due.get(handle) <= r.time) {
          due.set(handle, due.get(handle) + every);
          fn();
        }
      }
    }
  };
  return r;
}

test('the page offers the heartbeat and the motion channel in its record', () => {
  const info = browserInfo({ corvaneVersion: '0.0.1', osName: 'android', browserName: 'chrome', engineName: 'blink' });
  assert.equal(info, 'browserinfo,{"corvaneVersion":"0.0.1","osName":"android","browserName":"chrome","engineName":"blink","heartbeat":1,"motionChannel":1}');
});

test('a desktop that never confirms gets no beats, and its silence ends nothing', () => {
  const r = rig();
  assert.equal(r.heartbeat.take('desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux"}'), false);
  r.advance(20000);
  assert.deepEqual(r.sent, []);
  assert.equal(r.silences, 0);
  assert.equal(r.heartbeat.running, false);
});

test('once confirmed it beats every second, shows each round trip, and ends after 3.3 silent seconds', () => {
  const r = rig();
  r.time = 1000;
  assert.equal(r.heartbeat.take('heartbeat,1'), true);
  assert.deepEqual(r.sent, ['hb,1']);
  r.advance(40);
  assert.equal(r.heartbeat.take('hb,1'), true);
  assert.deepEqual(r.latencies, [40]);
  r.advance(1000);
  assert.deepEqual(r.sent, ['hb,1', 'hb,2']);
  assert.equal(r.heartbeat.take('hb,77'), true);  // a beat it never sent: no figure, and not input
  assert.equal(r.heartbeat.take('copycut,x'), false);  // any message shows the desktop is there
  assert.deepEqual(r.latencies, [40]);
  const lastHeard = r.time;
  r.advance(3250);
  assert.equal(r.silences, 0);
  r.advance(200);
  assert.equal(r.silences, 1);
  assert.ok(r.time - lastHeard >= 3300 && r.time - lastHeard <= 3450, String(r.time - lastHeard));
  const beats = r.sent.length;
  r.advance(10000);
  assert.equal(r.silences, 1, 'once');
  assert.equal(r.sent.length, beats, 'no beats after the end');
});

test('a confirmed heartbeat keeps going while the desktop answers', () => {
  const r = rig();
  r.heartbeat.take('heartbeat,1');
  for (let second = 0; second < 30; second += 1) {
    r.advance(1000);
    r.heartbeat.take(r.sent[r.sent.length - 1]);
  }
  assert.equal(r.silences, 0);
  assert.ok(r.sent.length >= 30, String(r.sent.length));
  r.heartbeat.stop();
  r.advance(10000);
  assert.equal(r.silences, 0);
});

test('beats are read strictly', () => {
  for (const [text, n] of [['hb,0', 0], ['hb,7', 7], ['hb,999999999', 999999999]]) assert.equal(readBeat(text), n, text);
  for (const text of ['hb', 'hb,', 'hb,01', 'hb,-1', 'hb,1.5', 'hb,1000000000', 'hb,1,2', ' hb,1', 'heartbeat,1', null])
    assert.equal(readBeat(text), null, String(text));
});
