// A stepper with an unapplied value: step, then apply or cancel; the key and tempo steppers.
import { useEffect, useState } from 'react';
import { keyLabel, stepTempo, tempoLabel } from '../lib/convert';
import { SettledButton } from './SettledButton';

const EPS = 0.000001;

export interface AdjustStepperProps {
  title: string;
  value: number;
  base: number;
  format: (v: number) => string;
  step: (v: number, d: 1 | -1) => number | null;
  stepLabels: [string, string];
  stepNames: [string, string];
  unchangedText: string;
  /** The other texts the unchanged state may read, for the foot's room.  */
  unchangedRoom?: string[];
  help: string;
  pending?: boolean;
  percent?: number | null;
  disabled?: boolean;
  reason?: string | null;
  resetKey: string;
  onApply: (v: number) => Promise<boolean> | boolean | void;
}

export function AdjustStepper(p: AdjustStepperProps) {
  const [draft, setDraft] = useState<number | null>(null);
  useEffect(() => setDraft(null), [p.resetKey]);
  const shown = draft ?? p.value;
  const dirty = draft !== null && Math.abs(draft - p.value) > EPS;
  const moved = Math.abs(shown - p.base) > EPS;
  const down = p.step(shown, -1);
  const up = p.step(shown, 1);
  const move = (v: number | null) => {
    if (v === null) return;
    setDraft(Math.abs(v - p.value) > EPS ? v : null);
  };
  const apply = async () => {
    if (draft === null) return;
    await p.onApply(draft);
    setDraft(null);
  };
  const valueRoom = widestLabels(p.format, p.step, p.base);
  const dirtyNote = `Aplique para preparar as faixas. Agora: ${p.format(p.value)}`;
  const pendingNote = (percent: number | null | undefined) =>
    `Preparando${percent == null ? '…' : ` ${Math.round(percent)}%`}. Até ficar pronto, toca como está.`;
  let note: string;
  if (dirty) note = dirtyNote;
  else if (p.pending) note = pendingNote(p.percent);
  else if (p.reason) note = p.reason;
  else note = p.unchangedText;
  const noteRoom = [dirtyNote, pendingNote(100), p.reason ?? '', p.unchangedText, ...(p.unchangedRoom ?? [])];
  const back = !dirty && moved && !p.pending;
  const cls = ['adj', dirty ? 'dirty' : p.pending ? 'busy' : moved ? 'moved' : ''].filter(Boolean).join(' ');
  // Every state keeps the same boxes: the value, the actions beside it and the foot take the room
  // of their widest or tallest form, and the actions of the other states stay in place, hidden.
  // A press never moves the step buttons or the mixer below; an action that takes the place of
  // the one just pressed ignores the rest of a double click.
  return (
    <div className={cls} title={p.reason || p.help}>
      <div className="adj-head">
        <span className="muted">{p.title}</span>
      </div>
      <div className="adj-steps">
        <button className="adj-step" aria-label={p.stepNames[0]} disabled={p.disabled || down === null} onClick={() => move(down)}>
          {p.stepLabels[0]}
        </button>
        <span className="adj-room-box">
          <span className="adj-value" aria-live="polite">
            {p.format(shown)}
          </span>
          <Room texts={valueRoom} className="value" />
        </span>
        <button className="adj-step" aria-label={p.stepNames[1]} disabled={p.disabled || up === null} onClick={() => move(up)}>
          {p.stepLabels[1]}
        </button>
        <span className="adj-acts">
          <span className={dirty ? 'adj-act' : 'adj-act off'}>
            <SettledButton settleKey={dirty} className="primary" disabled={p.disabled || !dirty} onClick={() => void apply()}>
              Aplicar
            </SettledButton>
            <SettledButton settleKey={dirty} disabled={!dirty} onClick={() => setDraft(null)}>
              Cancelar
            </SettledButton>
          </span>
          <span className={back ? 'adj-act' : 'adj-act off'}>
            <SettledButton settleKey={back} disabled={p.disabled || !back} onClick={() => setDraft(p.base)}>
              Voltar ao original
            </SettledButton>
          </span>
        </span>
      </div>
      <div className="adj-room-box">
        <div className="adj-note">{note}</div>
        <Room texts={noteRoom} className="note" />
      </div>
      <div className={p.pending && !dirty ? 'adj-bar' : 'adj-bar off'}>
        <div style={{ width: `${Math.max(3, p.percent ?? 3)}%` }} />
      </div>
    </div>
  );
}

/** Hidden copies of `texts` in the same grid cell (an `adj-room-box`) as the shown one, so the
    cell keeps the size of the largest; `className` gives them the shown text's font.  */
export function Room({ texts, className }: { texts: string[]; className: string }) {
  return (
    <>
      {[...new Set(texts)].filter(Boolean).map((t) => (
        <span key={t} className={`adj-room ${className}`} aria-hidden="true">
          {t}
        </span>
      ))}
    </>
  );
}

/** The longest labels of every value the steps reach from `base` (those within one character
    of the longest): the value's box takes their room.  */
export function widestLabels(format: (v: number) => string, step: (v: number, d: 1 | -1) => number | null, base: number): string[] {
  const labels = new Set([format(base)]);
  for (const d of [1, -1] as const) {
    let v: number | null = base;
    for (let i = 0; i < 1000 && v !== null; i++) {
      v = step(v, d);
      if (v !== null) labels.add(format(v));
    }
  }
  const longest = Math.max(...[...labels].map((l) => l.length));
  return [...labels].filter((l) => l.length >= longest - 1);
}

type StepperInputs = Pick<AdjustStepperProps, 'pending' | 'percent' | 'disabled' | 'reason' | 'resetKey' | 'onApply'>;

const KEY_UNCHANGED = ['Original: tom da gravação', 'Meio tom por toque, até uma oitava'];

export function KeyStepper({ semitones, ...rest }: StepperInputs & { semitones: number }) {
  return (
    <AdjustStepper
      {...rest}
      title="Tom"
      value={semitones}
      base={0}
      format={keyLabel}
      step={(s, d) => (Math.abs(s + d) <= 12 ? s + d : null)}
      stepLabels={['− ½', '+ ½']}
      stepNames={['Descer meio tom', 'Subir meio tom']}
      unchangedText={semitones !== 0 ? KEY_UNCHANGED[0] : KEY_UNCHANGED[1]}
      unchangedRoom={KEY_UNCHANGED}
      help="Muda o tom sem mudar o andamento. Clique, guia, bateria e percussão não mudam. Vale para esta música em todos os setlists."
    />
  );
}

export function TempoStepper({ speed, bpm, ...rest }: StepperInputs & { speed: number; bpm?: number | null }) {
  return (
    <AdjustStepper
      {...rest}
      title="Andamento"
      value={speed}
      base={1}
      format={(f) => tempoLabel(f, bpm)}
      step={(f, d) => stepTempo(f, bpm, d)}
      stepLabels={['−', '+']}
      stepNames={bpm ? ['Menos 1 BPM', 'Mais 1 BPM'] : ['Menos 1%', 'Mais 1%']}
      unchangedText={bpm ? `Original: ${tempoLabel(1, bpm)}` : '1% por toque, até 20% para cada lado'}
      help="Muda o andamento sem mudar o tom. A bateria não é esticada: cada batida é o som original, só muda de lugar. Clique, guia e seções acompanham. Vale para esta música em todos os setlists."
    />
  );
}
