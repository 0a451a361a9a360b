// The typing field and the special-key row. Phones rarely report which key was pressed
// (their keyboards compose text), so the field is read for the text it gains and loses,
// and that text is typed on the desktop key by key.
//
// While the page is not connected, what is typed is kept (lib/typing_backlog.js) and typed
// once the link is back, in order, before anything typed after it.
import { MEDIA_KEYS, MODIFIERS, SPECIAL_KEYS, planTyping, strokeMessages } from './lib/keymap.js';
import { TypingBacklog } from './lib/typing_backlog.js';

export class Keyboard {
  // send(text) -> bool; paste(text) sends text through the desktop's clipboard;
  // isConnected() -> bool: whether the link to the desktop is up; onKept(words | null):
  // what the page should say about the typing it keeps.
  constructor({ field, row, mediaRow, send, paste, onUse, isConnected = () => true, onKept = () => {} }) {
    this.field = field;
    this.send = send;
    this.paste = paste;
    this.onUse = onUse;
    this.isConnected = isConnected;
    this.onKept = onKept;
    this.backlog = new TypingBacklog();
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
    if (this.keeping()) {
      const modifiers = this.takeModifiers();
      if (modifiers.length || !(code in SPECIAL_KEYS)) this.backlog.noteShortcutLeft();
      else this.backlog.addKey(code);
      this.showKept();
      return;
    }
    this.onUse();
    const key = SPECIAL_KEYS[code] ?? code;  // a media key's value is its code
    for (const message of strokeMessages({ code, key }, this.takeModifiers())) this.send(message);
  }

  // Typing waits while the link is down, and behind what waits once it is back.
  keeping() {
    return !this.isConnected() || !this.backlog.empty;
  }

  showKept() {
    this.onKept(this.backlog.describe());
  }

  // Text for the desktop's clipboard, from the paste box.
  pasteText(text) {
    if (!text) return;
    if (this.keeping()) {
      this.backlog.addPaste(text);
      this.showKept();
      return;
    }
    this.onUse();
    this.paste(text);
  }

  // Types what was kept, in order, once the link is up (and the desktop has said how it
  // types); anything typed meanwhile waited behind it.
  sendKept() {
    if (!this.isConnected()) return;
    const items = this.backlog.take();
    this.showKept();
    if (!items.length) return;
    this.onUse();
    for (const item of items) {
      if (item.type === 'text') this.type(item.text);
      else if (item.type === 'paste') this.paste(item.text);
      else this.pressSpecialPlain(item.code);
    }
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
    if (this.keeping()) {
      for (let i = 0; i < removed; i += 1) this.backlog.addKey('Backspace');
      if (added) this.keepText(added);
      if (removed || added) this.showKept();
    } else {
      if (removed || added) this.onUse();
      for (let i = 0; i < removed; i += 1) this.pressSpecialPlain('Backspace');
      if (added) this.type(added);
    }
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

  // A character typed with armed modifiers is a shortcut: not kept, as on the key row.
  keepText(text) {
    if (this.takeModifiers().length) {
      this.backlog.noteShortcutLeft();
      text = [...text].slice(1).join('');
    }
    this.backlog.addText(text);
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
