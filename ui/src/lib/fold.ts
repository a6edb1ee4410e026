/** A text folded for matching: decomposed, combining accents removed, lower case.  [page] */
export function fold(s: string): string {
  return s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}
