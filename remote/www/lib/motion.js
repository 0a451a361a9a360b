// Pointer motion on the page side: the desktop takes whole deltas, so fractions of a pixel
// (touch positions are fractional on most phones) are carried to the next message instead
// of being lost; and messages are paced to at most one per display frame, or fewer after
// the desktop said they come too fast.

// Sums fractional deltas and hands out their whole part, truncated toward zero, keeping
// the fraction (with its sign) for later.
export class DeltaCarry {
  constructor() {
    this.x = 0;
    this.y = 0;
  }

  add(dx, dy) {
    if (Number.isFinite(dx)) this.x += dx;
    if (Number.isFinite(dy)) this.y += dy;
  }

  // {dx, dy} of whole units, or null when there is not a whole unit yet.
  take() {
    const dx = Math.trunc(this.x);
    const dy = Math.trunc(this.y);
    if (dx === 0 && dy === 0) return null;
    this.x -= dx;
    this.y -= dy;
    return { dx: dx + 0, dy: dy + 0 };  // + 0 turns -0 into 0
  }

  // Drops the carried fraction, for example when the finger lifts.
  clear() {
    this.x = 0;
    this.y = 0;
  }
}

// Decides when motion may go out: at most one message per `framesPerMessage` frames. A
// frame's turn is taken at once by the first event that has something to send, so a move
// costs no waiting for the next frame. Motion that had to wait is sent with the next event
// that finds a free turn; only when no event comes for a whole frame (the finger stopped)
// does the frame itself send it. After "toofast" the desktop gets fewer, larger messages
// for a while.
export class MovePacer {
  constructor({ maxFramesPerMessage = 8, relaxAfterMs = 5000 } = {}) {
    this.framesPerMessage = 1;
    this.maxFramesPerMessage = maxFramesPerMessage;
    this.relaxAfterMs = relaxAfterMs;
    this.framesSinceSend = Infinity;
    this.lastTooFast = -Infinity;
    this.pending = false;
    this.framesPending = 0;
  }

  // A touch that begins after a pause may send at once.
  reset() {
    this.framesSinceSend = Infinity;
    this.pending = false;
  }

  // Called once per animation frame.
  frame(now) {
    this.framesSinceSend += 1;
    if (this.pending) this.framesPending += 1;
    if (this.framesPerMessage > 1 && now - this.lastTooFast >= this.relaxAfterMs) {
      this.framesPerMessage = Math.max(1, this.framesPerMessage / 2);
      this.lastTooFast = now;  // one halving per quiet period
    }
  }

  maySend() {
    return this.framesSinceSend >= this.framesPerMessage;
  }

  // Motion is waiting for a turn.
  held() {
    if (this.pending) return;
    this.pending = true;
    this.framesPending = 0;
  }

  // Whether the frame should send the waiting motion itself: it has waited since before the
  // previous frame, so no event is coming to take it along.
  flushAtFrame() {
    return this.pending && this.framesPending >= 2 && this.maySend();
  }

  sent() {
    this.framesSinceSend = 0;
    this.pending = false;
  }

  tooFast(now) {
    this.framesPerMessage = Math.min(this.maxFramesPerMessage, this.framesPerMessage * 2);
    this.lastTooFast = now;
  }
}

// Scrolling: the desktop takes real amounts and carries its own fractions, so only the
// sum since the last message is kept.
export class ScrollSum {
  constructor() {
    this.x = 0;
    this.y = 0;
  }

  add(dx, dy) {
    if (Number.isFinite(dx)) this.x += dx;
    if (Number.isFinite(dy)) this.y += dy;
  }

  take() {
    if (Math.abs(this.x) < 0.001 && Math.abs(this.y) < 0.001) return null;
    const out = { dx: this.x, dy: this.y };
    this.x = 0;
    this.y = 0;
    return out;
  }
}
