// The page as an app: which loaded files are kept for offline opening, and the screen wake
// lock's life with the page's visibility.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { loadedFiles } from '../../remote/www/lib/installed_app.js';
import { ScreenAwake } from '../../remote/www/lib/screen_awake.js';

test('only the page\'s own files are kept, once each', () => {
  const entries = ['https://pc.local:8443/app.js', 'https://pc.local:8443/lib/gestures.js?v=2', 'https://pc.local:8443/app.js',
    'https://other.example/app.js', 'wss://pc.local:8443/', 'https://pc.local:8443/abcdef-ghijkm-npqrst-uvwxyz', 'not a url']
    .map((name) => ({ name }));
  assert.deepEqual(loadedFiles(entries, 'https://pc.local:8443'), ['/app.js', '/lib/gestures.js']);
});

// A document whose visibility the test sets, and a wake lock whose requests it answers.
class FakeDocument extends EventTarget {
  constructor() { super(); this.visibilityState = 'visible'; }
  set(state) { this.visibilityState = state; this.dispatchEvent(new Event('visibilitychange')); }
}
class FakeWakeLock {
  constructor() { this.requests = 0; this.live = new Set(); this.answers = []; this.refuse = false; }
  request() {
    this.requests += 1;
    if (this.refuse) return Promise.reject(new Error('NotAllowedError'));
    const sentinel = new EventTarget();
    sentinel.release = async () => {
      this.live.delete(sentinel);
      sentinel.dispatchEvent(new Event('release'));
    };
    this.live.add(sentinel);
    return new Promise((resolve) => this.answers.push(() => resolve(sentinel)));
  }
  answer() { for (const answer of this.answers.splice(0)) answer(); }
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the screen is kept on while wanted and visible, let go when hidden, taken again when shown', async () => {
  const doc = new FakeDocument();
  const lock = new FakeWakeLock();
  const awake = new ScreenAwake({ wakeLock: lock, doc });
  awake.want(true);
  awake.want(true);  // asked twice while the first request is pending: one request
  lock.answer();
  await settle();
  assert.equal(lock.requests, 1);
  assert.equal(awake.held, true);

  doc.set('hidden');
  await settle();
  assert.equal(lock.live.size, 0, 'released when hidden');
  doc.set('visible');
  lock.answer();
  await settle();
  assert.equal(lock.requests, 2);
  assert.equal(lock.live.size, 1);

  // Not wanted any more while a request is on its way: released as soon as it is granted.
  awake.want(false);
  await settle();
  assert.equal(lock.live.size, 0);
  awake.want(true);
  awake.want(false);
  lock.answer();
  await settle();
  assert.equal(lock.live.size, 0);
  assert.equal(awake.held, false);
});

test('without a wake lock, or refused one, the page goes on', async () => {
  const doc = new FakeDocument();
  new ScreenAwake({ wakeLock: undefined, doc }).want(true);
  const lock = new FakeWakeLock();
  lock.refuse = true;
  const logged = [];
  const awake = new ScreenAwake({ wakeLock: lock, doc, log: (...args) => logged.push(args) });
  awake.want(true);
  await settle();
  assert.equal(awake.held, false);
  assert.equal(logged.length, 1);
});
