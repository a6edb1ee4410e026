// The floating notices: a stack at the foot of the window, left of the toasts, for notices that
// come and go while the musician works (the engine banner, a screen's notice). Floating, they
// never push a button away from under the finger.
import { createContext, useContext, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

/** The stack's element, once the frame has drawn it.  */
export const FloatNotices = createContext<HTMLElement | null>(null);

/** Shows `children` in the floating stack (in place until the stack exists).  */
export function FloatingNotice({ children }: { children: ReactNode }) {
  const stack = useContext(FloatNotices);
  return stack ? createPortal(children, stack) : <>{children}</>;
}
