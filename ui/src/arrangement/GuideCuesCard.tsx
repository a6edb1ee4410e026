// The guide cues card: how early a spoken cue sounds, the cue clips per guide language, and
// finding the spoken phrases in a guide track.
import { useState } from 'react';
import { Chip } from '../controls/controls';
import { NumberField } from '../controls/NumberField';
import { callCore } from '../core/bridge';
import type { CueClip, SongMap } from '../core/types';
import type { ArrCtx } from './cardContext';
import { cuesFromSegments, type Segment } from './mapRules';

type Lang = 'Pt' | 'En';
interface Result {
  lang: Lang;
  rate: number;
  segments: Segment[];
  choices: (number | null)[];
}

const LANGS: { lang: Lang; label: string; key: 'pt' | 'en'; has: 'has_guide_pt' | 'has_guide_en' }[] = [
  { lang: 'Pt', label: 'Português', key: 'pt', has: 'has_guide_pt' },
  { lang: 'En', label: 'Inglês', key: 'en', has: 'has_guide_en' },
];

const seconds = (v: number) => v.toFixed(2);

const withCues = (m: SongMap, key: 'pt' | 'en', list: CueClip[]): SongMap => ({ ...m, cues: { pt: m.cues?.pt ?? [], en: m.cues?.en ?? [], [key]: list } });

export function GuideCuesCard({ ctx }: { ctx: ArrCtx }) {
  const { snap, map, edit, locked, stopped, busy, runBusy, sectionName } = ctx;
  const view = snap.arrangement!;
  const [result, setResult] = useState<Result | null>(null);
  const rate = map.grid?.sample_rate || view.sample_rate || 48000;
  const detect = (lang: Lang) =>
    runBusy(async () => {
      const reply = await callCore({ cmd: 'detect_cues', lang });
      if (reply.type !== 'cues') throw new Error('resposta inesperada');
      const d = reply.data as { sample_rate: number; segments: Segment[] };
      const segments = d.segments ?? [];
      setResult({ lang, rate: d.sample_rate || rate, segments, choices: segments.map((s) => s.section ?? null) });
    });
  return (
    <div className="card">
      <h3>Guia dinâmico (avisos de voz)</h3>
      <p className="muted">
        Os avisos são recortados do guia original de cada idioma. Com avisos definidos, o guia dinâmico substitui o guia original e anuncia a próxima seção do
        arranjo que está tocando, algumas batidas antes dela.
      </p>
      <label>
        Aviso antes da seção (batidas)
        <NumberField
          rule={{ whole: true, min: 1, max: 32 }}
          disabled={locked}
          value={map.cue_lead_beats ?? 4}
          onApply={(beats) => edit((m) => ({ ...m, cue_lead_beats: beats }))}
        />
      </label>
      {LANGS.map(({ lang, label, key, has }) => {
        const clips = map.cues?.[key] ?? [];
        const hasGuide = !!view[has];
        const noGrid = !map.grid || map.sections.length === 0;
        const setClips = (f: (c: CueClip[]) => CueClip[]) => edit((m) => withCues(m, key, f(m.cues?.[key] ?? [])));
        return (
          <div key={lang} className="cue-lang">
            <div className="inline-btns">
              <b>{label}</b>
              {clips.length ? <Chip tone="ok">{clips.length} aviso(s)</Chip> : <Chip>sem avisos</Chip>}
              <button
                disabled={locked || !stopped || !hasGuide || noGrid || busy}
                title={!hasGuide ? 'Sem faixa de guia neste idioma' : noGrid ? 'Defina a grade e as seções (e salve) antes' : ''}
                onClick={() => void detect(lang)}
              >
                Detectar trechos de voz
              </button>
            </div>
            {clips.map((c, i) => (
              <div key={i} className="cue-row">
                <span className="cue-name">{sectionName(c.section)}</span>
                <label>
                  início (s)
                  <NumberField
                    rule={{ whole: false, min: 0 }}
                    step={0.01}
                    format={seconds}
                    style={{ width: 86 }}
                    disabled={locked}
                    value={c.start / rate}
                    onApply={(v) => setClips((l) => l.map((x, j) => (j === i ? { ...x, start: Math.round(v * rate) } : x)))}
                  />
                </label>
                <label>
                  fim (s)
                  <NumberField
                    rule={{ whole: false, above: c.start / rate }}
                    step={0.01}
                    format={seconds}
                    style={{ width: 86 }}
                    disabled={locked}
                    value={c.end / rate}
                    onApply={(v) => setClips((l) => l.map((x, j) => (j === i ? { ...x, end: Math.max(x.start + 1, Math.round(v * rate)) } : x)))}
                  />
                </label>
                <span className="muted">{((c.end - c.start) / rate).toFixed(2)} s</span>
                <button disabled={locked} onClick={() => setClips((l) => l.filter((_, j) => j !== i))}>
                  ✕
                </button>
              </div>
            ))}
            {result?.lang === lang && (
              <div className="card" style={{ background: 'var(--bg)' }}>
                <b>Trechos de voz encontrados</b>
                <p className="muted">
                  Cada trecho está ligado à seção que ele anuncia (a que começa logo depois). Troque se estiver errado; "—" ignora o trecho.
                </p>
                {result.segments.length === 0 ? (
                  <div className="empty">Nenhuma voz encontrada neste guia.</div>
                ) : (
                  result.segments.map((s, i) => (
                    <div key={i} className="cue-row">
                      <span>{i + 1}</span>
                      <span>
                        {(s.start / result.rate).toFixed(2)} s – {(s.end / result.rate).toFixed(2)} s
                      </span>
                      <select
                        value={result.choices[i] === null ? '' : String(result.choices[i])}
                        onChange={(e) =>
                          setResult((r) => r && { ...r, choices: r.choices.map((c, j) => (j === i ? (e.target.value === '' ? null : Number(e.target.value)) : c)) })
                        }
                      >
                        <option value="">—</option>
                        {map.sections.map((sec) => (
                          <option key={sec.id} value={sec.id}>
                            {sec.name}
                          </option>
                        ))}
                      </select>
                    </div>
                  ))
                )}
                <div className="inline-btns">
                  <button
                    className="primary"
                    onClick={() => {
                      const list = cuesFromSegments(result.segments, result.choices);
                      edit((m) => withCues(m, key, list));
                      setResult(null);
                    }}
                  >
                    Usar estes avisos
                  </button>
                  <button onClick={() => setResult(null)}>Fechar</button>
                </div>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
