// The Mixer tab: the loaded song's tracks as a console, the group editor and the key, tempo and
// click-subdivision adjusters of the current setlist row. Every control sends one command; the
// screen always draws the latest snapshot, and hands its levels to the meter renderer.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { gainFromDb, roleFromKey, roleKey } from '../lib/convert';
import { SendLimiter } from '../lib/sendLimiter';
import { AdjusterRack, rowAdjusted } from './AdjusterRack';
import { MeterContext } from './ConsoleControls';
import { GroupEditor } from './GroupEditor';
import { groupOf, outputLabels, stripOrder } from './law';
import { MeterRenderer, meterLevels } from './meterRenderer';
import { MixerHead } from './MixerHead';
import { GroupStrip, MasterStrip, OutputStrip, TrackStrip, type GroupActions, type StripActions } from './Strips';

export interface MixerProps {
  snap: Snapshot;
  send: Send;
  touch?: boolean;
}

export function MixerScreen({ snap, send, touch = false }: MixerProps) {
  const limiter = useMemo(() => new SendLimiter(send), [send]);
  useEffect(() => () => limiter.dispose(), [limiter]);
  const actions = useMemo<StripActions>(
    () => ({
      role: (t, key) => void send({ cmd: 'set_track_role', file: t.file, role: key === roleKey(t.detected) ? null : roleFromKey(key) }),
      volume: (index, db) => limiter.enqueue(`vol${index}`, { cmd: 'set_track', index, volume: gainFromDb(db) }),
      pan: (index, v) => limiter.enqueue(`pan${index}`, { cmd: 'set_track', index, pan: v }),
      mute: (t) => void send({ cmd: 'set_track', index: t.index, mute: !t.mute }),
      solo: (t) => void send({ cmd: 'set_track', index: t.index, solo: !t.solo }),
    }),
    [send, limiter],
  );
  const groupActions = useMemo<GroupActions>(
    () => ({
      volume: (gi, db) => limiter.enqueue(`grp${gi}`, { cmd: 'set_group', index: gi, volume: gainFromDb(db) }),
      mute: (gi, g) => void send({ cmd: 'set_group', index: gi, mute: !g.mute }),
    }),
    [send, limiter],
  );
  const masterVolume = useCallback((db: number) => limiter.enqueue('vsmaster', { cmd: 'set_vs_master', value: gainFromDb(db) }), [limiter]);
  const meterRenderer = useMemo(() => new MeterRenderer(), []);
  useEffect(() => () => meterRenderer.dispose(), [meterRenderer]);
  // after the strips' meters have attached in the same commit
  useLayoutEffect(() => meterRenderer.feed(meterLevels(snap)), [meterRenderer, snap]);
  const [editor, setEditor] = useState(false);
  const [sheet, setSheet] = useState(false);
  const flipEditor = useCallback(() => setEditor((e) => !e), []);
  const flipSheet = useCallback(() => setSheet((s) => !s), []);
  const closeSheet = useCallback(() => setSheet(false), []);

  const tracks = snap.tracks ?? [];
  const groups = snap.groups ?? [];
  const locked = !!snap.locked;
  if (tracks.length === 0) {
    return (
      <div className="empty">
        <h3>Nenhuma música carregada</h3>
        <p>
          Abra a aba <b>Setlist</b> e escolha uma música para ver as faixas aqui.
        </p>
      </div>
    );
  }
  const stopped = snap.transport?.state === 'stopped';
  const rows = snap.setlist?.rows ?? [];
  const cur = snap.setlist?.current;
  const row = cur !== null && cur !== undefined ? rows[cur] ?? null : null;
  const transpose = row?.transpose ?? 0;
  const speed = row?.speed ?? 1;
  const sub = row?.click_sub ?? 1;
  const reason = locked ? 'Mixer bloqueado: desbloqueie na barra de cima para mudar' : !stopped ? 'Pare a música para mudar' : null;
  const job = snap.transpose_job;
  const percent = job && job.name === snap.song_name ? job.percent : null;

  const ordered = stripOrder(tracks);
  const vsFiles = tracks.filter((t) => t.kind === 'Vs').map((t) => t.file);
  const meters = snap.meters ?? [];
  return (
    <div className="mixer">
      <MixerHead
        songName={snap.song_name}
        tracks={tracks.length}
        groups={groups.length}
        countIn={row?.count_in ?? null}
        autoAdvance={!!snap.auto_advance}
        stopped={stopped}
        locked={locked}
        touch={touch}
        hasRow={row !== null}
        adjusted={rowAdjusted(transpose, speed, sub)}
        sheet={sheet}
        onSheet={flipSheet}
        onEditor={flipEditor}
        send={send}
      />
      {editor && !locked && <GroupEditor groups={groups} candidates={vsFiles} send={send} onClose={() => setEditor(false)} />}
      {row && (!touch || sheet) && (
        <AdjusterRack
          rowName={row.name}
          transpose={transpose}
          speed={speed}
          bpm={row.bpm}
          sub={sub}
          pending={row.transpose_pending}
          percent={percent}
          disabled={locked || !stopped}
          reason={reason}
          touch={touch}
          onClose={closeSheet}
          send={send}
        />
      )}
      <MeterContext.Provider value={meterRenderer}>
        <div className="console">
          <div className="strips" role="group" aria-label="Canais">
            {ordered.map(({ track: t, colour }, pos) => {
              const group = groupOf(groups, t.file);
              return (
                <TrackStrip
                  key={`${pos}:${t.file}`}
                  track={t}
                  colour={colour}
                  group={group ? group.name : null}
                  groupMuted={!!group?.mute}
                  locked={locked}
                  touch={touch}
                  actions={actions}
                />
              );
            })}
          </div>
          <div className="master-section">
            {groups.map((g, gi) => (
              <GroupStrip key={gi} index={gi} group={g} locked={locked} actions={groupActions} />
            ))}
            <MasterStrip gain={snap.vs_master ?? 1} locked={locked} onVolume={masterVolume} />
            {meters.map((m, i) => (
              <OutputStrip key={i} index={i} name={m.name} labels={outputLabels(snap, i, (m.channels_db ?? []).length)} />
            ))}
          </div>
        </div>
      </MeterContext.Provider>
      {locked && <p className="muted">Mixer bloqueado. Desbloqueie na barra de cima para mexer nas faixas.</p>}
    </div>
  );
}
