// The page as an app: the manifest that makes "Add to Home screen" open this pairing's link,
// and the service worker (sw.js) that keeps the page's files for opening at once, and
// without the computer. Both need a secure context with a trusted certificate; elsewhere
// the page works as a plain page.

// Links the manifest of this pairing: the server writes the pairing's link into it.
export function linkManifest(doc, id) {
  const link = doc.createElement('link');
  link.rel = 'manifest';
  link.href = `/${id}/app.webmanifest`;
  doc.head.appendChild(link);
}

// The page's own files among what it loaded: same origin, neither the document's address
// nor anything but files.
export function loadedFiles(entries, origin) {
  const paths = new Set();
  for (const entry of entries) {
    let url;
    try {
      url = new URL(entry.name);
    } catch {
      continue;
    }
    if (url.origin === origin && /\.[a-z]+$/.test(url.pathname)) paths.add(url.pathname);
  }
  return [...paths];
}

export class PageKeeper {
  constructor({ nav, perf, origin, log = () => {} }) {
    this.nav = nav;
    this.perf = perf;
    this.origin = origin;
    this.log = log;
    this.registration = null;
    this.kept = false;
  }

  // Registers the worker and, once it is active, tells it at once which files this opening
  // loaded: it adds those it lacks, so that the first visit already leaves everything needed
  // to open without the computer.
  start() {
    if (!this.nav.serviceWorker) return;
    this.nav.serviceWorker.register('/sw.js', { scope: '/' })
      .then((registration) => { this.registration = registration; })
      .catch((error) => this.log('the page is not kept for offline use', error));
    this.tell(false);
  }

  // Once per opening, when the page no longer needs the network for itself: the worker
  // fetches the whole set again if it is getting old.
  keep() {
    if (this.kept) return;
    this.kept = true;
    this.tell(true);
  }

  tell(renew) {
    if (!this.nav.serviceWorker) return;
    this.nav.serviceWorker.ready.then((registration) => {
      const worker = registration.active;
      const entries = this.perf.getEntriesByType ? this.perf.getEntriesByType('resource') : [];
      if (worker) worker.postMessage({ type: 'keep', paths: loadedFiles(entries, this.origin), renew });
    }).catch(() => {});
  }
}
