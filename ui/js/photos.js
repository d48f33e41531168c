// The Photos screen: the own library and the family album as one timeline in
// years, months or days, its header, a grid that makes its sections and asks
// for its pictures only as they come near, the grid's size by buttons, wheel,
// pinch and keys, and reloading when the drive or the family changes. The
// album and Favorites pages reuse this pane, its grid and its caches.
"use strict";

const P = PhotoLogic;

// A new element: attributes that are null, undefined or false are left out,
// true sets an empty one, anything else is set as text; texts become nodes.
function h(tag, attrs, children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === "className") node.className = String(value);
    else if (name === "text") node.textContent = String(value);
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children || []) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

const photos = {
  shown: false,
  library: null,
  tiles: [],
  sections: [],
  order: [],
  index: new Map(),
  selected: new Set(),
  anchor: null,
  active: -1,
  prefs: P.readPrefs(prefs()),
  loaded: false,
  mode: "timeline",
  album: null,
  hiddenByKind: false,
};

// Pictures kept by key up to a budget of characters, the one shown longest
// ago going first: a long scroll would otherwise hold every picture it
// passed. A picture that is not there (null) costs a small entry. Reading an
// entry makes it the most recent; a map's order is the order of use.
class PictureCache {
  constructor(budget) {
    this.budget = budget;
    this.entries = new Map();
    this.size = 0;
  }

  static cost(url) {
    return 64 + (typeof url === "string" ? url.length : 0);
  }

  has(key) {
    return this.entries.has(key);
  }

  get(key) {
    if (!this.entries.has(key)) return undefined;
    const url = this.entries.get(key);
    this.entries.delete(key);
    this.entries.set(key, url);
    return url;
  }

  set(key, url) {
    this.delete(key);
    this.entries.set(key, url);
    this.size += PictureCache.cost(url);
    for (const [old, value] of this.entries) {
      if (this.size <= this.budget || old === key) break;
      this.entries.delete(old);
      this.size -= PictureCache.cost(value);
    }
  }

  delete(key) {
    if (!this.entries.has(key)) return;
    this.size -= PictureCache.cost(this.entries.get(key));
    this.entries.delete(key);
  }
}

// Thumbnails by id and version, placeholders by id: a few screens' worth of
// each. A picture put out is asked of the core again when its tile returns.
const thumbCache = new PictureCache(24 * 1024 * 1024);
const blurCache = new PictureCache(4 * 1024 * 1024);
const thumbKey = (record) => `${record.id}:${record.version}`;

// How far from the view a tile holds its thumbnail (the thumbnail watch's
// margin) and a day is made (the section watch's).
const THUMB_REACH = 600;
const SECTION_REACH = 1200;

const photoThumbQueue = [];
const thumbAsked = new Map();
let photoThumbsRunning = 0;
let sectionWatch = null;
let thumbWatch = null;
// Made sections far out of view give up their tiles (their room stays), so a
// long scroll holds only the days near the view, not every one it passed.
let farWatch = null;
const FAR_MARGIN = "2400px 0px";
// Per section, in order: its element in the grid (a stand-in until made),
// its tile box once made (else null), and the position of its first tile,
// for finding a tile's section without reading the document.
let sectionSlots = [];
let sectionBoxes = [];
let sectionFirsts = [];
let sectionReserve = () => 0;
// The side tiles are drawn at, in device pixels; 0 before the grid is laid out.
let thumbSide = 0;
// A section heading's height: 20 px of text and 8 below (the style sheet's).
const SECTION_HEAD = 28;
// Moves on whenever the account goes: answers asked before draw nothing.
let photosEpoch = 0;

const hook = (name) => (typeof window[name] === "function" ? window[name] : null);
const favoriteIds = () => (typeof favorites !== "undefined" && favorites && favorites.ids instanceof Set ? favorites.ids : new Set());
const isFavorite = (tile) => (hook("tileIsFavorite") ? tileIsFavorite(tile) : false);

function savePrefs() {
  try {
    const storage = prefs();
    if (storage) storage.setItem("photos", JSON.stringify(photos.prefs));
  } catch (_) {
    // A storage that refuses only forgets the choice.
  }
}

function pageShown() {
  return photos.mode === "album" || photos.mode === "favorites";
}

// ---- the pane ------------------------------------------------------------------

function sizeButtons(smallerId, largerId) {
  const smaller = h("button", { type: "button", id: smallerId, className: "icon", "data-step": "-1",
    "aria-label": t("photos.smaller"), text: "\u2212" });
  const larger = h("button", { type: "button", id: largerId, className: "icon", "data-step": "1",
    "aria-label": t("photos.larger"), text: "+" });
  smaller.addEventListener("click", () => setSize(P.sizeStep(photos.prefs.size, -1)));
  larger.addEventListener("click", () => setSize(P.sizeStep(photos.prefs.size, 1)));
  return h("div", { className: "segmented size-buttons", role: "group", "aria-label": t("photos.grid") }, [smaller, larger]);
}

function zoomGroup() {
  const group = h("div", { id: "photos-zoom", className: "segmented text compact", role: "group", "aria-label": t("photos.zoom") });
  for (const zoom of ["years", "months", "days"]) {
    const button = h("button", { type: "button", "data-zoom": zoom, "aria-pressed": String(photos.prefs.zoom === zoom),
      text: t("photos." + zoom) });
    button.addEventListener("click", () => {
      photos.prefs.zoom = zoom;
      for (const b of group.children) b.setAttribute("aria-pressed", String(b.dataset.zoom === zoom));
      savePrefs();
      rebuild();
    });
    group.append(button);
  }
  return group;
}

function buildPhotos() {
  const pane = $("photos");
  const backup = h("button", { type: "button", id: "photos-backup", className: "icon round head-icon",
    "aria-label": t("photos.backup"), title: t("photos.backup") }, [icon("upload")]);
  // The backup page comes with its own script; without it the button stays away.
  backup.hidden = typeof PhotoBackup === "undefined";
  backup.addEventListener("click", () => {
    if (typeof PhotoBackup !== "undefined") PhotoBackup.show();
  });
  const head = h("div", { id: "photos-head", className: "photos-head" }, [
    h("h1", { id: "photos-title", text: t("photos.title") }),
    h("span", { id: "photos-count", className: "hint head-count" }),
    h("span", { className: "spacer" }),
    zoomGroup(),
    filterButton("photos-filter"),
    sizeButtons("photos-smaller", "photos-larger"),
    backup,
  ]);
  const grid = h("div", { id: "photos-grid", className: "photos-grid", role: "listbox", "aria-multiselectable": "true",
    tabindex: "0", "aria-label": t("photos.grid") });
  pane.replaceChildren(
    head,
    h("div", { id: "album-head", className: "photos-head album-head", hidden: true }),
    h("p", { id: "photos-backup-line", className: "hint", role: "status", hidden: true }),
    h("p", { id: "favorites-line", className: "hint", role: "status", hidden: true }),
    h("p", { id: "photos-note", className: "note tone-info", role: "status", hidden: true }),
    h("p", { id: "photos-error", className: "error", role: "alert", hidden: true }),
    h("div", { id: "albums-page", className: "albums-page stack", hidden: true }),
    grid,
    h("div", { id: "photos-empty", className: "photos-empty", hidden: true }, [
      h("h2", { id: "photos-empty-title" }),
      h("p", { id: "photos-empty-text" }),
      emptyAction(),
    ]),
    h("p", { id: "favorites-only", className: "hint favorites-only", hidden: true, text: t("favorites.only") }),
  );
  if (hook("buildBar")) buildBar();
  else pane.append(h("div", { id: "photos-bar", className: "photos-bar", hidden: true }));
  if (hook("paintBackupLine")) paintBackupLine();
  if (hook("wireGrid")) wireGrid(grid);
  wirePane(pane);
}

// The empty library's way to fill it: the backup, in words.
function emptyAction() {
  const button = h("button", { type: "button", id: "photos-empty-action", className: "primary small", hidden: true }, [
    icon("upload"),
    h("span", { text: t("photos.empty_action") }),
  ]);
  button.addEventListener("click", () => {
    if (typeof PhotoBackup !== "undefined") PhotoBackup.show();
  });
  return button;
}

function showEmpty(title, text, action = false) {
  const box = $("photos-empty");
  $("photos-empty-title").textContent = title || "";
  $("photos-empty-text").textContent = text || "";
  $("photos-empty-text").hidden = !text;
  $("photos-empty-action").hidden = !(action && typeof PhotoBackup !== "undefined");
  box.hidden = !title;
}

let navWatch = null;

function openPhotos() {
  if (!$("photos-head")) buildPhotos();
  photos.shown = true;
  for (const item of document.querySelectorAll("#ridez .nav-item[data-view]")) {
    markCurrent(item, item.dataset.view === "photos");
  }
  $("content").hidden = true;
  $("photos").hidden = false;
  document.body.classList.add("photos-open");
  applySize();
  if (photos.mode !== "timeline") {
    if (hook("setPhotosMode")) setPhotosMode("timeline");
    else photos.mode = "timeline";
  }
  if (hook("loadFavorites")) loadFavorites();
  const reading = loadPhotos();
  $("photos-grid").focus({ preventScroll: true });
  watchNav();
  return reading;
}

function closePhotos() {
  photos.shown = false;
  if (navWatch) navWatch.disconnect();
  navWatch = null;
  $("photos").hidden = true;
  $("content").hidden = false;
  document.body.classList.remove("photos-open");
  if (typeof closeFilterMenu === "function") closeFilterMenu(false);
  if (hook("closeViewer")) closeViewer();
  // A note tells of what was just done here; it does not wait for the next visit.
  if (hook("photoNote")) photoNote(null);
}

// Any other item of the sidebar becoming the current page closes the pane:
// a click, a notice that opens a folder, a share.
function watchNav() {
  if (navWatch) return;
  navWatch = new MutationObserver((changes) => {
    for (const change of changes) {
      const item = change.target;
      const view = item.dataset.view;
      if (item.getAttribute("aria-current") === "page" && view !== "photos" && view !== "albums") {
        closePhotos();
        return;
      }
    }
  });
  for (const item of document.querySelectorAll("#ridez .nav-item[data-view]")) {
    navWatch.observe(item, { attributes: true, attributeFilter: ["aria-current"] });
  }
}

// ---- the library -------------------------------------------------------------

async function loadPhotos() {
  fail("photos-error", "");
  if (!photos.loaded) {
    $("photos-grid").hidden = true;
    showEmpty(t("photos.loading"), "");
  }
  const epoch = photosEpoch;
  let library;
  try {
    library = await invoke("photos_library");
  } catch (e) {
    if (epoch === photosEpoch) fail("photos-error", e);
    return;
  }
  if (epoch !== photosEpoch) return;
  photos.library = library || { own: [], family: null, familyError: null };
  photos.loaded = true;
  // Held in memory only: the stored choice changes with the next change.
  if (!photos.library.family && photos.prefs.scope !== "all") photos.prefs.scope = "all";
  paintFilterButtons();
  // An action's note outlives the reload its action brings.
  if (!(hook("photoNoteHeld") && photoNoteHeld())) paintLibraryNote();
  rebuild();
}

// The pane's standing note: a family library that could not be checked.
function paintLibraryNote() {
  const note = $("photos-note");
  if (!note) return;
  const warn = !!(photos.library && photos.library.familyError);
  note.className = warn ? "note tone-warn" : "note tone-info";
  note.textContent = warn ? t("photos.family_unverified") : "";
  note.hidden = !warn;
}

// The account went: its photos, album, selection and grid with it. The
// pictures stay cached by id and version.
function forgetPhotos() {
  photosEpoch += 1;
  Object.assign(photos, { library: null, tiles: [], sections: [], order: [], index: new Map(), anchor: null,
    active: -1, loaded: false, album: null, hiddenByKind: false });
  photos.selected.clear();
  if (photos.mode !== "timeline") photos.mode = "timeline";
  photoThumbQueue.length = 0;
  tilePool.length = 0;
  slotPool.length = 0;
  groupPool.length = 0;
  if (hook("closeViewer")) closeViewer();
  if (!$("photos-head")) return;
  if (photos.shown) closePhotos();
  if (sectionWatch) sectionWatch.disconnect();
  if (thumbWatch) thumbWatch.disconnect();
  if (farWatch) farWatch.disconnect();
  sectionSlots = [];
  sectionBoxes = [];
  sectionFirsts = [];
  $("photos-grid").replaceChildren();
  $("photos-grid").removeAttribute("aria-activedescendant");
  $("albums-page").replaceChildren();
  $("albums-page").hidden = true;
  $("album-head").replaceChildren();
  $("album-head").hidden = true;
  $("photos-head").hidden = false;
  $("photos-count").textContent = "";
  fail("photos-error", "");
  if (hook("photoNote")) photoNote(null);
  $("photos-note").hidden = true;
  if (hook("renderBar")) renderBar();
  else $("photos-bar").hidden = true;
}

function rebuild() {
  let records;
  if (photos.mode === "album") records = (photos.album && photos.album.items) || [];
  else if (photos.mode === "albums") records = [];
  else records = P.scoped(photos.library, photos.prefs.scope);
  let list = P.tiles(records);
  if (photos.mode === "favorites") list = P.favoriteTiles(list, favoriteIds());
  const before = list.length;
  const filter = currentFilter();
  list = P.arrange(list, filter);
  photos.hiddenByKind = before > 0 && list.length === 0;
  photos.tiles = list;
  photos.sections = P.sections(list, photos.prefs.zoom, filter.sort);
  photos.order = list.map((tile) => tile.shown.id);
  photos.index = new Map(photos.order.map((id, i) => [id, i]));
  for (const id of [...photos.selected]) if (!photos.index.has(id)) photos.selected.delete(id);
  if (photos.active >= list.length) photos.active = list.length - 1;
  $("photos-count").textContent = list.length ? I18n.count("photos.items", list.length) : "";
  if (hook("paintFavoritesCount")) paintFavoritesCount();
  if (photos.mode === "albums" && hook("paintFavoritesCard")) paintFavoritesCard();
  renderGrid();
  if (hook("renderBar")) renderBar();
  if (hook("viewerOpen") && hook("refreshViewer") && viewerOpen()) refreshViewer();
}

function emptyWords() {
  if (photos.mode === "albums" || photos.tiles.length > 0) return null;
  if (photos.hiddenByKind) return [P.kindEmpty(currentFilter()), ""];
  if (photos.mode === "album") return [t("albums.empty_album"), ""];
  if (photos.mode === "favorites") return [t("favorites.empty"), ""];
  if (photos.prefs.scope === "family") return [t("photos.empty_family"), ""];
  if (photos.prefs.scope === "mine") return [t("photos.empty_mine"), ""];
  return [t("photos.empty_title"), t("photos.empty_body"), true];
}

function renderGrid() {
  const pane = $("photos");
  const grid = $("photos-grid");
  if (sectionWatch) sectionWatch.disconnect();
  if (thumbWatch) thumbWatch.disconnect();
  if (farWatch) farWatch.disconnect();
  sectionWatch = new IntersectionObserver(sectionsSeen, { root: pane, rootMargin: `${SECTION_REACH}px 0px` });
  thumbWatch = new IntersectionObserver(tilesSeen, { root: pane, rootMargin: `${THUMB_REACH}px 0px` });
  farWatch = new IntersectionObserver(sectionsFar, { root: pane, rootMargin: FAR_MARGIN });

  const empty = emptyWords();
  showEmpty(empty ? empty[0] : "", empty ? empty[1] : "", !!(empty && empty[2]));

  // Rows as tall as the columns really are wide, so that filling a section
  // above the visible part does not push what shows out of sight.
  const { columns, side } = tileGeometry(pane);
  thumbSide = deviceSide(side);
  sectionReserve = (n) => Math.ceil(n / columns) * (side + 3) - 3;
  let first = 0;
  sectionBoxes = [];
  sectionFirsts = [];
  // A section out of reach is one empty block as tall as the section will
  // be (its heading and its reserved tiles); its heading and box are made
  // when it comes within reach, so a long library costs one element a day.
  sectionSlots = photos.sections.map((section, k) => {
    sectionFirsts.push(first);
    first += section.tiles.length;
    sectionBoxes.push(null);
    return standIn(k, SECTION_HEAD + sectionReserve(section.tiles.length));
  });
  grid.replaceChildren(...sectionSlots);
  grid.hidden = photos.tiles.length === 0 || photos.mode === "albums";
  if (!grid.hidden && pane.clientHeight > 0) fillNear(pane);
  grid.removeAttribute("aria-activedescendant");
  if (photos.active >= 0) {
    const node = tileAt(photos.active);
    if (node) grid.setAttribute("aria-activedescendant", node.id);
  }
}

// The columns of the grid and the side its tiles are drawn at, in CSS
// pixels: as many columns of the chosen size as the pane's width holds,
// stretched to fill the row.
function tileGeometry(pane) {
  const w = P.SIZES[photos.prefs.size];
  const inner = Math.max(w, pane.clientWidth - 40);
  const columns = Math.max(1, Math.floor((inner + 3) / (w + 3)));
  return { columns, side: (inner - 3 * (columns - 1)) / columns };
}

const deviceSide = (side) => Math.ceil(side * (window.devicePixelRatio || 1));

// Section k's stand-in, `height` px tall, watched until it comes within reach.
function standIn(k, height) {
  const slot = slotPool.pop() || h("div", { role: "presentation" });
  slot.dataset.section = String(k);
  slot.style.height = `${height}px`;
  sectionWatch.observe(slot);
  return slot;
}

// Stand-ins come within reach.
function sectionsSeen(entries) {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    const box = makeSection(Number(entry.target.dataset.section));
    if (box) fillSection(box, thumbsNear(entry.boundingClientRect, entry.rootBounds, SECTION_REACH));
  }
}

// Whether a box at `edges` is within the thumbnails' reach of a view whose
// bounds, widened by `margin` above and below, are `bounds` (all when unknown).
function thumbsNear(edges, bounds, margin) {
  if (!bounds) return true;
  const reach = THUMB_REACH - margin;
  return edges.bottom >= bounds.top - reach && edges.top <= bounds.bottom + reach;
}

// The sections within the watcher's reach are filled at once rather than when
// it first reports, a frame later: the first tiles show with the grid. All
// positions are read before any section is made, so the layout is done once.
function fillNear(pane) {
  const view = pane.getBoundingClientRect();
  const near = [];
  for (let k = 0; k < sectionSlots.length; k++) {
    const edges = sectionSlots[k].getBoundingClientRect();
    if (edges.top > view.bottom + SECTION_REACH) break;
    if (edges.bottom >= view.top - SECTION_REACH) near.push([k, thumbsNear(edges, view, 0)]);
  }
  for (const [k, thumbs] of near) fillSection(makeSection(k), thumbs);
}

// A section's group: its heading (the title, then the count in a hint) and
// its tile box, filled in when the section is made.
function newGroup() {
  return h("div", { className: "psec", role: "group" }, [
    h("h3", { className: "psec-title" }, ["", h("span", { className: "hint" }, [""])]),
    h("div", { className: "psec-grid", role: "presentation" }),
  ]);
}

// The heading and the tile box of section k in place of its stand-in; its
// box, or null when there is no such section.
function makeSection(k) {
  const section = photos.sections[k];
  if (!section || !sectionSlots[k]) return null;
  if (sectionBoxes[k]) return sectionBoxes[k];
  const title = P.sectionTitle(section, photos.prefs.zoom);
  const many = I18n.count("photos.items", section.tiles.length);
  const group = groupPool.pop() || newGroup();
  const [heading, box] = group.children;
  heading.firstChild.data = title;
  heading.lastChild.firstChild.data = many;
  group.setAttribute("aria-label", `${title} · ${many}`);
  box.dataset.first = String(sectionFirsts[k]);
  box.dataset.count = String(section.tiles.length);
  box.style.height = `${sectionReserve(section.tiles.length)}px`;
  const slot = sectionSlots[k];
  if (sectionWatch) sectionWatch.unobserve(slot);
  slot.replaceWith(group);
  keep(slotPool, slot);
  sectionSlots[k] = group;
  sectionBoxes[k] = box;
  return box;
}

// The section holding position i, or −1.
function sectionAt(i) {
  if (!(i >= 0 && i < photos.tiles.length) || sectionFirsts.length === 0) return -1;
  let lo = 0;
  let hi = sectionFirsts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (sectionFirsts[mid] <= i) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The tile box of position i's section, made when it was not yet; or null.
function boxOf(i) {
  const k = sectionAt(i);
  return k < 0 ? null : makeSection(k);
}

function tileAt(i) {
  const k = sectionAt(i);
  const box = k < 0 ? null : sectionBoxes[k];
  if (!box || !box.dataset.filled) return null;
  return box.children[i - Number(box.dataset.first)] || null;
}

// Known thumbnails are shown at once on tiles within their reach; the others
// get theirs from the thumbnail watch as they come near, rather than being
// loaded now and put out when it first reports.
function fillSection(box, thumbs = true) {
  if (box.dataset.filled) return;
  box.dataset.filled = "1";
  if (sectionWatch) sectionWatch.unobserve(box);
  const first = Number(box.dataset.first);
  const list = photos.tiles.slice(first, first + Number(box.dataset.count));
  box.replaceChildren(...list.map((tile, k) => tileNode(tile, first + k, thumbs)));
  box.style.removeProperty("height");
  if (farWatch) farWatch.observe(box.parentNode);
  askPlaceholders(list);
  if (photos.active >= first && photos.active < first + list.length) {
    const node = tileAt(photos.active);
    node.classList.add("active");
    $("photos-grid").setAttribute("aria-activedescendant", node.id);
  }
}

// A section that went far out of view turns back into a stand-in as tall as
// it was drawn, so nothing in view moves, and its group and tiles go to the
// pools. Back within reach it is made again, its pictures from the caches or
// asked for as they show. The section of the active tile stays: the grid
// names that tile.
function sectionsFar(entries) {
  for (const entry of entries) {
    const group = entry.target;
    const box = group.querySelector(".psec-grid");
    if (entry.isIntersecting || !box || !box.dataset.filled) continue;
    const first = Number(box.dataset.first);
    if (photos.active >= first && photos.active < first + Number(box.dataset.count)) continue;
    const k = sectionAt(first);
    if (sectionSlots[k] !== group) continue;
    farWatch.unobserve(group);
    const slot = standIn(k, entry.boundingClientRect.height);
    group.replaceWith(slot);
    sectionSlots[k] = slot;
    sectionBoxes[k] = null;
    lettingGo(box.children.length);
    for (const node of [...box.children]) poolTile(node);
    box.replaceChildren();
    delete box.dataset.filled;
    keep(groupPool, group);
  }
}

// While the page scrolls the engine collects only its newest objects, and
// what a long scroll let go stayed until the page's memory had about doubled,
// a little more after each trip. Once many tiles went and a second passed
// with none more, the program's helper in the engine collects it all.
const LET_GO_TILES = 400;
let tilesLetGo = 0;
let letGoTimer = 0;

function lettingGo(tiles) {
  tilesLetGo += tiles;
  clearTimeout(letGoTimer);
  if (tilesLetGo < LET_GO_TILES) return;
  letGoTimer = setTimeout(() => {
    const collect = hook("__RIDEZ_LET_GO__");
    tilesLetGo = 0;
    if (collect) collect();
  }, 1000);
}

// A tile's pictures from the caches, and a watch that asks for its thumbnail
// as it comes near the view and lets the picture go once it is far. A known
// thumbnail is shown at once on a tile `near` the view, and its placeholder is
// not loaded, as it would be hidden as it came: the engine keeps some memory
// for every picture it loads.
function paintTile(node, tile, near) {
  if (!tile) return;
  const record = tile.shown;
  const thumb = thumbCache.get(thumbKey(record));
  if (isPicture(thumb)) {
    if (near) paintThumb(node, thumb);
  } else {
    const blur = blurCache.get(record.id);
    if (blur) paintPicture(node, ".ptile-blur", blur);
  }
  thumbWatch.observe(node);
}

// Tiles within the thumbnail watch's reach, as it last told.
const nearTiles = new WeakSet();

// The engine keeps a shown picture decoded at its full size, many times a
// tile's: only tiles near the view hold theirs. The tile keeps its
// placeholder meanwhile.
function dropThumb(node) {
  const parts = tileParts.get(node);
  if (!parts || parts.img.hidden) return;
  parts.img.hidden = true;
  parts.img.removeAttribute("src");
  if (parts.blur.hasAttribute("src")) parts.blur.hidden = false;
}

// Tiles let go by far sections, emptied, for the next sections filled, the
// longest let go first. A new element per tile left the engine's memory
// growing with every tile a long scroll drew; reused ones keep it to about
// the tiles near the view. Each keeps its fixed parts (`tileParts`). The
// stand-ins and section groups a scroll lets go are reused the same way:
// made anew for each day passed, they grew it again with each further trip
// through a long timeline.
const tilePool = [];
const slotPool = [];
const groupPool = [];
const POOL_MAX = 1000;
const tileParts = new WeakMap();

function keep(pool, node) {
  if (pool.length < POOL_MAX) pool.push(node);
}

function poolTile(node) {
  thumbWatch.unobserve(node);
  nearTiles.delete(node);
  const parts = tileParts.get(node);
  for (const img of [parts.blur, parts.img]) {
    img.hidden = true;
    img.removeAttribute("src");
  }
  keep(tilePool, node);
}

function newTile() {
  const node = h("div", { role: "option" });
  tileParts.set(node, {
    play: h("span", { className: "ptile-play", "aria-hidden": "true", text: "\u25B6" }),
    blur: h("img", { className: "ptile-blur", alt: "", draggable: "false", hidden: true }),
    img: h("img", { className: "ptile-img", alt: "", draggable: "false", hidden: true }),
    check: h("span", { className: "ptile-check", "aria-hidden": "true" }, [icon("check")]),
    live: h("span", { className: "ptile-badge live", "aria-hidden": "true" }, [""]),
    time: h("span", { className: "ptile-badge time", "aria-hidden": "true" }, [""]),
    family: h("span", { className: "ptile-badge family", "aria-hidden": "true" }, [icon("users")]),
  });
  return node;
}

function tileNode(tile, i, thumbs) {
  const record = tile.shown;
  const video = P.isVideo(record.mediaType);
  const chosen = photos.selected.has(record.id);
  const favorite = isFavorite(tile);
  const node = tilePool.shift() || newTile();
  const parts = tileParts.get(node);
  node.className = chosen ? "ptile chosen" : "ptile";
  node.id = "pt-" + i;
  node.setAttribute("aria-selected", String(chosen));
  node.setAttribute("aria-label", P.tileLabel(tile, favorite));
  if (tile.live) parts.live.firstChild.data = t("photos.live_badge");
  if (video) parts.time.firstChild.data = P.durationText(record.durationMs) || "\u25B6";
  node.replaceChildren(...[
    video ? parts.play : null,
    parts.blur,
    parts.img,
    parts.check,
    tile.live ? parts.live : null,
    video ? parts.time : null,
    record.family ? parts.family : null,
    favorite && hook("heartBadge") ? heartBadge() : null,
  ].filter(Boolean));
  node.dataset.index = String(i);
  if (record.tone) node.style.setProperty("--tone", record.tone);
  else node.style.removeProperty("--tone");
  paintTile(node, tile, thumbs);
  return node;
}

// ---- pictures ----------------------------------------------------------------

// A picture drawn in the answer, or the address of a thumbnail the program
// serves: an address lets the engine drop a picture no tile shows and fetch it
// again, where each distinct data URL it was shown stays decoded.
const THUMB_ADDRESS = "zovuroze://localhost/t-";
const isPicture = (url) => typeof url === "string" && (url.startsWith("data:image/") || url.startsWith(THUMB_ADDRESS));

// A thumbnail's address asking it at the side its tile is drawn at: the
// engine keeps a shown picture decoded at the size it comes in, and the
// stored thumbnails are several times a tile's size.
function atTileSide(url) {
  return atSide(url, thumbSide);
}

// The same at a side of another grid's tiles (device pixels, 0 for none yet).
function atSide(url, side) {
  return url.startsWith(THUMB_ADDRESS) && side > 0 ? `${url}/${side}` : url;
}

function paintPicture(node, selector, url) {
  const img = node.querySelector(selector);
  img.src = url;
  img.hidden = false;
}

function paintThumb(node, url) {
  if (!isPicture(url)) return;
  paintPicture(node, ".ptile-img", atTileSide(url));
  node.querySelector(".ptile-blur").hidden = true;
}

// A tile still in the page for this picture: its section has not let it go,
// and it was not taken since for another photo.
function shows(node, key) {
  if (!node.isConnected || !nearTiles.has(node)) return false;
  const tile = photos.tiles[Number(node.dataset.index)];
  return !!tile && thumbKey(tile.shown) === key;
}

function paintBlur(id, url) {
  const i = photos.index.get(id);
  const node = i === undefined ? null : tileAt(i);
  if (!node || !node.isConnected) return;
  if (!node.querySelector(".ptile-img").hidden) return;
  paintPicture(node, ".ptile-blur", url);
}

async function askPlaceholders(list) {
  const wanted = [];
  for (const tile of list) {
    const record = tile.shown;
    if (!record.blur) continue;
    if (!blurCache.has(record.id)) wanted.push(record);
  }
  if (wanted.length === 0) return;
  for (const record of wanted) blurCache.set(record.id, null);
  let answer;
  try {
    answer = await invoke("photo_placeholders", { items: wanted.map((r) => ({ id: r.id, family: !!r.family })) });
  } catch (_) {
    return;
  }
  for (const record of wanted) {
    const url = answer ? answer[record.id] : null;
    if (!isPicture(url)) continue;
    blurCache.set(record.id, url);
    paintBlur(record.id, url);
  }
}

function tilesSeen(entries) {
  for (const entry of entries) {
    if (!entry.isIntersecting) {
      nearTiles.delete(entry.target);
      dropThumb(entry.target);
      continue;
    }
    nearTiles.add(entry.target);
    const tile = photos.tiles[Number(entry.target.dataset.index)];
    if (!tile || !tileParts.get(entry.target).img.hidden) continue;
    const key = thumbKey(tile.shown);
    if (thumbCache.has(key)) paintThumb(entry.target, thumbCache.get(key));
    else photoThumbQueue.unshift({ record: tile.shown, node: entry.target });
  }
  serveThumbs();
}

// At most 4 at once, the tile seen last first; one question per id and version.
function serveThumbs() {
  while (photoThumbsRunning < 4 && photoThumbQueue.length > 0) {
    const { record, node } = photoThumbQueue.shift();
    const key = thumbKey(record);
    if (!shows(node, key)) continue;
    if (thumbCache.has(key)) {
      paintThumb(node, thumbCache.get(key));
      continue;
    }
    if (thumbAsked.has(key)) {
      thumbAsked.get(key).push(node);
      continue;
    }
    thumbAsked.set(key, [node]);
    photoThumbsRunning += 1;
    invoke("photo_thumbnail", { item: { id: record.id, family: !!record.family } })
      .then((url) => (isPicture(url) ? url : null), () => null)
      .then((url) => {
        photoThumbsRunning -= 1;
        thumbCache.set(key, url);
        for (const waiting of thumbAsked.get(key) || []) if (shows(waiting, key)) paintThumb(waiting, url);
        thumbAsked.delete(key);
        serveThumbs();
      });
  }
}

// ---- the grid's size -----------------------------------------------------------

// The tiles' side for the pane as it is now: the pictures shown are asked
// again at it where it changed, as softer or larger than their tiles.
function fitThumbs() {
  const pane = $("photos");
  if (!pane || pane.clientWidth === 0) return;
  const side = deviceSide(tileGeometry(pane).side);
  if (side === thumbSide) return;
  thumbSide = side;
  for (const img of $("photos-grid").querySelectorAll(".ptile-img[src]")) {
    const src = img.getAttribute("src");
    if (src.startsWith(THUMB_ADDRESS)) img.src = atTileSide(src.replace(/\/\d+$/, ""));
  }
}

let fitWait = null;
window.addEventListener("resize", () => {
  clearTimeout(fitWait);
  fitWait = setTimeout(() => {
    fitWait = null;
    if (photos.shown) fitThumbs();
  }, 250);
});

function applySize() {
  const pane = $("photos");
  const step = photos.prefs.size;
  pane.style.setProperty("--tile", P.SIZES[step] + "px");
  fitThumbs();
  for (const group of pane.querySelectorAll(".size-buttons")) {
    group.querySelector('[data-step="-1"]').disabled = step <= 0;
    group.querySelector('[data-step="1"]').disabled = step >= P.SIZES.length - 1;
  }
}

function setSize(step) {
  if (step === photos.prefs.size) return;
  photos.prefs.size = step;
  savePrefs();
  applySize();
  const node = photos.active >= 0 ? tileAt(photos.active) : null;
  if (node && hook("showTile")) showTile(node);
}

let wheelSum = 0;
let pinchFrom = null;

const viewerShown = () => (hook("viewerOpen") ? viewerOpen() : false);

function wirePane(pane) {
  pane.addEventListener("wheel", (event) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    wheelSum += event.deltaY;
    if (Math.abs(wheelSum) < 40) return;
    setSize(P.sizeStep(photos.prefs.size, wheelSum > 0 ? -1 : 1));
    wheelSum = 0;
  }, { passive: false });
  pane.addEventListener("gesturestart", (event) => {
    event.preventDefault();
    pinchFrom = photos.prefs.size;
  });
  pane.addEventListener("gesturechange", (event) => {
    event.preventDefault();
    if (pinchFrom !== null) setSize(P.pinchStep(pinchFrom, event.scale));
  });
  pane.addEventListener("gestureend", (event) => {
    event.preventDefault();
    pinchFrom = null;
  });
}

document.addEventListener("keydown", (event) => {
  if (!photos.shown || viewerShown() || !(event.ctrlKey || event.metaKey)) return;
  let delta = 0;
  if (event.key === "+" || event.key === "=") delta = 1;
  else if (event.key === "-") delta = -1;
  else return;
  event.preventDefault();
  setSize(P.sizeStep(photos.prefs.size, delta));
});

// ---- reloading on changes --------------------------------------------------------

let reloadWait = null;

function reloadSoon() {
  if (!photos.shown) return;
  clearTimeout(reloadWait);
  reloadWait = setTimeout(() => {
    reloadWait = null;
    if (!photos.shown) return;
    const refresh = typeof photoActions !== "undefined" && photoActions && typeof photoActions.refreshAlbums === "function"
      ? photoActions.refreshAlbums : null;
    if (photos.mode === "album") {
      if (refresh) refresh();
      return;
    }
    loadPhotos();
    if (photos.mode === "albums" && refresh) refresh();
  }, 250);
}

listen("tree", reloadSoon);
listen("family", reloadSoon);
listen("share-tree", (payload) => {
  const album = photos.library && photos.library.family;
  if (album && album.share && payload && payload.share === album.share) reloadSoon();
});

for (const item of document.querySelectorAll('#ridez .nav-item[data-view="photos"]')) {
  item.addEventListener("click", () => {
    if (hook("photoNote")) photoNote(null);
    openPhotos();
  });
}
