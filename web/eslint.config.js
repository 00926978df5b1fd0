// ESLint for the web interface. TypeScript 7 has no JavaScript API, so typescript-eslint cannot parse with
// it; Babel strips the types instead and `tsc --noEmit` (npm run typecheck) remains the type and
// unused-name check. Applied by scripts/format.sh; `npm run lint` reports without changing anything.
import js from "@eslint/js";
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

// Which of the page's own folders each folder may import, besides itself and packages: the kit at the bottom,
// the native wrappers with the command contract over it (the contract names the kit's profile), the shell at
// the top; the guest page types its calls by the contract. `src/main.tsx` and `src/test/` are free, and
// only tests import `src/test/`.
const mayImport = {
  kit: [],
  native: ["kit"],
  guest: ["native"],
  bridge: ["kit", "native"],
  account: ["kit", "native", "bridge"],
  chat: ["kit", "native", "bridge"],
  launcher: ["kit", "native", "bridge", "account", "chat"],
  views: ["kit", "native", "bridge", "account", "chat", "launcher"],
  shell: ["kit", "native", "bridge", "account", "chat", "launcher", "views"],
};
const folders = Object.keys(mayImport);
const testFiles = ["src/**/*.test.{ts,tsx}"];

function importRule(folder, forbidden) {
  return [
    "error",
    {
      patterns: [
        {
          regex: `^(\\.\\./)+(${forbidden.join("|")})(/|$)`,
          message:
            mayImport[folder].length === 0
              ? `${folder}/ imports none of the page's other folders.`
              : `${folder}/ may import, of the page's other folders, only ${mayImport[folder].join(", ")}.`,
        },
      ],
    },
  ];
}

// One block for a folder's sources, one for its tests (which may use src/test/ as well).
const importDirection = folders.flatMap((folder) => {
  const above = folders.filter((other) => other !== folder && !mayImport[folder].includes(other));
  return [
    {
      files: [`src/${folder}/**`],
      ignores: testFiles,
      rules: { "no-restricted-imports": importRule(folder, [...above, "test"]) },
    },
    {
      files: testFiles.map((pattern) => pattern.replace("src/**", `src/${folder}/**`)),
      rules: { "no-restricted-imports": importRule(folder, above) },
    },
  ];
});

export default [
  { ignores: ["dist/**", "node_modules/**", "coverage/**"] },
  js.configs.recommended,
  {
    files: ["**/*.{js,mjs,cjs,jsx,ts,tsx,mts,cts}"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [
            ["@babel/preset-typescript", { isTSX: true, allExtensions: true, onlyRemoveTypeImports: true }],
            ["@babel/preset-react", { runtime: "automatic" }],
          ],
        },
      },
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // ESLint's scope analysis does not see type positions; the compiler checks names and unused locals.
      "no-undef": "off",
      "no-unused-vars": "off",
      "no-redeclare": "off",
      eqeqeq: ["error", "always"],
      "no-var": "error",
      "prefer-const": "error",
    },
  },
  ...importDirection,
];
