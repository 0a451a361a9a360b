// Touchpad gestures from raw pointer positions, with no DOM and no timers of its own:
// the page feeds pointer downs, moves and ups with their times and calls poll() from its
// frame loop; every call returns the actions that follow:
//   {type: 'move', dx, dy}          pointer motion in CSS pixels (fractional)
//   {type: 'button', button, down}  press or release of a mouse button
//   {type: 'scroll', dx, dy}        wheel amounts in pixels, positive where the content moves
//                                   down or right
//   {type: 'idle'}                  the finger rests or has lifted after moving
//   {type: 'begin'}                 a touch began
//   {type: 'zoom', steps}           a pinch: whole zoom steps, positive when the fingers
//                                   spread (zoom in)
//   {type: 'zoomend'}               the pinch that zoomed has ended
//   {type: 'swipe', direction}      three fingers moved 'left', 'right', 'up' or 'down'
//
// One finger moves; a short touch that hardly moves is a tap (left click); a touch that
// starts soon after a tap and then moves holds the left button until it lifts; two fingers
// that move together scroll, content following the fingers; two fingers that move apart or
// together pinch; two fingers that lift quickly without moving are a right click; three
// fingers that lift quickly without moving are a middle click, and three fingers that move
// are one swipe.

export const DEFAULTS = {
  tapMaxMs: 250,       // longest touch that still counts as a tap
  slopPx: 8,           // movement a tap may have; also what a touch must move to point
  dragAfterTapMs: 300, // a touch starting this soon after a tap may become a drag
  idleMs: 60,          // a finger still for this long is resting
  threeTapMaxMs: 350,  // three fingers land less together than one: a longer tap
  swipeMinPx: 50,      // what three fingers must travel to swipe
  zoomStepRatio: 1.15, // the change of the fingers' distance that makes one zoom step
};

export class TouchpadGestures {
  constructor(options = {}) {
    this.options = { ...DEFAULTS, ...options };
    this.pointers = new Map();  // id -> {x, y, startX, startY}
    this.lastTapEnd = -Infinity;
    this.resetTouch();
  }

  resetTouch() {
    this.mode = 'none';        // none | point | drag | two | scroll | pinch | three | done
    this.primary = null;       // the pointer that moves the cursor
    this.touchStart = 0;
    this.maxPointers = 0;
    this.moved = false;        // the primary pointer left the tap slop (or held too long)
    this.dragCandidate = false;
    this.leftHeld = false;     // a drag holds the left button
    this.held = { x: 0, y: 0 };  // motion kept back while it may still be a tap
    this.lastMotion = -Infinity;
    this.idleSent = true;
    this.centroid = null;
    this.pinch = null;         // {a, b, startDistance, emitted}: the two pinching fingers
    this.zoomed = false;       // a zoom step went out, so its end must too
  }

  down(id, x, y, t) {
    const actions = [];
    if (this.pointers.size === 0) {
      this.resetTouch();
      this.touchStart = t;
      this.primary = id;
      this.mode = 'point';
      this.dragCandidate = t - this.lastTapEnd <= this.options.dragAfterTapMs;
      actions.push({ type: 'begin' });
    }
    this.pointers.set(id, { x, y, startX: x, startY: y });
    this.maxPointers = Math.max(this.maxPointers, this.pointers.size);
    if (this.pointers.size === 2 && this.mode === 'point' && !this.moved) {
      this.mode = 'two';
      this.centroid = this.centre();
      this.held = { x: 0, y: 0 };
    } else if (this.pointers.size === 2 && this.mode === 'point') {
      // A second finger joins a moving one: from now on both scroll.
      actions.push(...this.rest());
      this.mode = 'scroll';
      this.centroid = this.centre();
    } else if (this.pointers.size === 3 && (this.mode === 'two' || (this.mode === 'point' && !this.moved))) {
      this.mode = 'three';
    } else if (this.mode === 'scroll') {
      // A finger that joins a scroll moves the centre of the fingers, not the content.
      this.centroid = this.centre();
    }
    return actions;
  }

  move(id, x, y, t) {
    const pointer = this.pointers.get(id);
    if (!pointer) return [];
    const dx = x - pointer.x;
    const dy = y - pointer.y;
    pointer.x = x;
    pointer.y = y;
    const actions = [];
    if ((this.mode === 'point' || this.mode === 'drag') && id === this.primary) {
      if (!this.moved) {
        this.held.x += dx;
        this.held.y += dy;
        if (Math.hypot(x - pointer.startX, y - pointer.startY) <= this.options.slopPx &&
            t - this.touchStart <= this.options.tapMaxMs) return actions;
        this.moved = true;
        if (this.dragCandidate) {
          this.mode = 'drag';
          this.leftHeld = true;
          actions.push({ type: 'button', button: 0, down: true });
        }
        actions.push({ type: 'move', dx: this.held.x, dy: this.held.y });
      } else if (dx !== 0 || dy !== 0) {
        actions.push({ type: 'move', dx, dy });
      } else {
        return actions;
      }
      this.lastMotion = t;
      this.idleSent = false;
    } else if (this.mode === 'pinch') {
      actions.push(...this.pinchSteps());
    } else if (this.mode === 'three') {
      const travel = this.meanTravel();
      const distance = Math.hypot(travel.x, travel.y);
      if (distance > this.options.slopPx) this.moved = true;  // no longer a tap
      if (distance < this.options.swipeMinPx) return actions;
      const direction = Math.abs(travel.x) >= Math.abs(travel.y)
        ? (travel.x < 0 ? 'left' : 'right') : (travel.y < 0 ? 'up' : 'down');
      actions.push({ type: 'swipe', direction });
      this.mode = 'done';  // one swipe per touch
    } else if (this.mode === 'two' || this.mode === 'scroll') {
      const centre = this.centre();
      const cdx = centre.x - this.centroid.x;
      const cdy = centre.y - this.centroid.y;
      if (this.mode === 'two') {
        if (!this.spread()) return actions;
        // Fingers that move apart or together more than they move along pinch; the rest
        // scroll, exactly as before pinching existed.
        const [a, b] = [...this.pointers.keys()];
        const startDistance = this.distance(a, b, true);
        const change = Math.abs(this.distance(a, b) - startDistance);
        const start = this.centre(true);
        if (change > Math.hypot(centre.x - start.x, centre.y - start.y)) {
          this.mode = 'pinch';
          this.pinch = { a, b, startDistance: Math.max(startDistance, 1), emitted: 0 };
          actions.push(...this.pinchSteps());
          return actions;
        }
        this.mode = 'scroll';
      }
      this.centroid = centre;
      // The desktop's wheel amounts count the way the content moves (positive: down and
      // right), so the fingers' own motion makes the content follow them.
      if (cdx !== 0 || cdy !== 0) actions.push({ type: 'scroll', dx: cdx, dy: cdy });
    }
    return actions;
  }

  up(id, x, y, t) {
    if (!this.pointers.has(id)) return [];
    const actions = this.move(id, x, y, t);
    this.pointers.delete(id);
    if (this.pointers.size > 0) {
      // One of two fingers lifted: a scroll or a pinch ends; a tap waits for the others.
      if (this.mode === 'scroll') this.mode = 'done';
      if (this.mode === 'pinch') {
        actions.push(...this.endZoom());
        this.mode = 'done';
      }
      if (id === this.primary && (this.mode === 'point' || this.mode === 'drag')) this.mode = 'done';
      return actions;
    }
    const quick = t - this.touchStart <= this.options.tapMaxMs;
    if (this.mode === 'two' && quick) {
      actions.push({ type: 'button', button: 2, down: true }, { type: 'button', button: 2, down: false });
    } else if (this.mode === 'three' && !this.moved && t - this.touchStart <= this.options.threeTapMaxMs) {
      actions.push({ type: 'button', button: 1, down: true }, { type: 'button', button: 1, down: false });
    } else if (this.mode === 'point' && !this.moved && this.maxPointers === 1 && quick) {
      actions.push({ type: 'button', button: 0, down: true }, { type: 'button', button: 0, down: false });
      this.lastTapEnd = t;
    }
    actions.push(...this.finish());
    return actions;
  }

  cancel(id, t) {
    if (!this.pointers.has(id)) return [];
    this.pointers.delete(id);
    if (this.pointers.size > 0) {
      if (id === this.primary || this.mode === 'pinch') this.mode = 'done';
      return this.endZoom();
    }
    return this.finish();
  }

  // Called every frame while a touch is down or has just ended.
  poll(t) {
    if (this.idleSent || t - this.lastMotion < this.options.idleMs) return [];
    this.idleSent = true;
    return [{ type: 'idle' }];
  }

  get active() {
    return this.pointers.size > 0;
  }

  finish() {
    const actions = this.endZoom();
    if (this.leftHeld) actions.push({ type: 'button', button: 0, down: false });
    actions.push(...this.rest());
    this.pointers.clear();
    this.resetTouch();
    return actions;
  }

  rest() {
    if (this.idleSent) return [];
    this.idleSent = true;
    return [{ type: 'idle' }];
  }

  // The centre of the fingers down, where they are now or where they landed.
  centre(atStart = false) {
    let x = 0;
    let y = 0;
    for (const p of this.pointers.values()) {
      x += atStart ? p.startX : p.x;
      y += atStart ? p.startY : p.y;
    }
    return { x: x / this.pointers.size, y: y / this.pointers.size };
  }

  // The fingers' mean travel since they landed: unlike their centre, it does not jump when
  // one of them lifts.
  meanTravel() {
    let x = 0;
    let y = 0;
    for (const p of this.pointers.values()) {
      x += p.x - p.startX;
      y += p.y - p.startY;
    }
    return { x: x / this.pointers.size, y: y / this.pointers.size };
  }

  spread() {
    return [...this.pointers.values()].some((p) => Math.hypot(p.x - p.startX, p.y - p.startY) > this.options.slopPx);
  }

  distance(a, b, atStart = false) {
    const p = this.pointers.get(a);
    const q = this.pointers.get(b);
    return atStart ? Math.hypot(p.startX - q.startX, p.startY - q.startY) : Math.hypot(p.x - q.x, p.y - q.y);
  }

  // Zoom steps follow the ratio of the fingers' distance to where they started: the steps
  // sent so far are always the whole part of that ratio's logarithm, so a pinch that comes
  // back to where it started has taken back every step, however it went.
  pinchSteps() {
    const pinch = this.pinch;
    if (!this.pointers.has(pinch.a) || !this.pointers.has(pinch.b)) return [];
    const ratio = Math.max(this.distance(pinch.a, pinch.b), 1) / pinch.startDistance;
    const position = Math.trunc(Math.log(ratio) / Math.log(this.options.zoomStepRatio));
    const steps = position - pinch.emitted;
    if (steps === 0) return [];
    pinch.emitted = position;
    this.zoomed = true;
    return [{ type: 'zoom', steps }];
  }

  endZoom() {
    if (!this.zoomed) return [];
    this.zoomed = false;
    return [{ type: 'zoomend' }];
  }
}
