// A second WebRTC peer for tests: headless Chromium, driven through playwright-core, offers a
// peer connection with one data channel. The test talks to this script in JSON lines: commands
// on stdin, events on stdout (one object per line); diagnostics go to stderr.
//
// Commands ({"cmd": ...}), each acknowledged with {"type":"ack","cmd":...} once carried out:
//   offer {label}                 create the connection and channel, emit the offer
//   answer {sdp}                  set the remote answer
//   candidate {candidate, sdpMid, sdpMLineIndex}   add a remote candidate ("" ends them)
//   send {data: string | [string]}          text messages, in order
//   send_binary {data: string | [string]}   the same as binary frames (UTF-8 bytes)
//   send_timed {data, count, interval_ms, batch}   `count` sends of `data`, one per timer tick
//                                 at least interval_ms apart; the wall-clock send times go out
//                                 in `sent` events of `batch` times each; ack after the last
//   remote_certificate            emit the peer's DTLS certificate as the connection saw it
//   close_channel | close_pc      dc.close() | pc.close()
//   kill                          SIGKILL every Chromium process at once (a vanished browser)
//   quit                          close the browser and exit
// Events ({"type": ...}): ready, offer {sdp}, candidate {candidate, sdpMid, sdpMLineIndex}
// (candidate "" at the end of gathering), open, message {data, binary}, channel_close,
// remote_certificate {algorithm, fingerprint} (nulls before DTLS is up),
// sent {times: [ms since the Unix epoch, fractional: performance.timeOrigin + performance.now()]},
// connection_state {state}, ice_state {state}, ack {cmd}, error {message}.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const note = (...args) => console.error('[browser rig]', ...args);

// Our own descendants only (Chromium and its helpers), found through /proc.
function descendants(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = +stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (parent === pid) found.push(+entry, ...descendants(+entry));
    } catch { /* gone meanwhile */ }
  }
  return found;
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-chromium-'));
  const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-features=WebRtcHideLocalIpsWithMdns', '--allow-loopback-in-peer-connection'];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args });
  let killed = false;
  const finish = async (code) => {
    if (!killed) await Promise.race([context.close().catch(() => {}), new Promise((r) => setTimeout(r, 5000))]);
    fs.rmSync(profile, { recursive: true, force: true });
    process.exit(code);
  };

  const page = context.pages()[0] || await context.newPage();
  page.on('console', (message) => note('page:', message.text()));
  await page.exposeFunction('emitEvent', (event) => emit(event));

  const handlers = {
    offer: (c) => page.evaluate(async (label) => {
      const pc = window.pc = new RTCPeerConnection({ iceServers: [] });
      pc.onicecandidate = (e) => emitEvent(e.candidate
        ? { type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex }
        : { type: 'candidate', candidate: '', sdpMid: null, sdpMLineIndex: null });
      pc.onconnectionstatechange = () => emitEvent({ type: 'connection_state', state: pc.connectionState });
      pc.oniceconnectionstatechange = () => emitEvent({ type: 'ice_state', state: pc.iceConnectionState });
      const dc = window.dc = pc.createDataChannel(label);
      dc.binaryType = 'arraybuffer';
      dc.onopen = () => emitEvent({ type: 'open' });
      dc.onclose = () => emitEvent({ type: 'channel_close' });
      dc.onmessage = (e) => emitEvent(typeof e.data === 'string'
        ? { type: 'message', data: e.data, binary: false }
        : { type: 'message', data: new TextDecoder().decode(e.data), binary: true });
      await pc.setLocalDescription(await pc.createOffer());
      emitEvent({ type: 'offer', sdp: pc.localDescription.sdp });
    }, c.label || 'input'),
    answer: (c) => page.evaluate((sdp) => window.pc.setRemoteDescription({ type: 'answer', sdp }), c.sdp),
    candidate: (c) => page.evaluate((init) => window.pc.addIceCandidate(init),
      { candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? null }),
    send: (c) => page.evaluate((list) => { for (const m of list) window.dc.send(m); }, [].concat(c.data)),
    send_binary: (c) => page.evaluate((list) => {
      for (const m of list) window.dc.send(new TextEncoder().encode(m));
    }, [].concat(c.data)),
    // One send per tick, never a catch-up burst: a late timer only widens the gap.
    send_timed: (c) => page.evaluate(({ data, count, interval, batch }) => new Promise((resolve) => {
      let times = [];
      let sent = 0;
      const tick = () => {
        const at = performance.timeOrigin + performance.now();
        window.dc.send(data);
        times.push(at);
        if (++sent === count || times.length === batch) {
          emitEvent({ type: 'sent', times });
          times = [];
        }
        if (sent === count) resolve();
        else setTimeout(tick, Math.max(0, at + interval - (performance.timeOrigin + performance.now())));
      };
      tick();
    }), { data: c.data, count: c.count, interval: c.interval_ms, batch: c.batch || 250 }),
    remote_certificate: () => page.evaluate(async () => {
      const stats = await window.pc.getStats();
      let certificate = null;
      stats.forEach((report) => {
        if (report.type === 'transport' && report.remoteCertificateId) certificate = stats.get(report.remoteCertificateId);
      });
      emitEvent({ type: 'remote_certificate', algorithm: certificate ? certificate.fingerprintAlgorithm : null,
        fingerprint: certificate ? certificate.fingerprint : null });
    }),
    close_channel: () => page.evaluate(() => window.dc.close()),
    close_pc: () => page.evaluate(() => window.pc.close()),
    kill: () => {
      killed = true;
      for (const pid of descendants(process.pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    },
  };

  // One command at a time, in arrival order: an answer must be set before its candidates.
  let queue = Promise.resolve();
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    queue = queue.then(async () => {
      let command;
      try { command = JSON.parse(line); } catch { return emit({ type: 'error', message: 'not JSON: ' + line }); }
      if (command.cmd === 'quit') return finish(0);
      const handler = handlers[command.cmd];
      if (!handler) return emit({ type: 'error', message: 'unknown command ' + command.cmd });
      try {
        await handler(command);
        emit({ type: 'ack', cmd: command.cmd });
      } catch (error) {
        emit({ type: 'error', cmd: command.cmd, message: String(error && error.message || error) });
      }
    });
  });
  input.on('close', () => { queue = queue.then(() => finish(0)); });
  emit({ type: 'ready' });
}

main().catch((error) => { note('failed:', error); process.exit(1); });
