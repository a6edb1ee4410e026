// How the sound leaves the computer now, and the edit of a new output mode, devices and
// routes that "Aplicar" sends as a whole.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Chip } from '../controls/controls';
import { listDevices } from '../core/bridge';
import type { Send } from '../core/commands';
import type { DevicesData, Snapshot } from '../core/types';
import { backendLabel } from '../lib/convert';
import { AdvancedCard, RouteMatrix } from './OutputParts';
import {
  applyBlock, chooseMode, defaultSettings, groupOutputs, isPending, matches, pickBackend, readSettings, toneLabel,
  type EngineMode, type Settings,
} from './outputRules';

export const MODE_CARDS: { mode: EngineMode; title: string; lines: [string, string][] }[] = [
  { mode: 'SingleInterface', title: 'L clique · R VS (playback)', lines: [['L', 'clique + guia'], ['R', 'VS']] },
  { mode: 'TwoInterfaces', title: 'Duas interfaces', lines: [['Principal', 'clique e guia'], ['Secundária', 'VS L e R']] },
  { mode: 'Multichannel', title: 'Interface com 4+ saídas', lines: [['Cada saída', 'você escolhe o que vai'], ['', 'clique, guia, VS L e R']] },
  { mode: 'Monitor', title: 'Teste no PC', lines: [['L e R', 'tudo misturado'], ['', 'para ouvir e testar']] },
];
export const modeTitle = (m: string | undefined) => MODE_CARDS.find((c) => c.mode === m)?.title ?? String(m ?? '');

type Tone = { device: number; channel: number } | null;

// The last output list, kept while the page lives: scanning loads the device drivers, so while
// the transport plays or is paused the tab shows this list and scans once the transport stops.
let lastList: DevicesData = { devices: [], warnings: [], asio_available: true };

export function OutputSetup({ snap, send }: { snap: Snapshot; send: Send }) {
  const storedText = JSON.stringify(snap.config?.engine ?? null);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const stored = useMemo(() => readSettings(snap.config?.engine), [storedText]);
  const [edit, setEdit] = useState<Settings>(() => stored ?? defaultSettings());
  useEffect(() => setEdit(stored ?? defaultSettings()), [stored]);
  const [list, setList] = useState<DevicesData>(lastList);
  useEffect(() => {
    lastList = list;
  }, [list]);
  const [scanning, setScanning] = useState(false);
  const [tone, setTone] = useState<Tone>(null);
  const toneRef = useRef<Tone>(null);
  toneRef.current = tone;
  const engine = snap.engine ?? { running: false, streams: [], warnings: [], health: null, error: null };
  const stopped = (snap.transport?.state ?? 'stopped') === 'stopped';
  const stoppedRef = useRef(stopped);
  stoppedRef.current = stopped;
  const sendRef = useRef(send);
  sendRef.current = send;
  const scanOwed = useRef(false);

  const scan = useCallback(async () => {
    setScanning(true);
    try {
      setList(await listDevices());
    } catch (e) {
      setList((l) => ({ ...l, warnings: [e instanceof Error ? e.message : String(e)] }));
    } finally {
      setScanning(false);
    }
  }, []);
  useEffect(() => {
    if (stoppedRef.current) void scan();
    else scanOwed.current = true;
    const onFocus = () => {
      if (stoppedRef.current) void scan();
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      if (toneRef.current) void sendRef.current({ cmd: 'tone', device: null, channel: 0 });
    };
  }, [scan]);
  useEffect(() => {
    if (!stopped || !scanOwed.current) return;
    scanOwed.current = false;
    void scan();
  }, [stopped, scan]);

  const outputs = groupOutputs(list.devices);
  const pending = isPending(edit, stored);
  const block = applyBlock(edit, stopped);
  const two = edit.mode === 'TwoInterfaces';
  const streams = engine.streams ?? [];

  const pressTone = async (device: number, channel: number) => {
    const same = tone && tone.device === device && tone.channel === channel;
    if (await send({ cmd: 'tone', device: same ? null : device, channel })) setTone(same ? null : { device, channel });
  };
  const apply = async () => {
    if (tone) {
      await send({ cmd: 'tone', device: null, channel: 0 });
      setTone(null);
    }
    await send({ cmd: 'apply_engine_settings', settings: edit });
  };
  const setMain = (name: string, backends: Parameters<typeof pickBackend>[0]) =>
    setEdit((e) => ({ ...e, master: { ...e.master, name, backend: pickBackend(backends, false) } }));
  const setSecond = (name: string, backends: Parameters<typeof pickBackend>[0]) =>
    setEdit((e) => (e.slave ? { ...e, slave: { ...e.slave, name, backend: pickBackend(backends, true) } } : e));
  const devicesText = two
    ? `${edit.master.name || '(escolha a principal)'} + ${edit.slave?.name || '(escolha a secundária)'}`
    : edit.master.name || '(escolha a saída)';

  return (
    <div className="output-setup">
      <h2>Setup de saídas</h2>
      <div className={engine.running ? 'card now-card ok' : 'card now-card off'}>
        <div className="inline-btns">
          <span className="dot" />
          <b>{engine.running ? 'Agora o som sai assim' : 'Sem som agora'}</b>
          {engine.running && stored && <Chip tone="ok">{modeTitle(stored.mode)}</Chip>}
        </div>
        {engine.running ? (
          <>
            {streams.map((s, i) => (
              <div key={i} className="now-line">
                {streams.length > 1 && <b>{i === 0 ? 'Principal: ' : 'Secundária: '}</b>}
                <span className="now-dev">{s.device}</span> <Chip>{backendLabel(s.backend)}</Chip>
                <span className="muted">Testar cada lado (tom baixo de 1 kHz):</span>
                {Array.from({ length: s.channels }, (_, c) => {
                  const on = !!tone && tone.device === i && tone.channel === c;
                  return (
                    <button key={c} className={on ? 'primary' : ''} title={on ? 'Parar o tom' : 'Tocar um tom só neste canal'} onClick={() => void pressTone(i, c)}>
                      {on ? '■ ' : '♪ '}
                      {toneLabel(stored, i, c)}
                    </button>
                  );
                })}
              </div>
            ))}
            {stored?.mode === 'SingleInterface' && (
              <p className="muted" style={{ fontSize: 13 }}>
                Na mesa: cabo P2 estéreo → 2 P10. <b>L</b> num canal só para os músicos (fones), <b>R</b> no canal do PA. Se o clique aparecer no PA, confira se
                o som do sistema não está em mono (no pavucontrol, aba Configuração, o perfil da placa deve ser estéreo).
              </p>
            )}
            {(engine.warnings ?? []).map((w, i) => (
              <div key={i} className="warm">
                ⚠ {w}
              </div>
            ))}
          </>
        ) : (
          <div className="warm">{engine.error || 'O motor de áudio está parado.'} Escolha abaixo como o som deve sair e aplique.</div>
        )}
      </div>

      <div className="card">
        <div>
          <b>Mudar</b> <span className="muted">escolha o modo e a saída; nada muda até você apertar Aplicar</span>
        </div>
        <div className="mode-cards" role="radiogroup" aria-label="Modo de saída">
          {MODE_CARDS.map((c) => {
            const sel = edit.mode === c.mode;
            return (
              <button
                key={c.mode}
                role="radio"
                aria-checked={sel}
                className={sel ? 'mode-card sel' : 'mode-card'}
                onClick={() => setEdit((e) => chooseMode(e, stored, c.mode))}
              >
                <span className="mode-title">
                  {sel ? '◉ ' : '○ '}
                  {c.title}
                </span>
                {c.lines.map(([b, t], i) => (
                  <small key={i}>
                    {b && <b>{b}</b>} {t}
                  </small>
                ))}
                {engine.running && stored?.mode === c.mode && <span className="chip ok">em uso</span>}
              </button>
            );
          })}
        </div>
        {edit.mode === 'SingleInterface' && (
          <label>
            O que vai no R (VS)
            <select value={edit.vs_fold} onChange={(e) => setEdit({ ...edit, vs_fold: e.target.value as Settings['vs_fold'] })}>
              <option value="Sum">Soma esquerdo + direito (mono)</option>
              <option value="Left">Só o lado esquerdo do VS</option>
              <option value="Right">Só o lado direito do VS</option>
            </select>
          </label>
        )}
        {edit.mode === 'Multichannel' && <RouteMatrix snap={snap} edit={edit} stored={stored} setEdit={setEdit} />}

        <div className="out-list">
          <div className="inline-btns">
            <b>{two ? 'Por onde sai (escolha a principal e a secundária)' : 'Por onde sai'}</b>
            <span className="muted">
              {scanning ? 'procurando...' : `${outputs.length} saídas${list.asio_available === false ? ' · sem JACK neste programa' : ''}`}
            </span>
            <span className="spacer" />
            <button
              disabled={scanning || !stopped}
              title={stopped ? 'Conectou uma interface agora? Procure de novo' : 'Pare a música antes: procurar interfaces carrega os drivers'}
              onClick={() => void scan()}
            >
              Procurar de novo
            </button>
          </div>
          {outputs.length === 0 && !scanning && <p className="muted">Nenhuma saída de áudio encontrada.</p>}
          {outputs.map((o) => {
            const isMain = matches(o, edit.master);
            const isSecond = two && matches(o, edit.slave);
            return (
              <div key={o.name} className={isMain || isSecond ? 'row out-row sel' : 'row out-row'}>
                <div className="nm">
                  {o.name}
                  <small>{o.backends.map((b) => backendLabel(b)).join(' · ')}</small>
                </div>
                {streams.some((s) => s.device === o.name) && <Chip tone="ok">em uso agora</Chip>}
                {two ? (
                  <>
                    <button className={isMain ? 'on' : ''} onClick={() => setMain(o.name, o.backends)}>
                      {isMain ? '◉' : '○'} Principal
                    </button>
                    <button className={isSecond ? 'on' : ''} onClick={() => setSecond(o.name, o.backends)}>
                      {isSecond ? '◉' : '○'} Secundária
                    </button>
                  </>
                ) : (
                  <button className={isMain ? 'on' : ''} onClick={() => setMain(o.name, o.backends)}>
                    {isMain ? '◉ Escolhida' : '○ Usar esta'}
                  </button>
                )}
              </div>
            );
          })}
          {(list.warnings ?? []).map((w, i) => (
            <div key={i} className="warm" style={{ fontSize: 13 }}>
              Aviso: {w}
            </div>
          ))}
        </div>

        <label className="check">
          <input type="checkbox" checked={edit.force_full_volume !== false} onChange={(e) => setEdit({ ...edit, force_full_volume: e.target.checked })} />
          <b>Volume do sistema sempre em 100%</b>
          <span className="muted">
            — a cada play, as saídas em uso vão para 100% e saem do mudo (não vale para o JACK nem para o botão físico da interface)
          </span>
        </label>

        <div className={pending ? 'apply-bar pending' : 'apply-bar'}>
          {pending ? (
            <>
              <span>
                Vai mudar para: <b>{modeTitle(edit.mode)}</b> por <b>{devicesText}</b>
              </span>
              <span className="spacer" />
              <button disabled={!stored} onClick={() => stored && setEdit(stored)}>
                Desfazer escolha
              </button>
              <button className="primary" disabled={block !== null} title={block ?? undefined} onClick={() => void apply()}>
                Aplicar
              </button>
            </>
          ) : (
            <span className="muted">✓ Já está valendo. Mude o modo ou a saída acima para trocar.</span>
          )}
        </div>
        {pending && !stopped && (
          <p className="muted" style={{ fontSize: 13 }}>
            Pare a música para aplicar: as saídas são fechadas e abertas de novo.
          </p>
        )}
      </div>
      <AdvancedCard snap={snap} send={send} edit={edit} setEdit={setEdit} list={list} />
    </div>
  );
}
