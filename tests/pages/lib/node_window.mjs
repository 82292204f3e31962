// The wizard's sources loaded into node beside a stand-in window whose bridge records every call.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../boot/setup/src');

// Imports one of the wizard's source files by its path under boot/setup/src.
export const load_wizard_source = (file) => import(pathToFileURL(path.join(src, file)).href);

// Installs a window whose bridge answers from `answers` (a command's value, or {reject}) and
// records each call; `extra` adds or replaces window members.
export function fake_window(answers = {}, extra = {}) {
  const calls = [];
  const opened = [];
  globalThis.window = {
    __TOVANE_DESKTOP__: { surface: 'desktop-win', os: 'win' },
    __TOVANE_SHELL__: {
      core: {
        invoke(command, args) {
          calls.push([command, args]);
          const answer = answers[command];
          if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
          return Promise.resolve(answer === undefined ? null : answer);
        },
      },
    },
    open: (...args) => opened.push(args),
    ...extra,
  };
  return { calls, opened };
}
