// The phone page in Debian's Firefox ESR (Gecko), driven by puppeteer-core over WebDriver
// BiDi, for the Firefox end-to-end test. JSON lines: commands on stdin, events on stdout;
// diagnostics on stderr. Every command is acknowledged with {"type":"ack","cmd":...}.
//
//   open {url, ca_file, settings?}   a fresh profile that trusts the CA (certutil), allows
//                                    ICE on loopback, seeds the settings; opens url
//   drag {dx, dy, steps, interval_ms}  one finger across the touchpad's centre
//   tap | pinch {from, to, steps} | three_finger_tap | three_finger_swipe {dx, dy, steps}
//                                    as page_driver.js: every finger of a gesture in one
//                                    WebDriver BiDi action sequence, moving together
//   feel                             emits feel {vibrations, wake} (feel_probe.js)
//   hide | show                      the page told it is hidden, or visible again
//   sent                             emits sent {messages}: what the page sent since the last time
//   quit
// Events: ready, state {state, desktop} on every change, sent, ack, error.
'use strict';
const puppeteer = require('puppeteer-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { installFeelProbe } = require('./feel_probe.js');
const { hidePage, showPage } = require('./page_visibility.js');

const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const note = (...args) => console.error('[firefox rig]', ...args);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  let browser = null;
  let page = null;
  let profile = null;
  let watching = null;

  // The status element's state, reported on every change until the page goes.
  function watchState() {
    let last = '';
    let stopped = false;
    const poll = async () => {
      while (!stopped) {
        try {
          const event = await page.evaluate(() => {
            const status = document.getElementById('status');
            const desktop = document.getElementById('desktop-name');
            return status ? { state: status.dataset.state || '', desktop: desktop && !desktop.hidden ? desktop.textContent : '' } : null;
          });
          const text = JSON.stringify(event);
          if (event && text !== last) {
            last = text;
            emit({ type: 'state', ...event });
          }
        } catch {
          // navigating
        }
        await sleep(25);
      }
    };
    poll();
    return () => { stopped = true; };
  }

  async function centre() {
    const box = await (await page.$('#touchpad')).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }

  // Touches of several fingers at once: paths[f] lists finger f's positions, the first where
  // it lands, the last where it lifts; every finger takes its next step in the same tick,
  // each tick lasting stepMs. One action sequence, so the fingers land, move and lift
  // together whatever the round trips to the browser cost.
  async function fingers(paths, stepMs) {
    const actions = paths.map((path, f) => ({
      type: 'pointer',
      id: `corvane-finger-${f}`,
      parameters: { pointerType: 'touch' },
      actions: [
        { type: 'pointerMove', x: Math.round(path[0][0]), y: Math.round(path[0][1]) },
        { type: 'pointerDown', button: 0 },
        ...path.slice(1).map(([px, py]) => ({ type: 'pointerMove', x: Math.round(px), y: Math.round(py), duration: stepMs })),
        { type: 'pointerUp', button: 0 },
      ],
    }));
    await page.mainFrame().browsingContext.performActions(actions);
  }

  const handlers = {
    open: async (c) => {
      profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-firefox-'));
      execFileSync('certutil', ['-N', '-d', `sql:${profile}`, '--empty-password']);
      execFileSync('certutil', ['-A', '-d', `sql:${profile}`, '-n', 'corvane test CA', '-t', 'C,,', '-i', c.ca_file]);
      browser = await puppeteer.launch({
        browser: 'firefox',
        protocol: 'webDriverBiDi',
        executablePath: process.env.CORVANE_FIREFOX || '/usr/bin/firefox-esr',
        headless: true,
        userDataDir: profile,
        extraPrefsFirefox: {
          // Loopback candidates, which is all a loopback-only namespace has.
          'media.peerconnection.ice.loopback': true,
          'media.peerconnection.ice.obfuscate_host_addresses': false,
          'dom.w3c_touch_events.enabled': 1,
          'browser.shell.checkDefaultBrowser': false,
        },
      });
      page = await browser.newPage();
      await page.setViewport({ width: 412, height: 860, hasTouch: true, isMobile: true });
      // Every data-channel message the page sends, and its settings, before any script runs.
      await page.evaluateOnNewDocument((settings) => {
        try {
          if (settings) localStorage.setItem('corvane.settings', JSON.stringify(settings));
        } catch {
          // pages without storage
        }
        window.__corvaneSent = [];
        const send = RTCDataChannel.prototype.send;
        RTCDataChannel.prototype.send = function (data) {
          window.__corvaneSent.push(String(data));
          return send.call(this, data);
        };
      }, c.settings || null);
      await page.evaluateOnNewDocument(installFeelProbe);
      page.on('console', (message) => note('page:', message.text()));
      await page.goto(c.url);
      watching = watchState();
    },
    drag: async (c) => {
      const from = await centre();
      const steps = c.steps || 20;
      const interval = c.interval_ms || 16;
      await page.touchscreen.touchStart(from.x, from.y);
      for (let i = 1; i <= steps; i += 1) {
        await sleep(interval);
        await page.touchscreen.touchMove(from.x + (c.dx * i) / steps, from.y + (c.dy * i) / steps);
      }
      await sleep(interval);
      await page.touchscreen.touchEnd();
    },
    tap: async () => {
      const { x, y } = await centre();
      await fingers([[[x, y], [x, y]]], 40);
    },
    pinch: async (c) => {
      const { x, y } = await centre();
      const steps = c.steps || 20;
      const gap = (i) => c.from + ((c.to - c.from) * i) / steps;
      await fingers([-1, 1].map((side) => Array.from({ length: steps + 1 }, (_, i) => [x + (side * gap(i)) / 2, y])), 16);
    },
    three_finger_tap: async () => {
      const { x, y } = await centre();
      await fingers([-40, 0, 40].map((offset) => [[x + offset, y], [x + offset, y]]), 60);
    },
    three_finger_swipe: async (c) => {
      const { x, y } = await centre();
      const steps = c.steps || 10;
      await fingers([-40, 0, 40].map((offset) => Array.from({ length: steps + 1 },
        (_, i) => [x + offset + (c.dx * i) / steps, y + (c.dy * i) / steps])), 16);
    },
    feel: async () => emit({ type: 'feel', ...await page.evaluate(() => window.__corvaneFeel) }),
    hide: async () => page.evaluate(hidePage),
    show: async () => page.evaluate(showPage),
    sent: async () => emit({ type: 'sent', messages: await page.evaluate(() => window.__corvaneSent.splice(0)) }),
  };

  const finish = async (code) => {
    if (watching) watching();
    if (browser) await Promise.race([browser.close().catch(() => {}), sleep(5000)]);
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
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
