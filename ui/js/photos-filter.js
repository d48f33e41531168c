// The Photos pane's filter: the buttons of the timeline, album and Favorites
// headers, and the one menu they open with its four sections (show, kind,
// sort, order); and the family album shown as an album page.
"use strict";

// The album pages keep a filter of their own; the Favorites page shares the timeline's.
function currentFilter() {
  return photos.mode === "album" ? photos.prefs.album : photos.prefs.timeline;
}

function scopeShown() {
  return (photos.mode === "timeline" || photos.mode === "favorites") && !!(photos.library && photos.library.family);
}

function ownAlbumShown() {
  return photos.mode === "album" && !!photos.album && !!photos.album.view && !photos.album.view.family;
}

let filterOpener = null;

function filterButton(id) {
  const button = h("button", { type: "button", id, className: "outline small filter-button", "aria-haspopup": "menu",
    "aria-expanded": "false", "aria-label": t("photos.filter") }, [
    icon("filter"),
    h("span", { text: t("photos.filter") }),
    h("span", { className: "filter-dot", hidden: true }),
  ]);
  button.addEventListener("click", () => {
    if (filterMenu() && !filterMenu().hidden) closeFilterMenu(false);
    else openFilterMenu(button);
  });
  return button;
}

function paintFilterButtons() {
  const changed = P.filterChanged(currentFilter(), scopeShown() ? photos.prefs.scope : "all");
  for (const button of document.querySelectorAll(".filter-button")) {
    button.querySelector(".filter-dot").hidden = !changed;
    button.setAttribute("aria-label", t(changed ? "photos.filter_changed" : "photos.filter"));
  }
}

function filterMenu() {
  return $("photos-filter-menu");
}

function filterSections() {
  const filter = currentFilter();
  const sections = [];
  if (scopeShown()) {
    sections.push(["scope", "photos.show", photos.prefs.scope,
      [["all", "photos.all"], ["mine", "photos.mine"], ["family", "photos.family"]]]);
  }
  sections.push(["kind", "photos.kind", filter.kind,
    [["all", "photos.kind_all"], ["photos", "photos.kind_photos"], ["videos", "photos.kind_videos"]]]);
  sections.push(["sort", "photos.sort", filter.sort, [["taken", "photos.sort_taken"], ["uploaded", "photos.sort_uploaded"]]]);
  sections.push(["order", "photos.order", filter.order,
    [["newest", "photos.order_newest"], ["oldest", "photos.order_oldest"]]]);
  return sections;
}

function renderFilterMenu() {
  let menu = filterMenu();
  if (!menu) {
    menu = h("div", { id: "photos-filter-menu", className: "menu filter-menu", role: "menu", hidden: true });
    menu.addEventListener("keydown", filterKeys);
    document.body.append(menu);
  }
  const groups = filterSections().map(([part, title, now, choices]) => {
    const items = choices.map(([value, label]) => {
      const on = value === now;
      const item = h("button", { type: "button", role: "menuitemradio", "aria-checked": String(on), tabindex: "-1",
        "data-part": part, "data-value": value }, [
        h("span", { className: "filter-check" }, [on ? icon("check") : null]),
        h("span", { text: t(label) }),
      ]);
      item.addEventListener("click", () => chooseFilter(part, value));
      return item;
    });
    return h("div", { className: "filter-group", role: "group", "aria-label": t(title) }, [
      h("div", { className: "filter-title", "aria-hidden": "true", text: t(title) }),
      ...items,
    ]);
  });
  menu.replaceChildren(...groups);
  return menu;
}

function openFilterMenu(button) {
  const menu = renderFilterMenu();
  menu.hidden = false;
  filterOpener = button;
  for (const b of document.querySelectorAll(".filter-button")) b.setAttribute("aria-expanded", String(b === button));
  const at = button.getBoundingClientRect();
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  menu.style.left = `${Math.max(8, Math.min(at.right - width, window.innerWidth - width - 8))}px`;
  menu.style.top = `${Math.min(at.bottom + 6, window.innerHeight - height - 8)}px`;
  const items = [...menu.querySelectorAll("[role=menuitemradio]")];
  (items.find((i) => i.getAttribute("aria-checked") === "true") || items[0]).focus();
}

function closeFilterMenu(refocus) {
  const menu = filterMenu();
  if (menu) menu.hidden = true;
  for (const b of document.querySelectorAll(".filter-button")) b.setAttribute("aria-expanded", "false");
  if (refocus && filterOpener && filterOpener.isConnected) filterOpener.focus();
}

function chooseFilter(part, value) {
  if (part === "scope") photos.prefs.scope = value;
  else {
    const key = photos.mode === "album" ? "album" : "timeline";
    photos.prefs[key] = P.filterOf({ ...currentFilter(), [part]: value });
  }
  savePrefs();
  rebuild();
  paintFilterButtons();
  const menu = filterMenu();
  if (!menu || menu.hidden) return;
  renderFilterMenu();
  const chosen = menu.querySelector(`[data-part="${part}"][data-value="${value}"]`);
  if (chosen) chosen.focus();
}

function filterKeys(event) {
  const items = [...filterMenu().querySelectorAll("[role=menuitemradio]")];
  const at = items.indexOf(document.activeElement);
  let next = null;
  switch (event.key) {
    case "ArrowDown": next = items[(at + 1) % items.length]; break;
    case "ArrowUp": next = items[(at - 1 + items.length) % items.length]; break;
    case "Home": next = items[0]; break;
    case "End": next = items[items.length - 1]; break;
    case "Escape":
      closeFilterMenu(true);
      break;
    case "Tab":
      closeFilterMenu(false);
      return;
    default:
      return;
  }
  event.preventDefault();
  event.stopPropagation();
  if (next) next.focus();
}

document.addEventListener("mousedown", (event) => {
  const menu = filterMenu();
  if (!menu || menu.hidden) return;
  const target = event.target instanceof Element ? event.target : null;
  if (target && (target.closest("#photos-filter-menu") || target.closest(".filter-button"))) return;
  closeFilterMenu(false);
});

// The family album as an album page, changed only in its own folder view.
async function openFamilyAlbumGrid() {
  if (!photos.library) await loadPhotos();
  const album = photos.library && photos.library.family;
  const items = (album && album.items) || [];
  const nav = $("album-nav");
  const name = (nav && nav.textContent.trim()) || t("albums.family");
  photos.album = { view: { id: null, name, count: items.length, family: true }, items };
  if (typeof setPhotosMode === "function") setPhotosMode("album");
  else photos.mode = "album";
  if (typeof renderAlbumHead === "function") renderAlbumHead();
  rebuild();
}
