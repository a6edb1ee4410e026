// The phone's mixer: a sideways-scrolling row of track strips and the fixed VS master strip.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { KIND_COLOURS } from '../lib/colours';
import { gainFromDb } from '../lib/convert';
import { SendLimiter } from '../lib/sendLimiter';
import { faderDb, masterPeak, phoneStrips, stripDbText, type StripInfo } from './panelRules';
import { Fader, StripMeter } from './StripControls';

const LOCAL_MS = 1200;

interface StripProps {
  name: string;
  kindLine: string;
  colour: string;
  db: number;
  peak: number;
  off: boolean;
  muted: boolean;
  soloed: boolean;
  locked: boolean;
  master?: boolean;
  onFader: (db: number) => void;
  onMute?: () => void;
  onSolo?: () => void;
}

function PhoneStrip(p: StripProps) {
  const [local, setLocal] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const db = local ?? p.db;
  const move = (v: number) => {
    setLocal(v);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setLocal(null), LOCAL_MS);
    p.onFader(v);
  };
  const cls = ['rx-strip', p.master ? 'rx-master' : '', p.muted || p.off ? 'muted' : '', p.soloed ? 'solo' : '']
    .filter(Boolean)
    .join(' ');
  const msOff = p.locked || p.off;
  return (
    <div className={cls} style={{ '--ch': p.colour } as CSSProperties}>
      <div className="rx-strip-name" title={p.name}>
        <small>{p.kindLine}</small>
        <span>{p.name}</span>
      </div>
      {p.master ? (
        <div className="rx-ms empty" />
      ) : (
        <div className="rx-ms">
          <button className={p.muted ? 'm on' : 'm'} aria-label={`Mudo: ${p.name}`} aria-pressed={p.muted} disabled={msOff} onClick={p.onMute}>
            M
          </button>
          <button className={p.soloed ? 's on' : 's'} aria-label={`Solo: ${p.name}`} aria-pressed={p.soloed} disabled={msOff} onClick={p.onSolo}>
            S
          </button>
        </div>
      )}
      <div className="rx-strip-body">
        <Fader db={db} onChange={move} disabled={p.locked} label={`Volume de ${p.name}`} color={p.colour} />
        <StripMeter db={p.muted || p.off ? -120 : p.peak} />
      </div>
      <div className="rx-strip-db">{stripDbText(db, p.off)}</div>
    </div>
  );
}

export function PhoneMixer({ snap, send }: { snap: Snapshot; send: Send }) {
  const limiter = useMemo(() => new SendLimiter(send), [send]);
  useEffect(() => () => limiter.dispose(), [limiter]);
  if (snap.song_name === null) {
    return (
      <div className="rx-mixer">
        <div className="rx-empty">
          <span className="rx-empty-sign">≡</span>
          <b>Mixer vazio</b>
          <p>Carregue uma música para ver as faixas.</p>
        </div>
      </div>
    );
  }
  const strips = phoneStrips(snap.tracks);
  const n = strips.length;
  const strip = (s: StripInfo) => {
    const t = s.track;
    return (
      <PhoneStrip
        key={`${t.index}:${t.file}`}
        name={s.name}
        kindLine={s.kindLine}
        colour={s.colour}
        db={faderDb(t.volume)}
        peak={t.peak_db}
        off={s.off}
        muted={t.mute}
        soloed={t.solo}
        locked={snap.locked}
        onFader={(db) => limiter.enqueue(`vol${t.index}`, { cmd: 'set_track', index: t.index, volume: gainFromDb(db) })}
        onMute={() => void send({ cmd: 'set_track', index: t.index, mute: !t.mute })}
        onSolo={() => void send({ cmd: 'set_track', index: t.index, solo: !t.solo })}
      />
    );
  };
  return (
    <div className="rx-mixer">
      {snap.locked && <p className="rx-note">O mixer está bloqueado no computador.</p>}
      <div className="rx-console">
        <div className="rx-strips" role="group" aria-label={`${n} faixas. Deslize para o lado para ver todas.`}>
          {strips.map(strip)}
        </div>
        <PhoneStrip
          master
          name="VS Master"
          kindLine="Master"
          colour={KIND_COLOURS.vsMaster}
          db={faderDb(snap.vs_master)}
          peak={masterPeak(snap.tracks)}
          off={false}
          muted={false}
          soloed={false}
          locked={snap.locked}
          onFader={(db) => limiter.enqueue('vsmaster', { cmd: 'set_vs_master', value: gainFromDb(db) })}
        />
      </div>
      {n > 3 && <p className="rx-label">Deslize os canais para o lado para ver todas as {n} faixas.</p>}
    </div>
  );
}
