// The phone's brand line, song bar (light, title, setlist line, lock chip, guide language)
// and control bar (transport buttons and the position display).
import { LogoMark } from '../controls/LogoMark';
import { stepCommand } from '../core/commands';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { formatTime } from '../lib/convert';
import { lcdView, ledClasses, songBarNext, transportDisabled } from './stageRules';

export function PhoneBrand() {
  return (
    <div className="rx-brand">
      <LogoMark size={32} />
      <span className="rx-brand-name">
        Tavri<b translate="no">len</b>
      </span>
      <span className="rx-brand-tag">Remote</span>
    </div>
  );
}

export function PhoneSongBar({ snap, send, offline }: { snap: Snapshot; send: Send; offline: boolean }) {
  const next = songBarNext(snap, offline);
  return (
    <header className="rx-songbar">
      <span className={ledClasses(snap, offline)} aria-hidden="true" />
      <div className="rx-title">
        <div className="rx-title-text">{snap.song_name ?? 'Nenhuma música carregada'}</div>
        <div className={next.bad ? 'rx-next bad' : 'rx-next'} role={next.bad ? 'status' : undefined}>
          {next.text}
        </div>
      </div>
      {snap.locked && <span className="rx-lockchip">Bloqueado no computador</span>}
      <div className="rx-seg" role="group" aria-label="Idioma da guia">
        {(
          [
            ['Pt', 'PT', 'Guia em português'],
            ['En', 'EN', 'Guia em inglês'],
          ] as const
        ).map(([lang, text, label]) => (
          <button
            key={lang}
            className={snap.language === lang ? 'on' : ''}
            aria-pressed={snap.language === lang}
            aria-label={label}
            onClick={() => void send({ cmd: 'set_language', lang })}
          >
            {text}
          </button>
        ))}
      </div>
    </header>
  );
}

const icon = (d: string) => (
  <svg viewBox="0 0 24 24" aria-hidden="true">
    <path d={d} />
  </svg>
);

export function PhoneControlBar({ snap, send }: { snap: Snapshot; send: Send }) {
  const off = transportDisabled(snap);
  const lcd = lcdView(snap);
  const pos = formatTime(snap.transport.position_s);
  const dur = formatTime(snap.transport.duration_s);
  return (
    <footer className="rx-control">
      <div className="rx-transport" role="group" aria-label="Transporte">
        <button className="rx-tb" aria-label="Música anterior" disabled={off.prev} onClick={() => void send(stepCommand('prev', snap.setlist))}>
          {icon('M6 5h2v14H6zM20 5v14L9 12z')}
        </button>
        <button className="rx-tb stop" aria-label="Parar" disabled={off.stop} onClick={() => void send({ cmd: 'stop' })}>
          {icon('M6 6h12v12H6z')}
        </button>
        <button
          className={off.playing ? 'rx-tb play is-playing' : 'rx-tb play'}
          aria-label={off.playing ? 'Pausar' : 'Tocar'}
          disabled={off.play}
          onClick={() => void send({ cmd: off.playing ? 'pause' : 'play' })}
        >
          {off.playing ? icon('M6 5h4v14H6zM14 5h4v14h-4z') : icon('M7 4v16l13-8z')}
        </button>
        <button className="rx-tb" aria-label="Próxima música" disabled={off.next} onClick={() => void send(stepCommand('next', snap.setlist))}>
          {icon('M16 5h2v14h-2zM4 5v14l11-7z')}
        </button>
      </div>
      <div className="rx-lcd" role="timer" aria-label={`Posição ${pos} de ${dur}`}>
        <div className="rx-lcd-big">
          {lcd.bar !== null ? (
            <>
              {lcd.bar}
              <span className="rx-lcd-sep">|</span>
              {lcd.beat}
            </>
          ) : (
            lcd.clock
          )}
        </div>
        <div className="rx-lcd-meta">
          <span>{lcd.clock}</span>
          <span>{lcd.remaining}</span>
          {lcd.bpm && <span>{lcd.bpm}</span>}
          {lcd.metre && <span className="rx-metre">{lcd.metre}</span>}
        </div>
      </div>
    </footer>
  );
}
