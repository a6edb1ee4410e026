// A button that ignores presses for a short moment after it appears or takes on another action.
// When a press puts a new control where the pointer is (a toggle that now switches off, "Aplicar"
// where "Voltar ao original" was, "Cancelar" of a job just started), the second press of a quick
// double click, or a second tap, lands on it: it must not do what the first press did not mean.
import { useLayoutEffect, useRef, useState, type ButtonHTMLAttributes } from 'react';

/** How long a control ignores presses after it appears or changes its action (ms).  */
const SETTLE_MS = 500;

/** When (on the events' clock) the pointer's current run of clicks began: a double click's
    second press belongs to the run its first press began.  */
let runStart = Number.NEGATIVE_INFINITY;
let following = false;

function followClickRuns() {
  if (following || typeof document === 'undefined') return;
  following = true;
  document.addEventListener(
    'mousedown',
    (e) => {
      if (e.detail <= 1) runStart = e.timeStamp;
    },
    true,
  );
}

/** Whether a press at `e` comes too soon for a control that took its action at `since`: within
    SETTLE_MS of it, or as a repeated click of a run that began before it.  */
function pressTooSoon(e: { timeStamp: number; detail: number }, since: number): boolean {
  return e.timeStamp - since < SETTLE_MS || (e.detail > 1 && runStart < since);
}

export interface SettledButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  /** The button's current action. Without it the quiet moment follows the button's appearance;
      with it, each change of the action (a switch that now switches off, actions that show).  */
  settleKey?: string | number | boolean;
}

/** A button that ignores presses that come too soon (see pressTooSoon); while it does, it
    carries the attribute data-settling.  */
export function SettledButton({ settleKey, onClick, ...rest }: SettledButtonProps) {
  const since = useRef(Number.NEGATIVE_INFINITY);
  const lastKey = useRef(settleKey);
  const [settling, setSettling] = useState(settleKey === undefined);
  useLayoutEffect(() => {
    followClickRuns();
    const changed = lastKey.current !== settleKey;
    lastKey.current = settleKey;
    if (settleKey !== undefined && !changed) return;
    since.current = performance.now();
    setSettling(true);
    const t = setTimeout(() => setSettling(false), SETTLE_MS);
    return () => clearTimeout(t);
  }, [settleKey]);
  return (
    <button
      {...rest}
      data-settling={settling ? '' : undefined}
      onClick={(e) => {
        if (pressTooSoon(e, since.current)) return;
        onClick?.(e);
      }}
    />
  );
}
