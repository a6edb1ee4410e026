// The window's file drag-and-drop events, loaded on demand by the screens that take dropped
// files. The shell delivers them as the event "drag-drop" with {type, paths}.
import { listen } from './shellApi';

export type DropKind = 'enter' | 'over' | 'drop' | 'leave';
export interface DropEvent {
  type: DropKind;
  paths: string[];
}

/** Follows the drag-and-drop events; answers the function that stops following them.  */
export async function onDragDrop(handler: (e: DropEvent) => void): Promise<() => void> {
  return listen<Partial<DropEvent>>('drag-drop', (e) => {
    const p = e.payload ?? {};
    const type = p.type;
    if (type !== 'enter' && type !== 'over' && type !== 'drop' && type !== 'leave') return;
    handler({ type, paths: Array.isArray(p.paths) ? p.paths.map(String) : [] });
  });
}
