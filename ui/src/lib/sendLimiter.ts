// At most one command per control every 40 ms, carrying the latest value.
import type { RawCmd } from '../core/types';

export const SEND_WINDOW_MS = 40;

/** Takes commands of type C (the typed commands of the `send` it is given).  */
export class SendLimiter<C extends RawCmd = RawCmd> {
  private pending_ = new Map<string, C>();
  private timer_: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly send: (cmd: C) => unknown) {}

  /** Remembers the command under its control key; a key keeps the place it first took.  */
  enqueue = (key: string, cmd: C): void => {
    this.pending_.set(key, cmd);
    if (this.timer_ === null) this.timer_ = setTimeout(this.flush_, SEND_WINDOW_MS);
  };

  private flush_ = (): void => {
    this.timer_ = null;
    const cmds = [...this.pending_.values()];
    this.pending_.clear();
    for (const c of cmds) {
      // Results are not examined: a refusal already shows in the error toast.
      try {
        void Promise.resolve(this.send(c)).catch(() => {});
      } catch {
        /* as above */
      }
    }
  };

  dispose(): void {
    if (this.timer_ !== null) clearTimeout(this.timer_);
    this.timer_ = null;
    this.pending_.clear();
  }
}
