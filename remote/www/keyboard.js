// The typing field and the special-key row. Phones rarely report which key was pressed
// (their keyboards compose text), so the field is read for the text it gains and loses,
// and that text is typed on the desktop key by key.
import { MEDIA_KEYS, MODIFIERS, SPECIAL_KEYS, planTyping, strokeMessages } from './lib/keymap.js';

export class Keyboard {
  // send(text) -> bool; paste(text) sends text through the desktop's clipboard.
  constructor({ field, row, mediaRow, send, paste, onUse }) {
    this.field = field;
    this.send = send;
    this.paste = paste;
    this.onUse = onUse;
    this.armed = new Set();  // sticky modifiers waiting for the next key
    this.buttons = new Map();
    this.previous = '';
    this.composing = false;
    // Set from the desktop's description: whether it types a key message's character.
    this.typesCharacters = false;

    field.addEventListener('compositionstart', () => { this.composing = true; });
    field.addEventListener('compositionend', () => {
      this.composing = false;
      this.readField();
    });
    field.addEventListener('input', (event) => {
      if (!event.isComposing && !this.composing) this.readField();
    });
    field.addEventListener('keydown', (event) => this.onKeyDown(event));

    const buttons = [...row.querySelectorAll('button'), ...(mediaRow ? mediaRow.querySelectorAll('button') : [])];
    for (const button of buttons) {
      if (button.dataset.modifier) this.buttons.set(button.dataset.modifier, button);
      // pointerdown keeps the phone keyboard open (the field keeps focus).
      button.addEventListener('pointerdown', (event) => event.preventDefault());
      button.addEventListener('click', () => {
        if (button.dataset.modifier) this.toggle(button.dataset.modifier);
        else this.pressSpecial(button.dataset.key);
      });
    }
  }

  // Keys a phone keyboard does report, and that leave no trace in the field.
  onKeyDown(event) {
    if (event.isComposing || event.keyCode === 229) return;
    const special = { Enter: 'Enter', Tab: 'Tab', Escape: 'Escape', ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown',
      ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight', Delete: 'Delete', Home: 'Home', End: 'End',
      PageUp: 'PageUp', PageDown: 'PageDown' };
    if (event.key in special) {
      event.preventDefault();
      this.pressSpecial(special[event.key]);
    } else if (event.key === 'Backspace' && this.field.value === '') {
      event.preventDefault();
      this.pressSpecial('Backspace');
    }
  }

  toggle(code) {
    if (this.armed.has(code)) this.armed.delete(code);
    else this.armed.add(code);
    this.showArmed();
  }

  showArmed() {
    for (const [code, button] of this.buttons) button.setAttribute('aria-pressed', String(this.armed.has(code)));
  }

  // Takes the armed modifiers for one key: they are pressed around it and released with it.
  takeModifiers() {
    const modifiers = Object.keys(MODIFIERS).filter((code) => this.armed.has(code));
    this.armed.clear();
    this.showArmed();
    return modifiers;
  }

  pressSpecial(code) {
    if (!(code in SPECIAL_KEYS) && !MEDIA_KEYS.includes(code)) return;
    this.onUse();
    const key = SPECIAL_KEYS[code] ?? code;  // a media key's value is its code
    for (const message of strokeMessages({ code, key }, this.takeModifiers())) this.send(message);
  }

  // Compares the field with what it held: removed characters become Backspace presses,
  // added ones are typed.
  readField() {
    const now = this.field.value;
    const before = this.previous;
    let common = 0;
    while (common < now.length && common < before.length && now[common] === before[common]) common += 1;
    const removed = [...before.slice(common)].length;
    const added = now.slice(common);
    if (removed || added) this.onUse();
    for (let i = 0; i < removed; i += 1) this.pressSpecialPlain('Backspace');
    if (added) this.type(added);
    // A long field slows every comparison; the desktop does not need it anyway.
    if (now.length > 200) {
      this.field.value = '';
      this.previous = '';
    } else {
      this.previous = now;
    }
  }

  pressSpecialPlain(code) {
    for (const message of strokeMessages({ code, key: SPECIAL_KEYS[code] })) this.send(message);
  }

  type(text) {
    for (const step of planTyping(text, this.typesCharacters)) {
      if (step.type === 'stroke') {
        for (const message of strokeMessages(step, this.takeModifiers())) this.send(message);
      } else {
        this.armed.clear();
        this.showArmed();
        this.paste(step.text);
      }
    }
  }

  // Clears the field without typing anything, for example after a reconnect.
  reset() {
    this.field.value = '';
    this.previous = '';
  }
}
