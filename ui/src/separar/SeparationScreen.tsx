// The "Separar" tab: one music file in, a new song in the library out. The screen collects the
// file and the options, sends one separate_stems, and shows the running job from the snapshot.
import { useState } from 'react';
import { fetchChart, pickAudioFile } from '../core/bridge';
import { Fitted } from '../controls/controls';
import { useFileDrop } from '../controls/useFileDrop';
import { env } from '../core/env';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { pickDroppedAudio } from './dropPath';
import './SeparationScreen.css';

export interface SeparationScreenProps {
  snap: Snapshot;
  send: Send;
}

type Meter = '4/4' | '6/8' | null;
type Place = 'aqui' | 'nuvem';

const CHART_SITE = 'https://www.cifraclub.com.br';
const STEMS = ['Voz', 'Bateria', 'Baixo', 'Guitarra', 'Piano', 'Outros'];

const METER_LINE: Record<string, string> = {
  '6/8': 'O clique bate as 6 colcheias (mais forte no 1 e no 4). A guia fala Intro e conta um, dois nos tempos fortes.',
  '4/4': 'O clique bate os 4 tempos. A guia fala Intro e conta 1, 2, 3, 4.',
  none: 'Escolha o compasso para liberar o botão Separar.',
};

export function SeparationScreen({ snap, send }: SeparationScreenProps) {
  const [file, setFile] = useState('');
  const [name, setName] = useState('');
  const [meter, setMeter] = useState<Meter>(null);
  const [simple, setSimple] = useState(false);
  const [keysLive, setKeysLive] = useState(true);
  const [clickGuide, setClickGuide] = useState(true);
  const [chartLink, setChartLink] = useState('');
  const [chart, setChart] = useState('');
  const [fetching, setFetching] = useState(false);
  const [chartStatus, setChartStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [place, setPlace] = useState<Place>(env.touch ? 'nuvem' : 'aqui');

  const job = snap.stems;
  const running = job !== null;
  const hasRoot = !!snap.library.root;

  const dragOver = useFileDrop((paths) => {
    const path = pickDroppedAudio(paths);
    if (path) setFile(path);
  });

  const submit = async () => {
    if (!meter || submitting) return;
    setSubmitting(true);
    const trimmedName = name.trim();
    const ok = await send({
      cmd: 'separate_stems',
      input: file,
      name: trimmedName ? trimmedName : null,
      best: false,
      simple,
      keys_live: keysLive,
      no_click_guide: !clickGuide,
      meter,
      chart: clickGuide && chart.trim() ? chart : null,
    }).finally(() => setSubmitting(false));
    if (ok) {
      setFile('');
      setName('');
      setMeter(null);
      setChart('');
    }
  };

  const fetchFromLink = async () => {
    setFetching(true);
    setChartStatus(null);
    try {
      const got = await fetchChart(chartLink.trim());
      setChart(got.text);
      if (!name.trim() && got.title) setName(got.title);
      setChartStatus({ ok: true, text: `Cifra de "${got.title}" carregada: confira abaixo.` });
    } catch (e) {
      setChartStatus({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setFetching(false);
    }
  };

  const pick = async () => {
    const path = await pickAudioFile().catch(() => null);
    if (path) setFile(path);
  };

  const canSeparate = !submitting && !running && file.trim() !== '' && hasRoot && !snap.locked && meter !== null;
  const linkDisabled = running || !clickGuide || fetching;
  const percent = job ? job.percent : 0;

  return (
    <div className="separar">
      {env.shell && (
        <div className="sep-where">
          <span className="muted">Separar</span>
          <div className="seg" role="tablist" aria-label="Onde separar">
            {!env.touch && (
              <button role="tab" aria-selected={place === 'aqui'} className={place === 'aqui' ? 'on' : ''} onClick={() => setPlace('aqui')}>
                Neste computador
              </button>
            )}
            <button
              role="tab"
              aria-selected={place === 'nuvem'}
              className={place === 'nuvem' ? 'on' : ''}
              title="Chega em breve"
              disabled={!env.touch}
              onClick={() => setPlace('nuvem')}
            >
              Pela nuvem<span className="badge">EM BREVE</span>
            </button>
          </div>
        </div>
      )}

      {place === 'nuvem' ? (
        <div className="card">
          <h3>A separação pela nuvem chega em breve</h3>
          <p className="muted">
            {env.touch
              ? 'Por enquanto, separe as músicas no Tavrilen do computador e envie para a nuvem: elas aparecem aqui na Biblioteca.'
              : 'Por enquanto, separe neste computador.'}
          </p>
        </div>
      ) : (
        <>
          <div className={dragOver ? 'card sep-form drag' : 'card sep-form'}>
            <h3>Separar instrumentos e vozes</h3>
            <p className="muted">
              Escolha um arquivo de música (MP3 ou WAV) ou arraste-o para esta janela. O app separa o que encontrar entre{' '}
              {STEMS.map((s, i) => (
                <span key={s}>
                  <b>{s}</b>
                  {i < STEMS.length - 2 ? ', ' : i === STEMS.length - 2 ? ' e ' : ''}
                </span>
              ))}{' '}
              (o que a música não tiver, não é criado) e cria uma música nova na biblioteca. Tudo roda no seu computador; a
              primeira vez baixa o modelo de IA (cerca de 136 MB).
            </p>
            {!hasRoot && <p className="warnlist">Escolha antes a pasta das músicas na aba Biblioteca.</p>}

            <div className="field">
              <label htmlFor="sep-file">Arquivo</label>
              <div className="row2">
                <input id="sep-file" value={file} placeholder="Nenhum arquivo escolhido" disabled={running} onChange={(e) => setFile(e.target.value)} />
                <button onClick={() => void pick()} disabled={running || !env.shell} title={env.shell ? undefined : 'Só no app de verdade'}>
                  Escolher arquivo...
                </button>
              </div>
            </div>

            <div className="field">
              <label htmlFor="sep-name">Nome da música na biblioteca (opcional)</label>
              <input id="sep-name" value={name} placeholder="Se vazio, usa o nome do arquivo" disabled={running} onChange={(e) => setName(e.target.value)} />
            </div>

            <div className="field">
              <span className="label" id="sep-meter">
                Compasso da música
              </span>
              <div className="radios" role="radiogroup" aria-labelledby="sep-meter">
                <label title="4 tempos por compasso (a maioria das músicas)">
                  <input type="radio" name="sep-meter" checked={meter === '4/4'} disabled={running} onChange={() => setMeter('4/4')} />
                  4/4
                </label>
                <label title={'6 colcheias em 2 grupos de 3 (balanço de valsa lenta, "1-2-3-4-5-6")'}>
                  <input type="radio" name="sep-meter" checked={meter === '6/8'} disabled={running} onChange={() => setMeter('6/8')} />
                  6/8
                </label>
              </div>
              <span className="muted hint">{METER_LINE[meter ?? 'none']}</span>
            </div>

            <div className="field">
              <span className="label" id="sep-quality">
                Qualidade
              </span>
              <div className="radios" role="radiogroup" aria-label="Qualidade da separação">
                <label title="Bateria, baixo e voz por modelos especialistas; o Outros (cordas, órgão, pads, leads) sai cheio e limpo. Leva umas 3 a 4 vezes mais.">
                  <input type="radio" name="sep-quality" checked={!simple} disabled={running} onChange={() => setSimple(false)} />
                  Caprichada (instrumentos limpos)
                </label>
                <label title="Um modelo só. Mais rápido, o Outros sai mais sujo.">
                  <input type="radio" name="sep-quality" checked={simple} disabled={running} onChange={() => setSimple(true)} />
                  Rápida
                </label>
              </div>
              {!simple && (
                <label
                  className="check"
                  title="Com tecladista, o Piano sai separado (para ficar mudo no VS) e os sons longos que caíram nele (pad, órgão, cordas) voltam para o Outros. Sem tecladista, piano e outros saem juntos numa faixa Teclados."
                >
                  <input type="checkbox" checked={keysLive} disabled={running} onChange={(e) => setKeysLive(e.target.checked)} />
                  <span>
                    A banda tem tecladista (piano ao vivo) — senão, piano e outros saem juntos em <b>Teclados</b>
                  </span>
                </label>
              )}
            </div>

            <label className="check" title="Acha o andamento (BPM) pela bateria e cria um clique e uma guia (PT e EN) antes de a música entrar">
              <input type="checkbox" checked={clickGuide} disabled={running} onChange={(e) => setClickGuide(e.target.checked)} />
              <span>
                Criar clique e guia (acha o BPM; a guia fala <b>Intro</b> e conta a entrada)
              </span>
            </label>

            <div className="field">
              <label htmlFor="sep-link">Link da cifra no Cifra Club (opcional)</label>
              <div className="row2">
                <input
                  id="sep-link"
                  value={chartLink}
                  spellCheck={false}
                  autoComplete="off"
                  placeholder={`${CHART_SITE}/artista/musica/`}
                  disabled={linkDisabled}
                  onChange={(e) => setChartLink(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && chartLink.trim() && !fetching) void fetchFromLink();
                  }}
                />
                <button title="Abre a página numa janelinha, lê a cifra e fecha sozinha" disabled={linkDisabled || !chartLink.trim()} onClick={() => void fetchFromLink()}>
                  <Fitted text={fetching ? 'Buscando…' : 'Buscar cifra'} room="Buscar cifra" />
                </button>
              </div>
              {chartStatus &&
                (chartStatus.ok ? (
                  <span role="status" className="muted hint">
                    {chartStatus.text}
                  </span>
                ) : (
                  <div role="status" className="banner warn">
                    <span>{chartStatus.text}</span>
                  </div>
                ))}
            </div>

            <div className="field">
              <label htmlFor="sep-chart">Cifra ou letra da música (opcional)</label>
              <textarea
                id="sep-chart"
                className="chart-input"
                rows={6}
                spellCheck={false}
                autoComplete="off"
                value={chart}
                disabled={running || !clickGuide}
                placeholder={'Cole aqui a cifra (do Cifra Club) ou a letra da música (de um site de letras)…\n\n[Intro]\n[Primeira Parte]\n[Refrão]'}
                onChange={(e) => setChart(e.target.value)}
              />
              <span className="muted hint">
                Com a cifra, o app monta as seções pela letra cantada (Intro, Verso, Refrão, Ponte…) e a guia fala o nome de cada parte. Sem ela,
                as partes saem só pelo áudio.
              </span>
            </div>

            <button className="primary" disabled={!canSeparate} title={meter ? undefined : 'Escolha o compasso da música'} onClick={() => void submit()}>
              Separar
            </button>
          </div>

          {job && (
            <div className="card sep-progress" role="status">
              <b>Separando "{job.name}"</b>
              <div className="muted line">
                {job.stage || 'Preparando'}
                {percent > 0 ? ` · ${Math.round(percent)}%` : ''}
              </div>
              <div className="meter wide">
                <div className="meter-fill ok" style={{ width: `${Math.min(100, Math.max(2, percent))}%` }} />
              </div>
              <div className="muted note">
                Leva uns minutos ({simple ? 'cerca de 2 vezes a duração da música' : 'caprichada: cerca de 1,5 a 2 vezes a duração da música'}; com a cifra,
                mais 1 minuto para ouvir a letra). Evite tocar música ao mesmo tempo para não faltar processador.
              </div>
            </div>
          )}
        </>
      )}
    </div>
  );
}
