// "Add a device": the new device's pairing code is pasted here, the core
// checks the request it names without sending anything, and only after the
// user compared the security code does "approve" let the core send the
// account key. Closing while the request waits for the user drops it.
"use strict";

const STAGES = ["send", "wait", "add"];
const LAPTOP_KINDS = ["mac", "windows", "linux", "web"];

let addTimer = null;
let addName = null;
let addDeadline = 0;

function kindIcon(kind) {
  return LAPTOP_KINDS.includes(kind) ? "laptop" : "device";
}

function addHideMenu() {
  const menu = $("account-menu");
  if (menu) menu.hidden = true;
  const button = $("account");
  if (button) button.setAttribute("aria-expanded", "false");
}

function addStep(step) {
  const form = $("add-form");
  form.dataset.step = step;
  for (const part of form.querySelectorAll("[data-show]")) part.hidden = part.dataset.show !== step;
}

function stopAddTimer() {
  if (addTimer !== null) clearInterval(addTimer);
  addTimer = null;
}

function resetAdd() {
  stopAddTimer();
  addName = null;
  $("add-code").value = "";
  fail("add-error", "");
  addStep("enter");
}

function openAddDevice() {
  addHideMenu();
  resetAdd();
  const dialog = $("add-dialog");
  if (!dialog.open) dialog.showModal();
  $("add-code").focus();
}

function addDropRequest() {
  invoke("approve_cancel").catch(() => {});
}

function closeAdd() {
  const confirming = $("add-form").dataset.step === "confirm";
  stopAddTimer();
  $("add-dialog").close();
  if (confirming) addDropRequest();
}

// Writes the time left; once none is, approving is no longer offered.
function addTick() {
  const left = addDeadline - Date.now();
  if (left > 0) {
    $("add-timer").textContent = t("add.expires", { time: L.countdown(left) });
    return true;
  }
  $("add-timer").textContent = t("add.expired");
  $("add-approve").disabled = true;
  stopAddTimer();
  return false;
}

function showIncoming(found) {
  addName = found.name || null;
  $("add-name").textContent = addName || t("add.unnamed");
  $("add-kind").textContent = L.deviceKind(found.kind) + " · kovra Ridez";
  $("add-kind-icon").querySelector("use").setAttribute("href", "#i-" + kindIcon(found.kind));
  $("add-security").textContent = found.securityCode;
  addDeadline = Date.now() + Number(found.leftMs);
  stopAddTimer();
  addStep("confirm");
  $("add-approve").disabled = false;
  if (addTick()) addTimer = setInterval(addTick, 1000);
}

async function addCheckCode(event) {
  event.preventDefault();
  if ($("add-form").dataset.step !== "enter") return;
  const code = $("add-code").value.trim();
  if (!code) return;
  fail("add-error", "");
  let found;
  try {
    found = await busy($("add-check"), t("add.checking"), () => invoke("approve_check", { code }));
  } catch (e) {
    fail("add-error", e);
    return;
  }
  showIncoming(found);
}

function markStage(stage) {
  const at = STAGES.indexOf(stage);
  for (const item of $("add-form").querySelectorAll("[data-stage]")) {
    const i = STAGES.indexOf(item.dataset.stage);
    item.toggleAttribute("data-active", at >= 0 && i === at);
    item.toggleAttribute("data-passed", at >= 0 && i < at);
  }
}

async function approveDevice() {
  stopAddTimer();
  markStage("send");
  addStep("working");
  try {
    await invoke("approve_confirm");
  } catch (e) {
    fail("add-failed", e);
    addStep("failed");
    return;
  }
  $("add-done-title").textContent = addName ? t("add.done_title", { name: addName }) : t("add.done_unnamed");
  addStep("done");
}

function wireAddDevice() {
  const again = () => {
    resetAdd();
    $("add-code").focus();
  };
  const on = (id, type, handler) => {
    const node = $(id);
    if (node) node.addEventListener(type, handler);
  };
  on("add-device", "click", openAddDevice);
  on("add-form", "submit", addCheckCode);
  on("add-approve", "click", approveDevice);
  on("add-refuse", "click", () => {
    addDropRequest();
    again();
  });
  on("add-cancel", "click", closeAdd);
  on("add-close", "click", closeAdd);
  on("add-failed-close", "click", closeAdd);
  on("add-another", "click", again);
  on("add-again", "click", again);
  // The approval, once sent, finishes before the dialog can go.
  on("add-dialog", "cancel", (event) => {
    event.preventDefault();
    if ($("add-form").dataset.step !== "working") closeAdd();
  });
  listen("approve-stage", (payload) => markStage(payload && payload.stage));
}

wireAddDevice();
