// The page's side of the data channel's heartbeat. The page offers it in its "browserinfo"
// record ("heartbeat": 1); a desktop that knows it confirms with "heartbeat,1", and only then
// does the page send a beat, "hb,N", every second (four a second on the motion channel). The
// desktop answers each beat with the
// same text at once, which gives the round trip shown beside "Connected". Without any
// message from the desktop for 3.3 seconds the link is taken to be gone. A desktop that
// never confirms gets no beats, and the page then relies on the peer connection's own state.
export const HEARTBEAT_VERSION = 1;
export const CONFIRMATION = 'heartbeat,1';
export const BEAT_INTERVAL_MS = 1000;
// Past a beat lost once and again on its retransmission on the reliable channel (1 s + 2 s),
// as the desktop's limit.
export const SILENCE_LIMIT_MS = 3300;
// How often the silence is looked at, so that it is noticed soon after the limit.
export const TICK_MS = 100;
const MAX_BEAT = 999999999;
// Beats whose answers are still awaited: older ones are forgotten.
const KEPT_BEATS = 8;

const BEAT_PATTERN = /^hb,(0|[1-9][0-9]{0,8})$/;

export const beat = (n) => `hb,${n}`;

// The number of a well-formed beat, or null.
export function readBeat(text) {
  const match = typeof text === 'string' ? BEAT_PATTERN.exec(text) : null;
  return match ? Number(match[1]) : null;
}

export class Heartbeat {
  // send(text) -> bool sends on the channel; onSilence() once when the desktop has fallen
  // silent; onLatency(ms) after every answered beat. now() in ms; every(ms, fn) -> handle and
  // cancel(handle) schedule the tick; interval() is the time between beats now.
  constructor({
    send, onSilence, onLatency = () => {}, now = () => performance.now(),
    every = (ms, fn) => setInterval(fn, ms), cancel = (handle) => clearInterval(handle),
    interval = () => BEAT_INTERVAL_MS,
  }) {
    Object.assign(this, { send, onSilence, onLatency, now, every, cancel, interval });
    this.tick = null;
    this.sent = new Map();
    this.next = 1;
    this.lastHeard = 0;
    this.lastBeat = 0;
  }

  get running() {
    return this.tick !== null;
  }

  // Every message from the desktop goes through here first. True when it was the heartbeat's
  // own and goes no further.
  take(text) {
    this.lastHeard = this.now();
    if (text === CONFIRMATION) {
      this.start();
      return true;
    }
    const n = readBeat(text);
    if (n === null) return false;
    const sentAt = this.sent.get(n);
    if (sentAt !== undefined) {
      this.sent.delete(n);
      this.onLatency(Math.max(0, Math.round(this.now() - sentAt)));
    }
    return true;
  }

  start() {
    if (this.running) return;
    this.lastHeard = this.now();
    this.beat();
    this.tick = this.every(TICK_MS, () => this.onTick());
  }

  stop() {
    if (!this.running) return;
    this.cancel(this.tick);
    this.tick = null;
    this.sent.clear();
  }

  onTick() {
    const now = this.now();
    if (now - this.lastHeard >= SILENCE_LIMIT_MS) {
      this.stop();
      this.onSilence();
      return;
    }
    if (now - this.lastBeat >= this.interval()) this.beat();
  }

  // Sends a beat now; its number, whose answer says that the desktop has had everything sent
  // before it on the same channel.
  beat() {
    const n = this.next;
    this.next = n >= MAX_BEAT ? 0 : n + 1;
    this.lastBeat = this.now();
    this.sent.set(n, this.lastBeat);
    if (this.sent.size > KEPT_BEATS) this.sent.delete(this.sent.keys().next().value);
    this.send(beat(n));
    return n;
  }
}
