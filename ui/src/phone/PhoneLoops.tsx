// The phone's loop list: filter by name, tempo and metre; play, stop, and put a loop into a
// saved setlist through the add panel.
import { Fragment, useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { LoopToSetlistPanel } from '../loops/LoopToSetlistPanel';
import { loopMatches, loopTempoText } from './panelRules';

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
                    <LoopToSetlistPanel phone snap={snap} send={send} file={l.file} onClose={() => setOpen(null)} />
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
