// Transport glyphs drawn inline, so they look the same whatever fonts the system has.
import type { ReactNode } from 'react';

const g = (d: string) => (
  <svg className="glyph" viewBox="0 0 24 24" aria-hidden="true">
    <path d={d} fill="currentColor" />
  </svg>
);

export const GLYPHS = {
  prev: g('M6 5h2.5v14H6zM20 5v14L9.5 12z'),
  next: g('M15.5 5H18v14h-2.5zM4 5v14l10.5-7z'),
  play: g('M7 4.5v15L19.5 12z'),
  pause: g('M6.5 5h4v14h-4zM13.5 5h4v14h-4z'),
  stop: g('M6 6h12v12H6z'),
};

// Symbols inside texts, drawn for the same reason: a system without a colour-emoji font would
// show empty boxes in their place. Each sits on the text line at the text's size.
const sym = (name: string, body: ReactNode) => (
  <svg className={`sym sym-${name}`} viewBox="0 0 24 24" aria-hidden="true">
    {body}
  </svg>
);

export const SYMBOLS = {
  /** Sparkles: what the assistant and the suggestions do for you.  */
  sparkles: sym(
    'sparkles',
    <g fill="#f7c948">
      <path d="M13.5 4c.6 5.6 2.9 7.9 8.5 8.5-5.6.6-7.9 2.9-8.5 8.5-.6-5.6-2.9-7.9-8.5-8.5 5.6-.6 7.9-2.9 8.5-8.5z" />
      <path d="M5 1.5c.3 2.4 1.1 3.2 3.5 3.5-2.4.3-3.2 1.1-3.5 3.5-.3-2.4-1.1-3.2-3.5-3.5 2.4-.3 3.2-1.1 3.5-3.5z" />
    </g>,
  ),
  /** A speaker sounding: the test tone that plays.  */
  speaker: sym(
    'speaker',
    <>
      <path d="M3 9h4l5.5-4.5v15L7 15H3z" fill="currentColor" />
      <path d="M15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9.2 9.2 0 0 1 0 13" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </>,
  ),
  /** A party popper: all set.  */
  party: sym(
    'party',
    <>
      <path d="M2.5 21.5l5.2-13.3 8.1 8.1z" fill="#f0a53a" />
      <path d="M5.2 15.1l3.7 3.7M6.6 11.5l5.9 5.9" stroke="#b8641c" strokeWidth="1.2" />
      <path d="M12.5 8.5c.8-2.2 2.8-2.4 3-4.6M15.5 12.5c2.2-.8 2.4-2.8 4.6-3" fill="none" stroke="#9b5cff" strokeWidth="1.6" strokeLinecap="round" />
      <circle cx="19.5" cy="4.5" r="1.4" fill="#ff5a8a" />
      <circle cx="10.5" cy="3" r="1.1" fill="#4fc3f7" />
      <circle cx="21" cy="13.5" r="1.1" fill="#3ecf6e" />
    </>,
  ),
};
