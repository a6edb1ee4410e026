// The transport header: logo and song block, transport buttons, time, language, lock, audio
// status, and the seek bar with the song's waveform.
import { useEffect, useState } from 'react';
import { fetchWaveform } from '../core/bridge';
import { stepCommand } from '../core/commands';
import type { Send } from '../core/commands';
import type { Snapshot, Waveform } from '../core/types';
import { Fitted } from '../controls/controls';
import { LogoMark } from '../controls/LogoMark';
import { formatTime } from '../lib/convert';
import { GLYPHS } from './glyphs';
import { SeekBar } from './SeekBar';

const WAVE_BINS = 600;

/** What the waveform depends on: song, length, chosen arrangement, the row's own arrangement.  */
export function waveKey(snap: Snapshot): string {
  const a = snap.arrangement;
  return [
    snap.song_name ?? '',
    snap.transport.duration_s.toFixed(1),
    a ? String(a.map.active) : '',
    a?.setlist ? String(a.setlist.own) : '',
  ].join('|');
}

function useWaveform(snap: Snapshot): Waveform | null {
  const key = waveKey(snap);
  const [stored, setStored] = useState<{ key: string; wave: Waveform | null } | null>(null);
  const loaded = snap.song_name !== null && snap.transport.duration_s > 0;
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    fetchWaveform(WAVE_BINS)
      .then((wave) => live && setStored({ key, wave }))
      .catch(() => live && setStored({ key, wave: null }));
    return () => {
      live = false;
    };
  }, [key, loaded]);
  return stored && stored.key === key ? stored.wave : null;
}

export function songSubLine(snap: Snapshot): string {
  const sl = snap.setlist;
  if (sl.current === null) return 'Escolha uma música no Setlist';
  let line = `Música ${sl.current + 1} de ${sl.rows.length}`;
  const next = sl.rows[sl.current + 1];
  if (next) line += ` · Próxima: ${next.name}${sl.next_preloaded ? ' (já carregada)' : ''}`;
  return line;
}

export interface HeaderProps {
  snap: Snapshot;
  send: Send;
  touch: boolean;
  toSetup: () => void;
}

export function Header({ snap, send, touch, toSetup }: HeaderProps) {
  const wave = useWaveform(snap);
  const t = snap.transport;
  const loaded = snap.song_name !== null;
  const playing = t.state === 'playing';
  const running = snap.engine.running;
  const audioOk = running && snap.engine.health?.any_lost !== true;
  return (
    <header className="transport">
      <div className="t-left">
        <LogoMark size={44} />
        <div className="t-song">
          <div className="t-name">{snap.song_name ?? 'Nenhuma música carregada'}</div>
          <div className="t-sub">{songSubLine(snap)}</div>
        </div>
      </div>
      <div className="t-buttons">
        <button className="skip" title="Música anterior (←)" disabled={!loaded} onClick={() => void send(stepCommand('prev', snap.setlist))}>
          {GLYPHS.prev}
        </button>
        <button
          className={playing ? 'big pause' : 'big play'}
          title="Espaço"
          disabled={!loaded || !running}
          onClick={() => void send({ cmd: playing ? 'pause' : 'play' })}
        >
          {playing ? GLYPHS.pause : GLYPHS.play}
          <span className="sr">{playing ? 'Pausar' : t.state === 'paused' ? 'Continuar' : 'Tocar'}</span>
        </button>
        <button className="big stop" title="Esc" disabled={!loaded || t.state === 'stopped'} onClick={() => void send({ cmd: 'stop' })}>
          {GLYPHS.stop}
          <span className="sr">Parar</span>
        </button>
        <button className="skip" title="Próxima música (→)" disabled={!loaded} onClick={() => void send(stepCommand('next', snap.setlist))}>
          {GLYPHS.next}
        </button>
      </div>
      <div className="t-right">
        <div className="time">
          {formatTime(t.position_s)} <span className="muted">/ {formatTime(t.duration_s)}</span>
        </div>
        <div className="seg" title="Idioma do guia">
          {(['Pt', 'En'] as const).map((lang) => (
            <button key={lang} className={snap.language === lang ? 'on' : ''} onClick={() => void send({ cmd: 'set_language', lang })}>
              {lang.toUpperCase()}
            </button>
          ))}
        </div>
        <button
          className={snap.locked ? 'lock on' : 'lock'}
          title="Bloqueia o mixer para não mexer sem querer"
          onClick={() => void send({ cmd: 'set_locked', locked: !snap.locked })}
        >
          <Fitted text={snap.locked ? 'Bloqueado' : 'Bloquear'} room="Bloqueado" />
        </button>
        {!touch && (
          <button className="audio-status" title="Abrir o Setup" onClick={toSetup}>
            <span className={audioOk ? 'dot' : 'dot bad'} />
            <Fitted text={audioOk ? 'Áudio OK' : 'Áudio com problema'} room="Áudio com problema" />
          </button>
        )}
      </div>
      <SeekBar
        position={t.position_s}
        duration={t.duration_s}
        disabled={!loaded || !running}
        waveform={wave}
        onSeek={(seconds) => void send({ cmd: 'seek', seconds })}
      />
    </header>
  );
}
