// The pages' linter: the language's recommended checks for browser modules, and Node's globals for
// the build configuration and the tests. Layout is left to Prettier.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules: {
      // A leading underscore names an argument kept for its place.
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['vite.config.js', 'eslint.config.js', 'src/**/*.test.js', 'src/**/*.bench.js', 'src/testing/**'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];
