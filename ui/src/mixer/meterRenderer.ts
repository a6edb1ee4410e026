// The console's meters, drawn on canvases from requestAnimationFrame and kept out of React: the
// screen feeds every meter's level once per snapshot, each meter takes one step of its
// ballistics, and the next frame draws the meters on screen whose picture changed. A canvas
// update costs the page no style, layout or paint, and a meter scrolled out of sight has no
// canvas to hand to the compositor; the level's text goes into the meter's tooltip only while
// the pointer is over it.
import type { Snapshot } from '../core/types';
import { meterTitle } from '../lib/convert';
import { METER_START, meterFill, meterStep, type MeterState } from './law';

/** The peak line shows above this level and turns red above PEAK_HOT_DB.  */
export const PEAK_SHOWN_DB = -58;
export const PEAK_HOT_DB = -3;
/** The peak line's height in CSS pixels.  */
const PEAK_PX = 2;
const PEAK_COLOUR = '#e9f7ee';
const PEAK_HOT_COLOUR = '#ff3b30';
/** The lit band from the bottom (0) to the top (1) of the meter.  */
const FILL_STOPS: [number, string][] = [
  [0, '#25c957'],
  [0.7, '#25c957'],
  [0.78, '#d8d22b'],
  [0.88, '#ff9f2e'],
  [0.92, '#ff3b30'],
  [1, '#ff3b30'],
];

/** The meter key of a track's strip.  */
export const trackMeter = (index: number) => `t${index}`;
/** The meter key of channel `ch` of output device `dev`.  */
export const outputMeter = (dev: number, ch: number) => `o${dev}.${ch}`;

/** Every meter's level in a snapshot, by meter key: a muted track's meter is silent.  */
export function meterLevels(snap: Pick<Snapshot, 'tracks' | 'meters'>): Map<string, number> {
  const levels = new Map<string, number>();
  for (const t of snap.tracks ?? []) levels.set(trackMeter(t.index), t.mute ? -120 : t.peak_db);
  (snap.meters ?? []).forEach((m, dev) => (m.channels_db ?? []).forEach((db, ch) => levels.set(outputMeter(dev, ch), db)));
  return levels;
}

/** What one drawing of a meter shows: the lit share of its height (0..1) and the peak line's
    place on the same scale, or null when there is none.  */
export interface MeterPicture {
  fill: number;
  peak: number | null;
  hot: boolean;
}

export function pictureOf(m: MeterState): MeterPicture {
  const shown = m.peak > PEAK_SHOWN_DB;
  return { fill: meterFill(m.shown), peak: shown ? meterFill(m.peak) : null, hot: shown && m.peak > PEAK_HOT_DB };
}

export function samePicture(a: MeterPicture | null, b: MeterPicture): boolean {
  return a !== null && a.fill === b.fill && a.peak === b.peak && a.hot === b.hot;
}

/** Where a picture lands on a canvas `h` device pixels tall at `dpr` device pixels per CSS
    pixel: the lit band from `litTop` down, and the peak line's rows [top, bottom) in whole
    pixels (where a laid-out box would land), or null.  */
export function meterRows(p: MeterPicture, h: number, dpr: number): { litTop: number; peak: [number, number] | null } {
  const litTop = (1 - p.fill) * h;
  if (p.peak === null) return { litTop, peak: null };
  const bottom = h - p.peak * h;
  return { litTop, peak: [Math.round(bottom - PEAK_PX * dpr), Math.round(bottom)] };
}

interface Meter {
  key: string;
  /** The meter's box (the canvas's parent), which carries the tooltip.  */
  box: HTMLElement;
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D | null;
  state: MeterState;
  /** What the canvas holds now, or null when it must be drawn.  */
  drawn: MeterPicture | null;
  visible: boolean;
  dpr: number;
  fill: CanvasGradient | null;
  title: string;
}

/** One per console. Meters attach with a key; feed() hands every key its level.  [page] */
export class MeterRenderer {
  private meters_ = new Set<Meter>();
  /** Each meter by its canvas and by its box, for the observers.  */
  private byElement_ = new Map<Element, Meter>();
  private levels_ = new Map<string, number>();
  private frame_ = 0;
  private sizes_: ResizeObserver | null = null;
  private seen_: IntersectionObserver | null = null;
  private hovered_: Meter | null = null;

  /** Draws `key`'s level on `canvas` until the answered function is called; the canvas's
      parent is the meter's box, which carries the tooltip.  */
  attach(key: string, canvas: HTMLCanvasElement): () => void {
    const box = canvas.parentElement ?? canvas;
    const m: Meter = { key, box, canvas, ctx: canvas.getContext('2d'), state: METER_START, drawn: null, visible: true, dpr: 1, fill: null, title: '' };
    this.meters_.add(m);
    this.byElement_.set(canvas, m);
    this.byElement_.set(box, m);
    const level = this.levels_.get(key);
    if (level !== undefined) m.state = meterStep(m.state, level, performance.now());
    // the first size comes from the resize observer, before the page is painted
    this.observe_(m);
    const enter = () => {
      this.hovered_ = m;
      this.title_(m);
    };
    const leave = () => {
      if (this.hovered_ === m) this.hovered_ = null;
    };
    box.addEventListener('pointerenter', enter);
    box.addEventListener('pointerleave', leave);
    return () => {
      box.removeEventListener('pointerenter', enter);
      box.removeEventListener('pointerleave', leave);
      leave();
      this.meters_.delete(m);
      this.byElement_.delete(canvas);
      this.byElement_.delete(box);
      this.sizes_?.unobserve(canvas);
      this.seen_?.unobserve(box);
    };
  }

  /** One step of every attached meter towards its level in `levels` (silence when missing).  */
  feed(levels: Map<string, number>, now = performance.now()): void {
    this.levels_ = levels;
    for (const m of this.meters_) m.state = meterStep(m.state, levels.get(m.key) ?? -120, now);
    if (this.hovered_) this.title_(this.hovered_);
    if (!this.frame_ && this.meters_.size > 0) this.frame_ = requestAnimationFrame(this.draw_);
  }

  dispose(): void {
    if (this.frame_) cancelAnimationFrame(this.frame_);
    this.frame_ = 0;
    this.sizes_?.disconnect();
    this.seen_?.disconnect();
    this.meters_.clear();
    this.byElement_.clear();
    this.hovered_ = null;
  }

  private title_(m: Meter): void {
    const title = meterTitle(m.state.shown);
    if (title === m.title) return;
    m.title = title;
    m.box.setAttribute('title', title);
  }

  private observe_(m: Meter): void {
    if (typeof ResizeObserver === 'function') {
      this.sizes_ ??= new ResizeObserver((entries) => {
        for (const e of entries) {
          const m = this.byElement_.get(e.target);
          if (!m) continue;
          const box = e.devicePixelContentBoxSize?.[0];
          if (box) this.size_(m, box.inlineSize, box.blockSize);
          else this.size_(m, e.contentRect.width * devicePixelRatio, e.contentRect.height * devicePixelRatio);
        }
        this.paintAll_();
      });
      this.sizes_.observe(m.canvas);
    }
    if (typeof IntersectionObserver === 'function') {
      this.seen_ ??= new IntersectionObserver((entries) => {
        for (const e of entries) {
          const m = this.byElement_.get(e.target);
          if (!m || m.visible === e.isIntersecting) continue;
          m.visible = e.isIntersecting;
          // out of sight the canvas goes, and with it its layer; it comes back blank and sized anew
          m.canvas.style.display = m.visible ? '' : 'none';
        }
        this.paintAll_();
      });
      this.seen_.observe(m.box);
    }
  }

  private size_(m: Meter, w: number, h: number): void {
    const width = Math.max(0, Math.round(w));
    const height = Math.max(0, Math.round(h));
    m.dpr = devicePixelRatio || 1;
    if (m.canvas.width === width && m.canvas.height === height && m.fill) return;
    m.canvas.width = width;
    m.canvas.height = height;
    m.drawn = null;
    m.fill = null;
    if (m.ctx && height > 0) {
      m.fill = m.ctx.createLinearGradient(0, height, 0, 0);
      for (const [at, colour] of FILL_STOPS) m.fill.addColorStop(at, colour);
    }
  }

  private draw_ = (): void => {
    this.frame_ = 0;
    this.paintAll_();
  };

  /** Paints every meter on screen whose picture changed.  */
  private paintAll_(): void {
    for (const m of this.meters_) {
      if (!m.visible) continue;
      const pic = pictureOf(m.state);
      if (!samePicture(m.drawn, pic)) this.paint_(m, pic);
    }
  }

  private paint_(m: Meter, p: MeterPicture): void {
    const { ctx, canvas } = m;
    if (!ctx || !m.fill || canvas.height === 0) return;
    const w = canvas.width;
    const h = canvas.height;
    const rows = meterRows(p, h, m.dpr);
    ctx.clearRect(0, 0, w, h);
    if (rows.litTop < h) {
      ctx.fillStyle = m.fill;
      ctx.fillRect(0, rows.litTop, w, h - rows.litTop);
    }
    if (rows.peak) {
      ctx.fillStyle = p.hot ? PEAK_HOT_COLOUR : PEAK_COLOUR;
      ctx.fillRect(0, rows.peak[0], w, rows.peak[1] - rows.peak[0]);
    }
    m.drawn = p;
  }
}
