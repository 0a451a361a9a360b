// Signaling texts as the server and the desktop read them, and the ordering around pastes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CLOSE, candidateEnvelope, offerEnvelope, pairingIdFromPath, readSignalingMessage, registration,
} from '../../remote/www/lib/signaling.js';
import { OrderedSender } from '../../remote/www/lib/ordered_sender.js';

const ID = 'abcdef-ghijkm-npqrst-uvwxyz';

test('pairing ids come from the path and nothing else', () => {
  const cases = [
    ['/' + ID, ID], ['/' + ID + '/', ID], ['/abcdef-ghijkl-npqrst-uvwxyz', null], ['/ABCDEF-ghijkm-npqrst-uvwxyz', null],
    ['/', null], ['/' + ID + '/x', null], ['/abcdef-ghijkm-npqrst-uvwxy2a', null], [undefined, null],
  ];
  for (const [path, id] of cases) assert.equal(pairingIdFromPath(path), id, String(path));
});

test('registration, close and envelopes nest the texts the way the desktop reads them', () => {
  assert.equal(registration(ID), `{"id":"browser_${ID}","operation":"INITIALIZE"}`);
  assert.equal(CLOSE, '{"id":"-","operation":"CLOSE"}');
  const offer = JSON.parse(offerEnvelope(ID, { type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n', extra: 1 }));
  assert.deepEqual(Object.keys(offer), ['content', 'recipient']);
  assert.equal(offer.recipient, 'desktop_' + ID);
  const message = JSON.parse(offer.content);
  assert.equal(message.key, 'RTCSessionDescription');
  assert.deepEqual(JSON.parse(message.value), { type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n' });
  const candidate = JSON.parse(JSON.parse(JSON.parse(candidateEnvelope(ID, { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 })).content).value);
  assert.deepEqual(candidate, { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null });
});

test('server and desktop frames are read strictly', () => {
  const frame = (key, value) => JSON.stringify({ key, value: JSON.stringify(value) });
  assert.deepEqual(readSignalingMessage(frame('iceServers', [
    { urls: 'stun:127.0.0.1:3478', username: '', credential: '' },
    { urls: 'turn:127.0.0.1:3478', username: 'u', credential: 'p' },
  ])), { key: 'iceServers', payload: [{ urls: ['stun:127.0.0.1:3478'] }, { urls: ['turn:127.0.0.1:3478'], username: 'u', credential: 'p' }] });
  assert.deepEqual(readSignalingMessage(frame('iceServers', [])), { key: 'iceServers', payload: [] });
  assert.deepEqual(readSignalingMessage(frame('RTCSessionDescription', { type: 'answer', sdp: 'v=0' })),
    { key: 'RTCSessionDescription', payload: { type: 'answer', sdp: 'v=0' } });
  assert.deepEqual(readSignalingMessage(frame('RTCIceCandidate', { candidate: 'candidate:x' })),
    { key: 'RTCIceCandidate', payload: { candidate: 'candidate:x', sdpMid: null, sdpMLineIndex: null, usernameFragment: null } });

  const bad = [
    'not json', '[]', 'null', JSON.stringify({ key: 'iceServers', value: [] }),
    frame('iceServers', [{ urls: ['stun:x'], username: '', credential: '' }]),
    frame('iceServers', [{ urls: 'stun:x', username: '' }]),
    frame('iceServers', {}),
    frame('RTCSessionDescription', { type: 'offer', sdp: 'v=0' }),
    frame('RTCSessionDescription', { type: 'answer' }),
    frame('RTCIceCandidate', { candidate: 'c', sdpMLineIndex: 70000 }),
    frame('RTCIceCandidate', { candidate: 'c', sdpMid: 5 }),
    frame('Other', {}),
    JSON.stringify({ key: 'iceServers', value: '[' }),
  ];
  for (const text of bad) assert.ok(readSignalingMessage(text).error, text);
});

test('after a paste everything waits for the settle pause, in order', () => {
  const sent = [];
  const timers = [];
  const sender = new OrderedSender((text) => sent.push(text), (ms, then) => timers.push({ ms, then }));
  sender.send('m,1,0');
  sender.sendThenPause('paste,a', 150);
  sender.send('keydown,Comma,Comma');
  sender.send('keyup,Comma,Comma');
  sender.sendThenPause('paste,b', 150);
  sender.send('m,2,0');
  assert.deepEqual(sent, ['m,1,0', 'paste,a']);
  assert.deepEqual(timers.map((t) => t.ms), [150]);
  timers.shift().then();
  assert.deepEqual(sent, ['m,1,0', 'paste,a', 'keydown,Comma,Comma', 'keyup,Comma,Comma', 'paste,b']);
  timers.shift().then();
  assert.deepEqual(sent.at(-1), 'm,2,0');
  sender.send('m,3,0');
  assert.deepEqual(sent.at(-1), 'm,3,0', 'straight out once nothing waits');
});
