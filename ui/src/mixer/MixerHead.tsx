// The mixer's head line: the song, its track count, the count-in and auto-advance boxes, the
// touch screen's adjusters button and the group editor's button; drawn again only when one of
// its own values changes.
import { memo } from 'react';
import { Chip } from '../controls/controls';
import type { Send } from '../core/commands';

export interface MixerHeadProps {
  songName: string | null;
  tracks: number;
  groups: number;
  /** The current row's count-in, or null when the row has none to set.  */
  countIn: boolean | null;
  autoAdvance: boolean;
  stopped: boolean;
  locked: boolean;
  touch: boolean;
  /** Whether a setlist row is current (it has adjusters), and whether they differ from the recording.  */
  hasRow: boolean;
  adjusted: boolean;
  sheet: boolean;
  onSheet: () => void;
  onEditor: () => void;
  send: Send;
}

export const MixerHead = memo(function MixerHead({
  songName, tracks, groups, countIn, autoAdvance, stopped, locked, touch, hasRow, adjusted, sheet, onSheet, onEditor, send,
}: MixerHeadProps) {
  return (
    <div className="mixer-head">
      <h2>{songName}</h2>
      {!touch && <Chip tone="info">{tracks} faixas</Chip>}
      <span className="spacer" />
      {countIn !== null && (
        <label
          className="check"
          title={
            stopped
              ? 'Ligada: a música começa com a contagem (ex.: Intro, 1, 2, 3, 4). Desligada: começa direto no primeiro tempo. Vale para esta música em todos os setlists.'
              : 'Pare a música para mudar'
          }
        >
          <input type="checkbox" checked={countIn} disabled={locked || !stopped} onChange={(e) => void send({ cmd: 'set_count_in', on: e.target.checked })} />
          Contagem antes da música
        </label>
      )}
      <label className="check">
        <input type="checkbox" checked={autoAdvance} onChange={(e) => void send({ cmd: 'set_auto_advance', on: e.target.checked })} />
        Avançar sozinho para a próxima
      </label>
      {touch && hasRow && (
        <button aria-pressed={sheet} onClick={onSheet}>
          {adjusted ? 'Tom e andamento •' : 'Tom e andamento'}
        </button>
      )}
      <button disabled={locked} title="Juntar faixas num fader só (ex.: Teclados, Vozes)" onClick={onEditor}>
        {groups ? `Grupos (${groups})` : 'Grupos'}
      </button>
      {!touch && (
        <span
          className="muted"
          title="Volume, balanço, mute, solo e o fader do VS vão para o song.json da pasta desta música assim que você mexe. Cada música guarda a sua mix."
        >
          A mix desta música é salva sozinha
        </span>
      )}
    </div>
  );
});
