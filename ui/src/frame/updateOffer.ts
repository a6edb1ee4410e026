// The update banner's rules without React: postponement records and progress percent.

export const POSTPONE_KEY = 'tavrilen.update.depois';
export const POSTPONE_MS = 72_000_000; // 20 hours
export const FIRST_CHECK_MS = 8_000;
export const CHECK_EVERY_MS = 21_600_000; // 6 hours

/** True when `version` was postponed less than 20 hours before `now`.  */
export function isPostponed(record: string | null, version: string, now: number): boolean {
  if (!record) return false;
  const bar = record.lastIndexOf('|');
  if (bar < 0) return false;
  const t = Number(record.slice(bar + 1));
  return record.slice(0, bar) === version && Number.isFinite(t) && now - t < POSTPONE_MS;
}

export function postponeRecord(version: string, now: number): string {
  return `${version}|${now}`;
}

/** The percent a progress event sets, or null when it changes nothing (no or zero total).  */
export function progressPercent(done: number, total: number | null): number | null {
  if (!total) return null;
  return Math.min(100, Math.round((done / total) * 100));
}
