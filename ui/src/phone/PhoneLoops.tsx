// The phone's loop list: filter by name, tempo and metre; play, stop, and put a loop into a
// saved setlist through the add panel.
import { Fragment, useEffect, useState } from 'react';
import { callCore } from '../core/bridge';
import type { Send } from '../core/commands';
import type { LoopItem, Snapshot } from '../core/types';
import { loopMatches, loopSetlistChoices, loopTempoText } from './panelRules';

function LoopAddPanel({ snap, send, loop, onClose }: { snap: Snapshot; send: Send; loop: LoopItem; onClose: () => void }) {
  const { names, first } = loopSetlistChoices(snap.setlist);
  const [chosen, setChosen] = useState<string | null>(first);
  const [songs, setSongs] = useState<string[]>([]);
  const [pos, setPos] = useState('');

  useEffect(() => {
    setPos('');
    setSongs([]);
    if (chosen === null) return;
    let current = true;
    callCore({ cmd: 'setlist_peek', name: chosen })
      .then((r) => {
        const list = r.type === 'songs' ? ((r.data as { songs?: string[] } | undefined)?.songs ?? []) : [];
        if (current) setSongs(list);
      })
      .catch(() => {
        if (current) setSongs([]);
      });
    return () => {
      current = false;
    };
  }, [chosen]);

  if (names.length === 0) {
    return (
      <div className="rx-loop-add">
        <p className="rx-hint">Nenhum setlist salvo ainda: crie e salve um no computador.</p>
      </div>
    );
  }
  const add = async () => {
    if (chosen === null) return;
    const ok = await send({ cmd: 'loop_to_setlist', setlist: chosen, file: loop.file, index: pos === '' ? null : Number(pos) });
    if (ok) onClose();
  };
  return (
    <div className="rx-loop-add">
      <label>
        <span className="rx-hidden">Em qual setlist?</span>
        <select value={chosen ?? ''} onChange={(e) => setChosen(e.target.value || null)}>
          {names.map((n) => (
            <option key={n} value={n}>
              {n === snap.setlist.name ? `${n} (aberto)` : n}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span className="rx-hidden">Para qual música é este loop?</span>
        <select value={pos} onChange={(e) => setPos(e.target.value)}>
          <option value="">No fim do setlist</option>
          {songs.map((s, i) => (
            <option key={i} value={String(i)}>
              Antes de {i + 1}. {s}
            </option>
          ))}
        </select>
      </label>
      <div className="rx-loop-add-act">
        <button className="rx-loop-btn" onClick={onClose}>
          Cancelar
        </button>
        <button className="rx-loop-btn on" disabled={chosen === null} onClick={() => void add()}>
          Adicionar
        </button>
      </div>
    </div>
  );
}

export function PhoneLoops({ snap, send }: { snap: Snapshot; send: Send }) {
  const [search, setSearch] = useState('');
  const [metre, setMetre] = useState<'todos' | '4/4' | '6/8'>('todos');
  const [open, setOpen] = useState<string | null>(null);
  const items = snap.loops?.items ?? [];
  const playing = snap.loops?.playing ?? null;
  const shown = items.filter((l) => loopMatches(l, search, metre));
  return (
    <div className="rx-setlist">
      <div className="rx-panel-head">
        <h2>Loops</h2>
        {playing !== null && (
          <button className="rx-loop-btn on" onClick={() => void send({ cmd: 'loop_stop' })}>
            ■ Parar
          </button>
        )}
      </div>
      <div className="rx-loop-filter">
        <input type="search" placeholder="Procurar por nome ou BPM" value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="rx-seg" role="radiogroup" aria-label="Compasso">
          {(
            [
              ['todos', 'Todos'],
              ['4/4', '4/4'],
              ['6/8', '6/8'],
            ] as const
          ).map(([v, text]) => (
            <label key={v} className={metre === v ? 'on' : ''}>
              <input type="radio" name="rx-loop-metre" checked={metre === v} onChange={() => setMetre(v)} />
              {text}
            </label>
          ))}
        </div>
      </div>
      {items.length === 0 ? (
        <p className="rx-hint">Nenhum loop na pasta LOOPS do computador.</p>
      ) : shown.length === 0 ? (
        <p className="rx-hint">Nenhum loop com esse filtro.</p>
      ) : (
        <ul className="rx-sl rx-loops">
          {shown.map((l) => {
            const on = l.file === playing;
            return (
              <Fragment key={l.file}>
                <li className={on ? 'rx-loop-row on' : 'rx-loop-row'}>
                  <span className="rx-loop-bpm">
                    <b>{loopTempoText(l.bpm)}</b>
                    <small>{l.meter}</small>
                  </span>
                  <span className="rx-sl-name">{l.name}</span>
                  {on ? (
                    <button className="rx-loop-btn on" onClick={() => void send({ cmd: 'loop_stop' })}>
                      ■<span className="rx-hidden">Parar</span>
                    </button>
                  ) : (
                    <button className="rx-loop-btn" disabled={!snap.engine.running} onClick={() => void send({ cmd: 'loop_play', file: l.file })}>
                      ▶<span className="rx-hidden">Ouvir</span>
                    </button>
                  )}
                  <button className="rx-loop-btn" onClick={() => setOpen(open === l.file ? null : l.file)}>
                    + Setlist
                  </button>
                </li>
                {open === l.file && (
                  <li className="rx-loop-add-row">
                    <LoopAddPanel snap={snap} send={send} loop={l} onClose={() => setOpen(null)} />
                  </li>
                )}
              </Fragment>
            );
          })}
        </ul>
      )}
    </div>
  );
}
