// The toast stack: the error toast and the host's messages.
import { useEffect } from 'react';
import type { Send } from '../core/commands';

const TOAST_MS = 7000;
const MESSAGES_MS = 8000;

export interface ToastsProps {
  toast: string | null;
  clearToast: () => void;
  messages: string[];
  touch: boolean;
  send: Send;
}

export function Toasts({ toast, clearToast, messages, touch, send }: ToastsProps) {
  // The error toast hides 7 s after it appeared; a new text starts the 7 s again.
  useEffect(() => {
    if (toast === null) return;
    const t = setTimeout(clearToast, TOAST_MS);
    return () => clearTimeout(t);
  }, [toast, clearToast]);

  // The host's messages are cleared 8 s after their count last changed.
  const count = messages.length;
  useEffect(() => {
    if (count === 0) return;
    const t = setTimeout(() => void send({ cmd: 'clear_messages' }), MESSAGES_MS);
    return () => clearTimeout(t);
  }, [count, send]);

  const clearMessages = () => void send({ cmd: 'clear_messages' });
  const close = (onClick: () => void) => (
    <button className="toast-x" aria-label="Fechar" onClick={onClick}>
      ×
    </button>
  );
  return (
    <div className="toasts" aria-live="polite">
      {toast !== null && (
        <div className="toast err" role="alert">
          <span>{toast}</span>
          {close(clearToast)}
        </div>
      )}
      {count > 0 &&
        (touch ? (
          <div className="toast toast-short" role="status">
            <span>{count === 1 ? messages[0] : `${count} avisos: ${messages[count - 1]}`}</span>
            {close(clearMessages)}
          </div>
        ) : (
          messages.slice(-3).map((m, i) => (
            <div className="toast" key={`${count}-${i}`}>
              <span>{m}</span>
              {close(clearMessages)}
            </div>
          ))
        ))}
    </div>
  );
}
