// Files dropped on the window, for the screens that take them: loads the drag-and-drop module on
// demand, follows its events while the screen is shown and stops when it goes away.
import { useEffect, useRef, useState } from 'react';
import { env } from '../core/env';

/** Calls `onDrop` with the paths of every drop on the window while the calling screen is shown
    (only inside the desktop window). Answers whether files are being dragged over the window.  */
export function useFileDrop(onDrop: (paths: string[]) => void): boolean {
  const [over, setOver] = useState(false);
  const latest = useRef(onDrop);
  latest.current = onDrop;
  useEffect(() => {
    if (!env.shell) return;
    let gone = false;
    let stop: (() => void) | null = null;
    void import('../core/dragDrop')
      .then(({ onDragDrop }) =>
        onDragDrop((e) => {
          if (e.type === 'over') setOver(true);
          else if (e.type === 'leave') setOver(false);
          else if (e.type === 'drop') {
            setOver(false);
            latest.current(e.paths);
          }
        }),
      )
      .then((s) => {
        // a subscription that arrives after the screen went away ends at once
        if (gone) s();
        else stop = s;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return over;
}
