// The program's own updates: the quiet banner over the file list, the updates
// section of Settings, and the core's "update" event. The core checks, fetches
// and installs; the page only shows where that stands and passes on clicks.
"use strict";

let updateView = null;
// True right after the user's own check answered: Settings may then say that
// this is the latest version.
let updateChecked = false;
// Banners closed with ×, as phase and version: the same banner stays closed,
// a later phase or another version shows again. Only while the page lives.
const updateBannersClosed = new Set();

function bannerKey(view) {
  return view.phase + ":" + view.version;
}

function renderUpdateBanner(view) {
  const banner = $("update-banner");
  if (!banner) return;
  const line = L.updateBanner(view);
  if (!line || updateBannersClosed.has(bannerKey(view))) {
    banner.hidden = true;
    return;
  }
  $("update-banner-text").textContent = line.text;
  const action = $("update-banner-action");
  const kind = line.action || "";
  action.hidden = !kind;
  action.disabled = false;
  action.dataset.action = kind;
  action.lastElementChild.textContent = t(kind === "restart" ? "update.restart" : "update.install");
  banner.hidden = false;
}

function renderUpdates() {
  const view = updateView;
  renderUpdateBanner(view);
  const phase = view ? view.phase : "idle";
  $("updates-last").textContent = L.lastCheckLine(view ? view.lastCheckMs : null, Date.now());
  $("updates-status").textContent = L.updateStatus(view, updateChecked);
  const notes = view && view.version && view.notes ? view.notes : "";
  $("updates-notes").textContent = notes;
  $("updates-notes").hidden = !notes;
  fail("updates-error", view ? view.error : "");

  const auto = $("updates-auto");
  auto.checked = view ? Boolean(view.auto) : true;
  auto.disabled = !view;
  $("updates-check").disabled = !view || ["checking", "downloading", "installing"].includes(phase);
  const install = $("updates-install");
  install.hidden = phase !== "available";
  install.disabled = false;
  const restart = $("updates-restart");
  restart.hidden = phase !== "ready" && phase !== "installed";
  restart.disabled = false;
  restart.lastElementChild.textContent = t("update.restart");
}

function showUpdate(view) {
  updateView = view || null;
  renderUpdates();
}

async function installUpdate(button) {
  button.disabled = true;
  try {
    showUpdate(await invoke("update_install"));
  } catch (e) {
    fail("updates-error", e);
    button.disabled = false;
  }
}

async function restartForUpdate(button) {
  button.disabled = true;
  button.lastElementChild.textContent = t("update.restarting");
  try {
    await invoke("update_restart");
  } catch (e) {
    renderUpdates();
    if (typeof showNote === "function") showNote({ text: String(e), tone: "warn" });
    fail("updates-error", e);
  }
}

async function checkForUpdates() {
  const button = $("updates-check");
  updateChecked = false;
  button.disabled = true;
  $("updates-status").textContent = t("updates.checking");
  try {
    updateView = await invoke("update_check");
    updateChecked = true;
    renderUpdates();
  } catch (e) {
    renderUpdates();
    fail("updates-error", e);
  }
}

async function setAutoUpdate() {
  try {
    showUpdate(await invoke("update_set_auto", { on: $("updates-auto").checked }));
  } catch (e) {
    renderUpdates();
    fail("updates-error", e);
  }
}

function openSettings() {
  const menu = $("account-menu");
  if (menu) menu.hidden = true;
  const account = $("account");
  if (account) account.setAttribute("aria-expanded", "false");
  updateChecked = false;
  renderUpdates();
  const dialog = $("settings-dialog");
  if (!dialog.open) dialog.showModal();
}

function wireUpdates() {
  const action = $("update-banner-action");
  if (action)
    action.addEventListener("click", () => {
      if (action.dataset.action === "restart") restartForUpdate(action);
      else if (action.dataset.action === "install") installUpdate(action);
    });
  const close = $("update-banner-close");
  if (close)
    close.addEventListener("click", () => {
      if (updateView) updateBannersClosed.add(bannerKey(updateView));
      $("update-banner").hidden = true;
    });
  const open = $("settings-open");
  if (open) open.addEventListener("click", openSettings);
  $("settings-close").addEventListener("click", () => $("settings-dialog").close());
  $("updates-check").addEventListener("click", checkForUpdates);
  $("updates-auto").addEventListener("change", setAutoUpdate);
  $("updates-install").addEventListener("click", (e) => installUpdate(e.currentTarget));
  $("updates-restart").addEventListener("click", (e) => restartForUpdate(e.currentTarget));
}

async function startUpdates() {
  wireUpdates();
  const version = window.__RIDEZ__.version;
  if (version) $("updates-current").textContent = version;
  listen("update", showUpdate);
  try {
    updateView = await invoke("update_state");
  } catch (_) {
    // No view yet: Settings waits for an "update" event.
    updateView = null;
  }
  renderUpdates();
}
