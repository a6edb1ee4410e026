// Parts of the output settings: the routing matrix and the advanced card (driver, buffer and
// name of each interface, the offset between interfaces and the engine's health).
import { useEffect, useMemo } from 'react';
import { Chip, RangeSlider } from '../controls/controls';
import { NumberField } from '../controls/NumberField';
import type { Send } from '../core/commands';
import type { Backend, DevicesData, Snapshot } from '../core/types';
import { backendLabel } from '../lib/convert';
import type { EntryRule } from '../lib/numberEntry';
import { SendLimiter } from '../lib/sendLimiter';
import { BACKENDS, DEFAULT_ROUTES, matrixColumns, toggleRoute, type Profile, type RouteSource, type Settings } from './outputRules';

const SOURCES: [RouteSource, string, string][] = [
  ['Click', 'Clique', 'metrônomo e contagem'],
  ['Guide', 'Guia', 'voz que fala as seções'],
  ['VsL', 'VS esquerdo', 'playback, lado L'],
  ['VsR', 'VS direito', 'playback, lado R'],
  ['VsMono', 'VS mono', 'L + R somados num canal só'],
];

/** The output buffer a profile can ask for, in milliseconds.  */
const BUFFER_MS: EntryRule = { whole: true, min: 5, max: 500 };

type SetEdit = (f: Settings | ((e: Settings) => Settings)) => void;

export function RouteMatrix({ snap, edit, stored, setEdit }: { snap: Snapshot; edit: Settings; stored: Settings | null; setEdit: SetEdit }) {
  const first = snap.engine?.streams?.[0];
  const main = edit.master.name.trim().toLowerCase();
  const available =
    snap.engine?.running && stored?.mode === 'Multichannel' && first && main !== '' && first.device.toLowerCase().includes(main) ? first.channels : null;
  const routes = edit.routing.routes;
  const cols = matrixColumns(routes, available);
  return (
    <div className="route-box">
      <b>Para qual saída vai cada coisa</b>{' '}
      <span className="muted">
        marque uma ou mais saídas por linha; o que cair na mesma saída é somado
        {available !== null ? ` · a interface tem ${available} saídas` : ' · aplique uma vez para o app ler quantas saídas a interface tem'}
      </span>
      <div className="route-table">
        <table>
          <thead>
            <tr>
              <th />
              {Array.from({ length: cols }, (_, c) => (
                <th key={c} title={available !== null && c >= available ? 'A interface não tem esta saída' : undefined}>
                  Saída {c + 1}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {SOURCES.map(([src, label, hint]) => (
              <tr key={src}>
                <th>
                  {label}
                  <small className="muted">{hint}</small>
                </th>
                {Array.from({ length: cols }, (_, c) => {
                  const on = routes.some((r) => r.device === 0 && r.source === src && r.channel === c);
                  return (
                    <td key={c}>
                      <button
                        className={on ? 'on' : ''}
                        aria-pressed={on}
                        aria-label={`${label} na saída ${c + 1}`}
                        onClick={() => setEdit((e) => ({ ...e, routing: { ...e.routing, routes: toggleRoute(e.routing.routes, src, c) } }))}
                      >
                        {on ? '●' : '○'}
                      </button>
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <button onClick={() => setEdit((e) => ({ ...e, routing: { ...e.routing, routes: DEFAULT_ROUTES.map((r) => ({ ...r })) } }))}>
        Voltar ao padrão (clique 1 · guia 2 · VS 3 e 4)
      </button>
      {routes.length === 0 && <div className="warm">Marque pelo menos uma saída.</div>}
    </div>
  );
}

function InterfaceProfileCard({ title, hint, profile, list, onChange }: { title: string; hint: string; profile: Profile; list: DevicesData; onChange: (p: Profile) => void }) {
  const names = [...new Set((list.devices ?? []).filter((d) => d.backend === profile.backend).map((d) => d.name))];
  const frag = profile.name.trim().toLowerCase();
  const found = frag !== '' && names.some((n) => n.toLowerCase().includes(frag));
  const listId = `names-${title.replace(/\s+/g, '-')}`;
  return (
    <div className="card profile-card">
      <b>{title}</b> {hint && <span className="muted">{hint}</span>}
      <div className="sec-fields">
        <label>
          Driver
          <select value={profile.backend} onChange={(e) => onChange({ ...profile, backend: e.target.value as Backend })}>
            {BACKENDS.map((b) => (
              <option key={b} value={b}>
                {backendLabel(b)}
              </option>
            ))}
          </select>
        </label>
        <label>
          Buffer (ms): maior = mais estável (a latência não importa aqui)
          <NumberField rule={BUFFER_MS} step={5} value={profile.buffer_ms} onApply={(buffer_ms) => onChange({ ...profile, buffer_ms })} />
        </label>
        <label>
          Nome da interface (um trecho basta, ex.: Scarlett){' '}
          {profile.name.trim() !== '' && (found ? <Chip tone="ok">encontrada</Chip> : <Chip tone="warn">não encontrada com este driver</Chip>)}
          <input list={listId} placeholder="Digite ou escolha" value={profile.name} onChange={(e) => onChange({ ...profile, name: e.target.value })} />
          <datalist id={listId}>
            {names.map((n) => (
              <option key={n} value={n} />
            ))}
          </datalist>
        </label>
      </div>
    </div>
  );
}

export interface AdvancedProps {
  snap: Snapshot;
  send: Send;
  edit: Settings;
  setEdit: SetEdit;
  list: DevicesData;
}

export function AdvancedCard({ snap, send, edit, setEdit, list }: AdvancedProps) {
  const limiter = useMemo(() => new SendLimiter(send), [send]);
  useEffect(() => () => limiter.dispose(), [limiter]);
  const two = edit.mode === 'TwoInterfaces';
  const engine = snap.engine;
  const streams = engine?.streams ?? [];
  const health = engine?.health ?? null;
  const offset = edit.slave?.offset_ms ?? 0;
  const underruns = (health?.devices ?? []).map((d) => Number(d.underruns ?? 0));
  return (
    <details className="card">
      <summary>
        <b>Ajustes avançados</b> <span className="muted">— driver, buffer, offset entre interfaces e saúde do motor</span>
      </summary>
      <InterfaceProfileCard
        title={two ? 'Interface principal' : 'Saída'}
        hint={two ? '(clique e guia; nunca é reamostrada)' : ''}
        profile={edit.master}
        list={list}
        onChange={(p) => setEdit((e) => ({ ...e, master: p }))}
      />
      {two && edit.slave && (
        <>
          <InterfaceProfileCard
            title="Interface secundária"
            hint="(VS; recebe a compensação de drift)"
            profile={edit.slave}
            list={list}
            onChange={(p) => setEdit((e) => ({ ...e, slave: p }))}
          />
          <div className="card">
            <b>Offset entre as interfaces</b>
            <p className="muted">
              Em 0 as duas saem juntas (o app já compensa a reserva da secundária). Só mexa se as interfaces forem de modelos diferentes: positivo atrasa a
              secundária, negativo atrasa a principal. Ajuste de ouvido.
            </p>
            <div className="inline-btns">
              <RangeSlider
                label={<span className="sr-only">Offset da secundária em milissegundos</span>}
                min={-100}
                max={100}
                step={0.5}
                value={offset}
                resetValue={0}
                onChange={(ms) => {
                  setEdit((e) => (e.slave ? { ...e, slave: { ...e.slave, offset_ms: ms } } : e));
                  if (engine?.running) limiter.enqueue('offset', { cmd: 'set_offset', ms });
                }}
              />
              <span className="num-val">{offset.toFixed(1)} ms</span>
            </div>
          </div>
        </>
      )}
      {engine?.running && (
        <div className="kv">
          {streams.map((s, i) => {
            const b = s.buffer_frames ? `${s.buffer_frames} frames (${((s.buffer_frames * 1000) / s.sample_rate).toFixed(1)} ms)` : 'padrão do driver';
            return [
              <span key={`k${i}`}>{i === 0 ? 'Principal' : 'Secundária'}</span>,
              <span key={`v${i}`}>
                {s.channels} canais, {s.sample_rate} Hz, {s.format}, buffer {b}
                {s.notes?.length ? ` · ${s.notes.join(' · ')}` : ''}
              </span>,
            ];
          })}
          {health && (
            <>
              <span>Falhas de buffer</span>
              <span>
                {underruns.length ? underruns.join(' / ') : '0'}
                {health.track_underruns > 0 ? ` · disco atrasou ${health.track_underruns}x` : ''}
              </span>
            </>
          )}
          {health && health.slave_correction_ppm !== null && health.slave_correction_ppm !== undefined && (
            <>
              <span>Drift compensado</span>
              <span>{health.slave_correction_ppm.toFixed(1)} ppm</span>
            </>
          )}
        </div>
      )}
    </details>
  );
}
