// The section bar under the header: the loaded song's sections as a lane of buttons sized by
// their bars, the live position in the current one, and jumps or queued jumps between them.
// Without sections the bar stays as an empty lane of the same height, so the tabs below never
// move when a song and its sections arrive.
import { useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { sectionColour } from '../lib/colours';

const MODE_KEY = 'tavrilen.jumpAtEnd';

function readMode(): boolean {
  try {
    return localStorage.getItem(MODE_KEY) === '1';
  } catch {
    return false;
  }
}

/** The beats left before a change as the bar shows them.  */
export function beatsLeft(changeBeatsLeft: number | null | undefined): number | null {
  if (changeBeatsLeft === null || changeBeatsLeft === undefined) return null;
  return Math.max(1, Math.ceil(changeBeatsLeft - 0.05));
}

export function SectionBar({ snap, send }: { snap: Snapshot; send: Send }) {
  const [atEnd, setAtEnd] = useState(readMode);
  const a = snap.arrangement;
  if (!a || snap.song_name === null || a.map.sections.length === 0) {
    return (
      <section className="secbar idle" aria-hidden="true">
        <div className="secbar-lane" />
        <div className="secbar-info" />
      </section>
    );
  }

  const status = a.status;
  const live = snap.transport.state !== 'stopped' && status !== null;
  const sections = [...a.map.sections].sort((x, y) => x.start_bar - y.start_bar);
  const currentStart = live ? (sections.find((s) => s.id === status.section)?.start_bar ?? -1) : -1;
  const label = a.setlist?.own ? 'próprio deste setlist' : (a.map.arrangements[a.map.active]?.name ?? null);
  const queued = live ? status.queued_section : null;
  const left = live ? beatsLeft(status.change_beats_left) : null;
  const leftText = left === null ? '…' : String(left);

  const flipMode = () => {
    const next = !atEnd;
    setAtEnd(next);
    try {
      localStorage.setItem(MODE_KEY, next ? '1' : '0');
    } catch {
      /* the mode then lasts only this page */
    }
  };

  const lane = sections.map((s) => {
    const now = live && s.id === status.section;
    const isQueued = queued !== null && s.id === queued;
    const next = live && !isQueued && queued === null && s.id === status.next_section;
    const done = live && !now && s.start_bar < currentStart;
    const cls = ['secbar-sec', now && 'now', isQueued && 'queued', next && 'next', done && 'done'].filter(Boolean).join(' ');
    let small: string;
    if (isQueued) small = `na fila · ${leftText} tempos`;
    else if (now) small = `compasso ${status.bar} de ${status.bars}${status.looping ? ' · em loop' : ''}`;
    else if (next) small = 'a seguir';
    else small = `${s.bars} comp.`;
    const title = !live
      ? 'Toque a música para pular entre as seções'
      : atEnd
        ? isQueued
          ? 'Tira esta seção da fila'
          : 'Entra no fim da seção atual'
        : 'Salta para esta seção no próximo compasso';
    const tap = () => {
      if (atEnd) void send({ cmd: 'queue_jump', section: isQueued ? null : s.id });
      else void send({ cmd: 'jump_to_section', section: s.id });
    };
    return (
      <button
        key={s.id}
        role="listitem"
        className={cls}
        style={{ flexGrow: Math.max(1, s.bars), ['--sc' as string]: sectionColour(s.name) }}
        disabled={!live || snap.locked}
        title={title}
        onClick={tap}
      >
        {now && <span className="secbar-fill" style={{ width: `${(status.bar / Math.max(1, status.bars)) * 100}%` }} />}
        <b>{s.name}</b>
        <small>{small}</small>
      </button>
    );
  });

  let info = null;
  if (live && queued !== null) {
    info = (
      <span>
        Vai para <b>{status.queued_name}</b> no fim de {status.section_name} — faltam <b>{leftText}</b> tempos{' '}
        <button disabled={snap.locked} onClick={() => void send({ cmd: 'queue_jump', section: null })}>
          Cancelar
        </button>
      </span>
    );
  } else if (live && status.swap_pending && left !== null) {
    info = (
      <span>
        Mudando para <b>{status.next_section_name}</b> em <b>{left}</b> tempos
      </span>
    );
  } else if (live) {
    info = <span>{atEnd ? 'Toque numa seção para pôr na fila — entra no fim da seção atual' : 'Toque numa seção para pular — muda no próximo compasso'}</span>;
  }

  return (
    <section className="secbar">
      <div className="secbar-lane" role="list" aria-label="Seções da música">
        {lane}
      </div>
      <div className="secbar-info">
        {label !== null && (
          <span>
            Arranjo: <b>{label}</b>
          </span>
        )}
        {info}
        <label className="secbar-mode" title="Como o toque numa seção funciona">
          <input type="checkbox" checked={atEnd} onChange={flipMode} /> Entrar no fim da seção
        </label>
      </div>
    </section>
  );
}
