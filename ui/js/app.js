// The Ridez window: its state, the question dialog, the list of folders and
// files with their icons and thumbnails, the sidebar's lines; then the
// transfers panel and the core's general events.
"use strict";

// The window's state; later scripts read and change it.
const state = {
  view: "ridez",
  folder: null,
  share: null,
  space: null,
  atRoot: true,
  entries: [],
  selected: new Set(),
  query: "",
  files: 0,
  layout: "list",
  sort: "name",
  dir: "asc",
};

// The page's local storage, or null when the web view refuses it.
function prefs() {
  try {
    return window.localStorage || null;
  } catch (_) {
    return null;
  }
}

Object.assign(state, L.readView(prefs()));

function inShare() {
  return state.view === "share" || state.view === "share-trash";
}

function inFamily() {
  return state.view === "family" || state.view === "family-trash";
}

function inTrash() {
  return state.view === "trash" || state.view === "share-trash" || state.view === "family-trash";
}

function ready() {
  return !!stage && stage.stage === "ready";
}

// The open folder as the folder commands take it: null at the root.
function openFolder() {
  return state.atRoot ? null : state.folder;
}

// ---- the question dialog ---------------------------------------------------

let asking = null;

function ask({ title = "", text = "", names = [], label = "", value = null, ok = t("common.ok"), danger = false } = {}) {
  // A second question takes the dialog over; the first one counts as cancelled.
  if (asking) asking(null, true);
  const dialog = $("dialog");
  $("dialog-title").textContent = title;
  $("dialog-text").textContent = text || "";
  $("dialog-text").hidden = !text;

  const list = names || [];
  const some = L.someNames(list);
  const items = some.names.map((n) => el("li", null, n));
  if (some.more) items.push(el("li", "more", some.more));
  $("dialog-names").replaceChildren(...items);
  $("dialog-names").hidden = list.length === 0;

  const withField = value !== null && value !== undefined;
  const input = $("dialog-input");
  $("dialog-field").hidden = !withField;
  $("dialog-label").textContent = label || "";
  input.value = withField ? String(value) : "";

  const button = $("dialog-ok");
  button.lastElementChild.textContent = ok;
  button.classList.toggle("danger", !!danger);
  button.classList.toggle("primary", !danger);
  fail("dialog-error", "");
  if (!dialog.open) dialog.showModal();
  if (withField) {
    input.focus();
    const dot = input.value.lastIndexOf(".");
    input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
  }

  return new Promise((resolve) => {
    const form = $("dialog-form");
    const cancel = $("dialog-cancel");
    const finish = (result, keepOpen = false) => {
      form.removeEventListener("submit", onSubmit);
      cancel.removeEventListener("click", onCancel);
      dialog.removeEventListener("close", onClose);
      asking = null;
      if (dialog.open && !keepOpen) dialog.close();
      resolve(result);
    };
    const onSubmit = (event) => {
      event.preventDefault();
      finish(withField ? input.value : true);
    };
    const onCancel = () => finish(null);
    const onClose = () => finish(null);
    form.addEventListener("submit", onSubmit);
    cancel.addEventListener("click", onCancel);
    dialog.addEventListener("close", onClose);
    asking = finish;
  });
}

// ---- opening the window, the summary and the sidebar's lines ---------------

function markNav(view) {
  for (const item of document.querySelectorAll("#ridez .nav-item[data-view]")) markCurrent(item, item.dataset.view === view);
}

async function enterRidez() {
  show("ridez");
  state.view = "ridez";
  state.folder = null;
  state.share = null;
  state.space = null;
  state.atRoot = true;
  state.selected.clear();
  markNav("ridez");
  await Promise.all([load(), summary(), loadFolder(), loadShared(false), loadFamily(false), loadSpaces()]);
  await noticesAtStart();
}

async function summary() {
  let s;
  try {
    s = await invoke("summary");
  } catch (_) {
    return;
  }
  if (!s) return;
  state.files = s.files || 0;
  $("account-address").textContent = s.address || "";
  $("account-device").textContent = t("ridez.this_computer", { name: s.deviceName || "" });
  $("recovery-state").textContent = t(s.recoveryStored ? "ridez.recovery_stored" : "ridez.recovery_pending");
  let use;
  if (s.familyLimit) {
    $("usage-label").textContent = t("family.pool_side");
    const pool = { used: s.familyUsed || 0, limit: s.familyLimit };
    use = { text: L.poolText(pool), percent: L.poolPercent(pool) };
  } else {
    $("usage-label").textContent = t("ridez.storage");
    use = L.usage(s.used, s.limit);
  }
  $("usage-text").textContent = use ? use.text : "—";
  $("usage-bar").style.width = (use ? use.percent : 0) + "%";
  if (typeof familyQuotaSeen === "function") familyQuotaSeen(`${s.limit}/${s.familyLimit || 0}/${s.plan || ""}`);
  setPending(s.pending || 0);
  setSync("idle");
}

function setPending(n) {
  $("pending-line").hidden = !(n > 0);
  $("pending-text").textContent = L.pendingLine(n);
}

function setSync(kind, message) {
  const line = $("sync-line");
  line.classList.toggle("busy", kind === "running");
  line.classList.toggle("bad", kind === "error");
  let text;
  if (kind === "running") text = t("ridez.syncing");
  else if (kind === "error") text = message || "";
  else text = I18n.count("ridez.up_to_date", state.files);
  $("sync-text").textContent = text;
}

// A note tells of what just happened: the person's next step takes it away,
// and the family's notices of events with it.
function showNote(note) {
  const line = $("ridez-note");
  if (!note) {
    line.textContent = "";
    line.hidden = true;
    $("family-notice").hidden = true;
    return;
  }
  line.className = "note tone-" + (note.tone || "info");
  line.textContent = note.text;
  line.hidden = false;
}

// ---- loading a view -----------------------------------------------------

// Only the newest load draws: an earlier one's late answer or failure would
// otherwise draw one view's items under another's buttons.
let loads = 0;
// The failure a load itself showed: the next load takes it away, while a
// refusal of the person's own action stays until they act again.
let loadFailure = null;

// `keep` is for reloads that follow an event, not the person: the error line
// they find stays, unless an earlier load put it there.
async function load(keep = false) {
  const mine = ++loads;
  const line = $("ridez-error");
  if (!keep || (!line.hidden && line.textContent === loadFailure)) fail("ridez-error", "");
  const view = state.view;
  try {
    if (view === "shared") {
      state.entries = [];
      crumbs([{ id: null, name: t("shared.nav") }]);
      render();
      tellViewing();
      loadShared(false);
      return;
    } else if (inShare()) {
      if (!(await loadShareView(() => mine === loads))) return;
    } else if (view === "trash") {
      const entries = await invoke("trash_list");
      if (mine !== loads) return;
      state.entries = entries || [];
      crumbs([{ id: null, name: t("ridez.trash") }]);
    } else if (view === "ridez") {
      const answer = await invoke("folder", { id: state.folder });
      if (mine !== loads) return;
      const path = answer.path || [];
      state.folder = answer.id;
      state.atRoot = path.length <= 1;
      state.entries = answer.entries || [];
      crumbs(path.map((c) => ({ id: c.id, name: c.name == null ? t("ridez.mine") : c.name })));
    } else if (inFamily()) {
      if (!(await loadFamilyView(() => mine === loads))) return;
    } else {
      state.entries = [];
    }
  } catch (e) {
    if (mine !== loads) return;
    if ((view === "ridez" || view === "share" || view === "family") && state.folder !== null) {
      // The folder is gone: its tree's root instead.
      state.folder = null;
      state.atRoot = true;
      return load(keep);
    }
    fail("ridez-error", e);
    loadFailure = $("ridez-error").textContent;
    state.entries = [];
  }
  const ids = new Set(state.entries.map((e) => e.id));
  for (const id of [...state.selected]) if (!ids.has(id)) state.selected.delete(id);
  render();
  tellViewing();
}

function crumbs(path) {
  const nodes = [];
  path.forEach((c, i) => {
    if (i > 0) {
      const sep = icon("chevron");
      sep.classList.add("sep");
      nodes.push(sep);
    }
    if (i === path.length - 1) {
      nodes.push(el("span", null, L.shownName(c.name)));
    } else {
      const button = el("button", null, L.shownName(c.name));
      button.type = "button";
      button.addEventListener("click", () => open(c.id));
      nodes.push(button);
    }
  });
  $("crumbs").replaceChildren(...nodes);
}

function open(id) {
  if (inShare()) return openShare(state.share, id);
  if (inFamily() && id !== null) return openFamily(state.space, id);
  showNote(null);
  state.view = "ridez";
  state.folder = id;
  state.atRoot = id === null;
  state.selected.clear();
  state.query = "";
  $("search").value = "";
  markNav("ridez");
  return load();
}

function select(entry, event) {
  if (entry.localOnly) return;
  const more = !!event && event.ctrlKey;
  if (!more) state.selected.clear();
  if (more && state.selected.has(entry.id)) state.selected.delete(entry.id);
  else state.selected.add(entry.id);
  render();
}

function chosen() {
  return state.entries.filter((e) => state.selected.has(e.id));
}

// ---- drawing -------------------------------------------------------------

function render() {
  const trash = inTrash();
  const overview = state.view === "shared";
  $("shared-overview").hidden = !overview;
  $("layout-switch").hidden = overview;
  $("share-banner").hidden = state.view !== "share";
  $("family-banner").hidden = true;
  $("share-trash-toggle").hidden = !inShare();
  if (inShare()) $("share-trash-toggle").lastElementChild.textContent = t(trash ? "shared.back_to_files" : "shared.trash");
  if (!inFamily()) {
    $("space-closing").hidden = true;
    $("space-stale").hidden = true;
  } else {
    $("family-banner").hidden = state.view !== "family";
    $("share-trash-toggle").hidden = !familyWrites();
    $("share-trash-toggle").lastElementChild.textContent = t(trash ? "shared.back_to_files" : "ridez.trash");
  }
  if (overview) {
    $("files-section").hidden = true;
    $("empty").hidden = true;
    renderShared();
    toolbar();
    return;
  }

  const list = L.sortEntries(L.filter(state.entries, state.query), state);
  const cards = [...familyCards(), ...chosenCards()];
  $("files-section").hidden = list.length === 0 && cards.length === 0;
  $("files-label").textContent = t(trash ? "ridez.trash_items" : "ridez.files");
  $("empty").hidden = list.length > 0 || cards.length > 0;
  let empty = "ridez.empty_folder";
  if (state.query.trim()) empty = "ridez.empty_search";
  else if (trash) empty = "ridez.empty_trash";
  else if (state.view === "share" && !editing()) empty = "shared.empty_view";
  else if (state.view === "family" && spaceIsAlbum(state.space)) empty = albumEmptyKey(state.space);
  $("empty-text").textContent = t(empty);

  const grid = state.layout === "grid";
  $("view-list").setAttribute("aria-pressed", String(!grid));
  $("view-grid").setAttribute("aria-pressed", String(grid));
  $("files-list").hidden = grid;
  $("file-grid").hidden = !grid;
  $("col-added").hidden = !inFamily();
  for (const th of document.querySelectorAll("#files-list th[data-sort]")) {
    th.setAttribute("aria-sort", L.ariaSort(state, th.dataset.sort));
    th.classList.toggle("desc", state.dir === "desc");
  }
  if (grid) {
    $("file-grid").replaceChildren(...cards, ...list.map(itemTile));
    $("files").replaceChildren();
  } else {
    $("files").replaceChildren(...cards, ...list.map(itemRow));
    $("file-grid").replaceChildren();
  }
  toolbar();
}

function keepView() {
  L.saveView(prefs(), state);
}

// ---- marks, rows and tiles -------------------------------------------------

// Answers of "file_icon" by kind, size and scale, each asked once.
const icons = new Map();
// Thumbnails by id, time and size; at most 4 asked at once.
const thumbs = new Map();
const thumbQueue = [];
let thumbsRunning = 0;

function badgeOf(entry) {
  const b = entry.folder ? { label: t("ridez.folder_badge"), tone: "teal" } : L.badge(entry.name);
  return el("span", "badge tone-" + b.tone, b.label);
}

function fallbackMark(entry, size) {
  const mark = el("span", "type-mark s" + size);
  mark.appendChild(entry.folder ? icon("folder") : badgeOf(entry));
  return mark;
}

function imageMark(url, size) {
  const img = el("img", "type-mark s" + size);
  img.src = url;
  img.alt = "";
  img.draggable = false;
  return img;
}

// The system's icon of the entry's kind, or its badge while there is none.
function typeMark(entry, size) {
  const kind = L.iconKind(entry);
  if (!kind) return fallbackMark(entry, size);
  const scale = window.devicePixelRatio > 1 ? 2 : 1;
  const key = L.iconKey(kind, size, scale);
  let slot = icons.get(key);
  if (!slot) {
    slot = { url: undefined, wait: null };
    const args = kind.folder ? { folder: true, size, scale } : { ext: kind.ext, size, scale };
    slot.wait = invoke("file_icon", args).then(
      (url) => (slot.url = typeof url === "string" && url ? url : null),
      () => (slot.url = null)
    );
    icons.set(key, slot);
  }
  if (slot.url !== undefined) return slot.url ? imageMark(slot.url, size) : fallbackMark(entry, size);
  const mark = el("span", "type-mark s" + size);
  slot.wait.then(() => mark.replaceWith(slot.url ? imageMark(slot.url, size) : fallbackMark(entry, size)));
  return mark;
}

function pumpThumbs() {
  while (thumbsRunning < 4 && thumbQueue.length) {
    const job = thumbQueue.shift();
    thumbsRunning++;
    invoke("thumbnail", { id: job.id })
      .then((url) => (typeof url === "string" && url ? url : null), () => null)
      .then((url) => {
        thumbsRunning--;
        job.done(url);
        pumpThumbs();
      });
  }
}

function thumbnail(entry) {
  const key = L.thumbKey(entry);
  let slot = thumbs.get(key);
  if (!slot) {
    slot = { url: undefined, wait: null };
    slot.wait = new Promise((done) => {
      thumbQueue.push({ id: entry.id, done });
      pumpThumbs();
    }).then((url) => (slot.url = url));
    thumbs.set(key, slot);
  }
  return slot;
}

// Puts the entry's thumbnail into `img` once known; without one the kind's
// icon takes the image's place.
function thumbInto(img, entry, size) {
  const slot = thumbnail(entry);
  const fill = () => {
    if (slot.url) {
      img.src = slot.url;
      img.hidden = false;
    } else {
      img.replaceWith(typeMark(entry, size));
    }
  };
  img.alt = "";
  img.draggable = false;
  img.hidden = !slot.url;
  if (slot.url === undefined) slot.wait.then(fill);
  else fill();
}

function showsThumb(entry) {
  return L.hasThumb(entry) && !inShare() && !sharedSpace();
}

// `className` names the picture's place when a caller has its own (an info
// sheet, a dialog's title); else rows and tiles by size.
function leadMark(entry, size, className) {
  if (!showsThumb(entry) || thumbnail(entry).url === null) return typeMark(entry, size);
  const img = el("img", className || (size >= 64 ? "tile-thumb" : "row-thumb"));
  thumbInto(img, entry, size);
  return img;
}

function pendingMark() {
  const mark = icon("clock");
  mark.classList.add("pending-mark");
  mark.removeAttribute("aria-hidden");
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", t("pending.waiting"));
  const title = document.createElementNS("http://www.w3.org/2000/svg", "title");
  title.textContent = t("pending.waiting");
  mark.prepend(title);
  return mark;
}

// A row of the list: lead mark, name, time, the family column when shown,
// and size.
// `line`: a line about the row in place of its date, author and size, in
// one cell across their columns (a space's people), so it is not cut to one
// column's width.
function listRow({ lead, name, when = "", whenTitle = "", added = null, addedTitle = "", size = "", folder = false, pending = false, marks = [], line: about = null }) {
  const row = el("tr");
  row.tabIndex = 0;
  if (folder) row.classList.add("folder-row");
  if (pending) row.classList.add("pending");
  const cell = el("td");
  const line = el("div", "name-cell");
  const leadBox = el("span", "row-lead");
  leadBox.appendChild(lead);
  const label = el("span", null, L.shownName(name));
  label.title = L.shownName(name);
  line.append(leadBox, label, ...marks);
  cell.appendChild(line);
  if (about !== null) {
    const across = el("td", "size", about);
    across.colSpan = added !== null ? 3 : 2;
    across.title = about;
    row.append(cell, across);
    return row;
  }
  const whenCell = el("td", "when", when);
  if (whenTitle) whenCell.title = whenTitle;
  row.append(cell, whenCell);
  if (added !== null) {
    const addedCell = el("td", "added", added);
    if (addedTitle) addedCell.title = addedTitle;
    row.appendChild(addedCell);
  }
  row.appendChild(el("td", "size", size));
  return row;
}

// A tile of the grid: lead mark and the name on up to two lines.
function gridTile({ lead, name, title = "", pending = false, marks = [] }) {
  const tile = el("button", "tile");
  tile.type = "button";
  if (pending) tile.classList.add("pending");
  const frame = el("span", "tile-frame");
  frame.appendChild(lead);
  tile.append(frame, el("span", "tile-name", L.shownName(name)), ...marks);
  tile.title = title || L.shownName(name);
  return tile;
}

function sizeText(entry) {
  return entry.folder ? L.folderLine(entry) : L.formatSize(entry.size);
}

function itemRow(entry) {
  const row = listRow({
    lead: leadMark(entry, 20),
    name: entry.name,
    when: L.formatStamp(entry.modifiedMs, Date.now()),
    whenTitle: L.deviceLine(entry),
    added: inFamily() ? familyLine(entry) : null,
    size: sizeText(entry),
    folder: !!entry.folder,
    pending: !!entry.pending,
    marks: [...(entry.pending ? [pendingMark()] : []), ...(isSharedRoot(entry) ? [sharedMark()] : [])],
  });
  wireItem(row, entry);
  return row;
}

// Items of My Ridez this account shares with people.
function isSharedRoot(entry) {
  return state.view === "ridez" && sharing.roots.has(entry.id);
}

function sharedMark() {
  const mark = icon("users");
  mark.classList.add("shared-mark");
  mark.removeAttribute("aria-hidden");
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", t("shared.mark"));
  const title = document.createElementNS("http://www.w3.org/2000/svg", "title");
  title.textContent = t("shared.mark");
  mark.prepend(title);
  return mark;
}

function itemTile(entry) {
  const lines = [L.shownName(entry.name), entry.folder ? L.folderLine(entry) : L.cardLine(entry, Date.now()), inFamily() ? familyLine(entry) : L.deviceLine(entry)];
  const tile = gridTile({
    lead: leadMark(entry, 64),
    name: entry.name,
    title: lines.filter((l) => l).join("\n"),
    pending: !!entry.pending,
    marks: isSharedRoot(entry) ? [sharedMark()] : [],
  });
  wireItem(tile, entry);
  return tile;
}

function wireItem(node, entry) {
  node.setAttribute("aria-selected", String(state.selected.has(entry.id)));
  if (entry.localOnly) node.title = t("pending.local_only");
  node.addEventListener("click", (event) => select(entry, event));
  node.addEventListener("dblclick", () => activate(entry));
  node.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    activate(entry);
  });
  withMenu(node, entry);
}

function activate(entry) {
  const action = L.clickAction(entry, inTrash());
  if (action === "folder") open(entry.id);
  else if (action === "file") openFile(entry);
}

// ---- the selection's buttons ---------------------------------------------

function toolbar() {
  const items = chosen();
  const n = state.selected.size;
  const trash = inTrash();
  const mine = state.view === "ridez";
  const fam = inFamily();
  const writes = inShare() ? editing() : fam ? familyWrites() : true;
  const deletes = fam ? items.every(familyMayDelete) : true;
  const inFolder = state.view === "family";
  const showIf = (id, on) => ($(id).hidden = !on);
  showIf("selection", n > 0);
  $("selection-count").textContent = I18n.count("ridez.selected", n);
  showIf("sel-download", !trash && items.some((e) => !e.folder));
  showIf("sel-share", mine && n === 1);
  showIf("sel-rename", !trash && n === 1 && writes);
  showIf("sel-move", mine && n > 0);
  showIf("sel-versions", !trash && n === 1 && items.length === 1 && !items[0].folder);
  showIf("sel-trash", !trash && writes && deletes);
  showIf("sel-restore", trash && writes);
  showIf("sel-delete", trash && !inShare() && (!fam || (writes && deletes)));
  showIf("sel-family-in", mine && n > 0 && familyTargets(items.some((e) => e.folder)).length > 0);
  showIf("sel-family-out", inFolder && n > 0 && familyMayTakeBack(items));
  showIf("sel-family-copy", inFolder && n > 0 && familyMayCopy());
  showIf("sel-info", inFolder && n === 1);
  showIf("empty-trash", state.view === "trash" && state.entries.length > 0);
  showIf("trash-note", state.view === "trash");
  const closed = state.view === "shared" || (inShare() && !editing()) || (fam && !writes);
  $("upload").disabled = closed;
  // In an album space folders are made only at the top of the family album.
  const albumHere = fam && spaceIsAlbum(state.space) && (!!chosenOf(state.space) || !familyAtTop());
  $("new-folder").disabled = closed || albumHere;
  fitSelection();
}

// The selection's buttons keep to the bar's one line: where their labels do
// not fit (a narrow window, longer words), they show their icons, each
// named by its tooltip.
function fitSelection() {
  const bar = $("selection");
  bar.classList.remove("compact");
  const compact = !bar.hidden && bar.scrollWidth > bar.clientWidth;
  bar.classList.toggle("compact", compact);
  for (const button of bar.querySelectorAll("button")) {
    if (compact) button.title = button.lastElementChild.textContent;
    else button.removeAttribute("title");
  }
}
window.addEventListener("resize", fitSelection);

// ---- changes, downloads and opening ----------------------------------------

async function act(work) {
  fail("ridez-error", "");
  showNote(null);
  let failure = null;
  try {
    showNote(L.changeNote(await work()));
  } catch (e) {
    failure = e;
  }
  await load();
  // The reload clears the error line; the refusal is shown after it.
  if (failure !== null) fail("ridez-error", failure);
}

async function download(ids, ask) {
  try {
    if (inShare()) await invoke("share_download", { share: state.share, ids, ask: !!ask });
    else if (inFamily()) await familyDownload(ids, ask);
    else await invoke("download", { ids, ask: !!ask });
  } catch (e) {
    fail("ridez-error", e);
  }
}

async function openFile(entry) {
  try {
    const share = inShare() ? state.share : sharedSpace();
    const answer = share ? await invoke("share_open", { share, id: entry.id }) : await invoke("open_item", { id: entry.id });
    if (L.afterOpen(answer) === "save") await download([entry.id], true);
  } catch (e) {
    fail("ridez-error", e);
  }
}

async function newFolder() {
  if (state.view === "share-trash") await toggleShareTrash();
  else if (state.view === "family-trash") await openFamily(state.space, null);
  else if (inTrash()) await open(null);
  if (state.view === "family" && familyWrites() && familyAtTop() && (state.space === "album" || state.space === "folder")) {
    return showNewSpace(state.space);
  }
  const name = await ask({
    title: t("ridez.new_folder"),
    label: t("ridez.folder_name"),
    value: t("ridez.new_folder"),
    ok: t("ridez.create"),
  });
  if (typeof name !== "string" || !name.trim()) return;
  if (inShare()) await act(() => invoke("share_change", { share: state.share, action: "folder", ids: [], parent: state.folder, name }));
  else if (inFamily()) await act(() => familyChange("folder", [], { parent: family.folder ? family.folder.id : null, name }));
  else await act(() => invoke("create_folder", { parent: openFolder(), name }));
}

async function upload() {
  if (inFamily()) {
    try {
      await familyUpload();
    } catch (e) {
      fail("ridez-error", e);
    }
    return;
  }
  if (state.view === "share-trash") await toggleShareTrash();
  else if (inTrash()) await open(null);
  try {
    if (inShare()) await invoke("share_upload", { share: state.share, folder: state.folder });
    else await invoke("pick_upload", { folder: openFolder() });
  } catch (e) {
    fail("ridez-error", e);
  }
}

function closeAccountMenu() {
  $("account-menu").hidden = true;
  $("account").setAttribute("aria-expanded", "false");
}

async function signOut() {
  closeAccountMenu();
  const sure = await ask({
    title: t("ridez.sign_out_title"),
    text: t("ridez.sign_out_text"),
    ok: t("common.sign_out"),
    danger: true,
  });
  if (sure !== true) return;
  try {
    await applyStage(await invoke("sign_out"));
  } catch (e) {
    fail("ridez-error", e);
  }
}

function wireWindow() {
  $("new-folder").addEventListener("click", newFolder);
  $("upload").addEventListener("click", upload);
  for (const item of document.querySelectorAll("#ridez .nav-item[data-view]")) {
    item.addEventListener("click", () => {
      const view = item.dataset.view;
      // Photos and albums have screens of their own.
      if (view === "photos" || view === "albums") return;
      if (view === "album") {
        openFamily(item.dataset.space || "album", null);
        return;
      }
      showNote(null);
      markNav(view);
      state.view = view;
      state.folder = null;
      state.share = null;
      state.space = null;
      state.atRoot = true;
      state.selected.clear();
      load();
    });
  }
  $("account").addEventListener("click", () => {
    const menu = $("account-menu");
    menu.hidden = !menu.hidden;
    $("account").setAttribute("aria-expanded", String(!menu.hidden));
  });
  document.addEventListener("click", (event) => {
    if ($("account-menu").hidden) return;
    if (event.target instanceof Element && event.target.closest(".top-actions")) return;
    closeAccountMenu();
  });
  $("sign-out").addEventListener("click", signOut);
  const layout = (value) => {
    state.layout = value;
    keepView();
    render();
  };
  $("view-list").addEventListener("click", () => layout("list"));
  $("view-grid").addEventListener("click", () => layout("grid"));
  for (const th of document.querySelectorAll("#files-list th[data-sort]")) {
    th.querySelector("button").addEventListener("click", () => {
      const next = L.nextSort(state, th.dataset.sort);
      state.sort = next.sort;
      state.dir = next.dir;
      keepView();
      render();
    });
  }
  $("search").addEventListener("input", () => {
    state.query = $("search").value;
    render();
  });
}

// ---- the transfers panel -------------------------------------------------

// The last record of every transfer, in the order their ids first came.
const transfers = new Map();
let clearing = null;

function isRunning(record) {
  return record.state === "running" || record.state === "queued";
}

function transferItem(record) {
  const item = el("li");
  if (record.state === "failed") item.className = "failed";
  else if (record.state === "waiting") item.className = "waiting";
  const head = el("div", "transfer-head");
  head.append(typeMark({ name: record.name, folder: false }, 16), el("b", "name", L.shownName(record.name)));
  item.append(head, el("span", "detail", L.transferLine(record)));
  if (record.state === "running") {
    const bar = el("div", "bar");
    const fill = el("div");
    const share = record.total > 0 ? Math.round((record.done / record.total) * 100) : 0;
    fill.style.width = Math.max(0, Math.min(100, share)) + "%";
    bar.appendChild(fill);
    item.appendChild(bar);
  }
  if (record.saved) {
    const reveal = el("button", "link", t("transfers.reveal"));
    reveal.type = "button";
    reveal.addEventListener("click", () => invoke("reveal", { path: record.saved }).catch(() => {}));
    item.appendChild(reveal);
  }
  return item;
}

function renderTransfers() {
  const all = [...transfers.values()];
  $("transfers").hidden = all.length === 0;
  const running = all.filter(isRunning);
  const up = running.filter((r) => r.kind === "upload").length;
  const down = running.length - up;
  const ups = all.filter((r) => r.kind === "upload").length;
  const downs = all.length - ups;
  // With ended ones listed beside them, the running ones are told out of all
  // of their kind, so the count never reads as the length of the list.
  const number = new Intl.NumberFormat(I18n.current() === "en" ? "en-GB" : "tr-TR");
  const told = (key, n, of) => (of > n ? I18n.count(`${key}_of`, of, { count: number.format(n) }) : I18n.count(key, n));
  const parts = [];
  if (up > 0) parts.push(told("transfers.uploading", up, ups));
  if (down > 0) parts.push(told("transfers.downloading", down, downs));
  $("transfers-title").textContent = running.length ? parts.join(" · ") : t("transfers.done");
  $("transfer-list").replaceChildren(...all.slice(-6).map(transferItem));
  clearTimeout(clearing);
  clearing = null;
  if (all.length && all.every((r) => r.state === "done")) {
    clearing = setTimeout(() => {
      clearing = null;
      transfers.clear();
      renderTransfers();
    }, 8000);
  }
}

// ---- drops -----------------------------------------------------------------

function takesDrops() {
  return ready() && (state.view === "ridez" || (state.view === "share" && editing()) || (state.view === "family" && familyWrites()));
}

async function dropped(token) {
  if (!takesDrops()) return;
  if (state.view === "family") return familyDropped(token);
  try {
    if (state.view === "share") await invoke("share_upload_dropped", { share: state.share, token, folder: state.folder });
    else await invoke("upload_dropped", { token, folder: openFolder() });
  } catch (e) {
    fail("ridez-error", e);
  }
}

// ---- the core's general events -------------------------------------------

let treeWait = null;

function wireEvents() {
  // A burst of tree changes reloads once.
  listen("tree", () => {
    clearTimeout(treeWait);
    treeWait = setTimeout(() => {
      treeWait = null;
      if (!ready()) return;
      load(true);
      summary();
    }, 150);
  });
  listen("sync", (p) => setSync(p && p.state, p && p.message));
  listen("pending", (p) => setPending((p && p.count) || 0));
  listen("changes-dropped", (p) => showNote(L.changeNote({ dropped: (p && p.dropped) || [] })));
  listen("open-fallback", async (p) => {
    if (!p) return;
    try {
      if (p.share) await invoke("share_download", { share: p.share, ids: p.ids || [], ask: true });
      else await invoke("download", { ids: p.ids || [], ask: true });
    } catch (e) {
      fail("ridez-error", e);
    }
  });
  listen("transfer", (record) => {
    if (!record || record.id == null) return;
    transfers.set(record.id, record);
    renderTransfers();
  });
  listen("drag", (p) => ($("drop-overlay").hidden = !(p && p.over && takesDrops())));
  listen("dropped", (p) => dropped(p && p.token));
  $("transfers-close").addEventListener("click", () => {
    for (const [id, record] of [...transfers]) if (!isRunning(record)) transfers.delete(id);
    renderTransfers();
  });
}

// ---- tooltips ---------------------------------------------------------------

// The page draws the tooltips of `title` itself. The web view's own stays up
// until the pointer moves, also over a view that has changed under it; this
// one goes as soon as what it names is gone or hidden. The title is taken
// off while the pointer is over it, so that the web view has none to show.
const tooltip = { node: null, target: null, title: null, timer: 0, watch: null };
const TOOLTIP_MS = 600;

function tooltipText(node) {
  if (node.hasAttribute("title")) return node.getAttribute("title");
  const inner = node.querySelector(":scope > title");
  return inner ? inner.textContent : "";
}

function hideTooltip() {
  clearTimeout(tooltip.timer);
  const target = tooltip.target;
  if (target && tooltip.title !== null) {
    if (tooltip.title.nodeType) target.prepend(tooltip.title);
    else if (!target.hasAttribute("title")) target.setAttribute("title", tooltip.title);
  }
  tooltip.target = null;
  tooltip.title = null;
  if (tooltip.watch) tooltip.watch.disconnect();
  if (tooltip.node && !tooltip.node.hidden) {
    tooltip.node.hidden = true;
    if (tooltip.node.matches(":popover-open")) tooltip.node.hidePopover();
  }
}

function showTooltip(x, y) {
  const target = tooltip.target;
  const text = target && tooltip.title !== null ? (tooltip.title.nodeType ? tooltip.title.textContent : tooltip.title) : "";
  if (!text) return;
  if (!tooltip.node) {
    // A popover: above an open dialog too, which a plain element is not.
    tooltip.node = el("div", "tooltip");
    tooltip.node.id = "tooltip";
    tooltip.node.setAttribute("popover", "manual");
    tooltip.node.setAttribute("role", "tooltip");
    document.body.appendChild(tooltip.node);
  }
  const node = tooltip.node;
  node.textContent = text;
  node.hidden = false;
  node.showPopover();
  const box = node.getBoundingClientRect();
  node.style.left = Math.max(4, Math.min(x + 12, innerWidth - box.width - 4)) + "px";
  node.style.top = (y + 20 + box.height > innerHeight ? y - box.height - 8 : y + 20) + "px";
  // What changes the view takes the element away or hides it: the tip goes with it.
  // A dialog opened over it covers it.
  tooltip.watch = tooltip.watch || new MutationObserver((records) => {
    const t = tooltip.target;
    const covered = records.some((r) => r.attributeName === "open" && r.target.open && !r.target.contains(t));
    if (!t || !t.isConnected || t.getClientRects().length === 0 || covered) hideTooltip();
  });
  tooltip.watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["hidden", "open", "class"] });
}

function wireTooltips() {
  document.addEventListener("mousemove", (event) => {
    const on = event.target instanceof Element ? event.target : null;
    let found = on ? on.closest("[title], svg:has(> title)") : null;
    // The shown one's title is off while the pointer is on it: from inside
    // it, none is found, or one further out.
    if (tooltip.target && on && tooltip.target.contains(on) && (!found || found.contains(tooltip.target))) found = tooltip.target;
    if (found === tooltip.target && found) {
      // A title set while the pointer is on it goes too.
      if (found.hasAttribute("title")) {
        tooltip.title = found.getAttribute("title");
        found.removeAttribute("title");
      }
      return;
    }
    hideTooltip();
    if (!found || !tooltipText(found)) return;
    tooltip.target = found;
    if (found.hasAttribute("title")) {
      tooltip.title = found.getAttribute("title");
      found.removeAttribute("title");
    } else {
      tooltip.title = found.querySelector(":scope > title");
      tooltip.title.remove();
    }
    const { clientX: x, clientY: y } = event;
    tooltip.timer = setTimeout(() => showTooltip(x, y), TOOLTIP_MS);
  }, true);
  for (const kind of ["mousedown", "keydown", "wheel"]) document.addEventListener(kind, hideTooltip, true);
  // The pointer or the focus leaves the window.
  document.documentElement.addEventListener("mouseleave", hideTooltip);
  window.addEventListener("blur", hideTooltip);
}

wireWindow();
wireEvents();
wireTooltips();
