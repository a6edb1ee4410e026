// The upload queue's strip: the song being sent with its progress and the rest of the queue,
// or the error that stopped it. Its "Cancelar" appears on the press that starts an upload, so it
// ignores presses for a moment: a double click on "Enviar" never cancels what it started.
import { SettledButton } from '../controls/SettledButton';
import type { UploadQueue } from './uploadQueue';

export function UploadStrip({ queue }: { queue: UploadQueue }) {
  if (!queue.current && !queue.error) return null;
  if (queue.current) {
    const n = queue.queue.length;
    return (
      <div className="nv-status" role="status">
        <div className="nv-status-text">
          <b>Enviando “{queue.current.name}”</b>
          <small>
            {queue.percent}%{n > 0 ? ` · mais ${n} na fila` : ''}
          </small>
          <div className="nv-bar">
            <div style={{ width: `${queue.percent}%` }} />
          </div>
        </div>
        <SettledButton onClick={queue.cancel}>Cancelar</SettledButton>
      </div>
    );
  }
  return (
    <div className="nv-status bad" role="status">
      <div className="nv-status-text">
        <b>Não deu certo</b>
        <small>{queue.error}</small>
      </div>
      <button onClick={queue.clearError}>Fechar</button>
    </div>
  );
}
