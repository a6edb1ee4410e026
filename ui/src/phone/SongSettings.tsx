// The Ajustes panel: key, tempo, click subdivision and count-in of the current setlist row.
// Key and tempo are proposed first and applied on a second tap.
import { useEffect, useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { keyLabel, stepTempo, tempoLabel } from '../lib/convert';
import { Room, widestLabels } from '../controls/AdjustStepper';
import { SettledButton } from '../controls/SettledButton';
import { stepKey, stepperSubLine } from './panelRules';
import { PhoneSwitch } from './PhoneSetlist';

const EPS = 0.000001;
const same = (a: number, b: number) => Math.abs(a - b) < EPS;

interface StepperProps {
  title: string;
  applied: number;
  reference: number;
  label: (v: number) => string;
  step: (v: number, d: 1 | -1) => number | null;
  buttons: [string, string, string, string];
  pending: boolean;
  percent: number | null;
  enabled: boolean;
  resetKey: string;
  resting: string;
  apply: (v: number) => void;
}

function PhoneStepper(p: StepperProps) {
  const [proposal, setProposal] = useState<number | null>(null);
  useEffect(() => setProposal(null), [p.resetKey]);
  const shown = proposal ?? p.applied;
  const dirty = proposal !== null && !same(proposal, p.applied);
  const moved = !same(shown, p.reference);
  const down = p.step(shown, -1);
  const up = p.step(shown, 1);
  const move = (v: number | null) => {
    if (v !== null) setProposal(same(v, p.applied) ? null : v);
  };
  const cls = ['rx-row', 'rx-adj', dirty ? 'dirty' : '', moved ? 'moved' : ''].filter(Boolean).join(' ');
  const sub = stepperSubLine({
    proposal: proposal !== null,
    appliedLabel: p.label(p.applied),
    pending: p.pending,
    percent: p.percent,
    resting: p.resting,
  });
  const subRoom = [
    sub,
    stepperSubLine({ proposal: true, appliedLabel: p.label(p.applied), pending: false, percent: null, resting: '' }),
    stepperSubLine({ proposal: false, appliedLabel: '', pending: true, percent: 100, resting: '' }),
    p.resting,
  ];
  const back = proposal === null && moved && !p.pending;
  // The row keeps one size in every state: the value and the line under the title take the room
  // of their longest forms and the foot is always there, so a tap never moves the steps or the
  // rows below. What appears under the finger ("Aplicar" and "Cancelar" where "Voltar ao
  // original" was, and back) ignores the rest of a double tap.
  return (
    <div className={cls}>
      <div className="rx-adj-main">
        <div className="rx-adj-title">
          <b>{p.title}</b>
          <span className="adj-room-box">
            <span className="rx-adj-sub">{sub}</span>
            <Room texts={subRoom} className="rx-adj-sub" />
          </span>
        </div>
        <div className="rx-adj-steps">
          <button aria-label={p.buttons[1]} disabled={!p.enabled || down === null} onClick={() => move(down)}>
            {p.buttons[0]}
          </button>
          <span className="adj-room-box">
            <span className="rx-adj-val">{p.label(shown)}</span>
            <Room texts={widestLabels(p.label, p.step, p.reference)} className="rx-adj-val" />
          </span>
          <button aria-label={p.buttons[3]} disabled={!p.enabled || up === null} onClick={() => move(up)}>
            {p.buttons[2]}
          </button>
        </div>
      </div>
      <div className="rx-adj-foot">
        {proposal !== null ? (
          <div className="rx-adj-act">
            <SettledButton onClick={() => setProposal(null)}>Cancelar</SettledButton>
            <SettledButton
              className="ok"
              disabled={!p.enabled}
              onClick={() => {
                p.apply(proposal);
                setProposal(null);
              }}
            >
              Aplicar {p.label(proposal)}
            </SettledButton>
          </div>
        ) : p.pending ? (
          <div className="rx-prog" role="progressbar" aria-label="Preparando as faixas">
            <i style={{ width: `${Math.max(3, p.percent ?? 3)}%` }} />
          </div>
        ) : (
          back && (
            <SettledButton className="rx-link" disabled={!p.enabled} onClick={() => setProposal(p.reference)}>
              Voltar ao original
            </SettledButton>
          )
        )}
      </div>
    </div>
  );
}

const SUBS: [number, string][] = [
  [1, 'Normal'],
  [2, 'Colcheia'],
  [3, 'Tercina'],
  [4, 'Semicolcheia'],
];

export function SongSettings({ snap, send }: { snap: Snapshot; send: Send }) {
  const sl = snap.setlist;
  const row = sl.current !== null && sl.current !== undefined ? sl.rows[sl.current] : undefined;
  if (!row || row.missing) {
    return (
      <div className="rx-inspector">
        <h2>Ajustes da música</h2>
        <p className="rx-hint">Escolha uma música no setlist para ajustar tom, andamento e contagem.</p>
      </div>
    );
  }
  const stopped = snap.transport.state === 'stopped';
  const enabled = stopped && !snap.locked;
  const speed = row.speed ?? 1;
  const job = snap.transpose_job;
  const percent = job && job.name === row.name ? job.percent : null;
  const sub = row.click_sub ?? 1;
  return (
    <div className="rx-inspector">
      <h2>Ajustes da música</h2>
      {!stopped && <p className="rx-note">Pare a música para mudar o tom, o andamento, a subdivisão ou a contagem.</p>}
      {snap.locked && <p className="rx-note">Bloqueado no computador.</p>}
      <div className="rx-group">
        <PhoneStepper
          title="Tom"
          applied={row.transpose}
          reference={0}
          label={keyLabel}
          step={stepKey}
          buttons={['\u2212½', 'Descer meio tom', '+½', 'Subir meio tom']}
          pending={row.transpose_pending && row.transpose !== 0}
          percent={percent}
          enabled={enabled}
          resetKey={row.name}
          resting="Meio tom por toque, até uma oitava"
          apply={(v) => void send({ cmd: 'set_transpose', semitones: v })}
        />
        <PhoneStepper
          title="Andamento"
          applied={speed}
          reference={1}
          label={(v) => tempoLabel(v, row.bpm)}
          step={(v, d) => stepTempo(v, row.bpm, d)}
          buttons={['\u2212', 'Mais lento', '+', 'Mais rápido']}
          pending={row.transpose_pending && !same(speed, 1)}
          percent={percent}
          enabled={enabled}
          resetKey={row.name}
          resting={row.bpm ? `Original: ${tempoLabel(1, row.bpm)}` : '1% por toque, até 20% para cada lado'}
          apply={(v) => void send({ cmd: 'set_tempo', speed: v })}
        />
        <div className="rx-row rx-subs" role="radiogroup" aria-label="Subdivisão do clique">
          <b>Subdivisão do clique</b>
          <div className="rx-seg">
            {SUBS.map(([n, text]) => (
              <label key={n} className={sub === n ? 'on' : ''}>
                <input
                  type="radio"
                  name="rx-click-sub"
                  checked={sub === n}
                  disabled={!enabled}
                  onChange={() => void send({ cmd: 'set_click_sub', sub: n })}
                />
                {text}
              </label>
            ))}
          </div>
        </div>
        {row.count_in !== null && row.count_in !== undefined && (
          <PhoneSwitch
            label="Contagem antes da música"
            on={row.count_in}
            disabled={!enabled}
            onChange={(on) => void send({ cmd: 'set_count_in', on })}
          />
        )}
      </div>
    </div>
  );
}
