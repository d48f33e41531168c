// Notifications in the window: the strip of a notice while the window is in
// front and where its click leads, the clicks on desktop notifications, the
// share the window shows (so its notices stay quiet), muting a space, the
// Settings section, and the question before the first notification. The core
// words every notice; the page only shows and routes.
"use strict";

const notices = { route: null, timer: null, view: null };

function leaveNotices() {
  clearTimeout(notices.timer);
  notices.timer = null;
  notices.route = null;
  notices.view = null;
  $("notice-banner").hidden = true;
  const prompt = $("notify-prompt");
  if (prompt.open) prompt.close();
  fail("notify-error", "");
  renderNotify();
}

function hideNoticeBanner() {
  clearTimeout(notices.timer);
  notices.timer = null;
  $("notice-banner").hidden = true;
}

function showNoticeBanner(payload) {
  if (!ready() || !payload) return;
  notices.route = payload.route || null;
  $("notice-banner-text").textContent = payload.text || "";
  $("notice-banner").hidden = false;
  clearTimeout(notices.timer);
  notices.timer = setTimeout(hideNoticeBanner, 4000);
}

async function openSpaceByShare(share, node) {
  const view = typeof family !== "undefined" && family ? family.view : null;
  if (view && view.albumShare && view.albumShare === share && typeof openFamily === "function") return openFamily("album", node || null);
  if (view && view.folderShare && view.folderShare === share && typeof openFamily === "function") return openFamily("folder", node || null);
  const list = typeof spaces !== "undefined" && spaces ? spaces.list || [] : [];
  const chosenSpace = list.find((s) => s.share === share);
  if (chosenSpace && typeof openChosen === "function") return openChosen(chosenSpace, node || null);
  return openShare(share, node || null);
}

async function openRoute(route) {
  if (!route || !ready()) return;
  const live = stageLive();
  switch (route.to) {
    case "space": {
      const reads = [];
      if (typeof loadFamily === "function") reads.push(loadFamily(false));
      if (typeof loadSpaces === "function") reads.push(loadSpaces());
      await Promise.all(reads);
      if (live()) await openSpaceByShare(route.share, route.node);
      break;
    }
    case "shared":
      await showSharedSection();
      break;
    case "familyInvitation":
      if (typeof loadFamily === "function") await loadFamily(false);
      if (live() && typeof showInvitation === "function") await showInvitation(route.family);
      break;
    case "family":
      if (typeof showFamily === "function") await showFamily();
      break;
    default:
      break;
  }
}

function viewingShare() {
  if (inShare()) return state.share;
  if (inFamily()) {
    const folder = typeof family !== "undefined" && family ? family.folder : null;
    return (folder && folder.share) || null;
  }
  return null;
}

function tellViewing() {
  invoke("notice_viewing", { share: viewingShare() }).catch(() => {});
}

function isMuted(share) {
  const muted = (notices.view && notices.view.muted) || [];
  return muted.some((m) => m.share === share);
}

function renderMuteButton(button, share, name) {
  if (!button) return;
  if (!share) {
    button.hidden = true;
    return;
  }
  button.hidden = false;
  const muted = isMuted(share);
  const label = button.lastElementChild || button;
  label.textContent = t(muted ? "notify.hear" : "notify.mute");
  button.onclick = async () => {
    const live = stageLive();
    const before = label.textContent;
    button.disabled = true;
    label.textContent = t("family.working");
    fail("ridez-error", "");
    let view;
    try {
      view = await invoke("notify_mute", { share, muted: !muted });
    } catch (e) {
      button.disabled = false;
      label.textContent = before;
      if (live()) fail("ridez-error", e);
      return;
    }
    button.disabled = false;
    // An answer to a question asked before the stage changed belongs to the
    // account that asked it.
    if (!live()) return;
    notices.view = view;
    if (!muted) showNote({ text: t("notify.muted_strip", { name }), tone: "info" });
    renderNotify();
    renderMuteButton(button, share, name);
  };
}

function renderNotify() {
  const view = notices.view;
  $("notify-on").checked = !!(view && view.on);
  for (const box of document.querySelectorAll("#notify-section input[data-kind]")) {
    box.checked = !!(view && view.kinds && view.kinds[box.dataset.kind]);
    box.disabled = !view;
  }
  const muted = (view && view.muted) || [];
  $("notify-muted").replaceChildren(
    ...muted.map((m) => {
      const row = el("li", "member");
      const text = el("div", "member-text");
      text.appendChild(el("b", null, L.mutedName(m)));
      const unmute = el("button", "ghost small");
      unmute.type = "button";
      unmute.appendChild(el("span", null, t("notify.unmute")));
      unmute.addEventListener("click", () =>
        busy(unmute, t("family.working"), () => notifyChange("notify_mute", { share: m.share, muted: false }))
      );
      row.append(icon(m.kind === "album" ? "image" : "folder"), text, unmute);
      return row;
    })
  );
  $("notify-muted-empty").hidden = muted.length > 0;
  $("notify-offline").hidden = !(view && view.offline);
}

async function notifyChange(command, args) {
  const live = stageLive();
  fail("notify-error", "");
  try {
    const answer = await invoke(command, args);
    if (!live()) return;
    notices.view = answer;
  } catch (e) {
    if (!live()) return;
    fail("notify-error", e);
  }
  renderNotify();
}

async function loadNotify(refresh) {
  const live = stageLive();
  try {
    const answer = await invoke("notify_view", { refresh: !!refresh });
    if (!live()) return;
    notices.view = answer;
  } catch (e) {
    if (!live()) return;
    fail("notify-error", e);
  }
  renderNotify();
}

async function askForNotices() {
  const prompt = $("notify-prompt");
  if (!ready() || prompt.open) return;
  const live = stageLive();
  let should = false;
  try {
    should = (await invoke("notify_should_ask")) === true;
  } catch (_) {
    should = false;
  }
  if (should && live() && !prompt.open) prompt.showModal();
}

function answerPrompt(on) {
  $("notify-prompt").close();
  return notifyChange("notify_answer", { on });
}

async function noticesAtStart() {
  await loadNotify(false);
  let seen = false;
  const store = prefs();
  try {
    seen = !!store && store.getItem("notify-started") === "1";
    if (store) store.setItem("notify-started", "1");
  } catch (_) {
    // Storage that refuses makes every entry count as the first.
    seen = false;
  }
  if (seen) await askForNotices();
}

// ---- wiring, once ---------------------------------------------------------------

(() => {
  $("notice-banner-text").addEventListener("click", () => {
    const route = notices.route;
    hideNoticeBanner();
    openRoute(route);
  });
  $("notice-banner-close").addEventListener("click", hideNoticeBanner);
  $("notify-on").addEventListener("change", () => notifyChange("notify_answer", { on: $("notify-on").checked }));
  for (const box of document.querySelectorAll("#notify-section input[data-kind]"))
    box.addEventListener("change", () => notifyChange("notify_kinds", { kind: box.dataset.kind, on: box.checked }));
  $("settings-open").addEventListener("click", () => {
    fail("notify-error", "");
    loadNotify(true);
  });
  $("notify-prompt-yes").addEventListener("click", () => answerPrompt(true));
  $("notify-prompt-later").addEventListener("click", () => answerPrompt(false));
  stageLeaves.push(leaveNotices);
  listen("notice", showNoticeBanner);
  listen("notice-open", openRoute);
  renderNotify();
})();
