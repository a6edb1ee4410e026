// The Loop tab: the loops of the library's LOOPS folder, played on their own or put into a
// saved setlist, and the import of a new loop file.
import { useState } from 'react';
import { pickLoopFile } from '../core/bridge';
import { env } from '../core/env';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { guessBpm, guessSixEight, loopMatches, tempoTag, tempoText, validLoopBpm, type MeterFilter } from './loopRules';
import { LoopToSetlistPanel } from './LoopToSetlistPanel';

export function LoopScreen({ snap, send }: { snap: Snapshot; send: Send }) {
  const loops = snap.loops ?? { dir: null, items: [], playing: null };
  const items = loops.items ?? [];
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<MeterFilter>('todos');
  const [panel, setPanel] = useState<string | null>(null);
  const playing = loops.playing ? items.find((i) => i.file === loops.playing) ?? null : null;
  const shown = items.filter((i) => loopMatches(i, filter, search));
  const running = !!snap.engine?.running;
  return (
    <div className="loops">
      {loops.playing && (
        <div className="card now-loop" role="status">
          <div>
            <b>Tocando loop: {playing ? playing.name : loops.playing}</b>
            <div className="muted">
              {playing ? `${tempoTag(playing.bpm)} · ${playing.meter} · ` : ''}mesmo sinal no clique e no VS, sem parar
            </div>
          </div>
          <button className="primary" onClick={() => void send({ cmd: 'loop_stop' })}>
            ■ Parar loop
          </button>
        </div>
      )}
      <div className="card">
        <h3>Loops</h3>
        {loops.dir ? (
          <p className="muted">
            Pasta: {loops.dir} · {items.length} loop{items.length === 1 ? '' : 's'}
          </p>
        ) : (
          <div className="banner warn">
            <span>Escolha antes a pasta das músicas na aba Biblioteca (os loops ficam na pasta LOOPS dentro dela).</span>
          </div>
        )}
        <div className="inline-btns loop-tools">
          <input placeholder="Procurar por nome ou BPM" value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="seg" role="radiogroup" aria-label="Compasso">
            {(['todos', '4/4', '6/8'] as MeterFilter[]).map((f) => (
              <button key={f} role="radio" aria-checked={filter === f} className={filter === f ? 'on' : ''} onClick={() => setFilter(f)}>
                {f === 'todos' ? 'Todos' : f}
              </button>
            ))}
          </div>
          <button title="Lê a pasta de novo" onClick={() => void send({ cmd: 'refresh' })}>
            Atualizar
          </button>
        </div>
        {shown.length === 0 ? (
          <p className="empty">{items.length === 0 ? 'Nenhum loop na pasta LOOPS.' : 'Nenhum loop com esse filtro.'}</p>
        ) : (
          shown.map((it) => (
            <div key={it.file} className={loops.playing === it.file ? 'row loop-row current' : 'row loop-row'}>
              <div className="loop-bpm">
                {tempoText(it.bpm)}
                <small>{it.meter}</small>
              </div>
              <div className="nm">
                {it.name}
                <small>{it.file}</small>
                {panel === it.file && <LoopToSetlistPanel snap={snap} send={send} file={it.file} onClose={() => setPanel(null)} />}
              </div>
              {loops.playing === it.file ? (
                <button className="on" onClick={() => void send({ cmd: 'loop_stop' })}>
                  ■ Parar
                </button>
              ) : (
                <button
                  disabled={!running}
                  title={running ? 'Ouve agora, sem parar (fora do setlist)' : 'O motor de áudio não está rodando'}
                  onClick={() => void send({ cmd: 'loop_play', file: it.file })}
                >
                  ▶ Ouvir
                </button>
              )}
              <button
                title="Coloca este loop num setlist, como uma música (Clique + VS no mixer)"
                onClick={() => setPanel((p) => (p === it.file ? null : it.file))}
              >
                + Setlist…
              </button>
            </div>
          ))
        )}
      </div>
      <LoopImportCard snap={snap} send={send} />
    </div>
  );
}

function LoopImportCard({ snap, send }: { snap: Snapshot; send: Send }) {
  const [path, setPath] = useState('');
  const [name, setName] = useState('');
  const [bpm, setBpm] = useState('');
  const [meter, setMeter] = useState<'4/4' | '6/8' | null>(null);
  const tempo = validLoopBpm(bpm);
  const dir = snap.loops?.dir ?? null;
  const choose = async () => {
    const p = await pickLoopFile().catch(() => null);
    if (!p) return;
    setPath(p);
    const g = guessBpm(p);
    if (g !== null) setBpm((b) => (b === '' ? g : b));
    if (guessSixEight(p)) setMeter((m) => m ?? '6/8');
  };
  const save = async () => {
    if (meter === null || tempo === null) return;
    if (await send({ cmd: 'loop_import', path: path.trim(), name: name.trim() || null, bpm: tempo, meter })) {
      setPath('');
      setName('');
      setBpm('');
      setMeter(null);
    }
  };
  const title = meter === null ? 'Escolha o compasso' : tempo === null ? 'Digite o BPM (20 a 300)' : undefined;
  return (
    <div className="card">
      <h3>Subir um loop</h3>
      <p className="muted">
        O arquivo é copiado para a pasta LOOPS com o andamento no nome (ex.: <code>Loop 75 bpm - Nome.mp3</code>; os de 6/8 vão para a subpasta de 6/8).
      </p>
      <div className="sec-fields">
        <label htmlFor="loop-file">Arquivo</label>
        <div className="inline-btns" style={{ flex: '1 1 100%' }}>
          <input id="loop-file" placeholder="Nenhum arquivo escolhido" value={path} onChange={(e) => setPath(e.target.value)} />
          <button disabled={!env.shell} title={env.shell ? undefined : 'Só no app de verdade'} onClick={() => void choose()}>
            Escolher arquivo...
          </button>
        </div>
        <label>
          Nome do loop (opcional)
          <input placeholder="Se vazio, usa o nome do arquivo" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <div>
          <span className="field-label">Compasso</span>
          <div className="seg" role="radiogroup" aria-label="Compasso do loop">
            {(['4/4', '6/8'] as const).map((m) => (
              <button key={m} role="radio" aria-checked={meter === m} className={meter === m ? 'on' : ''} onClick={() => setMeter(m)}>
                {m}
              </button>
            ))}
          </div>
        </div>
        <label>
          BPM
          <input inputMode="decimal" style={{ width: 90 }} placeholder="ex.: 75" value={bpm} onChange={(e) => setBpm(e.target.value)} />
        </label>
        <button className="primary" disabled={path.trim() === '' || meter === null || tempo === null || dir === null} title={title} onClick={() => void save()}>
          Salvar loop
        </button>
      </div>
    </div>
  );
}
