// Sharing with people: the share dialog with trust and safety numbers, the
// safety-number and contacts dialogs, the Shared section with invitations,
// reports, and browsing inside a share received from someone. Every trust,
// safety number and owner comes from the core, which checked it.
"use strict";

const sharing = {
  overview: null,
  roots: new Set(),
  dialog: null,
  safety: null,
  report: null,
  banner: null,
};

// A stage other than "ready" forgets everything of the account's shares.
function leaveSharing() {
  sharing.overview = null;
  sharing.roots = new Set();
  sharing.dialog = null;
  sharing.safety = null;
  sharing.report = null;
  sharing.banner = null;
  for (const id of ["share-dialog", "safety-dialog", "contacts-dialog", "report-dialog"]) {
    const dialog = $(id);
    if (dialog && dialog.open) dialog.close();
  }
  $("shared-badge").hidden = true;
  $("share-banner").hidden = true;
  for (const id of ["shared-invitations", "shared-with-me", "shared-mine", "shared-hidden"]) $(id).replaceChildren();
}

function editing() {
  return inShare() && !!sharing.banner && sharing.banner.role === "editor";
}

function familyView() {
  return typeof family !== "undefined" && family ? family.view || null : null;
}

function sharedBadge() {
  if (typeof updateSharedBadge === "function") return updateSharedBadge();
  const n = sharing.overview ? (sharing.overview.invitations || []).length : 0;
  const badge = $("shared-badge");
  badge.textContent = String(n);
  badge.hidden = n === 0;
}

function shareButton(label, iconName, kind, action) {
  const button = el("button", kind + " small");
  button.type = "button";
  button.append(icon(iconName), el("span", null, label));
  button.addEventListener("click", () => busy(button, null, action));
  return button;
}

function trustPill(trust) {
  const label = L.trustLabel(trust);
  return el("span", "pill tone-" + label.tone, label.text);
}

// ---- safety numbers ------------------------------------------------------------

function safetyBlock(view, label) {
  const box = el("div", "safety-side");
  if (label) box.appendChild(el("b", "safety-label", label));
  const groups = (view && view.groups) || [];
  const digits = el("div", "safety-digits");
  digits.setAttribute("aria-label", groups.join(" "));
  for (const line of L.safetyLines(groups)) digits.appendChild(el("div", null, line));
  const frame = el("div", "qr-card small-qr");
  const img = el("img");
  img.width = 168;
  img.height = 168;
  img.alt = t("safety.qr_alt");
  // Only the core's own drawing: an address of any other kind is not loaded.
  const qr = view && view.qrImage;
  if (typeof qr === "string" && qr.startsWith("data:")) img.src = qr;
  frame.appendChild(img);
  box.append(digits, frame);
  return box;
}

async function showSafety(account) {
  const live = stageLive();
  const dialog = $("safety-dialog");
  fail("safety-error", "");
  if (dialog.open && sharing.safety && sharing.safety.account === account) {
    // Read again after a choice: what is shown stays until the answer
    // replaces it, and the dialog keeps its top edge, so nothing moves under
    // the pointer as the buttons go.
    dialog.style.margin = `${dialog.getBoundingClientRect().top}px auto auto`;
  } else {
    $("safety-body").replaceChildren();
    $("safety-actions").replaceChildren();
    $("safety-changed").hidden = true;
  }
  sharing.safety = { account };
  if (!dialog.open) dialog.showModal();
  const asked = sharing.safety;
  let person;
  try {
    person = await invoke("contact_safety", { account });
  } catch (e) {
    if (live() && sharing.safety === asked) fail("safety-error", e);
    return;
  }
  // Another person's dialog opened meanwhile, or it closed.
  if (!live() || sharing.safety !== asked || !dialog.open) return;
  sharing.safety = person;
  const name = (person && person.name) || t("share.someone");
  $("safety-title").textContent = name;
  $("safety-lead").textContent = t(person.trust === "verified" ? "safety.lead_verified" : "safety.lead", { name });
  const label = L.trustLabel(person.trust);
  const pill = $("safety-state");
  pill.className = "pill tone-" + label.tone;
  pill.textContent = label.text;
  const body = [];
  $("safety-changed").hidden = true;
  if (person.trust === "changed") {
    const changed = $("safety-changed");
    changed.textContent = t("safety.changed_text", { name });
    changed.hidden = false;
    if (person.safety) body.push(safetyBlock(person.safety, t("safety.old_key")));
    if (person.newer) body.push(safetyBlock(person.newer, t("safety.new_key")));
  } else if (person.safety) {
    body.push(safetyBlock(person.safety, ""));
  }
  $("safety-body").replaceChildren(...body);
  const actions = [];
  const verify = (key, kind, which) => {
    const button = el("button", kind);
    button.type = "button";
    button.append(icon("check"), el("span", null, t(key)));
    button.addEventListener("click", () =>
      busy(button, t("safety.saving"), async () => {
        try {
          await invoke("contact_verify", { account, which });
        } catch (e) {
          if (live()) fail("safety-error", e);
          return;
        }
        if (!live()) return;
        await showSafety(account);
        await refreshSharedDialogs();
      })
    );
    return button;
  };
  if (person.trust === "changed") {
    actions.push(verify("safety.keep_old", "ghost", "pinned"));
    if (person.newer) actions.push(verify("safety.accept_new", "primary", "new"));
  } else if (person.trust === "pinned") {
    actions.push(verify("safety.same", "primary", "pinned"));
  }
  $("safety-actions").replaceChildren(...actions);
}

async function refreshSharedDialogs() {
  if ($("contacts-dialog").open) await showContacts();
  const d = sharing.dialog;
  if ($("share-dialog").open && d && d.person) await findPerson(d.person.name || "");
  if (state.view === "shared") await loadShared(false);
}

// ---- contacts --------------------------------------------------------------------

async function showContacts() {
  const live = stageLive();
  const dialog = $("contacts-dialog");
  fail("contacts-error", "");
  if (!dialog.open) dialog.showModal();
  let list = [];
  try {
    list = (await invoke("contacts_list")) || [];
  } catch (e) {
    if (!live()) return;
    fail("contacts-error", e);
  }
  if (!live() || !dialog.open) return;
  $("contacts-empty").hidden = list.length > 0;
  $("contacts-list").replaceChildren(
    ...list.map((c) => {
      const row = el("li", "member");
      const text = el("div", "member-text");
      text.appendChild(el("b", null, c.name || t("share.someone")));
      row.append(icon("user"), text, trustPill(c.trust), shareButton(t("safety.short"), "shield", "ghost", () => showSafety(c.account)));
      return row;
    })
  );
}

// ---- the share dialog ------------------------------------------------------------

function shareNote(text, tone) {
  const note = $("share-note");
  note.className = "note tone-" + (tone || "info");
  note.textContent = text || "";
  note.hidden = !text;
}

async function showShare(entry) {
  const live = stageLive();
  const d = { node: entry.id, name: entry.name || "", folder: !!entry.folder, share: null, person: null };
  sharing.dialog = d;
  $("share-title").textContent = t(d.folder ? "share.title_folder" : "share.title_file", { name: L.shownName(d.name) });
  $("share-username").value = "";
  $("share-person").hidden = true;
  $("share-members-box").hidden = true;
  $("share-members").replaceChildren();
  shareNote("");
  fail("share-error", "");
  renderFamilyRow();
  const dialog = $("share-dialog");
  if (!dialog.open) dialog.showModal();
  $("share-username").focus();
  let share = null;
  try {
    share = await invoke("share_for", { node: d.node });
  } catch (_) {
    share = null;
  }
  if (!live() || sharing.dialog !== d) return;
  d.share = share || null;
  await loadMembers();
}

function renderFamilyRow() {
  const people = L.familyPeople(familyView());
  const row = $("share-family-row");
  row.replaceChildren(
    ...people.map((p) => {
      const button = el("button", "outline small", L.familyName(p.name, p.checked));
      button.type = "button";
      button.addEventListener("click", () => {
        $("share-username").value = p.name;
        busy($("share-find-button"), t("share.finding"), () => findPerson(p.name));
      });
      return button;
    })
  );
  $("share-family").hidden = people.length === 0;
}

async function findPerson(text) {
  const d = sharing.dialog;
  if (!d || !$("share-dialog").open || !String(text).trim()) return;
  const live = stageLive();
  fail("share-error", "");
  let person;
  try {
    person = await invoke("share_find", { username: text });
  } catch (e) {
    if (!live() || sharing.dialog !== d) return;
    d.person = null;
    $("share-person").hidden = true;
    fail("share-error", e);
    return;
  }
  if (!live() || sharing.dialog !== d) return;
  d.person = person;
  renderPerson();
}

function chosenRole() {
  const picked = document.querySelector('input[name="share-role"]:checked');
  return picked && picked.value === "editor" ? "editor" : "viewer";
}

function renderPerson() {
  const d = sharing.dialog;
  const person = d && d.person;
  $("share-person").hidden = !person;
  if (!person) return renderAdvice();
  const name = person.name || t("share.someone");
  $("share-person-name").textContent = name;
  $("share-person-trust").textContent = L.trustLabel(person.trust).text;
  const changed = person.trust === "changed";
  const note = $("share-person-changed");
  note.textContent = changed ? t("safety.changed_text", { name }) : "";
  note.hidden = !changed;
  const numbers = [];
  if (changed) {
    if (person.safety) numbers.push(safetyBlock(person.safety, t("safety.old_key")));
    if (person.newer) numbers.push(safetyBlock(person.newer, t("safety.new_key")));
  }
  $("share-person-numbers").replaceChildren(...numbers);
  $("share-person-numbers").hidden = !changed;
  // Nothing goes to a key the user has not settled in the safety dialog.
  $("share-roles").disabled = changed;
  $("share-send").disabled = changed;
  renderAdvice();
}

function renderAdvice() {
  const d = sharing.dialog;
  const person = d && d.person;
  $("share-editor-advice").hidden = !(person && chosenRole() === "editor" && person.trust !== "verified");
}

async function sendShare() {
  const d = sharing.dialog;
  if (!d || !d.person) return;
  const live = stageLive();
  const person = d.person;
  const role = chosenRole();
  fail("share-error", "");
  let id;
  try {
    id = await invoke("share_create", { node: d.node, account: person.account, role });
  } catch (e) {
    if (live() && sharing.dialog === d) fail("share-error", e);
    return;
  }
  if (!live() || sharing.dialog !== d) return;
  d.share = id || d.share;
  shareNote(t("share.sent", { name: person.name || t("share.someone"), role: L.roleName(role) }), "ok");
  d.person = null;
  $("share-person").hidden = true;
  $("share-username").value = "";
  renderAdvice();
  await loadMembers();
  await loadShared(false);
}

async function loadMembers() {
  const d = sharing.dialog;
  if (!d) return;
  if (!d.share) {
    $("share-members-box").hidden = true;
    return;
  }
  const live = stageLive();
  const share = d.share;
  let answer;
  try {
    answer = await invoke("share_members", { share });
  } catch (e) {
    if (live() && sharing.dialog === d) fail("share-error", e);
    return;
  }
  // A late answer of another item's share lists nobody here.
  if (!live() || sharing.dialog !== d || d.share !== share) return;
  const members = (answer && answer.members) || [];
  $("share-members-box").hidden = false;
  const rows = members.map((m) => shareMemberRow(d, share, m));
  if (!rows.length) rows.push(el("li", "member hint", t("share.no_members")));
  $("share-members").replaceChildren(...rows);
}

function shareMemberRow(d, share, m) {
  const name = m.name || t("share.someone");
  const row = el("li", "member");
  const text = el("div", "member-text");
  const facts = [L.trustLabel(m.trust).text];
  if (m.pending) facts.push(t("share.pending"));
  if (m.usedBytes) facts.push(t("share.used", { size: L.formatSize(m.usedBytes) }));
  text.append(el("b", null, name), el("span", null, facts.join(" · ")));
  const select = el("select");
  select.setAttribute("aria-label", t("share.role"));
  for (const role of ["viewer", "editor"]) {
    const option = el("option", null, L.roleName(role));
    option.value = role;
    option.selected = m.role === role;
    select.appendChild(option);
  }
  select.addEventListener("change", () => changeRole(d, share, m, name, select.value));
  const safety = el("button", "icon ghost");
  safety.type = "button";
  safety.setAttribute("aria-label", t("safety.short"));
  safety.appendChild(icon("shield"));
  safety.addEventListener("click", () => showSafety(m.account));
  const remove = el("button", "ghost small danger-text");
  remove.type = "button";
  remove.appendChild(el("span", null, t("share.remove")));
  remove.addEventListener("click", () => removeMember(d, share, m, name));
  row.append(icon("user"), text, select, safety, remove);
  return row;
}

// Acts on the share the row was drawn for, never on whatever is open now.
function sameDialog(d, share) {
  return sharing.dialog === d && d.share === share;
}

async function changeRole(d, share, m, name, role) {
  const live = stageLive();
  fail("share-error", "");
  try {
    await invoke("share_member_change", { share, action: "role", account: m.account, role });
    if (live() && sameDialog(d, share)) shareNote(t("share.role_changed", { name, role: L.roleName(role) }), "ok");
  } catch (e) {
    if (live() && sameDialog(d, share)) fail("share-error", e);
  }
  if (live() && sameDialog(d, share)) await loadMembers();
}

async function removeMember(d, share, m, name) {
  const yes = await ask({
    title: t("share.remove_title", { name }),
    text: t("share.remove_text", { name }),
    ok: t("share.remove"),
    danger: true,
  });
  if (yes !== true || !sameDialog(d, share)) return;
  const live = stageLive();
  fail("share-error", "");
  try {
    await invoke("share_member_change", { share, action: "remove", account: m.account });
    if (live() && sameDialog(d, share)) shareNote(t("share.removed", { name }), "ok");
  } catch (e) {
    if (live() && sameDialog(d, share)) fail("share-error", e);
  }
  if (!live()) return;
  if (sameDialog(d, share)) await loadMembers();
  await loadShared(false);
}

async function stopShare() {
  const d = sharing.dialog;
  if (!d || !d.share) return;
  const share = d.share;
  const yes = await ask({
    title: t("share.close_title", { name: L.shownName(d.name) }),
    text: t("share.close_text"),
    ok: t("share.close_share"),
    danger: true,
  });
  if (yes !== true || !sameDialog(d, share)) return;
  const live = stageLive();
  fail("share-error", "");
  try {
    await invoke("share_member_change", { share, action: "close" });
  } catch (e) {
    if (live() && sameDialog(d, share)) fail("share-error", e);
    return;
  }
  if (!live() || !sameDialog(d, share)) return;
  d.share = null;
  shareNote(t("share.closed"), "ok");
  await loadMembers();
  await loadShared(false);
}

function closeShare() {
  const dialog = $("share-dialog");
  if (dialog.open) dialog.close();
}

// ---- the Shared section ------------------------------------------------------------

async function loadShared(refresh) {
  const live = stageLive();
  let answer;
  try {
    answer = await invoke("shares_overview", { refresh: !!refresh });
  } catch (e) {
    if (live() && state.view === "shared") fail("ridez-error", e);
    return;
  }
  if (!live()) return;
  sharing.overview = answer || null;
  sharing.roots = new Set(((answer && answer.mine) || []).map((s) => s.root));
  sharedBadge();
  if (state.view === "shared") renderShared();
}

function familyRows(hidden) {
  return typeof familyInvitationRows === "function" ? familyInvitationRows(hidden) || [] : [];
}

function fillList(id, rows, hint) {
  const items = rows.slice();
  if (!items.length && hint) items.push(el("li", "share-row hint", t(hint)));
  $(id).replaceChildren(...items);
}

function renderShared() {
  const o = sharing.overview || {};
  const list = (name) => o[name] || [];
  const familyInvites = familyRows(false);
  fillList(
    "shared-invitations",
    [...familyInvites, ...list("invitations").map((s) => shareRow(s, "invitation"))],
    familyInvites.length ? null : "shared.no_invitations"
  );
  fillList("shared-with-me", list("withMe").map((s) => shareRow(s, "with_me")), "shared.no_with_me");
  fillList("shared-mine", list("mine").map((s) => shareRow(s, "mine")), "shared.no_mine");
  const hidden = [...familyRows(true), ...list("hidden").map((s) => shareRow(s, "hidden"))];
  fillList("shared-hidden", hidden, null);
  $("hidden-section").hidden = hidden.length === 0;
}

function ended(share) {
  return share.state === "removed" || share.state === "left" || share.state === "closed";
}

function shareRow(share, kind) {
  const row = el("li", "share-row");
  if (share.problem) row.classList.add("broken");
  const lead = el("span", "share-icon");
  if (share.problem) {
    lead.appendChild(icon(share.folder ? "folder" : "open"));
  } else {
    lead.classList.add("kind");
    lead.appendChild(share.item ? typeMark({ name: share.item, folder: !!share.folder }, 28) : icon(share.folder ? "folder" : "open"));
  }
  const text = el("div", "share-text");
  const head = kind === "invitation" ? L.inviteLine(share) : share.item || t("shared.item_unknown");
  text.append(el("b", null, head), el("span", null, L.shareLine(share, kind)));
  if (share.problem) {
    const problem = share.problem === "key_changed" ? t("shared.key_changed", { name: L.ownerName(share) }) : t("shared.broken");
    text.appendChild(el("small", "bad", problem));
  }
  const actions = el("div", "share-actions");
  if (kind === "mine") {
    actions.appendChild(
      shareButton(t("share.members"), "users", "ghost", () => showShare({ id: share.root, name: share.item || "", folder: !!share.folder }))
    );
    if (share.folder) actions.appendChild(shareButton(t("ridez.open"), "folder", "ghost", () => open(share.root)));
  } else if (!ended(share)) {
    if (kind === "invitation" || kind === "hidden") {
      const accept = shareButton(t("shared.accept"), "check", "primary", () => answerShare(share, "accept"));
      accept.disabled = !!share.problem;
      actions.appendChild(accept);
    }
    if (kind === "with_me" && share.available) actions.appendChild(shareButton(t("ridez.open"), "folder", "outline", () => openShare(share.id, null)));
    if (kind === "invitation") actions.appendChild(shareButton(t("shared.hide"), "eye-off", "ghost", () => answerShare(share, "hide")));
    if (kind === "with_me") actions.appendChild(shareButton(t("shared.leave"), "leave", "ghost", () => leaveShare(share)));
    actions.appendChild(shareButton(t("safety.short"), "shield", "ghost", () => showSafety(share.owner)));
    actions.appendChild(shareButton(t("shared.block"), "ban", "ghost", () => blockOwner(share)));
    actions.appendChild(shareButton(t("report.short"), "flag", "ghost", () => showReport(share)));
  }
  row.append(lead, text, actions);
  return row;
}

async function answerShare(share, action) {
  const live = stageLive();
  fail("ridez-error", "");
  let done = false;
  try {
    await invoke("share_answer", { share: share.id, action });
    done = true;
  } catch (e) {
    if (live()) fail("ridez-error", e);
  }
  if (!live()) return;
  await loadShared(false);
  if (done && action === "accept" && typeof askForNotices === "function") await askForNotices();
}

async function blockOwner(share) {
  const name = L.ownerName(share);
  const yes = await ask({ title: t("shared.block_title", { name }), text: t("shared.block_text", { name }), ok: t("shared.block"), danger: true });
  if (yes === true) await answerShare(share, "block");
}

async function leaveShare(share) {
  const yes = await ask({
    title: t("shared.leave_title", { item: share.item || t("shared.item_unknown") }),
    text: t("shared.leave_text", { name: L.ownerName(share) }),
    ok: t("shared.leave"),
    danger: true,
  });
  if (yes === true) await answerShare(share, "leave");
}

// ---- reports -------------------------------------------------------------------------

function showReport(share) {
  sharing.report = share;
  const select = $("report-reason");
  select.replaceChildren(
    ...L.REPORT_REASONS.map((reason) => {
      const option = el("option", null, t("report.reason_" + reason));
      option.value = reason;
      return option;
    })
  );
  select.selectedIndex = 0;
  $("report-note").value = "";
  fail("report-error", "");
  const dialog = $("report-dialog");
  if (!dialog.open) dialog.showModal();
}

async function sendReport(event) {
  event.preventDefault();
  const about = sharing.report;
  if (!about) return;
  const live = stageLive();
  await busy($("report-send"), t("report.sending"), async () => {
    const reason = $("report-reason").value;
    const text = $("report-note").value;
    const note = text ? text : null;
    try {
      if (about.id == null && about.family) await invoke("family_report", { family: about.family, reason, note });
      else await invoke("share_report", { share: about.id, reason, note });
    } catch (e) {
      if (live() && sharing.report === about) fail("report-error", e);
      return;
    }
    if (!live() || sharing.report !== about) return;
    $("report-dialog").close();
    fail("ridez-error", "");
  });
}

// ---- inside a received share ---------------------------------------------------------

function openShare(share, folder) {
  state.view = "share";
  state.share = share;
  state.folder = folder || null;
  state.atRoot = !folder;
  state.space = null;
  state.selected.clear();
  state.query = "";
  $("search").value = "";
  markNav("shared");
  return load();
}

function showSharedSection() {
  markNav("shared");
  state.view = "shared";
  state.share = null;
  state.folder = null;
  state.atRoot = true;
  state.selected.clear();
  return load();
}

function withMeRecord(share) {
  const o = sharing.overview;
  return ((o && o.withMe) || []).find((s) => s.id === share) || null;
}

// Reads the open share's folder or trash. `current` says whether this load
// is still the newest; a superseded one sets nothing and answers false.
async function loadShareView(current) {
  const share = state.share;
  if (state.view === "share-trash") {
    const entries = await invoke("share_trash", { share });
    if (!current()) return false;
    state.entries = entries || [];
    const path = sharing.banner && sharing.banner.share === share ? sharing.banner.path || [] : [];
    shareCrumbs([...path.slice(0, 1).map((c) => ({ id: c.id, name: c.name })), { id: null, name: t("shared.trash") }], share);
    return true;
  }
  const answer = await invoke("share_folder", { share, folder: state.folder });
  if (!current()) return false;
  state.folder = answer.id;
  state.atRoot = (answer.path || []).length <= 1;
  state.entries = answer.entries || [];
  sharing.banner = answer;
  shareCrumbs(answer.path || [], share);
  const record = withMeRecord(share) || {};
  $("share-banner-text").textContent = L.bannerLine({ ...record, ownerName: answer.ownerName || record.ownerName, role: answer.role });
  return true;
}

function shareCrumbs(path, share) {
  const back = el("button", null, t("shared.nav"));
  back.type = "button";
  back.addEventListener("click", showSharedSection);
  const nodes = [back];
  path.forEach((c, i) => {
    const sep = icon("chevron");
    sep.classList.add("sep");
    nodes.push(sep);
    const name = c.name == null ? "" : L.shownName(c.name);
    if (i === path.length - 1 || !c.id) {
      nodes.push(el("span", null, name));
    } else {
      const button = el("button", null, name);
      button.type = "button";
      button.addEventListener("click", () => openShare(share, c.id));
      nodes.push(button);
    }
  });
  $("crumbs").replaceChildren(...nodes);
}

// One toggle for a share's and a family space's trash: its files or its trash.
function toggleShareTrash() {
  if (inFamily()) {
    showNote(null);
    state.view = state.view === "family" ? "family-trash" : "family";
    state.folder = null;
    state.atRoot = true;
  } else if (inShare()) {
    if (state.view === "share") {
      state.view = "share-trash";
    } else {
      state.view = "share";
      state.folder = null;
      state.atRoot = true;
    }
  } else {
    return;
  }
  state.selected.clear();
  return load();
}

// ---- wiring, once -----------------------------------------------------------------------

(() => {
  $("safety-mine").addEventListener("click", () => {
    closeAccountMenu();
    showContacts();
  });
  $("share-find").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = $("share-username").value;
    if (!sharing.dialog || !text.trim()) return;
    busy($("share-find-button"), t("share.finding"), () => findPerson(text));
  });
  for (const radio of document.querySelectorAll('input[name="share-role"]')) radio.addEventListener("change", renderAdvice);
  $("share-person-safety").addEventListener("click", () => {
    const d = sharing.dialog;
    if (d && d.person) showSafety(d.person.account);
  });
  $("share-send").addEventListener("click", () => busy($("share-send"), t("share.sending"), sendShare));
  $("share-stop").addEventListener("click", stopShare);
  $("share-close").addEventListener("click", closeShare);
  $("share-dialog").addEventListener("close", () => {
    const was = sharing.dialog;
    sharing.dialog = null;
    if (was && ready()) load();
  });
  $("safety-close").addEventListener("click", () => $("safety-dialog").close());
  // Opened anew, the dialog is centred again.
  $("safety-dialog").addEventListener("close", () => ($("safety-dialog").style.margin = ""));
  $("contacts-close").addEventListener("click", () => $("contacts-dialog").close());
  $("report-form").addEventListener("submit", sendReport);
  $("report-cancel").addEventListener("click", () => $("report-dialog").close());
  $("shared-refresh").addEventListener("click", () => busy($("shared-refresh"), t("shared.refreshing"), () => loadShared(true)));
  $("share-banner-safety").addEventListener("click", () => {
    const record = withMeRecord(state.share);
    if (record && record.owner) showSafety(record.owner);
  });
  $("share-trash-toggle").addEventListener("click", toggleShareTrash);
  $("sel-share").addEventListener("click", shareChosen);
  stageLeaves.push(leaveSharing);

  listen("shares", () => {
    if (!ready()) return;
    loadShared(false);
    if (state.view === "share") load(true);
  });
  listen("share-tree", (p) => {
    if (!ready() || !inShare()) return;
    if (p && p.share === state.share) load(true);
  });
})();
