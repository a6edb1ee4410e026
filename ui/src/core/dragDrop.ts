// The web view's drag-and-drop events of the desktop window, loaded on demand by the screens
// that take dropped files. The window sends one event, "tavrilen://drag-drop", whose payload is
// {type: 'enter', paths} | {type: 'over'} | {type: 'drop', paths} | {type: 'leave'}.
import { listen } from './shellApi';

export type DragDropEvent =
  | { type: 'enter'; paths: string[] }
  | { type: 'over' }
  | { type: 'drop'; paths: string[] }
  | { type: 'leave' };

export const DRAG_DROP_EVENT = 'tavrilen://drag-drop';

/** Follows the current web view's drag-and-drop events; answers the function that stops.  [page] */
export function onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<() => void> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler(e.payload));
}
