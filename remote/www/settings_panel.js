// The settings dialog: pointer speed, scroll speed and scroll direction, which the desktop
// is sent whenever they change, and the phone's own (vibration, what a three-finger swipe
// does), all kept on the phone.
import { loadSettings, saveSettings } from './lib/settings.js';

export class SettingsPanel {
  constructor({ dialog, opener, storage, onChange }) {
    this.dialog = dialog;
    this.storage = storage;
    this.onChange = onChange;
    this.settings = loadSettings(storage);
    this.mouseSpeed = dialog.querySelector('#mouse-speed');
    this.scrollSpeed = dialog.querySelector('#scroll-speed');
    this.scrollReversed = dialog.querySelector('#scroll-reversed');
    this.vibration = dialog.querySelector('#vibration');
    this.swipeAction = dialog.querySelector('#swipe-action');
    this.show();

    opener.addEventListener('click', () => {
      opener.setAttribute('aria-expanded', 'true');
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    });
    dialog.addEventListener('close', () => opener.setAttribute('aria-expanded', 'false'));
    for (const input of [this.mouseSpeed, this.scrollSpeed, this.scrollReversed, this.vibration, this.swipeAction])
      input.addEventListener('input', () => this.update());
  }

  show() {
    this.mouseSpeed.value = String(this.settings.mouseSpeed);
    this.scrollSpeed.value = String(this.settings.scrollSpeed);
    this.scrollReversed.checked = this.settings.scrollReversed;
    this.vibration.checked = this.settings.vibration;
    this.swipeAction.value = this.settings.swipeAction;
    this.dialog.querySelector('#mouse-speed-value').textContent = `${this.settings.mouseSpeed}×`;
    this.dialog.querySelector('#scroll-speed-value').textContent = `${this.settings.scrollSpeed}×`;
  }

  update() {
    this.settings = saveSettings(this.storage, {
      ...this.settings,
      mouseSpeed: Number(this.mouseSpeed.value),
      scrollSpeed: Number(this.scrollSpeed.value),
      scrollReversed: this.scrollReversed.checked,
      vibration: this.vibration.checked,
      swipeAction: this.swipeAction.value,
    });
    this.show();
    this.onChange(this.settings);
  }
}
