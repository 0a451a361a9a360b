// Stored settings survive damage, and the browser record names the phone.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { DEFAULT_SETTINGS, STORAGE_KEY, loadSettings, normalizeSettings, saveSettings } from '../../remote/www/lib/settings.js';
import { describeBrowser, PAGE_VERSION } from '../../remote/www/lib/browser_info.js';

class MemoryStorage {
  constructor(items = {}) { this.items = { ...items }; }
  getItem(key) { return key in this.items ? this.items[key] : null; }
  setItem(key, value) { this.items[key] = String(value); }
}

test('settings round-trip through storage, and bad stored values fall back to defaults', () => {
  const storage = new MemoryStorage();
  assert.deepEqual(loadSettings(storage), DEFAULT_SETTINGS);
  const chosen = { mouseSpeed: 3, mouseAcceleration: false, scrollSpeed: 0.5, scrollReversed: true, vibration: false,
    swipeAction: 'workspaces' };
  saveSettings(storage, chosen);
  assert.deepEqual(loadSettings(storage), chosen);

  const damaged = [
    ['{not json', DEFAULT_SETTINGS],
    ['null', DEFAULT_SETTINGS],
    ['{"mouseSpeed":"fast","scrollReversed":1}', DEFAULT_SETTINGS],
    ['{"mouseSpeed":1e308,"scrollSpeed":-4}', { ...DEFAULT_SETTINGS, mouseSpeed: 10, scrollSpeed: 0.1 }],
    // A record from before the phone-only settings, and choices this page does not know.
    ['{"mouseSpeed":2,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false}', { ...DEFAULT_SETTINGS, mouseSpeed: 2 }],
    ['{"swipeAction":"desktops","vibration":"off"}', DEFAULT_SETTINGS],
  ];
  for (const [text, expected] of damaged) assert.deepEqual(loadSettings(new MemoryStorage({ [STORAGE_KEY]: text })), expected, text);
  assert.deepEqual(normalizeSettings({ mouseSpeed: NaN }), DEFAULT_SETTINGS);
  // Storage that refuses writes (private modes) still yields the settings.
  assert.equal(saveSettings({ setItem() { throw new Error('quota'); } }, { mouseSpeed: 2 }).mouseSpeed, 2);
});

test('the browser record names system, browser and engine', () => {
  const cases = [
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36', ['android', 'chrome', 'blink']],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1', ['ios', 'safari', 'webkit']],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/126.0 Mobile/15E148 Safari/604.1', ['ios', 'chrome', 'webkit']],
    ['Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0', ['android', 'firefox', 'gecko']],
    ['Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36', ['android', 'samsung', 'blink']],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.0.0 Safari/537.36', ['linux', 'chrome', 'blink']],
    ['', ['unknown', 'unknown', 'unknown']],
  ];
  for (const [ua, [osName, browserName, engineName]] of cases)
    assert.deepEqual(describeBrowser(ua), { corvaneVersion: PAGE_VERSION, osName, browserName, engineName }, ua);
});
