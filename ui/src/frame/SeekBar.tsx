// The seek bar across the header, with the song's waveform and section marks when known.
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import type { Waveform } from '../core/types';
import { formatTime } from '../lib/convert';

const HOLD_MS = 3000;
const CATCH_UP_S = 1.5;

export interface SeekBarProps {
  position: number;
  duration: number;
  disabled: boolean;
  waveform: Waveform | null;
  onSeek: (seconds: number) => void;
}

function WaveLines({ peaks, playedBins }: { peaks: number[]; playedBins: number }) {
  let played = '';
  let rest = '';
  peaks.forEach((peak, i) => {
    const a = Math.max(0.04, peak) * 20;
    const seg = `M${i + 0.5} ${22 - a}V${22 + a}`;
    if (i < playedBins) played += seg;
    else rest += seg;
  });
  return (
    <svg viewBox={`0 0 ${peaks.length} 44`} preserveAspectRatio="none" aria-hidden="true">
      <path className="wave-played" d={played} />
      <path className="wave-rest" d={rest} />
    </svg>
  );
}

export function SeekBar({ position, duration, disabled, waveform, onSeek }: SeekBarProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const [held, setHeld] = useState<{ at: number; until: number } | null>(null);
  const off = disabled || duration <= 0;

  // The held position goes once the core has caught up or its time is over.
  const heldNow = held && Date.now() < held.until && Math.abs(position - held.at) > CATCH_UP_S ? held : null;
  useEffect(() => {
    if (held && !heldNow) setHeld(null);
  }, [held, heldNow]);
  useEffect(() => {
    if (!held) return;
    const t = setTimeout(() => setHeld(null), Math.max(0, held.until - Date.now()));
    return () => clearTimeout(t);
  }, [held]);

  const secondsAt = (x: number) => {
    const r = ref.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (x - r.left) / r.width)) * duration;
  };
  const down = (e: PointerEvent) => {
    if (off) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragged(secondsAt(e.clientX));
  };
  const move = (e: PointerEvent) => {
    if (off) return;
    const s = secondsAt(e.clientX);
    setHover(s);
    if (dragged !== null) setDragged(s);
  };
  const up = (e: PointerEvent) => {
    if (off || dragged === null) return;
    const s = secondsAt(e.clientX);
    setDragged(null);
    setHeld({ at: s, until: Date.now() + HOLD_MS });
    onSeek(s);
  };

  const shown = dragged ?? heldNow?.at ?? position;
  const frac = duration > 0 ? Math.min(1, Math.max(0, shown / duration)) : 0;
  const tip = off ? null : (dragged ?? hover);
  const wave = !!waveform && waveform.peaks.length > 0 && duration > 0;
  const cls = ['seekbar', off && 'off', dragged !== null && 'dragging', wave && 'wave'].filter(Boolean).join(' ');
  return (
    <div
      ref={ref}
      className={cls}
      title={off ? undefined : 'Clique ou arraste para ir a outro ponto da música'}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => setDragged(null)}
      onPointerLeave={() => setHover(null)}
      data-shown={shown.toFixed(2)}
    >
      {wave ? (
        <>
          <WaveLines peaks={waveform.peaks} playedBins={Math.round(frac * waveform.peaks.length)} />
          {waveform.marks.map((m) => (
            <div key={`${m.at_s}-${m.section}`} className="wave-mark" style={{ left: `${(m.at_s / duration) * 100}%` }}>
              <span>{m.name}</span>
            </div>
          ))}
          <div className="wave-head" style={{ left: `${frac * 100}%` }} />
        </>
      ) : (
        <div className="seek-track">
          <div className="seek-fill" style={{ width: `${frac * 100}%` }} />
        </div>
      )}
      {!off && !wave && <div className="seek-knob" style={{ left: `${frac * 100}%` }} />}
      {tip !== null && (
        <div className="seek-tip" style={{ left: `${(tip / duration) * 100}%` }}>
          {formatTime(tip)}
        </div>
      )}
    </div>
  );
}
