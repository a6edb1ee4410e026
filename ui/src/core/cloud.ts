// The shell's cloud commands, one function each, and its "cloud-progress" event. A refusal
// arrives as the shell's text, unchanged.
import { invoke, listen } from './shellApi';
import type { CloudProgress } from './types';

export const cloudStatus = () => invoke('cloud_status');
export const cloudLoginStart = (email: string) => invoke('cloud_login_start', { email });
export const cloudLoginVerify = (email: string, code: string) => invoke('cloud_login_verify', { email, code });
export const cloudLoginGoogle = () => invoke('cloud_login_google');
export const cloudLogout = () => invoke('cloud_logout');
export const cloudOpenAccount = () => invoke('cloud_open_account');
export const cloudSongs = () => invoke('cloud_songs');
export const cloudUpload = (name: string, root: string) => invoke('cloud_upload', { name, root });
export const cloudUploadZip = (path: string, name: string) => invoke('cloud_upload_zip', { path, name });
/** Stops the upload under way; the next one starts afresh.  */
export const cloudCancel = () => invoke('cloud_cancel');
/** The zip the user picks, or null when the dialog is closed.  */
export const cloudPickZip = () => invoke('cloud_pick_zip');
export const cloudCheckZip = (path: string) => invoke('cloud_check_zip', { path });
/** Brings a song back into the library folder `root`.  */
export const cloudDownload = (name: string, root: string) => invoke('cloud_download', { name, root });
/** Saves a song's original zip where the user picks: the path, or null when the dialog is closed.  */
export const cloudDownloadZip = (name: string) => invoke('cloud_download_zip', { name });
export const cloudDelete = (name: string) => invoke('cloud_delete', { name });
/** A song's sections, built by the cloud from its click and guide tracks.  */
export const cloudSections = (name: string, root: string, files: string[]) => invoke('cloud_sections', { name, root, files });

/** Follows the upload and download progress; answers the function that stops following it.  [page] */
export function onCloudProgress(handler: (p: CloudProgress) => void): Promise<() => void> {
  return listen<CloudProgress>('cloud-progress', (e) => handler(e.payload));
}
