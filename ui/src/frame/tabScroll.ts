// Each tab keeps its own scroll: a tab opens where the musician last left it (at its top the
// first time), never at the scroll of the tab open before it.
import { useCallback, useLayoutEffect, useRef } from 'react';

// What the user does to scroll by hand; it ends a restore still waiting for the screen to grow.
const BY_HAND = ['wheel', 'pointerdown', 'keydown', 'touchstart'];

/** Scrolls `box` to `top`. A screen still filling in (a list arriving) may not reach that far
    yet: the scroll then follows the screen as it grows, until it gets there or the user scrolls.
    Answers what stops the following.  */
export function restoreScroll(box: HTMLElement, top: number): () => void {
  box.scrollTop = top;
  if (box.scrollTop >= top - 1) return () => {};
  const grown = new ResizeObserver(() => {
    box.scrollTop = top;
    if (box.scrollTop >= top - 1) stop();
  });
  const stop = () => {
    grown.disconnect();
    for (const ev of BY_HAND) box.removeEventListener(ev, stop);
  };
  for (const child of box.children) grown.observe(child);
  for (const ev of BY_HAND) box.addEventListener(ev, stop);
  return stop;
}

/** The scroll of every tab of `box`: answers the box's ref, its scroll handler and `leave`,
    which records the open tab's place before another tab opens.  */
export function useTabScroll<T extends string>(tab: T) {
  const box = useRef<HTMLElement>(null);
  const places = useRef(new Map<T, number>());
  const open = useRef(tab);
  useLayoutEffect(() => {
    open.current = tab;
    const el = box.current;
    if (!el) return;
    return restoreScroll(el, places.current.get(tab) ?? 0);
  }, [tab]);
  const onScroll = useCallback(() => {
    if (box.current) places.current.set(open.current, box.current.scrollTop);
  }, []);
  return { box, onScroll, leave: onScroll };
}
