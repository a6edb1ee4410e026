// The Biblioteca tab: the songs on this computer and, inside the desktop window, the cloud
// store with the upload queue shared by both views.
import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { Chip, Fitted } from '../controls/controls';
import { env } from '../core/env';
import { cloudSongs, cloudStatus } from '../core/cloud';
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';
import type { CloudSong, CloudStatus } from '../core/types';
import { CloudLibrary, CloudSignIn } from './CloudView';
import { songLine } from './libraryRules';
import { fold } from '../lib/fold';
import { UploadStrip } from './UploadStrip';
import { useUploadQueue, type UploadQueue } from './uploadQueue';

export interface LibraryProps {
  snap: Snapshot;
  send: Send;
  afterOpen: () => void;
  touch?: boolean;
}

export function LibraryScreen({ snap, send, afterOpen, touch = false }: LibraryProps) {
  const shell = env.shell;
  const [view, setView] = useState<'local' | 'nuvem'>('local');
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [songs, setSongs] = useState<CloudSong[] | null>(null);
  // The local view's fields live here: a visit to the cloud view leaves them as they were.
  const [folder, setFolder] = useState(snap.library?.root ?? '');
  const [search, setSearch] = useState('');
  const refreshStatus = useCallback(async () => {
    try {
      setStatus((await cloudStatus()) ?? null);
    } catch {
      setStatus(null);
    }
  }, []);
  const loadSongs = useCallback(async () => {
    try {
      const list = await cloudSongs();
      setSongs(Array.isArray(list) ? list : []);
    } catch {
      setSongs(null);
    }
  }, []);
  useEffect(() => {
    if (shell) void refreshStatus();
  }, [shell, refreshStatus]);
  const signedIn = !!status?.signed_in;
  useEffect(() => {
    if (signedIn) void loadSongs();
    else setSongs(null);
  }, [signedIn, loadSongs]);
  const reloadAll = useCallback(async () => {
    if (signedIn) await loadSongs();
    await refreshStatus();
  }, [signedIn, loadSongs, refreshStatus]);
  const queue = useUploadQueue(snap.library?.root ?? null, reloadAll, shell);
  const cloudNames = useMemo(() => (songs ? new Set(songs.map((s) => s.name)) : null), [songs]);
  const addToQueue = queue.add;
  const sendOne = useCallback((name: string) => addToQueue([{ kind: 'song', name }]), [addToQueue]);
  const openSong = async (song: string) => {
    if (await send({ cmd: 'open_song', song })) afterOpen();
  };

  const local = (
    <>
      {shell && <UploadStrip queue={queue} />}
      <LocalLibrary
        snap={snap}
        send={send}
        touch={touch}
        folder={folder}
        setFolder={setFolder}
        search={search}
        setSearch={setSearch}
        cloudNames={shell ? cloudNames : null}
        openSong={openSong}
        rowState={(name) => (shell && signedIn ? rowCloudState(name, cloudNames, queue) : null)}
        onSend={sendOne}
      />
    </>
  );
  if (!shell) return <div className="library">{local}</div>;
  return (
    <div className="library">
      <div className="nv-head">
        <h2>Biblioteca</h2>
        <div className="seg" role="tablist" aria-label="Onde estão as músicas">
          <button role="tab" aria-selected={view === 'local'} className={view === 'local' ? 'on' : ''} onClick={() => setView('local')}>
            Neste computador
          </button>
          <button role="tab" aria-selected={view === 'nuvem'} className={view === 'nuvem' ? 'on' : ''} onClick={() => setView('nuvem')}>
            Nuvem{songs ? ` (${songs.length})` : ''}
          </button>
        </div>
      </div>
      {view === 'local' ? (
        local
      ) : !status ? (
        <div className="empty">Abrindo a nuvem…</div>
      ) : !status.signed_in ? (
        <CloudSignIn status={status} done={refreshStatus} />
      ) : (
        <CloudLibrary
          snap={snap}
          send={send}
          status={status}
          refreshStatus={refreshStatus}
          songs={songs}
          reloadSongs={loadSongs}
          openSong={openSong}
          queue={queue}
        />
      )}
    </div>
  );
}

/** The cloud state of a local row: nothing, being sent (with its percent), queued, or sendable.  */
function rowCloudState(name: string, cloudNames: Set<string> | null, queue: UploadQueue): string | null {
  if (!cloudNames || cloudNames.has(name)) return null;
  if (queue.current?.name === name) return `sending:${queue.percent}`;
  if (queue.pending.includes(name)) return 'queued';
  return 'send';
}

function RowAction({ name, state, onSend }: { name: string; state: string | null; onSend: (name: string) => void }) {
  if (state === null) return null;
  const room = 'Enviar para a nuvem';
  const busy = state.startsWith('sending:') ? `Enviando ${state.slice(8)}%` : state === 'queued' ? 'Na fila' : null;
  if (busy !== null)
    return (
      <button disabled>
        <Fitted text={busy} room={room} />
      </button>
    );
  return (
    <button title="Envia só esta música para a sua nuvem" onClick={() => onSend(name)}>
      {room}
    </button>
  );
}

interface LocalProps {
  snap: Snapshot;
  send: Send;
  touch: boolean;
  folder: string;
  setFolder: (folder: string) => void;
  search: string;
  setSearch: (search: string) => void;
  cloudNames: Set<string> | null;
  openSong: (song: string) => void;
  rowState: (name: string) => string | null;
  onSend: (name: string) => void;
}

function LocalLibrary({ snap, send, touch, folder, setFolder, search, setSearch, cloudNames, openSong, rowState, onSend }: LocalProps) {
  const lib = snap.library ?? { root: null, songs: [], warnings: [], empty_folders: [], error: null };
  const all = useMemo(() => lib.songs ?? [], [lib.songs]);
  const folded = useMemo(() => all.map((s) => fold(s.name)), [all]);
  const q = fold(search);
  const shown = all.filter((_, i) => folded[i].includes(q));
  const inSetlist = new Set((snap.setlist?.rows ?? []).map((r) => r.name));
  const warnings = lib.warnings ?? [];
  const empty = lib.empty_folders ?? [];
  return (
    <>
      {!touch && (
        <div className="card">
          <label htmlFor="lib-root">Pasta das músicas (cada subpasta é uma música, com os arquivos WAV e MP3 das faixas)</label>
          <div className="inline-btns">
            <input id="lib-root" placeholder="~/Musicas" value={folder} onChange={(e) => setFolder(e.target.value)} />
            <button className="primary" onClick={() => void send({ cmd: 'set_root', root: folder })}>
              Usar esta pasta
            </button>
            <button title="Procura de novo, depois de copiar músicas novas" onClick={() => void send({ cmd: 'refresh' })}>
              Atualizar
            </button>
          </div>
          {lib.error && <div className="hot-text">{lib.error}</div>}
          {empty.length > 0 && <div className="muted">Pastas sem áudio (ignoradas): {empty.join(', ')}</div>}
        </div>
      )}
      <div className="inline-btns lib-search">
        <input aria-label="Buscar música" placeholder="Buscar música..." value={search} onChange={(e) => setSearch(e.target.value)} />
        <Chip>
          {shown.length} de {all.length}
        </Chip>
      </div>
      <div className="list">
        {shown.length === 0 ? (
          <div className="empty">{all.length === 0 ? 'Nenhuma música encontrada. Escolha a pasta acima.' : 'Nenhuma música com esse nome.'}</div>
        ) : (
          shown.map((s) => (
            <SongRow
              key={s.name}
              song={s}
              inCloud={!!cloudNames?.has(s.name)}
              inSetlist={inSetlist.has(s.name)}
              action={rowState(s.name)}
              onSend={onSend}
              send={send}
              openSong={openSong}
            />
          ))
        )}
      </div>
      {warnings.length > 0 && (
        <details>
          <summary className="muted">{warnings.length} avisos da biblioteca</summary>
          <ul className="warnlist">
            {warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}

interface SongRowProps {
  song: Snapshot['library']['songs'][number];
  inCloud: boolean;
  inSetlist: boolean;
  action: string | null;
  onSend: (name: string) => void;
  send: Send;
  openSong: (song: string) => void;
}

const SongRow = memo(
  function SongRow({ song: s, inCloud, inSetlist, action, onSend, send, openSong }: SongRowProps) {
    return (
      <div className="row">
        <div className="nm">
          {s.name}
          <small>{songLine(s)}</small>
        </div>
        {inCloud && <Chip>na nuvem</Chip>}
        {inSetlist && <Chip tone="info">no setlist</Chip>}
        <RowAction name={s.name} state={action} onSend={onSend} />
        <button onClick={() => void send({ cmd: 'setlist_add', song: s.name })}>+ Setlist</button>
        <button className="primary" title="Adiciona ao setlist (se ainda não estiver) e carrega" onClick={() => void openSong(s.name)}>
          Abrir
        </button>
      </div>
    );
  },
  // the open action carries the same send and tab switch from one drawing to the next
  (a, b) => a.song === b.song && a.inCloud === b.inCloud && a.inSetlist === b.inSetlist && a.action === b.action && a.onSend === b.onSend && a.send === b.send,
);
