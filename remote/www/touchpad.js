// The touchpad area: pointer events in, gesture actions out as data-channel messages.
// Motion goes out at most once per display frame, as soon as an event finds the frame's
// turn free (see MovePacer).
import { TouchpadGestures } from './lib/gestures.js';
import { DeltaCarry, MovePacer, ScrollSum } from './lib/motion.js';
import { MOUSE_IDLE, move, mouseDown, mouseUp, wheel } from './lib/protocol.js';
import { ZOOM_HOLD, ZOOM_RELEASE, swipeMessages, zoomWheel } from './lib/chords.js';

export class Touchpad {
  // send(text) -> bool; onBegin() when a touch begins; probe(kind, detail) for measurements;
  // gestureOptions() -> {swipeAction, osName, scrollReversed} for the larger gestures; feel() marks a
  // press with a vibration, where the phone has one and the person wants it.
  constructor(element, { send, onBegin, probe = null, gestureOptions = () => ({}), feel = () => {} }) {
    this.element = element;
    this.send = send;
    this.onBegin = onBegin;
    this.probe = probe;
    this.gestureOptions = gestureOptions;
    this.feel = feel;
    this.zoomHeld = false;
    this.gestures = new TouchpadGestures();
    this.carry = new DeltaCarry();
    this.scroll = new ScrollSum();
    this.pacer = new MovePacer();
    this.frameRequested = false;
    this.quietFrames = 0;
    this.pendingSince = null;  // when the oldest motion not yet sent was handled

    const options = { passive: false };
    element.addEventListener('pointerdown', (e) => this.onDown(e), options);
    element.addEventListener('pointermove', (e) => this.onMove(e), options);
    element.addEventListener('pointerup', (e) => this.onUp(e), options);
    element.addEventListener('pointercancel', (e) => this.onCancel(e), options);
    // Safari still starts scrolling or zooming on touch events unless they are refused.
    for (const type of ['touchstart', 'touchmove', 'touchend'])
      element.addEventListener(type, (e) => e.preventDefault(), options);
    element.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  tooFast() {
    this.pacer.tooFast(performance.now());
  }

  onDown(event) {
    // Not for touches: Gecko then withholds the pointerdown of every further finger, which
    // ends two- and three-finger gestures there. touch-action and the refused touch events
    // already keep the browser's own gestures away.
    if (event.pointerType !== 'touch') event.preventDefault();
    try {
      this.element.setPointerCapture(event.pointerId);
    } catch {
      // the pointer is already gone
    }
    if (!this.gestures.active) this.pacer.reset();
    this.apply(this.gestures.down(event.pointerId, event.clientX, event.clientY, event.timeStamp), event);
  }

  onMove(event) {
    event.preventDefault();
    this.handlingSince = performance.now();
    if (this.pendingSince === null) this.pendingSince = this.handlingSince;
    // Coalesced events carry every position the browser merged into this one.
    const all = typeof event.getCoalescedEvents === 'function' ? event.getCoalescedEvents() : [];
    const list = all.length ? all : [event];
    for (const e of list) this.apply(this.gestures.move(event.pointerId, e.clientX, e.clientY, e.timeStamp), event, true);
    this.flush(event);
  }

  onUp(event) {
    event.preventDefault();
    this.apply(this.gestures.up(event.pointerId, event.clientX, event.clientY, event.timeStamp), event);
  }

  onCancel(event) {
    this.apply(this.gestures.cancel(event.pointerId, event.timeStamp), event);
  }

  // deferFlush: motion of a coalesced batch is sent once, after the whole batch.
  apply(actions, event, deferFlush = false) {
    for (const action of actions) {
      switch (action.type) {
        case 'begin':
          this.onBegin();
          break;
        case 'move':
          this.carry.add(action.dx, action.dy);
          break;
        case 'scroll':
          this.scroll.add(action.dx, action.dy);
          break;
        case 'button':
          this.flush(event, true);  // the click lands where the pointer is now
          this.send(action.down ? mouseDown(action.button) : mouseUp(action.button));
          if (action.down) this.feel();
          break;
        case 'zoom':
          this.flush(event, true);
          if (!this.zoomHeld) this.zoomHeld = this.send(ZOOM_HOLD);
          this.send(zoomWheel(action.steps, this.gestureOptions()));
          break;
        case 'zoomend':
          if (this.zoomHeld) this.send(ZOOM_RELEASE);
          this.zoomHeld = false;
          break;
        case 'swipe':
          this.flush(event, true);
          for (const message of swipeMessages(action.direction, this.gestureOptions())) this.send(message);
          break;
        case 'idle':
          this.flush(event, true);
          if (this.send(MOUSE_IDLE) && this.probe) this.probe('idle', {});
          break;
      }
    }
    if (!actions.length) return;
    if (!deferFlush) this.flush(event);
    this.wakeFrames();
  }

  // Sends what has gathered, if this frame's turn is free (or regardless, when `force`).
  flush(event, force = false) {
    if (!force && !this.pacer.maySend()) {
      this.pacer.held();
      this.wakeFrames();
      return;
    }
    let sent = false;
    const step = this.carry.take();
    if (step) {
      sent = this.send(move(step.dx, step.dy));
      if (sent && this.probe) {
        // For measurements: when the oldest motion in this message was handled, and when the
        // event that sent it was (or the frame, when no event did).
        this.probe('move', { dx: step.dx, dy: step.dy, handledAt: this.pendingSince,
          triggeredAt: event && event.type === 'pointermove' ? this.handlingSince : performance.now() });
      }
      this.pendingSince = null;
    }
    const amounts = this.scroll.take();
    if (amounts) sent = this.send(wheel(amounts.dx, amounts.dy)) || sent;
    if (sent) this.pacer.sent();
  }

  wakeFrames() {
    this.quietFrames = 0;
    if (this.frameRequested) return;
    this.frameRequested = true;
    requestAnimationFrame((now) => this.onFrame(now));
  }

  onFrame(now) {
    this.frameRequested = false;
    this.pacer.frame(now);
    if (this.pacer.flushAtFrame()) this.flush(null);
    this.apply(this.gestures.poll(performance.now()), null);
    // Frames keep coming while a finger is down and a little after, for the idle notice.
    if (!this.frameRequested && (this.gestures.active || ++this.quietFrames < 30)) {
      this.frameRequested = true;
      requestAnimationFrame((t) => this.onFrame(t));
    }
  }
}
