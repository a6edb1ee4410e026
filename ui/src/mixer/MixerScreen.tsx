// The Mixer tab: the loaded song's tracks as a console, the group editor and the key, tempo and
// click-subdivision adjusters of the current setlist row. Every control sends one command; the
// screen always draws the latest snapshot.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { KeyStepper, TempoStepper } from '../controls/AdjustStepper';
import { Chip } from '../controls/controls';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { gainFromDb, roleFromKey, roleKey } from '../lib/convert';
import { SendLimiter } from '../lib/sendLimiter';
import { GroupEditor } from './GroupEditor';
import { groupOf, outputLabels, stripOrder } from './law';
import { GroupStrip, MasterStrip, OutputStrip, TrackStrip, type StripActions } from './Strips';

const EPS = 0.000001;
const SUBS: [number, string][] = [
  [1, 'Normal'],
  [2, 'Colcheia'],
  [3, 'Tercina'],
  [4, 'Semicolcheia'],
];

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
  const masterVolume = useCallback((db: number) => limiter.enqueue('vsmaster', { cmd: 'set_vs_master', value: gainFromDb(db) }), [limiter]);
  const [editor, setEditor] = useState(false);
  const [sheet, setSheet] = useState(false);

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
  const adjusted = transpose !== 0 || Math.abs(speed - 1) > EPS || sub !== 1;
  const reason = locked ? 'Mixer bloqueado: desbloqueie na barra de cima para mudar' : !stopped ? 'Pare a música para mudar' : null;
  const job = snap.transpose_job;
  const percent = job && job.name === snap.song_name ? job.percent : null;
  const adjOff = locked || !stopped;

  const rack = row && (!touch || sheet) && (
    <div className={touch ? 'adj-rack adj-sheet' : 'adj-rack'}>
      {touch && <button onClick={() => setSheet(false)}>Pronto</button>}
      <KeyStepper
        semitones={transpose}
        pending={row.transpose_pending && transpose !== 0}
        percent={percent}
        disabled={adjOff}
        reason={reason}
        resetKey={row.name}
        onApply={(semitones) => send({ cmd: 'set_transpose', semitones })}
      />
      <TempoStepper
        speed={speed}
        bpm={row.bpm}
        pending={row.transpose_pending && Math.abs(speed - 1) > EPS}
        percent={percent}
        disabled={adjOff}
        reason={reason}
        resetKey={row.name}
        onApply={(f) => send({ cmd: 'set_tempo', speed: f })}
      />
      <div className="adj" title={reason ?? 'Toques mais fracos entre os tempos do clique (vale para o clique do app e o das multitracks)'}>
        <div className="adj-head">
          <span className="muted">Subdivisão</span>
        </div>
        <div className="seg" role="radiogroup" aria-label="Subdivisão do clique">
          {SUBS.map(([n, label]) => (
            <button
              key={n}
              role="radio"
              aria-checked={sub === n}
              className={sub === n ? 'on' : ''}
              disabled={adjOff}
              onClick={() => void send({ cmd: 'set_click_sub', sub: n })}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );

  const ordered = stripOrder(tracks);
  const vsFiles = tracks.filter((t) => t.kind === 'Vs').map((t) => t.file);
  const meters = snap.meters ?? [];
  return (
    <div className="mixer">
      <div className="mixer-head">
        <h2>{snap.song_name}</h2>
        {!touch && <Chip tone="info">{tracks.length} faixas</Chip>}
        <span className="spacer" />
        {row && row.count_in !== null && row.count_in !== undefined && (
          <label
            className="check"
            title={
              stopped
                ? 'Ligada: a música começa com a contagem (ex.: Intro, 1, 2, 3, 4). Desligada: começa direto no primeiro tempo. Vale para esta música em todos os setlists.'
                : 'Pare a música para mudar'
            }
          >
            <input type="checkbox" checked={row.count_in} disabled={locked || !stopped} onChange={(e) => void send({ cmd: 'set_count_in', on: e.target.checked })} />
            Contagem antes da música
          </label>
        )}
        <label className="check">
          <input type="checkbox" checked={!!snap.auto_advance} onChange={(e) => void send({ cmd: 'set_auto_advance', on: e.target.checked })} />
          Avançar sozinho para a próxima
        </label>
        {touch && row && (
          <button aria-pressed={sheet} onClick={() => setSheet((s) => !s)}>
            {adjusted ? 'Tom e andamento •' : 'Tom e andamento'}
          </button>
        )}
        <button disabled={locked} title="Juntar faixas num fader só (ex.: Teclados, Vozes)" onClick={() => setEditor((e) => !e)}>
          {groups.length ? `Grupos (${groups.length})` : 'Grupos'}
        </button>
        {!touch && (
          <span
            className="muted"
            title="Volume, balanço, mute, solo e o fader do VS vão para o song.json da pasta desta música assim que você mexe. Cada música guarda a sua mix."
          >
            A mix desta música é salva sozinha
          </span>
        )}
      </div>
      {editor && !locked && <GroupEditor groups={groups} candidates={vsFiles} send={send} onClose={() => setEditor(false)} />}
      {rack}
      <div className="console">
        <div className="strips" role="group" aria-label="Canais">
          {ordered.map(({ track: t, colour }, pos) => (
            <TrackStrip
              key={`${pos}:${t.file}`}
              track={t}
              colour={colour}
              group={groupOf(groups, t.file)}
              locked={locked}
              touch={touch}
              actions={actions}
            />
          ))}
        </div>
        <div className="master-section">
          {groups.map((g, gi) => (
            <GroupStrip
              key={gi}
              group={g}
              locked={locked}
              onVolume={(db) => limiter.enqueue(`grp${gi}`, { cmd: 'set_group', index: gi, volume: gainFromDb(db) })}
              onMute={() => void send({ cmd: 'set_group', index: gi, mute: !g.mute })}
            />
          ))}
          <MasterStrip gain={snap.vs_master ?? 1} locked={locked} onVolume={masterVolume} />
          {meters.map((m, i) => (
            <OutputStrip key={i} index={i} name={m.name} levels={m.channels_db ?? []} labels={outputLabels(snap, i, (m.channels_db ?? []).length)} />
          ))}
        </div>
      </div>
      {locked && <p className="muted">Mixer bloqueado. Desbloqueie na barra de cima para mexer nas faixas.</p>}
    </div>
  );
}
