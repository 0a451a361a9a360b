// What the page shows: the normal view (touchpad, keyboard, clipboard), the whole screen for
// the touchpad (in landscape on a phone by itself, and by its button in any orientation),
// and the presenter's buttons beside the touchpad. The view is body's data-view ("normal" or
// "pad") and data-presenter ("on" or "off"); the style sheet lays each out.
import { presenterMessages } from './lib/chords.js';

// A phone held sideways: wide and low.
const PHONE_LANDSCAPE = '(orientation: landscape) and (max-height: 600px)';

export class Views {
  // send(text) for the presenter's keys; onUse() when one is pressed; now() in ms.
  constructor({ doc, win, send, onUse, now = () => Date.now() }) {
    this.doc = doc;
    this.body = doc.body;
    this.send = send;
    this.onUse = onUse;
    this.now = now;
    this.padButton = doc.getElementById('pad-toggle');
    this.presenterButton = doc.getElementById('presenter-toggle');
    this.presenter = doc.getElementById('presenter');
    this.clock = doc.getElementById('present-clock');
    this.landscape = win.matchMedia ? win.matchMedia(PHONE_LANDSCAPE) : null;
    this.choice = null;       // the pad view as the button last set it; null: by orientation
    this.presenting = false;
    this.startedAt = 0;
    this.ticker = null;
    this.win = win;
    this.leavingFullscreen = false;  // the page asked the browser to leave its full screen

    this.padButton.addEventListener('click', () => this.setPad(!this.padView));
    this.presenterButton.addEventListener('click', () => this.setPresenting(!this.presenting));
    if (this.landscape) {
      this.landscape.addEventListener('change', () => {
        this.choice = null;  // turning the phone starts from what that orientation gives
        this.show();
      });
    }
    for (const button of this.presenter.querySelectorAll('[data-present]')) {
      button.addEventListener('click', () => {
        this.onUse();
        for (const message of presenterMessages(button.dataset.present)) this.send(message);
      });
    }
    this.clock.addEventListener('click', () => {
      this.startedAt = this.now();
      this.tick();
    });
    doc.addEventListener('fullscreenchange', () => {
      // The browser changes its full screen a while after being asked, and the person may
      // have pressed the pad button again meanwhile: what counts is the view chosen now.
      if (doc.fullscreenElement) {
        if (!this.padView) this.leaveFullscreen();  // entered after the pad view was left
        return;
      }
      const asked = this.leavingFullscreen;
      this.leavingFullscreen = false;
      // Leaving the browser's full screen by the back gesture leaves the pad view it came
      // with; an exit the page asked for leaves a pad view chosen since then as it is.
      if (!asked && this.choice === true) this.setPad(false);
    });
    this.show();
  }

  get padView() {
    return this.choice !== null ? this.choice : Boolean(this.landscape && this.landscape.matches);
  }

  setPad(on) {
    this.choice = on;
    // The browser's own bars go too, where it allows; an installed app has none.
    const doc = this.doc;
    if (on && !doc.fullscreenElement && doc.documentElement.requestFullscreen) {
      doc.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch(() => {});
    } else if (!on && doc.fullscreenElement) {
      this.leaveFullscreen();
    }
    this.show();
  }

  leaveFullscreen() {
    if (!this.doc.exitFullscreen || this.leavingFullscreen) return;
    this.leavingFullscreen = true;
    this.doc.exitFullscreen().catch(() => { this.leavingFullscreen = false; });
  }

  setPresenting(on) {
    this.presenting = on;
    if (on) this.startedAt = this.now();
    this.show();
  }

  show() {
    const pad = this.padView;
    this.body.dataset.view = pad ? 'pad' : 'normal';
    this.body.dataset.presenter = this.presenting ? 'on' : 'off';
    this.padButton.setAttribute('aria-pressed', String(pad));
    this.padButton.setAttribute('aria-label', pad ? 'Show the keyboard' : 'Full-screen touchpad');
    this.presenterButton.setAttribute('aria-pressed', String(this.presenting));
    this.presenter.hidden = !this.presenting;
    // A hidden typing field must not keep the phone's keyboard up.
    if ((pad || this.presenting) && this.doc.activeElement && this.doc.activeElement.id === 'typing') this.doc.activeElement.blur();
    if (this.presenting && !this.ticker) {
      this.ticker = this.win.setInterval(() => this.tick(), 1000);
    } else if (!this.presenting && this.ticker) {
      this.win.clearInterval(this.ticker);
      this.ticker = null;
    }
    this.tick();
  }

  tick() {
    if (this.presenting) this.clock.textContent = elapsed(this.now() - this.startedAt);
  }
}

// "m:ss", or "h:mm:ss" from an hour on.
export function elapsed(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
