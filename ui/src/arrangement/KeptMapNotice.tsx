// The notice of a song left with unsaved sections: its changes stay kept on this page and come
// back when the song is opened again, to be saved or discarded there.
import { useState } from 'react';
import { FloatingNotice } from '../frame/floatNotices';
import { useKeptMaps } from './workingMap';

/** Shows one notice per song left with unsaved sections while `song` is the loaded song.  */
export function KeptMapNotice({ song }: { song: string | null }) {
  const kept = useKeptMaps();
  const [last, setLast] = useState(song);
  const [left, setLeft] = useState<string[]>([]);
  if (song !== last) {
    setLast(song);
    if (last !== null && kept.has(last)) setLeft((l) => [...l.filter((n) => n !== last), last]);
  }
  return left
    .filter((n) => n !== song && kept.has(n))
    .map((n) => (
      <FloatingNotice key={n}>
        <div className="banner warn" role="status">
          <span>
            “{n}” tem seções alteradas que não foram salvas. Elas ficam guardadas: abra “{n}” de novo para salvar ou descartar.
          </span>
          <button onClick={() => setLeft((l) => l.filter((x) => x !== n))}>OK</button>
        </div>
      </FloatingNotice>
    ));
}
