// Page logic tests: jsdom, run from the repository root.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

export default defineConfig({
  root,
  define: { __QV_WEB_HOST__: JSON.stringify('quillvane.app') },
  test: {
    include: ['ui/**/*.test.js'],
    environment: 'jsdom',
    restoreMocks: true,
  },
});
