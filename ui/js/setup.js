// Shared helpers of every screen, the stages of the account and the screens
// before the Ridez window: signing in or up, the recovery words and their
// confirmation, pairing, recovery and the notice screen.
"use strict";

const invoke = window.__RIDEZ__.invoke;
const listen = window.__RIDEZ__.listen;
const I18n = RidezI18n;
const t = (key, vars) => I18n.t(key, vars);
const L = typeof RidezLogic === "undefined" ? null : RidezLogic;

const SCREENS = ["signin", "words", "confirm", "pairing", "recover", "notice", "ridez"];

let stage = null;

// The stages that leave the Ridez window.
const LEAVING = ["signed-out", "first-device", "needs-pairing", "removed", "failed"];

function $(id) {
  return document.getElementById(id);
}

function show(id) {
  for (const s of SCREENS) {
    const screen = $(s);
    if (screen) screen.hidden = s !== id;
  }
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

function icon(name) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
  use.setAttribute("href", "#i-" + name);
  svg.appendChild(use);
  return svg;
}

function markCurrent(item, on) {
  if (on) item.setAttribute("aria-current", "page");
  else item.removeAttribute("aria-current");
}

function fail(id, message) {
  const line = $(id);
  if (!line) return;
  line.textContent = message ? String(message) : "";
  line.hidden = !message;
}

async function busy(button, label, work) {
  const last = button.lastElementChild || button;
  const before = last.textContent;
  button.disabled = true;
  if (label) last.textContent = label;
  try {
    return await work();
  } finally {
    button.disabled = false;
    last.textContent = before;
  }
}

function notice(title, text, buttonText) {
  $("notice-title").textContent = title;
  $("notice-text").textContent = text || "";
  $("notice-retry").lastElementChild.textContent = buttonText;
  show("notice");
}

// ---- stages ---------------------------------------------------------------

// Counts the times the stage left "ready": an answer asked under an earlier
// count belongs to an account no longer shown and draws nothing. The screens
// of people (shares, family, spaces, notices) forget their state through
// `stageLeaves`.
let stageEpoch = 0;
const stageLeaves = [];

// True while the stage is still the "ready" it was when asked.
function stageLive() {
  const era = stageEpoch;
  return () => era === stageEpoch && !!stage && stage.stage === "ready";
}

async function applyStage(view) {
  stage = view;
  if (!view || view.stage !== "ready") {
    stageEpoch++;
    for (const leave of stageLeaves) leave();
  }
  stopTimer();
  // The words leave the page as soon as another stage is shown.
  if (!view || view.stage !== "first-device") forgetWords();
  if (!view || view.stage !== "needs-pairing") $("recover-words").value = "";
  // Another account's photos never show while the next one's are read.
  if (view && LEAVING.includes(view.stage) && typeof forgetPhotos === "function") forgetPhotos();
  switch (view && view.stage) {
    case "signed-out":
      // A new account was made on the other tab; whoever comes back signs in.
      chooseTab(false);
      show("signin");
      fail("signin-error", view.message);
      $("signin-user").focus();
      break;
    case "first-device":
      await showWords();
      break;
    case "needs-pairing":
      show("pairing");
      startPairing();
      break;
    case "removed":
      notice(t("notice.removed_title"), t("notice.removed_text"), t("notice.add_again"));
      break;
    case "failed":
      notice(t("notice.failed_title"), view.message, t("common.retry"));
      break;
    case "ready":
      if (typeof enterRidez === "function") await enterRidez(view);
      else show("ridez");
      break;
    default:
      break;
  }
}

// ---- signing in and creating an account -----------------------------------

let signingUp = false;

function chooseTab(up) {
  signingUp = up;
  $("tab-signin").setAttribute("aria-selected", String(!up));
  $("tab-signup").setAttribute("aria-selected", String(up));
  $("signup-note").hidden = !up;
  $("signin-title").textContent = t(up ? "signup.tab" : "signin.title");
  $("signin-submit").lastElementChild.textContent = t(up ? "signup.tab" : "signin.tab");
  $("signin-password").setAttribute("autocomplete", up ? "new-password" : "current-password");
  fail("signin-error", "");
}

async function submitSignin(event) {
  event.preventDefault();
  fail("signin-error", "");
  const password = $("signin-password");
  try {
    const view = await busy($("signin-submit"), t(signingUp ? "signup.busy" : "signin.busy"), () =>
      invoke(signingUp ? "register" : "sign_in", { username: $("signin-user").value, password: password.value })
    );
    password.value = "";
    await applyStage(view);
  } catch (e) {
    fail("signin-error", e);
  }
}

// ---- recovery words and their confirmation --------------------------------

let positions = [];

function forgetWords() {
  positions = [];
  const grid = $("word-grid");
  if (grid) grid.replaceChildren();
  const fields = $("confirm-fields");
  if (fields) fields.replaceChildren();
}

async function showWords() {
  const answer = await invoke("recovery_words");
  positions = answer.positions;
  $("word-grid").replaceChildren(...answer.words.map((w) => el("li", null, w)));
  show("words");
}

function askWords() {
  const fields = positions.map((n, i) => {
    const label = el("label");
    label.appendChild(el("span", null, t("words.nth", { n })));
    const input = el("input");
    input.id = "confirm-" + i;
    input.setAttribute("autocapitalize", "none");
    input.spellcheck = false;
    input.required = true;
    label.appendChild(input);
    return label;
  });
  $("confirm-fields").replaceChildren(...fields);
  fail("confirm-error", "");
  show("confirm");
  if (fields.length) $("confirm-0").focus();
}

async function submitConfirm(event) {
  event.preventDefault();
  const answers = positions.map((_, i) => $("confirm-" + i).value);
  try {
    const view = await busy($("confirm-submit"), t("confirm.busy"), () => invoke("confirm_words", { answers }));
    await applyStage(view);
  } catch (e) {
    fail("confirm-error", e);
  }
}

// ---- pairing as a new device ----------------------------------------------

let ticket = null;
let timer = null;
let copyReset = null;

function stopTimer() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

function countdown(ms) {
  if (L && L.countdown) return L.countdown(ms);
  const s = Math.ceil(ms / 1000);
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function tick() {
  const left = ticket.expiresMs - Date.now();
  if (left > 0) {
    $("pair-timer").textContent = t("pair.left", { time: countdown(left) });
    return;
  }
  $("pair-timer").textContent = t("pair.expired");
  stopTimer();
  $("pair-qr").classList.add("expired");
  $("pair-renew").hidden = false;
}

async function startPairing() {
  stopTimer();
  fail("pair-error", "");
  $("pair-renew").hidden = true;
  $("pair-qr").classList.remove("expired");
  try {
    $("pair-device").textContent = await invoke("device_name");
    ticket = await invoke("start_pairing");
  } catch (e) {
    fail("pair-error", e);
    $("pair-renew").hidden = false;
    return;
  }
  $("pair-qr").src = ticket.qrImage;
  $("pair-code").textContent = ticket.securityCode;
  tick();
  if ($("pair-renew").hidden) timer = setInterval(tick, 1000);
}

async function copyCode() {
  if (!ticket) return;
  const button = $("pair-copy");
  try {
    await navigator.clipboard.writeText(ticket.qr);
    button.lastElementChild.textContent = t("pair.copied");
  } catch (_) {
    // The code stays readable on screen.
  }
  clearTimeout(copyReset);
  copyReset = setTimeout(() => (button.lastElementChild.textContent = t("pair.copy")), 1500);
}

// ---- recovery with the words ---------------------------------------------

async function submitRecover(event) {
  event.preventDefault();
  stopTimer();
  const area = $("recover-words");
  try {
    const view = await busy($("recover-submit"), t("recover.busy"), () => invoke("recover", { words: area.value }));
    area.value = "";
    await applyStage(view);
  } catch (e) {
    fail("recover-error", e);
  }
}

// ---- wiring and the start -------------------------------------------------

async function retryFrom(command) {
  try {
    await applyStage(await invoke(command));
  } catch (_) {
    // The notice screen stays as it is.
  }
}

function wire() {
  $("tab-signin").addEventListener("click", () => chooseTab(false));
  $("tab-signup").addEventListener("click", () => chooseTab(true));
  $("signin-form").addEventListener("submit", submitSignin);
  $("words-next").addEventListener("click", askWords);
  $("confirm-back").addEventListener("click", () => show("words"));
  $("confirm-form").addEventListener("submit", submitConfirm);
  $("pair-renew").addEventListener("click", startPairing);
  $("pair-copy").addEventListener("click", copyCode);
  $("pair-words").addEventListener("click", () => {
    fail("recover-error", "");
    show("recover");
    $("recover-words").focus();
  });
  $("recover-form").addEventListener("submit", submitRecover);
  $("recover-back").addEventListener("click", () => {
    show("pairing");
    if (timer === null) startPairing();
  });
  $("notice-retry").addEventListener("click", () => retryFrom("retry"));
  $("notice-signout").addEventListener("click", () => retryFrom("sign_out"));
  listen("stage", (view) => applyStage(view));
  listen("pairing-failed", (p) => {
    stopTimer();
    fail("pair-error", p && p.message);
    $("pair-renew").hidden = false;
  });
}

async function start() {
  wire();
  let language = "tr";
  try {
    language = await invoke("ui_language");
  } catch (_) {
    language = "tr";
  }
  I18n.use(language);
  try {
    I18n.apply(document);
    chooseTab(false);
    // The update status follows on its own; the stage does not wait for it.
    if (typeof startUpdates === "function") startUpdates();
    await applyStage(await invoke("stage"));
  } catch (e) {
    notice(t("notice.start_failed"), String(e), t("common.retry"));
  }
}

document.addEventListener("DOMContentLoaded", start);
