// Where the page runs, decided once when it loads: inside the desktop shell, as the phone
// remote, or as a demonstration in a plain browser.
import { shellBridge } from './shellApi';

export interface PageEnv {
  shell: boolean;
  phonePath: boolean;
  phone: boolean;
  demo: boolean;
  touch: boolean;
}

export function detectEnv(loc: { pathname: string; port: string }, userAgent: string, hasShell: boolean): PageEnv {
  const phonePath = loc.pathname.startsWith('/remoto');
  const phone = phonePath && !hasShell && loc.port !== '1420';
  return {
    shell: hasShell,
    phonePath,
    phone,
    demo: !hasShell && !phone,
    touch: /android|iphone|ipad/i.test(userAgent),
  };
}

export const env: PageEnv =
  typeof window === 'undefined'
    ? { shell: false, phonePath: false, phone: false, demo: true, touch: false }
    : detectEnv(window.location, navigator.userAgent, shellBridge() !== undefined);
