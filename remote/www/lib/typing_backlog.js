// What is typed or pasted while the page is not connected to its desktop (the link dropped,
// it is looking for the desktop again, or it has not found it yet): kept in order and typed
// once the link is back, so that nothing a person types is lost. Only typing is kept: the
// text, the special keys that edit it (Enter, Backspace, the arrows...) and pastes. A
// shortcut (a key with Ctrl, Alt or Meta) or a media key is not: pressed later it would act
// on whatever the computer shows by then. Pointer motion and buttons are never kept.

// Characters kept at most (a key counts as one); beyond, typing is not kept and the page
// says so. Enough for a few sentences or a short paste, little enough to type in seconds.
export const BACKLOG_LIMIT = 2000;

const length = (text) => [...text].length;  // by code point, as the keyboard types it

export class TypingBacklog {
  constructor(limit = BACKLOG_LIMIT) {
    this.limit = limit;
    this.clear();
  }

  clear() {
    // [{type: 'text', text} | {type: 'key', code} | {type: 'paste', text}], in order.
    this.items = [];
    this.size = 0;
    this.notKept = 0;         // characters past the limit
    this.shortcutsLeft = 0;   // shortcuts and media keys not kept
  }

  get empty() {
    return this.items.length === 0;
  }

  // Text as typed; what does not fit is counted as not kept.
  addText(text) {
    const fits = [...text].slice(0, Math.max(0, this.limit - this.size)).join('');
    this.notKept += length(text) - length(fits);
    if (!fits) return;
    const last = this.items[this.items.length - 1];
    if (last && last.type === 'text') last.text += fits;
    else this.items.push({ type: 'text', text: fits });
    this.size += length(fits);
  }

  // A special key without modifiers. Backspace right after kept text takes back its last
  // character instead: the desktop ends up with the same text either way.
  addKey(code) {
    const last = this.items[this.items.length - 1];
    if (code === 'Backspace' && last && last.type === 'text') {
      const chars = [...last.text];
      chars.pop();
      last.text = chars.join('');
      if (!last.text) this.items.pop();
      this.size -= 1;
      return;
    }
    if (this.size >= this.limit) {
      this.notKept += 1;
      return;
    }
    this.items.push({ type: 'key', code });
    this.size += 1;
  }

  // A paste is kept whole or not at all: half of it would be a different text.
  addPaste(text) {
    if (!text) return;
    if (this.size + length(text) > this.limit) {
      this.notKept += length(text);
      return;
    }
    this.items.push({ type: 'paste', text });
    this.size += length(text);
  }

  noteShortcutLeft() {
    this.shortcutsLeft += 1;
  }

  // Everything kept, in order, and a fresh start.
  take() {
    const items = this.items;
    this.clear();
    return items;
  }

  // The words for the page, or null when there is nothing to say.
  describe() {
    const parts = [];
    if (this.size > 0) {
      parts.push(`${this.size} ${this.size === 1 ? 'character' : 'characters'} will be typed on the computer once connected`);
    }
    if (this.notKept > 0) parts.push(`${this.notKept} more could not be kept (at most ${this.limit})`);
    if (this.shortcutsLeft > 0) parts.push('shortcuts and media keys are not kept while not connected');
    if (!parts.length) return null;
    const text = parts.join('; ');
    return text[0].toUpperCase() + text.slice(1);
  }
}
