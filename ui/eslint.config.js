// ESLint for the page's TypeScript: the JavaScript and typescript-eslint recommended sets, the
// two rules of React hooks, and the page's one road to the core: only src/core/ talks to the
// desktop shell's bridge.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const onlyCore = 'Only src/core/ calls the shell: use its typed wrappers (bridge.ts, cloud.ts, updates.ts).';

export default tseslint.config(
  { ignores: ['dist/', 'dist-gallery/', 'test-results/'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}', 'gallery/**/*.{ts,tsx}'],
    ignores: ['src/core/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { regex: '(^|/)core/shellApi$', message: onlyCore },
          ],
        },
      ],
      'no-restricted-properties': ['error', { object: 'window', property: '__TAVRILEN__', message: onlyCore }],
    },
  },
);
