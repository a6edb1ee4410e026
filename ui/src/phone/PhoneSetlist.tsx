// The phone's setlist panel: rows to pick (a second tap while playing), the setlist switch and
// the auto-advance switch; and the switch control the phone panels share.
import { useEffect, useRef, useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { setlistRowLine } from './panelRules';

const ARM_MS = 3500;

export function PhoneSwitch({ label, on, disabled, onChange }: { label: string; on: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className={disabled ? 'rx-switch off' : 'rx-switch'}>
      <span>{label}</span>
      <input type="checkbox" role="switch" checked={on} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function PhoneSetlist({ snap, send, onPicked }: { snap: Snapshot; send: Send; onPicked: () => void }) {
  const [armed, setArmed] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const sl = snap.setlist;
  const playing = snap.transport.state === 'playing';

  const arm = (i: number | null) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = i === null ? null : setTimeout(() => setArmed(null), ARM_MS);
    setArmed(i);
  };
  const tap = async (i: number) => {
    if (i === sl.current) {
      onPicked();
      return;
    }
    if (playing && armed !== i) {
      arm(i);
      return;
    }
    arm(null);
    if (await send({ cmd: 'select', index: i, expect: sl.rows[i].name })) onPicked();
  };
  const load = (name: string) => {
    if (!name) return;
    if (playing && !window.confirm(`Abrir o setlist “${name}”? A música que está tocando vai parar.`)) return;
    void send({ cmd: 'setlist_load', name });
  };

  return (
    <div className="rx-setlist">
      <div className="rx-panel-head">
        <h2>{sl.name || 'Setlist sem nome'}</h2>
        {sl.saved.length > 1 && (
          <label className="rx-pick">
            <span className="rx-hidden">Trocar de setlist</span>
            <select value="" onChange={(e) => load(e.target.value)}>
              <option value="">Trocar…</option>
              {sl.saved.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {sl.rows.length === 0 ? (
        <p className="rx-hint">O setlist está vazio. Monte o setlist no computador.</p>
      ) : (
        <ol className="rx-sl">
          {sl.rows.map((row, i) => {
            const cur = i === sl.current;
            const cls = [cur ? 'on' : '', armed === i ? 'ask' : '', sl.current !== null && i < sl.current ? 'done' : '']
              .filter(Boolean)
              .join(' ');
            const line = setlistRowLine(row, armed === i);
            return (
              <li key={i}>
                <button className={cls} disabled={row.missing} aria-current={cur || undefined} onClick={() => void tap(i)}>
                  <span className="rx-sl-num">
                    {cur && playing ? (
                      <span className="rx-eq" aria-label="Tocando">
                        <i />
                        <i />
                        <i />
                      </span>
                    ) : (
                      i + 1
                    )}
                  </span>
                  <span className="rx-sl-text">
                    <span className="rx-sl-name">{row.name}</span>
                    {line && <small className={line.cls || undefined}>{line.text}</small>}
                  </span>
                </button>
              </li>
            );
          })}
        </ol>
      )}
      <PhoneSwitch
        label="Avançar sozinho para a próxima música"
        on={snap.auto_advance}
        onChange={(on) => void send({ cmd: 'set_auto_advance', on })}
      />
    </div>
  );
}
