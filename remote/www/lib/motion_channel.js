// The page's side of the motion channel: a second data channel, unordered and never
// retransmitted, so that a lost packet holds neither the pointer nor a click back for the
// reliable channel's retransmission timer (hundreds of milliseconds on a lossy Wi-Fi).
//
// The page offers it in "browserinfo" ("motionChannel": 1); a desktop that knows it confirms
// with "motionchannel,1", and only then is the channel opened. On it:
//   mv,S,X,Y          motion message S (from 1): the finger's position, the sum of every whole
//                     delta since the channel opened; a lost one's distance comes with the next
//   ev,K,S,X,Y,TEXT   input event K (from 1), an ordinary message, following motion S at (X, Y)
//   hb,N              the heartbeat's beats, answered there too
// and from the desktop "ack,K,N": K events applied, N motion-channel messages heard.
// Every event goes on the reliable channel as "ev,..." as well (the path of record); the small
// ones (buttons, keys, wheel, mouseidle) go at once on the motion channel too, and are repeated
// in every motion-channel message until acknowledged. The desktop applies each once, in order.
export const MOTION_CHANNEL_VERSION = 1;
export const MOTION_CONFIRMATION = 'motionchannel,1';
export const MOTION_LABEL = 'motion';
export const MOTION_CHANNEL_OPTIONS = { ordered: false, maxRetransmits: 0 };
// A channel not open by then is given up: the reliable channel carries everything.
export const OPEN_WAIT_MS = 3000;
// Unacknowledged events: every motion message carries them all, so motion is held back
// while there are more (the desktop must never apply motion that overtakes an event).
export const MAX_UNACKNOWLEDGED = 16;
// A lone event (no motion going out) is sent again this often until acknowledged, a few
// times; after that its copy on the reliable channel is the one that arrives.
export const REPEAT_MS = 15;
export const MAX_REPEATS = 12;
// Loss is measured over this long.
export const LOSS_WINDOW_MS = 10000;

const REPEATED = /^(?:(?:mousedown|mouseup|wheel|keydown|keyup),[^\n]*|mouseidle)$/;
const MOVE = /^m,(-?\d+),(-?\d+)$/;
const ACK = /^ack,(0|[1-9]\d{0,15}),(0|[1-9]\d{0,15})$/;

export class SequencedSender {
  // sendReliable(text) -> bool and sendMotion(text) -> bool send on each channel;
  // later(ms, fn) -> handle and cancel(handle) schedule; now() in ms.
  constructor({
    sendReliable, sendMotion, now = () => performance.now(),
    later = (ms, fn) => setTimeout(fn, ms), cancel = (handle) => clearTimeout(handle),
  }) {
    Object.assign(this, { sendReliable, sendMotion, now, later, cancel });
    this.motionSeq = 0;
    this.x = 0;
    this.y = 0;
    this.heldX = 0;  // motion not sent yet (too many events unacknowledged)
    this.heldY = 0;
    this.eventSeq = 0;
    this.unacknowledged = [];  // {seq, line}
    this.acknowledged = 0;
    this.repeats = 0;
    this.repeatTimer = null;
    this.sends = [];  // times of motion-channel messages, for the loss
    this.heard = [];  // {at, count} from the desktop's acknowledgements
    this.roundTripMs = 0;
  }

  // One ordinary message, as the page would send it on the reliable channel alone.
  send(text) {
    const move = MOVE.exec(text);
    if (move) {
      this.heldX += Number(move[1]);
      this.heldY += Number(move[2]);
      this.sendHeldMotion();
      return true;
    }
    // The event follows the finger's position now: motion held back is given a sequence
    // number of its own, which the event carries even if no motion message does.
    if (this.heldX || this.heldY) {
      if (!this.sendHeldMotion()) this.advanceMotion();
    }
    const seq = this.eventSeq + 1;
    const line = `ev,${seq},${this.motionSeq},${this.x},${this.y},${text}`;
    if (!this.sendReliable(line)) return false;
    this.eventSeq = seq;
    if (REPEATED.test(text)) {
      this.unacknowledged.push({ seq, line });
      this.repeats = 0;
      this.sendMotionMessage(null);
      this.scheduleRepeat();
    }
    return true;
  }

  // A message from the desktop on the motion channel. True when it was ours.
  take(text) {
    const ack = ACK.exec(text);
    if (!ack) return false;
    const applied = Number(ack[1]);
    if (applied > this.acknowledged) {
      this.acknowledged = applied;
      this.unacknowledged = this.unacknowledged.filter((e) => e.seq > applied);
      if (!this.unacknowledged.length) this.stopRepeating();
      this.sendHeldMotion();
    }
    this.noteHeard(Number(ack[2]));
    return true;
  }

  // The round trip, which the loss reckoning allows for.
  setRoundTrip(ms) {
    this.roundTripMs = ms;
  }

  // The share of motion-channel messages that did not reach the desktop lately, 0 to 1, or
  // null before there is enough to tell.
  loss() {
    if (this.heard.length < 2) return null;
    const first = this.heard[0];
    const last = this.heard[this.heard.length - 1];
    // Messages the desktop could have heard by each count: those sent a round trip before.
    const sentBy = (at) => this.sends.filter((t) => t <= at - this.roundTripMs).length;
    const sent = sentBy(last.at) - sentBy(first.at);
    if (sent < 10) return null;
    return Math.min(1, Math.max(0, 1 - (last.count - first.count) / sent));
  }

  stop() {
    this.stopRepeating();
    this.unacknowledged = [];
  }

  // Sends the motion held back, unless too many events wait for their acknowledgement.
  sendHeldMotion() {
    if (!this.heldX && !this.heldY) return true;
    if (this.unacknowledged.length >= MAX_UNACKNOWLEDGED) return false;
    this.advanceMotion();
    this.sendMotionMessage(`mv,${this.motionSeq},${this.x},${this.y}`);
    return true;
  }

  advanceMotion() {
    this.motionSeq += 1;
    this.x += this.heldX;
    this.y += this.heldY;
    this.heldX = 0;
    this.heldY = 0;
  }

  // The unacknowledged events first, then the newest motion.
  sendMotionMessage(motionLine) {
    const lines = this.unacknowledged.map((e) => e.line);
    if (motionLine) lines.push(motionLine);
    if (!lines.length) return;
    this.sendCounted(lines.join('\n'));
  }

  // Every motion-channel message counts for the loss (beats too: the desktop counts them).
  sendCounted(text) {
    if (!this.sendMotion(text)) return false;
    const now = this.now();
    this.sends.push(now);
    while (this.sends.length && this.sends[0] < now - 2 * LOSS_WINDOW_MS) this.sends.shift();
    return true;
  }

  noteHeard(count) {
    const now = this.now();
    this.heard.push({ at: now, count });
    while (this.heard.length > 2 && this.heard[0].at < now - LOSS_WINDOW_MS) this.heard.shift();
  }

  scheduleRepeat() {
    if (this.repeatTimer !== null) return;
    this.repeatTimer = this.later(REPEAT_MS, () => {
      this.repeatTimer = null;
      if (!this.unacknowledged.length || this.repeats >= MAX_REPEATS) return;
      this.repeats += 1;
      this.sendMotionMessage(null);
      this.scheduleRepeat();
    });
  }

  stopRepeating() {
    if (this.repeatTimer === null) return;
    this.cancel(this.repeatTimer);
    this.repeatTimer = null;
  }
}
