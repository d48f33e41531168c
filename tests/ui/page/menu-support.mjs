// Helpers of the tests of the selection's actions, the move dialog and the
// versions dialog: the drive window opened on recorded answers, rows found
// by name, and pointer and key events as the web view sends them.
import { driver, ok, load, advance } from "./support.mjs";

// The drive window of the account the records were taken from, on the folder
// that `folder` answers first.
export async function openWindow(more = {}) {
  await load({
    ui_language: "ui_language.en",
    stage: "actions.stage",
    summary: "actions.summary",
    folder: "actions.folder.root",
    ...more,
  });
  await advance();
}

// The id of the entry `name` in a recorded folder view or list.
export function idOf(record, name) {
  const answer = ok(record);
  const entries = Array.isArray(answer) ? answer : answer.entries;
  const entry = entries.find((e) => e.name === name);
  if (!entry) throw new Error(`no ${name} in ${record}`);
  return entry.id;
}

const ROW = "const row = [...$('files').rows].find((r) => r.querySelector('.name-cell span[title]')?.title === arguments[0]);";

export const click = (name, ctrl = false) =>
  driver.run(`${ROW} row.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: arguments[1] }));`, [name, ctrl]);

// A right click at (x, y); null for the middle of the row. Answers whether
// the event's default was left alone.
export const rightClick = (name, x = null, y = null) =>
  driver.run(
    `${ROW} const box = row.getBoundingClientRect();
     return row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
       clientX: arguments[1] ?? box.left + 40, clientY: arguments[2] ?? box.top + box.height / 2 }));`,
    [name, x, y]
  );

// A key pressed on the row, which has the focus.
export const keyOnRow = (name, key, shift = false) =>
  driver.run(
    `${ROW} const box = row.getBoundingClientRect(); row.focus();
     row.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[1], shiftKey: arguments[2], bubbles: true, cancelable: true }));
     return { left: box.left, top: box.top, height: box.height };`,
    [name, key, shift]
  );

export const selectedNames = () =>
  driver.run("return state.entries.filter((e) => state.selected.has(e.id)).map((e) => e.name)");

export const menuLabels = () =>
  driver.run("const m = $('context-menu'); return m.hidden ? null : [...m.querySelectorAll('button')].map((b) => b.textContent)");

export const focusedLabel = () => driver.run("return document.activeElement.textContent");

export const pressInMenu = (key) =>
  driver.run(
    "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true, cancelable: true }))",
    [key]
  );

export const sent = async (cmd) => (await driver.run("return __FAKE__.calls")).filter((c) => c.cmd === cmd).map((c) => c.args);

export const isOpen = (id) => driver.run("return $(arguments[0]).open", [id]);
