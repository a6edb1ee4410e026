// The Setlist tab: the host's setlist row by row, and the library to add songs from. Row
// commands carry in `expect` the name shown, so the host refuses them when another device
// changed the list meanwhile.
import { useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { fold } from '../lib/fold';
import { rowMarks, rowStatus } from './rowText';

export interface SetlistScreenProps {
  snap: Snapshot;
  send: Send;
  toArrangement: () => void;
}

export function SetlistScreen({ snap, send, toArrangement }: SetlistScreenProps) {
  const [newName, setNewName] = useState('');
  const [search, setSearch] = useState('');
  const sl = snap.setlist;
  const running = snap.engine.running;
  const stopped = snap.transport.state === 'stopped';

  const create = async () => {
    if (await send({ cmd: 'setlist_new', name: newName })) setNewName('');
  };

  const rows = sl.rows.map((row, i) => {
    const current = sl.current === i;
    const status = rowStatus(sl, i);
    const marks = rowMarks(row);
    const arrDisabled = row.missing || row.is_loop || !running || (!stopped && !current);
    const countBusy = current && !stopped;
    const openArrangement = async () => {
      if (current) toArrangement();
      else if (await send({ cmd: 'select', index: i })) toArrangement();
    };
    const cls = ['row', current && 'current', row.missing && 'missing'].filter(Boolean).join(' ');
    return (
      <div className={cls} key={`${i}-${row.name}`} data-row={i}>
        <span className="num">{i + 1}</span>
        <div className="nm">
          {row.name}
          {(status || marks.length > 0) && (
            <small>
              {status}
              {marks.map((m) => (
                <span className="own-arr" key={m}>
                  {m}
                </span>
              ))}
            </small>
          )}
        </div>
        <button
          disabled={arrDisabled}
          title={!stopped && !current ? 'Pare a música que está tocando para abrir o arranjo de outra' : 'Abre o arranjo desta música só para este setlist'}
          onClick={() => void openArrangement()}
        >
          Arranjo
        </button>
        {row.count_in !== null && (
          <button
            className={row.count_in ? 'count on' : 'count'}
            aria-pressed={row.count_in}
            disabled={snap.locked || countBusy}
            title={
              countBusy
                ? 'Pare a música para mudar a contagem dela'
                : row.count_in
                  ? 'Contagem ligada: começa com a contagem (ex.: Intro, 1, 2, 3, 4). Toque para começar direto no primeiro tempo.'
                  : 'Contagem desligada: começa direto no primeiro tempo. Toque para ligar a contagem.'
            }
            onClick={() => void send({ cmd: 'set_count_in', row: i, on: !row.count_in })}
          >
            {row.count_in ? '1·2·3·4' : 'sem contagem'}
          </button>
        )}
        <button
          className="primary"
          title="Carregar e tocar"
          disabled={row.missing || !running}
          onClick={async () => {
            if (await send({ cmd: 'select', index: i, expect: row.name })) await send({ cmd: 'play' });
          }}
        >
          ▶
        </button>
        <button title="Só carregar" disabled={row.missing || !running} onClick={() => void send({ cmd: 'select', index: i, expect: row.name })}>
          Abrir
        </button>
        <button title="Subir" disabled={i === 0} onClick={() => void send({ cmd: 'setlist_move', from: i, to: i - 1, expect: row.name })}>
          ▲
        </button>
        <button
          title="Descer"
          disabled={i === sl.rows.length - 1}
          onClick={() => void send({ cmd: 'setlist_move', from: i, to: i + 1, expect: row.name })}
        >
          ▼
        </button>
        <button
          className="danger"
          title="Tirar do setlist"
          onClick={() => {
            if (window.confirm(`Tirar "${row.name}" do setlist?`)) void send({ cmd: 'setlist_remove', index: i, expect: row.name });
          }}
        >
          ✕
        </button>
      </div>
    );
  });

  const needle = fold(search);
  const songs = snap.library.songs.filter((s) => fold(s.name).includes(needle));

  return (
    <div className="cols">
      <div>
        <h2>Setlist: {sl.name === '' ? '(sem nome)' : sl.name}</h2>
        <div className="card">
          <div className="inline">
            <div>
              <label htmlFor="sl-name">Novo setlist (apaga a lista atual)</label>
              <input id="sl-name" placeholder="Ex.: Culto de Domingo" value={newName} onChange={(e) => setNewName(e.target.value)} />
            </div>
            <button disabled={newName.trim() === ''} onClick={() => void create()}>
              Criar
            </button>
          </div>
          <div className="sl-actions">
            <button disabled={sl.rows.length === 0} onClick={() => void send({ cmd: 'setlist_save' })}>
              Salvar este setlist
            </button>
            <select
              aria-label="Abrir setlist salvo"
              value=""
              onChange={(e) => {
                const name = e.target.value;
                if (name) void send({ cmd: 'setlist_load', name });
              }}
            >
              <option value="">Abrir um setlist salvo...</option>
              {sl.saved.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </div>
        </div>
        <div className="list">{rows.length === 0 ? <div className="empty">O setlist está vazio. Adicione músicas pela lista ao lado.</div> : rows}</div>
      </div>
      <div>
        <h3>Músicas da biblioteca</h3>
        <input
          className="lib-search"
          placeholder="Buscar música..."
          aria-label="Buscar na biblioteca"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="list">
          {songs.length === 0 ? (
            <div className="empty">Nenhuma música. Escolha a pasta na aba Biblioteca.</div>
          ) : (
            songs.map((s) => (
              <div className="row" key={s.name}>
                <div className="nm">
                  {s.name}
                  <small>
                    {s.tracks} faixas{!s.has_click && ' · sem clique'}
                    {!s.has_guide_pt && ' · sem guia PT'}
                    {!s.has_guide_en && ' · sem guia EN'}
                  </small>
                </div>
                <button onClick={() => void send({ cmd: 'setlist_add', song: s.name })}>+ Adicionar</button>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
