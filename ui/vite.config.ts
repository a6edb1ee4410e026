import { defineConfig } from 'vitest/config';

// The page is embedded into the program: one script, one style sheet and the two Saira fonts
// under assets/ with build suffixes; index.html, icone.svg and apple-touch-icon.png at the root.
export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  server: { port: 1420, strictPort: true },
  preview: { port: 1420, strictPort: true },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
