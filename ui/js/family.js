// The family: its sheet with one screen per state of the account in a family
// (set-up, inviting, members and their limits, leaving with copies, the copy
// window, dissolving, invitations, plan and storage), the plan's strip and the
// family notices; then the family's spaces inside the Ridez window.
"use strict";

const family = {
  view: null,
  plan: null,
  folder: null,
  copying: null,
};

// Bumped whenever the account leaves "ready": an answer asked before then
// belongs to another account and draws nothing.
let familyEpoch = 0;
const familyLive = (epoch) => epoch === familyEpoch && ready();

// ---- the sheet -------------------------------------------------------------

// Each screen drawn on the sheet gets a number; a late answer draws only
// while its screen is still the one shown.
let sheetScreen = 0;

function sheetOpen() {
  return $("family-sheet").open;
}

function onScreen(screen) {
  return screen === sheetScreen && sheetOpen() && ready();
}

function sheet(title, step = "") {
  sheetScreen++;
  $("family-sheet-title").textContent = title;
  $("family-sheet-step").textContent = step || "";
  $("family-sheet-step").hidden = !step;
  $("family-sheet-body").replaceChildren();
  $("family-sheet-actions").replaceChildren();
  sheetNote("", "info");
  fail("family-sheet-error", "");
  if (!sheetOpen()) $("family-sheet").showModal();
  return $("family-sheet-body");
}

// A closed sheet keeps nothing of its screen: a picker's grid and its
// pictures go with it.
function emptySheet() {
  $("family-sheet-body").replaceChildren();
  $("family-sheet-actions").replaceChildren();
}

function closeSheet() {
  sheetScreen++;
  if (sheetOpen()) $("family-sheet").close();
  emptySheet();
}

function sheetNote(text, tone) {
  const note = $("family-sheet-note");
  note.className = "note tone-" + (tone || "info");
  note.textContent = text || "";
  note.hidden = !text;
}

function para(text, className = "lead") {
  return el("p", className, text);
}

function action(label, kind, run) {
  const button = el("button", kind);
  button.type = "button";
  button.appendChild(el("span", null, label));
  button.addEventListener("click", () =>
    busy(button, t("family.working"), async () => {
      fail("family-sheet-error", "");
      const screen = sheetScreen;
      try {
        await run();
      } catch (e) {
        if (screen === sheetScreen) fail("family-sheet-error", e);
      }
    })
  );
  return button;
}

function left(button) {
  button.dataset.side = "left";
  return button;
}

function actions(...buttons) {
  const start = el("div", "row");
  const end = el("div", "row end");
  for (const b of buttons) if (b) (b.dataset.side === "left" ? start : end).appendChild(b);
  $("family-sheet-actions").replaceChildren(start, end);
}

function toggleRow(label, on) {
  const row = el("label", "toggle-row");
  const box = el("input");
  box.type = "checkbox";
  box.checked = !!on;
  row.append(box, el("span", null, label));
  return { row, box };
}

function hint(text) {
  return para(text, "hint");
}

function danger(text) {
  const box = el("p", "notice danger-notice");
  box.append(icon("alert"), el("span", null, text));
  return box;
}

function link(label, run) {
  const button = el("button", "link", label);
  button.type = "button";
  button.addEventListener("click", run);
  return button;
}

function personRow(name, extra) {
  const row = el("li", "member");
  row.append(icon("user"), el("span", "name", name));
  if (extra) row.appendChild(extra);
  return row;
}

// ---- reading the family ------------------------------------------------------

let familyReads = 0;
// Refresh reads asked, and the last one whose answer was taken.
let familyRefreshes = 0;
let familyRefreshed = 0;

// A read without refresh answers at once from the core's last view, so it can
// answer while a refresh still waits for the server: the refresh's answer is
// newer, and is taken unless a later refresh was asked. A read that started
// before a refresh's answer was taken holds nothing newer than it.
async function loadFamily(refresh) {
  const epoch = familyEpoch;
  const mine = ++familyReads;
  const asked = refresh ? ++familyRefreshes : familyRefreshes;
  const taken = familyRefreshed;
  try {
    const view = await invoke("family_view", { refresh: !!refresh });
    if (!familyLive(epoch)) return;
    if (refresh ? asked !== familyRefreshes : mine !== familyReads || taken !== familyRefreshed) return;
    if (refresh) familyRefreshed = asked;
    family.view = view || null;
  } catch (_) {
    // The last view stays.
  }
  if (familyLive(epoch)) renderFamilyChrome();
}

// The family's view when its chain verified: nothing of an unverified one shows.
function checkedFamily() {
  return family.view && family.view.status !== "unverified" ? family.view : null;
}

function renderAlbumNav() {
  const nav = $("album-nav");
  const v = checkedFamily();
  const has = !!(v && (v.album || v.oldAlbum));
  nav.hidden = !has;
  const old = !!(v && !v.album && v.oldAlbum);
  nav.dataset.space = old ? "old-album" : "album";
  nav.classList.toggle("old-space", old);
  nav.lastElementChild.textContent = has ? t(old ? "family.old_album" : "family.album_name") : "";
}

function renderFamilyChrome() {
  renderAlbumNav();
  const strip = L.planStrip(family.view, Date.now());
  const box = $("family-strip");
  box.hidden = !strip;
  if (strip) {
    box.className = "family-strip tone-" + strip.tone;
    $("family-strip-text").textContent = strip.text;
    $("family-strip-action").hidden = !strip.action;
    $("family-strip-action").lastElementChild.textContent = strip.action || "";
  }
  if (typeof renderShared === "function" && state.view === "shared" && typeof sharing !== "undefined" && sharing.overview) renderShared();
  updateSharedBadge();
  if (state.view === "ridez") render();
}

function updateSharedBadge() {
  const shares = typeof sharing !== "undefined" && sharing.overview ? (sharing.overview.invitations || []).length : 0;
  const families = family.view ? (family.view.invitations || []).length : 0;
  const n = shares + families;
  $("shared-badge").textContent = n > 0 ? String(n) : "";
  $("shared-badge").hidden = n === 0;
}

// ---- Account › Family ----------------------------------------------------------

async function showFamily() {
  closeAccountMenu();
  const epoch = familyEpoch;
  sheet(t("family.title")).appendChild(hint(t("family.loading")));
  const screen = sheetScreen;
  await loadFamily(true);
  if (!familyLive(epoch)) return;
  await readFamilyPlan(epoch);
  if (onScreen(screen)) renderFamilySheet();
}

// The plan is read again each time the sheet opens, and on a change of the
// account's storage, since a plan bought meanwhile changes what it offers.
async function readFamilyPlan(epoch) {
  const status = family.view && family.view.status;
  if (status === "owner" || status === "member") return;
  try {
    const plan = await invoke("family_plan");
    if (familyLive(epoch)) family.plan = plan || null;
  } catch (_) {
    // No plan read: the eligible view shows.
    if (familyLive(epoch)) family.plan = null;
  }
}

// Called with each storage figure: a new limit or plan reads the plan again.
async function familyQuotaSeen(key) {
  if (family.quotaKey === key) return;
  const first = family.quotaKey === undefined;
  family.quotaKey = key;
  if (first || !familyShown()) return;
  const epoch = familyEpoch;
  await readFamilyPlan(epoch);
  if (familyLive(epoch) && familyShown()) renderFamilySheet();
}

function familyShown() {
  return sheetOpen() && $("family-sheet-title").textContent === t("family.title");
}

function poolBar(view, parts) {
  const box = el("div", "pool");
  const pool = view.pool || {};
  const used = (Number(pool.used) || 0) + (Number(pool.reserved) || 0);
  box.appendChild(el("b", null, t("family.storage_family", { used: L.formatSize(used), limit: L.formatSize(pool.limit) })));
  const bar = el("div", "pool-bar");
  box.appendChild(bar);
  if (parts) {
    const legend = el("ul", "pool-legend");
    parts.forEach((p, i) => {
      const cls = p.shared ? "part-shared" : "part-" + i;
      const part = el("div", "pool-part " + cls);
      part.style.width = p.percent + "%";
      part.title = `${p.name} · ${p.text}`;
      bar.appendChild(part);
      const item = el("li");
      item.append(el("span", "swatch " + cls), el("span", "name", p.name), el("b", null, p.text));
      legend.appendChild(item);
    });
    box.appendChild(legend);
  } else {
    const part = el("div", "pool-part part-0");
    part.style.width = L.poolPercent(pool) + "%";
    bar.appendChild(part);
  }
  return box;
}

function memberName(m) {
  return m.me ? t("family.you") : L.familyName(m.name, m.checked);
}

function renderFamilySheet() {
  const body = sheet(t("family.title"));
  const view = family.view;
  const strip = L.planStrip(view, Date.now());
  if (strip) sheetNote(strip.text, strip.tone === "bad" ? "bad" : "warn");
  const now = Date.now();
  switch (L.familyState(view, family.plan)) {
    case "eligible":
      body.appendChild(para(t("family.eligible_text")));
      actions(action(t("family.setup_button"), "primary", showSetup));
      break;
    case "ineligible":
      body.appendChild(para(t("family.ineligible_text")));
      actions(action(t("family.see_plans"), "outline", showStorage));
      break;
    case "invited": {
      const first = view.invitations[0];
      body.appendChild(para(t("family.invited_text", { name: L.familyName(first.ownerName, first.ownerChecked) })));
      actions(action(t("family.see_invitation"), "primary", () => showInvitation(first.family)));
      break;
    }
    case "member": {
      body.appendChild(para(t("family.member_text", { owner: L.genitive(L.familyName(view.ownerName, view.ownerChecked)) })));
      if (view.pool) body.appendChild(poolBar(view, null));
      const names = L.peopleNames((view.members || []).filter((m) => m.state === "owner" || m.state === "member"));
      body.appendChild(hint(`${L.people(view.people)} · ${names}`));
      actions(action(t("family.leave_button"), "danger", showLeave));
      break;
    }
    case "owner": {
      if (view.pool) body.appendChild(poolBar(view, null));
      body.appendChild(el("h3", "section-title", `${t("family.members")} · ${L.people(view.people)}`));
      const rows = el("ul", "members");
      for (const m of view.members || []) rows.appendChild(familyMemberRow(m, now));
      body.appendChild(rows);
      body.appendChild(hint(t("family.privacy_note")));
      actions(
        left(action(t("family.dissolve_button"), "ghost danger-text", showDissolve)),
        strip && strip.action ? action(strip.action, "outline", showStorage) : null,
        action(t("family.invite_button"), "primary", showInvite)
      );
      break;
    }
    case "leaving": {
      const until = view.me && view.me.leavingUntilMs != null ? view.me.leavingUntilMs : now;
      body.appendChild(para(t("family.copy_window_text", { date: L.dative(L.dayText(until, now)) })));
      actions(action(t("family.copy_own_button"), "primary", showCopyWindow));
      break;
    }
    case "unverified":
      body.appendChild(danger(t("family.unverified")));
      break;
    default:
      body.appendChild(hint(t("family.loading")));
      break;
  }
}

function familyMemberRow(m, now) {
  const row = el("li", "member");
  const text = el("div", "member-text");
  const name = el("span", "name", memberName(m));
  const line = [L.memberState(m, now), L.memberUsage(m)].filter((s) => s).join(" · ");
  text.append(name, el("small", null, line));
  row.append(icon("user"), text);
  if (!m.me && m.state !== "owner") {
    text.classList.add("clickable");
    text.addEventListener("click", () => showMember(m));
    const open = el("button", "icon");
    open.type = "button";
    open.setAttribute("aria-label", memberName(m));
    open.appendChild(icon("chevron"));
    open.addEventListener("click", () => showMember(m));
    row.appendChild(open);
  }
  return row;
}

function showSetup() {
  const body = sheet(t("family.setup_title"));
  const bytes = family.plan && family.plan.bytes;
  body.append(
    para(t("family.setup_1")),
    para(bytes ? t("family.setup_2", { size: L.formatSize(bytes) }) : t("family.setup_2_plain")),
    para(t("family.setup_3"))
  );
  const epoch = familyEpoch;
  actions(
    action(t("family.setup_go"), "primary", async () => {
      const screen = sheetScreen;
      const view = await invoke("family_setup");
      if (!familyLive(epoch)) return;
      family.view = view || null;
      renderFamilyChrome();
      if (onScreen(screen)) renderFamilySheet();
      if (typeof askForNotices === "function") askForNotices();
    })
  );
}

// ---- inviting ------------------------------------------------------------------

function showInvite() {
  const body = sheet(t("family.invite_title"));
  const screen = sheetScreen;
  const form = el("form", "row find-row");
  form.autocomplete = "off";
  const label = el("label", "field");
  const field = el("input");
  field.type = "text";
  field.autocapitalize = "none";
  field.spellcheck = false;
  field.placeholder = t("family.invite_hint");
  label.append(el("span", null, t("family.invite_field")), field);
  const find = el("button", "outline");
  find.type = "submit";
  find.appendChild(el("span", null, t("family.find")));
  form.append(label, find);
  const result = el("div", "stack");
  body.append(form, result);
  field.focus();
  const full = !!family.view && Number(family.view.seats) >= 5;
  if (full) result.appendChild(para(t("family.full_people"), "note tone-warn"));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (full) return;
    const name = field.value.trim();
    if (!name) return;
    busy(find, t("share.finding"), async () => {
      fail("family-sheet-error", "");
      result.replaceChildren();
      try {
        const found = await invoke("family_find", { username: field.value });
        if (onScreen(screen)) drawCandidate(found || {}, result);
      } catch (e) {
        if (onScreen(screen)) fail("family-sheet-error", e);
      }
    });
  });
}

function drawCandidate(found, result) {
  if (found.notOnRidez) {
    result.append(para(t("family.not_on_ridez")), hint(t("family.link_text")));
    actions(
      action(t("family.send_link"), "outline", async () => {
        await navigator.clipboard.writeText(t("family.link_text"));
        sheetNote(t("family.link_copied"), "ok");
      })
    );
    return;
  }
  const c = found.candidate;
  if (!c) return;
  const name = c.name || t("family.someone");
  const card = el("div", "person-box member");
  const words = el("div", "member-text");
  words.append(el("b", null, name), el("small", null, t(c.trust === "verified" ? "family.trust_verified" : "family.trust_pinned")));
  card.append(icon("user"), words);
  result.appendChild(card);
  const safety = () => typeof showSafety === "function" && showSafety(c.account);
  if (c.trust === "changed") {
    result.appendChild(danger(t("family.key_changed", { owner: L.genitive(name) })));
    actions(action(t("family.compare_short"), "primary", safety));
    return;
  }
  if (c.trust !== "verified") result.appendChild(link(t("family.compare"), safety));
  const screen = sheetScreen;
  const epoch = familyEpoch;
  actions(
    action(t("family.invite_go"), "primary", async () => {
      await invoke("family_invite", { account: c.account });
      if (!onScreen(screen)) return;
      result.replaceChildren();
      sheetNote(t("family.invited_sent", { name }), "ok");
      $("family-sheet-actions").replaceChildren();
      if (familyLive(epoch)) loadFamily(false);
    })
  );
}

// ---- a member ----------------------------------------------------------------

function showMember(m) {
  const now = Date.now();
  const name = L.familyName(m.name, m.checked);
  const body = sheet(name, L.memberState(m, now));
  if (m.used != null) body.appendChild(hint(L.memberUsage(m)));
  body.appendChild(link(t("family.compare"), () => typeof showSafety === "function" && showSafety(m.account)));
  const epoch = familyEpoch;
  if (m.state === "invited") {
    actions(
      action(t("family.withdraw"), "danger", async () => {
        const yes = await ask({ title: t("family.withdraw_title", { name }), ok: t("family.withdraw"), danger: true });
        if (yes !== true || !familyLive(epoch)) return;
        await invoke("family_member", { account: m.account, action: "remove", copyWindow: false, limit: null });
        if (familyLive(epoch)) await showFamily();
      })
    );
    return;
  }
  const pool = family.view && family.view.pool;
  const choices = L.limitChoices(pool ? pool.limit : null);
  const label = el("label", "field");
  const select = el("select");
  choices.forEach((bytes, i) => {
    const option = el("option", null, bytes === null ? t("family.limit_none") : L.formatSize(bytes));
    option.value = String(i);
    option.selected = bytes === (m.limit == null ? null : m.limit);
    select.appendChild(option);
  });
  label.append(el("span", null, t("family.limit")), select);
  const warn = el("p", "note tone-warn");
  warn.hidden = true;
  select.addEventListener("change", () => {
    const text = L.limitWarning(name, m.used, choices[Number(select.value)]);
    warn.textContent = text;
    warn.hidden = !text;
  });
  body.append(label, warn);
  actions(
    left(action(t("family.remove_button"), "ghost danger-text", () => showRemove(m))),
    action(t("common.save"), "primary", async () => {
      const limit = choices[Number(select.value)] ?? null;
      const screen = sheetScreen;
      await invoke("family_member", { account: m.account, action: "limit", copyWindow: null, limit });
      if (onScreen(screen)) sheetNote(t("family.limit_saved"), "ok");
      if (familyLive(epoch)) loadFamily(false);
    })
  );
}

function showRemove(m) {
  const name = L.familyName(m.name, m.checked);
  const body = sheet(t("family.remove_title", { name }));
  body.append(para(t("family.remove_1")), para(t("family.remove_2")), para(t("family.remove_3", { name })));
  const toggle = toggleRow(t("family.remove_window"), true);
  body.appendChild(toggle.row);
  const epoch = familyEpoch;
  actions(
    action(t("family.remove_go"), "danger", async () => {
      await invoke("family_member", { account: m.account, action: "remove", copyWindow: toggle.box.checked, limit: null });
      if (familyLive(epoch)) await showFamily();
    })
  );
}

function showDissolve() {
  const body = sheet(t("family.dissolve_title"));
  body.append(para(t("family.dissolve_1")), para(t("family.dissolve_2")));
  const toggle = toggleRow(t("family.dissolve_window"), true);
  body.appendChild(toggle.row);
  const epoch = familyEpoch;
  actions(
    action(t("family.dissolve_go"), "danger", async () => {
      await invoke("family_dissolve", { copyWindow: toggle.box.checked });
      if (familyLive(epoch)) await showFamily();
    })
  );
}

// ---- invitations -----------------------------------------------------------------

async function showInvitation(id) {
  const body = sheet(t("family.invitation_title"));
  body.appendChild(hint(t("family.loading")));
  const screen = sheetScreen;
  let inv;
  try {
    inv = await invoke("family_invitation", { family: id });
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
    return;
  }
  if (!onScreen(screen) || !inv) return;
  body.replaceChildren();
  const name = L.familyName(inv.ownerName, inv.ownerChecked);
  if (inv.problem) {
    body.appendChild(danger(inv.problem === "key_changed" ? t("shared.key_changed", { name }) : t("family.invitation_broken")));
    actions(action(t("family.decline"), "ghost", () => answerInvitation(id, "decline")));
    return;
  }
  const lead = para("", "lead");
  lead.appendChild(el("strong", null, t("family.invited_text", { name })));
  body.append(
    lead,
    para(t("family.invitation_2", { owner: L.genitive(name), name })),
    para(t("family.invitation_3")),
    para(t("family.invitation_4", { name })),
    link(t("family.compare"), () => typeof showSafety === "function" && showSafety(inv.owner))
  );
  actions(
    left(action(t("family.decline"), "ghost", () => answerInvitation(id, "decline"))),
    action(t("family.join"), "primary", () => answerInvitation(id, "accept"))
  );
}

async function answerInvitation(id, how) {
  const epoch = familyEpoch;
  const screen = sheetScreen;
  await invoke("family_answer", { family: id, action: how });
  if (!familyLive(epoch)) return;
  await loadFamily(false);
  if (!familyLive(epoch)) return;
  if (how === "accept") {
    if (onScreen(screen)) renderFamilySheet();
    if (typeof askForNotices === "function") askForNotices();
  } else if (how === "decline" && onScreen(screen)) {
    closeSheet();
  }
  if (typeof loadShared === "function") loadShared(false);
}

function familyInvitationRows(hidden) {
  const list = (family.view && (hidden ? family.view.hiddenInvitations : family.view.invitations)) || [];
  return list.map((inv) => {
    const name = L.familyName(inv.ownerName, inv.ownerChecked);
    const row = el("li", "share-row family-invite" + (inv.problem ? " broken" : ""));
    const text = el("div", "share-text");
    text.append(el("b", null, t("family.invitation_card")), el("small", null, t("family.invited_text", { name })));
    if (inv.problem) text.appendChild(el("span", "bad", t("family.invitation_broken")));
    const mark = el("span", "share-icon");
    mark.appendChild(icon("users"));
    row.append(mark, text);
    const button = (label, iconName, kind, run) =>
      typeof shareButton === "function" ? shareButton(label, iconName, kind, run) : action(label, kind, run);
    const answer = (how) => async () => {
      const epoch = familyEpoch;
      try {
        await invoke("family_answer", { family: inv.family, action: how });
      } catch (e) {
        if (familyLive(epoch)) fail("ridez-error", e);
      }
      if (familyLive(epoch)) await loadFamily(false);
    };
    const buttons = el("div", "share-actions");
    buttons.appendChild(button(t("family.see_invitation"), "users", "primary small", () => showInvitation(inv.family)));
    if (!hidden) buttons.appendChild(button(t("shared.hide"), "eye-off", "ghost small", answer("hide")));
    buttons.appendChild(
      button(t("report.short"), "flag", "ghost small", () => typeof showReport === "function" && showReport({ id: null, family: inv.family }))
    );
    buttons.appendChild(
      button(t("shared.block"), "ban", "ghost small danger-text", async () => {
        const yes = await ask({ title: t("shared.block_title"), text: t("shared.block_text", { name }), ok: t("shared.block"), danger: true });
        if (yes === true) await answer("block")();
      })
    );
    row.appendChild(buttons);
    return row;
  });
}

// ---- leaving and the copy window ---------------------------------------------------

function copyChoice(body, view, go) {
  const album = toggleRow(t("family.leave_album", { size: L.formatSize(view.albumBytes) }), true);
  const folder = toggleRow(t("family.leave_folder", { size: L.formatSize(view.folderBytes) }), true);
  const line = hint("");
  const error = el("p", "error");
  error.hidden = true;
  body.append(album.row, folder.row, line, error);
  const update = () => {
    const c = L.leaveCopies(view, album.box.checked, folder.box.checked);
    line.textContent = t("family.leave_3", { size: L.formatSize(c.after) });
    error.textContent = c.fits ? "" : t("family.no_room");
    error.hidden = c.fits;
    go(c);
  };
  album.box.addEventListener("change", update);
  folder.box.addEventListener("change", update);
  return { album: album.box, folder: folder.box, update };
}

async function showLeave() {
  const body = sheet(t("family.leave_title"));
  const screen = sheetScreen;
  const epoch = familyEpoch;
  let view;
  try {
    view = await invoke("family_leave_view");
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
    return;
  }
  if (!onScreen(screen) || !view) return;
  body.append(
    para(t("family.leave_1", { owner: L.genitive(L.familyName(view.ownerName, true)) })),
    para(t("family.leave_2"))
  );
  const hosted = (typeof spaces !== "undefined" ? spaces.list : []).filter((s) => s.host && !s.closed).length;
  if (hosted) body.appendChild(para(I18n.count("space.hosted_close", hosted)));
  const go = action(t("family.leave_go"), "danger", async () => {
    await invoke("family_leave", { album: choice.album.checked, folder: choice.folder.checked });
    if (!familyLive(epoch)) return;
    family.copying = null;
    closeSheet();
    loadFamily(false);
    load();
  });
  const choice = copyChoice(body, view, (c) => (go.disabled = !c.fits));
  actions(go);
  choice.update();
}

async function showCopyWindow() {
  const body = sheet(t("family.copy_title"));
  const screen = sheetScreen;
  let view;
  try {
    view = await invoke("family_leave_view");
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
    return;
  }
  if (!onScreen(screen) || !view) return;
  body.appendChild(para(t("family.copy_lead")));
  const go = action(t("family.copy_go"), "primary", async () => {
    const n = await invoke("family_copy_own", { album: choice.album.checked, folder: choice.folder.checked });
    if (onScreen(screen)) sheetNote(I18n.count("family.copied", Number(n) || 0), "ok");
  });
  const choice = copyChoice(body, view, (c) => (go.disabled = !c.fits || c.bytes === 0));
  actions(go);
  choice.update();
}

// ---- plan and storage --------------------------------------------------------------

async function showStorage() {
  closeAccountMenu();
  const body = sheet(t("family.storage_title"));
  const screen = sheetScreen;
  let quota;
  try {
    quota = await invoke("storage");
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
    return;
  }
  if (!onScreen(screen)) return;
  const view = family.view;
  const owner = !!(quota && quota.family && view && view.status === "owner" && view.pool);
  if (owner) body.append(poolBar(view, L.poolParts(view)), hint(t("family.privacy_note")), para(t("family.setup_3")));
  const words = L.storageLines(quota, view, Date.now());
  for (const line of words.lines) if (!(owner && line === words.pool)) body.appendChild(para(line, ""));
  if (words.warn) body.appendChild(para(words.warn, "note tone-warn"));
  body.appendChild(hint(t("family.plans_web")));
}

function showFamilyNotices(notices) {
  const list = Array.isArray(notices) ? notices : [];
  if (!list.length) return;
  $("family-notice-text").textContent = list.map(L.noticeText).join(" ");
  const owner = !!family.view && family.view.status === "owner";
  $("family-notice-action").hidden = !(owner && list.some((n) => n && n.kind === "nearly_full"));
  $("family-notice").hidden = false;
}

// ---- leaving "ready" -----------------------------------------------------------------

// Another account, or none: nothing of this one's family and spaces stays.
function familyLeft() {
  familyEpoch++;
  family.view = null;
  family.plan = null;
  family.quotaKey = undefined;
  family.folder = null;
  family.copying = null;
  closeSheet();
  $("family-strip").hidden = true;
  $("family-notice").hidden = true;
  $("family-banner").hidden = true;
  $("space-closing").hidden = true;
  $("space-stale").hidden = true;
  renderAlbumNav();
  updateSharedBadge();
}

function wireFamily() {
  $("family-open").addEventListener("click", showFamily);
  $("storage-open").addEventListener("click", showStorage);
  $("storage-more").addEventListener("click", showStorage);
  $("family-strip-action").addEventListener("click", showStorage);
  $("family-notice-action").addEventListener("click", showStorage);
  $("family-notice-close").addEventListener("click", () => ($("family-notice").hidden = true));
  $("family-sheet-close").addEventListener("click", closeSheet);
  $("family-sheet").addEventListener("close", () => {
    if (sheetOpen()) return;
    sheetScreen++;
    emptySheet();
  });
  listen("family", async (p) => {
    if (!ready()) return;
    const epoch = familyEpoch;
    await loadFamily(false);
    if (!familyLive(epoch)) return;
    showFamilyNotices(p && p.notices);
    if (inFamily()) load(true);
    if (familyShown()) renderFamilySheet();
  });
  wireFamilySpaces();
  listen("family-copy", (p) => {
    if (!ready() || !p) return;
    family.copying = p;
    const line = L.copyingLine(p.done, p.total);
    if (sheetOpen()) sheetNote(line, "info");
    else showNote({ text: line, tone: "info" });
  });
  stageLeaves.push(familyLeft);
}

// ---- the family's spaces in the Ridez window ---------------------------------------------

const OLD_SPACES = ["old-album", "old-folder"];

function spaceRole() {
  return family.folder && family.folder.role;
}

function sharedSpace() {
  if (!inFamily() || !family.folder) return null;
  const role = family.folder.role;
  return role === "member" || role === "leaving" ? family.folder.share || null : null;
}

function familyWrites() {
  return inFamily() && !!family.folder && family.folder.writes === true;
}

function familyMine(entry) {
  return !!family.folder && (family.folder.mine || []).includes(entry.id);
}

function familyAddedByMe(entry) {
  if (familyMine(entry)) return true;
  return !!stage && !!entry.person && entry.person === stage.username && entry.personChecked === true;
}

function familyMayDelete(entry) {
  const role = spaceRole();
  if (role === "owner" || role === "old") return true;
  // The trash's answer lists no `mine`: its rows name who added each item.
  if (role === "member") return state.view === "family-trash" ? familyAddedByMe(entry) : familyMine(entry);
  return false;
}

function chosenOf(word) {
  if (typeof word !== "string" || !word.startsWith("space:")) return null;
  const share = word.slice(6);
  return (typeof spaces !== "undefined" ? spaces.list : []).find((s) => s.share === share) || null;
}

function spaceIsAlbum(word) {
  if (typeof word === "string" && word.startsWith("space:")) {
    const space = chosenOf(word);
    return !!space && space.kind === "album";
  }
  return typeof word === "string" && word.endsWith("album");
}

// Each album's own words when it is empty: only the top of the family's album
// is "the family album"; a folder in it is an album for the whole family.
function albumEmptyKey(word) {
  const inside = !!family.folder && (family.folder.path || []).length > 1;
  if (word === "album" && !inside) return "family.album_empty";
  if (word === "old-album" && !inside) return "family.old_album_empty";
  return "space.album_empty";
}

function familyAtTop() {
  return state.view === "family" && !!family.folder && (family.folder.path || []).length <= 1;
}

// The title word of a family space: its name as the banner and crumbs show it.
function spaceTitle(word) {
  const chosenSpace = chosenOf(word);
  if (chosenSpace) return chosenSpace.name ? L.shownName(chosenSpace.name) : t(chosenSpace.kind === "album" ? "family.album_name" : "family.folder_name");
  const keys = { album: "family.album_name", folder: "family.folder_name", "old-album": "family.old_album", "old-folder": "family.old_folder" };
  return t(keys[word] || "family.folder_name");
}

function spaceCard(space, name, line, old) {
  const lead = el("span", "space-mark");
  lead.appendChild(icon(space.startsWith && space.startsWith("space:") && spaceIsAlbum(space) ? "image" : "users"));
  let node;
  if (state.layout === "grid") {
    node = gridTile({ lead, name, title: [name, line].filter((l) => l).join("\n") });
  } else {
    node = listRow({ lead, name, line: line || "", added: inFamily() ? "" : null });
  }
  node.classList.add("family-space");
  if (old) node.classList.add("old-space");
  const go = () => openFamily(space, null);
  node.addEventListener("click", (event) => {
    event.preventDefault();
    go();
  });
  node.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    go();
  });
  return node;
}

function familyCards() {
  const v = checkedFamily();
  if (state.view !== "ridez" || !state.atRoot || state.query.trim() || !v) return [];
  const cards = [];
  if (v.oldFolder) cards.push(spaceCard("old-folder", t("family.old_folder"), "", true));
  if (v.folder) cards.push(spaceCard("folder", t("family.folder_name"), L.people(v.people), false));
  return cards;
}

function openFamily(space, folder) {
  showNote(null);
  state.view = "family";
  state.space = space;
  state.folder = folder || null;
  state.atRoot = !folder;
  state.share = null;
  state.selected.clear();
  state.query = "";
  $("search").value = "";
  const album = space === "album" || space === "old-album";
  markNav(album ? "album" : "ridez");
  return load();
}

function showRidez() {
  state.space = null;
  return open(null);
}

// Reads the open space's folder or trash. `current` tells whether this read
// is still the newest: a superseded answer sets nothing and draws nothing.
async function loadFamilyView(current = () => true) {
  const epoch = familyEpoch;
  const live = () => current() && familyLive(epoch);
  const word = state.space;
  if (state.view === "family-trash") {
    const entries = await invoke("family_trash", { space: word });
    if (!live()) return false;
    state.entries = entries || [];
    familyCrumbs([], t("ridez.trash"));
  } else {
    const answer = await invoke("family_folder", { space: word, folder: state.folder });
    if (!live()) return false;
    family.folder = answer || null;
    state.folder = answer ? answer.id : null;
    state.atRoot = !answer || (answer.path || []).length <= 1;
    state.entries = (answer && answer.entries) || [];
    familyCrumbs((answer && answer.path) || []);
  }
  renderFamilyBanner();
  return true;
}

function renderFamilyBanner() {
  const word = state.space;
  const answer = family.folder || {};
  const chosenSpace = chosenOf(word);
  const old = OLD_SPACES.includes(word) || answer.role === "old";
  let title;
  if (chosenSpace) {
    title = `${spaceTitle(word)} · ${L.spaceLine(chosenSpace)}`;
  } else {
    title = spaceTitle(word);
    if (!OLD_SPACES.includes(word)) title += ` · ${L.people(answer.people)}`;
  }
  $("family-banner-title").textContent = title;
  let note = "";
  if (answer.role === "leaving") note = t("family.read_only_window");
  else if (!spaceIsAlbum(word)) note = t("family.desktop_note");
  $("family-banner-note").textContent = note;
  $("family-banner-note").hidden = !note;
  $("family-banner-people-button").hidden = old;
  $("family-banner-release").hidden = !(chosenSpace && chosenSpace.closed && answer.role === "old");
  const mute = $("family-banner-mute");
  if (typeof renderMuteButton === "function") renderMuteButton(mute, old ? null : answer.share || null, chosenSpace ? L.shownName(chosenSpace.name) : spaceTitle(word));
  else mute.hidden = true;
  if (typeof renderSpaceStrips === "function") renderSpaceStrips(chosenSpace);
}

function crumbButton(name, run) {
  const button = el("button", null, name);
  button.type = "button";
  button.addEventListener("click", run);
  return button;
}

// The crumbs of a space's folder, or of its trash when `last` names it: the
// space by its own name either way.
function familyCrumbs(path, last) {
  const steps = path.slice(1);
  const word = state.space;
  const all = [];
  if (word !== "album" && word !== "old-album") all.push({ name: t("ridez.mine"), run: showRidez });
  all.push({ name: spaceTitle(word), run: () => openFamily(word, null) });
  for (const s of steps) all.push({ name: s.name, run: () => openFamily(word, s.id) });
  if (last) all.push({ name: last });
  const nodes = [];
  all.forEach((c, i) => {
    if (i > 0) {
      const sep = icon("chevron");
      sep.classList.add("sep");
      nodes.push(sep);
    }
    nodes.push(i === all.length - 1 ? el("span", null, L.shownName(c.name)) : crumbButton(L.shownName(c.name), c.run));
  });
  $("crumbs").replaceChildren(...nodes);
}

function familyLine(entry) {
  if (state.space === "album" && familyAtTop() && entry.folder) return t("space.whole_mark");
  return L.addedLine(entry, familyAddedByMe(entry));
}

async function familyUpload() {
  if (state.view === "family-trash") await openFamily(state.space, null);
  if (!familyWrites()) return;
  const share = sharedSpace();
  const folder = family.folder ? family.folder.id : null;
  if (share) await invoke("share_upload", { share, folder });
  else await invoke("pick_upload", { folder });
}

async function familyDropped(token) {
  if (!familyWrites() || state.view !== "family") return;
  const share = sharedSpace();
  const folder = family.folder ? family.folder.id : null;
  try {
    if (share) await invoke("share_upload_dropped", { share, token, folder });
    else await invoke("upload_dropped", { token, folder });
  } catch (e) {
    fail("ridez-error", e);
  }
}

async function familyDownload(ids, askWhere = true) {
  const share = sharedSpace();
  if (share) await invoke("share_download", { share, ids, ask: !!askWhere });
  else await invoke("download", { ids, ask: !!askWhere });
}

function familyChange(what, ids, extra = {}) {
  return invoke("family_change", {
    space: state.space,
    action: what,
    ids,
    parent: extra.parent ?? null,
    name: extra.name ?? null,
  });
}

function familyTargets(folders) {
  return L.moveTargets(checkedFamily(), typeof spaces !== "undefined" ? spaces.list : [], folders);
}

function pickMoveTarget(targets) {
  return new Promise((resolve) => {
    const body = sheet(t("space.move_where"));
    const screen = sheetScreen;
    let done = false;
    const finish = (target) => {
      if (done) return;
      done = true;
      $("family-sheet").removeEventListener("close", closed);
      resolve(target);
    };
    const closed = () => finish(null);
    $("family-sheet").addEventListener("close", closed);
    const rows = el("ul", "members move-targets");
    for (const target of targets) {
      const row = el("li", "member");
      const words = el("div", "member-text");
      words.append(el("b", null, target.name || spaceTitle(target.word)), el("small", null, target.line || ""));
      const go = el("button", "outline small");
      go.type = "button";
      go.appendChild(el("span", null, t("family.move_go")));
      go.addEventListener("click", () => {
        finish(target);
        if (screen === sheetScreen) closeSheet();
      });
      row.append(icon(target.kind === "album" ? "image" : "users"), words, go);
      rows.appendChild(row);
    }
    body.appendChild(rows);
  });
}

async function moveToFamily() {
  const epoch = familyEpoch;
  const picked = chosen().filter((e) => !e.localOnly);
  if (!picked.length) return;
  const folders = picked.some((e) => e.folder);
  const targets = familyTargets(folders);
  if (!targets.length) return;
  const target = targets.length === 1 ? targets[0] : await pickMoveTarget(targets);
  if (!target || !familyLive(epoch)) return;
  const owner = family.view ? L.familyName(family.view.ownerName, family.view.ownerChecked) : t("family.someone");
  const photos = picked.every((e) => !e.folder && String(e.mediaType || "").startsWith("image/"));
  const words = L.moveQuestion(target, picked.length, folders, owner, photos);
  const yes = await ask({ title: words.title, text: words.text, names: picked.map((e) => e.name), ok: t("family.move_go") });
  if (yes !== true || !familyLive(epoch)) return;
  fail("ridez-error", "");
  try {
    const report = await invoke("family_move_in", { space: target.word, ids: picked.map((e) => e.id), target: null });
    if (!familyLive(epoch)) return;
    state.selected.clear();
    showNote(L.transferNote(report, "moved"));
  } catch (e) {
    if (familyLive(epoch)) fail("ridez-error", e);
  }
  if (familyLive(epoch)) await reloadKeepingError();
}

// Reads the view again; a failure shown before the read stays shown.
function reloadKeepingError() {
  return load(true);
}

async function familyTransfer(command, ids, kind) {
  const epoch = familyEpoch;
  fail("ridez-error", "");
  try {
    const report = await invoke(command, { space: state.space, ids });
    if (!familyLive(epoch)) return;
    state.selected.clear();
    showNote(L.transferNote(report, kind));
  } catch (e) {
    if (familyLive(epoch)) fail("ridez-error", e);
  }
  if (familyLive(epoch)) await reloadKeepingError();
}

function moveOutOfFamily() {
  const ids = chosen().filter((e) => !e.folder).map((e) => e.id);
  if (!ids.length) return;
  return familyTransfer("family_move_out", ids, "moved_back");
}

async function copyFromFamily() {
  const ids = chosen().map((e) => e.id);
  if (!ids.length) return;
  await familyTransfer("family_copy_out", ids, "copied");
  family.copying = null;
}

// Whether the selection may be taken back to this account's own library.
function familyMayTakeBack(items) {
  if (!familyWrites() || state.view !== "family" || !items.length || items.some((e) => e.folder)) return false;
  const role = spaceRole();
  if (role === "owner" || role === "old") return true;
  if (role === "member") return items.every(familyMine);
  return false;
}

function familyMayCopy() {
  const role = spaceRole();
  return state.view === "family" && (role === "member" || role === "leaving");
}

async function showInfo(entry) {
  const body = sheet(entry.name, t("family.info"));
  const screen = sheetScreen;
  const word = state.space;
  const writes = familyWrites();
  const role = spaceRole();
  let info;
  try {
    info = await invoke("family_info", { space: word, id: entry.id });
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
    return;
  }
  if (!onScreen(screen) || !info) return;
  const now = Date.now();
  let who = "";
  if (info.addedByMe) who = t("family.added_by_you");
  else if (info.addedBy) who = t("family.added_by", { name: L.familyName(info.addedBy, info.addedByChecked) });
  const device = info.deviceKind ? L.deviceKind(info.deviceKind) : info.device || "";
  const day = info.addedMs != null ? L.dayText(info.addedMs, now) : "";
  const head = el("div", "info-head");
  const words = el("div");
  words.appendChild(el("p", null, [who, device, day].filter((s) => s).join(" · ")));
  if (!info.folder) words.appendChild(hint(L.formatSize(info.size)));
  head.append(leadMark(entry, 48, "info-thumb"), words);
  const lock = el("p", "lock-line");
  lock.append(icon("lock"), el("span", null, t("family.e2e")));
  body.append(head, lock);
  if (!info.canTrash && role !== "leaving") body.appendChild(hint(t("family.only_adder", { name: L.familyName(info.ownerName, true) })));
  const closeThen = (run) => () => {
    closeSheet();
    return run();
  };
  actions(
    info.canTrash && writes ? left(action(t("ridez.to_trash"), "ghost danger-text", closeThen(trashChosen))) : null,
    info.canMoveOut && writes ? action(t("family.move_out"), "outline", closeThen(moveOutOfFamily)) : null,
    info.canCopy ? action(t("family.copy_out"), "outline", closeThen(copyFromFamily)) : null,
    info.folder ? null : action(t("ridez.download"), "ghost", () => familyDownload([entry.id], false))
  );
}

function familyMenuItems(entry) {
  const writes = familyWrites();
  const picked = chosen().length ? chosen() : [entry];
  const deletes = picked.every(familyMayDelete);
  const items = [];
  if (state.view === "family-trash") {
    if (writes) items.push({ label: t("ridez.restore"), icon: "restore", run: restoreChosen });
    if (writes && deletes) items.push({ label: t("ridez.delete"), icon: "trash", run: deleteChosen, danger: true });
    return items;
  }
  const one = picked.length === 1;
  if (entry.folder) {
    if (one) items.push({ label: t("ridez.open"), icon: "folder", run: () => openFamily(state.space, entry.id) });
  } else {
    items.push(...fileItems(entry, one));
    if (one) items.push({ label: t("ridez.versions"), icon: "history", run: () => showVersions(entry) });
  }
  if (one) items.push({ label: t("family.info"), icon: "alert", run: () => showInfo(entry) });
  if (one && writes) items.push({ label: t("ridez.rename"), icon: "edit", run: renameChosen });
  if (familyMayTakeBack(picked)) items.push({ label: t("family.move_out"), icon: "restore", run: moveOutOfFamily });
  if (familyMayCopy()) items.push({ label: t("family.copy_out"), icon: "copy", run: copyFromFamily });
  if (writes && deletes) items.push({ label: t("ridez.to_trash"), icon: "trash", run: trashChosen });
  return items;
}

function wireFamilySpaces() {
  $("sel-family-in").addEventListener("click", moveToFamily);
  $("sel-family-out").addEventListener("click", moveOutOfFamily);
  $("sel-family-copy").addEventListener("click", copyFromFamily);
  $("sel-info").addEventListener("click", () => {
    const items = chosen();
    if (items.length === 1) showInfo(items[0]);
  });
  listen("share-tree", (p) => {
    if (!ready() || !inFamily() || !family.folder || !p) return;
    const share = typeof p === "string" ? p : p.share;
    if (share && share === family.folder.share) load(true);
  });
}

wireFamily();
