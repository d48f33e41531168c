// Loads page scripts the way the page does: plain scripts, one after another,
// in one shared global scope (a fresh one per call).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const UI = fileURLToPath(new URL('../../../ui/', import.meta.url));

export function loadPage(...scripts) {
  return loadPageWith({}, ...scripts);
}

// The same, with `globals` standing in for what the scripts take from the
// window (timers, the bridge's listen).
export function loadPageWith(globals, ...scripts) {
  const context = vm.createContext({ ...globals });
  for (const name of scripts) {
    vm.runInContext(readFileSync(UI + name, 'utf8'), context, { filename: name });
  }
  return (name) => vm.runInContext(name, context);
}

export function readUi(name) {
  return readFileSync(UI + name, 'utf8');
}
