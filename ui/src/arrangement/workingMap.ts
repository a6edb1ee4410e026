// The Arranjo screen's working copy of the song map and the base of arrangement edits.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SongMap } from '../core/types';
import { clone } from './mapRules';

export interface WorkingMap {
  map: SongMap | null;
  dirty: boolean;
  edit: (change: (m: SongMap) => SongMap) => void;
  discard: () => void;
}

/** Follows the host's map while clean; an edit makes it dirty until discard().  */
export function useWorkingMap(host: SongMap | null, songName: string | null): WorkingMap {
  const key = `${JSON.stringify(host ?? null)}|${songName ?? ''}`;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const hostCopy = useMemo(() => (host ? clone(host) : null), [key]);
  const hostRef = useRef(hostCopy);
  hostRef.current = hostCopy;
  const [w, setW] = useState<{ dirty: boolean; local: SongMap | null }>({ dirty: false, local: null });
  useEffect(() => setW({ dirty: false, local: null }), [songName]);
  const edit = useCallback((change: (m: SongMap) => SongMap) => {
    setW((cur) => {
      const base = cur.dirty ? cur.local : hostRef.current;
      if (!base) return cur;
      return { dirty: true, local: change(clone(base)) };
    });
  }, []);
  const discard = useCallback(() => setW({ dirty: false, local: null }), []);
  return { map: w.dirty ? w.local : hostCopy, dirty: w.dirty, edit, discard };
}

/** The map an arrangement edit starts from: the host's map, or, while an earlier edit is on its
    way and no snapshot has shown a new host map yet, the map that edit sent. A refusal drops
    the remembered map.  */
export class EditBase {
  private sent_: { map: SongMap; hostKey: string } | null = null;

  base(host: SongMap, hostKey: string): SongMap {
    if (this.sent_ && this.sent_.hostKey === hostKey) return clone(this.sent_.map);
    this.sent_ = null;
    return clone(host);
  }

  /** Remembers the map an edit sent, against the host map it was computed from.  */
  sent(map: SongMap, hostKey: string): void {
    this.sent_ = { map: clone(map), hostKey };
  }

  /** A refused edit leaves nothing to build on.  */
  refused(): void {
    this.sent_ = null;
  }
}
