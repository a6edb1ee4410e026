// Transport glyphs drawn inline, so they look the same whatever fonts the system has.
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
