// Two instances of the real program on one test server, each in its own HOME,
// keyring and D-Bus session: A, on a plan with seats, sets up a family and
// invites B, who joins from Account › Family; A makes a folder for B alone,
// whose card B opens; B moves a dropped file into it by "Move to the
// family"; A sees it added by B and limits B to 10 GB, which B's storage
// sheet shows; B leaves with copies and A reads that B left. On the way A's
// note that B joined goes with A's next step, and each empty album A opens
// (the family's, one for chosen members, one for the whole family, the former
// family's once A dissolves the family) says its own words.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const password = "a long enough password";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let files;
let a;
let b;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  files = mkdtempSync(join(tmpdir(), "ridez-family-"));
  server = await startServer(state);
  a = await Instance.start({ server, name: "owner" });
  b = await Instance.start({ server, name: "member" });
});

after(async () => {
  await a?.stop();
  await b?.stop();
  server?.stop();
  for (const dir of [state, files]) if (dir) rmSync(dir, { recursive: true, force: true });
});

async function testSwitch(path, body) {
  const r = await fetch(server.url + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.ok(r.ok, `POST ${path}: ${r.status}`);
}

async function waitUntil(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(200);
  }
}

const t = (inst, key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);

// The sheet's buttons by their texts; a click on the one of `key`.
const sheetButtons = (inst) =>
  inst.run("return $('family-sheet').open ? [...$('family-sheet-actions').querySelectorAll('button')].map((b) => b.textContent) : []");
async function sheetAction(inst, key) {
  const label = await t(inst, key);
  await waitUntil(`"${label}" on the sheet of ${inst.name}`, async () => (await sheetButtons(inst)).includes(label));
  await inst.run(
    "[...$('family-sheet-actions').querySelectorAll('button')].find((b) => b.textContent === arguments[0] && !b.disabled).click()",
    [label]
  );
}

async function openFamilySheet(inst) {
  await inst.click("account");
  await inst.click("family-open");
  await inst.driver.waitFor("return $('family-sheet').open");
}

// The sheet is centred, so its close button moves while a screen is drawn
// into it: a click aimed before a redraw can land beside the button. It is
// clicked again until the sheet is closed.
async function closeFamilySheet(inst) {
  await waitUntil("the family sheet closed", async () => {
    if (!(await inst.run("return $('family-sheet').open"))) return true;
    await inst.click("family-sheet-close");
    await sleep(200);
    return !(await inst.run("return $('family-sheet').open"));
  });
}

const rowNames = (inst) => inst.run("return [...$('files').rows].map((r) => r.querySelector('.name-cell span[title]')?.title || r.cells[0].textContent)");

// A row of the list by its name: a click selects it, a double click opens it.
const onRow = (inst, name, kind) =>
  inst.run(
    `const row = [...$('files').rows].find((r) => (r.querySelector('.name-cell span[title]')?.title || r.cells[0].textContent) === arguments[0]);
     if (!row) throw new Error("no row " + arguments[0]);
     row.dispatchEvent(new MouseEvent(arguments[1], { bubbles: true, detail: arguments[1] === "dblclick" ? 2 : 1 }));`,
    [name, kind]
  );

// The window's picture, kept for a look.
async function keepPicture(inst, name) {
  if (!process.env.UI_ARTIFACTS) return;
  mkdirSync(process.env.UI_ARTIFACTS, { recursive: true });
  writeFileSync(join(process.env.UI_ARTIFACTS, `${name}.png`), Buffer.from(await inst.driver.screenshot(), "base64"));
}

// The words of the empty view, once they are `words`; failing, what it says.
async function emptySays(inst, words) {
  const shown = () => inst.run("return $('empty').hidden ? null : $('empty-text').textContent");
  await waitUntil(`"${words}"`, async () => (await shown()) === words, 10000).catch(async () =>
    assert.equal(await shown(), words)
  );
}

const noticeShown = (inst) => inst.run("return $('family-notice').hidden ? '' : $('family-notice-text').textContent");

// The family's album from the sidebar, at its top.
async function openFamilyAlbum(inst, word) {
  await inst.click("album-nav");
  await inst.driver.waitFor(
    `return state.view === 'family' && state.space === ${JSON.stringify(word)} && !!family.folder && family.folder.path.length === 1`
  );
}

// A new album or folder from the top of the family's album or folder, for the
// whole family or for the one member there is to choose.
async function newSpace(inst, name, scope) {
  // The toolbar is drawn after the folder's answer lands.
  await inst.driver.waitFor("return !$('new-folder').hidden && $('new-folder').getClientRects().length > 0");
  await inst.click("new-folder");
  await inst.driver.waitFor("return $('family-sheet').open && !!$('family-sheet-body').querySelector('input[value=chosen]')");
  await inst.run(`const body = $('family-sheet-body');
    body.querySelector('input:not([type])').value = arguments[0];
    body.querySelector('input[value=' + arguments[1] + ']').click();`, [name, scope]);
  if (scope === "chosen") {
    await waitUntil("bob to choose", async () => inst.run("return $('family-sheet-body').querySelectorAll('.space-picker input[value]').length === 1"));
    await inst.run("$('family-sheet-body').querySelector('.space-picker input[value]').click()");
  }
  await sheetAction(inst, "space.create");
}

const xdotool = (...args) => execFileSync(process.env.XDOTOOL || "xdotool", args.map(String), { encoding: "utf8" });

const windowOf = (inst) =>
  xdotool("search", "--sync", "--onlyvisible", "--pid", inst.pid(), "--name", "^kovra Ridez$").trim().split("\n")[0];

// Drags `path` from a drag source of ours onto the middle of the file list of
// `inst`'s window; the other window is out of the way meanwhile (there is no
// window manager to raise one).
async function dropFile(inst, other, path) {
  const window = windowOf(inst);
  const hidden = windowOf(other);
  xdotool("windowunmap", "--sync", hidden);
  const source = spawn(process.env.KOVRA_DRAGSOURCE, ["1380", "60", path], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  source.stdout.on("data", (c) => (out += c));
  try {
    await waitUntil("the drag source shows", async () => out.includes("ready"));
    const geometry = Object.fromEntries(
      xdotool("getwindowgeometry", "--shell", window)
        .trim()
        .split("\n")
        .map((l) => l.split("="))
    );
    const box = await inst.run(`const r = document.getElementById("content").getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
    const [x, y] = [Number(geometry.X) + box[0], Number(geometry.Y) + box[1]];
    xdotool("mousemove", 1420, 90);
    xdotool("mousedown", 1);
    for (let i = 1; i <= 10; i++) {
      xdotool("mousemove", Math.round(1420 + ((x - 1420) * i) / 10), Math.round(90 + ((y - 90) * i) / 10));
      await sleep(60);
    }
    await inst.driver.waitFor(`return !document.getElementById("drop-overlay").hidden`, 10000);
    xdotool("mousemove", x + 5, y + 5);
    await sleep(200);
    xdotool("mouseup", 1);
    await waitUntil("the drag ends", async () => out.includes("ended"));
  } finally {
    source.kill();
    xdotool("windowmap", "--sync", hidden);
  }
}

// After a set-up or a join the window may ask whether to show notices, a
// modal question over the sheet: it is answered when it comes.
async function answerNoticeQuestion(inst) {
  try {
    await inst.driver.waitFor(`return document.getElementById("notify-prompt").open`, 5000);
  } catch (_) {
    return;
  }
  await inst.click("notify-prompt-yes");
}

test("a family set up, joined, a space for one member, a file moved in, a limit, and leaving with copies", async () => {
  await a.step("sign-up", () => a.signUp("alice", password));
  await b.step("sign-up", () => b.signUp("bob", password));
  // Alice's plan has seats for a family.
  await testSwitch("/test/quota", {
    username: "alice",
    quota: { limit: 2000000000000, used: 0, readOnly: false, plan: "family", reserved: 0 },
  });

  await a.step("set-up", async () => {
    await openFamilySheet(a);
    await sheetAction(a, "family.setup_button");
    await sheetAction(a, "family.setup_go");
    await waitUntil("the owner's sheet", async () => (await sheetButtons(a)).includes(await t(a, "family.invite_button")));
    assert.equal(await a.run("return family.view.status"), "owner");
    assert.equal(await a.run("return $('album-nav').hidden"), false);
    await answerNoticeQuestion(a);
  });

  await a.step("invite", async () => {
    await sheetAction(a, "family.invite_button");
    await a.run("const f = $('family-sheet-body').querySelector('form'); f.querySelector('input').value = 'bob'; f.requestSubmit()");
    await sheetAction(a, "family.invite_go");
    const sent = await t(a, "family.invited_sent", { name: "bob" });
    await waitUntil("the invitation sent", async () => (await a.text("family-sheet-note")) === sent);
  });

  await b.step("join", async () => {
    await openFamilySheet(b);
    await sheetAction(b, "family.see_invitation");
    await sheetAction(b, "family.join");
    await waitUntil("the member's sheet", async () => (await sheetButtons(b)).includes(await t(b, "family.leave_button")));
    assert.equal(await b.run("return family.view.status"), "member");
    await answerNoticeQuestion(b);
    await closeFamilySheet(b);
  });

  await a.step("join-note", async () => {
    await closeFamilySheet(a);
    const joined = "bob joined the family.";
    await waitUntil("the note that bob joined", async () => (await noticeShown(a)) === joined, 60000);
    await keepPicture(a, "owner-join-note-shown");
    // alice's next step takes the note away, and no view of the drive brings it back.
    const views = [
      ["shared", "document.querySelector('.nav-item[data-view=shared]').click()", "return state.view === 'shared'"],
      ["trash", "document.querySelector('.nav-item[data-view=trash]').click()", "return state.view === 'trash'"],
      ["family album", "$('album-nav').click()", "return state.view === 'family' && state.space === 'album' && !!family.folder"],
      ["My Ridez", "document.querySelector('.nav-item[data-view=ridez]').click()", "return state.view === 'ridez' && state.atRoot"],
      ["family folder", "[...$('files').rows].find((r) => r.classList.contains('family-space')).click()",
        "return state.view === 'family' && state.space === 'folder' && !!family.folder"],
      ["My Ridez", "document.querySelector('.nav-item[data-view=ridez]').click()", "return state.view === 'ridez' && state.atRoot"],
    ];
    for (const [view, go, there] of views) {
      await a.run(go);
      await a.driver.waitFor(there, 20000);
      await sleep(500);
      assert.equal(await noticeShown(a), "", `the note on ${view}`);
    }
    await keepPicture(a, "owner-join-note-gone");
  });

  const space = "For Bob";
  await a.step("space-for-bob", async () => {
    // The family read again from the server: bob is a member now.
    await closeFamilySheet(a);
    await openFamilySheet(a);
    await waitUntil("bob among the members", async () =>
      a.run("return !!family.view && family.view.members.some((m) => m.name === 'bob' && m.state === 'member')")
    );
    await closeFamilySheet(a);
    await a.run("document.querySelector('.nav-item[data-view=ridez]').click()");
    const folderName = await t(a, "family.folder_name");
    await waitUntil("the family folder's card", async () => (await rowNames(a)).includes(folderName));
    await a.run("[...$('files').rows].find((r) => r.classList.contains('family-space') && r.textContent.startsWith(arguments[0])).click()", [folderName]);
    await a.driver.waitFor("return state.view === 'family' && state.space === 'folder' && !!family.folder");
    await newSpace(a, space, "chosen");
    await a.driver.waitFor("return state.view === 'family' && String(state.space).startsWith('space:')", 30000);
    assert.equal(await a.run("return spaces.list.find((s) => 'space:' + s.share === state.space).name"), space);
  });

  await b.step("opens-space", async () => {
    await waitUntil("the space's card", async () => {
      await b.run("loadSpaces()");
      return (await rowNames(b)).includes(space);
    });
    await b.run("[...$('files').rows].find((r) => r.classList.contains('family-space') && r.textContent.startsWith(arguments[0])).click()", [space]);
    await b.driver.waitFor("return state.view === 'family' && String(state.space).startsWith('space:') && !!family.folder && family.folder.role === 'member'");
    assert.ok((await b.text("family-banner-title")).startsWith(space));
  });

  await b.step("move-in", async () => {
    await b.run("document.querySelector('.nav-item[data-view=ridez]').click()");
    await b.driver.waitFor("return state.view === 'ridez' && state.atRoot");
    const note = join(files, "note.txt");
    writeFileSync(note, "a note for the family\n");
    await dropFile(b, a, note);
    await waitUntil("the dropped file", async () => (await rowNames(b)).includes("note.txt"));
    const moveIn = async () => {
      await b.run("const e = state.entries.find((e) => e.name === 'note.txt'); state.selected.clear(); select(e)");
      await b.driver.waitFor("return !$('sel-family-in').hidden");
      await b.click("sel-family-in");
      await b.driver.waitFor("return $('family-sheet').open && $('family-sheet-title').textContent === t('space.move_where')");
      await b.run("[...$('family-sheet-body').querySelectorAll('li')].find((li) => li.querySelector('b').textContent === arguments[0]).querySelector('button').click()", [space]);
      await b.driver.waitFor("return $('dialog').open");
      await b.click("dialog-ok");
    };
    // Refused once by the server: the refusal stays through the reloads the
    // core's events bring, until bob acts again.
    await testSwitch("/test/faults", { path: "/transfers", pathEnds: true, method: "POST", status: 409, error: "over_quota", count: 1 });
    await moveIn();
    await waitUntil("the refusal", async () => !(await b.run("return $('ridez-error').hidden")));
    const refusal = await b.text("ridez-error");
    await sleep(2000);
    assert.equal(await b.run("return $('ridez-error').hidden"), false);
    assert.equal(await b.text("ridez-error"), refusal);
    await keepPicture(b, "member-move-in-refused");
    assert.ok((await rowNames(b)).includes("note.txt"));
    await moveIn();
    const moved = await b.run("return I18n.count('family.moved', 1)");
    await waitUntil("the move's note", async () => (await b.text("ridez-note")) === moved);
    assert.equal((await rowNames(b)).includes("note.txt"), false);
  });

  await a.step("added-by-bob", async () => {
    await waitUntil("bob's file in the space", async () => {
      await a.run("load()");
      return a.run("return [...$('files').rows].some((r) => r.textContent.includes('note.txt') && r.querySelector('td.added')?.textContent.includes('bob'))");
    });
  });

  const whole = "Everyone";
  await a.step("empty-albums", async () => {
    await openFamilyAlbum(a, "album");
    await emptySays(a, "The family album is empty.");
    await keepPicture(a, "owner-family-album-empty");

    await newSpace(a, "Bob and me", "chosen");
    await a.driver.waitFor("return state.view === 'family' && String(state.space).startsWith('space:') && spaceIsAlbum(state.space) && !!family.folder", 30000);
    await emptySays(a, "This album is empty.");
    await keepPicture(a, "owner-chosen-album-empty");
    // The same album in Turkish, the page's other language.
    try {
      await a.run("I18n.use('tr'); I18n.apply(document); render()");
      await emptySays(a, "Bu albüm boş.");
      await keepPicture(a, "owner-chosen-album-empty-tr");
    } finally {
      await a.run("I18n.use('en'); I18n.apply(document); render()");
    }

    // An album for the whole family is a folder at the top of the family's album.
    await openFamilyAlbum(a, "album");
    await newSpace(a, whole, "whole");
    await waitUntil("the album for the whole family", async () => (await rowNames(a)).includes(whole));
    await onRow(a, whole, "dblclick");
    await a.driver.waitFor("return state.view === 'family' && state.space === 'album' && family.folder?.path?.length === 2");
    await emptySays(a, "This album is empty.");
    await keepPicture(a, "owner-whole-album-empty");
  });

  await b.step("space-trash", async () => {
    // bob's file in his space: to the space's trash and restored from it.
    const pick = (name) => b.run("const e = state.entries.find((e) => e.name === arguments[0]); state.selected.clear(); select(e)", [name]);
    const toTrash = async () => {
      await pick("note.txt");
      await b.driver.waitFor("return !$('sel-trash').hidden");
      await b.click("sel-trash");
      await waitUntil("note.txt out of the space", async () => !(await rowNames(b)).includes("note.txt"));
    };
    // The toggle switches the view at once; a click that did not land is
    // made again.
    const toggle = async (view) => {
      await waitUntil(`the ${view} view`, async () => {
        if (await b.run("return state.view === arguments[0]", [view])) return true;
        await b.run("if (!$('share-trash-toggle').hidden) $('share-trash-toggle').click()");
        await sleep(500);
        return b.run("return state.view === arguments[0]", [view]);
      });
    };
    await waitUntil("the space's card", async () => {
      await b.run("document.querySelector('.nav-item[data-view=ridez]').click()");
      return (await rowNames(b)).includes(space);
    });
    await b.run("[...$('files').rows].find((r) => r.classList.contains('family-space') && r.textContent.startsWith(arguments[0])).click()", [space]);
    await waitUntil("note.txt in the space", async () => (await rowNames(b)).includes("note.txt"));
    await toTrash();
    await toggle("family-trash");
    await waitUntil("note.txt in the space's trash", async () => (await rowNames(b)).includes("note.txt"));
    await pick("note.txt");
    await b.driver.waitFor("return !$('sel-restore').hidden");
    await b.click("sel-restore");
    await waitUntil("note.txt out of the trash", async () => !(await rowNames(b)).includes("note.txt"));
    await toggle("family");
    await waitUntil("note.txt back in the space", async () => (await rowNames(b)).includes("note.txt"));

    // Trashed again, bob's own file is deleted for good from the space's trash.
    await toTrash();
    await toggle("family-trash");
    await waitUntil("note.txt in the space's trash again", async () => (await rowNames(b)).includes("note.txt"));
    await pick("note.txt");
    await b.driver.waitFor("return !$('sel-delete').hidden");
    await b.click("sel-delete");
    await b.driver.waitFor("return $('dialog').open");
    await b.click("dialog-ok");
    // The server may want the password first.
    await waitUntil("the deletion", async () => {
      if (await b.run("return $('step-up-dialog').open")) {
        await b.type("step-up-password", password);
        await b.click("step-up-ok");
        await b.driver.waitFor("return !$('step-up-dialog').open");
      }
      await b.run("if (state.view === 'family-trash') load()");
      return !(await rowNames(b)).includes("note.txt");
    });
    assert.equal(await b.run("return $('ridez-error').hidden"), true);
    await toggle("family");
    await b.driver.waitFor("return state.view === 'family' && !!family.folder");
    const left = await b.invoke("family_folder", { space: await b.run("return state.space"), folder: null });
    assert.equal(left.ok.entries.some((e) => e.name === "note.txt"), false);
    const trash = await b.invoke("family_trash", { space: await b.run("return state.space") });
    assert.equal(trash.ok.some((e) => e.name === "note.txt"), false);
  });

  await a.step("limit", async () => {
    await openFamilySheet(a);
    await waitUntil("bob's row", async () => a.run("return [...$('family-sheet-body').querySelectorAll('.member .clickable')].length === 1"));
    await a.run("$('family-sheet-body').querySelector('.member .clickable').click()");
    await a.driver.waitFor("return !!$('family-sheet-body').querySelector('select')");
    const ten = await a.run("const s = $('family-sheet-body').querySelector('select'); const o = [...s.options].find((o) => o.textContent === L.formatSize(1e10)); s.value = o.value; s.dispatchEvent(new Event('change')); return o.textContent");
    assert.equal(ten, "10 GB");
    await sheetAction(a, "common.save");
    const saved = await t(a, "family.limit_saved");
    await waitUntil("the limit saved", async () => (await a.text("family-sheet-note")) === saved);
    await closeFamilySheet(a);
  });

  await b.step("storage", async () => {
    // The server's quota of a family member, as the account service tells it.
    await testSwitch("/test/quota", {
      username: "bob",
      quota: {
        limit: 10737418240, used: 0, readOnly: false, plan: "free", reserved: 0,
        family: { id: await b.run("return family.view.family"), role: "member", limit: 2000000000000, used: 0, reserved: 0, readOnly: false },
      },
    });
    // The family read from the server first, with bob's limit.
    await openFamilySheet(b);
    await waitUntil("bob's limit", async () => b.run("return !!family.view && !!family.view.me && family.view.me.limit === 1e10"));
    await closeFamilySheet(b);
    await b.click("account");
    await b.click("storage-open");
    const line = await t(b, "family.storage_limit", { size: "10 GB" });
    await waitUntil("the limit on the storage sheet", async () => (await b.run("return $('family-sheet-body').textContent")).includes(line));
    await closeFamilySheet(b);
  });

  await b.step("leave", async () => {
    await openFamilySheet(b);
    await sheetAction(b, "family.leave_button");
    await waitUntil("the copies to take", async () => b.run("return $('family-sheet-body').querySelectorAll('input[type=checkbox]:checked').length === 2"));
    await sheetAction(b, "family.leave_go");
    await b.driver.waitFor("return !$('family-sheet').open", 30000);
    await waitUntil("bob out of the family", async () => b.run("return !!family.view && family.view.status === 'none'"));
  });

  await a.step("reads-left", async () => {
    const left = await t(a, "family.notice_left", { name: "bob" });
    await waitUntil("the notice that bob left", async () => {
      const shown = await a.run("return $('family-notice').hidden ? '' : $('family-notice-text').textContent");
      return shown.includes(left);
    }, 60000);
  });

  await a.step("former-album", async () => {
    await openFamilySheet(a);
    await sheetAction(a, "family.dissolve_button");
    await sheetAction(a, "family.dissolve_go");
    await waitUntil("the family dissolved", async () => a.run("return !!family.view && family.view.status === 'dissolved'"));
    await closeFamilySheet(a);
    await waitUntil("the former album in the sidebar", async () => a.run("return !$('album-nav').hidden && $('album-nav').dataset.space === 'old-album'"));
    await openFamilyAlbum(a, "old-album");
    // The album for the whole family stays in it, an album of its own.
    await waitUntil("the album for the whole family", async () => (await rowNames(a)).includes(whole));
    await onRow(a, whole, "dblclick");
    await a.driver.waitFor("return state.view === 'family' && state.space === 'old-album' && family.folder?.path?.length === 2");
    await emptySays(a, "This album is empty.");
    await keepPicture(a, "owner-former-whole-album-empty");
    // Once it is in the trash the former album itself is empty.
    await openFamilyAlbum(a, "old-album");
    await waitUntil("the album for the whole family", async () => (await rowNames(a)).includes(whole));
    await onRow(a, whole, "click");
    await a.driver.waitFor("return !$('sel-trash').hidden");
    await a.click("sel-trash");
    await waitUntil("the album in the trash", async () => !(await rowNames(a)).includes(whole));
    await emptySays(a, "The former family album is empty.");
    await keepPicture(a, "owner-former-album-empty");
  });
});
