// The seek bar's play head, moved out of React: the header hands it every snapshot's position
// and the drawing happens from requestAnimationFrame, where only the compositor has work to do
// (the played part of the bar is a canvas, the head line a translated layer). A spot the user
// picked holds until the core catches up with it or 3 s pass; a dragged spot shows at once.

export const HOLD_MS = 3000;
export const CATCH_UP_S = 1.5;
/** The played bar's corner radius in CSS pixels.  */
const FILL_RADIUS = 3;

/** The position the bar shows: the dragged spot, else a held spot the core has not caught up
    with before `until`, else the core's position.  */
export function shownPosition(position: number, dragged: number | null, held: { at: number; until: number } | null, now: number): number {
  if (dragged !== null) return dragged;
  if (held && now < held.until && Math.abs(position - held.at) > CATCH_UP_S) return held.at;
  return position;
}

/** The share of the song played at `shown`, 0..1.  */
export function playedShare(shown: number, duration: number): number {
  return duration > 0 ? Math.min(1, Math.max(0, shown / duration)) : 0;
}

/** The played bar on a canvas `w` x `h` device pixels: its width in whole device pixels (as a
    laid-out box would be) and its corner radius, both in device pixels.  */
export function playedBar(share: number, w: number, h: number, dpr: number): { width: number; radius: number } {
  const width = Math.round(share * w);
  return { width, radius: Math.min(FILL_RADIUS * dpr, h / 2, width / 2) };
}

/** The parts of the bar the head draws on; any may be missing.  */
interface Parts {
  bar: HTMLElement;
  fill: HTMLCanvasElement | null;
  head: HTMLElement | null;
  knob: HTMLElement | null;
  playedClip: SVGRectElement | null;
  restClip: SVGRectElement | null;
  bins: number;
}

/** One per seek bar.  [page] */
export class PlayHead {
  private position_ = 0;
  private duration_ = 0;
  private dragged_: number | null = null;
  private held_: { at: number; until: number } | null = null;
  private timer_: ReturnType<typeof setTimeout> | null = null;
  private frame_ = 0;
  private parts_: Parts | null = null;
  private sizes_: ResizeObserver | null = null;
  /** Sizes and colours read when the observer reports, never in a frame.  */
  private barWidth_ = 0;
  private fillSize_ = { w: 0, h: 0, dpr: 1 };
  private colours_: [string, string] = ['#64029b', '#c9b3ff'];
  /** What the bar shows now, to skip writes that change nothing.  */
  private drawn_ = { shown: '', knob: '', fill: '', head: NaN, split: -1 };

  constructor(private readonly now: () => number = Date.now) {}

  /** The core's position and the song's length from a snapshot.  */
  follow(position: number, duration: number): void {
    if (position === this.position_ && duration === this.duration_) return;
    this.position_ = position;
    this.duration_ = duration;
    this.schedule_();
  }

  /** The spot under the pointer while the user drags, or null when the drag ends.  */
  drag(seconds: number | null): void {
    this.dragged_ = seconds;
    this.write_();
  }

  /** Holds the spot the user let go at until the core catches up with it or HOLD_MS pass.  */
  hold(seconds: number): void {
    this.dragged_ = null;
    this.held_ = { at: seconds, until: this.now() + HOLD_MS };
    if (this.timer_) clearTimeout(this.timer_);
    this.timer_ = setTimeout(() => {
      this.timer_ = null;
      this.held_ = null;
      this.schedule_();
    }, HOLD_MS);
    this.write_();
  }

  /** The position the bar shows now; a hold the core has caught up with ends here.  */
  shown(): number {
    const shown = shownPosition(this.position_, this.dragged_, this.held_, this.now());
    // a hold the core has caught up with is over for good
    if (this.held_ && this.dragged_ === null && shown !== this.held_.at) this.held_ = null;
    return shown;
  }

  /** The seek bar's element, whenever React drew new parts in it; they are found by class.  */
  bind(bar: HTMLElement | null): void {
    if (!bar) {
      this.parts_ = null;
      this.sizes_?.disconnect();
      return;
    }
    const played = bar.querySelector<SVGPathElement>('path.wave-played');
    this.parts_ = {
      bar,
      fill: bar.querySelector<HTMLCanvasElement>('canvas.seek-played'),
      head: bar.querySelector<HTMLElement>('.wave-head'),
      knob: bar.querySelector<HTMLElement>('.seek-knob'),
      playedClip: bar.querySelector<SVGRectElement>('.wave-played-clip rect'),
      restClip: bar.querySelector<SVGRectElement>('.wave-rest-clip rect'),
      bins: Number(played?.dataset.bins ?? 0),
    };
    this.drawn_ = { shown: '', knob: '', fill: '', head: NaN, split: -1 };
    if (typeof ResizeObserver === 'function') {
      this.sizes_ ??= new ResizeObserver((entries) => this.resized_(entries));
      this.sizes_.disconnect();
      this.sizes_.observe(bar);
      if (this.parts_.fill) this.sizes_.observe(this.parts_.fill);
    }
    this.write_();
  }

  private resized_(entries: ResizeObserverEntry[]): void {
    const p = this.parts_;
    if (!p) return;
    for (const e of entries) {
      if (e.target === p.bar) this.barWidth_ = e.contentRect.width;
      if (e.target === p.fill) {
        const dpr = devicePixelRatio || 1;
        const box = e.devicePixelContentBoxSize?.[0];
        this.fillSize_ = box
          ? { w: box.inlineSize, h: box.blockSize, dpr }
          : { w: Math.round(e.contentRect.width * dpr), h: Math.round(e.contentRect.height * dpr), dpr };
        const css = getComputedStyle(p.fill);
        this.colours_ = [css.getPropertyValue('--brand').trim() || this.colours_[0], css.getPropertyValue('--lav').trim() || this.colours_[1]];
      }
    }
    this.write_();
  }

  dispose(): void {
    if (this.timer_) clearTimeout(this.timer_);
    if (this.frame_) cancelAnimationFrame(this.frame_);
    this.sizes_?.disconnect();
    this.parts_ = null;
  }

  private schedule_(): void {
    if (!this.frame_) {
      this.frame_ = requestAnimationFrame(() => {
        this.frame_ = 0;
        this.write_();
      });
    }
  }

  private write_(): void {
    const p = this.parts_;
    if (!p) return;
    const shown = this.shown();
    const share = playedShare(shown, this.duration_);
    const text = shown.toFixed(2);
    if (text !== this.drawn_.shown) {
      p.bar.dataset.shown = text;
      this.drawn_.shown = text;
    }
    const left = `${share * 100}%`;
    if (p.knob && left !== this.drawn_.knob) {
      p.knob.style.left = left;
      this.drawn_.knob = left;
    }
    if (p.fill) this.drawFill_(p.fill, share);
    if (p.head) {
      // whole pixels, as the line's laid-out place was
      const x = Math.round(share * this.barWidth_);
      if (x !== this.drawn_.head) {
        p.head.style.transform = `translateX(${x}px)`;
        this.drawn_.head = x;
      }
    }
    if (p.playedClip && p.restClip && p.bins > 0) {
      const split = Math.round(share * p.bins);
      if (split !== this.drawn_.split) {
        p.playedClip.setAttribute('width', String(split));
        p.restClip.setAttribute('x', String(split));
        this.drawn_.split = split;
      }
    }
  }

  private drawFill_(canvas: HTMLCanvasElement, share: number): void {
    const { w, h, dpr } = this.fillSize_;
    const { width, radius } = playedBar(share, w, h, dpr);
    const key = `${w}x${h}:${width}`;
    if (key === this.drawn_.fill) return;
    this.drawn_.fill = key;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    } else {
      canvas.getContext('2d')?.clearRect(0, 0, w, h);
    }
    const ctx = canvas.getContext('2d');
    if (!ctx || width <= 0 || h <= 0) return;
    const g = ctx.createLinearGradient(0, 0, width, 0);
    g.addColorStop(0, this.colours_[0]);
    g.addColorStop(1, this.colours_[1]);
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.roundRect(0, 0, width, h, radius);
    ctx.fill();
  }
}
