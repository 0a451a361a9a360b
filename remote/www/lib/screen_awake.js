// Keeps the phone's screen on while the page is in use, where the browser offers a screen
// wake lock: a phone that dims and locks mid-presentation ends the link. The browser drops
// the lock whenever the page is hidden; it is asked for again when the page is visible and
// still wants it.
export class ScreenAwake {
  // wakeLock: navigator.wakeLock (absent in many browsers); doc: the document, for its
  // visibility.
  constructor({ wakeLock, doc, log = () => {} }) {
    this.wakeLock = wakeLock;
    this.doc = doc;
    this.log = log;
    this.wanted = false;
    this.sentinel = null;
    this.asking = null;
    doc.addEventListener('visibilitychange', () => this.update());
  }

  want(wanted) {
    this.wanted = wanted;
    this.update();
  }

  get held() {
    return this.sentinel !== null;
  }

  update() {
    const needed = this.wanted && this.doc.visibilityState === 'visible';
    if (needed && !this.sentinel && !this.asking) this.take();
    else if (!needed && this.sentinel) this.release();
  }

  async take() {
    if (!this.wakeLock || typeof this.wakeLock.request !== 'function') return;
    const asking = this.asking = this.wakeLock.request('screen');
    let sentinel;
    try {
      sentinel = await asking;
    } catch (error) {
      // Refused (battery saver, no permission): the page works as before.
      this.log('no screen wake lock', error);
      return;
    } finally {
      this.asking = null;
    }
    this.sentinel = sentinel;
    sentinel.addEventListener('release', () => {
      if (this.sentinel === sentinel) this.sentinel = null;
    });
    // Not wanted any more while it was being asked for.
    this.update();
  }

  release() {
    const sentinel = this.sentinel;
    this.sentinel = null;
    sentinel.release().catch(() => {});
  }
}
