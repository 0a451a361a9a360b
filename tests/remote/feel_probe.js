// Installed into the phone page before its scripts run, by both browser rigs: counts the
// page's vibrations and its screen wake lock's requests and releases in window.__corvaneFeel.
// The browser's own wake lock still answers where it can, and a sentinel of the rig's where
// it refuses (a headless browser may).
'use strict';

function installFeelProbe() {
  window.__corvaneFeel = { vibrations: 0, wake: { requests: 0, releases: 0, held: 0 } };
  navigator.vibrate = () => { window.__corvaneFeel.vibrations += 1; return true; };
  if (!navigator.wakeLock) return;
  const request = navigator.wakeLock.request.bind(navigator.wakeLock);
  const wake = window.__corvaneFeel.wake;
  navigator.wakeLock.request = async (type) => {
    wake.requests += 1;
    let sentinel;
    try {
      sentinel = await request(type);
    } catch {
      sentinel = new EventTarget();
      sentinel.released = false;
      sentinel.type = type;
      sentinel.release = async () => {
        if (sentinel.released) return;
        sentinel.released = true;
        sentinel.dispatchEvent(new Event('release'));
      };
    }
    wake.held += 1;
    sentinel.addEventListener('release', () => { wake.releases += 1; wake.held -= 1; });
    return sentinel;
  };
}

module.exports = { installFeelProbe };
