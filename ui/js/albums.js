// The album screens inside the Photos pane: the pane's modes, the Albums
// page, an album's page, making, filling, covering, renaming and deleting
// albums, Add to album from the selection (with the way to the family
// album, which fills in its own view), and the viewer's album buttons.
"use strict";

// `family`: the albums made for the whole family, the folders at the top of
// the family album.
const albumsPage = { list: [], family: [] };

// An answer asked before the account went draws nothing.
const albumsLive = (epoch) => epoch === photosEpoch;

function albumNote(note) {
  if (!note) return;
  photoNote(note.text, note.tone);
  // The viewer covers the pane's note: what was done from it is told there.
  if (typeof viewerNote === "function") viewerNote(note.text);
}

// ---- modes -----------------------------------------------------------------------

function setPhotosMode(mode) {
  photos.mode = mode;
  const timeline = mode === "timeline";
  const page = mode === "album" || mode === "favorites";
  $("photos-title").textContent = t(mode === "albums" ? "albums.title" : "photos.title");
  $("photos-backup").hidden = !timeline || typeof PhotoBackup === "undefined";
  for (const id of ["photos-count", "photos-zoom", "photos-filter"]) $(id).hidden = !timeline;
  const sizes = $("photos-smaller").closest(".size-buttons");
  if (sizes) sizes.hidden = mode === "albums";
  $("photos-head").hidden = page;
  $("album-head").hidden = !page;
  $("albums-page").hidden = mode !== "albums";
  $("photos-grid").hidden = mode === "albums";
  const line = $("photos-backup-line");
  line.hidden = !timeline || !line.textContent;
  if (mode !== "album") photos.album = null;
  photos.selected = new Set();
  photos.anchor = null;
  closeFilterMenu(false);
  renderBar();
  paintFilterButtons();
  if (typeof paintFavoritesLine === "function") paintFavoritesLine();
}

// ---- the Albums page ---------------------------------------------------------------

// Gives the reading of the library and of the album list, both.
function openAlbums() {
  photoNote(null);
  const reading = openPhotos();
  for (const item of document.querySelectorAll("#ridez .nav-item[data-view]")) {
    markCurrent(item, item.dataset.view === "albums");
  }
  setPhotosMode("albums");
  showEmpty("", "");
  return Promise.all([reading, loadAlbums()]);
}

async function loadAlbums() {
  const epoch = photosEpoch;
  let list;
  let whole;
  try {
    [list, whole] = await Promise.all([invoke("albums_list"), familySubAlbums(), readChosenSpaces()]);
  } catch (e) {
    if (albumsLive(epoch)) fail("photos-error", e);
    return;
  }
  if (!albumsLive(epoch)) return;
  albumsPage.list = Array.isArray(list) ? list : [];
  albumsPage.family = whole;
  renderAlbums();
}

// The family album's own albums; a family album that cannot be read has none
// to show, and its own view says why.
async function familySubAlbums() {
  const nav = $("album-nav");
  if (!nav || nav.hidden) return [];
  try {
    const answer = await invoke("family_folder", { space: nav.dataset.space || "album", folder: null });
    return ((answer && answer.entries) || []).filter((e) => e.folder);
  } catch (_) {
    return [];
  }
}

// The spaces for chosen members read again, for their albums' cards.
function readChosenSpaces() {
  return typeof loadSpaces === "function" ? loadSpaces() : Promise.resolve();
}

// A family album's card: its people's icon, its name and whom it is shared with.
function familyAlbumCard(name, line, open) {
  const card = h("button", { type: "button", className: "album-card family", role: "listitem" }, [
    h("div", { className: "album-cover" }, [icon("users")]),
    h("b", { text: name }),
    h("span", { className: "hint", text: line }),
  ]);
  card.addEventListener("click", open);
  return card;
}

function renderAlbums() {
  if (photos.mode !== "albums") return;
  const top = h("div", { className: "album-cards", role: "list", "aria-label": t("albums.title") });
  if (typeof favoritesCard === "function") top.append(favoritesCard());
  const nav = $("album-nav");
  if (nav && !nav.hidden) {
    const name = nav.textContent.trim() || t("albums.family");
    top.append(familyAlbumCard(name, t("albums.family_line"), () => openFamilyAlbumGrid()));
    // Albums for the whole family live in the family album, where they fill.
    const word = nav.dataset.space || "album";
    for (const album of albumsPage.family) {
      top.append(familyAlbumCard(L.shownName(album.name), t("albums.family_line"), () => openFamily(word, album.id)));
    }
  }
  const chosen = typeof spaces === "undefined" ? [] : spaces.list.filter((s) => s.kind === "album" && !s.closed);
  for (const space of chosen) {
    const name = space.name ? L.shownName(space.name) : t("family.album_name");
    top.append(familyAlbumCard(name, L.spaceLine(space), () => openChosen(space)));
  }
  const make = h("button", { type: "button", id: "albums-new", className: "primary small" }, [
    icon("plus"),
    h("span", { text: t("albums.new") }),
  ]);
  make.addEventListener("click", () => showNewAlbum());
  const row = h("div", { className: "row between" }, [h("h2", { text: t("albums.mine") }), make]);
  const mine = albumsPage.list.length
    ? h("div", { className: "album-cards", role: "list", "aria-label": t("albums.mine") }, albumsPage.list.map(albumCard))
    : h("p", { className: "hint", text: t("albums.empty") });
  // No line about albums left out: the list does not tell of any, and a line
  // that is always there says so of every account, a fresh one too.
  $("albums-page").replaceChildren(top, row, mine);
}

// Thumbnails by id and version, shared with the grid; a failure keeps the tone.
function paintCover(img, record) {
  const key = thumbKey(record);
  const paint = (url) => {
    if (!isPicture(url)) return;
    img.src = url;
    img.hidden = false;
  };
  if (thumbCache.has(key)) {
    paint(thumbCache.get(key));
    return;
  }
  invoke("photo_thumbnail", { item: { id: record.id, family: !!record.family } })
    .then((url) => (isPicture(url) ? url : null), () => null)
    .then((url) => {
      thumbCache.set(key, url);
      paint(url);
    });
}

function coverNode(album) {
  const box = h("div", { className: "album-cover" });
  const photo = album && album.coverPhoto;
  if (!photo) {
    box.append(icon("image"));
    return box;
  }
  if (photo.tone) box.style.setProperty("--tone", photo.tone);
  const img = h("img", { alt: "", draggable: "false", hidden: true });
  box.append(img);
  paintCover(img, { ...photo, family: false });
  return box;
}

function albumCard(album) {
  const card = h("button", { type: "button", className: "album-card", role: "listitem", "aria-label": P.albumLabel(album) }, [
    coverNode(album),
    h("b", { text: L.shownName(album.name) }),
    h("span", { className: "hint", text: I18n.count("albums.items", album.count) }),
  ]);
  card.addEventListener("click", () => openAlbum(album.id));
  return card;
}

// ---- an album's page -----------------------------------------------------------------

async function openAlbum(id) {
  const epoch = photosEpoch;
  let page;
  try {
    page = await invoke("album_open", { album: id });
  } catch (e) {
    if (albumsLive(epoch)) fail("photos-error", e);
    return;
  }
  if (!albumsLive(epoch) || !page) return;
  // The open album read again (after a change, or an event) keeps what is
  // chosen in it; the grid's rebuild lets go of what is gone.
  const again = photos.mode === "album" && photos.album?.view?.id === page.album?.id;
  const chosen = again ? photos.selected : new Set();
  photos.album = { view: page.album, items: Array.isArray(page.items) ? page.items : [] };
  setPhotosMode("album");
  photos.selected = chosen;
  renderAlbumHead();
  rebuild();
  renderBar();
}

function renderAlbumHead() {
  const album = photos.album;
  if (!album || !album.view) return;
  const view = album.view;
  const own = !view.family;
  $("album-head").replaceChildren(
    backButton(),
    h("h1", { text: L.shownName(view.name) }),
    h("span", { className: "hint head-count", text: I18n.count("albums.items", view.count) }),
    h("span", { className: "spacer" }),
    filterButton("album-filter"),
    sizeButtons("album-smaller", "album-larger"),
    ...(own ? albumButtons() : []),
  );
  applySize();
  paintFilterButtons();
}

function backButton() {
  const chevron = icon("chevron");
  chevron.style.transform = "rotate(180deg)";
  const button = h("button", { type: "button", className: "ghost small", "aria-label": t("albums.back") }, [
    chevron,
    h("span", { text: t("albums.back") }),
  ]);
  button.addEventListener("click", () => openAlbums());
  return button;
}

function albumButtons() {
  const add = h("button", { type: "button", id: "album-add", className: "outline small" }, [
    icon("plus"),
    h("span", { text: t("albums.add_photos") }),
  ]);
  add.addEventListener("click", () => showPhotoPicker());
  const menu = h("button", { type: "button", id: "album-menu", className: "icon round", "aria-label": t("albums.menu"),
    "aria-haspopup": "menu", text: "\u22EF" });
  menu.addEventListener("click", () => {
    const box = menu.getBoundingClientRect();
    popMenu([
      { label: t("albums.rename"), icon: "edit", run: renameAlbum },
      { label: t("albums.cover_change"), icon: "image", run: showCoverPicker },
      { label: t("albums.delete"), icon: "trash", danger: true, run: deleteAlbum },
    ], box.left - 200, box.bottom + 6);
  });
  return [add, menu];
}

function refreshAlbums() {
  if (photos.mode === "album" && photos.album && photos.album.view) {
    if (photos.album.view.family) return loadPhotos();
    return openAlbum(photos.album.view.id);
  }
  if (photos.mode === "albums") return loadAlbums();
  return undefined;
}

// ---- changes -------------------------------------------------------------------------

async function changeMembers(albumId, name, tiles, add) {
  const ids = [];
  for (const tile of tiles) for (const file of [tile.shown, ...tile.companions]) if (!file.family) ids.push(file.id);
  const family = tiles.filter((tile) => tile.shown.family).length;
  const epoch = photosEpoch;
  try {
    const report = await invoke("album_members", { album: albumId, photos: ids, add });
    if (!albumsLive(epoch)) return;
    const raised = { ...(report || {}), refused: (Number(report && report.refused) || 0) + family };
    albumNote(P.memberNote(raised, tiles.length, add, name));
  } catch (e) {
    if (albumsLive(epoch)) fail("photos-error", e);
  }
}

async function removeFromAlbum(tiles) {
  const album = photos.album;
  if (!album || !album.view || !tiles || tiles.length === 0) return;
  await changeMembers(album.view.id, album.view.name, tiles, false);
  clearSelection();
  await refreshAlbums();
}

// "done" and "queued" say the change went or waits; any other word is the
// reason the server refused it.
function refusedWord(word, kind, name) {
  if (word === "done" || word === "queued" || typeof word !== "string") return;
  albumNote({ text: L.droppedText({ kind, name, reason: word }), tone: "warn" });
}

async function makeCover(tile) {
  const album = photos.album;
  if (!album || !album.view) return;
  const view = album.view;
  const epoch = photosEpoch;
  try {
    const word = await invoke("album_cover", { album: view.id, photo: tile ? tile.shown.id : null });
    if (albumsLive(epoch) && (word === "done" || word === "queued")) {
      const made = t("albums.cover_made", { name: L.shownName(view.name) });
      albumNote({ text: word === "queued" ? `${made} ${t("albums.queued")}` : made, tone: "info" });
    } else if (albumsLive(epoch)) refusedWord(word, "cover", view.name);
  } catch (e) {
    if (albumsLive(epoch)) {
      fail("photos-error", e);
      if (typeof viewerNote === "function") viewerNote(String(e));
    }
  }
  if (albumsLive(epoch)) await refreshAlbums();
}

async function renameAlbum() {
  const album = photos.album;
  if (!album || !album.view) return;
  const view = album.view;
  const name = await ask({ title: t("albums.rename_title"), label: t("albums.name"), value: view.name, ok: t("albums.rename") });
  if (typeof name !== "string" || name === "") return;
  const epoch = photosEpoch;
  try {
    const word = await invoke("album_rename", { album: view.id, name });
    // A note that named the album by its old name is out of date.
    if (albumsLive(epoch) && (word === "done" || word === "queued")) photoNote("");
    if (albumsLive(epoch)) refusedWord(word, "rename", view.name);
  } catch (e) {
    if (albumsLive(epoch)) fail("photos-error", e);
  }
  if (albumsLive(epoch)) await refreshAlbums();
}

async function deleteAlbum() {
  const album = photos.album;
  if (!album || !album.view) return;
  const view = album.view;
  const yes = await ask({ title: t("albums.delete_title", { name: L.shownName(view.name) }), text: t("albums.delete_text"),
    ok: t("albums.delete_ok"), danger: true });
  if (yes !== true) return;
  const epoch = photosEpoch;
  let word = null;
  let error = null;
  try {
    word = await invoke("album_delete", { album: view.id });
  } catch (e) {
    error = e;
  }
  if (!albumsLive(epoch)) return;
  // The reopened page empties the pane's lines first: what went wrong is said after it.
  await openAlbums();
  if (!albumsLive(epoch)) return;
  if (error) fail("photos-error", error);
  else refusedWord(word, "trash", view.name);
}

// ---- dialogs ---------------------------------------------------------------------------

function familyMember() {
  const view = typeof family !== "undefined" && family ? family.view : null;
  return !!(view && view.family && (view.status === "owner" || view.status === "member"));
}

function scopeRow(value, label, hint, on) {
  const input = h("input", { type: "radio", name: "album-scope", value });
  input.checked = on;
  return h("label", { className: "role" }, [input, h("span", {}, [h("b", { text: label }), h("small", { className: "hint", text: hint })])]);
}

function showNewAlbum(afterCreate) {
  const body = sheet(t("albums.new"));
  const input = h("input", { id: "album-name", autocomplete: "off" });
  body.append(h("label", { className: "field" }, [h("span", { text: t("albums.name") }), input]));
  if (familyMember()) {
    const people = family.view.people || 2;
    body.append(h("fieldset", { className: "roles" }, [
      h("legend", { text: t("albums.with_whom") }),
      scopeRow("me", t("albums.only_me"), t("albums.only_me_hint"), true),
      scopeRow("whole", t("albums.whole", { n: people }), t("albums.whole_hint"), false),
      scopeRow("chosen", t("albums.chosen"), t("albums.chosen_hint"), false),
    ]));
  }
  input.focus();
  const create = action(t("albums.create"), "primary", async () => {
    const name = input.value.trim();
    if (!name) throw t("albums.no_name");
    const picked = body.querySelector('input[name="album-scope"]:checked');
    const scope = picked ? picked.value : "me";
    if (scope === "chosen") {
      await showNewSpace("album");
      const field = $("family-sheet-body").querySelector("input:not([type])");
      if (field) field.value = name;
      const chosen = $("family-sheet-body").querySelector('input[type="radio"][value="chosen"]');
      if (chosen) chosen.click();
      return;
    }
    const epoch = photosEpoch;
    if (scope === "whole") {
      await invoke("space_create", { kind: "album", scope: "whole", name, members: [] });
      closeSheet();
      if (typeof loadSpaces === "function") loadSpaces();
      if (albumsLive(epoch)) await loadAlbums();
      return;
    }
    const made = await invoke("album_create", { name });
    closeSheet();
    if (!albumsLive(epoch) || !made) return;
    if (made.sameName) photoNote(t("albums.same_name"), "warn");
    if (typeof afterCreate === "function") await afterCreate(made.id, name);
    else await openAlbum(made.id);
  });
  // Enter in the name creates the album, as its button does.
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    if (!create.disabled) create.click();
  });
  actions(create);
}

// The Add photos picker draws only the rows near its view, as the timeline
// does: a library of thousands of photos is one box of their height and a few
// screens of tiles, reused as the view moves, each tile's picture let go with
// it. Pictures come from the timeline's cache or are asked a few at a time,
// the tiles nearest the view first.
const PICKER_SIDE = 92;
const PICKER_GAP = 4;
const PICKER_ASKING = 4;

function pickerGrid(parent, offered, picked, onPick) {
  const grid = h("div", { className: "picker-grid windowed", role: "listbox", "aria-multiselectable": "true",
    "aria-label": t("albums.picker_title") });
  const rows = h("div", { className: "picker-rows", role: "presentation" });
  grid.append(rows);
  const drawn = new Map();
  const spare = [];
  const queue = [];
  let asking = 0;
  let frame = 0;
  // The tiles' side in device pixels, which their pictures are asked at.
  let tileSide = 0;

  const showing = (node, i) => drawn.get(i) === node;
  const paint = (node, url) => {
    if (!isPicture(url)) return;
    const img = node.firstChild;
    img.src = atSide(url, tileSide);
    img.hidden = false;
  };
  const ask = () => {
    while (asking < PICKER_ASKING && queue.length > 0) {
      const { node, i } = queue.pop();
      if (!showing(node, i)) continue;
      const record = offered[i].shown;
      const key = thumbKey(record);
      if (thumbCache.has(key)) {
        paint(node, thumbCache.get(key));
        continue;
      }
      asking += 1;
      invoke("photo_thumbnail", { item: { id: record.id, family: false } })
        .then((url) => (isPicture(url) ? url : null), () => null)
        .then((url) => {
          asking -= 1;
          thumbCache.set(key, url);
          if (showing(node, i)) paint(node, url);
          if (grid.isConnected) ask();
        });
    }
  };
  const take = (i) => {
    const tile = offered[i];
    const node = spare.pop() || h("button", { type: "button", className: "picker-tile", role: "option" }, [
      h("img", { alt: "", draggable: "false", hidden: true }),
      h("span", { className: "ptile-check", "aria-hidden": "true" }, [icon("check")]),
    ]);
    const on = picked.has(tile.shown.id);
    node.dataset.i = String(i);
    node.classList.toggle("chosen", on);
    node.setAttribute("aria-selected", String(on));
    node.setAttribute("aria-label", P.tileLabel(tile, false));
    if (tile.shown.tone) node.style.setProperty("--tone", tile.shown.tone);
    else node.style.removeProperty("--tone");
    const key = thumbKey(tile.shown);
    if (thumbCache.has(key)) paint(node, thumbCache.get(key));
    return node;
  };
  const letGo = (node) => {
    const img = node.firstChild;
    img.hidden = true;
    img.removeAttribute("src");
    node.remove();
    spare.push(node);
  };

  // The rows within a view's height above and below the visible ones.
  const draw = () => {
    frame = 0;
    if (!grid.isConnected) {
      resized.disconnect();
      return;
    }
    const width = grid.clientWidth;
    if (width <= 0) return;
    const columns = Math.max(1, Math.floor((width + PICKER_GAP) / (PICKER_SIDE + PICKER_GAP)));
    const side = (width - PICKER_GAP * (columns - 1)) / columns;
    tileSide = deviceSide(side);
    const step = side + PICKER_GAP;
    const count = Math.ceil(offered.length / columns);
    rows.style.height = `${Math.max(0, count * step - PICKER_GAP)}px`;
    const view = grid.clientHeight;
    const top = grid.scrollTop;
    const from = Math.max(0, Math.floor((top - view) / step)) * columns;
    const to = Math.min(offered.length, (Math.floor((top + 2 * view) / step) + 1) * columns);
    for (const [i, node] of drawn) {
      if (i >= from && i < to) continue;
      drawn.delete(i);
      letGo(node);
    }
    // Kept tiles are one run of positions: new ones go before or after it,
    // so the document's order stays the grid's.
    const kept = drawn.size > 0 ? Math.min(...drawn.keys()) : to;
    const before = [];
    const after = [];
    const fresh = [];
    for (let i = from; i < to; i++) {
      let node = drawn.get(i);
      if (!node) {
        node = take(i);
        drawn.set(i, node);
        (i < kept ? before : after).push(node);
        if (node.firstChild.hidden) fresh.push({ node, i });
      }
      const row = Math.floor(i / columns);
      Object.assign(node.style, { left: `${(i % columns) * step}px`, top: `${row * step}px`, width: `${side}px`,
        height: `${side}px` });
    }
    rows.prepend(...before);
    rows.append(...after);
    // The nearest to the view's middle asked first: the queue is taken from its
    // end. Tiles drawn for other photos since they were queued leave it.
    const middle = (top + view / 2) / step;
    fresh.sort((a, b) => Math.abs(Math.floor(b.i / columns) - middle) - Math.abs(Math.floor(a.i / columns) - middle));
    const still = queue.filter(({ node, i }) => showing(node, i));
    queue.length = 0;
    queue.push(...still, ...fresh);
    ask();
  };
  const soon = () => {
    if (!frame) frame = requestAnimationFrame(draw);
  };
  const resized = new ResizeObserver(soon);
  resized.observe(grid);
  grid.addEventListener("scroll", soon, { passive: true });
  rows.addEventListener("click", (event) => {
    const node = event.target.closest(".picker-tile");
    if (!node || !rows.contains(node)) return;
    const id = offered[Number(node.dataset.i)].shown.id;
    if (picked.has(id)) picked.delete(id);
    else picked.add(id);
    const on = picked.has(id);
    node.setAttribute("aria-selected", String(on));
    node.classList.toggle("chosen", on);
    onPick();
  });
  parent.append(grid);
  draw();
}

async function showPhotoPicker() {
  const album = photos.album;
  if (!album || !album.view || album.view.family) return;
  const epoch = photosEpoch;
  if (!photos.library) {
    let library;
    try {
      library = await invoke("photos_library");
    } catch (e) {
      if (albumsLive(epoch)) fail("photos-error", e);
      return;
    }
    if (!albumsLive(epoch)) return;
    photos.library = library || { own: [], family: null, familyError: null };
  }
  const offered = P.addable(photos.library.own || [], album.items);
  const body = sheet(t("albums.picker_title"));
  const picked = new Set();
  const go = h("button", { type: "button", className: "primary" }, [h("span", { text: I18n.count("albums.picker_add", 0) })]);
  go.disabled = true;
  if (offered.length === 0) {
    body.append(h("p", { className: "hint", text: t("albums.picker_none") }));
  } else {
    pickerGrid(body, offered, picked, () => {
      go.lastElementChild.textContent = I18n.count("albums.picker_add", picked.size);
      go.disabled = picked.size === 0;
    });
  }
  go.addEventListener("click", async () => {
    if (picked.size === 0) return;
    closeSheet();
    const tiles = offered.filter((tile) => picked.has(tile.shown.id));
    await changeMembers(album.view.id, album.view.name, tiles, true);
    if (albumsLive(epoch)) await refreshAlbums();
  });
  actions(go);
}

function showCoverPicker() {
  const album = photos.album;
  if (!album || !album.view || album.view.family) return;
  const view = album.view;
  const body = sheet(t("albums.cover_change"));
  const grid = h("div", { className: "picker-grid" });
  const auto = h("button", { type: "button", className: "picker-tile auto", "aria-pressed": String(!view.coverChosen) }, [
    h("b", { text: t("albums.cover_auto") }),
    h("span", { className: "hint", text: t("albums.cover_auto_hint") }),
  ]);
  auto.addEventListener("click", () => {
    closeSheet();
    makeCover(null);
  });
  grid.append(auto);
  for (const tile of P.tiles(album.items)) {
    const record = tile.shown;
    const node = h("button", { type: "button", className: "picker-tile", "aria-label": P.tileLabel(tile, false),
      "aria-pressed": String(!!view.coverChosen && view.cover === record.id) }, [h("img", { alt: "", draggable: "false", hidden: true })]);
    if (record.tone) node.style.setProperty("--tone", record.tone);
    paintCover(node.firstChild, record);
    node.addEventListener("click", () => {
      closeSheet();
      makeCover(tile);
    });
    grid.append(node);
  }
  body.append(grid);
  actions();
}

// ---- Add to album from the selection -------------------------------------------------------

function albumRow(parts, run) {
  const row = h("button", { type: "button", className: "toggle-row" }, parts);
  row.addEventListener("click", run);
  return row;
}

async function addToAlbum(tiles) {
  if (!tiles || tiles.length === 0) return;
  const epoch = photosEpoch;
  let list;
  try {
    list = await invoke("albums_list");
  } catch (e) {
    if (albumsLive(epoch)) fail("photos-error", e);
    return;
  }
  if (!albumsLive(epoch)) return;
  albumsPage.list = Array.isArray(list) ? list : [];
  const own = tiles.filter((tile) => !tile.shown.family);
  const body = sheet(t("albums.pick_title"));
  const rows = h("div", { className: "stack" });
  for (const album of albumsPage.list) {
    const cover = coverNode(album);
    cover.classList.add("small");
    rows.append(albumRow([cover, h("span", { className: "toggle-text" }, [h("b", { text: L.shownName(album.name) }),
      h("small", { className: "hint", text: I18n.count("albums.items", album.count) })])], async () => {
      closeSheet();
      if (own.length === 0) {
        photoNote(t("albums.family_refused"), "warn");
        return;
      }
      await changeMembers(album.id, album.name, tiles, true);
      clearSelection();
    }));
  }
  rows.append(albumRow([icon("plus"), h("b", { text: t("albums.pick_new") })], () =>
    showNewAlbum(async (id, name) => {
      await changeMembers(id, name, tiles, true);
      clearSelection();
    })));
  // A photo of the library stays where it is: the family album takes what is
  // uploaded or dropped in its own view, which the row's button opens.
  if (own.length && familyMember() && family.view.album) {
    const open = h("button", { type: "button", id: "albums-family-open", className: "outline small" }, [
      icon("image"),
      h("span", { text: t("albums.family_open") }),
    ]);
    open.addEventListener("click", () => {
      closeSheet();
      openFamily("album", null);
    });
    rows.append(h("h3", { text: t("albums.pick_family") }));
    rows.append(h("p", { className: "hint family-library", text: t("albums.family_library") }), open);
  }
  body.append(rows);
  actions();
}

// ---- the viewer -----------------------------------------------------------------------------

function albumViewerActions(tile) {
  if (!tile || !ownAlbumShown()) return [];
  const cover = h("button", { type: "button", className: "viewer-live", text: t("albums.make_cover") });
  cover.addEventListener("click", () => makeCover(tile));
  const remove = h("button", { type: "button", className: "viewer-live", text: t("albums.remove") });
  remove.addEventListener("click", () => {
    if (typeof closeViewer === "function") closeViewer();
    removeFromAlbum([tile]);
  });
  return [cover, remove];
}

photoActions.addToAlbum = addToAlbum;
photoActions.removeFromAlbum = removeFromAlbum;
photoActions.viewerActions = albumViewerActions;
photoActions.refreshAlbums = refreshAlbums;

// The album list goes with the account, on every road out of "ready"; the
// pane itself is emptied by the Photos screen.
stageLeaves.push(() => {
  albumsPage.list = [];
});

for (const item of document.querySelectorAll('#ridez .nav-item[data-view="albums"]')) {
  item.addEventListener("click", () => openAlbums());
}
