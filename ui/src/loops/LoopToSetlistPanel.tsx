// The panel that puts a loop into a saved setlist, before a chosen song or at the end: on the
// Loop tab and, with `phone`, in the phone's loop list.
import { useEffect, useState } from 'react';
import { callCore } from '../core/bridge';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { setlistChoices } from './loopRules';

export function LoopToSetlistPanel({ snap, send, file, onClose, phone = false }: { snap: Snapshot; send: Send; file: string; onClose: () => void; phone?: boolean }) {
  const { names, first } = setlistChoices(snap.setlist);
  const [chosen, setChosen] = useState<string | null>(first);
  const [songs, setSongs] = useState<string[]>([]);
  const [pos, setPos] = useState('');
  useEffect(() => {
    setPos('');
    setSongs([]);
    if (chosen === null) return;
    let live = true;
    callCore({ cmd: 'setlist_peek', name: chosen })
      .then((r) => {
        if (!live) return;
        const list = r.type === 'songs' ? (r.data as { songs?: unknown })?.songs : null;
        setSongs(Array.isArray(list) ? list.map(String) : []);
      })
      .catch(() => {
        if (live) setSongs([]);
      });
    return () => {
      live = false;
    };
  }, [chosen]);
  const openName = snap.setlist?.name ?? '';
  if (names.length === 0) {
    return phone ? (
      <div className="rx-loop-add">
        <p className="rx-hint">Nenhum setlist salvo ainda: crie e salve um no computador.</p>
      </div>
    ) : (
      <div className="loop-add">
        <span className="muted">Nenhum setlist salvo ainda: crie e salve um na aba Setlist.</span>
        <button onClick={onClose}>Fechar</button>
      </div>
    );
  }
  const add = async () => {
    if (chosen === null) return;
    if (await send({ cmd: 'loop_to_setlist', setlist: chosen, file, index: pos === '' ? null : Number(pos) })) onClose();
  };
  const positions = (
    <>
      <option value="">No fim do setlist</option>
      {songs.map((s, i) => (
        <option key={i} value={String(i)}>
          Antes de {i + 1}. {s}
        </option>
      ))}
    </>
  );
  if (phone) {
    return (
      <div className="rx-loop-add">
        <label>
          <span className="rx-hidden">Em qual setlist?</span>
          <select value={chosen ?? ''} onChange={(e) => setChosen(e.target.value || null)}>
            {names.map((n) => (
              <option key={n} value={n}>
                {n === openName ? `${n} (aberto)` : n}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span className="rx-hidden">Para qual música é este loop?</span>
          <select value={pos} onChange={(e) => setPos(e.target.value)}>
            {positions}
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
  return (
    <div className="loop-add">
      <select aria-label="Em qual setlist?" value={chosen ?? ''} onChange={(e) => setChosen(e.target.value)}>
        {names.map((n) => (
          <option key={n} value={n}>
            {`Setlist: ${n}`}
            {n === openName ? ' (aberto)' : ''}
          </option>
        ))}
      </select>
      <select aria-label="Para qual música é este loop?" value={pos} onChange={(e) => setPos(e.target.value)}>
        {positions}
      </select>
      <button className="primary" disabled={chosen === null} onClick={() => void add()}>
        Adicionar
      </button>
      <button onClick={onClose}>Cancelar</button>
    </div>
  );
}
