// The sync folders in the Ridez window: the sidebar's card that sums them up,
// the settings dialog with a card per pair and the add form, the question
// about a batch of deletions a pair holds back, and the dialog that settles
// conflicts. The page never names a path: the core's folder picker chooses
// the local folder and keeps the choice until the pair is added.
"use strict";

let folderView = null;
let heldShown = null;
const heldAsked = new Set();
let pairChoice = null;
let pairFolders = [];
let conflictShown = null;

const FS_TONES = ["busy", "bad", "off"];

function fsOn(id, type, handler) {
  const node = $(id);
  if (node) node.addEventListener(type, handler);
}

// A button's words sit in its last child, beside its icon.
function fsLabel(node, text) {
  (node.lastElementChild || node).textContent = text;
}

function fsOpen(dialog) {
  if (!dialog.open) dialog.showModal();
}

function fsPaused(pair) {
  return !!pair.paused || (pair.status && pair.status.state === "paused");
}

function fsPairs(view) {
  return (view && view.pairs) || [];
}

async function loadFolder(resetChoice = false) {
  let view;
  try {
    view = await invoke("folder_sync", { resetChoice });
  } catch (_) {
    // The core may not be ready yet: the card keeps what it showed.
    return;
  }
  renderFolder(view);
}

function pairWhere(pair) {
  return pair.local + " " + (pair.releaseLocal ? "→" : "↔") + " " + L.ridezTarget(pair);
}

function lineInto(node, line) {
  node.classList.remove(...FS_TONES);
  if (line && FS_TONES.includes(line.tone)) node.classList.add(line.tone);
}

// A dot and the line's words, toned.
function fsDotLine(line, className) {
  const node = el("span", className);
  node.appendChild(el("span", "dot"));
  node.appendChild(el("span", null, line.text));
  lineInto(node, line);
  return node;
}

function pairRow(pair) {
  const row = el("button", "pair-row");
  row.type = "button";
  row.title = pairWhere(pair);
  row.dataset.id = pair.id;
  row.appendChild(el("span", "pair-name", pair.name));
  row.appendChild(fsDotLine(L.folderSyncLine(pair), "pair-state sync-line"));
  row.addEventListener("click", () => openFolderSettings(pair.id));
  return row;
}

// The issues of the pairs as lines; with several pairs each names its pair.
function fsIssueLines(pairs) {
  const lines = [];
  for (const pair of pairs) {
    for (const issue of (pair.status && pair.status.issues) || []) {
      const named = pairs.length >= 2 && issue.path ? { ...issue, path: pair.name + "/" + issue.path } : issue;
      lines.push(L.issueLine(named, pair.name));
    }
  }
  return lines;
}

function fsFillList(list, lines, max) {
  const some = L.someNames(lines, max);
  const items = some.names.map((line) => el("li", null, line));
  if (some.more) items.push(el("li", "more", some.more));
  list.replaceChildren(...items);
  list.hidden = items.length === 0;
}

function fsHeldStillThere(view, shown) {
  const pair = fsPairs(view).find((p) => p.id === shown.pair.id);
  const held = (pair && pair.status && pair.status.held) || [];
  return held.some((h) => h.id === shown.held.id && h.side === shown.held.side);
}

function renderFolder(view) {
  if (!view) return;
  folderView = view;
  const pairs = fsPairs(view);
  const line = L.pairsLine(view);
  lineInto($("fs-line"), line);
  $("fs-text").textContent = line.text;

  const where = $("fs-where");
  where.textContent = pairs.length ? pairWhere(pairs[0]) : t("fs.invite");
  where.hidden = pairs.length >= 2;
  fsLabel($("fs-setup"), t(pairs.length ? "fs.settings" : "fs.setup"));

  const rows = $("fs-pairs");
  rows.replaceChildren(...(pairs.length >= 2 ? pairs.map(pairRow) : []));
  rows.hidden = pairs.length < 2;

  fsFillList($("fs-issues"), fsIssueLines(pairs), 5);

  const conflicts = L.conflictsOf(view).length > 0;
  const held = pairs.some((p) => !fsPaused(p) && ((p.status && p.status.held) || []).length > 0);
  $("fs-conflicts").hidden = !conflicts;
  $("fs-held").hidden = !held;
  $("fs-actions").hidden = !conflicts && !held;

  if ($("fs-dialog").open) renderCards();

  const heldDialog = $("fs-held-dialog");
  if (heldShown && !fsHeldStillThere(view, heldShown)) {
    heldShown = null;
    heldDialog.close();
  }
  const next = L.heldToAsk(view, heldAsked);
  if (next && !heldDialog.open) openHeld(next);

  if ($("fs-conflict-dialog").open) refreshConflict();
}

// ---- the settings dialog --------------------------------------------------

function fsToggle(text, checked, onChange) {
  const row = el("label", "toggle-row");
  const box = el("input");
  box.type = "checkbox";
  box.checked = !!checked;
  box.addEventListener("change", () => onChange(box));
  row.appendChild(box);
  row.appendChild(el("span", null, text));
  return row;
}

function fsCardButton(className, text, iconName, onClick) {
  const button = el("button", className);
  button.type = "button";
  if (iconName) button.appendChild(icon(iconName));
  button.appendChild(el("span", null, text));
  button.addEventListener("click", onClick);
  return button;
}

function pairCard(pair) {
  const card = el("li", "pair-card");
  card.dataset.id = pair.id;

  const head = el("div", "row between");
  head.appendChild(el("b", "pair-title", pair.name));
  if (pair.cloud) head.appendChild(el("span", "pill", L.cloudName(pair.cloud)));
  card.appendChild(head);
  card.appendChild(el("p", "hint", pairWhere(pair)));
  card.appendChild(fsDotLine(L.folderSyncLine(pair), "sync-line"));

  if (pair.canRelease || pair.releaseLocal) {
    card.appendChild(fsToggle(t("fs.release"), pair.releaseLocal, () => changeRelease(pair)));
    if (pair.releaseLocal) card.appendChild(el("p", "hint", t("fs.release_hint")));
  }
  if (!pair.releaseLocal) {
    card.appendChild(
      fsToggle(t("fs.ask"), pair.ask, (box) =>
        changePair(() => invoke("folder_sync_ask", { id: pair.id, ask: box.checked }))
      )
    );
  }

  const actions = el("div", "row wrap");
  actions.appendChild(
    fsCardButton("ghost small", t(pair.paused ? "fs.resume" : "fs.pause"), null, () =>
      changePair(() => invoke("folder_sync_pause", { id: pair.id, paused: !pair.paused }))
    )
  );
  actions.appendChild(
    fsCardButton("ghost small", t("fs.open"), "folder", async () => {
      fail("fs-error", "");
      try {
        await invoke("folder_sync_open", { id: pair.id });
      } catch (e) {
        fail("fs-error", e);
      }
    })
  );
  actions.appendChild(fsCardButton("ghost small danger-text", t("fs.remove"), null, () => removePair(pair)));
  card.appendChild(actions);

  const issues = ((pair.status && pair.status.issues) || []).slice(0, 3);
  if (issues.length) {
    const list = el("ul", "issues");
    for (const issue of issues) list.appendChild(el("li", null, L.issueLine(issue, pair.name)));
    card.appendChild(list);
  }
  return card;
}

function renderCards() {
  const pairs = fsPairs(folderView);
  $("fs-cards").replaceChildren(...pairs.map(pairCard));
  $("fs-empty").hidden = pairs.length > 0;
}

async function changePair(work) {
  fail("fs-error", "");
  let view;
  try {
    view = await work();
  } catch (e) {
    fail("fs-error", e);
    await loadFolder();
    return;
  }
  renderFolder(view);
}

function fsScrollTo(id) {
  for (const card of $("fs-cards").children) {
    if (card.dataset.id === id) card.scrollIntoView({ block: "nearest" });
  }
}

// The settings again after a question in the window's shared dialog, drawn
// from the last view so a box the user flipped shows the pair's real state.
function fsReopen(focus) {
  renderCards();
  pairStep("list");
  fsOpen($("fs-dialog"));
  if (focus) fsScrollTo(focus);
}

async function removePair(pair) {
  $("fs-dialog").close();
  const yes = await ask({
    title: t("fs.remove_title", { name: pair.name }),
    text: t("fs.remove_text"),
    ok: t("fs.remove"),
    danger: true,
  });
  fsReopen();
  if (yes) await changePair(() => invoke("folder_sync_remove", { id: pair.id }));
}

async function changeRelease(pair) {
  const enabled = !pair.releaseLocal;
  $("fs-dialog").close();
  const yes = await ask(
    enabled
      ? { title: t("fs.release_enable"), text: t("fs.release_hint") }
      : { title: t("fs.release_disable"), text: t("fs.release_disable_hint") }
  );
  fsReopen(pair.id);
  if (yes) await changePair(() => invoke("folder_sync_release", { id: pair.id, enabled }));
}

function pairStep(name) {
  for (const part of $("fs-dialog").querySelectorAll("[data-show]")) part.hidden = part.dataset.show !== name;
}

async function openFolderSettings(focus) {
  await loadFolder(true);
  fail("fs-error", "");
  renderCards();
  const adding = fsPairs(folderView).length === 0 ? showAdd() : (pairStep("list"), null);
  fsOpen($("fs-dialog"));
  if (typeof focus === "string") fsScrollTo(focus);
  await adding;
}

// ---- the add form ---------------------------------------------------------

function showConflictOption() {
  const releasing = $("fs-release").checked;
  $("fs-ask-row").hidden = releasing;
  $("fs-ask-hint").hidden = releasing;
}

function renderTargets(keepChoices = false) {
  const select = $("fs-ridez");
  const before = select.value;
  const targets = L.addTargets(pairChoice, pairFolders);
  const options = targets.options;
  select.replaceChildren(
    ...options.map((o) => {
      const option = el("option", null, o.text);
      option.value = o.value;
      return option;
    })
  );
  select.value = keepChoices && options.some((o) => o.value === before) ? before : targets.selected;

  if (!keepChoices) $("fs-ask").checked = !!L.askByDefault(pairChoice);

  const suggested = (folderView && folderView.suggested) || null;
  const canRelease = pairChoice ? !!pairChoice.canRelease : !!(suggested && folderView.suggestedCanRelease);
  $("fs-release-row").hidden = !canRelease;
  $("fs-release-hint").hidden = !canRelease;
  if (!canRelease) $("fs-release").checked = false;
  showConflictOption();

  const cloud = pairChoice && pairChoice.cloud;
  const note = $("fs-cloud-note");
  note.textContent = cloud ? t("fs.cloud_note", { cloud: L.cloudName(cloud) }) : "";
  note.hidden = !cloud;

  $("fs-local").textContent = pairChoice ? pairChoice.local : suggested || t("fs.none_chosen");
  fsLabel($("fs-choose"), t(pairChoice || suggested ? "fs.choose" : "fs.pick"));
  $("fs-save").disabled = !pairChoice && !suggested;
}

async function showAdd() {
  pairChoice = null;
  pairFolders = [];
  $("fs-release").checked = false;
  fail("fs-add-error", "");
  pairStep("add");
  renderTargets();
  try {
    pairFolders = (await invoke("folder_sync_folders")) || [];
  } catch (e) {
    fail("fs-add-error", e);
    return;
  }
  renderTargets(true);
}

async function fsChoose() {
  fail("fs-add-error", "");
  let chosen;
  try {
    chosen = await invoke("folder_sync_choose");
  } catch (e) {
    fail("fs-add-error", e);
    return;
  }
  if (!chosen) return;
  pairChoice = chosen;
  renderTargets();
}

async function fsStartPair(event) {
  event.preventDefault();
  fail("fs-add-error", "");
  const args = {
    target: $("fs-ridez").value,
    ask: $("fs-ask").checked,
    releaseLocal: $("fs-release").checked,
    useSuggested: !pairChoice,
  };
  let view;
  try {
    view = await busy($("fs-save"), null, () => invoke("folder_sync_add", args));
  } catch (e) {
    fail("fs-add-error", e);
    return;
  }
  pairChoice = null;
  renderFolder(view);
  renderCards();
  pairStep("list");
}

function fsLeaveAdd() {
  if (fsPairs(folderView).length === 0) $("fs-dialog").close();
  else pairStep("list");
}

// ---- held deletions -------------------------------------------------------

function openHeld(item) {
  heldShown = item;
  heldAsked.add(item.held.id);
  const words = L.heldText(item.held);
  $("fs-held-title").textContent = words.title;
  $("fs-held-text").textContent = words.text;
  const names = (words.names || []).map((name) => el("li", null, name));
  if (words.more) names.push(el("li", "more", words.more));
  $("fs-held-names").replaceChildren(...names);
  $("fs-held-names").hidden = names.length === 0;
  fsLabel($("fs-held-restore"), words.restore);
  $("fs-held-restore").hidden = !words.restore;
  fsLabel($("fs-held-delete"), words.go);
  fail("fs-held-error", "");
  fsOpen($("fs-held-dialog"));
}

async function decideHeld(choice) {
  const shown = heldShown;
  if (!shown) return;
  fail("fs-held-error", "");
  let view;
  try {
    view = await invoke("folder_sync_decide", {
      id: shown.pair.id,
      side: shown.held.side,
      held: shown.held.id,
      choice,
    });
  } catch (e) {
    fail("fs-held-error", e);
    await loadFolder();
    return;
  }
  heldShown = null;
  $("fs-held-dialog").close();
  renderFolder(view);
}

// The card's button: the first batch of a running pair, also one put off.
function fsReviewHeld() {
  for (const pair of fsPairs(folderView)) {
    const held = (pair.status && pair.status.held) || [];
    if (!fsPaused(pair) && held.length) {
      openHeld({ pair, held: held[0] });
      return;
    }
  }
}

// ---- conflicts ------------------------------------------------------------

function fsSameConflict(a, b) {
  return a.pair.id === b.pair.id && a.conflict.id === b.conflict.id;
}

function showConflict(item) {
  conflictShown = item;
  const all = L.conflictsOf(folderView);
  const place = all.findIndex((c) => fsSameConflict(c, item));
  const words = L.conflictText(item, folderView.kind, all.length);
  $("fs-conflict-title").textContent = words.title;
  $("fs-conflict-text").textContent = words.text;
  $("fs-conflict-here-side").textContent = words.hereSide;
  $("fs-conflict-drive-side").textContent = words.ridezSide;
  fsLabel($("fs-conflict-here"), words.here);
  const step = $("fs-conflict-step");
  step.textContent = all.length > 1 ? place + 1 + "/" + all.length : "";
  step.hidden = all.length <= 1;
  $("fs-conflict-all-row").hidden = all.length <= 1;
  $("fs-conflict-all-text").textContent = words.all;
  fail("fs-conflict-error", "");
}

function openConflicts() {
  const all = L.conflictsOf(folderView);
  if (!all.length) return;
  $("fs-conflict-all").checked = false;
  showConflict(all[0]);
  fsOpen($("fs-conflict-dialog"));
}

function refreshConflict() {
  const all = L.conflictsOf(folderView);
  if (!all.length) {
    conflictShown = null;
    $("fs-conflict-dialog").close();
    return;
  }
  const same = conflictShown && all.find((c) => fsSameConflict(c, conflictShown));
  showConflict(same || all[0]);
}

async function answerConflict(answer) {
  const shown = conflictShown;
  if (!shown) return;
  fail("fs-conflict-error", "");
  let view;
  try {
    if ($("fs-conflict-all").checked && !$("fs-conflict-all-row").hidden) {
      const ids = [];
      for (const c of L.conflictsOf(folderView)) if (!ids.includes(c.pair.id)) ids.push(c.pair.id);
      for (const id of ids) view = await invoke("folder_sync_resolve", { id, conflict: null, answer });
    } else {
      view = await invoke("folder_sync_resolve", { id: shown.pair.id, conflict: shown.conflict.id, answer });
    }
  } catch (e) {
    await loadFolder();
    // Reading the view again moves the dialog on when the conflict went;
    // while it still waits, its failure stays in sight.
    if (conflictShown && fsSameConflict(conflictShown, shown)) fail("fs-conflict-error", e);
    return;
  }
  $("fs-conflict-all").checked = false;
  // Drawing the view moves the open dialog on, or closes it.
  renderFolder(view);
}

// ---- wiring ---------------------------------------------------------------

function wireFolder() {
  fsOn("fs-setup", "click", () => openFolderSettings());
  fsOn("fs-conflicts", "click", openConflicts);
  fsOn("fs-held", "click", fsReviewHeld);
  fsOn("fs-close", "click", () => $("fs-dialog").close());
  fsOn("fs-add-open", "click", showAdd);
  fsOn("fs-choose", "click", fsChoose);
  fsOn("fs-add-form", "submit", fsStartPair);
  fsOn("fs-add-back", "click", fsLeaveAdd);
  fsOn("fs-release", "change", showConflictOption);
  fsOn("fs-held-delete", "click", () => decideHeld("delete"));
  fsOn("fs-held-restore", "click", () => decideHeld("restore"));
  fsOn("fs-held-later", "click", () => decideHeld("later"));
  // Escape puts the question off rather than leaving it unanswered.
  fsOn("fs-held-dialog", "cancel", (event) => {
    event.preventDefault();
    decideHeld("later");
  });
  fsOn("fs-conflict-here", "click", () => answerConflict("here"));
  fsOn("fs-conflict-ridez", "click", () => answerConflict("ridez"));
  fsOn("fs-conflict-both", "click", () => answerConflict("both"));
  fsOn("fs-conflict-later", "click", () => $("fs-conflict-dialog").close());
  fsOn("fs-conflict-dialog", "close", () => (conflictShown = null));
  listen("folder-sync", (view) => renderFolder(view));
}

wireFolder();
