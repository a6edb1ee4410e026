// The checklist's status chips and the tick map kept in local storage.
export type EnvStatus = 'ok' | 'warn' | 'unknown' | 'manual';

export interface EnvItem {
  id: string;
  title: string;
  status: EnvStatus;
  detail: string;
  how: string;
}

export interface EnvData {
  items: EnvItem[];
  portable: boolean;
  data_dir: string;
}

export const TICKS_KEY = 'tavrilen-env-ticks';

export const STATUS_CHIPS: Record<EnvStatus, { tone?: string; label: string }> = {
  ok: { tone: 'ok', label: 'OK' },
  warn: { tone: 'warn', label: 'Ajustar' },
  unknown: { label: 'Não deu para ver' },
  manual: { tone: 'info', label: 'Conferir' },
};

export type TickMap = Record<string, boolean>;

/** The stored tick map; anything missing or unreadable gives an empty map.  */
export function readTicks(storage: Pick<Storage, 'getItem'> | null): TickMap {
  try {
    const v: unknown = JSON.parse(storage?.getItem(TICKS_KEY) ?? '');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: TickMap = {};
    for (const [k, b] of Object.entries(v)) if (typeof b === 'boolean') out[k] = b;
    return out;
  } catch {
    return {};
  }
}

/** Stores one tick, keeping the other entries; a failed write is ignored.  */
export function writeTick(storage: Pick<Storage, 'setItem'> | null, ticks: TickMap, id: string, on: boolean): TickMap {
  const next = { ...ticks, [id]: on };
  try {
    storage?.setItem(TICKS_KEY, JSON.stringify(next));
  } catch {
    /* storage full or unavailable: the tick holds for this visit */
  }
  return next;
}

/** The "how to" line: only for items that are not ok and carry one.  */
export function howLine(item: EnvItem): string | null {
  return item.status !== 'ok' && item.how ? `Como ajustar: ${item.how}` : null;
}

export function dataLine(d: EnvData): string {
  return d.portable ? `Modo portátil: ${d.data_dir}` : `Dados do app em ${d.data_dir}`;
}
