// StatePoller: one per frame. Asks for a snapshot at once and then every interval, at most one
// request in flight; gives the screens a new `snap` only when the hot part's JSON text or the
// identity of a cold part changed, so an unchanged state redraws nothing. `send` carries one
// command and shows a refusal as the error toast.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import type { CallCore } from './bridge';
import { CodeLockedOut, CodeRefused, callCore, fetchSnapshot, readPhoneCode } from './bridge';
import type { Cmd, Send } from './commands';
import type { Snapshot } from './types';
import { COLD_KEYS } from './types';

export interface PollerState {
  snap: Snapshot | null;
  toast: string | null;
  offline: boolean;
  badKey: boolean;
  locked: boolean;
}

export interface PollerDeps {
  call: CallCore;
  now: () => number;
  readCode: () => string;
}

const LOCKOUT_MS = 61_000;

/** The JSON text of a snapshot without its six cold keys.  [page] */
export function hotText(s: Snapshot): string {
  const hot: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(s)) {
    if (!(COLD_KEYS as readonly string[]).includes(k)) hot[k] = v;
  }
  return JSON.stringify(hot);
}

export class PollerCore {
  private state_: PollerState = { snap: null, toast: null, offline: false, badKey: false, locked: false };
  private inFlight_ = false;
  private last_: Snapshot | null = null;
  private lastHot_ = '';
  private refusedCode_: string | null = null;
  private pauseUntil_ = 0;
  private listeners_ = new Set<() => void>();

  constructor(private readonly deps: PollerDeps) {}

  get state(): PollerState {
    return this.state_;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners_.add(fn);
    return () => this.listeners_.delete(fn);
  };

  private set_(patch: Partial<PollerState>): void {
    const s = this.state_;
    let changed = false;
    for (const [k, v] of Object.entries(patch)) {
      if ((s as unknown as Record<string, unknown>)[k] !== v) changed = true;
    }
    if (!changed) return;
    this.state_ = { ...s, ...patch };
    for (const fn of this.listeners_) fn();
  }

  private onCodeFailure_(e: unknown): boolean {
    if (e instanceof CodeLockedOut) {
      this.pauseUntil_ = this.deps.now() + LOCKOUT_MS;
      this.set_({ badKey: true, locked: true });
      return true;
    }
    if (e instanceof CodeRefused) {
      this.refusedCode_ = this.deps.readCode();
      this.set_({ badKey: true, locked: false });
      return true;
    }
    return false;
  }

  /** One polling step; answers when it is done (at once when it is skipped).  [page] */
  step = async (): Promise<void> => {
    if (this.inFlight_) return;
    if (this.refusedCode_ !== null && this.deps.readCode() === this.refusedCode_) return;
    if (this.deps.now() < this.pauseUntil_) return;
    this.inFlight_ = true;
    try {
      const snap = await fetchSnapshot(this.last_, this.deps.call);
      const hot = hotText(snap);
      const last = this.last_;
      const same =
        last !== null &&
        hot === this.lastHot_ &&
        COLD_KEYS.every((k) => (snap as unknown as Record<string, unknown>)[k] === (last as unknown as Record<string, unknown>)[k]);
      this.refusedCode_ = null;
      if (same) {
        this.set_({ offline: false, badKey: false, locked: false });
      } else {
        this.last_ = snap;
        this.lastHot_ = hot;
        this.set_({ snap, offline: false, badKey: false, locked: false });
      }
    } catch (e) {
      if (!this.onCodeFailure_(e)) this.set_({ offline: true });
    } finally {
      this.inFlight_ = false;
    }
  };

  /** Sends one command; true when the core took it, false after its text went to the toast.  [page] */
  send = async (cmd: Cmd): Promise<boolean> => {
    try {
      await this.deps.call(cmd);
    } catch (e) {
      this.onCodeFailure_(e);
      this.set_({ toast: e instanceof Error ? e.message : String(e) });
      return false;
    }
    void this.step();
    return true;
  };

  clearToast = (): void => {
    this.set_({ toast: null });
  };
}

export interface StatePoller extends PollerState {
  send: Send;
  clearToast: () => void;
  refresh: () => void;
}

/** The frame's poller: starts at mount, stops its timer at unmount.  [page] */
export function useStatePoller(interval = 80, call: CallCore = callCore): StatePoller {
  const core = useMemo(() => new PollerCore({ call, now: () => Date.now(), readCode: readPhoneCode }), [call]);
  useEffect(() => {
    void core.step();
    const t = setInterval(() => void core.step(), interval);
    return () => clearInterval(t);
  }, [core, interval]);
  const state = useSyncExternalStore(core.subscribe, () => core.state);
  return useMemo(
    () => ({ ...state, send: core.send, clearToast: core.clearToast, refresh: () => void core.step() }),
    [state, core],
  );
}
