// The style gallery, built for the screen tests only: every shared class and control in its
// states, on one page.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Chip, Meter, RangeSlider } from '../src/controls/controls';
import { KeyStepper, TempoStepper } from '../src/controls/AdjustStepper';
import { LogoMark } from '../src/controls/LogoMark';
import { sectionColour, trackColour } from '../src/lib/colours';
import '../src/styles/base.css';
import '../src/styles/frame.css';
import '../src/styles/screens.css';
import '../src/styles/console.css';
import '../src/styles/media.css';

const SECTIONS = ['Intro', 'Verso', 'Pré-refrão', 'Refrão', 'Ponte', 'Solo', 'Tag', 'Final', 'Vamp'];
const noop = () => {};

function Gallery() {
  const [volume, setVolume] = useState(-6);
  const [song, setSong] = useState(1);
  const [applied, setApplied] = useState<number[]>([]);
  return (
    <div style={{ padding: 20, display: 'grid', gap: 16 }}>
      <div className="banner">
        <span>⚠ Sem resposta do motor de áudio.</span>
      </div>
      <div className="banner warn">
        <span>Motor de áudio parado. Configure as interfaces no Setup.</span>
        <button>Tentar abrir de novo</button>
        <button className="primary">Detectar e usar a saída do PC</button>
      </div>
      <div className="card" id="g-controls">
        <h3>Controles</h3>
        <div className="inline">
          <button>Normal</button>
          <button className="primary">Principal</button>
          <button className="danger">Perigo</button>
          <button disabled>Desligado</button>
          <div className="seg">
            <button className="on">PT</button>
            <button>EN</button>
          </div>
          <Chip>chip</Chip>
          <Chip tone="warn">aviso</Chip>
          <LogoMark size={44} />
        </div>
        <div className="cols" style={{ marginTop: 12 }}>
          <div>
            <label htmlFor="g-text">Campo</label>
            <input id="g-text" placeholder="Ex.: Culto de Domingo" />
          </div>
          <div>
            <label htmlFor="g-sel">Lista</label>
            <select id="g-sel">
              <option>Abrir um setlist salvo...</option>
            </select>
          </div>
        </div>
        <RangeSlider label="Volume" min={-60} max={6} step={0.5} value={volume} onChange={setVolume} resetValue={0} format={(v) => `${v} dB`} />
      </div>
      <div className="card" id="g-meters">
        <h3>Medidores</h3>
        <Meter level={-30} />
        <div style={{ height: 6 }} />
        <Meter level={-8} />
        <div style={{ height: 6 }} />
        <Meter level={-1} wide />
      </div>
      <div className="card">
        <h3>Ajustes</h3>
        <div className="cols">
          <div id="g-key">
            <KeyStepper semitones={2} resetKey={String(song)} onApply={(v) => setApplied((a) => [...a, v])} />
            <button id="g-next-song" onClick={() => setSong((n) => n + 1)}>
              Outra música
            </button>
            <span id="g-applied">{applied.join(',')}</span>
          </div>
          <TempoStepper speed={1} bpm={96} pending percent={40} resetKey="a" onApply={noop} />
        </div>
      </div>
      <div className="list" id="g-rows">
        <div className="row current">
          <span className="num">1</span>
          <div className="nm">
            Grande é o Senhor<small>tocando / carregada<span className="own-arr"> · ✎ arranjo próprio</span></small>
          </div>
          <button className="count on">1·2·3·4</button>
          <button className="primary">▶</button>
        </div>
        <div className="row">
          <span className="num">2</span>
          <div className="nm">
            Santo Santo Santo<small>próxima · carregando...</small>
          </div>
          <button className="count">sem contagem</button>
          <button className="primary">▶</button>
        </div>
        <div className="row missing">
          <span className="num">3</span>
          <div className="nm">
            Sumida<small>não está mais na biblioteca</small>
          </div>
          <button className="primary" disabled>
            ▶
          </button>
        </div>
      </div>
      <section className="secbar" id="g-secbar">
        <div className="secbar-lane">
          {[
            ['Intro', 'done', '4 comp.'],
            ['Verso', 'now', 'compasso 3 de 8'],
            ['Refrão', 'next', 'a seguir'],
            ['Ponte', 'queued', 'na fila · 4 tempos'],
          ].map(([name, state, small]) => (
            <button key={name} className={`secbar-sec ${state}`} style={{ ['--sc' as string]: sectionColour(name) }}>
              {state === 'now' && <span className="secbar-fill" style={{ width: '40%' }} />}
              <b>{name}</b>
              <small>{small}</small>
            </button>
          ))}
        </div>
      </section>
      <div className="card" id="g-console">
        <h3>Console</h3>
        <div className="strips">
          {[
            ['Clique', 'Click.wav', trackColour('Click', 0), -8, false],
            ['Guia PT', 'Guia PT.wav', trackColour({ Guide: 'Pt' }, 0), -20, false],
            ['VS', 'Bateria.wav', trackColour('Vs', 0), -2, true],
          ].map(([role, file, ch, level, muted]) => (
            <div key={String(file)} className={muted ? 'strip is-muted' : 'strip'} style={{ ['--ch' as string]: ch as string }}>
              <small className="strip-role">{role as string}</small>
              <div className="knob" style={{ ['--ch' as string]: ch as string }}>
                <svg viewBox="0 0 40 40">
                  <circle className="knob-body" cx="20" cy="20" r="14" />
                  <path className="knob-arc" d="M20 4 A16 16 0 0 1 34 12" />
                  <line className="knob-needle" x1="20" y1="20" x2="28" y2="9" />
                </svg>
                <small>D 30</small>
              </div>
              <div className="strip-ms">
                <button className={muted ? 'mute on' : 'mute'}>M</button>
                <button className={role === 'Clique' ? 'solo on' : 'solo'}>S</button>
              </div>
              <div style={{ display: 'flex', gap: 4, height: 160 }}>
                <div className="fader" style={{ ['--ch' as string]: ch as string }}>
                  <div className="fader-rail">
                    <div className="fader-groove" />
                    <div className="fader-tick zero" style={{ top: '25%' }} />
                    <div className="fader-tick" style={{ top: '50%' }} />
                    <div className="fader-cap" style={{ top: '35%' }} />
                  </div>
                </div>
                <div className={Number(level) > -3 ? 'vmeter hot' : 'vmeter'}>
                  <div className="vmeter-fill" style={{ clipPath: `inset(${(-Number(level) / 60) * 100}% 0 0 0)` }} />
                  <div className="vmeter-peak" style={{ bottom: `${100 + (Number(level) / 60) * 100}%` }} />
                </div>
              </div>
              <span className="strip-db">{String(level)} dB</span>
              <div className="strip-name">
                <small>{role as string}</small>
                <b>{file as string}</b>
              </div>
            </div>
          ))}
        </div>
        <div className="pads" style={{ marginTop: 12 }}>
          {[
            ['Intro', ''],
            ['Verso', 'now'],
            ['Refrão', 'next'],
            ['Ponte', ''],
          ].map(([n, st]) => (
            <button key={n} className={`pad ${st}`} style={{ ['--sc' as string]: sectionColour(n) }}>
              <b>{n}</b>
              <small>8 compassos</small>
              {st === 'now' && <span className="pad-progress" style={{ width: '40%' }} />}
            </button>
          ))}
        </div>
        <div className="timeline" style={{ marginTop: 12 }}>
          {[
            ['Intro', 0, 16],
            ['Verso', 16, 33],
            ['Refrão', 50, 33],
            ['Ponte', 84, 16],
          ].map(([n, l, w], i) => (
            <div key={String(n)} className={i === 1 ? 'tl-block sel' : 'tl-block'} style={{ left: `${l}%`, width: `${w}%`, ['--sc' as string]: sectionColour(String(n)) }}>
              {n}
            </div>
          ))}
          <div className="tl-head" style={{ left: '30%' }} />
        </div>
      </div>
      <div className="inline" id="g-colours">
        {SECTIONS.map((n) => (
          <span key={n} className="chip" style={{ background: sectionColour(n), color: '#111' }}>
            {n}
          </span>
        ))}
        {Array.from({ length: 11 }, (_, i) => (
          <span key={i} className="chip" style={{ background: trackColour('Vs', i), color: '#111' }}>
            VS {i + 1}
          </span>
        ))}
      </div>
      <div className="toasts" style={{ position: 'static' }}>
        <div className="toast err">
          <span>o setlist mudou (outro aparelho mexeu nele): confira e tente de novo</span>
          <button className="toast-x">×</button>
        </div>
        <div className="toast">
          <span>ajustes da musica salvos</span>
          <button className="toast-x">×</button>
        </div>
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Gallery />);
