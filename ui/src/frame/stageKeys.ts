// The keys of live playback (Space plays and pauses, Escape stops, the arrows and the page keys
// step through the setlist) and which focused element keeps a key for itself. A text field keeps
// every key once the user chose it (clicked it, typed in it or reached it with Tab); a field the
// page put the cursor in by itself leaves the keys to the stage until then. Sliders, radio
// buttons and lists keep the arrows and the page keys, which move them; Space and Escape still
// reach the stage there.
import { stepCommand, type Cmd } from '../core/commands';
import type { Snapshot } from '../core/types';

/** What a focused element does with the stage keys: `typing` keeps them all, `arrows` keeps the
    arrows and the page keys, `free` keeps none.  */
export type KeyTarget = 'typing' | 'arrows' | 'free';

export interface StageKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const OFFERED = 'offered';
const ARROW_INPUTS = new Set(['range', 'radio']);
const NOT_TYPED = new Set(['button', 'checkbox', 'color', 'file', 'image', 'reset', 'submit']);
const STEP_KEYS = new Set(['ArrowRight', 'ArrowLeft', 'PageDown', 'PageUp']);

/** The command a key sends from a focused element of kind `target`, or none.  */
export function stageKeyCommand(e: StageKey, target: KeyTarget, snap: Snapshot): Cmd | null {
  if (e.ctrlKey || e.altKey || e.metaKey || target === 'typing') return null;
  if (target === 'arrows' && STEP_KEYS.has(e.key)) return null;
  switch (e.key) {
    case ' ':
      return { cmd: snap.transport.state === 'playing' ? 'pause' : 'play' };
    case 'Escape':
      return { cmd: 'stop' };
    case 'ArrowRight':
    case 'PageDown':
      return stepCommand('next', snap.setlist);
    case 'ArrowLeft':
    case 'PageUp':
      return stepCommand('prev', snap.setlist);
    default:
      return null;
  }
}

/** The kind of a focused element, for stageKeyCommand.  */
export function keyTarget(el: Element | null): KeyTarget {
  if (!(el instanceof HTMLElement)) return 'free';
  if (el instanceof HTMLSelectElement) return 'arrows';
  const typed = el.isContentEditable || el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !NOT_TYPED.has(el.type) && !ARROW_INPUTS.has(el.type));
  if (typed) return el.dataset[OFFERED] !== undefined ? 'free' : 'typing';
  if (el instanceof HTMLInputElement && ARROW_INPUTS.has(el.type)) return 'arrows';
  return 'free';
}

/** Puts the cursor in `field` without scrolling, as an offer: the stage keys still work there
    until the user types in the field or clicks it, and the offer ends when the field loses the
    focus.  */
export function offerFocus(field: HTMLInputElement | HTMLTextAreaElement) {
  field.dataset[OFFERED] = '';
  const take = () => {
    delete field.dataset[OFFERED];
    for (const [ev, fn] of ends) field.removeEventListener(ev, fn);
  };
  const ends: [string, () => void][] = [
    ['input', take],
    ['pointerdown', take],
    ['blur', take],
  ];
  for (const [ev, fn] of ends) field.addEventListener(ev, fn);
  field.focus({ preventScroll: true });
}
