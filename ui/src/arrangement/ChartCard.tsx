// Sections built without marking them by hand (by listening to the guide, or from a pasted
// chord chart or lyrics) and the lyrics of one section.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import { callCore } from '../core/bridge';
import { cloudSections } from '../core/cloud';
import type { ArrCtx } from './cardContext';
import { useKeptMaps } from './workingMap';

export interface AutoSections {
  cloudBusy: boolean;
  run: (force?: boolean) => void;
}

/** Starts automatic sections: by itself once per song that has none, or on request.  */
export function useAutoSections(
  snap: Snapshot,
  send: Send,
  touch: boolean,
  setNotice: (n: string | null) => void,
): AutoSections {
  const [cloudBusy, setCloudBusy] = useState(false);
  const cloudRef = useRef(false);
  const lastSong = useRef<string | null>(null);
  const latest = useRef(snap);
  latest.current = snap;

  const run = useCallback(
    (force = false) => {
      const s = latest.current;
      if (!touch) {
        void send({ cmd: 'auto_map', force });
        return;
      }
      const name = s.song_name;
      const root = s.library?.root;
      if (!name || !root || cloudRef.current) return;
      const files = (s.tracks ?? []).filter((t) => t.kind === 'Click' || typeof t.kind === 'object').map((t) => t.file);
      cloudRef.current = true;
      setCloudBusy(true);
      setNotice(null);
      void (async () => {
        try {
          const outcome = await cloudSections(name, root, files);
          await send({ cmd: 'apply_auto_map', song: name, outcome });
        } catch (e) {
          setNotice(`Não deu para montar as seções pela nuvem: ${e instanceof Error ? e.message : String(e)}`);
        } finally {
          cloudRef.current = false;
          setCloudBusy(false);
        }
      })();
    },
    [touch, send, setNotice],
  );

  const view = snap.arrangement;
  const song = snap.song_name;
  const count = view?.map?.sections?.length ?? 0;
  const tried = view ? !!view.map?.auto_tried : true;
  const click = !!view?.has_click;
  const state = snap.transport?.state;
  // Unsaved sections marked by hand are the musician's: nothing replaces them by itself.
  const kept = useKeptMaps();
  const held = !!song && kept.has(song);
  useEffect(() => {
    if (!song || count > 0 || tried || !click || held || state !== 'stopped' || lastSong.current === song) return;
    lastSong.current = song;
    if (touch) {
      run(false);
      return;
    }
    // Started by itself, it says nothing when refused: a song loaded at the end of the one before
    // shows as stopped for a moment before it plays, and is tried again at its next stop. The host
    // knows it was not asked: after a failed fetch of the speech model it refuses at once.
    callCore({ cmd: 'auto_map', force: false, unasked: true }).catch(() => {
      if (lastSong.current === song) lastSong.current = null;
    });
  }, [song, count, tried, click, held, state, run, touch]);
  return { cloudBusy, run };
}

export function AutoBanners({ snap, stopped, locked, cloudBusy, run }: { snap: Snapshot; stopped: boolean; locked: boolean; cloudBusy: boolean; run: (f?: boolean) => void }) {
  const view = snap.arrangement!;
  const map = view.map;
  return (
    <>
      {cloudBusy && (
        <div className="banner warn">
          <span>Mandando o clique e a guia para a nuvem, que escuta e monta as seções (cerca de 1 a 3 minutos)...</span>
        </div>
      )}
      {view.listening && (
        <div className="banner warn">
          <span>
            {view.listen_stage
              ? `${view.listen_stage}. Depois disso, o app escuta o guia e monta as seções.`
              : 'Escutando o guia para montar as seções sozinho... (cerca de 1 a 2 minutos)'}
          </span>
        </div>
      )}
      {!view.listening && map?.no_dynamic && (map.sections?.length ?? 0) === 0 && (
        <div className="banner warn">
          <span>
            <b>Esta multitrack não possui sessões dinâmicas.</b> {map.no_dynamic}. Você pode marcar as seções à mão: toque a música e use “Marcar seção aqui”.
          </span>
          <button disabled={!stopped || locked || cloudBusy} onClick={() => run(false)}>
            Escutar de novo
          </button>
        </div>
      )}
    </>
  );
}

export function ChartCard({ ctx }: { ctx: ArrCtx }) {
  const { snap, send, locked, stopped, dirty } = ctx;
  const view = snap.arrangement!;
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const reason = locked ? 'Desbloqueie o app' : !stopped ? 'Pare a música' : dirty ? 'Salve ou descarte as seções alteradas' : null;
  const job = snap.chart_job;
  if (job && job.name === snap.song_name) {
    return (
      <div className="banner warn" role="status">
        <span>
          {job.stage || 'Preparando'}
          {job.percent > 0 ? ` ${Math.round(job.percent)}%` : '…'} (leva cerca de 1 minuto)
        </span>
      </div>
    );
  }
  const build = async (chart: string | null) => {
    if (!window.confirm('Montar as seções pela cifra? As seções e os arranjos desta música serão refeitos.')) return;
    if (await send({ cmd: 'sections_from_chart', chart })) setOpen(false);
  };
  const blank = text.trim() === '';
  return (
    <div className="card chart-card">
      <div className="card-title">
        <h3>Seções pela cifra</h3>
        <span className="spacer" />
        {!!view.has_chart && (
          <button disabled={reason !== null} title={reason ?? undefined} onClick={() => void build(null)}>
            Usar a cifra guardada
          </button>
        )}
        <button aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? 'Fechar' : 'Colar cifra ou letra'}
        </button>
      </div>
      {!open ? (
        <p className="muted">
          Cole a cifra (Cifra Club) ou a letra (Letras.mus.br): o app ouve a voz, acha onde cada parte é cantada e monta as seções com os nomes certos.
        </p>
      ) : (
        <>
          <textarea
            className="chart-input"
            rows={10}
            spellCheck={false}
            autoComplete="off"
            value={text}
            placeholder={'Cole aqui a cifra ou a letra…\n\n[Intro]\n[Primeira Parte]\n[Refrão]'}
            onChange={(e) => setText(e.target.value)}
          />
          <div className="inline-btns">
            <span className="muted">
              {reason ? `${reason} para montar.` : 'Funciona com qualquer fonte: com as marcações [Refrão], [Ponte]... ou só a letra em blocos.'}
            </span>
            <span className="spacer" />
            <button
              disabled={locked || !snap.song_name || blank}
              title="Guarda a cifra e só preenche a letra de cada seção (as seções e o arranjo ficam como estão). Pode ser com a música tocando."
              onClick={async () => {
                if (await send({ cmd: 'set_chart_text', text })) setOpen(false);
              }}
            >
              Só preencher a letra
            </button>
            <button className="primary" disabled={reason !== null || blank} onClick={() => void build(text)}>
              Montar seções pela cifra
            </button>
          </div>
        </>
      )}
    </div>
  );
}

export function SectionLyricsField({ ctx, section }: { ctx: ArrCtx; section: number }) {
  const { snap, send, locked } = ctx;
  const entry = (snap.arrangement?.lyrics ?? []).find((l) => l.section === section);
  const [typed, setTyped] = useState<string | null>(null);
  const escaped = useRef(false);
  if (!entry) return <p className="muted lyrics-note">Letra: salve as seções primeiro para escrever a letra desta.</p>;
  const stored = entry.text ?? '';
  const shown = typed ?? stored;
  const rows = Math.min(8, Math.max(3, shown.split('\n').length + 1));
  const source = entry.custom ? 'escrita por você' : entry.text ? 'da cifra' : 'vazia';
  return (
    <div className="lyrics">
      <div className="lyrics-head">
        Letra <span className="muted">({source}: é o que vai para o Tavril Lyrics)</span>
        {entry.custom && (
          <button
            className="link-btn"
            disabled={locked}
            title="Apaga o que você escreveu e volta a usar a letra da cifra"
            onClick={() => {
              setTyped(null);
              void send({ cmd: 'set_section_lyrics', section, text: null });
            }}
          >
            Voltar à letra da cifra
          </button>
        )}
      </div>
      <textarea
        className="chart-input lyrics-input"
        aria-label="Letra desta seção"
        spellCheck={false}
        disabled={locked}
        rows={rows}
        placeholder={'Escreva a letra desta seção…\n(linha em branco = troca de slide)'}
        value={shown}
        onFocus={() => {
          escaped.current = false;
          setTyped(shown);
        }}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            escaped.current = true;
            setTyped(null);
            e.currentTarget.blur();
          }
        }}
        onBlur={() => {
          const t = typed;
          setTyped(null);
          if (escaped.current || t === null) return;
          if (t.trim() !== stored.trim()) void send({ cmd: 'set_section_lyrics', section, text: t.trim() ? t : null });
        }}
      />
    </div>
  );
}
