// Pure rules of the loop screen: the filter, the tempo text, guessing tempo and metre from a
// chosen file, the tempo check of the import form and the setlist choices of the add panel.
import type { LoopItem, SetlistView } from '../core/types';
import { entryValue } from '../lib/numberEntry';

export type MeterFilter = 'todos' | '4/4' | '6/8';

/** The tempo as the core writes it, with a decimal comma; "?" without one.  */
export function tempoText(bpm: number | null | undefined): string {
  return bpm === null || bpm === undefined || !Number.isFinite(bpm) ? '?' : String(bpm).replace('.', ',');
}

export function tempoTag(bpm: number | null | undefined): string {
  const t = tempoText(bpm);
  return t === '?' ? 'BPM ?' : `${t} BPM`;
}

export function loopMatches(item: LoopItem, filter: MeterFilter, search: string): boolean {
  if (filter !== 'todos' && item.meter !== filter) return false;
  const q = search.trim().toLowerCase();
  if (q === '') return true;
  if ((item.name ?? '').toLowerCase().includes(q)) return true;
  return typeof item.bpm === 'number' && Number.isFinite(item.bpm) && String(item.bpm).startsWith(q);
}

/** The tempo text a path names ("72,5 BPM", "120bpm"), or null.  */
export function guessBpm(path: string): string | null {
  const m = /(\d+(?:[.,]\d+)?)\s*bpm/i.exec(path);
  return m ? m[1] : null;
}

export function guessSixEight(path: string): boolean {
  return /6[_./x-]8/i.test(path);
}

/** The tempo of a BPM text, or null when it is not a tempo from 20 to 300.  */
export function validLoopBpm(text: string): number | null {
  return entryValue(text, { whole: false, min: 20, max: 300 });
}

/** The setlists a loop can go into (the saved ones, then the open one, each once; blank names
    left out) and the one chosen first: the open one when it has rows.  */
export function setlistChoices(sl: Pick<SetlistView, 'name' | 'rows' | 'saved'> | null | undefined): { names: string[]; first: string | null } {
  const names: string[] = [];
  const open = sl?.name ?? '';
  for (const n of [...(sl?.saved ?? []), open]) if (n.trim() !== '' && !names.includes(n)) names.push(n);
  const first = open.trim() !== '' && (sl?.rows?.length ?? 0) > 0 ? open : names[0] ?? null;
  return { names, first };
}
