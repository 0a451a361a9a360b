// Drives the phone page in headless Chromium with touch emulation, for the end-to-end test
// and the latency harness. JSON lines: commands on stdin, events on stdout; diagnostics on
// stderr. Every command is acknowledged with {"type":"ack","cmd":...} once carried out.
//
//   open {url, settings?, relay_only?, no_heartbeat?, unconfirmed?, trusted_ca?, no_motion?,
//        no_motion_channel?, no_service_worker?, no_webrtc?, test_clock?}     new phone-sized touch
//                               context (settings seeded into storage; relay_only: every peer
//                               connection gathers TURN relay candidates only, as behind a NAT
//                               that lets nothing else through; no_heartbeat: the page as it was
//                               before the heartbeat, its "browserinfo" sent without the
//                               "heartbeat" member; unconfirmed: the desktop's heartbeat
//                               (and the motion channel's) confirmation never reaches the page,
//                               as from a desktop built before them; trusted_ca: in a Chromium
//                               that trusts this CA file instead of ignoring certificate errors;
//                               no_motion: the page as it was before the motion channel, its
//                               "browserinfo" without the "motionChannel" member;
//                               no_motion_channel: a browser that cannot open the motion channel;
//                               no_service_worker: service workers blocked, as in a fresh tab;
//                               no_webrtc: a browser without RTCPeerConnection; test_clock: the
//                               page's timers wait for fast_forward)
//   fast_forward {ms}           moves the test clock (open with test_clock) on, firing its timers
//   timing                      emits timing {firstPaint, firstContentfulPaint, workerStart,
//                               responseStart, controlled}: the page's opening, ms since its
//                               navigation began
//   layout {width, height, scheme, pad?, presenter?, path?}  the page at that size and colour
//                               scheme ('light' | 'dark'), in the full-screen touchpad or the
//                               presenter view or neither; a screenshot to path; emits layout
//                               {controls, overlaps, outside} (see the handler)
//   installability              emits installability {installabilityErrors}: Chromium's own
//                               check of the page as an installable app
//   app_state                   emits app_state {controlled, active, caches, kept}: the service
//                               worker, and the paths in the page's caches
//   ice_pair                    emits ice_pair {local, remote}: the candidate types of the pair
//                               the page's peer connection selected
//   drag {dx, dy, steps, interval_ms, type?}   one finger across the touchpad's centre; type:
//                               text typed into the typing field half way through
//   tap | two_finger_tap        on the touchpad
//   tap_drag {dx, dy, steps, interval_ms}   a tap, then a drag starting 100 ms later
//   hold_drag {dx, dy, steps}   a tap, then a drag whose finger stays down (the button held)
//   scroll {dy, steps}          two fingers
//   pinch {from, to, steps}     two fingers on a line through the touchpad's centre, from
//                               `from` to `to` pixels apart
//   three_finger_tap | three_finger_swipe {dx, dy, steps}
//   feel                        emits feel {vibrations, wake: {requests, releases, held}}:
//                               the page's calls of navigator.vibrate and of its wake lock
//                               since the page opened (both wrapped by the rig)
//   hide | show                 the page told it is hidden, or visible again
//   connected                   waits (10 s) until the page is connected and shows its desktop
//   type {text}                 into the typing field, key by key
//   press {selector}            taps a button (the special-key row)
//   read {selector}             emits read {text, hidden}: an element's words and whether it is
//                               hidden
//   pad_off_and_on              in the pad view and the browser's full screen, the pad button
//                               pressed twice at once: off, and on again before the browser has
//                               left its full screen; emits pad_view {view} once it has
//   paste {text}                through the paste box
//   copy                        asks for the desktop's clipboard; emits copied {text}
//   settings {mouseSpeed?, scrollSpeed?, scrollReversed?, vibration?, swipeAction?}   through
//                               the settings dialog
//   moves {count, interval_ms, dx, dy, leg?}  one held finger moving `count` times, turning
//                               back after every `leg` moves; emits
//                               probe {moves: [{dx, dy, handledAt, triggeredAt, sentAt} | {idle: true}]}
//                               (ms since the epoch: the oldest event in the message, the event
//                               that sent it; idle: the page sent "mouseidle" there)
//   stream {rate, seconds, leg}  motion messages ("m,±1,0") straight into the page's data channel
//                               at `rate` per second, turning back every `leg` messages, then
//                               "mouseidle": a display faster than headless Chromium's 60 Hz frames
//                               (whose touch path sends at most one message per frame); emits
//                               stream {sent: [{dx, sentAt}]} (ms since the epoch)
//   sent                        emits sent {messages, beats, wire}: what the page sent since the
//                               last time (sequenced input as the plain messages it stands for),
//                               heartbeat beats left out and counted in beats; wire {motion,
//                               reliable}: the motion channel's messages and the sequenced events;
//                               presses: when each button press went out (ms since the epoch)
//   browser_pid                 emits browser_pid {pid}: Chromium's first process
//   echo_desktop {url, id}      a stand-in desktop in a second page (signaling at url, pairing
//                               id) that echoes every motion message; probe then also carries
//                               echoes (page arrival times) and echo_arrivals
//   fetch {path}                opens path (on the page's origin) in a tab of its own; emits
//                               fetched {status, contentType, text} for a page, fetched
//                               {download (file name), text (latin1), bytes (base64)} for a download
//   close_page | reopen {url?}  leave the page | open the same address (or url) in a new page
//   close_context               ends the phone context and its pages
//   quit
// Events: ready, load {url}, state {state, text, desktop, latency, sinceLoad (ms since navigation),
// at (ms since the epoch)} on every change, copied {text}, probe, sent, ack,
// error.
'use strict';
const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { installFeelProbe } = require('./feel_probe.js');
const { hidePage, showPage } = require('./page_visibility.js');

const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const note = (...args) => console.error('[page rig]', ...args);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Chromium's first process: the child of this one whose command is Chromium.
function chromiumPid() {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const command = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (parent === process.pid && /chrom/i.test(command)) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function main() {
  const launchOptions = {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      '--disable-features=WebRtcHideLocalIpsWithMdns', '--allow-loopback-in-peer-connection'],
  };
  const browser = await chromium.launch(launchOptions);
  let context = null;
  let page = null;
  let cdp = null;
  let address = null;
  let echoContext = null;
  let echoPage = null;

  async function openPage() {
    page = await context.newPage();
    page.on('console', (message) => note('page:', message.text()));
    page.on('pageerror', (error) => note('page error:', error.message));
    page.on('load', () => emit({ type: 'load', url: page.url() }));
    cdp = await context.newCDPSession(page);
    await page.goto(address);
  }

  // The touchpad's centre in CSS pixels of the viewport.
  async function centre() {
    const box = await page.locator('#touchpad').boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }
  // at: when the touch happened (seconds since the epoch), as the page's events will say;
  // without it, when Chromium takes the event in.
  const touch = (type, points, at) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })), ...(at === undefined ? {} : { timestamp: at }),
  });
  // A touch that lifts `ms` after it lands, by the page's clock too: a loaded machine may
  // take in the lift hundreds of milliseconds late, which would make a tap a long press.
  async function quickTouch(points, ms) {
    const at = Date.now() / 1000;
    await touch('touchStart', points, at);
    await sleep(Math.max(0, at * 1000 + ms - Date.now()));
    await touch('touchEnd', [], at + ms / 1000);
  }
  // typeText: typed into the typing field half way through the stroke.
  async function stroke(from, dx, dy, steps, interval, typeText = '') {
    if (typeText) await page.locator('#typing').focus();
    await touch('touchStart', [[from.x, from.y]]);
    const start = Date.now();
    for (let i = 1; i <= steps; i += 1) {
      await sleep(Math.max(0, start + i * interval - Date.now()));
      await touch('touchMove', [[from.x + (dx * i) / steps, from.y + (dy * i) / steps]]);
      if (typeText && i === Math.floor(steps / 2)) await page.keyboard.type(typeText);
    }
    await sleep(interval);
    await touch('touchEnd', []);
  }

  // A Chromium of its own whose certificate store (NSS, under its own home folder) trusts
  // the CA, as a phone that installed it does, with a profile on disk as a phone's is (not
  // an incognito context): service workers and installing need a certificate the browser
  // trusts, not an error it was told to ignore. Closing the context ends that browser.
  async function trustingContext(caFile, options) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-phone-home-'));
    const nssdb = path.join(home, '.pki', 'nssdb');
    fs.mkdirSync(nssdb, { recursive: true });
    execFileSync('certutil', ['-N', '-d', `sql:${nssdb}`, '--empty-password']);
    execFileSync('certutil', ['-A', '-d', `sql:${nssdb}`, '-n', 'corvane test CA', '-t', 'C,,', '-i', caFile]);
    const trusting = await chromium.launchPersistentContext(path.join(home, 'profile'),
      { ...launchOptions, ...options, env: { ...process.env, HOME: home } });
    trusting.on('close', () => {
      try {
        fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (error) {
        note('left', home, error.message);  // the browser was still writing its profile
      }
    });
    // The profile's first tab: the page opens in a tab of its own.
    for (const first of trusting.pages()) await first.close();
    return trusting;
  }

  const handlers = {
    open: async (c) => {
      const phone = { hasTouch: true, isMobile: true, viewport: { width: 412, height: 860 }, deviceScaleFactor: 2 };
      if (c.no_service_worker) phone.serviceWorkers = 'block';
      context = c.trusted_ca ? await trustingContext(c.trusted_ca, phone)
        : await browser.newContext({ ...phone, ignoreHTTPSErrors: true });
      await context.exposeBinding('corvaneRigEvent', (_source, event) => emit(event));
      // The page's timers on a clock that only fast_forward moves.
      if (c.test_clock) await context.clock.install();
      await context.addInitScript(installFeelProbe);
      await context.addInitScript(({ settings, relayOnly, noHeartbeat, unconfirmed, noMotion, noMotionChannel, noWebRtc }) => {
        // The page's own peer connection, for its statistics; relay-only when asked.
        const NativePeerConnection = window.RTCPeerConnection;
        window.RTCPeerConnection = class extends NativePeerConnection {
          constructor(config, ...rest) {
            super(relayOnly ? { ...(config || {}), iceTransportPolicy: 'relay' } : config, ...rest);
            window.__corvanePeer = this;
          }
        };
        try {
          if (settings) localStorage.setItem('corvane.settings', JSON.stringify(settings));
        } catch {
          // pages without storage (about:blank)
        }
        window.__corvaneMoves = [];
        // Every data-channel message the page sends, for checks of the protocol itself.
        window.__corvaneSent = [];
        // Sequenced input (the motion channel) is recorded as the plain messages it stands
        // for: an event once, from its copy on the reliable channel; motion as "m,dx,dy" from
        // the positions; beats as they are.
        window.__corvaneWire = { motion: [], reliable: [] };
        window.__corvanePresses = [];  // when each press went out (ms since the epoch)
        const position = { seq: 0, x: 0, y: 0 };
        const moveTo = (seq, x, y) => {
          if (seq <= position.seq) return;
          const dx = x - position.x;
          const dy = y - position.y;
          Object.assign(position, { seq, x, y });
          if (dx || dy) window.__corvaneSent.push(`m,${dx},${dy}`);
        };
        const record = (channel, text) => {
          if (channel.label === 'motion') {
            window.__corvaneWire.motion.push(text);
            for (const line of text.split('\n')) {
              if (line.startsWith('mv,')) moveTo(...line.split(',').slice(1).map(Number));
              else if (line.startsWith('hb,')) window.__corvaneSent.push(line);
            }
            return;
          }
          const event = /^ev,\d+,(\d+),(-?\d+),(-?\d+),(.*)$/s.exec(text);
          if (/^mousedown,/.test(text)) window.__corvanePresses.push(performance.timeOrigin + performance.now());
          if (!event) return void window.__corvaneSent.push(text);
          window.__corvaneWire.reliable.push(text);
          moveTo(Number(event[1]), Number(event[2]), Number(event[3]));
          window.__corvaneSent.push(event[4]);
          if (/^mousedown,/.test(event[4])) window.__corvanePresses.push(performance.timeOrigin + performance.now());
        };
        const send = RTCDataChannel.prototype.send;
        const INFO = 'browserinfo,';
        RTCDataChannel.prototype.send = function (data) {
          if ((noHeartbeat || noMotion) && typeof data === 'string' && data.startsWith(INFO)) {
            const info = JSON.parse(data.slice(INFO.length));
            if (noHeartbeat) delete info.heartbeat;
            delete info.motionChannel;
            data = INFO + JSON.stringify(info);
          }
          record(this, String(data));
          return send.call(this, data);
        };
        // Arrival times of echoed motion messages (the latency floor's echo peer).
        window.__corvaneEchoes = [];
        const createDataChannel = RTCPeerConnection.prototype.createDataChannel;
        RTCPeerConnection.prototype.createDataChannel = function (...args) {
          if (args[0] === 'motion' && noMotionChannel) throw new DOMException('no such channel here', 'OperationError');
          const channel = createDataChannel.apply(this, args);
          if (args[0] === 'motion') {
            // A new link's motion channel counts its messages and positions from the start.
            Object.assign(position, { seq: 0, x: 0, y: 0 });
            window.__corvaneMotionChannel = channel;
            return channel;
          }
          window.__corvaneChannel = channel;
          // Heard before the page's own handler, which it then never reaches.
          if (unconfirmed) {
            channel.addEventListener('message', (event) => {
              if (event.data === 'heartbeat,1' || event.data === 'motionchannel,1') event.stopImmediatePropagation();
            });
          }
          channel.addEventListener('message', (event) => {
            if (typeof event.data === 'string' && event.data.startsWith('m,'))
              window.__corvaneEchoes.push(performance.timeOrigin + performance.now());
          });
          return channel;
        };
        window.__corvaneProbe = (kind, detail) => {
          if (kind === 'idle') window.__corvaneMoves.push({ idle: true });
          if (kind === 'move') {
            window.__corvaneMoves.push({ dx: detail.dx, dy: detail.dy, handledAt: performance.timeOrigin + detail.handledAt,
              triggeredAt: performance.timeOrigin + detail.triggeredAt,
              sentAt: performance.timeOrigin + performance.now() });
          }
        };
        // A browser without WebRTC, as some embedded and locked-down ones are.
        if (noWebRtc) {
          delete window.RTCPeerConnection;
          delete window.webkitRTCPeerConnection;
        }
        document.addEventListener('DOMContentLoaded', () => {
          const status = document.getElementById('status');
          const desktop = document.getElementById('desktop-name');
          const latency = document.getElementById('latency');
          let last = '';
          const statusText = document.getElementById('status-text');
          const report = () => {
            const event = { type: 'state', state: status.dataset.state, text: statusText ? statusText.textContent : '',
              desktop: desktop.hidden ? '' : desktop.textContent, latency: latency.hidden ? '' : latency.textContent };
            const text = JSON.stringify(event);
            if (text !== last) {
              last = text;
              window.corvaneRigEvent({ ...event, sinceLoad: performance.now(), at: Date.now() });
            }
          };
          new MutationObserver(report).observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
          report();
        });
      }, { settings: c.settings || null, relayOnly: Boolean(c.relay_only), noHeartbeat: Boolean(c.no_heartbeat),
        unconfirmed: Boolean(c.unconfirmed), noMotion: Boolean(c.no_motion), noMotionChannel: Boolean(c.no_motion_channel),
        noWebRtc: Boolean(c.no_webrtc) });
      address = c.url;
      await openPage();
    },
    fast_forward: async (c) => page.clock.fastForward(c.ms),
    // As a person does it: in a tab of its own, where a download is a download.
    fetch: async (c) => {
      const tab = await context.newPage();
      try {
        const downloaded = tab.waitForEvent('download', { timeout: 10000 }).catch(() => null);
        const response = await tab.goto(new URL(c.path, address).href).catch(() => null);
        if (response) {
          emit({ type: 'fetched', status: response.status(), contentType: response.headers()['content-type'] || '',
            text: await response.text() });
          return;
        }
        const download = await downloaded;
        if (!download) throw new Error(`nothing came from ${c.path}`);
        const file = await download.path();
        emit({ type: 'fetched', download: download.suggestedFilename(), bytes: fs.readFileSync(file).toString('base64'),
          text: fs.readFileSync(file, 'latin1') });
      } finally {
        await tab.close();
      }
    },
    drag: async (c) => stroke(await centre(), c.dx, c.dy, c.steps || 20, c.interval_ms || 16, c.type || ''),
    tap: async () => {
      const { x, y } = await centre();
      await quickTouch([[x, y]], 40);
    },
    two_finger_tap: async () => {
      const { x, y } = await centre();
      await quickTouch([[x - 30, y], [x + 30, y]], 60);
    },
    tap_drag: async (c) => {
      const from = await centre();
      await touch('touchStart', [[from.x, from.y]]);
      await sleep(40);
      await touch('touchEnd', []);
      await sleep(100);
      await stroke(from, c.dx, c.dy, c.steps || 20, c.interval_ms || 16);
    },
    hold_drag: async (c) => {
      const from = await centre();
      await touch('touchStart', [[from.x, from.y]]);
      await sleep(40);
      await touch('touchEnd', []);
      await sleep(100);
      await touch('touchStart', [[from.x, from.y]]);
      const steps = c.steps || 10;
      for (let i = 1; i <= steps; i += 1) {
        await sleep(16);
        await touch('touchMove', [[from.x + (c.dx * i) / steps, from.y + (c.dy * i) / steps]]);
      }
    },
    scroll: async (c) => {
      const { x, y } = await centre();
      const steps = c.steps || 10;
      await touch('touchStart', [[x - 30, y], [x + 30, y]]);
      for (let i = 1; i <= steps; i += 1) {
        await sleep(16);
        const at = y + (c.dy * i) / steps;
        await touch('touchMove', [[x - 30, at], [x + 30, at]]);
      }
      await touch('touchEnd', []);
    },
    pinch: async (c) => {
      const { x, y } = await centre();
      const steps = c.steps || 20;
      const at = (gap) => [[x - gap / 2, y], [x + gap / 2, y]];
      await touch('touchStart', at(c.from));
      for (let i = 1; i <= steps; i += 1) {
        await sleep(16);
        await touch('touchMove', at(c.from + ((c.to - c.from) * i) / steps));
      }
      await sleep(16);
      await touch('touchEnd', []);
    },
    three_finger_tap: async () => {
      const { x, y } = await centre();
      await quickTouch([[x - 40, y], [x, y], [x + 40, y]], 60);
    },
    three_finger_swipe: async (c) => {
      const { x, y } = await centre();
      const steps = c.steps || 10;
      const at = (i) => [-40, 0, 40].map((offset) => [x + offset + (c.dx * i) / steps, y + (c.dy * i) / steps]);
      await touch('touchStart', at(0));
      for (let i = 1; i <= steps; i += 1) {
        await sleep(16);
        await touch('touchMove', at(i));
      }
      await touch('touchEnd', []);
    },
    // The page at another size and colour scheme, in a view chosen by its own buttons; saves
    // a screenshot and emits layout {controls, overlaps, outside}: every visible control's
    // box (a text's own extent where its box may be wider or narrower), the pairs whose
    // boxes overlap, and the controls reaching past the screen's sides.
    layout: async (c) => {
      await page.setViewportSize({ width: c.width, height: c.height });
      await page.emulateMedia({ colorScheme: c.scheme });
      // The new size reaches the page's main thread a while after the call returns (later
      // still on a busy machine); a turned phone's media query change then comes with the
      // next rendering update, before its animation frames, and resets the page's view
      // choice: the buttons are pressed only after both.
      await page.waitForFunction(({ width, height }) => innerWidth === width && innerHeight === height,
        { width: c.width, height: c.height });
      const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await frames();
      const toggle = async (selector, on) => {
        const pressed = (await page.locator(selector).getAttribute('aria-pressed')) === 'true';
        if (pressed !== on) await page.locator(selector).tap();
      };
      await toggle('#pad-toggle', Boolean(c.pad));
      await toggle('#presenter-toggle', Boolean(c.presenter));
      await frames();
      if (c.path) await page.screenshot({ path: c.path });
      const found = await page.evaluate(() => {
        const selectors = ['#status-text', '#latency', '#desktop-name', '.bar button', '#touchpad', '.presenter button',
          '.special-keys button', '#typing', '.clipboard button', '.clipboard textarea'];
        const controls = [];
        for (const selector of selectors) {
          for (const element of document.querySelectorAll(selector)) {
            if (element.closest('[hidden]') || getComputedStyle(element).display === 'none') continue;
            let box = element.getBoundingClientRect();
            if (element.tagName === 'SPAN' && element.textContent) {
              const range = document.createRange();
              range.selectNodeContents(element);
              box = range.getBoundingClientRect();
            }
            if (box.width === 0 || box.height === 0) continue;
            const name = element.id ? '#' + element.id : `${selector} "${element.textContent.trim() || element.getAttribute('aria-label')}"`;
            controls.push({ name, x: box.x, y: box.y, width: box.width, height: box.height });
          }
        }
        const overlaps = [];
        for (let i = 0; i < controls.length; i += 1) {
          for (let j = i + 1; j < controls.length; j += 1) {
            const a = controls[i];
            const b = controls[j];
            const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
            const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
            if (w > 0.5 && h > 0.5) overlaps.push([a.name, b.name]);
          }
        }
        const outside = controls.filter((b) => b.x < -0.5 || b.x + b.width > innerWidth + 0.5).map((b) => b.name);
        return { controls, overlaps, outside };
      });
      emit({ type: 'layout', ...found });
    },
    // The page's own clock of its opening: first paint and first contentful paint, and the
    // document's fetch (a service worker's answer shows as workerStart), all in ms since
    // its navigation began.
    timing: async () => emit({ type: 'timing', ...await page.evaluate(() => {
      const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
      const [nav] = performance.getEntriesByType('navigation');
      return { firstPaint: paint['first-paint'] ?? null, firstContentfulPaint: paint['first-contentful-paint'] ?? null,
        workerStart: nav ? nav.workerStart : null, responseStart: nav ? nav.responseStart : null,
        controlled: Boolean(navigator.serviceWorker && navigator.serviceWorker.controller) };
    }) }),
    installability: async () => emit({ type: 'installability', ...await cdp.send('Page.getInstallabilityErrors') }),
    app_state: async () => emit({ type: 'app_state', ...await page.evaluate(async () => {
      const kept = [];
      for (const name of await caches.keys()) {
        const cache = await caches.open(name);
        for (const request of await cache.keys()) kept.push(new URL(request.url).pathname);
      }
      const registration = await navigator.serviceWorker.getRegistration();
      return { controlled: Boolean(navigator.serviceWorker.controller), active: Boolean(registration && registration.active),
        caches: await caches.keys(), kept };
    }) }),
    feel: async () => emit({ type: 'feel', ...await page.evaluate(() => window.__corvaneFeel) }),
    hide: async () => page.evaluate(hidePage),
    show: async () => page.evaluate(showPage),
    connected: async () => {
      await page.locator('body[data-state=connected] #desktop-name:not([hidden])').waitFor({ timeout: 10000 });
    },
    type: async (c) => {
      await page.locator('#typing').focus();
      await page.keyboard.type(c.text, { delay: 20 });
    },
    // As an on-screen keyboard gives text: input events with no key behind them.
    insert: async (c) => {
      await page.locator('#typing').focus();
      for (const char of c.text) await page.keyboard.insertText(char);
    },
    press: async (c) => page.locator(c.selector).tap(),
    read: async (c) => emit({ type: 'read', ...await page.locator(c.selector).evaluate((element) => ({
      text: element.textContent, hidden: element.hidden })) }),
    pad_off_and_on: async () => {
      await page.waitForFunction(() => document.body.dataset.view === 'pad' && Boolean(document.fullscreenElement));
      const view = await page.evaluate(() => new Promise((resolve) => {
        // After the page's own handler of the same event, which was added first.
        document.addEventListener('fullscreenchange', () => resolve(document.body.dataset.view), { once: true });
        const button = document.getElementById('pad-toggle');
        button.click();
        button.click();
      }));
      emit({ type: 'pad_view', view });
    },
    paste: async (c) => {
      await page.locator('#paste-text').fill(c.text);
      await page.locator('#paste-send').tap();
    },
    copy: async () => {
      await page.evaluate(() => {
        document.getElementById('copied-row').hidden = true;
        document.getElementById('copied-text').value = '';
      });
      await page.locator('#copy-request').tap();
      await page.locator('#copied-row').waitFor({ state: 'visible', timeout: 10000 });
      emit({ type: 'copied', text: await page.locator('#copied-text').inputValue() });
    },
    settings: async (c) => {
      await page.locator('#settings-open').tap();
      await page.evaluate((values) => {
        const set = (id, value, property = 'value') => {
          if (value === undefined) return;
          const input = document.getElementById(id);
          input[property] = property === 'checked' ? value : String(value);
          input.dispatchEvent(new Event('input', { bubbles: true }));
        };
        set('mouse-speed', values.mouseSpeed);
        set('scroll-speed', values.scrollSpeed);
        set('scroll-reversed', values.scrollReversed, 'checked');
        set('vibration', values.vibration, 'checked');
        set('swipe-action', values.swipeAction);
      }, c);
      await page.locator('#settings-close').tap();
    },
    moves: async (c) => {
      const from = await centre();
      await page.evaluate(() => { window.__corvaneMoves = []; window.__corvaneEchoes = []; });
      // Out of the tap slop first, so that every later event is plain motion.
      await touch('touchStart', [[from.x, from.y]]);
      await sleep(20);
      let x = from.x + 10;
      let y = from.y;
      await touch('touchMove', [[x, y]]);
      await sleep(100);
      const start = Date.now();
      const leg = c.leg || Infinity;
      // Each move goes out on its own schedule, not after the previous one was handled: a
      // finger does not wait for the page's frames either.
      const dispatched = [];
      for (let i = 1; i <= c.count; i += 1) {
        await sleep(Math.max(0, start + i * c.interval_ms - Date.now()));
        const sign = Math.floor((i - 1) / leg) % 2 === 0 ? 1 : -1;
        x += sign * c.dx;
        y += sign * c.dy;
        dispatched.push(touch('touchMove', [[x, y]]));
      }
      await Promise.all(dispatched);
      await sleep(100);
      await touch('touchEnd', []);
      await sleep(200);
      emit({ type: 'probe', ...await page.evaluate(() => ({ moves: window.__corvaneMoves, echoes: window.__corvaneEchoes })),
        ...(echoPage ? { echo_arrivals: await echoPage.evaluate(() => window.arrivals.splice(0)) } : {}) });
    },
    stream: async (c) => {
      const sent = await page.evaluate(({ rate, seconds, leg }) => new Promise((resolve) => {
        const channel = window.__corvaneChannel;
        const log = [];
        const count = Math.round(rate * seconds);
        const start = performance.now();
        let i = 0;
        // Each message at its own due time; a late timer sends what is due at once.
        const tick = () => {
          while (i < count && performance.now() >= start + (i * 1000) / rate) {
            const dx = Math.floor(i / leg) % 2 === 0 ? 1 : -1;
            channel.send(`m,${dx},0`);
            log.push({ dx, sentAt: performance.timeOrigin + performance.now() });
            i += 1;
          }
          if (i < count) {
            setTimeout(tick, Math.max(0, start + (i * 1000) / rate - performance.now()));
            return;
          }
          channel.send('mouseidle');
          resolve(log);
        };
        tick();
      }), { rate: c.rate, seconds: c.seconds, leg: c.leg || 125 });
      emit({ type: 'stream', sent });
    },
    ice_pair: async () => {
      const pair = await page.evaluate(async () => {
        const stats = await window.__corvanePeer.getStats();
        let selected = null;
        stats.forEach((report) => {
          if (report.type === 'transport' && report.selectedCandidatePairId) selected = stats.get(report.selectedCandidatePairId);
        });
        if (!selected) return { local: '', remote: '' };
        return { local: stats.get(selected.localCandidateId).candidateType,
          remote: stats.get(selected.remoteCandidateId).candidateType };
      });
      emit({ type: 'ice_pair', ...pair });
    },
    sent: async () => {
      const { all, wire, presses } = await page.evaluate(() => ({
        all: window.__corvaneSent.splice(0),
        wire: { motion: window.__corvaneWire.motion.splice(0), reliable: window.__corvaneWire.reliable.splice(0) },
        presses: window.__corvanePresses.splice(0),
      }));
      const isBeat = (m) => /^hb,[0-9]+$/.test(m);
      emit({ type: 'sent', messages: all.filter((m) => !isBeat(m)), beats: all.filter(isBeat).length, wire, presses });
    },
    browser_pid: async () => emit({ type: 'browser_pid', pid: chromiumPid() }),
    // A stand-in desktop in a second page that answers the phone page's offer through the
    // signaling server and echoes every message: the latency floor without any input posted.
    echo_desktop: async (c) => {
      // A context (window) of its own: a second tab would hide the phone page, and a hidden
      // page gets no frames and no input.
      echoContext = await browser.newContext({ ignoreHTTPSErrors: true });
      echoPage = await echoContext.newPage();
      echoPage.on('console', (message) => note('echo:', message.text()));
      await echoPage.evaluate(({ url, id }) => new Promise((resolve, reject) => {
        window.arrivals = [];
        const ws = new WebSocket(url);
        const out = (key, value) => ws.send(JSON.stringify({
          content: JSON.stringify({ key, value: JSON.stringify(value) }), recipient: 'browser_' + id }));
        let pc = null;
        ws.onerror = () => reject(new Error('echo: signaling failed'));
        ws.onopen = () => ws.send(JSON.stringify({ id: 'desktop_' + id, operation: 'INITIALIZE' }));
        // One message at a time: candidates must wait for the offer they belong to.
        let chain = Promise.resolve();
        ws.onmessage = (event) => {
          chain = chain.then(() => handle(JSON.parse(event.data))).catch((error) => console.log('echo failed:', String(error)));
        };
        const handle = async (message) => {
          const value = JSON.parse(message.value);
          if (message.key === 'iceServers') {
            resolve();
          } else if (message.key === 'RTCSessionDescription') {
            // Every offer is a new attempt of the page: answer it with a fresh connection.
            if (pc) pc.close();
            pc = new RTCPeerConnection({ iceServers: [] });
            pc.onicecandidate = (e) => {
              if (e.candidate && e.candidate.candidate) out('RTCIceCandidate', e.candidate.toJSON());
            };
            pc.ondatachannel = (e) => {
              const channel = e.channel;
              channel.onmessage = (m) => {
                if (typeof m.data === 'string' && m.data.startsWith('m,')) {
                  window.arrivals.push(performance.timeOrigin + performance.now());
                  channel.send(m.data);
                }
              };
            };
            await pc.setRemoteDescription(value);
            await pc.setLocalDescription(await pc.createAnswer());
            out('RTCSessionDescription', { type: 'answer', sdp: pc.localDescription.sdp });
          } else if (message.key === 'RTCIceCandidate' && pc) {
            await pc.addIceCandidate(value);
          }
        };
      }), { url: c.url, id: c.id });
    },
    close_page: async () => {
      await page.close({ runBeforeUnload: false });
      page = null;
    },
    reopen: async (c) => {
      if (c.url) address = c.url;
      await openPage();
    },
    close_context: async () => {
      if (context) await context.close();
      if (echoContext) await echoContext.close();
      context = page = echoContext = echoPage = null;
    },
  };

  const finish = async (code) => {
    await Promise.race([Promise.all([context && context.close(), browser.close()]).catch(() => {}), sleep(5000)]);
    process.exit(code);
  };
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
