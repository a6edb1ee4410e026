// The send panel of the cloud view: a zip chosen from the computer, or songs of the library.
import { useState } from 'react';
import { cloudCheckZip, cloudPickZip } from '../core/cloud';
import type { Snapshot } from '../core/types';
import { Fitted } from '../controls/controls';
import { errorText, formatBytes } from './libraryRules';
import type { UploadQueue } from './uploadQueue';

interface ChosenZip {
  name: string;
  tracks: number;
  size: number;
  path: string;
}

export function SendToCloudPanel({ snap, cloudNames, queue, onClose }: { snap: Snapshot; cloudNames: Set<string>; queue: UploadQueue; onClose: () => void }) {
  const [mode, setMode] = useState<'choose' | 'library'>('choose');
  const [search, setSearch] = useState('');
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [error, setError] = useState('');
  const [zip, setZip] = useState<ChosenZip | null>(null);
  const [zipName, setZipName] = useState('');
  const candidates = (snap.library?.songs ?? []).filter((s) => !cloudNames.has(s.name) && !queue.pending.includes(s.name));
  const q = search.trim().toLowerCase();
  const listed = candidates.filter((s) => s.name.toLowerCase().includes(q));
  const pickZip = async () => {
    setError('');
    try {
      const path = await cloudPickZip();
      if (!path) return;
      const r = await cloudCheckZip(path);
      setZip({ ...r, path });
      setZipName(r.name);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const n = checked.size;
  return (
    <div className="card nv-send">
      <div className="nv-send-head">
        <h3>Enviar para a nuvem</h3>
        <button className="nv-link" onClick={onClose}>
          Fechar
        </button>
      </div>
      {zip ? (
        <div className="nv-zip">
          <label htmlFor="nv-zip-name">Nome da música</label>
          <input id="nv-zip-name" value={zipName} onChange={(e) => setZipName(e.target.value)} />
          <button
            className="primary"
            disabled={zipName.trim() === ''}
            onClick={() => {
              queue.add([{ kind: 'zip', name: zipName.trim(), path: zip.path }]);
              onClose();
            }}
          >
            Enviar
          </button>
          <button onClick={() => setZip(null)}>Voltar</button>
          <small className="muted">
            {zip.tracks} {zip.tracks === 1 ? 'faixa' : 'faixas'} · {formatBytes(zip.size)}. O .zip original também fica guardado na sua conta.
          </small>
        </div>
      ) : mode === 'choose' ? (
        <>
          <div className="nv-options">
            <button className="nv-option" onClick={() => void pickZip()}>
              Escolher .zip do computador
              <small>Uma multitrack em .zip, de qualquer pasta. Até 4 GB. Também dá para arrastar o .zip para esta tela.</small>
            </button>
            <button className="nv-option" disabled={candidates.length === 0} onClick={() => setMode('library')}>
              Escolher da biblioteca
              <small>
                {candidates.length === 0
                  ? 'Todas as músicas deste computador já estão na nuvem.'
                  : `Marque as músicas que quer enviar (${candidates.length} ainda não estão na nuvem).`}
              </small>
            </button>
          </div>
          {error && (
            <div className="banner warn">
              <span>{error}</span>
            </div>
          )}
        </>
      ) : (
        <div className="nv-pick">
          <div className="inline-btns">
            <button onClick={() => setMode('choose')}>Voltar</button>
            <input autoFocus aria-label="Buscar música" placeholder="Buscar música…" value={search} onChange={(e) => setSearch(e.target.value)} />
          </div>
          <div className="list nv-picklist">
            {listed.length === 0 ? (
              <div className="empty">{candidates.length === 0 ? 'Todas as músicas deste computador já estão na nuvem.' : 'Nenhuma música com esse nome.'}</div>
            ) : (
              listed.map((s) => (
                <label key={s.name} className="row nv-check">
                  <input
                    type="checkbox"
                    checked={checked.has(s.name)}
                    onChange={(e) =>
                      setChecked((c) => {
                        const next = new Set(c);
                        if (e.target.checked) next.add(s.name);
                        else next.delete(s.name);
                        return next;
                      })
                    }
                  />
                  <span className="nm">
                    {s.name}
                    <small>{s.tracks} faixas</small>
                  </span>
                </label>
              ))
            )}
          </div>
          <div className="inline nv-pick-foot">
            {listed.length > 1 && (
              <button className="nv-link" onClick={() => setChecked(n === listed.length ? new Set() : new Set(listed.map((s) => s.name)))}>
                <Fitted text={n === listed.length ? 'Desmarcar todas' : 'Marcar todas'} room="Desmarcar todas" />
              </button>
            )}
            <button
              className="primary"
              disabled={n === 0}
              onClick={() => {
                queue.add([...checked].map((name) => ({ kind: 'song' as const, name })));
                onClose();
              }}
            >
              <Fitted text={n === 0 ? 'Marque uma música' : n === 1 ? 'Enviar 1 música' : `Enviar ${n} músicas`} room="Marque uma música" room2={`Enviar ${Math.max(n, listed.length)} músicas`} />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
