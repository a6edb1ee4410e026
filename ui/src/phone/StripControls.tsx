// The vertical fader in dB and the strip meter of the phone's mixer strips.
import { useRef, useState, type CSSProperties } from 'react';
import { dragDb, faderKey, faderPos } from './panelRules';

const MARKS: [number, string][] = [
  [6, '+6'],
  [0, '0'],
  [-10, '-10'],
  [-20, '-20'],
  [-40, '-40'],
  [-60, ''],
];

export interface FaderProps {
  db: number;
  onChange: (db: number) => void;
  disabled?: boolean;
  label: string;
  color: string;
}

export function Fader({ db, onChange, disabled, label, color }: FaderProps) {
  const [dragged, setDragged] = useState<number | null>(null);
  const rail = useRef<HTMLDivElement>(null);
  const shown = dragged ?? db;
  const at = (clientY: number) => {
    const r = rail.current!.getBoundingClientRect();
    const v = dragDb(1 - (clientY - r.top) / Math.max(1, r.height));
    setDragged(v);
    onChange(v);
  };
  const drop = () => setDragged(null);
  return (
    <div className={disabled ? 'fader off' : 'fader'} style={{ '--ch': color } as CSSProperties}>
      <div className="fader-scale" aria-hidden="true">
        {MARKS.map(([m, text]) => (
          <span key={m} style={{ bottom: `${faderPos(m) * 100}%` }}>
            {text}
          </span>
        ))}
      </div>
      <div
        ref={rail}
        className={disabled ? 'fader-rail off' : 'fader-rail'}
        role="slider"
        aria-label={label}
        aria-valuemin={-60}
        aria-valuemax={6}
        aria-valuenow={Math.round(shown * 10) / 10}
        aria-disabled={disabled || undefined}
        tabIndex={disabled ? -1 : 0}
        title="Arraste · duplo clique = 0 dB"
        onPointerDown={
          disabled
            ? undefined
            : (e) => {
                e.currentTarget.setPointerCapture?.(e.pointerId);
                at(e.clientY);
              }
        }
        onPointerMove={disabled || dragged === null ? undefined : (e) => at(e.clientY)}
        onPointerUp={drop}
        onPointerCancel={drop}
        onBlur={drop}
        onKeyDown={
          disabled
            ? undefined
            : (e) => {
                const v = faderKey(db, e.key, e.shiftKey);
                if (v === null) return;
                e.preventDefault();
                onChange(v);
              }
        }
        onDoubleClick={disabled ? undefined : () => onChange(0)}
      >
        <div className="fader-groove" />
        {MARKS.map(([m]) => (
          <div key={m} className={m === 0 ? 'fader-tick zero' : 'fader-tick'} style={{ bottom: `${faderPos(m) * 100}%` }} />
        ))}
        <div className="fader-cap" style={{ top: `${(1 - faderPos(shown)) * 100}%` }} />
      </div>
    </div>
  );
}

/** The next displayed level and held peak of a strip meter at time `now`.  */
export function meterStep(
  prev: { shown: number; peak: number; peakAt: number },
  db: number,
  now: number,
): { shown: number; peak: number; peakAt: number } {
  const shown = Math.max(db, prev.shown - 4);
  if (db >= prev.peak || now - prev.peakAt > 1500) return { shown, peak: Math.max(db, shown - 6), peakAt: now };
  return { shown, peak: prev.peak, peakAt: prev.peakAt };
}

const fillOf = (x: number) => Math.min(1, Math.max(0, (x + 60) / 66));

export function StripMeter({ db, extra }: { db: number; extra?: string }) {
  const state = useRef({ shown: -120, peak: -120, peakAt: 0 });
  state.current = meterStep(state.current, db, Date.now());
  const { shown, peak } = state.current;
  return (
    <div className={['vmeter', extra ?? '', peak > -3 ? 'hot' : ''].filter(Boolean).join(' ')} title={shown > -119 ? `${shown.toFixed(1)} dBFS` : 'silêncio'}>
      <div className="vmeter-fill" style={{ clipPath: `inset(${(1 - fillOf(shown)) * 100}% 0 0 0)` }} />
      {peak > -58 && <div className="vmeter-peak" style={{ bottom: `${fillOf(peak) * 100}%` }} />}
    </div>
  );
}
