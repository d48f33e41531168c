// The photo viewer: one tile of the grid at a time over the whole window, in
// the grid's order. What is at hand shows at once (the thumbnail, else the
// placeholder), then the preview; a picture without one that the window draws
// comes from its private copy, and so does a video. Every tile shown raises
// `ask`: an answer for an older one is dropped before it touches the screen.
"use strict";

const viewer = { index: -1, shownId: null, ask: 0, media: null, live: null, returnTop: 0 };

// Types this window decodes itself; larger files are not fetched whole for a look.
const DRAWN_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/heic", "image/heif", "image/avif"];
const DRAWN_LIMIT = 80000000;

const displayable = (record) =>
  DRAWN_TYPES.includes(String(record.mediaType || "").toLowerCase()) && Number(record.size) < DRAWN_LIMIT;
const photoRef = (record) => ({ id: record.id, family: !!record.family });
const mediaUrl = (token) => window.__RIDEZ__.convertFileSrc(String(token), "zovuroze");
// Videos come from the program's loopback listener: this web view plays media
// from no custom scheme. A page without one gets the scheme's address.
const videoUrl = (token) => {
  const origin = window.__RIDEZ__.mediaOrigin;
  return origin ? `${origin}/${encodeURIComponent(String(token))}` : mediaUrl(token);
};
const shownTile = () => photos.tiles[viewer.index] || null;

function viewerButton(id, iconName, label, extra = "") {
  return h("button", { type: "button", id, className: ("icon viewer-button " + extra).trim(), "aria-label": label, title: label },
    [icon(iconName)]);
}

function viewerDialog() {
  let dialog = $("viewer");
  if (dialog) return dialog;
  const heart = viewerButton("viewer-heart", "heart", t("favorites.add"), "viewer-heart");
  heart.setAttribute("aria-pressed", "false");
  const info = viewerButton("viewer-info-button", "info", t("viewer.info"));
  info.setAttribute("aria-pressed", "false");
  const live = h("button", { type: "button", id: "viewer-live", className: "viewer-live", "aria-label": t("viewer.play_live"),
    hidden: true, text: t("photos.live_badge") });
  const prev = h("button", { type: "button", id: "viewer-prev", className: "viewer-nav left", "aria-label": t("viewer.previous"), text: "\u2039" });
  const next = h("button", { type: "button", id: "viewer-next", className: "viewer-nav right", "aria-label": t("viewer.next"), text: "\u203A" });
  const video = h("video", { id: "viewer-video", className: "viewer-video", controls: true, playsinline: true, hidden: true });
  const img = h("img", { id: "viewer-img", className: "viewer-img", alt: "", hidden: true });
  dialog = h("dialog", { id: "viewer", className: "viewer", "aria-label": t("viewer.label"), tabindex: "-1" }, [
    h("div", { className: "viewer-top" }, [
      viewerButton("viewer-close", "close", t("viewer.close")),
      h("div", { className: "viewer-title" }, [h("span", { id: "viewer-name" }), h("small", { id: "viewer-when" })]),
      h("span", { className: "spacer" }),
      h("div", { id: "viewer-extra", className: "row" }),
      live,
      heart,
      info,
    ]),
    h("div", { className: "viewer-body" }, [
      h("div", { className: "viewer-stage" }, [
        h("img", { id: "viewer-blur", className: "viewer-blur", alt: "", hidden: true }),
        img,
        video,
        h("p", { id: "viewer-status", className: "viewer-status", role: "status", hidden: true }),
        prev,
        next,
      ]),
      h("aside", { id: "viewer-info", className: "viewer-info", hidden: true }, [
        h("h2", { text: t("info.title") }),
        h("dl", { id: "viewer-facts" }),
      ]),
    ]),
  ]);
  document.body.append(dialog);
  $("viewer-close").addEventListener("click", closeViewer);
  prev.addEventListener("click", () => viewerStep(-1));
  next.addEventListener("click", () => viewerStep(1));
  live.addEventListener("click", playLive);
  info.addEventListener("click", toggleInfo);
  heart.addEventListener("click", () => {
    const tile = shownTile();
    if (tile && typeof toggleFavorite === "function") toggleFavorite(tile);
  });
  // A type this web view cannot draw, or a copy that will not load: the
  // stage would stay blank.
  img.addEventListener("error", () => {
    if (!img.getAttribute("src") || Number(img.dataset.ask) !== viewer.ask) return;
    img.hidden = true;
    viewerStatus(t("viewer.no_preview"));
  });
  // The blurred quick picture is larger than the sharp one by its blur: once
  // the sharp one is drawn it goes, or its edge shows around it.
  img.addEventListener("load", () => {
    if (Number(img.dataset.ask) === viewer.ask) $("viewer-blur").hidden = true;
  });
  video.addEventListener("ended", () => {
    if (viewer.live) stopMedia();
  });
  // The video's own size, once it says: it wins over the record's, which
  // for pixels that are not square is the stored size, not the shown one.
  video.addEventListener("resize", () => {
    if (video.getAttribute("src")) shapeVideo(video, video.videoWidth, video.videoHeight);
  });
  // Until its first frame is drawn in its shown shape the video stays out of
  // sight and the stand-in shows; then the stand-in goes, or its blurred edge
  // shows around the video.
  video.addEventListener("loadeddata", () => {
    if (!video.getAttribute("src")) return;
    shapeVideo(video, video.videoWidth, video.videoHeight);
    video.classList.remove("sizing");
    $("viewer-blur").hidden = true;
  });
  dialog.addEventListener("keydown", viewerKeys);
  dialog.addEventListener("close", () => {
    stopMedia();
    backToGrid();
  });
  return dialog;
}

function viewerOpen() {
  const dialog = $("viewer");
  return !!dialog && dialog.open;
}

function openViewer(i) {
  if (!Number.isInteger(i) || !photos.tiles[i]) return;
  const dialog = viewerDialog();
  if (!dialog.open) {
    viewer.returnTop = $("photos").scrollTop;
    dialog.showModal();
  }
  showAt(i);
  dialog.focus();
}

function closeViewer() {
  const dialog = $("viewer");
  if (dialog && dialog.open) dialog.close();
}

function viewerStep(delta) {
  const to = viewer.index + delta;
  if (viewerOpen() && to >= 0 && to < photos.tiles.length) showAt(to);
}

// After the tiles changed: the same file where it is now, texts only; else
// the tile now at the old position, or the last; nothing left closes.
function refreshViewer() {
  if (!viewerOpen()) return;
  const at = photos.index.get(viewer.shownId);
  if (at !== undefined) showAt(at, true);
  else if (photos.tiles.length === 0) closeViewer();
  else showAt(Math.min(viewer.index, photos.tiles.length - 1));
}

function viewerStatus(text) {
  const line = $("viewer-status");
  if (!line) return;
  line.textContent = text || "";
  line.hidden = !text;
}

// A note of something done from the viewer, over the picture for as long as
// the pane's note stays; a later status of the viewer's own replaces it.
let viewerNoteTimer = null;
function viewerNote(text) {
  if (!viewerOpen() || !text) return;
  viewerStatus(text);
  clearTimeout(viewerNoteTimer);
  viewerNoteTimer = setTimeout(() => {
    viewerNoteTimer = null;
    if ($("viewer-status") && $("viewer-status").textContent === text) viewerStatus("");
  }, PHOTO_NOTE_MS);
}

function paintHeart() {
  if (typeof paintViewerHeart === "function") paintViewerHeart();
  else $("viewer-heart").disabled = true;
}

function showAt(i, keep = false) {
  const tile = photos.tiles[i];
  if (!tile) return;
  const record = tile.shown;
  const same = keep && record.id === viewer.shownId;
  viewer.index = i;
  viewer.shownId = record.id;
  // A refresh of the file shown keeps its answers coming: the copy of a
  // video may still be on its way while the library is read again.
  if (!same) viewer.ask += 1;
  const ask = viewer.ask;

  const n = photos.tiles.length;
  $("viewer-name").textContent = L.shownName(record.name || "");
  $("viewer-when").textContent = `${P.takenText(record.takenMs)} · ${t("viewer.position", { i: i + 1, n })}`;
  $("viewer-prev").disabled = i === 0;
  $("viewer-next").disabled = i === n - 1;
  $("viewer-live").hidden = !(tile.live && P.liveVideo(tile));
  const extra = typeof photoActions.viewerActions === "function" ? photoActions.viewerActions(tile) : null;
  $("viewer-extra").replaceChildren(...(Array.isArray(extra) ? extra : []));
  paintHeart();
  setActive(i);
  viewer.returnTop = $("photos").scrollTop;
  if (!$("viewer-info").hidden) fillInfo(tile);
  if (same) return;

  stopMedia();
  const blur = $("viewer-blur");
  const quick = thumbCache.get(thumbKey(record)) || blurCache.get(record.id) || null;
  if (quick) {
    blur.src = quick;
    blur.hidden = false;
  } else {
    blur.removeAttribute("src");
    blur.hidden = true;
  }
  const img = $("viewer-img");
  img.hidden = true;
  img.removeAttribute("src");
  viewerStatus(t("viewer.loading"));

  if (P.isVideo(record.mediaType)) playVideo(record, ask, true).then((played) => played && ahead(i));
  else showPicture(record, ask).then((shown) => shown && ahead(i));
}

// True when the picture was put on the stage.
async function showPicture(record, ask) {
  try {
    let url = await invoke("photo_preview", { item: photoRef(record) });
    if (ask !== viewer.ask) return false;
    if (!isPicture(url)) {
      if (!displayable(record)) {
        viewerStatus(t("viewer.no_preview"));
        return false;
      }
      const token = await invoke("photo_media", { item: photoRef(record) });
      if (ask !== viewer.ask) return false;
      url = mediaUrl(token);
    }
    const img = $("viewer-img");
    img.dataset.ask = String(ask);
    img.src = url;
    img.hidden = false;
    viewerStatus("");
    return true;
  } catch (e) {
    if (ask === viewer.ask) viewerStatus(t("viewer.failed", { error: String(e) }));
    return false;
  }
}

// The neighbours' previews, so that the next step finds them in the core's cache.
function ahead(i) {
  for (const j of [i + 1, i - 1]) {
    const tile = photos.tiles[j];
    if (!tile || P.isVideo(tile.shown.mediaType)) continue;
    invoke("photo_preview", { item: photoRef(tile.shown) }).catch(() => {});
  }
}

// How long a playing video's time may stand still, with the bytes ahead of
// it loaded, before it is loaded again.
const VIDEO_STALL_MS = 2000;

// Plays a video once it can play through, and keeps it playing. This web
// view's player can stay paused for buffering that ended while it changed
// state, though every byte has come: the element says it plays and its time
// stands. A play or a seek does not always free it; a new player does, so the
// element loads its address again and goes on from where it stood. `current`
// is false once the element shows something else, which ends the watch.
function playWhenReady(video, current) {
  const playOnceReady = () => {
    video.oncanplaythrough = () => {
      video.oncanplaythrough = null;
      if (!current()) return;
      const started = video.play();
      if (started && typeof started.catch === "function") started.catch(() => {});
    };
  };
  playOnceReady();
  let at = -1;
  let since = Date.now();
  const watch = setInterval(() => {
    if (!current()) {
      clearInterval(watch);
      return;
    }
    const time = video.currentTime;
    if (video.paused || video.ended || video.seeking || video.error || time !== at) {
      at = time;
      since = Date.now();
      return;
    }
    if (Date.now() - since < VIDEO_STALL_MS || !loadedAhead(video, time)) return;
    video.onloadedmetadata = () => {
      video.onloadedmetadata = null;
      if (current()) video.currentTime = time;
    };
    playOnceReady();
    video.load();
  }, VIDEO_STALL_MS / 4);
}

// True when the loaded bytes reach a second past `time`, or the end.
function loadedAhead(video, time) {
  const wanted = Math.min(time + 1, video.duration || Infinity);
  for (let i = 0; i < video.buffered.length; i++)
    if (video.buffered.start(i) <= time && video.buffered.end(i) >= wanted - 0.05) return true;
  return false;
}

// The video's box in the video's own shape from the start, while its frames
// are on their way: the record's width and height, then the video's. A box
// of any other shape (an element's default is 2:1) gets the first frame
// drawn stretched into it. Without a size the box is the whole stage.
function shapeVideo(video, width, height) {
  if (width > 0 && height > 0) {
    video.style.setProperty("--shape", String(width / height));
    video.classList.add("shaped");
  } else {
    video.style.removeProperty("--shape");
    video.classList.remove("shaped");
  }
}

// A video from its private copy: the tile's own with controls, or a Live
// Photo's without. True when it plays.
async function playVideo(file, ask, controls) {
  viewer.media = file.id;
  let token;
  try {
    token = await invoke("photo_media", { item: photoRef(file) });
  } catch (e) {
    if (ask !== viewer.ask) return false;
    if (viewer.live) stopMedia();
    viewerStatus(t("viewer.failed", { error: String(e) }));
    return false;
  }
  if (ask !== viewer.ask) return false;
  const video = $("viewer-video");
  const url = videoUrl(token);
  // A video this window cannot play says so, and how to keep it; the error of
  // a source that was since replaced says nothing.
  video.onerror = () => {
    if (ask !== viewer.ask || video.getAttribute("src") !== url) return;
    stopMedia();
    viewerStatus(t("viewer.failed", { error: t("viewer.cannot_play") }));
  };
  playWhenReady(video, () => ask === viewer.ask && video.getAttribute("src") === url);
  shapeVideo(video, Number(file.width), Number(file.height));
  video.classList.add("sizing");
  video.src = url;
  video.controls = controls;
  video.hidden = false;
  viewerStatus("");
  return true;
}

function playLive() {
  const tile = shownTile();
  const video = tile && tile.live ? P.liveVideo(tile) : null;
  if (!video || viewer.live) return;
  viewer.live = video.id;
  playVideo(video, viewer.ask, false);
}

function stopMedia() {
  const video = $("viewer-video");
  if (video) {
    video.onerror = null;
    video.oncanplaythrough = null;
    video.onloadedmetadata = null;
    video.pause();
    video.removeAttribute("src");
    video.load();
    video.hidden = true;
    video.classList.remove("sizing");
    shapeVideo(video, 0, 0);
  }
  viewer.live = null;
  viewer.media = null;
}

listen("photo-media", (event) => {
  if (!viewerOpen() || !event || viewer.media === null || event.id !== viewer.media) return;
  const done = Number(event.done);
  const total = Number(event.total);
  if (!Number.isFinite(done) || !Number.isFinite(total) || total <= 0) return;
  const percent = Math.min(100, Math.floor((done / total) * 100));
  // At 100 the answer is about to come: the line is left as it is.
  if (percent >= 100) return;
  viewerStatus(t("viewer.preparing", { percent }));
});

// ---- info ----------------------------------------------------------------------------

function toggleInfo() {
  const panel = $("viewer-info");
  panel.hidden = !panel.hidden;
  $("viewer-info-button").setAttribute("aria-pressed", String(!panel.hidden));
  const tile = shownTile();
  if (!panel.hidden && tile) fillInfo(tile);
}

function fillInfo(tile) {
  const record = tile.shown;
  const facts = [];
  const fact = (term, value) => {
    if (value !== null && value !== undefined && value !== "") facts.push(h("dt", { text: term }), h("dd", { text: String(value) }));
  };
  fact(t("info.name"), L.shownName(record.name));
  if (Number.isFinite(record.takenMs)) fact(t(record.captured === false ? "info.changed" : "info.taken"), P.takenText(record.takenMs));
  fact(t("info.camera"), record.camera);
  if (record.width && record.height) fact(t("info.dimensions"), `${record.width} \u00D7 ${record.height}`);
  if (Number.isFinite(record.size)) fact(t("info.size"), L.formatSize(record.size));
  if (P.isVideo(record.mediaType) && Number.isFinite(record.durationMs)) fact(t("info.duration"), P.durationText(record.durationMs));
  fact(t("info.from"), "\u2026");
  const from = facts[facts.length - 1];
  if (tile.companions.length > 0) facts.push(h("div", { className: "hint", text: I18n.count("info.parts", tile.companions.length) }));
  $("viewer-facts").replaceChildren(...facts);
  origin(record).then((text) => text || "\u2014", () => "\u2014").then((text) => {
    if (viewer.shownId === record.id && from.isConnected) from.textContent = text;
  });
}

async function origin(record) {
  if (record.family) {
    const info = await invoke("family_info", { space: "album", id: record.id });
    if (!info) return "";
    return [
      info.addedBy ? t("info.added_by", { name: info.addedBy }) : "",
      info.device || "",
      Number.isFinite(info.addedMs) ? P.takenText(info.addedMs) : "",
    ].filter(Boolean).join(" · ");
  }
  const found = await invoke("photo_origin", { id: record.id });
  if (!found) return "";
  return found.thisDevice ? t("info.this_computer") : found.device || "";
}

// ---- keys and closing -------------------------------------------------------------------

function viewerKeys(event) {
  const key = event.key;
  if (key === "ArrowLeft" || key === "ArrowRight") {
    event.preventDefault();
    viewerStep(key === "ArrowLeft" ? -1 : 1);
  } else if (key === "i" && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    toggleInfo();
  } else if (key === " ") {
    const target = event.target;
    // The video's and a button's own Space.
    if (target instanceof Element && (target.closest("button") || target.id === "viewer-video")) return;
    event.preventDefault();
    const video = $("viewer-video");
    if (!$("viewer-live").hidden && video.hidden) playLive();
    else if (!video.hidden) {
      if (video.paused) {
        const started = video.play();
        if (started && typeof started.catch === "function") started.catch(() => {});
      } else video.pause();
    }
  }
}

// The grid as it was: the pane where the last tile shown is in view, the
// focus back without a jump, set again once the frame has been laid out.
function backToGrid() {
  const pane = $("photos");
  const grid = $("photos-grid");
  if (!pane || !grid) return;
  const top = viewer.returnTop;
  pane.scrollTop = top;
  grid.focus({ preventScroll: true });
  pane.scrollTop = top;
  requestAnimationFrame(() => {
    pane.scrollTop = top;
  });
}
