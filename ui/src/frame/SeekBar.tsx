// The seek bar across the header, with the song's waveform and section marks when known. React
// draws the bar; the play head moves through its own renderer, so a new position redraws
// nothing here.
import { memo, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import type { Waveform } from '../core/types';
import { formatTime } from '../lib/convert';
import { PlayHead } from './playHead';

export interface SeekBarProps {
  position: number;
  duration: number;
  disabled: boolean;
  waveform: Waveform | null;
  onSeek: (seconds: number) => void;
}

/** The waveform twice, each copy clipped to its side of the play head by the head's renderer.  */
function WaveLines({ peaks }: { peaks: number[] }) {
  const id = useId().replace(/[^A-Za-z0-9_-]/g, '');
  const d = useMemo(
    () =>
      peaks
        .map((peak, i) => {
          const a = Math.max(0.04, peak) * 20;
          return `M${i + 0.5} ${22 - a}V${22 + a}`;
        })
        .join(''),
    [peaks],
  );
  const n = peaks.length;
  return (
    <svg viewBox={`0 0 ${n} 44`} preserveAspectRatio="none" aria-hidden="true">
      <clipPath id={`${id}p`} className="wave-played-clip">
        <rect x={0} y={0} width={0} height={44} />
      </clipPath>
      <clipPath id={`${id}r`} className="wave-rest-clip">
        <rect x={0} y={0} width={n} height={44} />
      </clipPath>
      <path className="wave-played" d={d} data-bins={n} clipPath={`url(#${id}p)`} />
      <path className="wave-rest" d={d} clipPath={`url(#${id}r)`} />
    </svg>
  );
}

export function SeekBar({ position, duration, disabled, waveform, onSeek }: SeekBarProps) {
  const head = useMemo(() => new PlayHead(), []);
  useEffect(() => () => head.dispose(), [head]);
  useLayoutEffect(() => head.follow(position, duration), [head, position, duration]);
  const seek = useRef(onSeek);
  seek.current = onSeek;
  const onSeekNow = useMemo(() => (seconds: number) => seek.current(seconds), []);
  return <SeekLane head={head} duration={duration} disabled={disabled} waveform={waveform} onSeek={onSeekNow} />;
}

interface SeekLaneProps {
  head: PlayHead;
  duration: number;
  disabled: boolean;
  waveform: Waveform | null;
  onSeek: (seconds: number) => void;
}

const SeekLane = memo(function SeekLane({ head, duration, disabled, waveform, onSeek }: SeekLaneProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const off = disabled || duration <= 0;
  const wave = !!waveform && waveform.peaks.length > 0 && duration > 0;
  // the head finds its parts again whenever they may have changed
  useLayoutEffect(() => head.bind(ref.current), [head, wave, off, waveform]);
  useEffect(() => () => head.bind(null), [head]);

  const secondsAt = (x: number) => {
    const r = ref.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (x - r.left) / r.width)) * duration;
  };
  const drag = (s: number | null) => {
    setDragged(s);
    head.drag(s);
  };
  const down = (e: PointerEvent) => {
    if (off) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag(secondsAt(e.clientX));
  };
  const move = (e: PointerEvent) => {
    if (off) return;
    const s = secondsAt(e.clientX);
    setHover(s);
    if (dragged !== null) drag(s);
  };
  const up = (e: PointerEvent) => {
    if (off || dragged === null) return;
    const s = secondsAt(e.clientX);
    setDragged(null);
    head.hold(s);
    onSeek(s);
  };

  const tip = off ? null : (dragged ?? hover);
  const cls = ['seekbar', off && 'off', dragged !== null && 'dragging', wave && 'wave'].filter(Boolean).join(' ');
  return (
    <div
      ref={ref}
      className={cls}
      title={off ? undefined : 'Clique ou arraste para ir a outro ponto da música'}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => drag(null)}
      onPointerLeave={() => setHover(null)}
    >
      {wave ? (
        <>
          <WaveLines peaks={waveform.peaks} />
          {waveform.marks.map((m) => (
            <div key={`${m.at_s}-${m.section}`} className="wave-mark" style={{ left: `${(m.at_s / duration) * 100}%` }}>
              <span>{m.name}</span>
            </div>
          ))}
          <div className="wave-head" style={{ left: 0, willChange: 'transform' }} />
        </>
      ) : (
        <div className="seek-track">
          <canvas className="seek-played" style={{ display: 'block', width: '100%', height: '100%' }} />
        </div>
      )}
      {!off && !wave && <div className="seek-knob" />}
      {tip !== null && (
        <div className="seek-tip" style={{ left: `${(tip / duration) * 100}%` }}>
          {formatTime(tip)}
        </div>
      )}
    </div>
  );
});
