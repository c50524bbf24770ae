import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { arabicMarksPlugin } from './tools/arabicMarks.mjs';

// The page is served from the root of the window's own scheme and of the
// main device's LAN address, so absolute asset paths hold in both places.
// Files under 4 KiB (the small font subsets) are inlined into the stylesheet.
export default defineConfig({
  plugins: [react(), arabicMarksPlugin()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 4096,
    sourcemap: false,
    // React in a script of its own: it changes with no release of ours, so a
    // browser keeps it across updates, and the first script stays small.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
