// The phone page: wires the link to the desktop, the touchpad, the keyboard, the clipboard
// and the settings together, and shows where the connection stands.
import { DesktopLink } from './connection.js';
import { Keyboard } from './keyboard.js';
import { Touchpad } from './touchpad.js';
import { SettingsPanel } from './settings_panel.js';
import { describeBrowser } from './lib/browser_info.js';
import { OrderedSender, PASTE_SETTLE_MS } from './lib/ordered_sender.js';
import {
  COPY, CONTROLLING_STARTED, CONTROLLING_STOPPED, browserInfo, browserSettings, parseDesktopMessage, pasteSteps,
} from './lib/protocol.js';
import { pairingIdFromPath } from './lib/signaling.js';
import { ScreenAwake } from './lib/screen_awake.js';
import { PageKeeper, linkManifest } from './lib/installed_app.js';
import { Views } from './views.js';

const $ = (id) => document.getElementById(id);

// After the link opens, the desktop describes itself at once; typing kept while away waits
// for that (it says how the desktop types) at most this long.
const KEPT_TYPING_WAIT_MS = 1000;

const STATE_TEXT = {
  server: 'Connecting to the server…',
  unreachable: 'The computer cannot be reached. Is it on, and on the same network as this phone? Trying again…',
  waiting: 'Waiting for the desktop…',
  pairing: 'Connecting to the desktop…',
  connected: 'Connected',
  invalid: 'This link has no valid pairing id',
  absent: 'The computer is not answering. If it was restarted, it may show a new link: scan it again',
  nowebrtc: 'This browser cannot make the connection (no WebRTC)',
};

function showState(state) {
  $('status').dataset.state = state;
  $('status-text').textContent = STATE_TEXT[state] || state;
  document.body.dataset.state = state;
  if (state !== 'connected') {
    $('desktop-name').hidden = true;
    showLatency(null);
  }
}

// The round trip to the desktop, from the heartbeat, and the share of messages lost when
// there is some; nothing when the desktop has no heartbeat.
function showLatency(ms, loss = null) {
  $('latency').hidden = ms === null;
  const lost = loss === null ? 0 : Math.round(loss * 100);
  $('latency').textContent = ms === null ? '' : lost > 0 ? `${ms} ms · ${lost}% lost` : `${ms} ms`;
}

function main() {
  const id = pairingIdFromPath(location.pathname);
  if (!id) {
    showState('invalid');
    return;
  }

  linkManifest(document, id);
  const keeper = new PageKeeper({ nav: navigator, perf: performance, origin: location.origin,
    log: (...args) => console.warn('[corvane]', ...args) });
  keeper.start();
  // The kept files are fetched again once the page is connected, or has tried for a while:
  // never while it connects.
  setTimeout(() => keeper.keep(), 8000);

  let controlling = false;
  let desktopOs = '';
  // The screen stays on from the first touch or key of a link until the link ends; hidden,
  // the page lets it go and takes it again when it is shown.
  const awake = new ScreenAwake({ wakeLock: navigator.wakeLock, doc: document,
    log: (...args) => console.warn('[corvane]', ...args) });
  const settingsPanel = new SettingsPanel({
    dialog: $('settings'), opener: $('settings-open'), storage: window.localStorage,
    onChange: (settings) => send(browserSettings(settings)),
  });

  const link = new DesktopLink({
    id,
    url: `wss://${location.host}/`,
    onState: (state) => {
      if (state !== 'connected') awake.want(false);
      else keeper.keep();
      showState(state);
    },
    onLatency: showLatency,
    onOpen: () => {
      controlling = false;
      keyboard.reset();
      // A desktop that never describes itself still gets what was kept.
      setTimeout(() => keyboard.sendKept(), KEPT_TYPING_WAIT_MS);
      link.send(browserInfo(describeBrowser(navigator.userAgent)));
      link.send(browserSettings(settingsPanel.settings));
    },
    onClosed: () => {
      controlling = false;
      sender.clear();
    },
    onMessage: (text) => {
      const message = parseDesktopMessage(text);
      if (message.type === 'desktopinfo') {
        desktopOs = message.osName;
        keyboard.typesCharacters = message.typesCharacters;
        // The desktop has said how it types: what was typed while away goes now.
        keyboard.sendKept();
        $('desktop-name').textContent = `corvane ${message.corvaneVersion} on ${message.osName}`;
        $('desktop-name').hidden = false;
      } else if (message.type === 'toofast') {
        touchpad.tooFast();
      } else if (message.type === 'copycut') {
        $('copied-text').value = message.text;
        $('copied-row').hidden = false;
        $('copy-failed').hidden = true;
      } else if (message.type === 'copyfailed') {
        $('copied-row').hidden = true;
        $('copy-failed').hidden = false;
      }
    },
    log: (...args) => console.warn('[corvane]', ...args),
  });
  const sender = new OrderedSender((text) => link.send(text));
  const send = (text) => sender.send(text);

  // A session of use starts with the first touch or key and ends when the page is hidden.
  const startControlling = () => {
    if (controlling || link.state !== 'connected') return;
    controlling = true;
    awake.want(true);
    send(CONTROLLING_STARTED);
  };
  const stopControlling = () => {
    if (!controlling) return;
    controlling = false;
    send(CONTROLLING_STOPPED);
  };

  const paste = (text) => {
    for (const step of pasteSteps(text)) {
      if (step.message) sender.sendThenPause(step.message, PASTE_SETTLE_MS);
      else for (const key of step.keys) send(key);
    }
  };

  const touchpad = new Touchpad($('touchpad'), {
    send,
    onBegin: startControlling,
    probe: (kind, detail) => window.__corvaneProbe?.(kind, detail),
    gestureOptions: () => ({ ...settingsPanel.settings, osName: desktopOs }),
    feel: () => {
      if (settingsPanel.settings.vibration && typeof navigator.vibrate === 'function') navigator.vibrate(15);
    },
  });
  new Views({ doc: document, win: window, send, onUse: startControlling });
  const keyboard = new Keyboard({
    field: $('typing'), row: $('special-keys'), mediaRow: $('media-keys'), send, paste, onUse: startControlling,
    isConnected: () => link.state === 'connected',
    onKept: (words) => {
      $('typing-kept').hidden = words === null;
      $('typing-kept').textContent = words ?? '';
    },
  });

  $('paste-send').addEventListener('click', () => keyboard.pasteText($('paste-text').value));
  $('copy-request').addEventListener('click', () => send(COPY));
  $('copied-to-phone').addEventListener('click', async () => {
    const text = $('copied-text').value;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Older browsers: copy from a selection.
      $('copied-text').select();
      document.execCommand('copy');
    }
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') stopControlling();
  });
  window.addEventListener('pagehide', () => {
    stopControlling();
    link.stop();
  });

  // A page restored from the back-forward cache starts over.
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) link.start();
  });

  window.__corvane = { link };
  link.start();
}

main();
