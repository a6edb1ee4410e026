// The console's own controls: the vertical fader in dB, the pan knob and the strip meter. The
// fader and knob keep a value of their own only while dragged and report every new value through
// onChange; the meter's canvas is drawn by the screen's meter renderer.
import {
  createContext, memo, useContext, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent,
  type PointerEvent,
} from 'react';
import { SCALE_MARKS, faderKeyDb, faderPointerDb, faderPos, knobAngle, knobDragValue, knobKeyValue, knobText } from './law';
import type { MeterRenderer } from './meterRenderer';

const chStyle = (color?: string): CSSProperties | undefined => (color ? ({ '--ch': color } as CSSProperties) : undefined);
const pct = (p: number) => `${(p * 100).toFixed(3)}%`;

export interface FaderProps {
  db: number;
  onChange: (db: number) => void;
  disabled?: boolean;
  label: string;
  color?: string;
}

export const Fader = memo(function Fader({ db, onChange, disabled, label, color }: FaderProps) {
  const [drag, setDrag] = useState<number | null>(null);
  const shown = drag ?? db;
  const fromPointer = (e: PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const v = faderPointerDb(1 - (e.clientY - r.top) / Math.max(1, r.height));
    setDrag(v);
    onChange(v);
  };
  const drop = () => setDrag(null);
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const v = faderKeyDb(db, e.key, e.shiftKey);
    if (v === null) return;
    e.preventDefault();
    onChange(v);
  };
  return (
    <div className="fader" style={chStyle(color)}>
      <div className="fader-scale" aria-hidden="true">
        {SCALE_MARKS.map((m) =>
          m === -60 ? null : (
            <span key={m} style={{ position: 'absolute', right: 0, bottom: pct(faderPos(m)), transform: 'translateY(50%)' }}>
              {m > 0 ? `+${m}` : m}
            </span>
          ),
        )}
      </div>
      <div
        className={disabled ? 'fader-rail off' : 'fader-rail'}
        role="slider"
        aria-label={label}
        aria-valuemin={-60}
        aria-valuemax={6}
        aria-valuenow={Math.round(shown * 10) / 10}
        aria-disabled={disabled || undefined}
        tabIndex={disabled ? -1 : 0}
        title="Arraste · duplo clique = 0 dB"
        onPointerDown={(e) => {
          if (disabled) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          fromPointer(e);
        }}
        onPointerMove={(e) => {
          if (!disabled && drag !== null) fromPointer(e);
        }}
        onPointerUp={drop}
        onPointerCancel={drop}
        onLostPointerCapture={drop}
        onBlur={drop}
        onKeyDown={onKey}
        onDoubleClick={() => {
          if (!disabled) onChange(0);
        }}
      >
        <div className="fader-groove" />
        {SCALE_MARKS.map((m) => (
          <div key={m} className={m === 0 ? 'fader-tick zero' : 'fader-tick'} style={{ bottom: pct(faderPos(m)) }} />
        ))}
        <div className="fader-cap" style={{ bottom: pct(faderPos(shown)), marginTop: 0, marginBottom: -18 }} />
      </div>
    </div>
  );
});

export interface PanKnobProps {
  value: number;
  onChange: (v: number) => void;
  disabled?: boolean;
  label: string;
  color?: string;
}

function polar(r: number, deg: number): [number, number] {
  const a = (deg * Math.PI) / 180;
  return [20 + r * Math.cos(a), 20 + r * Math.sin(a)];
}

export const PanKnob = memo(function PanKnob({ value, onChange, disabled, label, color }: PanKnobProps) {
  const [start, setStart] = useState<{ y: number; v: number } | null>(null);
  const [drag, setDrag] = useState<number | null>(null);
  useEffect(() => {
    if (start === null) setDrag(null);
  }, [start, value]);
  const shown = drag ?? value;
  const angle = knobAngle(shown);
  const [x0, y0] = polar(15, -90);
  const [x1, y1] = polar(15, angle);
  const sweep = angle >= -90 ? 1 : 0;
  const arc = Math.abs(angle + 90) < 0.01 ? '' : `M${x0} ${y0} A15 15 0 0 ${sweep} ${x1.toFixed(3)} ${y1.toFixed(3)}`;
  const [nx, ny] = polar(12, angle);
  const end = () => setStart(null);
  return (
    <div className="knob-wrap" style={chStyle(color)}>
      <svg
        className={disabled ? 'knob off' : 'knob'}
        viewBox="0 0 40 40"
        role="slider"
        aria-label={label}
        aria-valuemin={-100}
        aria-valuemax={100}
        aria-valuenow={Math.round(shown * 100)}
        aria-disabled={disabled || undefined}
        tabIndex={disabled ? -1 : 0}
        onPointerDown={(e) => {
          if (disabled) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          setStart({ y: e.clientY, v: value });
        }}
        onPointerMove={(e) => {
          if (disabled || !start) return;
          const v = knobDragValue(start.v, start.y - e.clientY);
          setDrag(v);
          onChange(v);
        }}
        onPointerUp={end}
        onPointerCancel={end}
        onKeyDown={(e) => {
          if (disabled) return;
          const v = knobKeyValue(value, e.key);
          if (v === null) return;
          e.preventDefault();
          onChange(v);
        }}
        onDoubleClick={() => {
          if (!disabled) onChange(0);
        }}
      >
        <title>Balanço: arraste na vertical · duplo clique = centro</title>
        <circle className="knob-body" cx="20" cy="20" r="18" />
        {arc && <path className="knob-arc" d={arc} />}
        <line className="knob-needle" x1="20" y1="20" x2={nx.toFixed(3)} y2={ny.toFixed(3)} />
      </svg>
      <small className="knob-val">{knobText(shown, !!disabled)}</small>
    </div>
  );
});

/** The renderer that draws the console's meters; a meter outside one stays dark.  */
export const MeterContext = createContext<MeterRenderer | null>(null);

export interface StripMeterProps {
  /** The key the screen feeds this meter's level under.  */
  meter: string;
  extra?: string;
}

/** A strip meter: a box with a canvas the screen's meter renderer draws on, never redrawn by
    React when the level moves.  */
export const StripMeter = memo(function StripMeter({ meter, extra }: StripMeterProps) {
  const renderer = useContext(MeterContext);
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => (renderer && canvas.current ? renderer.attach(meter, canvas.current) : undefined), [renderer, meter]);
  return (
    <div className={extra ? `vmeter ${extra}` : 'vmeter'}>
      <canvas ref={canvas} className="vmeter-canvas" aria-hidden="true" />
    </div>
  );
});
