// The shell's update commands and their progress event.
import { asError } from './bridge';
import { invoke, listen } from './shellApi';

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

export interface UpdateProgress {
  done: number;
  total: number | null;
}

export async function checkUpdate(): Promise<UpdateInfo | null> {
  return (await invoke<UpdateInfo | null>('update_check')) ?? null;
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
