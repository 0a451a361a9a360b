// The phone page's service worker: it keeps the page's own files, so that the page (and an
// app installed from it) opens at once from them, and opens even when the computer cannot
// be reached, to say so in its own words instead of the browser's error page.
//
// What it keeps: the document (every pairing link opens the same one) and the files the
// page itself reports having loaded (lib/installed_app.js), so that a module added to the page
// needs no list here. Nothing else passes through it: the signaling connection is a
// WebSocket, which never reaches a service worker, and the manifest, the CA and every
// other address go to the network untouched.
//
// The page is served from what is kept, first; the whole set is then fetched again when the
// page asks (once it is connected) and the set lacks a file or is five minutes old, into a
// new cache that replaces the old one only when complete, so that one opening never mixes
// two versions of the page.
const CACHE_PREFIX = 'corvane-page-';
const STAGING_PREFIX = 'corvane-staging-';
const DOCUMENT = '/index.html';
const PAIRING_PATH = /^\/[a-km-np-z2-9]{6}(-[a-km-np-z2-9]{6}){3}\/?$/;
const KEPT_PATH = /^\/[A-Za-z0-9_\-./]+\.(js|css|svg|png|html)$/;  // the page's own kinds of file

const RENEW_AFTER_MS = 5 * 60 * 1000;  // as long as the server lets a browser keep its files

// The newest cache, which is complete: a new one gets its name only when all is in it. Looked
// up once per worker's life and again after each renewal, not for every request: an opening
// asks for a score of files at once.
let current = null;
function currentCache() {
  if (!current) {
    current = caches.keys().then((names) => {
      const kept = names.filter((name) => name.startsWith(CACHE_PREFIX)).sort();
      return kept.length ? { name: kept[kept.length - 1], cache: caches.open(kept[kept.length - 1]) } : null;
    });
  }
  return current.then((found) => (found ? found.cache : null));
}
const renewedAt = () => (current || Promise.resolve(null)).then((found) => (found ? Number(found.name.slice(CACHE_PREFIX.length)) : 0));

const keepable = (url) => url.origin === self.location.origin && KEPT_PATH.test(url.pathname) &&
  !url.pathname.includes('..') && url.pathname !== '/sw.js';

// Fetches `paths` afresh (past the HTTP cache) into a new cache, then drops the older ones.
async function renew(paths) {
  const wanted = [...new Set([DOCUMENT, ...paths])];
  const stamp = String(Date.now()).padStart(16, '0');
  const staging = await caches.open(STAGING_PREFIX + stamp);
  try {
    await staging.addAll(wanted.map((path) => new Request(path, { cache: 'no-cache' })));
    // Caches cannot be renamed: the complete set is copied under its final name.
    const done = await caches.open(CACHE_PREFIX + stamp);
    for (const request of await staging.keys()) await done.put(request, await staging.match(request));
  } finally {
    await caches.delete(STAGING_PREFIX + stamp);
  }
  current = null;
  const older = (await caches.keys()).filter((name) => name.startsWith(CACHE_PREFIX) && name < CACHE_PREFIX + stamp);
  await Promise.all(older.map((name) => caches.delete(name)));
}

let renewing = null;

async function keptPaths() {
  const cache = await currentCache();
  return cache ? (await cache.keys()).map((request) => new URL(request.url).pathname) : [];
}

self.addEventListener('install', (event) => {
  // A new version of this worker: the set of an earlier one, fetched afresh, or the document
  // alone the first time; the page reports the rest once this worker controls it.
  event.waitUntil(keptPaths().then((paths) => renew(paths)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

// From the page: {type: 'keep', paths: [...], renew}, the files it loaded; renew: the page
// is connected, and the set may be fetched again now if it is getting old.
self.addEventListener('message', (event) => {
  const message = event.data;
  if (!message || message.type !== 'keep' || !Array.isArray(message.paths)) return;
  const paths = message.paths.filter((path) => typeof path === 'string')
    .map((path) => new URL(path, self.location.origin)).filter(keepable).map((url) => url.pathname);
  if (!renewing) {
    renewing = keptPaths()
      .then(async (kept) => {
        // Files the set lacks are added at once; the rest are fetched again only now and then.
        const missing = paths.some((path) => !kept.includes(path));
        if (!missing && (message.renew !== true || Date.now() - await renewedAt() < RENEW_AFTER_MS)) return;
        await renew([...kept, ...paths]);
      })
      .catch(() => {})  // offline or a file missing: the kept set stays as it was
      .finally(() => { renewing = null; });
  }
  event.waitUntil(renewing);
});

async function fromCacheFirst(request, key) {
  const cache = await currentCache();
  // Any cache, should the newest be in the moment of being filled.
  const kept = (cache && await cache.match(key)) || await caches.match(key);
  if (kept) return kept;
  return fetch(request);
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.mode === 'navigate' && PAIRING_PATH.test(url.pathname)) {
    event.respondWith(fromCacheFirst(request, DOCUMENT));
  } else if (request.mode !== 'navigate' && keepable(url)) {
    event.respondWith(fromCacheFirst(request, url.pathname));
  }
});
