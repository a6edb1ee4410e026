// The Arranjo screen's working copy of the song map, the unsaved maps kept per song, and the
// base of arrangement edits.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { SongMap } from '../core/types';
import { clone } from './mapRules';

/** Unsaved working maps, one per song, kept while the page lives: a song left with unsaved
    sections (the next song loaded by itself at the end, another song opened, another tab) shows
    them again when it is opened, until they are saved or discarded.  */
export class KeptMaps {
  private maps_ = new Map<string, SongMap>();
  private listeners_ = new Set<() => void>();
  private version_ = 0;

  get(song: string): SongMap | undefined {
    return this.maps_.get(song);
  }

  has(song: string): boolean {
    return this.maps_.has(song);
  }

  keep(song: string, map: SongMap): void {
    this.maps_.set(song, map);
    this.changed();
  }

  drop(song: string): void {
    if (this.maps_.delete(song)) this.changed();
  }

  /** Counts changes, for useSyncExternalStore.  */
  version = (): number => this.version_;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners_.add(listener);
    return () => this.listeners_.delete(listener);
  };

  private changed(): void {
    this.version_ += 1;
    for (const l of [...this.listeners_]) l();
  }
}

/** The page's kept maps.  */
export const keptMaps = new KeptMaps();

/** Follows the kept maps: re-renders when one is kept or dropped.  */
export function useKeptMaps(): KeptMaps {
  useSyncExternalStore(keptMaps.subscribe, keptMaps.version);
  return keptMaps;
}

export interface WorkingMap {
  map: SongMap | null;
  dirty: boolean;
  /** Edits the song's kept map (made from the host's map at the first edit).  */
  edit: (change: (m: SongMap) => SongMap) => void;
  discard: () => void;
  /** Shows a change sent from a clean map, without keeping it, until the host's map changes.  */
  preview: (change: (m: SongMap) => SongMap) => void;
  /** Drops the change shown by preview() (the host refused it).  */
  dropPreview: () => void;
}

/** The loaded song's working map: its kept map when it has unsaved changes, else the host's map
    (with a change on its way shown over it).  */
export function useWorkingMap(host: SongMap | null, songName: string | null): WorkingMap {
  const key = `${JSON.stringify(host ?? null)}|${songName ?? ''}`;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const hostCopy = useMemo(() => (host ? clone(host) : null), [key]);
  const hostRef = useRef(hostCopy);
  hostRef.current = hostCopy;
  const kept = useKeptMaps();
  const keyRef = useRef(key);
  keyRef.current = key;
  // A change on its way over a clean map, shown until the host's map changes (the snapshot that
  // carries it) or the host refuses it.
  const [shown, setShown] = useState<{ song: string; key: string; map: SongMap } | null>(null);
  const edit = useCallback(
    (change: (m: SongMap) => SongMap) => {
      if (songName === null) return;
      const base = kept.get(songName) ?? hostRef.current;
      if (base) kept.keep(songName, change(clone(base)));
    },
    [kept, songName],
  );
  const discard = useCallback(() => {
    if (songName !== null) kept.drop(songName);
  }, [kept, songName]);
  const preview = useCallback(
    (change: (m: SongMap) => SongMap) => {
      const host = hostRef.current;
      const at = keyRef.current;
      if (songName === null || !host) return;
      setShown((cur) => ({ song: songName, key: at, map: change(clone(cur?.song === songName && cur.key === at ? cur.map : host)) }));
    },
    [songName],
  );
  const dropPreview = useCallback(() => setShown(null), []);
  const own = songName !== null ? kept.get(songName) : undefined;
  const over = shown && shown.song === songName && shown.key === key ? shown.map : null;
  return { map: own ?? over ?? hostCopy, dirty: own !== undefined, edit, discard, preview, dropPreview };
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
