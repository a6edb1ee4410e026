// The Setup tab: output settings on the desktop, then the word lists that give tracks their
// role, then the cards other parts of the program add at the foot.
import { useState, type ReactNode } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { OutputSetup } from './OutputSetup';
import { ruleLines } from './outputRules';

export interface SetupProps {
  snap: Snapshot;
  send: Send;
  touch?: boolean;
  /** Further desktop cards (phone remote, lyrics feed, system checklist), shown at the foot.  */
  children?: ReactNode;
}

export function SetupScreen({ snap, send, touch = false, children }: SetupProps) {
  if (touch) return <RoleNamesCard snap={snap} send={send} />;
  return (
    <div className="setup">
      <OutputSetup snap={snap} send={send} />
      <RoleNamesCard snap={snap} send={send} />
      <div className="setup-cards">{children}</div>
    </div>
  );
}

export function RoleNamesCard({ snap, send }: { snap: Snapshot; send: Send }) {
  const [texts] = useState(() => {
    const r = snap.config?.rules ?? { click: [], guide_pt: [], guide_en: [] };
    const join = (l: unknown) => (Array.isArray(l) ? l.join('\n') : '');
    return { click: join(r.click), guide_pt: join(r.guide_pt), guide_en: join(r.guide_en) };
  });
  const [t, setT] = useState(texts);
  const area = (key: keyof typeof t, label: string) => (
    <div className="rules-area">
      <label htmlFor={`rules-${key}`}>{label}</label>
      <textarea id={`rules-${key}`} rows={4} spellCheck={false} value={t[key]} onChange={(e) => setT({ ...t, [key]: e.target.value })} />
    </div>
  );
  return (
    <div className="card">
      <h3>Nomes de clique e guia</h3>
      <p className="muted">
        Um nome por linha. A busca ignora maiúsculas e acentos e acha o termo dentro do nome do arquivo. Se um arquivo casar com clique e guia, vale o clique.
      </p>
      <div className="rules-cols">
        {area('click', 'Clique')}
        {area('guide_pt', 'Guia em português')}
        {area('guide_en', 'Guia em inglês')}
      </div>
      <button
        onClick={() =>
          void send({ cmd: 'set_rules', rules: { click: ruleLines(t.click), guide_pt: ruleLines(t.guide_pt), guide_en: ruleLines(t.guide_en) } })
        }
      >
        Salvar nomes e reler a biblioteca
      </button>
    </div>
  );
}
