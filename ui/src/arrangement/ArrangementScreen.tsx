// The Arranjo tab: the loaded song's map in a working copy (sections, grid, cues) saved with one
// command, the arrangement the current setlist row plays (changed at once), and live pads.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Chip } from '../controls/controls';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { scStyle, sectionColour } from '../lib/colours';
import { ArrangementCard } from './ArrangementCard';
import type { ArrCtx } from './cardContext';
import { AutoBanners, ChartCard, useAutoSections } from './ChartCard';
import { GuideCuesCard } from './GuideCuesCard';
import { StructureCard } from './StructureCard';
import { changeActive, gridLabel, usableGrid, type ItemsChange } from './mapRules';
import { EditBase, useWorkingMap } from './workingMap';
import { FloatingNotice } from '../frame/floatNotices';

export interface ArrangementProps {
  snap: Snapshot;
  send: Send;
  touch?: boolean;
}

export function ArrangementScreen({ snap, send, touch = false }: ArrangementProps) {
  const view = snap.arrangement ?? null;
  const hostMap = view?.map ?? null;
  const songName = snap.song_name ?? null;
  const wm = useWorkingMap(hostMap, songName);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [selSection, setSelSection] = useState<number | null>(null);
  const base = useRef(new EditBase());
  // A selection or a notice about one song means nothing on the next.
  useEffect(() => {
    setSelSection(null);
    setNotice(null);
  }, [songName]);
  const auto = useAutoSections(snap, send, touch, setNotice);

  const runBusy = useCallback(async (action: () => Promise<void>) => {
    setBusy(true);
    setNotice(null);
    try {
      await action();
    } catch (e) {
      setNotice(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  }, []);

  if (!view || !wm.map || !hostMap || songName === null) {
    return (
      <div className="empty">
        <h3>Nenhuma música aberta</h3>
        <p>Abra uma música no Setlist para ver e montar o arranjo dela.</p>
      </div>
    );
  }
  const map = wm.map;
  const locked = !!snap.locked;
  const state = snap.transport?.state ?? 'stopped';
  const stopped = state === 'stopped';
  const rate = view.sample_rate || map.grid?.sample_rate || 48000;
  const frame = view.status ? view.status.file_frame : Math.round((snap.transport?.position_s ?? 0) * rate);
  const sectionName = (id: number) => map.sections.find((s) => s.id === id)?.name ?? `#${id}`;
  const hostKey = JSON.stringify(hostMap);

  const arrangementEdit = async (change: ItemsChange) => {
    const next = changeActive(base.current.base(hostMap, hostKey), change);
    const arr = next.arrangements?.[next.active];
    if (!arr) return;
    // Unsaved sections keep the change too; on a clean map it shows until the host's map has it.
    const keep = wm.dirty;
    if (keep) wm.edit((m) => changeActive(m, change));
    else wm.preview((m) => changeActive(m, change));
    base.current.sent(next, hostKey);
    const ok = await send({ cmd: 'set_row_arrangement', arrangement: arr });
    if (!ok) {
      base.current.refused();
      if (!keep) wm.dropPreview();
    }
  };

  const ctx: ArrCtx = {
    snap, send, map, hostMap, dirty: wm.dirty, edit: wm.edit, locked, stopped, busy, frame, setNotice, runBusy, sectionName,
  };
  const grid = usableGrid(map);
  const cues = (map.cues?.pt?.length ?? 0) + (map.cues?.en?.length ?? 0);
  const save = () =>
    runBusy(async () => {
      if (await send({ cmd: 'set_map', map })) wm.discard();
    });
  return (
    <div className="arr">
      <div className="arr-head">
        <div>
          <h2>Arranjo · {songName}</h2>
          <div className="arr-tags">
            {map.grid ? <Chip tone="info">{gridLabel(map.grid)}</Chip> : <Chip tone="warn">sem andamento</Chip>}
            <Chip>{map.sections.length} seções</Chip>
            {view.arranged && <Chip tone="ok">tocando pelo arranjo</Chip>}
            {cues > 0 && <Chip tone="ok">guia dinâmico</Chip>}
          </div>
        </div>
        <span className="spacer" />
        {/* the words about unsaved sections hold their room while there are none: marking the
            first section moves no button of the head, whatever the window's width */}
        <span className="muted room-box arr-dirty">
          <span className={wm.dirty && stopped ? undefined : 'room'}>Seções alteradas, não salvas</span>
          <span className={wm.dirty && !stopped ? undefined : 'room'}>Seções alteradas: pare a música para salvar</span>
        </span>
        <button disabled={!wm.dirty || busy} onClick={wm.discard}>
          Descartar
        </button>
        <button
          className="primary"
          disabled={locked || !wm.dirty || busy || !stopped}
          title={stopped ? 'Grava as seções e o andamento no song.json e recarrega a música' : 'Pare a música para salvar as seções e o andamento (o arranjo já vale na hora)'}
          onClick={() => void save()}
        >
          Salvar seções
        </button>
      </div>
      <AutoBanners snap={snap} stopped={stopped} locked={locked} cloudBusy={auto.cloudBusy} run={auto.run} />
      {notice && (
        <FloatingNotice>
          <div className="banner warn" role="status">
            <span>{notice}</span>
            <button onClick={() => setNotice(null)}>OK</button>
          </div>
        </FloatingNotice>
      )}
      <ChartCard ctx={ctx} />
      {view.arranged && <LiveCard ctx={ctx} />}
      <StructureCard ctx={ctx} grid={grid} selected={selSection} select={setSelSection} relisten={() => auto.run(true)} cloudBusy={auto.cloudBusy} />
      <ArrangementCard ctx={ctx} onEdit={arrangementEdit} />
      <details className="card">
        <summary>
          <b>Guia dinâmico (avisos de voz)</b> <span className="muted">— recortados do guia original; anunciam a próxima seção do arranjo</span>
        </summary>
        <GuideCuesCard ctx={ctx} />
      </details>
    </div>
  );
}

/** The live pads of an arranged song. The card is there stopped too, its buttons off, so that
    starting the song moves nothing below it ("Marcar seção aqui" stays under the finger).  */
function LiveCard({ ctx }: { ctx: ArrCtx }) {
  const { snap, send, hostMap, locked, stopped } = ctx;
  const status = snap.arrangement!.status;
  const st = !stopped ? status : null;
  const off = locked || !st;
  const pads = [...hostMap.sections].sort((a, b) => a.start_bar - b.start_bar);
  return (
    <div className={st ? 'card live' : 'card live idle'}>
      <div className="live-head">
        {st ? (
          <>
            <div className="live-now" style={{ color: sectionColour(st.section_name) }}>
              {st.section_name}
            </div>
            <div className="muted">
              compasso {st.bar} de {st.bars}
              {st.next_section_name !== null && st.next_section !== null
                ? ` · depois: ${st.next_section_name}${st.looping ? ' (quando sair do loop)' : ''}`
                : ' · última seção'}
            </div>
          </>
        ) : (
          <>
            <div className="live-now muted">Parada</div>
            <div className="muted">Toque a música para saltar entre as seções e repetir uma delas.</div>
          </>
        )}
      </div>
      <button
        className={st?.looping ? 'big-loop loop-on' : 'big-loop'}
        aria-pressed={!!st?.looping}
        disabled={off}
        title={!st ? 'Toque a música para repetir uma seção' : st.looping ? 'Desliga: a volta atual termina e a música segue' : 'Liga: a seção que está tocando repete até você desligar'}
        onClick={() => void send({ cmd: 'set_loop', on: !st?.looping })}
      >
        ⟳ {st?.looping ? 'Loop ligado (toque para sair)' : 'Repetir esta seção'}
      </button>
      <div className="pads">
        {pads.map((s) => {
          const now = !!st && s.id === st.section;
          const next = !!st && s.id === st.next_section;
          return (
            <button
              key={s.id}
              className={['pad', now ? 'now' : '', next ? 'next' : ''].filter(Boolean).join(' ')}
              style={scStyle(s.name)}
              disabled={off}
              title={st ? 'Salta para esta seção no próximo compasso' : 'Toque a música para saltar para esta seção'}
              onClick={() => void send({ cmd: 'jump_to_section', section: s.id })}
            >
              <b className="pad-name">{s.name}</b>
              <small className="pad-sub">{now && st ? `tocando · ${st.bar}/${st.bars}` : next ? 'a seguir' : `${s.bars} compassos`}</small>
              {now && st && <div className="pad-progress" style={{ width: `${(st.bar / Math.max(1, st.bars)) * 100}%` }} />}
            </button>
          );
        })}
      </div>
      <p className="muted">Toque um botão para ir para a seção: a música salta no próximo compasso, nas duas interfaces ao mesmo tempo.</p>
    </div>
  );
}
