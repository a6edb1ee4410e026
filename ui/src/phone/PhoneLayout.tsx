// The phone page under /remoto: the code keypad, the waiting screen, or the working layout
// with the song bar, the tabs (a side column on wide screens), the control bar and the toast.
import { useEffect, useRef, useState } from 'react';
import { readPhoneCode, storePhoneCode } from '../core/bridge';
import { env } from '../core/env';
import { useStatePoller } from '../core/poller';
import { PhoneBrand, PhoneControlBar, PhoneSongBar } from './PhoneBars';
import { PhoneLoops } from './PhoneLoops';
import { PhoneMixer } from './PhoneMixer';
import { PhoneSetlist } from './PhoneSetlist';
import { SongSettings } from './SongSettings';
import { StageView } from './StageView';
import { keypadMessage, phoneScreen, pushDigit } from './stageRules';

type PhoneTab = 'palco' | 'setlist' | 'loops' | 'mixer' | 'ajustes';

const TAB_LABELS: Record<PhoneTab, string> = {
  palco: 'Palco',
  setlist: 'Setlist',
  loops: 'Loops',
  mixer: 'Mixer',
  ajustes: 'Ajustes',
};
const NARROW_TABS: PhoneTab[] = ['palco', 'setlist', 'loops', 'mixer', 'ajustes'];
const WIDE_TABS: PhoneTab[] = ['palco', 'loops', 'mixer'];
const WIDE_QUERY = '(min-width: 1000px)';
const TOAST_MS = 6000;
const SUBMIT_MS = 120;

function useWide(): boolean {
  const [wide, setWide] = useState(() => window.matchMedia(WIDE_QUERY).matches);
  useEffect(() => {
    const mq = window.matchMedia(WIDE_QUERY);
    const on = () => setWide(mq.matches);
    on();
    mq.addEventListener('change', on);
    return () => mq.removeEventListener('change', on);
  }, []);
  return wide;
}

function PinKeypad({ locked, badKey, hasCode, onSubmit }: { locked: boolean; badKey: boolean; hasCode: boolean; onSubmit: (code: string) => void }) {
  const [typed, setTyped] = useState('');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const msg = keypadMessage(locked, badKey, hasCode);
  const digit = (d: string) => {
    const next = pushDigit(typed, d);
    setTyped(next);
    if (next.length === 6) {
      timers.current.push(
        setTimeout(() => {
          if (/^\d{6}$/.test(next)) onSubmit(next);
        }, SUBMIT_MS),
      );
    }
  };
  const shake = msg.bad && typed.length === 0;
  const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '', '0', 'del'];
  return (
    <div className="rx rx-center">
      <div className="rx-key">
        <PhoneBrand />
        <p className={msg.bad ? 'rx-key-msg bad' : 'rx-key-msg'} role={msg.bad ? 'alert' : undefined}>
          {msg.text}
        </p>
        <div className={shake ? 'rx-dots shake' : 'rx-dots'} role="status" aria-label={`${typed.length} de 6 dígitos`}>
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <span key={i} className={i < typed.length ? 'on' : ''} />
          ))}
        </div>
        <div className="rx-pin">
          {keys.map((k, i) =>
            k === '' ? (
              <span key={i} />
            ) : k === 'del' ? (
              <button key={i} className="del" aria-label="Apagar" onClick={() => setTyped((t) => t.slice(0, -1))}>
                ⌫
              </button>
            ) : (
              <button key={i} onClick={() => digit(k)}>
                {k}
              </button>
            ),
          )}
        </div>
      </div>
    </div>
  );
}

function WaitScreen({ offline }: { offline: boolean }) {
  return (
    <div className="rx rx-center">
      <PhoneBrand />
      <div className="rx-wait">
        {offline ? (
          <>
            <b>Não achei o Tavrilen.</b>
            <p>Confira se o celular está no mesmo Wi-Fi do computador e se o controle está ligado no Setup.</p>
          </>
        ) : (
          <p className="rx-pulse">Conectando…</p>
        )}
      </div>
    </div>
  );
}

function PhoneToast({ text, clear }: { text: string | null; clear: () => void }) {
  useEffect(() => {
    if (text === null) return;
    const t = setTimeout(clear, TOAST_MS);
    return () => clearTimeout(t);
  }, [text, clear]);
  if (text === null) return null;
  return (
    <button className="rx-toast" role="alert" aria-label={`${text}. Toque para fechar.`} onClick={clear}>
      {text}
    </button>
  );
}

export function PhoneLayout() {
  const poller = useStatePoller(200);
  const { snap, send, offline, badKey, locked, refresh } = poller;
  const [tab, setTab] = useState<PhoneTab>('palco');
  const [, setCodeRev] = useState(0);
  const wide = useWide();

  useEffect(() => {
    document.title = 'Tavrilen Remote';
    const root = document.documentElement;
    root.classList.add('rx-doc');
    return () => root.classList.remove('rx-doc');
  }, []);

  useEffect(() => {
    if (wide && (tab === 'setlist' || tab === 'ajustes')) setTab('palco');
  }, [wide, tab]);

  const hasCode = env.phone ? readPhoneCode() !== '' : true;
  const screen = phoneScreen({ phone: env.phone, hasCode, badKey, hasSnap: snap !== null });
  if (screen === 'keypad') {
    return (
      <PinKeypad
        locked={locked}
        badKey={badKey}
        hasCode={hasCode}
        onSubmit={(code) => {
          storePhoneCode(code);
          setCodeRev((n) => n + 1);
          refresh();
        }}
      />
    );
  }
  if (screen === 'wait' || !snap) return <WaitScreen offline={offline} />;

  const toPalco = () => setTab('palco');
  const tabs = wide ? WIDE_TABS : NARROW_TABS;
  const panel =
    tab === 'setlist' ? (
      <PhoneSetlist snap={snap} send={send} onPicked={toPalco} />
    ) : tab === 'ajustes' ? (
      <SongSettings snap={snap} send={send} />
    ) : tab === 'mixer' ? (
      <PhoneMixer snap={snap} send={send} />
    ) : tab === 'loops' ? (
      <PhoneLoops snap={snap} send={send} />
    ) : (
      <StageView snap={snap} send={send} />
    );
  return (
    <div className={wide ? 'rx wide' : 'rx'}>
      <PhoneSongBar snap={snap} send={send} offline={offline} />
      <div className="rx-body">
        {wide && (
          <aside className="rx-side" aria-label="Setlist e ajustes">
            <PhoneSetlist snap={snap} send={send} onPicked={toPalco} />
            <SongSettings snap={snap} send={send} />
          </aside>
        )}
        <section className="rx-main">
          <div className="rx-tabs" role="tablist" aria-label="Telas">
            {tabs.map((t) => (
              <button
                key={t}
                id={`rx-tab-${t}`}
                role="tab"
                aria-selected={tab === t}
                aria-controls="rx-panel"
                className={tab === t ? 'on' : ''}
                onClick={() => setTab(t)}
              >
                {TAB_LABELS[t]}
              </button>
            ))}
          </div>
          <div className="rx-scroll" id="rx-panel" role="tabpanel" aria-labelledby={`rx-tab-${tab}`}>
            {panel}
          </div>
        </section>
      </div>
      <PhoneControlBar snap={snap} send={send} />
      <PhoneToast text={poller.toast} clear={poller.clearToast} />
    </div>
  );
}
