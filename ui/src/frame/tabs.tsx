// The tab table and the line drawings touch devices show before each label.
import type { ReactNode } from 'react';

export type TabId = 'mixer' | 'arranjo' | 'setlist' | 'library' | 'loop' | 'separar' | 'setup';

const icon = (body: ReactNode) => (
  <svg className="tab-ic" viewBox="0 0 24 24" aria-hidden="true">
    {body}
  </svg>
);

export const TABS: { id: TabId; label: string; touchLabel?: string; icon: ReactNode }[] = [
  { id: 'mixer', label: 'Mixer', icon: icon(<path d="M6 3v18M12 3v18M18 3v18M4 8h4M10 15h4M16 6h4" />) },
  { id: 'arranjo', label: 'Arranjo', icon: icon(<path d="M3 6h8M7 12h10M13 18h8" />) },
  { id: 'setlist', label: 'Setlist', icon: icon(<path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01" />) },
  { id: 'library', label: 'Biblioteca', icon: icon(<path d="M9 18V5l11-2v13M9 8l11-2M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM17 19a3 3 0 1 0 0-6 3 3 0 0 0 0 6z" />) },
  { id: 'loop', label: 'Loop', icon: icon(<path d="M17 2l3 3-3 3M4 11V9a4 4 0 0 1 4-4h12M7 22l-3-3 3-3M20 13v2a4 4 0 0 1-4 4H4" />) },
  { id: 'separar', label: 'Separar', icon: icon(<path d="M4 9v6M8 5v14M12 8v8M16 3v18M20 10v4" />) },
  {
    id: 'setup',
    label: 'Setup',
    touchLabel: 'Ajustes',
    icon: icon(
      <>
        <circle cx="12" cy="12" r="3" />
        <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" />
      </>,
    ),
  },
];
