// The checklist of computer settings that matter on stage: what the host checks comes with a
// result; the rest the user ticks, and the ticks are remembered.
import { useEffect, useState } from 'react';
import { Chip } from '../controls/controls';
import { callCore, type CallCore } from '../core/bridge';
import { STATUS_CHIPS, dataLine, howLine, readTicks, writeTick, type EnvData, type TickMap } from './checklist';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function LinuxChecklist({ call = callCore }: { call?: CallCore }) {
  const [data, setData] = useState<EnvData | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ticks, setTicks] = useState<TickMap>(() => readTicks(storage()));

  const check = async () => {
    try {
      const r = await call({ cmd: 'env_check' });
      if (r.type !== 'env') throw new Error('resposta inesperada');
      setData(r.data as EnvData);
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  useEffect(() => {
    void check();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="card env-card">
      <h3>Checklist do Linux para tocar ao vivo</h3>
      <p className="muted">
        Antes do culto, deixe o computador pronto: o que o app consegue verificar sozinho aparece com o resultado; o resto você
        confere e marca.
      </p>
      {error !== null && <p className="warnlist">{error}</p>}
      {data?.items.map((item) => {
        const chip = STATUS_CHIPS[item.status] ?? STATUS_CHIPS.unknown;
        const how = howLine(item);
        return (
          <div key={item.id} className="env-row">
            <div className="env-chip">
              <Chip tone={chip.tone}>{chip.label}</Chip>
            </div>
            <div className="env-text">
              <b>{item.title}</b>
              <small className="muted">{item.detail}</small>
              {how && <small className="warm-text">{how}</small>}
            </div>
            {item.status === 'manual' && (
              <label className="env-tick">
                <input
                  type="checkbox"
                  checked={ticks[item.id] === true}
                  onChange={(e) => setTicks((t) => writeTick(storage(), t, item.id, e.target.checked))}
                />{' '}
                Feito
              </label>
            )}
          </div>
        );
      })}
      <div className="inline env-foot">
        <button onClick={() => void check()}>Conferir de novo</button>
        {data && <span className="muted">{dataLine(data)}</span>}
      </div>
    </div>
  );
}
