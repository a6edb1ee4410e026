// The key, tempo and click-subdivision adjusters of the current setlist row, drawn again only
// when one of their own values changes.
import { memo } from 'react';
import { KeyStepper, TempoStepper } from '../controls/AdjustStepper';
import type { Send } from '../core/commands';

const EPS = 0.000001;
const SUBS: [number, string][] = [
  [1, 'Normal'],
  [2, 'Colcheia'],
  [3, 'Tercina'],
  [4, 'Semicolcheia'],
];

/** Whether the row plays in another key, tempo or subdivision than the recording's.  */
export function rowAdjusted(transpose: number, speed: number, sub: number): boolean {
  return transpose !== 0 || Math.abs(speed - 1) > EPS || sub !== 1;
}

export interface AdjusterRackProps {
  /** The row's name: a new row starts the steppers afresh.  */
  rowName: string;
  transpose: number;
  speed: number;
  bpm: number | null | undefined;
  sub: number;
  /** The row's key or tempo change is still being prepared.  */
  pending: boolean;
  percent: number | null;
  disabled: boolean;
  reason: string | null;
  /** On a touch screen the rack is a sheet with a button that closes it.  */
  touch: boolean;
  onClose: () => void;
  send: Send;
}

export const AdjusterRack = memo(function AdjusterRack({
  rowName, transpose, speed, bpm, sub, pending, percent, disabled, reason, touch, onClose, send,
}: AdjusterRackProps) {
  return (
    <div className={touch ? 'adj-rack adj-sheet' : 'adj-rack'}>
      {touch && <button onClick={onClose}>Pronto</button>}
      <KeyStepper
        semitones={transpose}
        pending={pending && transpose !== 0}
        percent={percent}
        disabled={disabled}
        reason={reason}
        resetKey={rowName}
        onApply={(semitones) => send({ cmd: 'set_transpose', semitones })}
      />
      <TempoStepper
        speed={speed}
        bpm={bpm}
        pending={pending && Math.abs(speed - 1) > EPS}
        percent={percent}
        disabled={disabled}
        reason={reason}
        resetKey={rowName}
        onApply={(f) => send({ cmd: 'set_tempo', speed: f })}
      />
      <div className="adj" title={reason ?? 'Toques mais fracos entre os tempos do clique (vale para o clique do app e o das multitracks)'}>
        <div className="adj-head">
          <span className="muted">Subdivisão</span>
        </div>
        <div className="seg" role="radiogroup" aria-label="Subdivisão do clique">
          {SUBS.map(([n, label]) => (
            <button
              key={n}
              role="radio"
              aria-checked={sub === n}
              className={sub === n ? 'on' : ''}
              disabled={disabled}
              onClick={() => void send({ cmd: 'set_click_sub', sub: n })}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
});
