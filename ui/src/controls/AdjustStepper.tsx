// A stepper with an unapplied value: step, then apply or cancel; the key and tempo steppers.
import { useEffect, useState } from 'react';
import { keyLabel, stepTempo, tempoLabel } from '../lib/convert';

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
  let note: string;
  if (dirty) note = `Aplique para preparar as faixas. Agora: ${p.format(p.value)}`;
  else if (p.pending) note = `Preparando${p.percent == null ? '…' : ` ${Math.round(p.percent)}%`}. Até ficar pronto, toca como está.`;
  else if (p.reason) note = p.reason;
  else note = p.unchangedText;
  const cls = ['adj', dirty ? 'dirty' : p.pending ? 'busy' : moved ? 'moved' : ''].filter(Boolean).join(' ');
  return (
    <div className={cls} title={p.reason || p.help}>
      <div className="adj-head">
        <span className="muted">{p.title}</span>
      </div>
      <div className="adj-steps">
        <button aria-label={p.stepNames[0]} disabled={p.disabled || down === null} onClick={() => move(down)}>
          {p.stepLabels[0]}
        </button>
        <span className="adj-value" aria-live="polite">
          {p.format(shown)}
        </span>
        <button aria-label={p.stepNames[1]} disabled={p.disabled || up === null} onClick={() => move(up)}>
          {p.stepLabels[1]}
        </button>
        {dirty ? (
          <>
            <button className="primary" disabled={p.disabled} onClick={() => void apply()}>
              Aplicar
            </button>
            <button onClick={() => setDraft(null)}>Cancelar</button>
          </>
        ) : moved && !p.pending ? (
          <button disabled={p.disabled} onClick={() => setDraft(p.base)}>
            Voltar ao original
          </button>
        ) : null}
      </div>
      <div className="adj-note">{note}</div>
      {p.pending && !dirty && (
        <div className="adj-bar">
          <div style={{ width: `${Math.max(3, p.percent ?? 3)}%` }} />
        </div>
      )}
    </div>
  );
}

type StepperInputs = Pick<AdjustStepperProps, 'pending' | 'percent' | 'disabled' | 'reason' | 'resetKey' | 'onApply'>;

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
      unchangedText={semitones !== 0 ? 'Original: tom da gravação' : 'Meio tom por toque, até uma oitava'}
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
