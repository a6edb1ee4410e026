// Pure rules of the library screens: the search, row lines, sizes, cloud rows and the upload
// queue's additions.
import type { CloudProgress, CloudSong, LibrarySong } from '../core/types';
import { fold } from '../lib/fold';

export function listSongs(songs: LibrarySong[], search: string): LibrarySong[] {
  const q = fold(search);
  return songs.filter((s) => fold(s.name).includes(q));
}

export function songLine(s: LibrarySong): string {
  return (
    `${s.tracks} faixas` +
    (s.has_click ? '' : ' · sem clique') +
    (s.has_guide_pt ? '' : ' · sem guia PT') +
    (s.has_guide_en ? '' : ' · sem guia EN')
  );
}

const PT = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 });

export function formatBytes(bytes: number): string {
  const b = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (b >= 1e9) return `${PT.format(b / 1e9)} GB`;
  const mb = Math.round(b / 1e6);
  return `${b > 0 ? Math.max(1, mb) : 0} MB`;
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

const AUDIO = /\.(wav|mp3|m4a|flac|ogg|aif|aiff)$/i;
export const ORIGINAL_ZIP = '_original.zip';

/** The small line of a cloud row, before the download note and the progress.  */
export function cloudLine(song: CloudSong): string {
  const files = Array.isArray(song.files) ? song.files : [];
  const tracks = files.filter((f) => AUDIO.test(f.path ?? '')).length;
  const zip = files.find((f) => f.path === ORIGINAL_ZIP);
  const size = Number(song.size) || 0;
  if (tracks > 0) return `${tracks} faixas · ${formatBytes(size - (zip ? Number(zip.size) || 0 : 0))}${zip ? ' · com o .zip original' : ''}`;
  return `Multitrack em .zip · ${formatBytes(size)}`;
}

export const hasOriginalZip = (song: CloudSong) => Array.isArray(song.files) && song.files.some((f) => f.path === ORIGINAL_ZIP);

/** A library song or a multitrack zip waiting to be sent.  */
export type UploadItem = { kind: 'song'; name: string } | { kind: 'zip'; name: string; path: string };

/** The queue after `add`: a name already queued or being sent is not added again.  */
export function addToQueue(queue: UploadItem[], current: UploadItem | null, items: UploadItem[]): UploadItem[] {
  const out = [...queue];
  for (const it of items) {
    if (current?.name === it.name || out.some((q) => q.name === it.name)) continue;
    out.push(it);
  }
  return out;
}

export function progressPercent(p: CloudProgress | null, name: string | null | undefined): number {
  if (!p || name === null || name === undefined || p.name !== name || !p.total) return 0;
  return Math.round((p.done / p.total) * 100);
}

/** The first dropped path that is a zip file.  */
export function droppedZip(paths: string[] | null | undefined): string | null {
  return (paths ?? []).find((p) => /\.zip$/i.test(p)) ?? null;
}
