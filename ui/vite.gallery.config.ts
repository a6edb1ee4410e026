import { defineConfig } from 'vite';

// The style gallery of the screen tests; never part of the program.
export default defineConfig({
  root: 'gallery',
  base: '/',
  oxc: { jsx: { runtime: 'automatic' } },
  build: { outDir: '../dist-gallery', emptyOutDir: true, assetsInlineLimit: 0 },
});
