// The shell's update commands and their progress event.
import { asError } from './bridge';
import { invoke, listen } from './shellApi';
import type { UpdateInfo } from './types';

export type { UpdateInfo } from './types';

export interface UpdateProgress {
  done: number;
  total: number | null;
}

export async function checkUpdate(): Promise<UpdateInfo | null> {
  return (await invoke('update_check')) ?? null;
}

/** Downloads, verifies and installs; the program restarts on success.  [page] */
export async function installUpdate(): Promise<void> {
  try {
    await invoke('update_install');
  } catch (e) {
    throw asError(e);
  }
}

export function onUpdateProgress(handler: (p: UpdateProgress) => void): Promise<() => void> {
  return listen<UpdateProgress>('update-progress', (e) => handler(e.payload));
}
