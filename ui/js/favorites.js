// Favorites in the Photos pane: the viewer's heart, the selection's Add and
// Remove, the small hearts of the grid, the Favorites card and page. The core
// holds the set; a mark shows at once and the core's answer is the truth.
"use strict";

const favorites = { loaded: false, ids: new Set(), pending: false, waiting: null, max: 15000 };

function tileIsFavorite(tile) {
  return !!tile && P.favoriteTile(favorites.ids, tile);
}

function favoriteTilesNow() {
  if (!photos.library || !favorites.loaded) return null;
  return P.favoriteTiles(P.arrange(P.tiles(P.scoped(photos.library, "all")), P.DEFAULT_FILTER), favorites.ids);
}

async function loadFavorites() {
  const epoch = photosEpoch;
  let view;
  try {
    view = await invoke("favorites_view");
  } catch (_) {
    // Before sign-in, say: the next opening of the pane asks again.
    return;
  }
  if (epoch === photosEpoch) applyFavorites(view);
}

function applyFavorites(view) {
  if (!view || !Array.isArray(view.ids)) return;
  const changed = !favorites.loaded || view.ids.length !== favorites.ids.size || view.ids.some((id) => !favorites.ids.has(id));
  favorites.loaded = true;
  favorites.ids = new Set(view.ids);
  favorites.pending = !!view.pending;
  favorites.waiting = view.waiting || null;
  if (Number.isInteger(view.max)) favorites.max = view.max;
  if (view.notice) tellFavorites(view.notice);
  paintFavorites(changed);
}

function tellFavorites(notice) {
  const note = P.favoriteNote(notice, favorites.max);
  if (note) {
    if (photos.shown) photoNote(note.text, note.tone);
    else showNote(note);
    if (note.tone === "warn" && typeof viewerOpen === "function" && viewerOpen() && typeof viewerStatus === "function") {
      viewerStatus(note.text);
    }
  }
  // The core drops the notice, so no later view says it again.
  invoke("favorites_dismiss").catch(() => {});
}

function paintFavorites(changed) {
  if (!photos.shown) return;
  if (changed && photos.mode === "favorites") rebuild();
  else if (changed) paintTileHearts();
  if (changed && photos.mode === "albums") paintFavoritesCard();
  renderBar();
  paintViewerHeart();
  paintFavoritesLine();
}

async function setFavorites(ids, on, told = null) {
  if (!favorites.loaded || !ids || ids.length === 0) return "same";
  const guess = new Set(favorites.ids);
  for (const id of ids) {
    if (on) guess.add(id);
    else guess.delete(id);
  }
  favorites.ids = guess;
  paintFavorites(true);
  const epoch = photosEpoch;
  try {
    const answer = await invoke("favorites_set", { ids, on, told });
    if (epoch !== photosEpoch) return "failed";
    applyFavorites(answer && answer.view);
    return answer ? answer.outcome : "failed";
  } catch (e) {
    if (epoch !== photosEpoch) return "failed";
    fail("photos-error", e);
    loadFavorites();
    return "failed";
  }
}

function toggleFavorite(tile) {
  if (!tile) return undefined;
  return setFavorites(P.tileFiles([tile]), !tileIsFavorite(tile), null);
}

async function favoriteChosen(on) {
  const plan = P.favoritePlan(chosenTiles(), favorites.ids);
  const result = on
    ? await setFavorites(plan.addFiles, true, plan.add)
    : await setFavorites(plan.removeFiles, false, plan.remove);
  if (result === "changed" || result === "same") clearSelection();
}

function favoriteMenuItems() {
  if (!favorites.loaded) return [];
  const plan = P.favoritePlan(chosenTiles(), favorites.ids);
  const items = [];
  if (plan.add > 0) items.push({ label: t("favorites.add"), icon: "heart", run: () => favoriteChosen(true) });
  if (plan.remove > 0) items.push({ label: t("favorites.remove"), icon: "heart", run: () => favoriteChosen(false) });
  return items;
}

function paintFavoriteButtons() {
  const add = $("photos-favorite");
  const remove = $("photos-unfavorite");
  if (!add || !remove) return;
  const plan = favorites.loaded ? P.favoritePlan(chosenTiles(), favorites.ids) : { add: 0, remove: 0 };
  add.hidden = !(plan.add > 0);
  remove.hidden = !(plan.remove > 0);
}

// ---- hearts -------------------------------------------------------------------------

function heartBadge() {
  return h("span", { className: "ptile-badge favorite", "aria-hidden": "true" }, [icon("heart")]);
}

function paintTileHeart(node, tile) {
  const on = tileIsFavorite(tile);
  const badge = node.querySelector(".ptile-badge.favorite");
  if (on && !badge) node.append(heartBadge());
  else if (!on && badge) badge.remove();
  node.setAttribute("aria-label", P.tileLabel(tile, on));
}

function paintTileHearts() {
  for (const node of document.querySelectorAll("#photos-grid .ptile")) {
    const tile = photos.tiles[Number(node.dataset.index)];
    if (tile) paintTileHeart(node, tile);
  }
}

function paintViewerHeart() {
  const heart = $("viewer-heart");
  if (!heart) return;
  const at = typeof viewer !== "undefined" && viewer ? viewer.index : -1;
  const on = tileIsFavorite(photos.tiles[at]);
  heart.setAttribute("aria-pressed", String(on));
  heart.setAttribute("aria-label", t(on ? "favorites.remove" : "favorites.add"));
  heart.title = t(on ? "favorites.remove" : "favorites.add");
  heart.disabled = !favorites.loaded;
}

// ---- the card and the page ------------------------------------------------------------------

function favoritesCard() {
  const list = favoriteTilesNow();
  const cover = h("div", { className: "album-cover favorites-cover" });
  if (list && list.length) {
    const record = list[0].shown;
    if (record.tone) cover.style.setProperty("--tone", record.tone);
    const img = h("img", { alt: "", draggable: "false", hidden: true });
    cover.append(img);
    paintCover(img, record);
  } else {
    cover.append(icon("heart"));
  }
  const line = list ? I18n.count("albums.items", list.length) : "\u2026";
  const card = h("button", { type: "button", id: "albums-favorites", className: "album-card favorites", role: "listitem",
    "aria-label": t("favorites.card", { count: line }) }, [
    cover,
    h("b", { text: t("favorites.title") }),
    h("span", { className: "hint", text: line }),
  ]);
  card.addEventListener("click", () => openFavorites());
  return card;
}

function paintFavoritesCard() {
  const old = $("albums-favorites");
  if (!old) return;
  const focused = document.activeElement === old;
  const card = favoritesCard();
  old.replaceWith(card);
  if (focused) card.focus();
}

function openFavorites() {
  setPhotosMode("favorites");
  renderFavoritesHead();
  if (photos.library) rebuild();
  else loadPhotos();
  $("photos-grid").focus({ preventScroll: true });
}

function renderFavoritesHead() {
  $("album-head").replaceChildren(
    backButton(),
    h("h1", { text: t("favorites.title") }),
    h("span", { id: "favorites-count", className: "hint head-count" }),
    h("span", { className: "spacer" }),
    filterButton("favorites-filter"),
    sizeButtons("album-smaller", "album-larger"),
  );
  applySize();
  paintFilterButtons();
}

function paintFavoritesCount() {
  const count = $("favorites-count");
  if (count) count.textContent = photos.tiles.length ? I18n.count("photos.items", photos.tiles.length) : "";
}

function paintFavoritesLine() {
  const line = $("favorites-line");
  const only = $("favorites-only");
  if (!line || !only) return;
  const page = photos.mode === "favorites";
  const why = page ? P.favoriteWaiting(favorites) : "";
  line.className = "note tone-warn";
  line.textContent = why;
  line.hidden = !why;
  only.hidden = !page;
}

listen("favorites", (view) => applyFavorites(view));
// Nothing of an earlier account's set shows, however the stage was left.
stageLeaves.push(() => {
  Object.assign(favorites, { loaded: false, ids: new Set(), pending: false, waiting: null });
});
