// The page's own copy of the desktop shell's script API. The shell (the window, or the
// tavrilen-bridge test server) puts its bridge object on the page before any page script runs:
//
//   window.__TAVRILEN__ = {
//     invoke(name, args)      -> Promise of the command's answer (null when it answers nothing);
//                                rejects with the command's error text
//     listen(event, handler)  -> Promise of the function that stops listening;
//                                handler({event, payload})
//     unlisten(event, id)     -> stops a listener by id
//   }
//
// Nothing else of the page touches the global.
import type { ShellAnswer, ShellArgs, ShellCommand } from './commands';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<(() => void) | number> | (() => void) | number;
  unlisten(event: string, id: number): unknown;
}

declare global {
  interface Window {
    __TAVRILEN__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TAVRILEN__;
}

/** The arguments of a command, left out when it takes none.  */
type ArgsParam<N extends ShellCommand> = Record<string, never> extends ShellArgs<N> ? [args?: ShellArgs<N>] : [args: ShellArgs<N>];

/** Calls a named shell command. A refusal arrives as the shell's text.  [page] */
export async function invoke<N extends ShellCommand>(name: N, ...[args]: ArgsParam<N>): Promise<ShellAnswer<N>> {
  const b = shellBridge();
  if (!b) throw new Error('o app não está disponível nesta página');
  return (await b.invoke(name, args ?? {})) as ShellAnswer<N>;
}

/** Follows a shell event; answers the function that stops following it.  [page] */
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
  const b = shellBridge();
  if (!b) return () => {};
  const stop = await b.listen(event, handler as (e: ShellEvent) => void);
  return () => {
    if (typeof stop === 'function') stop();
    else b.unlisten(event, stop);
  };
}
