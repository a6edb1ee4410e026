// The structure card: the section timeline, marking sections while the song plays, the section
// panel, and the tempo and bars fields with beat detection from the click.
import { useCallback, useEffect, useRef } from 'react';
import { NumberField } from '../controls/NumberField';
import type { BeatGrid, SongMap } from '../core/types';
import { callCore } from '../core/bridge';
import { offerFocus } from '../frame/stageKeys';
import { scStyle, sectionColour } from '../lib/colours';
import { barAtFrame, formatTime, frameAtBar } from '../lib/convert';
import type { EntryRule } from '../lib/numberEntry';
import type { ArrCtx } from './cardContext';
import { deleteSection, gridLabel, markSection, newGrid, splitSection, timelineBars } from './mapRules';

const WHOLE_FROM_1: EntryRule = { whole: true, min: 1 };
// the tempos the host keeps in a grid
const TEMPO: EntryRule = { whole: false, min: 20, max: 400 };
const BEATS_PER_BAR: EntryRule = { whole: true, min: 1, max: 16 };
const SECONDS: EntryRule = { whole: false, min: 0 };

const QUICK_NAMES = ['Intro', 'Verso', 'Pré-refrão', 'Refrão', 'Ponte', 'Instrumental', 'Ministração', 'Final'];

export interface StructureProps {
  ctx: ArrCtx;
  grid: BeatGrid | null;
  selected: number | null;
  select: (i: number | null) => void;
  relisten: () => void;
  cloudBusy: boolean;
}

export function StructureCard({ ctx, grid, selected, select, relisten }: StructureProps) {
  const { snap, map, edit, locked, stopped, busy, frame, setNotice, runBusy } = ctx;
  const view = snap.arrangement!;
  const rate = view.sample_rate || 48000;
  const fileFrames = view.file_frames || 0;
  const startSec = (bar: number) => (grid ? frameAtBar(grid, bar) / grid.sample_rate : 0);
  const pendingSelect = useRef<number | null>(null);
  // As the panel opens with the song not playing, the cursor goes to the name field (without
  // scrolling the card); while it plays the focus stays where it was, so Space still pauses and
  // the next press of "Marcar seção aqui" lands where the first did. Either way the stage keys
  // keep working until the user types in the field or clicks it.
  const playing = useRef(false);
  const isPlaying = snap.transport?.state === 'playing';
  useEffect(() => {
    playing.current = isPlaying;
  }, [isPlaying]);
  const focusName = useCallback((el: HTMLInputElement | null) => {
    if (el && !playing.current) offerFocus(el);
  }, []);
  useEffect(() => {
    if (pendingSelect.current === null) return;
    const i = map.sections.findIndex((s) => s.start_bar === pendingSelect.current);
    if (i >= 0) {
      select(i);
      pendingSelect.current = null;
    }
  }, [map, select]);

  const mark = () => {
    if (!grid) return;
    const r = markSection(map, barAtFrame(grid, frame), Math.floor(barAtFrame(grid, fileFrames)));
    if (r.kind === 'exists') {
      select(r.index);
      setNotice(`Já existe uma seção começando no compasso ${r.bar} (${r.name}). Ela está selecionada abaixo.`);
      return;
    }
    edit(() => r.map);
    pendingSelect.current = r.bar - 1;
    setNotice(`Seção marcada no compasso ${r.bar}: escolha o nome dela abaixo (ex.: Verso, Refrão) e salve quando terminar.`);
  };

  const detect = () =>
    runBusy(async () => {
      const reply = await callCore({ cmd: 'detect_beats' });
      if (reply.type !== 'beats') throw new Error('resposta inesperada');
      const d = reply.data as { grid: BeatGrid; confidence: number; tempo_changes: boolean };
      edit((m) => ({ ...m, grid: d.grid }));
      setNotice(
        `Andamento detectado: ${d.grid.bpm.toFixed(1)} bpm, ${d.grid.beats_per_bar} tempos por compasso (confiança ${Math.round(d.confidence * 100)}%).` +
          (d.tempo_changes ? ' Atenção: o andamento muda no meio da música.' : '') +
          ' Confira e salve.',
      );
    });

  const withGrid = (m: SongMap, patch: Partial<BeatGrid>): SongMap => ({ ...m, grid: { ...(m.grid ?? newGrid(rate)), ...patch } });
  const T = grid ? timelineBars(grid, fileFrames, map.sections) : 1;
  const ordered = map.sections.map((s, i) => ({ s, i })).sort((a, b) => a.s.start_bar - b.s.start_bar);
  const sel = selected !== null && grid ? map.sections[selected] ?? null : null;
  const offerRelisten = view.has_guide_pt || view.has_guide_en || map.sections.length > 0;
  const head = grid && !stopped ? Math.min(100, Math.max(0, (barAtFrame(grid, frame) / T) * 100)) : null;
  const editSel = (patch: (s: SongMap['sections'][number]) => void) =>
    edit((m) => {
      const s = m.sections[selected!];
      if (s) patch(s);
      return m;
    });

  return (
    <div className="card">
      <div className="card-title">
        <h3>Estrutura da música</h3>
        <span className="spacer" />
        {offerRelisten && (
          <button
            disabled={locked || !stopped}
            title={stopped ? 'Apaga as seções atuais e monta de novo escutando o guia (leva 1 a 2 minutos)' : 'Pare a música para escutar o guia de novo'}
            onClick={() => {
              if (window.confirm('Montar as seções de novo escutando o guia? As seções e os arranjos desta música serão refeitos.')) relisten();
            }}
          >
            Montar de novo pelo guia
          </button>
        )}
        <button
          className="primary"
          disabled={!grid || stopped || locked}
          title={!grid ? 'Defina o andamento primeiro' : stopped ? 'Toque a música e aperte no começo de cada parte' : 'Marca o começo de uma seção aqui'}
          onClick={mark}
        >
          Marcar seção aqui
        </button>
      </div>
      {/* The timeline and its line of help hold one room with or without a tempo: the tempo
          fields below stay where they were when a tempo is entered. */}
      <div className="timeline" role="list" aria-label="Seções da música">
        {grid &&
          ordered.map(({ s, i }) => (
            <div
              key={`${s.id}:${i}`}
              role="listitem"
              className={selected === i ? 'tl-block sel' : 'tl-block'}
              style={{ ...scStyle(s.name), left: `${(s.start_bar / T) * 100}%`, width: `${(s.bars / T) * 100}%` }}
              title={`${s.name}: compasso ${s.start_bar + 1}, ${s.bars} compassos (${formatTime(startSec(s.start_bar))})`}
              onClick={() => select(selected === i ? null : i)}
            >
              {s.name}
            </div>
          ))}
        {head !== null && <div className="tl-head" style={{ left: `${head}%` }} />}
      </div>
      <div className="tl-scale muted">
        <span>0:00</span>
        <span>{formatTime(fileFrames / rate)}</span>
      </div>
      {(!grid || map.sections.length === 0) && (
        <p className="muted room-box">
          <span className={grid ? 'room' : undefined}>Defina o andamento abaixo (ou detecte pelo clique) para marcar as seções.</span>
          <span className={grid ? undefined : 'room'}>
            Nenhuma seção ainda. Toque a música e aperte <b>Marcar seção aqui</b> no começo de cada parte (Verso, Refrão...). Cada marca cai no compasso mais
            próximo.
          </span>
        </p>
      )}
      {sel && selected !== null && (
        <div className="sec-editor" style={{ borderColor: sectionColour(sel.name) }}>
          <div className="sec-fields">
            <label>
              Nome
              <input ref={focusName} disabled={locked} value={sel.name} onChange={(e) => editSel((s) => (s.name = e.target.value))} />
            </label>
            <label>
              Começa no compasso
              <NumberField rule={WHOLE_FROM_1} disabled={locked} value={sel.start_bar + 1} onApply={(v) => editSel((s) => (s.start_bar = v - 1))} />
            </label>
            <label>
              Compassos
              <NumberField rule={WHOLE_FROM_1} disabled={locked} value={sel.bars} onApply={(v) => editSel((s) => (s.bars = v))} />
            </label>
            <span className="muted">
              {formatTime(startSec(sel.start_bar))} → {formatTime(startSec(sel.start_bar + sel.bars))}
            </span>
          </div>
          <div className="quick-names">
            {QUICK_NAMES.map((n) => (
              <button key={n} style={{ borderColor: sectionColour(n) }} disabled={locked} onClick={() => editSel((s) => (s.name = n))}>
                {n}
              </button>
            ))}
          </div>
          <div className="inline-btns">
            <button disabled={locked || sel.bars < 2} onClick={() => edit((m) => splitSection(m, selected))}>
              Dividir ao meio
            </button>
            <button
              className="danger"
              disabled={locked}
              onClick={() => {
                edit((m) => deleteSection(m, selected));
                select(null);
              }}
            >
              Excluir seção
            </button>
            <button onClick={() => select(null)}>Fechar</button>
          </div>
        </div>
      )}
      <TempoFields ctx={ctx} withGrid={withGrid} detect={() => void detect()} busy={busy} />
    </div>
  );
}

function TempoFields({ ctx, withGrid, detect, busy }: { ctx: ArrCtx; withGrid: (m: SongMap, p: Partial<BeatGrid>) => SongMap; detect: () => void; busy: boolean }) {
  const { snap, map, edit, locked, stopped } = ctx;
  const g = map.grid;
  const rate = g?.sample_rate || snap.arrangement!.sample_rate || 48000;
  const canDetect = stopped && !!snap.arrangement!.has_click && !busy && !locked;
  return (
    <details className="tempo-fields">
      <summary className="muted">Andamento e compassos {g ? `(${gridLabel(g).replace(' · ', ', ')})` : '(não definido)'}</summary>
      <div className="sec-fields">
        <label>
          Andamento (bpm)
          <NumberField rule={TEMPO} step={0.1} disabled={locked} value={g ? g.bpm : null} onApply={(bpm) => edit((m) => withGrid(m, { bpm }))} />
        </label>
        <label>
          Tempos por compasso
          <NumberField
            rule={BEATS_PER_BAR}
            disabled={locked}
            value={g ? g.beats_per_bar : null}
            onApply={(beats_per_bar) => edit((m) => withGrid(m, { beats_per_bar }))}
          />
        </label>
        <label>
          1º tempo forte (s)
          <NumberField
            rule={SECONDS}
            step={0.001}
            format={(v) => v.toFixed(3)}
            disabled={locked}
            value={g ? g.first_beat / (g.sample_rate || rate) : null}
            onApply={(v) => edit((m) => withGrid(m, { first_beat: Math.round(v * (m.grid?.sample_rate || rate)) }))}
          />
        </label>
        <button disabled={!canDetect} title={canDetect ? 'Lê o clique da música' : 'Pare a música (e ela precisa ter clique)'} onClick={detect}>
          Detectar pelo clique
        </button>
      </div>
    </details>
  );
}
