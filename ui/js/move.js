// The move dialog: walks My Ridez's folders from the open one and sends the
// selection into the folder shown. The moving items are never offered, so
// nothing can be moved into itself; name clashes are numbered by the core.
"use strict";

const moving = { ids: [], from: null, at: null };

function openMove() {
  if (state.view !== "ridez") return;
  const picked = chosen().filter((e) => !e.localOnly);
  if (!picked.length) return;
  moving.ids = picked.map((e) => e.id);
  moving.from = state.folder;
  // Nothing to move into until a folder is shown.
  moving.at = null;
  $("move-here").disabled = true;
  $("move-title").textContent = L.moveTitle(picked);
  $("move-folders").replaceChildren();
  $("move-crumbs").replaceChildren();
  $("move-empty").hidden = true;
  fail("move-error", "");
  const dialog = $("move-dialog");
  if (!dialog.open) dialog.showModal();
  return showMoveFolder(state.folder);
}

function moveCrumbs(path) {
  const nodes = [];
  path.forEach((crumb, i) => {
    if (i > 0) {
      const sep = icon("chevron");
      sep.setAttribute("class", "sep");
      nodes.push(sep);
    }
    const name = crumb.name === null || crumb.name === undefined ? t("ridez.mine") : L.shownName(crumb.name);
    if (i === path.length - 1) {
      nodes.push(el("span", null, name));
    } else {
      const button = el("button", null, name);
      button.type = "button";
      button.addEventListener("click", () => showMoveFolder(crumb.id));
      nodes.push(button);
    }
  });
  $("move-crumbs").replaceChildren(...nodes);
}

async function showMoveFolder(id) {
  fail("move-error", "");
  let view;
  try {
    view = await invoke("folder", { id });
  } catch (e) {
    fail("move-error", e);
    return;
  }
  moving.at = view.id;
  moveCrumbs(view.path || []);
  const folders = (view.entries || []).filter((e) => e.folder && !e.localOnly && !moving.ids.includes(e.id));
  $("move-folders").replaceChildren(
    ...folders.map((entry) => {
      const item = el("li", "member");
      const button = el("button", "move-folder");
      button.type = "button";
      button.append(typeMark(entry, 20), el("span", null, L.shownName(entry.name)), icon("chevron"));
      button.addEventListener("click", () => showMoveFolder(entry.id));
      item.appendChild(button);
      return item;
    })
  );
  $("move-empty").hidden = folders.length > 0;
  const here = $("move-here");
  here.disabled = moving.from === view.id;
  if (here.disabled) here.title = t("move.already_here");
  else here.removeAttribute("title");
}

async function moveHere() {
  if (moving.at === null) return;
  const ids = moving.ids.slice();
  const target = moving.at;
  $("move-dialog").close();
  await act(async () => {
    const report = await invoke("move_items", { ids, target });
    state.selected.clear();
    return report;
  });
}

(() => {
  $("sel-move")?.addEventListener("click", () => openMove());
  $("move-here").addEventListener("click", moveHere);
  for (const id of ["move-cancel", "move-close"]) $(id).addEventListener("click", () => $("move-dialog").close());
})();
