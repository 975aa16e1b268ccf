// Page build. The program compiles the output into its asset store, and the store's keys are the
// file names written here: the pages at the top level, everything else as
// "assets/<name>-<8-character hash><extension>". The font files keep their package names
// ("jetbrains-mono-<subset>-<weight>-normal"), so the names say which face they hold.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const root = import.meta.dirname;

// The four pages, keyed by the name of their module script; pages not written yet are left out.
const pages = Object.fromEntries(
  [
    ['main', 'index.html'],
    ['quick', 'quick.html'],
    ['settings', 'settings.html'],
    ['cheatsheet', 'cheatsheet.html'],
  ]
    .map(([script, page]) => [script, resolve(root, page)])
    .filter(([, path]) => existsSync(path)),
);

export default defineConfig({
  root,
  base: '/',
  // Nothing is copied verbatim: every file the program serves comes through the module graph.
  publicDir: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // WebKitGTK 4.1 on Debian 12 or later.
    target: 'es2022',
    // The program serves the files from memory: source maps would only add weight.
    sourcemap: false,
    // Small files (such as the rarely used font subsets) go inline into their style sheet.
    assetsInlineLimit: 4096,
    rolldownOptions: {
      input: pages,
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        // The shared module and its style sheet stay one chunk named "copy" whichever pages
        // import it.
        codeSplitting: {
          groups: [
            { name: 'copy', test: /[\\/]src[\\/]copy\.(js|css)$/ },
            { name: 'dismiss', test: /[\\/]src[\\/]dismiss\.js$/ },
            { name: 'latest', test: /[\\/]src[\\/]latest\.js$/ },
            // The tokenizer shares its script with a small helper of the build.
            { name: 'defineProperty', test: /[\\/]src[\\/]tokens\.js$/ },
            // The editor component travels with the sheet editor and the request tracker.
            {
              name: 'requests',
              test: /[\\/]src[\\/](requests|request-tracker|sheet-editor|page-helpers)\.(js|css)$|[\\/]node_modules[\\/](@codemirror|@lezer|@marijn|style-mod|w3c-keyname|crelt)[\\/]/,
            },
            { name: 'updates', test: /[\\/]src[\\/]updates\.js$/ },
          ],
        },
      },
    },
  },
});
