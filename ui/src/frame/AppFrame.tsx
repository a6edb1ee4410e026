// The desktop frame: banners, transport header, section bar, tabs, the current screen, the
// first-run wizard and the toasts; the keyboard shortcuts of live playback.
import { useEffect, useRef, useState } from 'react';
import { pickFolder } from '../core/bridge';
import { env } from '../core/env';
import { useStatePoller } from '../core/poller';
import type { Snapshot } from '../core/types';
import { SeparationScreen } from '../separar/SeparationScreen';
import { MixerScreen } from '../mixer/MixerScreen';
import { ArrangementScreen } from '../arrangement/ArrangementScreen';
import { KeptMapNotice } from '../arrangement/KeptMapNotice';
import { SetupScreen } from '../setup/SetupScreen';
import { LoopScreen } from '../loops/LoopScreen';
import { LibraryScreen } from '../library/LibraryScreen';
import { SetlistScreen } from '../setlist/SetlistScreen';
import { SectionBar } from '../sections/SectionBar';
import { RemoteCards } from '../setup/RemoteCards';
import { LinuxChecklist } from '../setup/LinuxChecklist';
import { EngineBanner } from './Banners';
import { FloatNotices } from './floatNotices';
import { SYMBOLS } from './glyphs';
import { Header } from './Header';
import { keyTarget, stageKeyCommand } from './stageKeys';
import { useTabScroll } from './tabScroll';
import { TABS, type TabId } from './tabs';
import { Toasts } from './Toasts';
import { UpdateBanner } from './UpdateBanner';
import { FirstRunWizard, WIZARD_DONE_KEY, rememberWizardDone } from '../setup/FirstRunWizard';

/** A tab's label, as wide as its bold form from the start: the tabs stand still when one of
    them becomes the open one.  */
function TabLabel({ text }: { text: string }) {
  return (
    <span className="tab-label" data-label={text}>
      {text}
    </span>
  );
}

function wizardWanted(snap: Snapshot): boolean {
  if (env.touch) return false;
  let done = false;
  try {
    done = localStorage.getItem(WIZARD_DONE_KEY) === '1';
  } catch {
    /* unreadable storage counts as not done */
  }
  return !done && (!snap.config.root || !snap.config.engine);
}

export function AppFrame() {
  const poller = useStatePoller(80);
  const { snap, send, offline } = poller;
  const [tab, setTabNow] = useState<TabId>('mixer');
  const scroll = useTabScroll(tab);
  const setTab = (t: TabId) => {
    scroll.leave();
    setTabNow(t);
  };
  const [wizard, setWizard] = useState<'undecided' | 'shown' | 'hidden'>('undecided');
  const [floatStack, setFloatStack] = useState<HTMLElement | null>(null);
  const touchSetupDone = useRef(false);

  useEffect(() => {
    if (!snap || wizard !== 'undecided') return;
    setWizard(wizardWanted(snap) ? 'shown' : 'hidden');
  }, [snap, wizard]);

  useEffect(() => {
    if (!snap || !env.touch || touchSetupDone.current) return;
    touchSetupDone.current = true;
    void (async () => {
      if (!snap.config.root) {
        const root = await pickFolder().catch(() => null);
        if (root) await send({ cmd: 'set_root', root });
      }
      if (!snap.engine.running) await send({ cmd: 'auto_configure' });
    })();
  }, [snap, send]);

  const latest = useRef({ snap, wizard, send });
  latest.current = { snap, wizard, send };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { snap: s, wizard: w, send: sendNow } = latest.current;
      // a control that used the key (a fader or knob stepping) keeps it
      if (!s || w === 'shown' || e.defaultPrevented) return;
      const cmd = stageKeyCommand(e, keyTarget(e.target as Element | null), s);
      if (!cmd) return;
      if (e.key !== 'Escape') e.preventDefault();
      void sendNow(cmd);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (!snap) {
    return <div className="loading">{offline ? 'Sem resposta do motor de áudio.' : 'Abrindo o motor de áudio...'}</div>;
  }
  const toSetup = () => setTab('setup');
  const wizardOpen = wizard === 'shown';
  // While the wizard is open the banner and the toasts stand under its box, where they cover
  // none of its buttons; the banner's "Ir para o Setup" then leaves the wizard for the tab.
  const toasts = <Toasts toast={poller.toast} clearToast={poller.clearToast} messages={snap.messages} touch={env.touch} send={send} />;
  const banner = (
    <EngineBanner
      snap={snap}
      offline={offline}
      touch={env.touch}
      send={send}
      toSetup={() => {
        if (wizardOpen) {
          rememberWizardDone();
          setWizard('hidden');
        }
        toSetup();
      }}
    />
  );
  const page = (
    <div className="app">
      {env.shell && !env.touch && <UpdateBanner playing={snap.transport.state === 'playing'} />}
      {!env.shell && (
        <div className="banner demo">
          <span>Modo de demonstração (dados falsos, sem áudio). Dentro do app de verdade esta faixa não aparece.</span>
        </div>
      )}
      <Header snap={snap} send={send} touch={env.touch} toSetup={toSetup} />
      <SectionBar snap={snap} send={send} />
      <nav className="tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t.id} role="tab" aria-selected={tab === t.id} className={tab === t.id ? 'on' : ''} onClick={() => setTab(t.id)}>
            {env.touch && t.icon}
            <TabLabel text={env.touch && t.touchLabel ? t.touchLabel : t.label} />
          </button>
        ))}
      </nav>
      <main className="content" ref={scroll.box} onScroll={scroll.onScroll}>
        {tab === 'mixer' ? (
          <MixerScreen snap={snap} send={send} touch={env.touch} />
        ) : tab === 'arranjo' ? (
          <ArrangementScreen snap={snap} send={send} touch={env.touch} />
        ) : tab === 'loop' ? (
          <LoopScreen snap={snap} send={send} />
        ) : tab === 'library' ? (
          <LibraryScreen snap={snap} send={send} afterOpen={() => setTab('mixer')} touch={env.touch} />
        ) : tab === 'setlist' ? (
          <SetlistScreen snap={snap} send={send} toArrangement={() => setTab('arranjo')} />
        ) : tab === 'separar' ? (
          <SeparationScreen snap={snap} send={send} />
        ) : tab === 'setup' ? (
          <>
            {!env.touch && (
              <div className="setup-top">
                <button title="Pasta das músicas, interfaces e teste de som, passo a passo" onClick={() => setWizard('shown')}>
                  {SYMBOLS.sparkles} Assistente de primeiros passos
                </button>
              </div>
            )}
            <SetupScreen snap={snap} send={send} touch={env.touch}>
              {!env.touch && (
                <>
                  <RemoteCards />
                  <LinuxChecklist />
                </>
              )}
            </SetupScreen>
          </>
        ) : (
          <div className="empty placeholder" data-screen={tab} />
        )}
      </main>
      {wizardOpen && (
        <FirstRunWizard
          snap={snap}
          send={send}
          checklist={<LinuxChecklist />}
          notices={
            <>
              {banner}
              {toasts}
            </>
          }
          onClose={() => {
            setWizard('hidden');
            setTab('setlist');
          }}
        />
      )}
      <div className="float-notices" ref={setFloatStack}>
        {!wizardOpen && banner}
      </div>
      <KeptMapNotice song={snap.song_name ?? null} />
      {!wizardOpen && toasts}
    </div>
  );
  return <FloatNotices.Provider value={floatStack}>{page}</FloatNotices.Provider>;
}
