// The page's link to the desktop against stand-ins for the browser's WebSocket and peer
// connection, on a clock the test moves: what it shows and when it tries again.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

import { DesktopLink } from '../../remote/www/connection.js';

const ID = 'abcdef-ghijkm-npqrst-uvwxyz';
const ICE_LIST = JSON.stringify({ key: 'iceServers', value: '[]' });
const REGISTERED = JSON.stringify({ key: 'desktopRegistered', value: '{}' });
const ANSWER = JSON.stringify({ key: 'RTCSessionDescription', value: JSON.stringify({ type: 'answer', sdp: 'v=0' }) });

class FakeWebSocket {
  static OPEN = 1;
  static made = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeWebSocket.made.push(this);
  }
  send(text) { this.sent.push(text); }
  close() { this.readyState = 3; }
  open() { this.readyState = 1; this.onopen(); }
  receive(text) { this.onmessage({ data: text }); }
  end() { this.readyState = 3; this.onclose(); }
  offers() { return this.sent.filter((text) => text.includes('RTCSessionDescription')).length; }
}

class FakeDataChannel {
  constructor(label, options) {
    Object.assign(this, { label, options, readyState: 'connecting', sent: [] });
  }
  send(text) { this.sent.push(text); }
  close() { this.readyState = 'closed'; this.onclose?.(); }
  open() { this.readyState = 'open'; this.onopen?.(); }
  receive(text) { this.onmessage?.({ data: text }); }
}

class FakePeerConnection {
  static made = 0;
  static refuse = 0;  // how many of the next constructions throw
  constructor() {
    if (FakePeerConnection.refuse > 0) {
      FakePeerConnection.refuse -= 1;
      throw new Error('too many peer connections');
    }
    FakePeerConnection.made += 1;
    this.signalingState = 'stable';
    this.remoteDescription = null;
  }
  createDataChannel(label, options) {
    const channel = new FakeDataChannel(label, options);
    (this.channels ??= []).push(channel);
    FakePeerConnection.last = this;
    return channel;
  }
  async createOffer() { return { type: 'offer', sdp: 'v=0' }; }
  async setLocalDescription(description) { this.localDescription = description; this.signalingState = 'have-local-offer'; }
  async setRemoteDescription(description) { this.remoteDescription = description; this.signalingState = 'stable'; }
  async addIceCandidate() {}
  close() { this.signalingState = 'closed'; }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function rig(t, { webrtc = true } = {}) {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'] });
  FakeWebSocket.made = [];
  FakePeerConnection.made = 0;
  FakePeerConnection.refuse = 0;
  globalThis.WebSocket = FakeWebSocket;
  if (webrtc) globalThis.RTCPeerConnection = FakePeerConnection;
  else delete globalThis.RTCPeerConnection;
  t.after(() => {
    mock.timers.reset();
    delete globalThis.WebSocket;
    delete globalThis.RTCPeerConnection;
  });
  const r = { states: [] };
  r.link = new DesktopLink({
    id: ID, url: 'wss://computer.local:8443/', onState: (state) => r.states.push(state),
    onMessage: () => {}, onOpen: () => {},
  });
  r.ws = () => FakeWebSocket.made.at(-1);
  r.advance = async (ms) => {
    for (let left = ms; left > 0; left -= 50) {
      mock.timers.tick(Math.min(50, left));
      await settle();
    }
  };
  return r;
}

// A link registered at the server with its ICE list: its first offer is out.
async function waiting(t) {
  const r = rig(t);
  r.link.start();
  r.ws().open();
  r.ws().receive(ICE_LIST);
  await settle();
  assert.equal(r.ws().offers(), 1);
  return r;
}

test('a browser without WebRTC says so and opens nothing', async (t) => {
  const r = rig(t, { webrtc: false });
  r.link.start();
  await r.advance(10000);
  assert.deepEqual(r.states, ['nowebrtc']);
  assert.equal(FakeWebSocket.made.length, 0);
});

test('WebRTC that goes missing or refuses a connection ends in words or a retry, never a silent wait', async (t) => {
  const r = await waiting(t);
  FakePeerConnection.refuse = 1;
  r.ws().receive(REGISTERED);
  await settle();
  assert.equal(FakePeerConnection.made, 1);
  await r.advance(600);  // the retry after a failed attempt
  assert.equal(FakePeerConnection.made, 2);
  assert.equal(r.ws().offers(), 2);

  delete globalThis.RTCPeerConnection;
  r.ws().receive(REGISTERED);
  await settle();
  assert.equal(r.states.at(-1), 'nowebrtc');
  const sockets = FakeWebSocket.made.length;
  await r.advance(20000);
  assert.equal(FakeWebSocket.made.length, sockets);
});

test('the desktop registering brings an offer at once, one more a second later, then the usual pace', async (t) => {
  const r = await waiting(t);
  await r.advance(2000);
  r.ws().receive(REGISTERED);
  await settle();
  assert.equal(r.ws().offers(), 2);
  await r.advance(1000);
  assert.equal(r.ws().offers(), 3);
  await r.advance(4900);
  assert.equal(r.ws().offers(), 3);
  await r.advance(200);
  assert.equal(r.ws().offers(), 4);

  // Once answered, the notice changes nothing.
  r.ws().receive(ANSWER);
  await settle();
  assert.equal(r.states.at(-1), 'pairing');
  r.ws().receive(REGISTERED);
  await settle();
  assert.equal(r.ws().offers(), 4);
});

test('a server that never answered is tried again at most a second apart; one that closed on us backs off', async (t) => {
  const r = rig(t);
  r.link.start();
  const attemptsWithin = async (ms) => {
    const before = FakeWebSocket.made.length;
    for (let left = ms; left > 0; left -= 50) {
      if (r.ws().readyState === 0) r.ws().end();  // refused
      await r.advance(50);
    }
    return FakeWebSocket.made.length - before;
  };
  // 250, 500, 1000, then every 1000 ms.
  assert.equal(await attemptsWithin(1800), 3);
  assert.equal(await attemptsWithin(5000), 5);
  assert.equal(r.states.at(-1), 'unreachable');

  // A server that took the connection and then closed it: 500, 1000, 2000... apart.
  while (r.ws().readyState !== 0) await r.advance(50);
  r.ws().open();
  r.ws().end();
  await r.advance(450);
  const before = FakeWebSocket.made.length;
  await r.advance(100);
  assert.equal(FakeWebSocket.made.length, before + 1);
  r.ws().open();
  r.ws().end();
  await r.advance(900);
  assert.equal(FakeWebSocket.made.length, before + 1);
  await r.advance(200);
  assert.equal(FakeWebSocket.made.length, before + 2);
});

test('thirty seconds without an answer says the computer is not answering, keeps trying, and an answer ends it', async (t) => {
  const r = await waiting(t);
  await r.advance(29500);
  assert.equal(r.states.at(-1), 'waiting');
  // Across a lost server connection too: the time counts from the first moment of looking.
  r.ws().end();
  await r.advance(600);
  r.ws().open();
  r.ws().receive(ICE_LIST);
  await settle();
  assert.equal(r.states.at(-1), 'absent');
  assert.ok(!r.states.slice(0, -1).includes('absent'));
  const offers = r.ws().offers();
  await r.advance(10000);
  assert.ok(r.ws().offers() > offers, 'still offering');
  assert.equal(r.states.at(-1), 'absent');

  r.ws().receive(ANSWER);
  await settle();
  assert.equal(r.states.at(-1), 'pairing');
});

// Input typed while the motion channel opens: what went plain on the reliable channel may
// still be on its way there, and a sequenced event's copy on the motion channel must not
// overtake it. The page starts sequencing only once the desktop has answered a beat sent
// behind that input.
test('input sent as the motion channel opens reaches the desktop in the order it was typed', async (t) => {
  const r = await waiting(t);
  r.ws().receive(ANSWER);
  await settle();
  const [input] = FakePeerConnection.last.channels;
  input.open();
  assert.equal(r.states.at(-1), 'connected');
  input.receive('heartbeat,1');
  input.receive('motionchannel,1');
  const motion = FakePeerConnection.last.channels[1];
  assert.equal(motion.label, 'motion');

  r.link.send('keydown,ShiftLeft');
  motion.open();
  r.link.send('keydown,KeyH');
  assert.deepEqual(motion.sent, [], 'nothing on the motion channel before the desktop has the plain input');
  const beats = input.sent.filter((text) => text.startsWith('hb,'));
  const marker = beats.at(-1);
  assert.ok(input.sent.indexOf(marker) > input.sent.indexOf('keydown,ShiftLeft'));
  assert.equal(input.sent.at(-1), 'keydown,KeyH');

  // An answer to an earlier beat says nothing about what followed it.
  if (beats.length > 1) input.receive(beats[0]);
  r.link.send('keyup,KeyH');
  assert.equal(input.sent.at(-1), 'keyup,KeyH');

  input.receive(marker);
  r.link.send('keyup,ShiftLeft');
  assert.equal(input.sent.at(-1), 'ev,1,0,0,0,keyup,ShiftLeft');
  assert.deepEqual(motion.sent, ['ev,1,0,0,0,keyup,ShiftLeft']);
  r.link.send('m,3,4');
  assert.equal(motion.sent.at(-1), 'ev,1,0,0,0,keyup,ShiftLeft\nmv,1,3,4');
  r.link.stop();
});

test('a motion channel that closes before the switch leaves the reliable channel carrying everything', async (t) => {
  const r = await waiting(t);
  r.ws().receive(ANSWER);
  await settle();
  const [input] = FakePeerConnection.last.channels;
  input.open();
  input.receive('motionchannel,1');
  const motion = FakePeerConnection.last.channels[1];
  motion.open();
  const marker = input.sent.filter((text) => text.startsWith('hb,')).at(-1);
  motion.close();
  input.receive(marker);
  r.link.send('keydown,KeyA');
  assert.equal(input.sent.at(-1), 'keydown,KeyA');
  assert.deepEqual(motion.sent, []);
  r.link.stop();
});
