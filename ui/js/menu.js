// What can be done with the selection of the Ridez window, from the toolbar
// above the list and from the context menu of a row or tile: download, save,
// versions, rename, move, trash, and in the trash restore, delete forever
// and empty it. Deleting for good may need the account password again.
"use strict";

// A deletion for good fails with exactly this text when the server wants the
// password first; it is never shown.
const STEP_UP_REQUIRED = "step_up_required";

function downloadChosen() {
  const ids = chosen().filter((e) => !e.folder).map((e) => e.id);
  if (ids.length) return download(ids, false);
}

function saveChosen() {
  const ids = chosen().filter((e) => !e.folder).map((e) => e.id);
  if (ids.length) return download(ids, true);
}

function fileItems(entry, one) {
  const items = [];
  if (one) items.push({ label: t("ridez.open"), icon: "open", run: () => openFile(entry) });
  items.push({ label: t("ridez.download"), icon: "download", run: downloadChosen });
  items.push({ label: t("ridez.save"), icon: "download", run: saveChosen });
  return items;
}

function changeChosen(action) {
  return act(async () => {
    const ids = chosen().map((e) => e.id);
    const report = inShare()
      ? await invoke("share_change", { share: state.share, action, ids })
      : inFamily()
        ? await familyChange(action, ids)
        : await invoke("change", { action, ids });
    state.selected.clear();
    return report;
  });
}

function trashChosen() {
  return changeChosen("trash");
}

function restoreChosen() {
  return changeChosen("restore");
}

// ---- the password asked again --------------------------------------------------

// Resolves true once the account service took the password, false when the
// dialog was cancelled or closed. The password is kept nowhere but the
// field, and the field is emptied whenever the dialog opens or closes.
function confirmPassword() {
  const dialog = $("step-up-dialog");
  const form = $("step-up-form");
  const field = $("step-up-password");
  const ok = $("step-up-ok");
  field.value = "";
  fail("step-up-error", "");
  return new Promise((resolve) => {
    let accepted = false;
    async function submit(event) {
      event.preventDefault();
      const password = field.value;
      field.value = "";
      if (!password) return;
      ok.disabled = true;
      try {
        await invoke("step_up", { password });
        accepted = true;
        dialog.close();
      } catch (e) {
        fail("step-up-error", e);
        field.focus();
      } finally {
        ok.disabled = false;
      }
    }
    const cancel = () => dialog.close();
    function closed() {
      field.value = "";
      form.removeEventListener("submit", submit);
      $("step-up-cancel").removeEventListener("click", cancel);
      dialog.removeEventListener("close", closed);
      resolve(accepted);
    }
    form.addEventListener("submit", submit);
    $("step-up-cancel").addEventListener("click", cancel);
    dialog.addEventListener("close", closed);
    dialog.showModal();
    field.focus();
  });
}

// Runs `run` again after each password the server asked for, on a view read
// afresh; null once the user gave up.
async function withPassword(run) {
  for (;;) {
    try {
      return await run();
    } catch (e) {
      if (e !== STEP_UP_REQUIRED) throw e;
      if (!(await confirmPassword())) return null;
      await load();
    }
  }
}

function stillShown(picked) {
  const shown = new Set(state.entries.map((e) => e.id));
  return picked.filter((e) => shown.has(e.id)).map((e) => e.id);
}

async function deleteChosen() {
  const picked = chosen();
  if (!picked.length) return;
  const words = L.deleteText(picked);
  const yes = await ask({ title: words.title, text: words.text, names: words.names, ok: t("ridez.delete"), danger: true });
  if (!yes) return;
  await act(() =>
    withPassword(async () => {
      // What went in an earlier attempt is not sent again.
      const ids = stillShown(picked);
      if (!ids.length) return null;
      const report = inFamily() ? await familyChange("delete", ids) : await invoke("change", { action: "delete", ids });
      state.selected.clear();
      return report;
    })
  );
}

async function emptyTrash() {
  const shown = state.entries.slice();
  if (!shown.length) return;
  const words = L.emptyTrashText(shown);
  const yes = await ask({ title: words.title, text: words.text, names: words.names, ok: t("trash.empty"), danger: true });
  if (!yes) return;
  await act(() =>
    withPassword(async () => {
      const ids = stillShown(shown);
      if (!ids.length) return null;
      await invoke("empty_trash", { ids });
      state.selected.clear();
      return null;
    })
  );
}

async function renameChosen() {
  const entry = chosen()[0];
  if (!entry) return;
  const name = await ask({ title: t("ridez.rename"), label: t("ridez.new_name"), value: entry.name, ok: t("common.save") });
  if (typeof name !== "string" || !name.trim() || name.trim() === entry.name) return;
  // The name goes as typed: the core fits it against its siblings.
  if (inShare()) await act(() => invoke("share_change", { share: state.share, action: "rename", ids: [entry.id], name }));
  else if (inFamily()) await act(() => familyChange("rename", [entry.id], { name }));
  else await act(() => invoke("rename", { id: entry.id, name }));
}

function shareChosen() {
  const entry = chosen()[0];
  if (state.view === "ridez" && entry) showShare(entry);
}

// ---- the context menu --------------------------------------------------------

function menuItems(entry) {
  if (entry.localOnly) return [];
  // Outside a share and a family space the view always writes.
  const writes = inShare() ? editing() : true;
  if (state.view === "trash" || state.view === "share-trash") {
    const items = [];
    if (writes) items.push({ label: t("ridez.restore"), icon: "restore", run: restoreChosen });
    // A received share's trash never deletes for good.
    if (state.view === "trash") items.push({ label: t("ridez.delete"), icon: "trash", run: deleteChosen, danger: true });
    return items;
  }
  if (inFamily()) return familyMenuItems(entry);
  if (state.view !== "ridez" && state.view !== "share") return [];
  const one = chosen().length === 1;
  const items = [];
  if (entry.folder) {
    if (one) items.push({ label: t("ridez.open"), icon: "folder", run: () => open(entry.id) });
  } else {
    items.push(...fileItems(entry, one));
    if (one) items.push({ label: t("ridez.versions"), icon: "history", run: () => showVersions(entry) });
  }
  if (one && state.view === "ridez") items.push({ label: t("share.action"), icon: "share", run: shareChosen });
  if (one && writes) items.push({ label: t("ridez.rename"), icon: "edit", run: renameChosen });
  if (state.view === "ridez") items.push({ label: t("ridez.move"), icon: "move", run: openMove });
  if (state.view === "ridez" && checkedFamily() && checkedFamily().folder) {
    items.push({ label: t("family.move_in"), icon: "users", run: moveToFamily });
  }
  if (writes) items.push({ label: t("ridez.to_trash"), icon: "trash", run: trashChosen });
  return items;
}

// Set while a key opened the menu, so the context menu event the same key
// may bring does not open it a second time.
let menuByKey = false;

function openMenuFor(entry, x, y) {
  if (!menuItems(entry).length) return;
  if (!state.selected.has(entry.id)) {
    state.selected.clear();
    state.selected.add(entry.id);
    render();
  }
  showMenu(entry, x, y);
}

function withMenu(node, entry) {
  node.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    if (menuByKey) return;
    openMenuFor(entry, event.clientX, event.clientY);
  });
  node.addEventListener("keydown", (event) => {
    if (event.key !== "ContextMenu" && !(event.key === "F10" && event.shiftKey)) return;
    event.preventDefault();
    menuByKey = true;
    const box = node.getBoundingClientRect();
    openMenuFor(entry, box.left + 24, box.top + box.height / 2);
  });
}

function showMenu(entry, x, y) {
  const items = menuItems(entry);
  if (!items.length) return hideMenu();
  const menu = $("context-menu");
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", t("menu.label"));
  menu.replaceChildren(
    ...items.map((item) => {
      const button = el("button", item.danger ? "danger-text" : null);
      button.type = "button";
      button.setAttribute("role", "menuitem");
      button.append(icon(item.icon), el("span", null, item.label));
      button.addEventListener("click", () => {
        hideMenu();
        item.run();
      });
      return button;
    })
  );
  menu.hidden = false;
  const box = menu.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - box.width - 8)) + "px";
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - box.height - 8)) + "px";
  menu.querySelector("button")?.focus();
}

function hideMenu() {
  const menu = $("context-menu");
  if (menu) menu.hidden = true;
}

function menuKeys(event) {
  const menu = $("context-menu");
  const buttons = [...menu.querySelectorAll("button")];
  const at = buttons.indexOf(document.activeElement);
  if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    if (!buttons.length) return;
    const step = event.key === "ArrowDown" ? 1 : -1;
    const next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
    buttons[next].focus();
  } else if (event.key === "Escape") {
    event.preventDefault();
    hideMenu();
  } else if (event.key === "Enter") {
    event.preventDefault();
    if (at >= 0) buttons[at].click();
  }
}

// ---- wiring, once ----------------------------------------------------------------

(() => {
  const on = (id, run) => $(id)?.addEventListener("click", () => run());
  on("sel-download", downloadChosen);
  on("sel-trash", trashChosen);
  on("sel-restore", restoreChosen);
  on("sel-delete", deleteChosen);
  on("empty-trash", emptyTrash);
  on("sel-rename", renameChosen);
  on("sel-versions", () => {
    const entry = chosen()[0];
    if (entry && !entry.folder) showVersions(entry);
  });
  $("context-menu")?.addEventListener("keydown", menuKeys);
  document.addEventListener("mousedown", (event) => {
    // A right click starts with a press; a key's context menu event does not.
    menuByKey = false;
    const menu = $("context-menu");
    if (menu && !menu.hidden && !menu.contains(event.target)) hideMenu();
  });
  window.addEventListener("blur", hideMenu);
  $("content")?.addEventListener("scroll", hideMenu, true);
  // The web view's own menu never shows: only the page's.
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  document.addEventListener("keyup", (event) => {
    if (event.key === "ContextMenu" || event.key === "F10") menuByKey = false;
  });
})();
