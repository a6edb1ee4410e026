// The engine banner above the header.
import type { Send } from '../core/commands';
import type { Snapshot } from '../core/types';

export interface EngineBannerProps {
  snap: Snapshot;
  offline: boolean;
  touch: boolean;
  send: Send;
  toSetup: () => void;
}

export function EngineBanner({ snap, offline, touch, send, toSetup }: EngineBannerProps) {
  if (offline) {
    return (
      <div className="banner" role="alert">
        <span>⚠ Sem resposta do motor de áudio.</span>
      </div>
    );
  }
  const settings = snap.config.engine;
  const reopen = () => {
    if (settings) void send({ cmd: 'apply_engine_settings', settings });
  };
  const lost = (snap.engine.health?.devices ?? []).filter((d) => d.lost).map((d) => d.name);
  if (lost.length > 0) {
    return (
      <div className="banner" role="alert">
        <span>⚠ Interface desconectada: {lost.join(', ')}. Confira o cabo USB e reabra.</span>
        <button className="primary" onClick={reopen}>
          Reabrir interfaces
        </button>
      </div>
    );
  }
  if (snap.engine.running) return null;
  const tail = snap.engine.error ? `: ${snap.engine.error}` : touch ? '.' : '. Configure as interfaces no Setup.';
  return (
    <div className="banner warn" role="alert">
      <span>Motor de áudio parado{tail}</span>
      {settings && <button onClick={reopen}>Tentar abrir de novo</button>}
      <button className="primary" title="Usa a saída de áudio padrão (o servidor JACK, se estiver rodando; senão a saída padrão do ALSA), em modo de teste" onClick={() => void send({ cmd: 'auto_configure' })}>
        {touch ? 'Usar o som do aparelho' : 'Detectar e usar a saída do PC'}
      </button>
      {!touch && <button onClick={toSetup}>Ir para o Setup</button>}
    </div>
  );
}
