// The photo backup's settings: one dialog opened from the Photos screen with
// the progress, the photo library's switches, the chosen and suggested
// folders, the failures and pause. Every command answers the whole view,
// and the dialog is redrawn from it; the "backup" event brings the status in
// between and keeps the Photos screen's line current, dialog or not.
"use strict";

const backupPage = { view: null };
// The last status drawn, answered or reported, as { status }; null before any.
let backupLast = null;

const BACKUP_LIBRARY = [
  ["backup-library-on", "library", "backup.library", "backup.library_hint"],
  ["backup-library-albums", "libraryAlbums", "backup.library_albums", "backup.library_albums_hint"],
  ["backup-library-hidden", "libraryHidden", "backup.library_hidden", "backup.library_hidden_hint"],
  ["backup-library-shared", "libraryShared", "backup.library_shared", "backup.library_shared_hint"],
  ["backup-library-favorites", "libraryFavorites", "backup.library_favorites", "backup.library_favorites_hint"],
];

function backupToggle(id, key, label, hint) {
  const box = h("input", { type: "checkbox", id });
  box.addEventListener("change", () => backupSet(key, box.checked));
  return h("label", { className: "toggle-row" }, [
    box,
    h("span", { className: "toggle-text" }, [
      h("span", { text: t(label) }),
      hint ? h("small", { className: "hint", text: t(hint) }) : null,
    ]),
  ]);
}

function buildBackup() {
  if ($("backup-dialog")) return;
  const add = h("button", { type: "button", id: "backup-add", className: "outline small" }, [icon("plus"), h("span", { text: t("backup.add") })]);
  add.addEventListener("click", () => backupCall("backup_folder_add", {}));
  const retryAll = h("button", { type: "button", id: "backup-retry-all", className: "link small-text", text: t("backup.retry_all") });
  retryAll.addEventListener("click", () => backupCall("backup_retry", {}));
  const pause = h("button", { type: "button", id: "backup-pause", className: "outline" });
  // Before any view the backup counts as running: the click pauses it.
  pause.addEventListener("click", () => backupSet("paused", !(backupPage.view && backupPage.view.paused)));
  const close = h("button", { type: "button", id: "backup-close", className: "ghost", text: t("backup.close") });
  close.addEventListener("click", () => $("backup-dialog").close());
  // Opening focuses the dialog itself: a button focused while the view's
  // sections are still coming is kept in sight, and they push the top out.
  const dialog = h("dialog", { id: "backup-dialog", className: "dialog backup-dialog", "aria-labelledby": "backup-title",
    tabindex: "-1", autofocus: true }, [
    h("div", { className: "stack" }, [
      h("h2", { id: "backup-title", text: t("backup.title") }),
      h("p", { className: "hint", text: t("backup.lead") }),
      h("div", { className: "backup-progress", role: "status", "aria-live": "polite" }, [
        h("b", { id: "backup-progress" }),
        h("div", { className: "bar" }, [h("div", { id: "backup-bar" })]),
        h("span", { id: "backup-detail", className: "hint" }),
      ]),
      h("p", { id: "backup-error", className: "error", role: "alert", hidden: true }),
      h("section", { id: "backup-library", className: "stack", hidden: true }, [
        h("h3", { text: t("backup.library_title") }),
        ...BACKUP_LIBRARY.map((row) => backupToggle(...row)),
        h("p", { id: "backup-library-note", className: "note tone-warn", hidden: true }),
      ]),
      h("section", { className: "stack" }, [
        h("h3", { text: t("backup.folders") }),
        h("ul", { id: "backup-folders", className: "backup-folders" }),
        h("ul", { id: "backup-suggested", className: "backup-folders" }),
        h("div", { className: "row" }, [add]),
      ]),
      backupToggle("backup-videos", "videos", "backup.videos", null),
      backupToggle("backup-subfolders", "subfolderAlbums", "backup.subfolders", "backup.subfolders_hint"),
      h("section", { id: "backup-failed", className: "stack", hidden: true }, [
        h("div", { className: "row between" }, [h("h3", { id: "backup-failed-title" }), retryAll]),
        h("ul", { id: "backup-failures", className: "backup-failures" }),
      ]),
      h("div", { className: "row between" }, [pause, close]),
    ]),
  ]);
  document.body.append(dialog);
}

// A failed command leaves the dialog as it is (a clicked box keeps its new
// state) until the next answer. An answer asked under an account that has
// left since draws nothing.
// The commands that write the settings answer a failed write in the system's
// own words: they become the detail of the page's sentence.
const BACKUP_WRITES = ["backup_set", "backup_folder_add", "backup_folder_remove"];

async function backupCall(cmd, args) {
  const live = stageLive();
  fail("backup-error", "");
  let view;
  try {
    view = await invoke(cmd, args || {});
  } catch (e) {
    if (!live()) return;
    // A switch the person flipped goes back to what is stored.
    if (backupPage.view) renderBackup(backupPage.view);
    fail("backup-error", BACKUP_WRITES.includes(cmd) ? t("backup.not_saved", { error: String(e) }) : e);
    return;
  }
  if (live() && view && typeof view === "object") renderBackup(view);
}

function backupSet(key, on) {
  return backupCall("backup_set", { key, on });
}

function folderRow(folder, suggested) {
  const shown = String(folder.shown);
  const button = suggested
    ? h("button", { type: "button", className: "outline small", text: t("backup.add_suggested") })
    : h("button", { type: "button", className: "ghost small", text: t("backup.remove"),
      "aria-label": t("backup.remove_label", { name: shown }) });
  button.addEventListener("click", () =>
    backupCall(suggested ? "backup_folder_add" : "backup_folder_remove", { id: folder.id }));
  return h("li", { className: "backup-folder" }, [
    suggested ? h("span", { className: "pill tone-info", text: t("backup.suggested") }) : null,
    icon("folder"),
    h("span", { className: "path", text: shown }),
    button,
  ]);
}

function renderBackup(view) {
  backupPage.view = view;
  if ($("backup-dialog")) {
    $("backup-library").hidden = !view.libraryAvailable;
    const library = !!view.library;
    BACKUP_LIBRARY.forEach(([id, key], i) => {
      $(id).checked = !!view[key];
      $(id).disabled = i > 0 && !library;
    });
    const access = view.libraryAccess;
    const note = access === "denied" || access === "restricted" ? t("backup.library_denied")
      : access === "limited" ? t("backup.library_limited") : "";
    $("backup-library-note").textContent = library ? note : "";
    $("backup-library-note").hidden = !library || !note;
    $("backup-videos").checked = !!view.videos;
    $("backup-subfolders").checked = !!view.subfolderAlbums;
    const chosen = Array.isArray(view.folders) ? view.folders : [];
    $("backup-folders").replaceChildren(
      ...(chosen.length > 0 ? chosen.map((f) => folderRow(f, false)) : [h("li", { className: "hint", text: t("backup.no_folders") })])
    );
    const suggested = Array.isArray(view.suggested) ? view.suggested : [];
    $("backup-suggested").replaceChildren(...suggested.map((f) => folderRow(f, true)));
    const pause = $("backup-pause");
    pause.textContent = t(view.paused ? "backup.resume" : "backup.pause");
    pause.disabled = chosen.length === 0 && !library;
  }
  renderBackupStatus(followPause(view, view.status));
}

// A paused engine sends no further report, so the view's flag holds over the
// last status and over a report that went out before the pause or resume.
function followPause(view, status) {
  if (!view || !status || status.phase === "off") return status;
  if (view.paused && status.phase !== "paused") return { ...status, phase: "paused" };
  if (!view.paused && status.phase === "paused") return { ...status, phase: "running" };
  return status;
}

function renderBackupStatus(status) {
  const words = P.backupWords(status);
  if ($("backup-dialog")) {
    $("backup-progress").textContent = words.progress;
    $("backup-bar").style.width = words.percent + "%";
    $("backup-detail").textContent = words.detail;
    const failures = status && Array.isArray(status.failures) ? status.failures : [];
    $("backup-failed").hidden = failures.length === 0;
    const failed = status && status.counts ? Number(status.counts.failed) || 0 : 0;
    $("backup-failed-title").textContent = I18n.count("backup.failures", failed);
    $("backup-failures").replaceChildren(
      ...failures.map((f) => {
        const retry = h("button", { type: "button", className: "link small-text", text: t("backup.retry") });
        retry.addEventListener("click", () => backupCall("backup_retry", { keys: [f.key] }));
        return h("li", {}, [h("span", { text: String(f.name) }), h("span", { className: "why", text: String(f.error) }), retry]);
      })
    );
  }
  backupLast = { status };
  paintBackupLine();
}

// The Photos screen's line from the last status, also when the screen is
// built after the status came.
function paintBackupLine() {
  const line = $("photos-backup-line");
  if (!line || !backupLast) return;
  const status = backupLast.status;
  const words = P.backupWords(status);
  const failed = status && status.counts ? Number(status.counts.failed) || 0 : 0;
  const warn = failed > 0 && !(status && status.phase === "running");
  line.textContent = words.line;
  line.className = warn ? "note tone-warn" : "note tone-info";
  line.hidden = !words.line || (typeof photos !== "undefined" && photos.mode !== "timeline");
}

async function showBackup() {
  buildBackup();
  const dialog = $("backup-dialog");
  if (!dialog.open) dialog.showModal();
  await backupCall("backup_view", {});
}

const PhotoBackup = { show: showBackup };

// Another stage is another account, or none: its counts, folders and failed
// names leave the page with it.
function forgetBackup() {
  backupPage.view = null;
  backupLast = null;
  clearTimeout(backupReload.timer);
  Object.assign(backupReload, { done: null, timer: null });
  const dialog = $("backup-dialog");
  if (dialog) {
    if (dialog.open) dialog.close();
    dialog.remove();
  }
  const line = $("photos-backup-line");
  if (line) {
    line.textContent = "";
    line.hidden = true;
  }
}

stageLeaves.push(forgetBackup);

// Only the engine of the account shown reports; a report that comes in after
// it left belongs to no one here.
listen("backup", (status) => {
  if (!stage || stage.stage !== "ready") return;
  const view = backupPage.view;
  // A report of the pause that a resume has overtaken.
  if (view && !view.paused && status && status.phase === "paused") return;
  if (view) view.status = status;
  renderBackupStatus(followPause(view, status));
  photosFollowBackup(status);
});

// The timeline takes in what the backup sent while it is shown, reading the
// library at most once every few seconds.
const BACKUP_RELOAD_MS = 3000;
const backupReload = { done: null, timer: null };

function photosFollowBackup(status) {
  const done = status && status.counts ? Number(status.counts.done) || 0 : 0;
  const grew = done > (backupReload.done ?? 0);
  backupReload.done = done;
  if (!grew || backupReload.timer !== null) return;
  const live = stageLive();
  backupReload.timer = setTimeout(() => {
    backupReload.timer = null;
    if (live() && typeof photos !== "undefined" && photos.shown && photos.mode === "timeline") loadPhotos();
  }, BACKUP_RELOAD_MS);
}
