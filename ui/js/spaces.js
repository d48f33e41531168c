// Albums and folders that family members make themselves: for the whole
// family inside its album or folder, or for chosen members; their cards, their
// people, the strips over a space that closes or still holds someone who left
// the family, and a closed space's folder taken into My Ridez.
"use strict";

const spaces = {
  list: [],
  people: null,
};

let spaceReads = 0;
let newestSpaceRead = Promise.resolve();

function loadSpaces() {
  const epoch = familyEpoch;
  const mine = ++spaceReads;
  const read = (async () => {
    try {
      const list = await invoke("chosen_spaces");
      if (!familyLive(epoch) || mine !== spaceReads) return;
      spaces.list = Array.isArray(list) ? list : [];
    } catch (_) {
      return;
    }
    if (state.view === "ridez" && state.atRoot) render();
  })();
  newestSpaceRead = read;
  return read;
}

// A read overtaken by a newer one (an event's) sets nothing: waits until the
// newest has set the list.
async function spacesRead() {
  let seen;
  do {
    seen = newestSpaceRead;
    await seen;
  } while (seen !== newestSpaceRead);
}

function chosenCards() {
  if (state.view !== "ridez" || !state.atRoot || state.query.trim()) return [];
  return spaces.list.map((space) => {
    const name = space.name || t(space.kind === "album" ? "family.album_name" : "family.folder_name");
    return spaceCard(`space:${space.share}`, name, L.spaceLine(space), false);
  });
}

function openChosen(space, folder) {
  return openFamily(`space:${space.share}`, folder || null);
}

// Reads of the people behind the stale strip: only the newest, for the space
// still open, draws.
let stripReads = 0;

async function renderSpaceStrips(space) {
  const mine = ++stripReads;
  $("space-closing").hidden = true;
  $("space-stale").hidden = true;
  if (!space) return;
  const view = family.view;
  const hostLeft = !(view && (view.members || []).some(
    (m) => m.account === space.hostAccount && (m.state === "owner" || m.state === "member")));
  const closing = L.closingLine(space, hostLeft, Date.now());
  $("space-closing").textContent = closing;
  $("space-closing").hidden = !closing;
  const epoch = familyEpoch;
  const word = state.space;
  let answer;
  try {
    answer = await invoke("space_people", { share: space.share });
  } catch (_) {
    if (mine === stripReads && familyLive(epoch)) spaces.people = null;
    return;
  }
  if (mine !== stripReads || !familyLive(epoch) || state.space !== word || !inFamily()) return;
  spaces.people = answer || null;
  const stale = L.staleLine(answer && answer.people);
  $("space-stale").textContent = stale;
  $("space-stale").hidden = !stale;
}

// ---- a new album or folder -----------------------------------------------------------

async function showNewSpace(kind) {
  const album = kind === "album";
  const body = sheet(t(album ? "space.new_album" : "space.new_folder"));
  const screen = sheetScreen;
  const epoch = familyEpoch;
  let choices = [];
  try {
    choices = (await invoke("space_choices")) || [];
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
  }
  if (!onScreen(screen)) return;

  const label = el("label", "field");
  const field = el("input");
  field.autocomplete = "off";
  field.spellcheck = false;
  label.append(el("span", null, t(album ? "space.name_album" : "space.name_folder")), field);

  const roles = el("fieldset", "roles");
  roles.appendChild(el("legend", null, t("space.with_whom")));
  const n = family.view ? family.view.people : choices.length + 1;
  const radio = (value, text, note, on) => {
    const row = el("label", "role");
    const input = el("input");
    input.type = "radio";
    input.name = "space-scope";
    input.value = value;
    input.checked = on;
    const words = el("span");
    words.append(el("b", null, text), el("small", "hint", note));
    row.append(input, words);
    roles.appendChild(row);
    return input;
  };
  radio("whole", t("space.whole", { n }), t(album ? "space.whole_album" : "space.whole_folder"), true);
  const chosenRadio = radio("chosen", t("space.chosen"), t(album ? "space.chosen_album" : "space.chosen_folder"), false);

  const picker = el("ul", "members space-picker");
  const me = el("li", "member");
  const meBox = el("input");
  meBox.type = "checkbox";
  meBox.checked = true;
  meBox.disabled = true;
  const meLabel = el("label");
  meLabel.append(meBox, el("span", null, t("family.you")));
  me.appendChild(meLabel);
  picker.appendChild(me);
  for (const c of choices) {
    const row = el("li", "member");
    const box = el("input");
    box.type = "checkbox";
    box.value = c.account;
    const rowLabel = el("label");
    rowLabel.append(box, el("span", null, L.familyName(c.name, c.checked)));
    row.appendChild(rowLabel);
    picker.appendChild(row);
  }
  if (!choices.length) picker.appendChild(el("li", "hint", t("space.no_one")));
  picker.hidden = true;
  roles.addEventListener("change", () => (picker.hidden = !chosenRadio.checked));

  body.append(label, roles, picker);
  field.focus();
  actions(
    action(t("space.create"), "primary", async () => {
      const scope = chosenRadio.checked ? "chosen" : "whole";
      const members = [...picker.querySelectorAll("input[value]:checked")].map((b) => b.value);
      const problem = L.newSpaceProblem(kind, scope, field.value, members);
      if (problem) {
        fail("family-sheet-error", problem);
        return;
      }
      const made = await invoke("space_create", { kind, scope, name: field.value, members });
      if (!familyLive(epoch)) return;
      if (screen === sheetScreen) closeSheet();
      await loadSpaces();
      await spacesRead();
      if (!familyLive(epoch)) return;
      const share = made && made.share;
      const space = share ? spaces.list.find((s) => s.share === share) : null;
      if (space) await openChosen(space, null);
      else await load();
    })
  );
}

// ---- a space's people ----------------------------------------------------------------

async function showSpacePeople(share) {
  const body = sheet(t("space.people"));
  const screen = sheetScreen;
  let answer;
  try {
    answer = await invoke("space_people", { share });
  } catch (e) {
    if (onScreen(screen)) fail("family-sheet-error", e);
    return;
  }
  if (!onScreen(screen) || !answer) return;
  const space = answer.space || {};
  const album = space.kind === "album";
  body.appendChild(hint(`${L.shownName(space.name)} · ${L.spaceLine(space)}`));
  const stale = L.staleLine(answer.people);
  if (stale) body.appendChild(para(stale, "note tone-warn"));
  const rows = el("ul", "members");
  for (const p of answer.people || []) {
    let extra = null;
    if (space.host && !p.me) {
      extra = el("button", "ghost danger-text small");
      extra.type = "button";
      extra.appendChild(el("span", null, t(album ? "space.remove_album" : "space.remove_folder")));
      extra.addEventListener("click", () => showSpaceRemove(answer, p));
    }
    rows.appendChild(personRow(p.me ? t("family.you") : L.familyName(p.name, p.checked), extra));
  }
  body.appendChild(rows);
  if (space.host) {
    const add = action(t("space.add_person"), "primary", () => showSpaceAdd(answer));
    add.disabled = !(answer.addable || []).length;
    actions(left(action(t(album ? "space.close_album" : "space.close_folder"), "ghost danger-text", () => showSpaceClose(answer))), add);
  } else {
    actions(action(t(album ? "space.leave_album" : "space.leave_folder"), "danger", () => showSpaceLeave(answer)));
  }
}

function showSpaceAdd(answer) {
  const share = answer.space.share;
  const body = sheet(t("space.add_person"));
  const screen = sheetScreen;
  const rows = el("ul", "members");
  for (const p of answer.addable || []) {
    const add = el("button", "outline small");
    add.type = "button";
    add.appendChild(el("span", null, t("space.add_person")));
    add.addEventListener("click", () =>
      busy(add, t("family.working"), async () => {
        fail("family-sheet-error", "");
        try {
          await invoke("space_member", { share, account: p.account, action: "add", copyWindow: null });
          if (onScreen(screen)) await showSpacePeople(share);
        } catch (e) {
          if (onScreen(screen)) fail("family-sheet-error", e);
        }
      })
    );
    rows.appendChild(personRow(L.familyName(p.name, p.checked), add));
  }
  body.appendChild(rows);
  actions(action(t("common.cancel"), "ghost", () => showSpacePeople(share)));
}

function showSpaceRemove(answer, person) {
  const share = answer.space.share;
  const label = t(answer.space.kind === "album" ? "space.remove_album" : "space.remove_folder");
  const body = sheet(L.familyName(person.name, person.checked), label);
  const screen = sheetScreen;
  const toggle = toggleRow(t("space.remove_window"), true);
  body.appendChild(toggle.row);
  actions(
    action(label, "danger", async () => {
      await invoke("space_member", { share, account: person.account, action: "remove", copyWindow: toggle.box.checked });
      if (onScreen(screen)) await showSpacePeople(share);
    })
  );
}

function showSpaceClose(answer) {
  const space = answer.space;
  const body = sheet(t("space.close_title", { name: L.shownName(space.name) }));
  const epoch = familyEpoch;
  body.append(para(t("space.close_others")), para(t("space.close_after")));
  actions(
    action(t("space.close_button"), "danger", async () => {
      await invoke("space_close", { share: space.share });
      if (!familyLive(epoch)) return;
      closeSheet();
      await loadSpaces();
      if (familyLive(epoch)) await load();
    })
  );
}

function showSpaceLeave(answer) {
  const space = answer.space;
  const album = space.kind === "album";
  const body = sheet(t(album ? "space.leave_album" : "space.leave_folder"));
  const epoch = familyEpoch;
  body.appendChild(para(t(album ? "space.leave_body_album" : "space.leave_body_folder")));
  actions(
    action(t("space.leave_button"), "danger", async () => {
      await invoke("space_member", { share: space.share, account: "", action: "leave", copyWindow: null });
      if (!familyLive(epoch)) return;
      closeSheet();
      await loadSpaces();
      if (familyLive(epoch)) await showRidez();
    })
  );
}

function showWholePeople() {
  const view = family.view;
  const body = sheet(t("space.people"));
  body.appendChild(hint(t("space.whole_count", { n: view ? view.people : 0 })));
  const rows = el("ul", "members");
  for (const m of (view && view.members) || []) {
    if (m.state !== "owner" && m.state !== "member") continue;
    rows.appendChild(personRow(m.me ? t("family.you") : L.familyName(m.name, m.checked)));
  }
  body.appendChild(rows);
}

async function releaseSpace() {
  const space = chosenOf(state.space);
  if (!space) return;
  const epoch = familyEpoch;
  await busy($("family-banner-release"), t("family.working"), async () => {
    fail("ridez-error", "");
    try {
      await invoke("space_release", { share: space.share });
      if (!familyLive(epoch)) return;
      await loadSpaces();
      if (familyLive(epoch)) await showRidezAt(space.root);
    } catch (e) {
      if (familyLive(epoch)) fail("ridez-error", e);
    }
  });
}

// The released folder, now an ordinary folder of My Ridez.
function showRidezAt(folder) {
  // Out of the family view first: `open` would read the folder in the space.
  state.space = null;
  state.view = "ridez";
  return open(folder);
}

function spacesLeft() {
  spaceReads++;
  stripReads++;
  spaces.list = [];
  spaces.people = null;
}

function wireSpaces() {
  $("family-banner-release").addEventListener("click", releaseSpace);
  $("family-banner-people-button").addEventListener("click", () => {
    const space = chosenOf(state.space);
    if (space) showSpacePeople(space.share);
    else showWholePeople();
  });
  for (const event of ["spaces", "shares", "family"]) listen(event, () => ready() && loadSpaces());
  stageLeaves.push(spacesLeft);
}

wireSpaces();
