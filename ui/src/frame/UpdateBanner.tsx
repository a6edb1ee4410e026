// The top row of the desktop frame: a newer version offered with its notes, postponed for 20
// hours with "Depois", or downloaded and installed with "Atualizar agora".
import { useEffect, useState } from 'react';
import { checkUpdate, installUpdate, onUpdateProgress, type UpdateInfo } from '../core/updates';
import { Fitted } from '../controls/controls';
import './UpdateBanner.css';
import { CHECK_EVERY_MS, FIRST_CHECK_MS, POSTPONE_KEY, isPostponed, postponeRecord, progressPercent } from './updateOffer';

export interface UpdateBannerProps {
  playing: boolean;
}

function readPostponed(): string | null {
  try {
    return localStorage.getItem(POSTPONE_KEY);
  } catch {
    return null;
  }
}

export function UpdateBanner({ playing }: UpdateBannerProps) {
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notesShown, setNotesShown] = useState(false);

  useEffect(() => {
    let gone = false;
    const check = () => {
      checkUpdate().then(
        (answer) => {
          if (gone) return;
          setOffer(answer && !isPostponed(readPostponed(), answer.version, Date.now()) ? answer : null);
        },
        () => {
          /* a failed check shows nothing; the next one runs on schedule */
        },
      );
    };
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      check();
      every = setInterval(check, CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    let stop: (() => void) | null = null;
    void onUpdateProgress((p) => {
      const pct = progressPercent(p.done, p.total);
      if (pct !== null) setProgress(pct);
    }).then((s) => {
      if (gone) s();
      else stop = s;
    });
    return () => {
      gone = true;
      clearTimeout(first);
      clearInterval(every);
      stop?.();
    };
  }, []);

  if (!offer) return null;

  const later = () => {
    try {
      localStorage.setItem(POSTPONE_KEY, postponeRecord(offer.version, Date.now()));
    } catch {
      /* unwritable storage: the offer still goes away for now */
    }
    setOffer(null);
  };
  const install = () => {
    setError(null);
    setProgress(0);
    installUpdate().catch((e: unknown) => {
      setProgress(null);
      setError(e instanceof Error ? e.message : String(e));
    });
  };

  return (
    <div className="banner update" role="status">
      <span>
        <b>
          Tavrilen {offer.version} disponível
        </b>{' '}
        <small>você está na {offer.current}</small>
      </span>
      {offer.notes && (
        <button className="link" onClick={() => setNotesShown((v) => !v)}>
          <Fitted text={notesShown ? 'Esconder novidades' : 'O que mudou'} room="Esconder novidades" />
        </button>
      )}
      {error && <span className="err">{error}</span>}
      {progress === null ? (
        playing ? (
          <small>Pare a música para atualizar</small>
        ) : (
          <>
            <button onClick={later}>Depois</button>
            <button className="primary" onClick={install}>
              Atualizar agora
            </button>
          </>
        )
      ) : (
        <>
          <small>Baixando {progress}%</small>
          <div className="prog update-progress" role="progressbar" aria-live="polite" aria-valuenow={progress} aria-valuemin={0} aria-valuemax={100}>
            <div style={{ width: `${progress}%` }} />
          </div>
        </>
      )}
      {notesShown && offer.notes && <small className="notes">{offer.notes}</small>}
    </div>
  );
}
