// The upload queue: songs and zips sent to the cloud one after the other while the user keeps
// working; progress comes from the shell's "cloud-progress" events.
import { useCallback, useEffect, useRef, useState } from 'react';
import { cloudCancel, cloudUpload, cloudUploadZip, onCloudProgress } from '../core/cloud';
import type { CloudProgress } from '../core/types';
import { addToQueue, errorText, progressPercent, type UploadItem } from './libraryRules';

export interface UploadQueue {
  current: UploadItem | null;
  queue: UploadItem[];
  percent: number;
  pending: string[];
  error: string;
  add: (items: UploadItem[]) => void;
  cancel: () => void;
  clearError: () => void;
}

/** Follows "cloud-progress" while mounted; a listener that arrives after unmount stops at once.  */
export function useCloudProgress(on: (p: CloudProgress) => void, enabled = true): void {
  const cb = useRef(on);
  cb.current = on;
  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | null = null;
    let gone = false;
    void onCloudProgress((p) => cb.current(p)).then((s) => {
      if (gone) s();
      else stop = s;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [enabled]);
}

export function useUploadQueue(root: string | null, reload: () => Promise<void> | void, enabled: boolean): UploadQueue {
  const [queue, setQueue] = useState<UploadItem[]>([]);
  const [current, setCurrent] = useState<UploadItem | null>(null);
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<CloudProgress | null>(null);
  const running = useRef(false);
  const cancelled = useRef(false);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useCloudProgress(setProgress, enabled);

  useEffect(() => {
    if (running.current || current || queue.length === 0) return;
    const [item, ...rest] = queue;
    running.current = true;
    setQueue(rest);
    setCurrent(item);
    setProgress(null);
    void (async () => {
      try {
        if (item.kind === 'zip') await cloudUploadZip(item.path, item.name);
        else await cloudUpload(item.name, root ?? '');
      } catch (e) {
        if (!cancelled.current) setError(`${item.name}: ${errorText(e)}`);
      } finally {
        cancelled.current = false;
        running.current = false;
        setCurrent(null);
        await reloadRef.current();
      }
    })();
  }, [queue, current, root]);

  const add = useCallback(
    (items: UploadItem[]) => {
      setError('');
      setQueue((q) => addToQueue(q, currentRef.current, items));
    },
    [],
  );
  const currentRef = useRef(current);
  currentRef.current = current;
  const cancel = useCallback(() => {
    if (currentRef.current) cancelled.current = true;
    setQueue([]);
    void cloudCancel().catch(() => {});
  }, []);
  return {
    current,
    queue,
    percent: current ? progressPercent(progress, current.name) : 0,
    pending: [...queue.map((q) => q.name), ...(current ? [current.name] : [])],
    error,
    add,
    cancel,
    clearError: () => setError(''),
  };
}
