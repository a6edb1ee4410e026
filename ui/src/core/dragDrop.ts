// The window's file drag-and-drop events, loaded on demand by the screens that take dropped
// files (Separar and the cloud view). The desktop window sends one event, DRAG_DROP_EVENT, whose
// payload is {type: 'enter', paths} | {type: 'over'} | {type: 'drop', paths} | {type: 'leave'};
// paths are local file names.
import { listen } from './shellApi';

type DropKind = 'enter' | 'over' | 'drop' | 'leave';

/** One drag-and-drop event; `paths` is empty for "over" and "leave".  */
export interface DropEvent {
  type: DropKind;
  paths: string[];
}

const DRAG_DROP_EVENT = 'tavrilen://drag-drop';

/** Follows the window's drag-and-drop events, skipping payloads of another shape; answers the
    function that stops.  [page] */
export function onDragDrop(handler: (e: DropEvent) => void): Promise<() => void> {
  return listen<Partial<DropEvent> | null>(DRAG_DROP_EVENT, (e) => {
    const p = e.payload ?? {};
    const type = p.type;
    if (type !== 'enter' && type !== 'over' && type !== 'drop' && type !== 'leave') return;
    handler({ type, paths: Array.isArray(p.paths) ? p.paths.map(String) : [] });
  });
}
