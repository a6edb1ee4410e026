// What the Arranjo tab's cards share: the working map, its editing, and the screen's state.
import type { Send } from '../core/commands';
import type { Snapshot, SongMap } from '../core/types';

/** What the cards of the screen share.  */
export interface ArrCtx {
  snap: Snapshot;
  send: Send;
  map: SongMap;
  hostMap: SongMap;
  dirty: boolean;
  edit: (change: (m: SongMap) => SongMap) => void;
  locked: boolean;
  stopped: boolean;
  busy: boolean;
  frame: number;
  setNotice: (n: string | null) => void;
  runBusy: (action: () => Promise<void>) => Promise<void>;
  sectionName: (id: number) => string;
}
