// The Photos grid's selection: clicks with their modifiers, the keys, the
// active tile, the bar at the pane's bottom with its actions, the tile and
// share menus, saving and moving to the trash. The album screens fill the
// hooks of `photoActions`.
"use strict";

const photoActions = { addToAlbum: null, removeFromAlbum: null, viewerActions: null, refreshAlbums: null };

function chosenTiles() {
  return photos.tiles.filter((tile) => photos.selected.has(tile.shown.id));
}

// An action's note stays for a few seconds, across the library's reload that
// follows the action, or until the next note takes its place.
const PHOTO_NOTE_MS = 6000;
let photoNoteTimer = null;

function photoNote(text, tone = "info") {
  clearTimeout(photoNoteTimer);
  photoNoteTimer = null;
  if (!text) {
    paintLibraryNote();
    return;
  }
  const note = $("photos-note");
  note.className = "note tone-" + tone;
  note.textContent = text;
  note.hidden = false;
  photoNoteTimer = setTimeout(() => {
    photoNoteTimer = null;
    paintLibraryNote();
  }, PHOTO_NOTE_MS);
}

function photoNoteHeld() {
  return photoNoteTimer !== null;
}

// ---- the bar -----------------------------------------------------------------------

function barButton(id, label, iconName, run, primary = false) {
  const button = h("button", { type: "button", id, className: primary ? "primary small" : "ghost small" }, [
    iconName ? icon(iconName) : null,
    h("span", { text: label }),
  ]);
  button.addEventListener("click", () => run(button));
  return button;
}

function buildBar() {
  const bar = h("div", { id: "photos-bar", className: "photos-bar", role: "toolbar", "aria-label": t("photos.grid"), hidden: true }, [
    h("span", { id: "photos-bar-count", className: "photos-bar-count", "aria-live": "polite" }),
    barButton("photos-share", t("photos.share"), "share", (button) => {
      const box = button.getBoundingClientRect();
      popMenu(shareItems(), box.left, box.top - 8 - 2 * 44);
    }),
    barButton("photos-album", t("photos.album_add"), "image", () => photoActions.addToAlbum?.(chosenTiles())),
    barButton("photos-album-remove", t("albums.remove"), "close", () => photoActions.removeFromAlbum?.(chosenTiles())),
    barButton("photos-favorite", t("favorites.add"), "heart", () => {
      if (typeof favoriteChosen === "function") favoriteChosen(true);
    }),
    barButton("photos-unfavorite", t("favorites.remove"), "heart", () => {
      if (typeof favoriteChosen === "function") favoriteChosen(false);
    }),
    barButton("photos-delete", t("photos.delete"), "trash", () => trashPhotos()),
    barButton("photos-done", t("photos.done"), null, () => clearSelection(), true),
  ]);
  $("photos").append(bar);
}

function renderBar() {
  const n = photos.selected.size;
  $("photos-bar").hidden = n === 0;
  $("photos-bar-count").textContent = n ? I18n.count("photos.selected", n) : "";
  $("photos-album").hidden = !photoActions.addToAlbum || photos.mode === "album";
  $("photos-album-remove").hidden = !ownAlbumShown();
  if (typeof paintFavoriteButtons === "function") paintFavoriteButtons();
  else $("photos-favorite").hidden = $("photos-unfavorite").hidden = true;
}

function paintSelection() {
  for (const node of $("photos-grid").querySelectorAll(".ptile")) {
    const tile = photos.tiles[Number(node.dataset.index)];
    const on = !!tile && photos.selected.has(tile.shown.id);
    node.classList.toggle("chosen", on);
    node.setAttribute("aria-selected", String(on));
  }
  renderBar();
}

function clearSelection() {
  photos.selected = new Set();
  photos.anchor = null;
  paintSelection();
}

// ---- the active tile ------------------------------------------------------------------

function setActive(i, scroll = true) {
  const grid = $("photos-grid");
  for (const node of grid.querySelectorAll(".ptile.active")) node.classList.remove("active");
  photos.active = i;
  let node = tileAt(i);
  if (!node) {
    const box = boxOf(i);
    if (box) fillSection(box);
    node = tileAt(i);
  }
  if (!node) return;
  node.classList.add("active");
  grid.setAttribute("aria-activedescendant", node.id);
  if (scroll) showTile(node);
}

// Scrolls the pane just far enough, clear of the sticky header and the bar.
function showTile(node) {
  const pane = $("photos");
  const head = pageShown() ? $("album-head") : $("photos-head");
  const bar = $("photos-bar");
  const paneBox = pane.getBoundingClientRect();
  const box = node.getBoundingClientRect();
  // Whole pixels outward: the pane scrolls by whole pixels only.
  const top = Math.floor(box.top - paneBox.top + pane.scrollTop);
  const bottom = Math.ceil(box.bottom - paneBox.top + pane.scrollTop);
  const covered = (el) => (el && !el.hidden ? Math.max(0, Math.ceil(el.getBoundingClientRect().height)) : 0);
  pane.scrollTop = P.scrollToShow(pane.scrollTop, pane.clientHeight, top, bottom, covered(head), covered(bar));
}

function choose(i, { shift = false, toggle = false } = {}) {
  const tile = photos.tiles[i];
  if (!tile) return;
  const next = P.select(photos.selected, photos.anchor, tile.shown.id, photos.order, shift, toggle);
  photos.selected = next.selected;
  photos.anchor = next.anchor;
  setActive(i, false);
  paintSelection();
}

const viewerOn = (i) => {
  if (typeof openViewer === "function" && i >= 0) openViewer(i);
};

// ---- the mouse and the keys on the grid -------------------------------------------------

function tileIndexOf(event) {
  const node = event.target instanceof Element ? event.target.closest(".ptile") : null;
  return node ? Number(node.dataset.index) : -1;
}

// Centres on screen. A tile without its element (a day not made yet, or let
// go far from view) lies far above the active tile when it comes before it,
// far below when after, each a row of its own in order.
function centres() {
  const out = [];
  const at = photos.active < 0 ? 0 : photos.active;
  for (let i = 0; i < photos.tiles.length; i++) {
    const node = tileAt(i);
    if (node) {
      const box = node.getBoundingClientRect();
      out.push({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
    } else {
      out.push({ x: 0, y: (i < at ? -1e9 : 1e9) + 4 * i });
    }
  }
  return out;
}

function gridKeys(event) {
  if (photos.tiles.length === 0) return;
  const mod = event.ctrlKey || event.metaKey;
  const key = event.key;
  if (mod && (key === "a" || key === "A")) {
    event.preventDefault();
    photos.selected = new Set(photos.order);
    paintSelection();
  } else if (key === "Escape") {
    event.preventDefault();
    clearSelection();
  } else if (key === "Enter" || key === " ") {
    event.preventDefault();
    viewerOn(photos.active);
  } else if (key === "Delete" || (mod && key === "Backspace")) {
    event.preventDefault();
    if (photos.selected.size > 0) trashPhotos();
  } else if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"].includes(key)) {
    event.preventDefault();
    const to = P.move(centres(), photos.active < 0 ? 0 : photos.active, key);
    if (to === null) return;
    setActive(to);
    if (event.shiftKey) {
      const next = P.select(photos.selected, photos.anchor, photos.tiles[to].shown.id, photos.order, true, false);
      photos.selected = next.selected;
      photos.anchor = next.anchor;
      paintSelection();
    }
  }
}

function wireGrid(grid) {
  grid.addEventListener("click", (event) => {
    const i = tileIndexOf(event);
    if (i >= 0) choose(i, { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey });
  });
  grid.addEventListener("dblclick", (event) => viewerOn(tileIndexOf(event)));
  grid.addEventListener("contextmenu", (event) => {
    const i = tileIndexOf(event);
    if (i < 0) return;
    event.preventDefault();
    if (!photos.selected.has(photos.tiles[i].shown.id)) choose(i);
    popMenu(tileMenu(), event.clientX, event.clientY);
  });
  grid.addEventListener("focus", () => {
    if (photos.active < 0 && photos.tiles.length > 0) setActive(0);
  });
  grid.addEventListener("keydown", gridKeys);
}

// ---- menus ---------------------------------------------------------------------------

function popMenu(items, x, y) {
  const menu = $("context-menu");
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", t("menu.label"));
  menu.replaceChildren(...items.map((item) => {
    const button = h("button", { type: "button", role: "menuitem", className: item.danger ? "danger-text" : null,
      disabled: !!item.disabled }, [icon(item.icon), h("span", { text: item.label })]);
    button.addEventListener("click", () => {
      hideMenu();
      item.run();
    });
    return button;
  }));
  menu.hidden = false;
  const box = menu.getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - box.width - 8)) + "px";
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - box.height - 8)) + "px";
  const first = [...menu.querySelectorAll("button")].find((b) => !b.disabled);
  if (first) first.focus();
}

function shareItems() {
  return [
    { label: t("photos.save"), icon: "download", run: savePhotos },
    {
      label: t("photos.share_person"),
      icon: "users",
      run: () => {
        const list = chosenTiles();
        if (list.length === 1 && !list[0].shown.family && typeof showShare === "function") {
          const r = list[0].shown;
          showShare({ id: r.id, name: r.name, folder: false });
        } else photoNote(t("photos.share_one"), "info");
      },
    },
  ];
}

function tileMenu() {
  const items = [{ label: t("viewer.label"), icon: "image", run: () => viewerOn(photos.active) }, ...shareItems()];
  if (ownAlbumShown()) {
    items.push({ label: t("albums.remove"), icon: "close", run: () => photoActions.removeFromAlbum?.(chosenTiles()) });
  } else if (photos.mode !== "album" && photoActions.addToAlbum) {
    items.push({ label: t("photos.album_add"), icon: "plus", run: () => photoActions.addToAlbum(chosenTiles()) });
  }
  if (typeof favoriteMenuItems === "function") items.push(...favoriteMenuItems());
  items.push({ label: t("photos.delete"), icon: "trash", danger: true, run: trashPhotos });
  return items;
}

// ---- saving and the trash -----------------------------------------------------------------

async function savePhotos() {
  const files = chosenTiles().flatMap((tile) => [tile.shown, ...tile.companions]);
  const own = files.filter((f) => !f.family).map((f) => f.id);
  const family = files.filter((f) => f.family).map((f) => f.id);
  fail("photos-error", "");
  try {
    if (own.length) await invoke("download", { ids: own, ask: true });
    if (family.length) {
      const share = photos.library && photos.library.family && photos.library.family.share;
      if (share) await invoke("share_download", { share, ids: family, ask: true });
      else await invoke("download", { ids: family, ask: true });
    }
  } catch (e) {
    fail("photos-error", e);
  }
}

async function trashPhotos() {
  const plan = P.trashPlan(chosenTiles());
  const words = P.trashWords(plan);
  fail("photos-error", "");
  if (plan.count === 0) {
    photoNote(words.refused, "warn");
    return;
  }
  const text = [words.text, words.refused].filter(Boolean).join(" ");
  const yes = await ask({ title: words.title, text, ok: t("photos.trash_ok"), danger: true });
  if (!yes) return;
  // Both answers speak; the success only when neither gave anything up.
  const notes = [];
  let dropped = false;
  let failure = null;
  const heard = (report) => {
    const note = L.changeNote(report);
    if (note) notes.push(note);
    if (report && Array.isArray(report.dropped) && report.dropped.length) dropped = true;
  };
  try {
    if (plan.own.length) heard(await invoke("change", { action: "trash", ids: plan.own }));
    if (plan.family.length) heard(await invoke("family_change", { space: "album", action: "trash", ids: plan.family }));
    const texts = notes.map((n) => n.text);
    let warn = plan.refused > 0 || notes.some((n) => n.tone !== "info");
    if (!dropped) texts.unshift([words.done, words.refused].filter(Boolean).join(" "));
    else warn = true;
    photoNote(texts.join(" "), warn ? "warn" : "info");
    clearSelection();
  } catch (e) {
    failure = e;
  }
  // Reading the library empties the error line: what went wrong is said after it.
  const epoch = photosEpoch;
  await loadPhotos();
  if (failure !== null && epoch === photosEpoch) fail("photos-error", failure);
}
