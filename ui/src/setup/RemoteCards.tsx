// The two Setup cards of the phone remote and the lyrics feed: switch them, renew the shared
// code, and show how to connect (QR code, addresses, code). A switch keeps its size and place
// whatever it reads, and a switch or "Trocar código" that has just appeared ignores the rest of
// the double click that made it appear: switching on never renews the code or switches off.
import { useEffect, useState } from 'react';
import { Chip, Fitted } from '../controls/controls';
import { SettledButton } from '../controls/SettledButton';
import { getRemoteStatus, setRemote, setRemoteLyrics } from '../core/bridge';
import { env } from '../core/env';
import type { RemoteStatus } from '../core/types';

export interface RemoteApi {
  status: () => Promise<RemoteStatus>;
  set: (on: boolean, newCode: boolean) => Promise<RemoteStatus>;
  setLyrics: (on: boolean) => Promise<RemoteStatus>;
}

const shellApi: RemoteApi = { status: getRemoteStatus, set: setRemote, setLyrics: setRemoteLyrics };

export function RemoteCards({ api = shellApi, demo = !env.shell }: { api?: RemoteApi; demo?: boolean }) {
  const [status, setStatus] = useState<RemoteStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async (call: () => Promise<RemoteStatus>) => {
    setBusy(true);
    try {
      setStatus(await call());
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void run(api.status);
    // Asked once when the cards appear; afterwards they show their own commands' answers.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const on = status?.on ?? false;
  const lyrics = status?.lyrics ?? false;
  const off = busy || status === null;
  const errors = (
    <>
      {error !== null && <p className="hot-text">{error}</p>}
      {status?.error && <p className="hot-text">{status.error}</p>}
    </>
  );
  const lyricsUrls = status?.lyrics_urls ?? [];

  return (
    <>
      <div className="card remote-card">
        <h3>Controle pelo celular ou iPad</h3>
        <div className="inline remote-row">
          {on ? <Chip tone="ok">Ligado</Chip> : <Chip>Desligado</Chip>}
          <span className="spacer" />
          {on && (
            <SettledButton
              disabled={off}
              title="Quem tinha o código antigo perde o acesso (celular e Tavril Lyrics)"
              onClick={() => void run(() => api.set(true, true))}
            >
              Trocar código
            </SettledButton>
          )}
          <SettledButton settleKey={on} className={on ? '' : 'primary'} disabled={off} onClick={() => void run(() => api.set(!on, false))}>
            <Fitted text={on ? 'Desligar' : 'Ligar controle pelo celular'} room="Ligar controle pelo celular" />
          </SettledButton>
        </div>
        {!on && (
          <p className="muted">
            Ligado, o celular ou iPad no <b>mesmo Wi-Fi</b> deste computador vira um controle: tocar, parar, trocar de música e de
            seção, e os volumes. As configurações de áudio continuam só aqui no computador.
          </p>
        )}
        {errors}
        {on && status && (
          <div className="remote-on">
            {status.qr_svg ? (
              <div className="remote-qr" role="img" aria-label="QR code para abrir o controle" dangerouslySetInnerHTML={{ __html: status.qr_svg }} />
            ) : (
              <div />
            )}
            <div className="remote-info">
              <p>
                <b>1.</b> Aponte a câmera do celular para o QR code. Ou abra o navegador e digite:
              </p>
              {status.urls.length > 0 ? (
                status.urls.map((u) => (
                  <div key={u} className="remote-url">
                    {u}
                  </div>
                ))
              ) : (
                <p className="warm-text">Este computador não está em nenhuma rede. Conecte no Wi-Fi ou no cabo.</p>
              )}
              <p>
                <b>2.</b> Se pedir, o código é <span className="remote-pin">{status.pin}</span>
              </p>
              <p className="muted">
                Se o computador tiver um firewall ligado (ufw, firewalld), libere as portas <b>7878 a 7887</b> na rede local. Se o celular
                não conectar, confira se ele está na mesma rede Wi-Fi que este computador. Dica: no iPhone/iPad, use "Adicionar à Tela de
                Início" para abrir como app.
              </p>
              {demo && <p className="muted">(Demonstração: no app de verdade aparece o QR code.)</p>}
            </div>
          </div>
        )}
      </div>

      <div className="card remote-card">
        <h3>Letra para o Tavril Lyrics</h3>
        <div className="inline remote-row">
          {lyrics ? <Chip tone="ok">Ligado</Chip> : <Chip>Desligado</Chip>}
          <span className="spacer" />
          {lyrics && !on && (
            <SettledButton disabled={off} title="O Tavril Lyrics (e o celular) precisa do código novo" onClick={() => void run(() => api.set(false, true))}>
              Trocar código
            </SettledButton>
          )}
          <SettledButton settleKey={lyrics} className={lyrics ? '' : 'primary'} disabled={off} onClick={() => void run(() => api.setLyrics(!lyrics))}>
            <Fitted text={lyrics ? 'Desligar' : 'Ligar envio da letra'} room="Ligar envio da letra" />
          </SettledButton>
        </div>
        {!lyrics && (
          <p className="muted">
            Ligado, o <b>Tavril Lyrics</b> (neste computador ou em outro da mesma rede) recebe a música que está tocando, a seção
            atual e a letra de cada seção, para trocar os slides sozinho. Ele só lê: não comanda nada aqui. Não precisa do celular.
          </p>
        )}
        {lyrics && status && (
          <div className="remote-info">
            <p>
              <b>1.</b> No Tavril Lyrics, configure o endereço do Tavrilen:
            </p>
            {lyricsUrls.length > 0 && (
              <>
                <p className="muted">Tavril Lyrics neste computador:</p>
                <div className="remote-url">{lyricsUrls[0]}</div>
              </>
            )}
            {lyricsUrls.length > 1 && (
              <>
                <p className="muted">Tavril Lyrics em outro computador da rede:</p>
                {lyricsUrls.slice(1).map((u) => (
                  <div key={u} className="remote-url">
                    {u}
                  </div>
                ))}
              </>
            )}
            <p>
              <b>2.</b> O código é <span className="remote-pin">{status.pin}</span>
              {on && <span className="muted"> (o mesmo do celular)</span>}
            </p>
            <p className="muted">
              A letra de cada seção fica na aba <b>Arranjo</b>, no campo Letra. Com o Tavril Lyrics em outro computador, se este tiver um
              firewall ligado (ufw, firewalld), libere as portas <b>7878 a 7887</b> na rede local.
            </p>
          </div>
        )}
      </div>
    </>
  );
}
