// The versions dialog: a file's kept versions as the core verified them, with
// open, save and restore. A restore is asked first and uploads nothing; an
// answer that comes after the dialog moved on or closed changes nothing.
"use strict";

const versions = { entry: null, share: null, name: "", list: [], busy: false, label: null };

// The share the shown file is read through: the open received share, or a
// family space read through its share; null for the account's own files.
function versionsShare() {
  if (inShare()) return state.share;
  return typeof sharedSpace === "function" ? sharedSpace() || null : null;
}

function showVersions(entry) {
  versions.entry = entry;
  versions.share = versionsShare();
  versions.name = entry.name;
  versions.list = [];
  $("versions-title").textContent = L.shownName(entry.name);
  $("versions-icon").replaceChildren(leadMark(entry, 32, "title-thumb"));
  versionNote("", null);
  fail("versions-error", "");
  $("versions-list").replaceChildren();
  const dialog = $("versions-dialog");
  if (!dialog.open) dialog.showModal();
  return loadVersions();
}

async function loadVersions() {
  const entry = versions.entry;
  if (!entry) return;
  $("versions-loading").hidden = false;
  let answer = null;
  let error = null;
  try {
    answer = versions.share
      ? await invoke("share_versions", { share: versions.share, id: entry.id })
      : await invoke("versions", { id: entry.id });
  } catch (e) {
    error = e;
  }
  if (versions.entry !== entry) return;
  if (error !== null) {
    versions.list = [];
    fail("versions-error", error);
  } else {
    versions.name = answer.name;
    $("versions-title").textContent = L.shownName(answer.name);
    versions.list = answer.versions || [];
    fail("versions-error", versions.list.length ? "" : t("versions.none"));
  }
  $("versions-loading").hidden = true;
  renderVersions();
}

function renderVersions() {
  const now = Date.now();
  $("versions-list").replaceChildren(...versions.list.map((v) => versionItem(v, now)));
}

function versionItem(v, now) {
  const item = el("li", "version");
  if (v.current) item.classList.add("current");
  if (!v.verified) item.classList.add("unverified");
  const mark = el("span", "version-mark");
  mark.appendChild(icon(!v.verified ? "alert" : v.restored ? "restore" : "history"));
  const body = el("div", "version-text");
  const head = el("div", "version-head");
  head.appendChild(el("b", null, v.verified ? L.formatStamp(v.changedAtMs, now) : t("versions.unverified_title")));
  if (v.current) head.append(" ", el("span", "pill current-pill", t("versions.current")));
  body.appendChild(head);
  item.append(mark, body);
  if (!v.verified) {
    // Nothing is offered on a version whose signature did not hold.
    body.appendChild(el("div", "bad", t("versions.unverified")));
    return item;
  }
  body.appendChild(el("div", null, L.versionLine(v)));
  if (v.restored) body.appendChild(el("div", "restored", L.restoredLine(v, now)));
  const actions = el("div", "version-actions");
  if (versions.share) {
    // Another's file: saving a copy is all there is.
    actions.appendChild(actionButton(t("versions.save"), "download", "ghost", () => saveVersion(v)));
    item.appendChild(actions);
    return item;
  }
  actions.append(
    actionButton(t("versions.open"), "open", "ghost", () => openVersion(v)),
    actionButton(t("versions.save"), "download", "ghost", () => saveVersion(v))
  );
  if (!v.current) actions.appendChild(actionButton(t("versions.restore"), "restore", "outline", (b) => restoreVersion(v, b)));
  item.appendChild(actions);
  return item;
}

function actionButton(label, iconName, className, run) {
  const button = el("button", className + " small");
  button.type = "button";
  button.append(icon(iconName), el("span", null, label));
  button.disabled = versions.busy;
  button.addEventListener("click", () => run(button));
  return button;
}

function versionNote(text, tone) {
  const note = $("versions-note");
  note.className = "note tone-" + (tone || "info");
  note.textContent = text || "";
  note.hidden = !text;
}

async function openVersion(v) {
  const entry = versions.entry;
  if (!entry) return;
  try {
    await invoke("version_open", { id: entry.id, version: v.id });
  } catch (e) {
    if (versions.entry === entry) versionNote(String(e), "bad");
  }
}

async function saveVersion(v) {
  const entry = versions.entry;
  if (!entry) return;
  try {
    if (versions.share) await invoke("share_download", { share: versions.share, ids: [entry.id], version: v.id });
    else await invoke("version_save", { id: entry.id, version: v.id });
  } catch (e) {
    if (versions.entry === entry) versionNote(String(e), "bad");
  }
}

async function restoreVersion(v, button) {
  if (versions.busy) return;
  const entry = versions.entry;
  if (!entry) return;
  const yes = await ask({
    title: t("versions.confirm_title"),
    text: t("versions.confirm_text", { name: L.shownName(versions.name), when: L.formatStamp(v.changedAtMs, Date.now(), true) }),
    ok: t("versions.confirm_ok"),
  });
  if (!yes || versions.entry !== entry || versions.busy) return;
  versions.busy = true;
  versionNote("", null);
  for (const b of $("versions-list").querySelectorAll("button")) b.disabled = true;
  const label = button.lastElementChild;
  label.textContent = t("versions.restoring");
  versions.label = label;
  let note;
  try {
    const answer = await invoke("version_restore", { id: entry.id, version: v.id });
    note = L.restoreNote(answer && answer.outcome);
  } catch (e) {
    note = { text: String(e), tone: "bad" };
  }
  versions.busy = false;
  versions.label = null;
  if (versions.entry === entry) versionNote(note.text, note.tone);
  // Both show the file as the server has it now, after a refusal too.
  await Promise.all([loadVersions(), load()]);
}

(() => {
  const dialog = $("versions-dialog");
  $("versions-close").addEventListener("click", () => dialog.close());
  dialog.addEventListener("close", () => {
    versions.entry = null;
    versions.label = null;
  });
  listen("version-progress", (p) => {
    if (versions.label && p) versions.label.textContent = t("versions.reading", { percent: L.percent(p.done, p.total) });
  });
})();
