// Run in the phone page by both browser rigs: a headless browser keeps every page visible
// whatever is in front, so the page is told it is hidden, or visible again, the way a
// phone's browser tells it: visibilityState and its event.
'use strict';

function hidePage() {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  document.dispatchEvent(new Event('visibilitychange'));
}

function showPage() {
  delete document.visibilityState;
  delete document.hidden;
  document.dispatchEvent(new Event('visibilitychange'));
}

module.exports = { hidePage, showPage };
