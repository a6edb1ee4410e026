// The cloud view of the library: sign-in, the account, the songs kept in the cloud with their
// downloads and deletion, and sending songs or zips to the cloud.
import { useRef, useState } from 'react';
import {
  cloudCheckZip, cloudDelete, cloudDownload, cloudDownloadZip, cloudLoginGoogle, cloudLoginStart, cloudLoginVerify, cloudLogout,
  cloudOpenAccount,
} from '../core/cloud';
import type { Send } from '../core/commands';
import { Fitted } from '../controls/controls';
import { useFileDrop } from '../controls/useFileDrop';
import type { Snapshot } from '../core/types';
import type { CloudProgress, CloudSong, CloudStatus } from '../core/types';
import { cloudLine, droppedZip, errorText, formatBytes, hasOriginalZip, progressPercent } from './libraryRules';
import { UploadStrip } from './UploadStrip';
import { SendToCloudPanel } from './SendToCloudPanel';
import { useCloudProgress, type UploadQueue } from './uploadQueue';

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#FFC107" d="M43.6 20.1H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.6-.4-3.9z" />
      <path fill="#FF3D00" d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z" />
      <path fill="#4CAF50" d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-7.9l-6.5 5C9.5 39.6 16.2 44 24 44z" />
      <path fill="#1976D2" d="M43.6 20.1H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.6-.4-3.9z" />
    </svg>
  );
}

export function CloudSignIn({ status, done }: { status: CloudStatus; done: () => Promise<void> | void }) {
  const [step, setStep] = useState<'choose' | 'email' | 'code'>('choose');
  const [email, setEmail] = useState(status.email ?? '');
  const [code, setCode] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState<'' | 'google' | 'email'>('');
  const [error, setError] = useState('');
  const run = async (kind: 'google' | 'email', work: () => Promise<void>) => {
    setBusy(kind);
    setError('');
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy('');
    }
  };
  const google = !!status.google;
  return (
    <div className="nv-signin">
      <img className="nv-logo" src="/icone.svg" alt="" />
      <h2>Faça o login para acessar a nuvem</h2>
      <p className="muted">As músicas da igreja ficam guardadas na sua conta e aparecem no PC e no celular. A separação de faixas pela nuvem também usa a conta.</p>
      {step === 'choose' && (
        <div className="nv-actions">
          {google && (
            <button
              className="nv-google"
              disabled={busy !== ''}
              onClick={() =>
                void run('google', async () => {
                  await cloudLoginGoogle();
                  await done();
                })
              }
            >
              <GoogleMark /> {busy === 'google' ? 'Continue no navegador…' : 'Entrar com Google'}
            </button>
          )}
          <button className="nv-alt" disabled={busy !== ''} onClick={() => setStep('email')}>
            Entrar com e-mail
          </button>
          {busy === 'google' && <small className="muted">O Google abriu no seu navegador. Depois de escolher a conta, volte aqui.</small>}
        </div>
      )}
      {step === 'email' && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void run('email', async () => {
              const r = await cloudLoginStart(email.trim());
              setStep('code');
              setNote(r?.dev_code ? `Servidor de teste: o código é ${r.dev_code}` : '');
            });
          }}
        >
          <label htmlFor="nv-email">E-mail</label>
          <input id="nv-email" autoFocus inputMode="email" autoComplete="email" placeholder="seu e-mail" value={email} onChange={(e) => setEmail(e.target.value)} />
          <button type="submit" className="primary" disabled={busy !== '' || !email.includes('@')}>
            {busy ? 'Mandando…' : 'Receber código por e-mail'}
          </button>
          <button type="button" className="nv-link" onClick={() => setStep('choose')}>
            Voltar
          </button>
        </form>
      )}
      {step === 'code' && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void run('email', async () => {
              await cloudLoginVerify(email.trim(), code);
              await done();
            });
          }}
        >
          <small className="muted">
            Mandamos um código de 6 números para <b>{email}</b>. Ele vale por 15 minutos.
          </small>
          {note && <b>{note}</b>}
          <label htmlFor="nv-code">Código</label>
          <input
            id="nv-code"
            className="nv-code"
            autoFocus
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={6}
            value={code}
            onChange={(e) => setCode(e.target.value.replace(/\D/g, '').slice(0, 6))}
          />
          <button type="submit" className="primary" disabled={busy !== '' || code.length !== 6}>
            {busy ? 'Entrando…' : 'Entrar'}
          </button>
          <button
            type="button"
            className="nv-link"
            onClick={() => {
              setStep('email');
              setCode('');
            }}
          >
            Trocar e-mail ou pedir outro código
          </button>
        </form>
      )}
      {error && (
        <div className="banner warn">
          <span>{error}</span>
        </div>
      )}
      <small className="muted nv-safe">
        {google ? 'Login protegido: o Google abre no seu navegador, e a sua senha nunca passa pelo Tavrilen.' : 'Login protegido: sem senha, só um código que vale uma vez.'}
      </small>
    </div>
  );
}

export interface CloudLibraryProps {
  snap: Snapshot;
  send: Send;
  status: CloudStatus;
  refreshStatus: () => Promise<void>;
  songs: CloudSong[] | null;
  reloadSongs: () => Promise<void>;
  openSong: (song: string) => void;
  queue: UploadQueue;
}

export function CloudLibrary({ snap, send, status, refreshStatus, songs, reloadSongs, openSong, queue }: CloudLibraryProps) {
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<CloudProgress | null>(null);
  const [panel, setPanel] = useState(false);
  useCloudProgress(setProgress);
  const queueRef = useRef(queue);
  queueRef.current = queue;
  const dragOver = useFileDrop((paths) => {
    const path = droppedZip(paths);
    if (!path) return;
    cloudCheckZip(path)
      .then((r) => queueRef.current.add([{ kind: 'zip', name: r.name, path }]))
      .catch((err) => setError(errorText(err)));
  });

  const localNames = new Set((snap.library?.songs ?? []).map((s) => s.name));
  const rowAction = async (key: string, work: () => Promise<void>) => {
    setBusy(key);
    setError('');
    setProgress(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy('');
      setProgress(null);
      await reloadSongs();
      await refreshStatus();
    }
  };
  const download = (name: string) =>
    rowAction(`down:${name}`, async () => {
      const root = snap.library?.root;
      if (!root) throw new Error('Escolha a pasta das músicas em “Neste computador” antes.');
      await cloudDownload(name, root);
      await send({ cmd: 'refresh' });
    });
  const label = status.name || status.email || '';
  const total = Number(status.storage_total) || 0;
  const used = Number(status.storage_used) || 0;
  const sub = [status.online === false ? 'Sem conexão com a nuvem' : '', status.name && status.email ? status.email : ''].filter(Boolean).join(' · ');

  return (
    <div className={dragOver ? 'nv-cloud nv-drop' : 'nv-cloud'}>
      <div className="nv-account card">
        <span className="nv-avatar" aria-hidden="true">
          {label.charAt(0).toUpperCase()}
        </span>
        <div className="nm">
          <b>{label}</b>
          <small>{sub}</small>
        </div>
        {total > 0 && (
          <div className="nv-space" title="Espaço usado na nuvem">
            <div className="nv-bar">
              <div style={{ width: `${Math.min(100, (used / total) * 100)}%` }} />
            </div>
            <small>
              {formatBytes(used)} de {formatBytes(total)}
            </small>
          </div>
        )}
        <button title="Abre a sua conta no navegador: músicas, perfil, aparelhos e plano" onClick={() => void cloudOpenAccount().catch((e) => setError(errorText(e)))}>
          Minha conta
        </button>
        <button
          onClick={async () => {
            try {
              await cloudLogout();
              await refreshStatus();
            } catch {
              /* the view stays as it was */
            }
          }}
        >
          Sair
        </button>
      </div>
      {status.online === false && (
        <div className="banner warn">
          <span>
            Sem conexão com a nuvem. As músicas <b>deste computador</b> continuam tocando normalmente.
          </span>
        </div>
      )}
      {error && (
        <div className="banner warn">
          <span>{error}</span>
        </div>
      )}
      <UploadStrip queue={queue} />
      <div className="inline-btns nv-tools">
        <span className="muted">{songs === null ? 'Carregando…' : `${songs.length} ${songs.length === 1 ? 'música' : 'músicas'} na nuvem`}</span>
        <span className="spacer" />
        <button disabled={busy !== ''} onClick={() => void reloadSongs()}>
          Atualizar
        </button>
        <button className={panel ? '' : 'primary'} aria-expanded={panel} onClick={() => setPanel((p) => !p)}>
          Enviar para a nuvem
        </button>
      </div>
      {panel && <SendToCloudPanel snap={snap} cloudNames={new Set((songs ?? []).map((s) => s.name))} queue={queue} onClose={() => setPanel(false)} />}
      <div className="list">
        {songs !== null && songs.length === 0 ? (
          <div className="empty">
            Sua nuvem está vazia. Use <b>Enviar para a nuvem</b> (ou arraste um .zip para cá), ou separe uma música pela nuvem na aba Separar.
          </div>
        ) : (
          (songs ?? []).map((s) => {
            const here = localNames.has(s.name);
            const zip = hasOriginalZip(s);
            const mine = busy.endsWith(`:${s.name}`) && progress?.name === s.name && !!progress.total;
            const pct = progressPercent(progress, s.name);
            return (
              <div key={s.name} className="row">
                <div className="nm">
                  {s.name}
                  <small>
                    {cloudLine(s)}
                    {here ? ' · baixada neste computador' : ''}
                    {mine ? ` · ${progress!.kind} ${pct}%` : ''}
                  </small>
                </div>
                {here ? (
                  <button className="primary" onClick={() => openSong(s.name)}>
                    <Fitted text="Tocar" room="Baixando…" />
                  </button>
                ) : (
                  <button className="primary" disabled={busy !== ''} onClick={() => void download(s.name)}>
                    <Fitted text={busy === `down:${s.name}` ? 'Baixando…' : 'Baixar'} room="Baixando…" />
                  </button>
                )}
                {zip && (
                  <button disabled={busy !== ''} onClick={() => void rowAction(`zip:${s.name}`, () => cloudDownloadZip(s.name).then(() => {}))}>
                    <Fitted
                      text={busy === `zip:${s.name}` ? (progress?.name === s.name && progress.total ? `${pct}%` : 'Baixando…') : 'Baixar .zip'}
                      room="Baixar .zip"
                    />
                  </button>
                )}
                <button
                  disabled={busy !== '' || queue.pending.includes(s.name)}
                  onClick={() => {
                    if (window.confirm(`Apagar "${s.name}" da nuvem?\n\nA cópia neste computador continua.`))
                      void rowAction(`del:${s.name}`, () => cloudDelete(s.name).then(() => {}));
                  }}
                >
                  Apagar
                </button>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
