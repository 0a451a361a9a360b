// The control page in headless Chromium with a fake page bridge: start-up order, what each
// connection state shows, the "Copied!" popover and its timer, the link and restart
// buttons, and a failed clipboard write. The page's files are served from page/ as they
// are, under a made-up origin; nothing leaves the browser.
'use strict';
const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const PAGE_DIR = process.env.CORVANE_PAGE_DIR || path.join(__dirname, '..', '..', 'page');
const ORIGIN = 'http://corvane.test';
const FIRST_ID = 'abcdef-ghijkm-npqrst-uvwxyz';
const SECOND_ID = '234567-89abcd-efghij-kmnpqr';

// The fake bridge: records every call in order, answers like the program does, and lets a
// test hold get_share_link back, make the clipboard fail, and deliver my_event.
function installFakeBridge({ firstId, secondId }) {
  const calls = [];
  const listeners = new Set();
  const state = {
    id: firstId, latest: 'CONNECTING_SERVER', clipboardFails: false, holdFirstId: null, qr: 0, kept: false,
    keepFails: false,
  };
  const deliver = (name) => {
    for (const listener of [...listeners]) listener({ event: 'my_event', payload: { name } });
  };
  window.__fake = {
    calls,
    state,
    emit(name) {
      state.latest = name;
      deliver(name);
    },
    // A state with the program's words on why it lasts.
    emitProblem(name, problem) {
      state.latest = name;
      for (const listener of [...listeners]) listener({ event: 'my_event', payload: { name, problem } });
    },
    holdFirstId() {
      let release;
      state.holdFirstId = new Promise((resolve) => (release = resolve));
      return release;
    },
  };
  window.__fakeRelease = null;
  window.corvaneBridge = {
    settings: { trustPage: window.__trustPage ?? '', ...(window.__initialSettings ?? {}) },
    async invoke(command) {
      calls.push(`invoke:${command}`);
      switch (command) {
        case 'get_share_link':
          if (state.holdFirstId) {
            const hold = state.holdFirstId;
            state.holdFirstId = null;
            await hold;
          }
          return `https://pair.example/${state.id}`;
        case 'change_random_id':
          state.id = secondId;
          return null;
        case 'restart_connection':
          state.id = secondId;  // not what the program does; shows the page reads the id anew
          return null;
        case 'get_latest_my_event':
          // Like the program: the repeat arrives as an event, after the command's result.
          setTimeout(() => deliver(state.latest), 0);
          return null;
        case 'get_trust_qr_svg':
          return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><title>trust</title></svg>';
        case 'get_keep_link':
          return state.kept;
        case 'keep_link':
          if (state.keepFails) throw 'The link cannot be kept: cannot make /nowhere: Permission denied';
          state.kept = true;
          return true;
        case 'forget_link':
          state.kept = false;
          return false;
        case 'get_share_qr_svg':
          state.qr += 1;
          return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><title>${state.id}</title></svg>`;
        default:
          throw `command ${command} not found`;
      }
    },
    async listen(event, handler) {
      calls.push(`listen:${event}`);
      const wrapped = (e) => handler(e);
      if (event === 'my_event') listeners.add(wrapped);
      return () => {
        calls.push(`unlisten:${event}`);
        listeners.delete(wrapped);
      };
    },
    async writeText(text) {
      calls.push(`clipboard:${text}`);
      if (state.clipboardFails) throw new Error('no clipboard');
    },
  };
}

// Pending timers of the page, counted through the (fake) timer functions.
function countTimers() {
  const pending = new Set();
  const { setTimeout: set, clearTimeout: clear } = window;
  window.setTimeout = (callback, ms, ...rest) => {
    const id = set((...a) => {
      pending.delete(id);
      callback(...a);
    }, ms, ...rest);
    pending.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    pending.delete(id);
    clear(id);
  };
  window.__pendingTimers = () => pending.size;
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  });
});
after(async () => {
  await browser?.close();
});

let context;
let page;
let consoleLines;
beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 960, height: 540 } });
  page = await context.newPage();
  page.setDefaultTimeout(5000);
  consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`PAGE ERROR ${error.message}`));
  // Only the page's own files; any other request fails the test through a missing asset.
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const file = path.join(PAGE_DIR, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!file.startsWith(PAGE_DIR) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }[
      path.extname(file)
    ];
    return route.fulfill({ status: 200, contentType: type, body: fs.readFileSync(file) });
  });
});
afterEach(async () => {
  await context.close();
});

async function open({ hold = false, clock = false, latest, kept = false, trustPage = '', initial } = {}) {
  if (clock) await page.clock.install();
  if (trustPage) await page.addInitScript((url) => (window.__trustPage = url), trustPage);
  if (initial) await page.addInitScript((settings) => (window.__initialSettings = settings), initial);
  await page.addInitScript(installFakeBridge, { firstId: FIRST_ID, secondId: SECOND_ID });
  await page.addInitScript(countTimers);
  if (latest) await page.addInitScript((name) => (window.__fake.state.latest = name), latest);
  if (kept) await page.addInitScript(() => (window.__fake.state.kept = true));
  let release = null;
  if (hold) await page.addInitScript(() => (window.__release = window.__fake.holdFirstId()));
  await page.goto(`${ORIGIN}/index.html`);
  if (hold) release = () => page.evaluate(() => window.__release());
  return release;
}

const calls = () => page.evaluate(() => window.__fake.calls.slice());
// The installed clock runs on by itself until paused; from here on only runFor moves it.
// Paused a little ahead: the clock goes on running while the request travels.
async function pauseClock() {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}
const emit = (name) => page.evaluate((n) => window.__fake.emit(n), name);
const visibleTexts = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('.situation, .problem, .caption, .share-link, button, .controlling, .status')]
      .filter((node) => node.checkVisibility())
      .map((node) => node.textContent),
  );
async function waitForStatus(name) {
  await page.locator('.status', { hasText: new RegExp(`^${name}$`) }).waitFor();
}

test('the document declares what the host expects', async () => {
  await open();
  const head = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    theme: document.querySelector('meta[name=theme-color]').content,
    icon: [document.querySelector('link[rel=icon]').type, document.querySelector('link[rel=icon]').getAttribute('href')],
    module: document.querySelector('script[type=module]').getAttribute('src'),
    noscript: document.querySelector('noscript').textContent,
    roots: document.querySelectorAll('#root').length,
  }));
  assert.deepEqual(head, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    theme: '#000000',
    icon: ['image/svg+xml', '/assets/logo-123b04bc.svg'],
    module: '/assets/index-39b18a0e.js',
    noscript: 'You need to enable JavaScript to run this app.',
    roots: 1,
  });
  assert.ok(fs.existsSync(path.join(PAGE_DIR, 'assets', 'logo-123b04bc.svg')));
});

test('start-up runs strictly in order and catches up with the state reached before it subscribed', async () => {
  const release = await open({ hold: true, latest: 'SERVER_CONNECTED_WAITING_USER' });
  await page.waitForTimeout(100);
  assert.deepEqual(await calls(), ['invoke:get_share_link'], 'nothing may follow until the id has arrived');
  assert.equal(await page.locator('.status').textContent(), 'CONNECTING_SERVER');
  await release();
  await waitForStatus('SERVER_CONNECTED_WAITING_USER');
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_keep_link'));
  assert.deepEqual(await calls(), [
    'invoke:get_share_link',
    'listen:my_event',
    'invoke:get_latest_my_event',
    'invoke:get_share_qr_svg',
    'invoke:get_keep_link',
  ]);
  assert.equal(await page.locator('.share-link p').textContent(), `pair.example/${FIRST_ID}`);
  // Each event is logged whole, then its name.
  assert.ok(consoleLines.includes('SERVER_CONNECTED_WAITING_USER'), consoleLines.join('\n'));
  assert.ok(!consoleLines.some((line) => line.startsWith('PAGE ERROR')), consoleLines.join('\n'));
});

test('a link and codes that come with the page show before any command answers, and are not asked for again', async () => {
  const svg = (title) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><title>${title}</title></svg>`;
  const release = await open({
    hold: true,
    trustPage: 'https://192.168.1.20:8443/',
    initial: { shareLink: `https://pair.example/${FIRST_ID}`, shareQrSvg: svg('delivered'), trustQrSvg: svg('trusted') },
  });
  await page.locator('.share-qr').waitFor();
  assert.equal(await page.locator('.share-link p').textContent(), `pair.example/${FIRST_ID}`);
  assert.ok(decodeURIComponent(await page.locator('.share-qr').getAttribute('src')).includes('<title>delivered</title>'));
  assert.ok(await page.locator('aside.trust').isVisible(), 'the trust page is offered at once too');
  assert.deepEqual(await calls(), ['invoke:get_share_link'], 'still held: everything above came with the page');
  await release();
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_keep_link'));
  assert.deepEqual(await calls(), [
    'invoke:get_share_link',
    'listen:my_event',
    'invoke:get_latest_my_event',
    'invoke:get_keep_link',
  ]);
  // A new link gets its own code from the program.
  await page.getByRole('button', { name: 'Change link' }).click();
  await page.waitForFunction(() => window.__fake.state.qr === 1);
  await page.waitForFunction((id) => decodeURIComponent(document.querySelector('.share-qr').src).includes(id), SECOND_ID);
});

test('a link that came with the page but changed meanwhile is replaced with its own code', async () => {
  await open({ initial: { shareLink: 'https://pair.example/stale0-stale0-stale0-stale0', shareQrSvg: '<svg/>' } });
  await page.waitForFunction(() => window.__fake.state.qr === 1);
  assert.equal(await page.locator('.share-link p').textContent(), `pair.example/${FIRST_ID}`);
  await page.waitForFunction((id) => decodeURIComponent(document.querySelector('.share-qr').src).includes(id), FIRST_ID);
});

test('every state shows its situation in words, its group and the raw state', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  await page.waitForFunction(() => window.__fake.state.qr === 1);
  await page.locator('.share-qr').waitFor();
  const link = ['or share this link to give access to your mouse and keyboard', `pair.example/${FIRST_ID}`, 'Change link'];
  const cases = [
    ['CONNECTING_SERVER', ['Connecting to the signaling server…', ...link]],
    ['SERVER_CONNECTED_WAITING_USER', ['Scan this code with your phone', ...link]],
    ['USER_CONNECTING', ['A phone is connecting…', ...link]],
    ['USER_CONNECTED', ['Phone connected', 'Not controlling']],
    ['CONTROLLING_STARTED', ['Phone connected', 'Controlling']],
    ['CONTROLLING_STOPPED', ['Phone connected', 'Not controlling']],
    ['SERVER_DISCONNECTED', ['Lost the connection to the signaling server', 'Server disconnected, restart connection']],
    ['USER_DISCONNECTED', ['The phone has disconnected']],
    ['SOMETHING_NEW', []],
  ];
  for (const [name, texts] of cases) {
    await emit(name);
    await waitForStatus(name);
    assert.deepEqual(await visibleTexts(), [...texts, name], name);
    assert.equal(await page.locator('.share-qr').isVisible(), texts.includes('Change link'), `QR code in ${name}`);
  }
  // Nothing but the status line is even in the page for a state outside the groups.
  assert.equal(await page.locator('.container > *').count(), 1);
});

test('while the server cannot be reached the page says why and what to do, and offers no link', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  const why = 'the TLS handshake with 127.0.0.1 failed (certificate not trusted, issued by "CN=x": unable to get ' +
    'local issuer certificate); next try in 0.5 s. If this is your server, trust its CA with --ca-file FILE (its ca.pem)';
  await page.evaluate(([name, problem]) => window.__fake.emitProblem(name, problem),
    ['CONNECTING_SERVER', `Cannot reach the signaling server: ${why}`]);
  await page.locator('.problem', { hasText: why }).waitFor();
  assert.deepEqual(await visibleTexts(), ['Cannot reach the signaling server', why, 'CONNECTING_SERVER']);
  assert.equal(await page.locator('.share-qr').isVisible(), false);
  // Reached at last: the words go, the link comes.
  await emit('SERVER_CONNECTED_WAITING_USER');
  await waitForStatus('SERVER_CONNECTED_WAITING_USER');
  assert.deepEqual((await visibleTexts()).slice(0, 2),
    ['Scan this code with your phone', 'or share this link to give access to your mouse and keyboard']);
});

test('the status line is grey, small and last; the link pill has its colours', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  const styles = await page.evaluate(() => {
    const status = getComputedStyle(document.querySelector('.status'));
    const pill = getComputedStyle(document.querySelector('.share-link'));
    const root = getComputedStyle(document.documentElement);
    return {
      status: [status.color, status.fontSize, status.marginTop],
      pill: [pill.backgroundColor, pill.color, pill.height, pill.borderRadius],
      root: [root.backgroundColor, root.color, root.fontSize, root.lineHeight],
      last: document.querySelector('.container').lastElementChild.className,
    };
  });
  assert.deepEqual(styles, {
    status: ['rgb(128, 128, 128)', '10px', '16px'],
    pill: ['rgb(10, 168, 167)', 'rgb(255, 255, 255)', '40px', '20px'],
    root: ['rgb(246, 246, 246)', 'rgb(15, 15, 15)', '16px', '24px'],
    last: 'status',
  });
});

test('the link is copied with https and the popover closes itself after 3000 ms', async () => {
  await open({ clock: true });
  await waitForStatus('CONNECTING_SERVER');
  await pauseClock();
  await page.locator('.share-link').click();
  const popover = page.locator('.popover');
  await popover.waitFor();
  assert.equal(await popover.getAttribute('data-state'), 'open');
  assert.equal(await page.locator('.popover-title').textContent(), 'Copied!');
  assert.equal(await page.locator('.popover .popover-arrow').count(), 1);
  assert.ok((await calls()).includes(`clipboard:https://pair.example/${FIRST_ID}`));

  await page.clock.runFor(2999);
  assert.equal(await popover.getAttribute('data-state'), 'open');
  await page.clock.runFor(1);
  assert.equal(await popover.getAttribute('data-state'), 'closed');
  await popover.waitFor({ state: 'detached' });  // after the closing animation
  assert.equal(await page.evaluate(() => window.__pendingTimers()), 0);
});

test('a second click copies again and closes at once; its timer cannot close a later popover', async () => {
  await open({ clock: true });
  await waitForStatus('CONNECTING_SERVER');
  await pauseClock();
  const trigger = page.locator('.share-link');
  const popover = page.locator('.popover');
  await trigger.click();
  await page.clock.runFor(1000);
  await trigger.click();
  // Closing at once: nothing open any more (it may even have finished its animation).
  assert.equal(await page.locator('.popover[data-state=open]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pendingTimers()), 0);
  const copies = (await calls()).filter((call) => call.startsWith('clipboard:'));
  assert.deepEqual(copies, [`clipboard:https://pair.example/${FIRST_ID}`, `clipboard:https://pair.example/${FIRST_ID}`]);

  await popover.waitFor({ state: 'detached' });
  await trigger.click();  // open again at 1000 ms: closes at 4000, not at 3000
  await page.clock.runFor(2500);
  assert.equal(await popover.getAttribute('data-state'), 'open');
  await page.clock.runFor(500);
  assert.equal(await popover.getAttribute('data-state'), 'closed');
});

test('tearing the page down unsubscribes and cancels the popover timer', async () => {
  await open({ clock: true });
  await waitForStatus('CONNECTING_SERVER');
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_share_qr_svg'));
  await page.locator('.share-link').click();
  assert.equal(await page.evaluate(() => window.__pendingTimers()), 1);
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  assert.equal(await page.evaluate(() => window.__pendingTimers()), 0);
  assert.equal(await page.locator('.popover').count(), 0);
  assert.deepEqual((await calls()).slice(-1), ['unlisten:my_event']);
  await emit('USER_CONNECTED');
  assert.equal(await page.locator('.status').textContent(), 'CONNECTING_SERVER');
});

test('"Change link" asks for a new id and shows the one read afterwards, with its QR code', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_share_qr_svg'));
  const before = (await calls()).length;
  await page.getByRole('button', { name: 'Change link' }).click();
  await page.locator('.share-link', { hasText: SECOND_ID }).waitFor();
  assert.equal(await page.locator('.share-link p').textContent(), `pair.example/${SECOND_ID}`);
  await page.waitForFunction(() => window.__fake.state.qr === 2);
  assert.deepEqual((await calls()).slice(before), [
    'invoke:change_random_id',
    'invoke:get_share_link',
    'invoke:get_share_qr_svg',
  ]);
  const src = await page.locator('.share-qr').getAttribute('src');
  assert.ok(decodeURIComponent(src).includes(`<title>${SECOND_ID}</title>`), src);
  await page.locator('.share-link').click();
  assert.ok((await calls()).includes(`clipboard:https://pair.example/${SECOND_ID}`));
});

test('with the popover open, a click on "Change link" closes it and still changes the link', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  await page.locator('.share-link').click();
  await page.locator('.popover[data-state=open]').waitFor();
  await page.getByRole('button', { name: 'Change link' }).click();
  await page.locator('.share-link', { hasText: SECOND_ID }).waitFor();
  assert.ok((await calls()).includes('invoke:change_random_id'));
  assert.equal(await page.locator('.popover[data-state=open]').count(), 0);
});

test('the restart button restarts, reads the id again, and the link returns only with a link state', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  await emit('SERVER_DISCONNECTED');
  const before = (await calls()).length;
  await page.getByRole('button', { name: 'Server disconnected, restart connection' }).click();
  await page.waitForFunction((n) => window.__fake.calls.length >= n + 2, before);
  assert.deepEqual((await calls()).slice(before, before + 2), ['invoke:restart_connection', 'invoke:get_share_link']);
  assert.deepEqual(await visibleTexts(),
    ['Lost the connection to the signaling server', 'Server disconnected, restart connection', 'SERVER_DISCONNECTED']);
  await emit('CONNECTING_SERVER');
  await waitForStatus('CONNECTING_SERVER');
  assert.equal(await page.locator('.share-link p').textContent(), `pair.example/${SECOND_ID}`);
});

test('a failed clipboard write logs "Copy fail" and changes nothing else', async () => {
  await open();
  await waitForStatus('CONNECTING_SERVER');
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_share_qr_svg'));
  await page.evaluate(() => (window.__fake.state.clipboardFails = true));
  const before = await calls();
  await page.locator('.share-link').click();
  await page.waitForFunction(() => window.__fake.calls.length > 0);
  await waitFor(() => consoleLines.includes('Copy fail'));
  assert.deepEqual((await calls()).slice(before.length), [`clipboard:https://pair.example/${FIRST_ID}`]);
  assert.equal(await page.locator('.share-link p').textContent(), `pair.example/${FIRST_ID}`);
  assert.equal(await page.locator('.status').textContent(), 'CONNECTING_SERVER');
});

test('the check box keeps the link, shows what the program kept, and says why it could not', async () => {
  await open({ kept: true });
  await emit('SERVER_CONNECTED_WAITING_USER');
  const box = page.getByRole('checkbox', { name: 'Keep this link when corvane restarts' });
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_keep_link'));
  assert.equal(await box.isChecked(), true, 'a kept link shows as kept');
  await box.click();
  await page.waitForFunction(() => window.__fake.state.kept === false);
  assert.equal(await box.isChecked(), false);
  await page.evaluate(() => { window.__fake.state.keepFails = true; });
  await box.click();
  await page.locator('.keep-note', { hasText: 'The link cannot be kept: cannot make /nowhere: Permission denied' })
    .waitFor();
  assert.equal(await box.isChecked(), false, 'a link that could not be kept shows as not kept');
  await page.evaluate(() => { window.__fake.state.keepFails = false; });
  await box.click();
  await page.waitForFunction(() => window.__fake.state.kept === true);
  assert.equal(await page.locator('.keep-note').textContent(), '');
});

test('with the server inside the program a second QR code offers its trust page while the link shows', async () => {
  await open({ trustPage: 'https://192.168.1.20:8443/' });
  await emit('SERVER_CONNECTED_WAITING_USER');
  const trust = page.locator('aside.trust');
  await trust.waitFor();
  assert.match(await trust.textContent(), /^First time on this phone\?.*https:\/\/192\.168\.1\.20:8443\/$/);
  assert.ok((await page.locator('.trust-qr').getAttribute('src')).includes('trust'));
  await emit('USER_CONNECTED');
  await waitForStatus('USER_CONNECTED');
  assert.equal(await trust.isVisible(), false, 'not while a phone is connected');
});

test('without a server inside the program there is no trust page to offer', async () => {
  await open();
  await emit('SERVER_CONNECTED_WAITING_USER');
  await page.waitForFunction(() => window.__fake.calls.includes('invoke:get_keep_link'));
  assert.equal(await page.locator('aside.trust').isVisible(), false);
  assert.ok(!(await calls()).includes('invoke:get_trust_qr_svg'));
});

test('without a QR code from the program the page shows none', async () => {
  await open();
  await page.evaluate(() => {
    const invoke = window.corvaneBridge.invoke;
    window.corvaneBridge.invoke = (command) =>
      command === 'get_share_qr_svg' ? Promise.reject('command get_share_qr_svg not found') : invoke(command);
  });
  await waitForStatus('CONNECTING_SERVER');
  await page.getByRole('button', { name: 'Change link' }).click();
  await page.locator('.share-link', { hasText: SECOND_ID }).waitFor();
  await page.waitForTimeout(50);
  assert.equal(await page.locator('.share-qr').isVisible(), false);
});

async function waitFor(predicate, ms = 2000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`timed out; console:\n${consoleLines.join('\n')}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
