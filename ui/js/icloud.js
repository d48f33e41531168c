// The "Move from iCloud Ridez" dialog: a scan that only looks, a tick per
// root, then the move's progress, failures, pause and end. The move runs in
// the core; closing the dialog stops nothing.
"use strict";

const IC = ICloudLogic;

const icloud = { status: null, scan: null, scanning: false };
// Bumped when the account leaves the window: an answer asked before that
// belongs to the last account and draws nothing.
let icloudEra = 0;
// Each scan view's own number: only the last one asked may draw its answer.
let icloudScanSeq = 0;

// A small element builder: attributes null, undefined or false are skipped,
// `className` and `text` set the class and the text; children that are null
// or undefined are skipped, texts become text nodes.
function icloudNode(tag, attrs, children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === "className") node.className = value;
    else if (name === "text") node.textContent = value;
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children || []) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

function buildICloud() {
  if ($("icloud-dialog")) return;
  const dialog = icloudNode("dialog", { id: "icloud-dialog", className: "dialog backup-dialog", "aria-labelledby": "icloud-title" }, [
    icloudNode("div", { className: "stack" }, [
      icloudNode("h2", { id: "icloud-title", text: t("icloud.title") }),
      icloudNode("p", { className: "hint", text: t("icloud.lead") }),
      icloudNode("p", { id: "icloud-error", className: "error", role: "alert", hidden: true }),
      icloudNode("div", { id: "icloud-body", className: "stack", "aria-live": "polite" }),
      icloudNode("div", { id: "icloud-actions", className: "row between" }),
    ]),
  ]);
  document.body.append(dialog);
}

function icloudButton(key, className, action) {
  const button = icloudNode("button", { type: "button", className, text: t(key) });
  button.addEventListener("click", action);
  return button;
}

function icloudOpen() {
  const dialog = $("icloud-dialog");
  return !!dialog && dialog.open;
}

function closeICloud() {
  const dialog = $("icloud-dialog");
  if (dialog && dialog.open) dialog.close();
}

// The answer, or null on failure (its text in the error line) and when the
// account left while the command ran.
async function icloudCall(cmd, args) {
  const era = icloudEra;
  fail("icloud-error", "");
  try {
    const answer = await invoke(cmd, args || {});
    return era === icloudEra ? answer : null;
  } catch (e) {
    if (era === icloudEra) fail("icloud-error", e);
    return null;
  }
}

const isStatus = (v) => !!v && typeof v === "object" && typeof v.phase === "string";

async function stopICloudScan() {
  icloud.scanning = false;
  closeICloud();
  try {
    await invoke("icloud_scan_cancel", {});
  } catch (_) {
    // A scan that cannot be stopped ends on its own; its answer is dropped.
  }
}

async function showICloudScan() {
  const era = icloudEra;
  const mine = ++icloudScanSeq;
  $("icloud-body").replaceChildren(
    icloudNode("p", { id: "icloud-scanning", className: "hint", role: "status", text: t("icloud.scanning") })
  );
  $("icloud-actions").replaceChildren(icloudButton("icloud.cancel", "ghost", stopICloudScan));
  icloud.scanning = true;
  const view = await icloudCall("icloud_scan");
  if (era !== icloudEra || mine !== icloudScanSeq || !icloud.scanning) return;
  icloud.scanning = false;
  if (!view || typeof view !== "object") return;
  icloud.scan = view;
  const roots = Array.isArray(view.roots) ? view.roots : [];
  const body = $("icloud-body");
  if (roots.every((r) => !(r && (r.files > 0 || r.folders > 0)))) {
    body.replaceChildren(icloudNode("p", { text: t("icloud.nothing") }));
    return;
  }
  body.replaceChildren(
    ...roots.map((root, i) => {
      const words = IC.rootWords(root);
      return icloudNode("label", { className: "toggle-row" }, [
        icloudNode("input", {
          type: "checkbox", id: "icloud-root-" + i, "data-id": String(root.id),
          checked: i === 0 || root.files > 0,
        }),
        icloudNode("span", { className: "toggle-text" }, [
          icloudNode("b", { text: String(root.name) }),
          icloudNode("span", { className: "hint", text: words.line }),
          ...words.notes.map((note) => icloudNode("span", { className: "note tone-info", text: note })),
        ]),
      ]);
    }),
    icloudNode("p", { className: "hint", text: t("icloud.target", { name: String(view.target) }) })
  );
  $("icloud-actions").replaceChildren(
    icloudButton("icloud.cancel", "ghost", closeICloud),
    icloudButton("icloud.start", "primary", startICloud)
  );
}

async function startICloud() {
  const ids = [...$("icloud-body").querySelectorAll("input[type=checkbox]")].filter((box) => box.checked).map((box) => box.dataset.id);
  if (ids.length === 0) return;
  const status = await icloudCall("icloud_start", { ids });
  if (isStatus(status)) renderICloud(status);
}

async function icloudStatusCall(cmd, args) {
  const status = await icloudCall(cmd, args);
  if (isStatus(status)) renderICloud(status);
}

function renderICloud(status) {
  icloud.status = status;
  if (!icloudOpen() || !isStatus(status) || status.phase === "none") return;
  const words = IC.moveWords(status);
  const fill = icloudNode("div", { id: "icloud-bar" });
  fill.style.width = words.percent + "%";
  const done = status.phase === "done";
  const parts = [
    icloudNode("div", { className: "backup-progress", role: "status" }, [
      icloudNode("b", { text: words.progress }),
      icloudNode("div", { className: "bar" }, [fill]),
      icloudNode("span", { className: done ? null : "hint", text: words.detail }),
    ]),
  ];
  const failures = Array.isArray(status.failures) ? status.failures : [];
  if (failures.length > 0) {
    const failed = status.totals && typeof status.totals.failed === "number" ? status.totals.failed : failures.length;
    parts.push(
      icloudNode("div", { className: "row between" }, [
        icloudNode("h3", { text: I18n.count("icloud.failures", failed) }),
        icloudButton("icloud.retry_all", "link small-text", () => icloudStatusCall("icloud_retry")),
      ]),
      icloudNode(
        "ul",
        { className: "backup-failures" },
        failures.map((f) =>
          icloudNode("li", {}, [
            icloudNode("span", { text: String(f && f.name) }),
            icloudNode("span", { className: "why", text: f && f.error ? String(f.error) : "" }),
            icloudButton("icloud.retry", "link small-text", () => icloudStatusCall("icloud_retry", { which: [f.index] })),
          ])
        )
      )
    );
  }
  $("icloud-body").replaceChildren(...parts);
  const close = icloudButton("icloud.close", "ghost", closeICloud);
  if (done) {
    $("icloud-actions").replaceChildren(
      icloudButton("icloud.again", "outline", async () => {
        await icloudCall("icloud_forget");
        showICloudScan();
      }),
      close
    );
  } else {
    const paused = status.phase === "paused";
    $("icloud-actions").replaceChildren(
      icloudButton(paused ? "icloud.resume" : "icloud.pause", "outline", () => icloudStatusCall("icloud_pause", { paused: !paused })),
      close
    );
  }
}

async function showICloud() {
  closeAccountMenu();
  buildICloud();
  const dialog = $("icloud-dialog");
  if (!dialog.open) dialog.showModal();
  const status = await icloudCall("icloud_status");
  if (!icloudOpen()) return;
  if (isStatus(status) && status.phase !== "none") renderICloud(status);
  else showICloudScan();
}

async function offerICloud() {
  const era = icloudEra;
  let available = false;
  try {
    available = (await invoke("icloud_available", {})) === true;
  } catch (_) {
    available = false;
  }
  if (era === icloudEra) $("icloud-open").hidden = !available;
}

// Another stage is another account, or none: nothing of the last one's move
// stays on screen or in memory, and nothing it asked for draws later.
function forgetICloud() {
  icloudEra += 1;
  icloud.status = null;
  icloud.scan = null;
  icloud.scanning = false;
  closeICloud();
  const body = $("icloud-body");
  if (body) body.replaceChildren();
  const actions = $("icloud-actions");
  if (actions) actions.replaceChildren();
  fail("icloud-error", "");
}

stageLeaves.push(forgetICloud);

$("icloud-open").addEventListener("click", showICloud);
$("account").addEventListener("click", offerICloud);
listen("icloud", (status) => renderICloud(status));
listen("icloud-scan", (counts) => {
  const line = $("icloud-scanning");
  if (icloud.scanning && line) line.textContent = IC.scanWords(counts);
});
