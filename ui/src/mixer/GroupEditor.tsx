// The group editor: a private copy of the song's mixer groups, edited and saved as a whole.
import { useState } from 'react';
import type { Send } from '../core/commands';
import type { GroupCfg } from '../core/types';
import { SYMBOLS } from '../frame/glyphs';
import { NO_SUGGESTION, checkFile, groupsToSave, plainName, suggestGroups } from './law';

export interface GroupEditorProps {
  groups: GroupCfg[];
  candidates: string[];
  send: Send;
  onClose: () => void;
}

const copyGroups = (gs: GroupCfg[]) => gs.map((g) => ({ ...g, files: [...g.files] }));

export function GroupEditor({ groups, candidates, send, onClose }: GroupEditorProps) {
  const [copy, setCopy] = useState<GroupCfg[]>(() => copyGroups(groups ?? []));
  const [error, setError] = useState('');
  const suggest = () => {
    const s = suggestGroups(candidates);
    if (s) {
      setCopy(s);
      setError('');
    } else setError(NO_SUGGESTION);
  };
  const save = async () => {
    setError('');
    if (await send({ cmd: 'set_groups', groups: groupsToSave(copy) })) onClose();
  };
  return (
    <div className="group-editor card">
      <div className="inline">
        <b>Grupos de faixas</b>
        <span className="muted">Um fader e um mudo para várias faixas. Fica salvo nesta música.</span>
        <span className="spacer" />
        <button title="Junta as faixas pelo nome (bateria, baixo, guitarras, teclados, vozes)" onClick={suggest}>
          {SYMBOLS.sparkles} Sugerir pelos nomes
        </button>
        <button onClick={() => setCopy((c) => [...c, { name: `Grupo ${c.length + 1}`, files: [], volume: 1, mute: false }])}>+ Novo grupo</button>
      </div>
      {copy.length === 0 && <p className="muted">Nenhum grupo ainda. Use “Sugerir pelos nomes” ou “Novo grupo”.</p>}
      {copy.map((g, gi) => (
        <div key={gi} className="group-card">
          <div className="inline">
            <input
              aria-label="Nome do grupo"
              value={g.name}
              onChange={(e) => setCopy((c) => c.map((x, i) => (i === gi ? { ...x, name: e.target.value } : x)))}
            />
            <button className="ghost" title="Apagar o grupo (as faixas continuam)" onClick={() => setCopy((c) => c.filter((_, i) => i !== gi))}>
              ✕
            </button>
          </div>
          <div className="group-files">
            {candidates.map((f) => {
              const other = copy.find((x, i) => i !== gi && x.files.includes(f));
              return (
                <label
                  key={f}
                  className={other ? 'group-file elsewhere' : 'group-file'}
                  title={other ? `Hoje está em “${other.name}”: marcar aqui tira de lá` : undefined}
                >
                  <input type="checkbox" checked={g.files.includes(f)} onChange={(e) => setCopy((c) => checkFile(c, gi, f, e.target.checked))} />
                  {plainName(f)}
                  {other ? ` · ${other.name}` : ''}
                </label>
              );
            })}
          </div>
        </div>
      ))}
      {error && <div className="error-text">{error}</div>}
      <div className="inline group-foot">
        <button onClick={onClose}>Cancelar</button>
        <button className="primary" onClick={() => void save()}>
          Salvar grupos
        </button>
      </div>
    </div>
  );
}
