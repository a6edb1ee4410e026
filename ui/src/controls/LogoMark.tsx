/** The product's logo mark: the purple rounded square with the white mark.  */
export const LOGO_POLYGONS = [
  '58,204 58,86 104,56 104,204',
  '118,204 118,118 164,88 164,204',
  '176,204 190,146 222,126 208,204',
];

export function LogoMark({ size = 36 }: { size?: number }) {
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 256 256" role="img" aria-label="Tavrilen">
      <rect width="256" height="256" rx="58" fill="#64029B" />
      {LOGO_POLYGONS.map((p) => (
        <polygon key={p} points={p} fill="#FFFFFF" />
      ))}
    </svg>
  );
}
