import { defineConfig } from 'vite';
import { resolve } from 'node:path';

// Two pages: the main window's shell and the splash. The splash keeps its one
// inline script as written: its hash goes into the page's content security policy.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        splash: resolve(import.meta.dirname, 'splash.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => {
          const name = (info.names && info.names[0]) || info.name || '';
          return name.endsWith('.css') ? 'assets/style-[hash][extname]' : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
});
