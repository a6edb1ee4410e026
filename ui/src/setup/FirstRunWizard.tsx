// The first-run wizard: songs folder, playing style, interfaces, a sound test and the system
// checklist, in six steps. Closing it, whatever way, remembers it as done.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Chip } from '../controls/controls';
import { listDevices, pickFolder } from '../core/bridge';
import { env } from '../core/env';
import type { Send } from '../core/commands';
import type { EngineSettings, Snapshot } from '../core/types';
import { SYMBOLS } from '../frame/glyphs';
import { backendLabel } from '../lib/convert';
import { groupOutputs, wizardBackend, wizardChoices, type EngineMode, type Output } from './outputRules';
import { NO_OUTPUT_HELP, conversionText, latencyText } from './rateNotes';

export const WIZARD_DONE_KEY = 'tavrilen.wizard.done';
const STEPS = ['Boas-vindas', 'Músicas', 'Como você toca', 'Interfaces', 'Teste de som', 'Pronto'];
const MODES: [EngineMode, string, string][] = [
  ['TwoInterfaces', 'Duas interfaces', 'Clique e guia numa interface (para o fone da banda) e o VS na outra (para a mesa).'],
  ['SingleInterface', 'Uma interface', 'Uma interface só: clique + guia na saída 1 (L) e o VS na saída 2 (R).'],
  ['Monitor', 'Só testar no PC', 'Tudo misturado na saída do computador (fone ou caixinha). Bom para conhecer o app em casa.'],
];

/** The test-tone buttons of the sound test: device, channel, label.  */
export function wizardTones(mode: string): [number, number, string][] {
  if (mode === 'TwoInterfaces')
    return [
      [0, 0, 'Principal · saída 1 → Clique'],
      [0, 1, 'Principal · saída 2 → Guia'],
      [1, 0, 'Secundária · saída 1 → VS esquerdo'],
      [1, 1, 'Secundária · saída 2 → VS direito'],
    ];
  if (mode === 'SingleInterface')
    return [
      [0, 0, 'Saída 1 (L) → Clique + guia'],
      [0, 1, 'Saída 2 (R) → VS'],
    ];
  return [
    [0, 0, 'Lado esquerdo'],
    [0, 1, 'Lado direito'],
  ];
}

/** "“a”, “b” ou “c”": the words of a role list as the folder step quotes them.  */
export function quotedWords(words: string[]): string {
  const q = words.map((w) => `“${w}”`);
  return q.length > 1 ? `${q.slice(0, -1).join(', ')} ou ${q[q.length - 1]}` : (q[0] ?? '');
}

/** How track roles come from file names, in the words of Setup's name lists.  */
function RoleWordsHint({ rules }: { rules?: { click?: string[]; guide_pt?: string[]; guide_en?: string[] } }) {
  const list = (l: string[] | undefined) => (Array.isArray(l) ? l.filter((w) => w.trim() !== '') : []);
  const parts: string[] = [];
  const click = list(rules?.click);
  const pt = list(rules?.guide_pt);
  const en = list(rules?.guide_en);
  if (click.length) parts.push(`com ${quotedWords(click)} é o clique`);
  if (pt.length) parts.push(`com ${quotedWords(pt)}, o guia em português`);
  if (en.length) parts.push(`com ${quotedWords(en)}, o guia em inglês`);
  return (
    <p className="muted wizard-roles">
      O nome do arquivo diz o papel da faixa{parts.length ? `: ${parts.join('; ')}` : ''}. Todo o resto é VS e vai para o PA: um guia chamado só
      “guia.wav” tocaria para o público. Renomeie (ex.: “Guia PT.wav”) ou mude as palavras em <b>Nomes de clique e guia</b>, na aba Setup.
    </p>
  );
}

/** Remembers the wizard as done, so it does not open by itself again.  */
export function rememberWizardDone() {
  try {
    localStorage.setItem(WIZARD_DONE_KEY, '1');
  } catch {
    /* storage unavailable: it may open again next time */
  }
}

export interface WizardProps {
  snap: Snapshot;
  send: Send;
  onClose: () => void;
  /** The system checklist of the last step.  */
  checklist?: ReactNode;
  /** The frame's notices (the engine banner, the toasts), shown under the box, above the
      backdrop.  */
  notices?: ReactNode;
}

export function FirstRunWizard({ snap, send, onClose, checklist, notices }: WizardProps) {
  const engineCfg = (snap.config?.engine ?? null) as { mode?: EngineMode; master?: { name?: string }; slave?: { name?: string } | null } | null;
  const [step, setStep] = useState(0);
  const [folder, setFolder] = useState(snap.config?.root ?? '');
  const [mode, setMode] = useState<EngineMode>(engineCfg?.mode ?? 'TwoInterfaces');
  const [outputs, setOutputs] = useState<Output[]>([]);
  const [scanning, setScanning] = useState(false);
  const [main, setMain] = useState(engineCfg?.master?.name ?? '');
  const [second, setSecond] = useState(engineCfg?.slave?.name ?? '');
  const [tone, setTone] = useState<[number, number] | null>(null);
  const [opened, setOpened] = useState(false);
  const [failed, setFailed] = useState(false);
  const sendRef = useRef(send);
  sendRef.current = send;
  useEffect(() => () => void sendRef.current({ cmd: 'tone', device: null, channel: 0 }), []);

  const scan = async () => {
    setScanning(true);
    try {
      const list = groupOutputs((await listDevices()).devices, null);
      setOutputs(list);
      const c = wizardChoices(list, main, second);
      setMain(c.main);
      setSecond(c.second);
    } catch {
      /* the list stays as it was */
    } finally {
      setScanning(false);
    }
  };
  useEffect(() => {
    if (step === 3 && mode !== 'Monitor' && outputs.length === 0 && !scanning) void scan();
  }, [step]); // eslint-disable-line react-hooks/exhaustive-deps

  const silence = async () => {
    if (tone) {
      await send({ cmd: 'tone', device: null, channel: 0 });
      setTone(null);
    }
  };
  const close = () => {
    rememberWizardDone();
    void silence();
    onClose();
  };
  const open = async () => {
    setOpened(false);
    setFailed(false);
    const done = (ok: boolean) => (ok ? setOpened(true) : setFailed(true));
    if (mode === 'Monitor') {
      done(await send({ cmd: 'auto_configure' }));
      return;
    }
    const mb = wizardBackend(outputs, main, false);
    const sb = wizardBackend(outputs, second, mb === 'Asio');
    const settings: EngineSettings = {
      version: 1,
      mode,
      master: { name: main, backend: mb, buffer_ms: 30, offset_ms: 0 },
      slave: mode === 'TwoInterfaces' ? { name: second, backend: sb, buffer_ms: 30, offset_ms: 0 } : null,
      routing: { routes: [] },
      vs_fold: 'Sum',
      sample_rate: 44100,
      preroll_ms: 300,
      fade_ms: 20,
      force_full_volume: true,
    };
    done(await send({ cmd: 'apply_engine_settings', settings }));
  };
  const pressTone = async (d: number, c: number) => {
    const same = tone && tone[0] === d && tone[1] === c;
    if (await send({ cmd: 'tone', device: same ? null : d, channel: c })) setTone(same ? null : [d, c]);
  };

  const songs = snap.library?.songs?.length ?? 0;
  const root = snap.config?.root ?? null;
  const running = !!snap.engine?.running;
  const lost = !!snap.engine?.health?.any_lost;
  const playing = opened && running && !lost;
  const notOpen = failed || (opened && !playing);
  const allowed = step === 1 ? !!root && songs > 0 : step === 3 ? playing : true;
  const outLabel = (o: Output) => `${o.name} (${o.backends.map((b) => backendLabel(b)).join(', ')})`;
  const two = mode === 'TwoInterfaces';
  const canOpen = mode === 'Monitor' || (main !== '' && (!two || second !== ''));
  // What the running engine converts, also before "Abrir o áudio": the first start may have opened an output already.
  const conversions = running && !lost && !failed
    ? (snap.engine?.streams ?? []).flatMap((d) => {
        const text = conversionText(d);
        return text === null ? [] : [{ device: d.device, text, ms: d.conversion_ms }];
      })
    : [];

  let body: ReactNode;
  if (step === 0)
    body = (
      <>
        <h2>Bem-vindo ao Tavrilen</h2>
        <p>Em poucos passos o app fica pronto para o culto:</p>
        <ul>
          <li>onde estão as suas multitracks;</li>
          <li>quantas interfaces de áudio você usa;</li>
          <li>um teste de som em cada saída, para conferir os cabos.</li>
        </ul>
        <p className="muted">Dá para refazer tudo depois, na aba Setup.</p>
      </>
    );
  else if (step === 1)
    body = (
      <>
        <h2>Onde estão as músicas?</h2>
        <p>Escolha a pasta que tem uma subpasta para cada música, com os arquivos WAV ou MP3 das faixas dentro.</p>
        <RoleWordsHint rules={snap.config?.rules} />
        <div className="inline">
          <input aria-label="Pasta das músicas" placeholder="~/Multitracks" value={folder} onChange={(e) => setFolder(e.target.value)} />
          {env.shell && (
            <button
              onClick={async () => {
                const f = await pickFolder().catch(() => null);
                if (f) {
                  setFolder(f);
                  void send({ cmd: 'set_root', root: f });
                }
              }}
            >
              Procurar…
            </button>
          )}
          <button className="primary" disabled={folder.trim() === ''} onClick={() => void send({ cmd: 'set_root', root: folder.trim() })}>
            Usar esta pasta
          </button>
        </div>
        {root && (
          <p>
            {songs > 0 ? <Chip tone="ok">{songs} músicas encontradas</Chip> : <Chip tone="warn">Nenhuma música nesta pasta</Chip>} <span className="muted">{root}</span>
          </p>
        )}
        {snap.library?.error && <div className="error-text">{snap.library.error}</div>}
      </>
    );
  else if (step === 2)
    body = (
      <>
        <h2>Como você toca?</h2>
        {MODES.map(([m, title, text]) => (
          <button key={m} className={mode === m ? 'wizard-mode on' : 'wizard-mode'} onClick={() => setMode(m)}>
            <b>{title}</b>
            <small>{text}</small>
          </button>
        ))}
      </>
    );
  else if (step === 3)
    body = (
      <>
        <h2>{mode === 'Monitor' ? 'Saída do computador' : 'Escolha as interfaces'}</h2>
        {mode === 'Monitor' ? (
          <p>
            O app vai usar a primeira saída que abrir: o servidor JACK, se estiver rodando (a 44100 Hz ou, com conversão, a 48000, 88200 ou 96000 Hz); senão
            a saída padrão do ALSA (ou a primeira placa que abrir).
          </p>
        ) : (
          <>
            <p className="muted">
              Ligue as interfaces no USB antes.{' '}
              {scanning ? (
                'Procurando…'
              ) : (
                <button className="small" onClick={() => void scan()}>
                  Procurar de novo
                </button>
              )}
            </p>
            <label>
              {two ? 'Principal (clique e guia)' : 'Interface'}
              <select value={main} onChange={(e) => setMain(e.target.value)}>
                <option value="">Escolha…</option>
                {outputs.map((o) => (
                  <option key={o.name} value={o.name}>
                    {outLabel(o)}
                  </option>
                ))}
              </select>
            </label>
            {two && (
              <label>
                Secundária (VS)
                <select value={second} onChange={(e) => setSecond(e.target.value)}>
                  <option value="">Escolha…</option>
                  {outputs
                    .filter((o) => o.name !== main)
                    .map((o) => (
                      <option key={o.name} value={o.name}>
                        {outLabel(o)}
                      </option>
                    ))}
                </select>
              </label>
            )}
            <p className="muted">O app escolhe o driver sozinho (JACK quando a interface é um servidor JACK; a outra vai em ALSA).</p>
          </>
        )}
        <div className="inline-btns">
          <button className="primary" disabled={!canOpen} onClick={() => void open()}>
            Abrir o áudio
          </button>
          {playing && <Chip tone="ok">Áudio funcionando</Chip>}
          {notOpen && <Chip tone="warn">Não abriu</Chip>}
        </div>
        {conversions.map((c) => (
          <p key={c.device} className="muted wizard-rate">
            {c.text} ({latencyText(c.ms)} de latência).
          </p>
        ))}
        {notOpen && (
          <div className="wizard-help">
            <p>{NO_OUTPUT_HELP[0]}</p>
            <pre>{NO_OUTPUT_HELP[1]}</pre>
            <p>{NO_OUTPUT_HELP[2]}</p>
            <p>{NO_OUTPUT_HELP[3]}</p>
            {snap.engine?.error && <p className="muted">Motivo: {snap.engine.error}</p>}
          </div>
        )}
      </>
    );
  else if (step === 4)
    body = (
      <>
        <h2>Teste de som</h2>
        <p>Toque em cada saída e confira se o bip sai no lugar certo (fone da banda, mesa). Toque de novo para parar.</p>
        <div className="wizard-tones">
          {wizardTones(mode).map(([d, c, label]) => {
            const on = !!tone && tone[0] === d && tone[1] === c;
            return (
              <button key={`${d}-${c}`} className={on ? 'primary' : ''} onClick={() => void pressTone(d, c)}>
                {on ? <>{SYMBOLS.speaker} </> : '▶ '}
                {label}
              </button>
            );
          })}
        </div>
        <p className="muted">O bip é baixo (-20 dB). Se sair trocado, ajuste o mapa de saídas na aba Setup depois.</p>
      </>
    );
  else
    body = (
      <>
        <h2>Tudo pronto {SYMBOLS.party}</h2>
        <p>
          Monte o culto na aba <b>Setlist</b>. Antes de tocar ao vivo, confira estes ajustes do Linux (evitam cortes no som):
        </p>
        {checklist}
      </>
    );

  return (
    <div className="wizard-backdrop" role="dialog" aria-modal="true" aria-label="Primeiros passos">
      <div className="wizard">
        <div className="wizard-steps">
          {STEPS.map((s, i) => (
            <span key={s} className={i === step ? 'on' : i < step ? 'done' : ''}>
              {s}
            </span>
          ))}
        </div>
        <div className="wizard-body">{body}</div>
        <div className="wizard-foot">
          <button onClick={close}>{step === 5 ? 'Fechar' : 'Pular o assistente'}</button>
          <span className="spacer" />
          {step > 0 && <button onClick={() => setStep(step - 1)}>Voltar</button>}
          {step < 5 ? (
            <button
              className="primary"
              disabled={!allowed}
              title={allowed ? undefined : step === 1 ? 'Escolha uma pasta com músicas' : 'Abra o áudio primeiro'}
              onClick={async () => {
                if (step === 4) await silence();
                setStep(step + 1);
              }}
            >
              Continuar
            </button>
          ) : (
            <button className="primary" onClick={close}>
              Começar a usar
            </button>
          )}
        </div>
      </div>
      {notices && <div className="wizard-notices">{notices}</div>}
    </div>
  );
}
