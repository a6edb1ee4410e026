// The status and marks of a setlist row.
import type { SetlistRowView, SetlistView } from '../core/types';
import { keyLabel, tempoLabel } from '../lib/convert';

export function rowStatus(sl: SetlistView, i: number): string {
  const row = sl.rows[i];
  if (row.missing) return 'não está mais na biblioteca';
  if (sl.current === i) return 'tocando / carregada';
  if (sl.current !== null && i === sl.current + 1) return sl.next_preloaded ? 'próxima · já carregada' : 'próxima · carregando...';
  return '';
}

export function rowMarks(row: SetlistRowView): string[] {
  const marks: string[] = [];
  const speed = row.speed ?? 1;
  if (!row.missing) {
    if (row.own_arrangement) marks.push(' · ✎ arranjo próprio');
    if (row.transpose !== 0) marks.push(` · ♪ ${keyLabel(row.transpose)}`);
    if (Math.abs(speed - 1) > 0.000001) marks.push(` · ⏱ ${tempoLabel(speed, row.bpm)}`);
    if (row.transpose_pending) marks.push(' (preparando)');
  }
  if (row.is_loop) marks.push(' · loop: repete até passar para a próxima');
  return marks;
}
