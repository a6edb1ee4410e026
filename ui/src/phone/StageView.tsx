// The Palco tab: the now card, the timeline the finger seeks on, and the section pads.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Send } from '../core/commands';
import type { LiveStatus, Snapshot } from '../core/types';
import { sectionColour } from '../lib/colours';
import { formatTime } from '../lib/convert';
import {
  barCells, clampSeek, liveStatus, pendingHolds, positionAt, timelineBlocks, timelineView, type PendingSeek,
} from './stageRules';

const scVar = (colour: string) => ({ '--sc': colour }) as CSSProperties;
const IDLE_COLOUR = '#7d8590';
const SEEK_HOLD_MS = 3000;

function NowCard({ snap, live, send }: { snap: Snapshot; live: LiveStatus | null; send: Send }) {
  const paused = snap.transport.state === 'paused';
  const colour = live ? sectionColour(live.section_name) : IDLE_COLOUR;
  const looping = !!live?.looping;
  return (
    <div className="rx-now" style={scVar(colour)}>
      <div className="rx-now-name" aria-live="polite">
        {live ? live.section_name : paused ? 'Pausado' : 'Pronto para tocar'}
      </div>
      {live ? (
        <div className="rx-bars">
          <div className="rx-cells">
            {barCells(live.bar, live.bars).map((c, i) => (
              <span key={i} className={c} />
            ))}
          </div>
          <span>
            Compasso {live.bar} de {live.bars}
          </span>
        </div>
      ) : (
        <div className="rx-now-sub">{paused ? 'O play continua de onde parou.' : 'Dê play ou escolha uma seção.'}</div>
      )}
      <div className="rx-now-foot">
        {live && (
          <span className="rx-upnext">
            {live.next_section_name !== null ? (
              <>
                Depois: <b style={{ color: sectionColour(live.next_section_name) }}>{live.next_section_name}</b>
              </>
            ) : (
              'Última seção'
            )}
          </span>
        )}
        <button
          className={looping ? 'rx-loop on' : 'rx-loop'}
          aria-pressed={looping}
          disabled={!live || snap.locked}
          onClick={() => void send({ cmd: 'set_loop', on: !looping })}
        >
          <svg viewBox="0 0 24 24" aria-hidden="true">
            <path d="M17 2l3 3-3 3M4 11V9a4 4 0 0 1 4-4h12M7 22l-3-3 3-3M20 13v2a4 4 0 0 1-4 4H4" />
          </svg>
          {looping ? 'Repetindo a seção' : 'Repetir a seção'}
        </button>
      </div>
    </div>
  );
}

export function PhoneTimeline({ snap, send }: { snap: Snapshot; send: Send }) {
  const [pending, setPending] = useState<PendingSeek | null>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  const { blocks, timed } = useMemo(() => timelineBlocks(snap.arrangement), [snap.arrangement]);
  const duration = snap.transport.duration_s;
  const reported = snap.transport.position_s;
  const off = !snap.engine.running || duration <= 0;

  const holds = pendingHolds(pending, reported, Date.now());
  useEffect(() => {
    if (pending && !holds) setPending(null);
  }, [pending, holds]);
  useEffect(() => {
    if (!pending) return;
    const t = setTimeout(() => setPending(null), Math.max(0, pending.deadline - Date.now()));
    return () => clearTimeout(t);
  }, [pending]);

  const shown = drag ?? (pending && holds ? pending.target : reported);
  const view = timelineView(blocks, timed, duration, shown);

  const seek = (target: number) => {
    const t = clampSeek(target, duration);
    setPending({ target: t, deadline: Date.now() + SEEK_HOLD_MS });
    void send({ cmd: 'seek', seconds: t });
  };
  const under = (clientX: number) => {
    const r = bar.current!.getBoundingClientRect();
    return positionAt(r.width > 0 ? (clientX - r.left) / r.width : 0, view.scale, duration);
  };
  const onKey = (e: React.KeyboardEvent) => {
    const step = e.shiftKey ? 15 : 5;
    let target: number | null = null;
    if (e.key === 'ArrowRight') target = reported + step;
    else if (e.key === 'ArrowLeft') target = reported - step;
    else if (e.key === 'Home') target = 0;
    if (target === null) return;
    e.preventDefault();
    seek(target);
  };

  const cls = ['rx-tl', off ? 'off' : '', drag !== null ? 'drag' : ''].filter(Boolean).join(' ');
  return (
    <div className="rx-timeline">
      <div
        ref={bar}
        className={cls}
        role="slider"
        aria-label="Posição na música"
        aria-valuemin={0}
        aria-valuemax={Math.round(duration)}
        aria-valuenow={Math.round(shown)}
        aria-valuetext={formatTime(shown)}
        aria-disabled={off || undefined}
        tabIndex={off ? -1 : 0}
        onKeyDown={off ? undefined : onKey}
        onPointerDown={
          off
            ? undefined
            : (e) => {
                e.currentTarget.setPointerCapture?.(e.pointerId);
                setDrag(under(e.clientX));
              }
        }
        onPointerMove={off || drag === null ? undefined : (e) => setDrag(under(e.clientX))}
        onPointerUp={
          off || drag === null
            ? undefined
            : (e) => {
                setDrag(null);
                seek(under(e.clientX));
              }
        }
        onPointerCancel={() => setDrag(null)}
      >
        {view.plainFill !== null ? (
          <div className="rx-blk plain">
            <i style={{ transform: `scaleX(${view.plainFill})` }} />
          </div>
        ) : (
          view.blocks.map((b, i) => (
            <div
              key={i}
              className="rx-blk"
              style={{ ...scVar(sectionColour(b.name)), left: `${b.left}%`, width: `${b.width}%` }}
              title={b.name}
            >
              <i style={{ transform: `scaleX(${b.fill})` }} />
              <span>{b.name}</span>
            </div>
          ))
        )}
        <div className="rx-head-line" style={{ left: `${view.head}%` }}>
          {drag !== null && <span>{formatTime(drag)}</span>}
        </div>
      </div>
      <div className="rx-tl-scale">
        <span>0:00</span>
        <span>{view.endLabel}</span>
      </div>
    </div>
  );
}

export function StageView({ snap, send }: { snap: Snapshot; send: Send }) {
  if (snap.song_name === null) {
    return (
      <div className="rx-empty">
        <span className="rx-empty-sign">♪</span>
        <b>Nenhuma música carregada</b>
        <p>Escolha uma música no setlist para começar.</p>
      </div>
    );
  }
  const live = liveStatus(snap);
  const sections = [...(snap.arrangement?.map.sections ?? [])].sort((a, b) => a.start_bar - b.start_bar);
  return (
    <div className="rx-palco">
      <div className="rx-unit">
        <NowCard snap={snap} live={live} send={send} />
        <PhoneTimeline snap={snap} send={send} />
      </div>
      {sections.length > 0 ? (
        <>
          <div className="rx-label">
            {live ? 'Toque numa seção para ir até ela no próximo compasso.' : 'Dê play para pular entre as seções.'}
          </div>
          <div className="rx-pads">
            {sections.map((s) => {
              const now = live?.section === s.id;
              const next = live?.next_section === s.id;
              const cls = ['rx-pad', now ? 'now' : '', next ? 'next' : ''].filter(Boolean).join(' ');
              return (
                <button
                  key={s.id}
                  className={cls}
                  style={scVar(sectionColour(s.name))}
                  disabled={snap.locked || !live}
                  aria-current={now || undefined}
                  onClick={() => void send({ cmd: 'jump_to_section', section: s.id })}
                >
                  <span className="rx-pad-name">{s.name}</span>
                  <span className="rx-pad-sub">{now ? 'Tocando' : next ? 'A seguir' : `${s.bars} compassos`}</span>
                  {now && live && (
                    <span className="rx-pad-fill" style={{ transform: `scaleX(${live.bar / Math.max(1, live.bars)})` }} />
                  )}
                </button>
              );
            })}
          </div>
        </>
      ) : (
        <p className="rx-hint">Esta música ainda não tem seções. Monte as seções na aba Arranjo do computador.</p>
      )}
    </div>
  );
}
