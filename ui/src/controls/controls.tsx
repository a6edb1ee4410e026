// Small controls the screens share: the level meter, the range slider with reset, the label
// that keeps its room, the tag chip.
import { useRef, useState, type ReactNode } from 'react';
import { meterClass, meterFall, meterTitle } from '../lib/convert';

/** Horizontal level meter over −60..0 dB; a falling level sinks at most 4 dB per redraw.  */
export function Meter({ level, wide = false }: { level: number; wide?: boolean }) {
  const last = useRef(-120);
  const shown = meterFall(last.current, level);
  last.current = shown;
  const pct = Math.min(100, Math.max(0, ((shown + 60) / 60) * 100));
  return (
    <div className={wide ? 'meter wide' : 'meter'} title={meterTitle(shown)}>
      <div className={`meter-fill ${meterClass(shown)}`} style={{ width: `${pct}%` }} />
    </div>
  );
}

export interface RangeSliderProps {
  label: ReactNode;
  min: number;
  max: number;
  step: number;
  value: number;
  disabled?: boolean;
  onChange: (v: number) => void;
  resetValue?: number;
  format?: (v: number) => string;
}

/** A range input that shows its own value while moved and returns to the reset value on a
    double click.  */
export function RangeSlider({ label, min, max, step, value, disabled, onChange, resetValue, format }: RangeSliderProps) {
  const [own, setOwn] = useState<number | null>(null);
  const shown = own ?? value;
  const drop = () => setOwn(null);
  return (
    <label className="slider" title="Duplo clique volta ao padrão">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={shown}
        disabled={disabled}
        onChange={(e) => {
          const v = Number(e.target.value);
          setOwn(v);
          onChange(v);
        }}
        onPointerUp={drop}
        onKeyUp={drop}
        onBlur={drop}
        onDoubleClick={() => {
          if (resetValue !== undefined && !disabled) onChange(resetValue);
        }}
      />
      {format && <span className="slider-value">{format(shown)}</span>}
    </label>
  );
}

/** A label that always takes the room of its longest text (`room`, or the wider of `room` and
    `room2`), so a change of text changes neither the size of its button nor the place of
    anything beside it.  */
export function Fitted({ text, room, room2 }: { text: string; room: string; room2?: string }) {
  return (
    <span className="fitted" data-room={room} data-room2={room2}>
      <span>{text}</span>
    </span>
  );
}

export function Chip({ tone, children }: { tone?: string; children: ReactNode }) {
  return <span className={tone ? `chip ${tone}` : 'chip'}>{children}</span>;
}
