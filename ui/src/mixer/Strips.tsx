// The console's strips: one per track, one per mixer group, the backing-track master and one
// meter strip per open output device. A strip draws again only when its own data changes; its
// meters move through the screen's meter renderer.
import { memo, useCallback, type CSSProperties } from 'react';
import type { GroupCfg, TrackView } from '../core/types';
import { roleKey, roleLabel } from '../lib/convert';
import { KIND_COLOURS } from '../lib/colours';
import { Fader, PanKnob, StripMeter } from './ConsoleControls';
import { dbReadout, faderDbFromGain, plainName, sameData, sameStripTrack } from './law';
import { outputMeter, trackMeter } from './meterRenderer';

const ch = (c: string) => ({ '--ch': c }) as CSSProperties;

const ROLE_OPTIONS: [string, string][] = [
  ['click', 'Clique'],
  ['guide-pt', 'Guia PT'],
  ['guide-en', 'Guia EN'],
  ['vs', 'VS'],
];

export const DYNAMIC_GUIDE_FILE = 'Guia dinamico';

function Db({ db }: { db: number }) {
  return (
    <div className="strip-db" title="Duplo clique no fader volta a 0 dB">
      {dbReadout(db)}
    </div>
  );
}

/** Props equal as data; a track compared without its level.  */
function sameStripProps<P extends object>(a: P, b: P): boolean {
  const pa = a as Record<string, unknown>;
  const pb = b as Record<string, unknown>;
  return Object.keys(pa).every((k) =>
    k === 'track' ? sameStripTrack(pa[k] as TrackView, pb[k] as TrackView) : sameData(pa[k], pb[k]),
  );
}

/** What a strip's controls do, given the track; one stable object per screen.  */
export interface StripActions {
  role: (t: TrackView, key: string) => void;
  volume: (index: number, db: number) => void;
  pan: (index: number, v: number) => void;
  mute: (t: TrackView) => void;
  solo: (t: TrackView) => void;
}

export interface TrackStripProps {
  track: TrackView;
  colour: string;
  /** The name of the mixer group the track is in, and whether that group is muted.  */
  group: string | null;
  groupMuted: boolean;
  locked: boolean;
  touch: boolean;
  actions: StripActions;
}

export const TrackStrip = memo(function TrackStrip({ track: t, colour, group, groupMuted, locked, touch, actions }: TrackStripProps) {
  const index = t.index;
  const onVolume = useCallback((db: number) => actions.volume(index, db), [actions, index]);
  const onPan = useCallback((v: number) => actions.pan(index, v), [actions, index]);
  const vs = t.kind === 'Vs';
  const db = faderDbFromGain(t.volume);
  const cls = ['strip', t.mute ? 'is-muted' : '', t.solo ? 'is-solo' : ''].filter(Boolean).join(' ');
  const tip = `${t.file} · ${t.channels === 1 ? 'mono' : 'estéreo'}${t.muted_by_language ? ' · mudo pelo idioma do guia' : ''}`;
  return (
    <div className={cls} style={ch(colour)}>
      <select
        className="strip-role"
        value={roleKey(t.kind)}
        disabled={locked || t.file === DYNAMIC_GUIDE_FILE}
        title={t.ambiguous ? 'O nome casa com os dois idiomas de guia: confira o papel' : 'Papel da faixa (corrige o que o nome indicou)'}
        onChange={(e) => actions.role(t, e.target.value)}
      >
        {ROLE_OPTIONS.map(([k, l]) => (
          <option key={k} value={k}>
            {l}
          </option>
        ))}
      </select>
      {!touch && <PanKnob value={t.pan} onChange={onPan} disabled={!vs || locked} label={`Balanço de ${t.file}`} color={colour} />}
      <div className="strip-ms">
        <button
          className={t.mute ? 'ms mute on' : 'ms mute'}
          disabled={locked || t.muted_by_language}
          title={t.muted_by_language ? 'Mudo pelo idioma do guia' : 'Mudo'}
          onClick={() => actions.mute(t)}
        >
          M
        </button>
        <button
          className={t.solo ? 'ms solo on' : 'ms solo'}
          disabled={!vs || locked}
          title={vs ? 'Solo (só entre as faixas de VS)' : 'Solo vale só para o VS'}
          onClick={() => actions.solo(t)}
        >
          S
        </button>
      </div>
      <div className="strip-fader">
        <Fader db={db} onChange={onVolume} disabled={locked} label={`Volume de ${t.file}`} color={colour} />
        <StripMeter meter={trackMeter(index)} />
      </div>
      <Db db={db} />
      <Plate tip={tip} group={group} groupMuted={groupMuted} role={roleLabel(t.kind)} name={plainName(t.file)} />
    </div>
  );
}, sameStripProps);

const Plate = memo(function Plate({ tip, group, groupMuted, role, name }: { tip: string; group: string | null; groupMuted: boolean; role: string; name: string }) {
  return (
      <div className="strip-name" title={tip}>
        {group !== null ? <small className={groupMuted ? 'strip-group muted' : 'strip-group'}>{group}</small> : <small>{role}</small>}
        <b>{name}</b>
      </div>
  );
});

/** What a group strip's controls do, given the group's place; one stable object per screen.  */
export interface GroupActions {
  volume: (index: number, db: number) => void;
  mute: (index: number, g: GroupCfg) => void;
}

export interface GroupStripProps {
  index: number;
  group: GroupCfg;
  locked: boolean;
  actions: GroupActions;
}

export const GroupStrip = memo(function GroupStrip({ index, group: g, locked, actions }: GroupStripProps) {
  const onVolume = useCallback((db: number) => actions.volume(index, db), [actions, index]);
  const db = faderDbFromGain(g.volume);
  const files = g.files.join('\n');
  return (
    <div className={g.mute ? 'strip group-strip is-muted' : 'strip group-strip'} style={ch(KIND_COLOURS.group)}>
      <div className="strip-role static" title={files}>
        Grupo · {g.files.length}
      </div>
      <div className="strip-ms">
        <button className={g.mute ? 'ms mute on' : 'ms mute'} disabled={locked} title="Cala todas as faixas do grupo" onClick={() => actions.mute(index, g)}>
          M
        </button>
      </div>
      <div className="strip-fader">
        <Fader db={db} onChange={onVolume} disabled={locked} label={`Volume do grupo ${g.name}`} color={KIND_COLOURS.group} />
      </div>
      <Db db={db} />
      <div className="strip-name" title={files}>
        <small>Grupo</small>
        <b>{g.name}</b>
      </div>
    </div>
  );
}, sameStripProps);

export const MasterStrip = memo(function MasterStrip({ gain, locked, onVolume }: { gain: number; locked: boolean; onVolume: (db: number) => void }) {
  const db = faderDbFromGain(gain);
  return (
    <div className="strip master-strip" style={ch(KIND_COLOURS.vsMaster)}>
      <div className="strip-role static">Master VS</div>
      <div className="strip-fader">
        <Fader db={db} onChange={onVolume} disabled={locked} label="Volume master do VS" color={KIND_COLOURS.vsMaster} />
      </div>
      <Db db={db} />
      <div className="strip-name">
        <small>Master</small>
        <b>VS</b>
      </div>
    </div>
  );
});

/** An output device's strip: one meter per channel, named by `labels`.  */
export const OutputStrip = memo(function OutputStrip({ index, name, labels }: { index: number; name: string; labels: string[] }) {
  return (
    <div className="strip out-strip" style={ch(KIND_COLOURS.output)}>
      <div className="strip-role static" title={name}>
        {index === 0 ? 'Principal' : 'Secundária'}
      </div>
      <div className="out-meters">
        {labels.map((label, c) => (
          <div key={c} className="out-ch">
            <StripMeter meter={outputMeter(index, c)} extra="tall" />
            <small>{label}</small>
          </div>
        ))}
      </div>
      <div className="strip-name">
        <small>Saída</small>
        <b>{name}</b>
      </div>
    </div>
  );
}, sameStripProps);
