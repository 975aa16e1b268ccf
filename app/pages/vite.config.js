// Page build. The program compiles the output into its asset store, and the store's keys are the
// file names written here: the pages at the top level, everything else as
// "assets/<name>-<8-character hash><extension>". The font files keep their package names
// ("jetbrains-mono-<subset>-<weight>-normal"), so the names say which face they hold.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const root = import.meta.dirname;

// The pages, keyed by the name of their module script; the build takes each page whose file is
// present.
const pages = Object.fromEntries(
  [
    ['main', 'index.html'],
    ['quick', 'quick.html'],
    ['settings', 'settings.html'],
    ['cheatsheet', 'cheatsheet.html'],
    // The typing benchmark's floors; the program serves this page only to test automation.
    ['automation-floor', 'automation-floor.html'],
  ]
    .map(([script, page]) => [script, resolve(root, page)])
    .filter(([, path]) => existsSync(path)),
);

// A test for source modules by their path under src/ without the extension ("shared/theme"), with
// the given extensions.
const sourceModules = (names, extensions = ['js', 'json', 'css']) =>
  new RegExp(`[\\\\/]src[\\\\/](${names.join('|').replaceAll('/', '[\\\\/]')})\\.(${extensions.join('|')})$`);
// A test for every module of the given folders under src/.
const sourceFolders = (names) => new RegExp(`[\\\\/]src[\\\\/](${names.join('|')})[\\\\/]`);
const nodeModules = (packages) => new RegExp(`[\\\\/]node_modules[\\\\/](${packages.join('|')})[\\\\/]`);
const anyOf = (...tests) => new RegExp(tests.map((test) => test.source).join('|'));

// A page's first paint waits only for its style sheets, but the build writes them after the
// scripts it preloads (the main page's editor chunk among them), so the sheets were fetched
// behind them. This moves each page's style sheet links ahead of its first script.
const styleSheetsFirst = {
  name: 'style-sheets-first',
  transformIndexHtml: {
    order: 'post',
    handler(html) {
      const lines = html.split('\n');
      const sheets = lines.filter((line) => /^\s*<link rel="stylesheet"/.test(line));
      const others = lines.filter((line) => !sheets.includes(line));
      const script = others.findIndex((line) => /^\s*<(script|link rel="modulepreload")/.test(line));
      if (!sheets.length || script < 0) return html;
      others.splice(script, 0, ...sheets);
      return others.join('\n');
    },
  },
};

export default defineConfig({
  root,
  base: '/',
  plugins: [styleSheetsFirst],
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
        // The served scripts and style sheets are named by chunk, not by source module: each
        // group gathers the modules of one chunk, whichever pages import them.
        codeSplitting: {
          groups: [
            // The shared module: the host's page calls, platform, theme, fonts, default
            // settings, core commands and copy texts, with the shared style sheet and the build's
            // module-preloading routine, which every page runs first.
            {
              name: 'copy',
              test: anyOf(
                sourceModules([
                  'shared/host-calls',
                  'shared/platform',
                  'shared/theme',
                  'shared/font-stacks',
                  'shared/settings-defaults',
                  'shared/core-api',
                  'shared/copy-text',
                  'shared/base',
                ]),
                /vite\/modulepreload-polyfill/,
              ),
            },
            { name: 'dismiss', test: sourceModules(['shared/dismiss']) },
            { name: 'latest', test: sourceModules(['shared/latest']) },
            // The tokenizer and the language's words share their script with a small helper of
            // the build.
            { name: 'defineProperty', test: sourceModules(['shared/tokens', 'shared/language-words']) },
            // The sheet editor's modules with the editor component, the request tracker, the evaluation
            // cycle, the page helpers and the title bar's drag regions; and one style sheet for
            // the editor, the window chrome and the main window's parts.
            {
              name: 'requests',
              test: anyOf(
                sourceFolders(['editor']),
                sourceModules(['evaluation/request-tracker', 'evaluation/live-evaluation', 'shared/page-helpers', 'shared/drag-regions']),
                sourceModules(['shared/window-chrome', 'main/sheet-list', 'main/tooltip', 'main/rename-field', 'main/main-page'], ['css']),
                nodeModules(['@codemirror', '@lezer', '@marijn', 'style-mod', 'w3c-keyname', 'crelt']),
              ),
            },
            { name: 'updates', test: sourceModules(['shared/updates']) },
          ],
        },
      },
    },
  },
});
