// Keeps the order of everything sent while a paste is in progress: a paste makes the
// desktop set its clipboard and press the paste shortcut, and the receiving application
// fetches the text some time later; keys typed or text pasted in the meantime would
// overtake or replace it. So after each paste the sender waits before the next message,
// and everything else queues behind it.
export const PASTE_SETTLE_MS = 150;

export class OrderedSender {
  // send(text) -> bool does the actual sending; wait(ms, then) schedules.
  constructor(send, wait = (ms, then) => setTimeout(then, ms)) {
    this.sendNow = send;
    this.wait = wait;
    this.queue = [];
    this.waiting = false;
  }

  // Motion and buttons may go straight out unless something is waiting: then they keep
  // their place too.
  send(text) {
    if (this.waiting || this.queue.length) {
      this.queue.push({ text });
      this.drain();
      return true;
    }
    return this.sendNow(text);
  }

  // Sends a message and holds everything after it for `ms`.
  sendThenPause(text, ms) {
    this.queue.push({ text, pause: ms });
    this.drain();
  }

  drain() {
    while (!this.waiting && this.queue.length) {
      const item = this.queue.shift();
      this.sendNow(item.text);
      if (item.pause) {
        this.waiting = true;
        this.wait(item.pause, () => {
          this.waiting = false;
          this.drain();
        });
      }
    }
  }

  // Forgets what has not gone out, for a link that has gone away.
  clear() {
    this.queue = [];
  }
}
