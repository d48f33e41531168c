// The family sheet, the spaces for chosen members and the family's spaces in
// the Ridez window, on the records of the real family and space commands:
// each state's screen, the storage box's pool, the toolbar by role, moves
// that drop items, loads and answers that come too late, and an account
// that leaves "ready".
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, text, hidden, tr, calls, answer, advance, release, boxes, atSize } from "./support.mjs";

const READY = { stage: "confirm_words.ready", summary: "window.summary", folder: "window.folder.root" };

async function openWindow(more = {}, lang = "en") {
  await load({ ui_language: `ui_language.${lang}`, ...READY, ...more });
  await advance();
}

const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const run = (script, args = []) => driver.run(script, args);
const isOpen = (id) => run("return $(arguments[0]).open", [id]);
const sheetActions = () => run("return [...$('family-sheet-actions').querySelectorAll('button')].map((b) => [b.textContent, b.disabled])");
const sheetText = () => run("return $('family-sheet-body').textContent");
const crumbTexts = () => run("return [...$('crumbs').children].filter((c) => c.localName !== 'svg').map((c) => c.localName + ':' + c.textContent)");
const rowNames = () => run("return [...$('files').rows].map((r) => r.cells[0].textContent)");
// The sheet's title stands on its close button's line, with no empty band above.
async function titleBesideClose() {
  const [title] = await boxes("#family-sheet-title");
  const [close] = await boxes("#family-sheet-close");
  assert.ok(title.top < close.bottom && close.top < title.bottom, JSON.stringify([title, close]));
}

// Holds every answer of `cmd` until `letGo` lets the oldest through.
const gate = (cmd) =>
  run(
    `const native = __FAKE__.native;
     window.__gates = window.__gates || {};
     window.__gates[arguments[0]] = [];
     if (!native.__post) {
       native.__post = native.postMessage;
       native.postMessage = (m) => {
         const answer = native.__post(m);
         const queue = window.__gates[m.cmd];
         return queue ? new Promise((go) => queue.push(() => go(answer))) : answer;
       };
     }`,
    [cmd]
  );
async function letGo(cmd, n = 1) {
  await run("for (let i = 0; i < arguments[1]; i++) window.__gates[arguments[0]].shift()()", [cmd, n]);
  await advance();
}

test("Account › Family draws the screen of each state, in both languages", async () => {
  const plan = ok("family_plan");
  const cases = [
    ["family_view.dissolved", plan.eligible ? ["family.setup_button"] : ["family.see_plans"]],
    ["family_view.invited", ["family.see_invitation"]],
    ["family_view.member", ["family.leave_button"]],
    ["family_view.owner", ["family.dissolve_button", "family.invite_button"]],
    ["family_view.leaving", ["family.copy_own_button"]],
    ["family_view.unverified", []],
    ["family_view.lapsed", ["family.dissolve_button", "family.restart", "family.invite_button"]],
  ];
  for (const lang of ["en", "tr"]) {
    for (const [record, keys] of cases) {
      await step(`family-state-${record}-${lang}`, async () => {
        await openWindow({ family_view: record, family_plan: "family_plan" }, lang);
        await run("$('family-open').click()");
        await advance();
        assert.equal(await isOpen("family-sheet"), true, record);
        assert.equal(await hidden("account-menu"), true);
        assert.equal(await text("family-sheet-title"), await tr("family.title", lang));
        const labels = await Promise.all(keys.map((k) => tr(k, lang)));
        assert.deepEqual((await sheetActions()).map((a) => a[0]), labels, record);
        assert.deepEqual((await sent("family_view"))[1], { refresh: true });
      });
    }
  }
});

test("a read of the core's last view, answered while the sheet's refresh waits, hides nothing the refresh brings", async () => {
  await step("family-read-order", async () => {
    await openWindow({ family_view: "family_view.dissolved", family_plan: "family_plan" });
    await run("__FAKE__.hold((m) => m.cmd === 'family_view' && m.args.refresh)");
    await run("$('family-open').click()");
    await advance();
    // An event reads the core's last view meanwhile: still the one before the invitation.
    await run("loadFamily(false)");
    await advance();
    await answer("family_view", "family_view.invited");
    await release();
    await advance();
    assert.deepEqual((await sheetActions()).map((a) => a[0]), [await tr("family.see_invitation")]);
  });
});

test("the plan is read again when the sheet opens and when the storage figure changes", async () => {
  await step("family-plan-again", async () => {
    const plan = ok("family_plan");
    const keys = (p) => [p.eligible ? "family.setup_button" : "family.see_plans"];
    const labels = (p) => Promise.all(keys(p).map((k) => tr(k)));
    const other = { ...plan, eligible: !plan.eligible };
    await openWindow({ family_view: "family_view.dissolved", family_plan: "family_plan" });
    await run("__FAKE__.records['family_plan.other'] = JSON.stringify({ ok: arguments[0] })", [other]);
    await run("$('family-open').click()");
    await advance();
    assert.deepEqual((await sheetActions()).map((a) => a[0]), await labels(plan));
    await titleBesideClose();
    await run("$('family-sheet-close').click()");
    // Another plan meanwhile: the next opening shows it.
    await answer("family_plan", "family_plan.other");
    await run("$('family-open').click()");
    await advance();
    assert.deepEqual((await sheetActions()).map((a) => a[0]), await labels(other));
    // With the sheet open, a new storage figure reads the plan again.
    await answer("family_plan", "family_plan");
    await answer("summary", "family.summary");
    await run("summary()");
    await advance();
    assert.deepEqual((await sheetActions()).map((a) => a[0]), await labels(plan));
  });
});

test("a family whose chain does not verify shows nothing of it; a lapsed plan's strip offers the owner a restart", async () => {
  await step("family-unverified", async () => {
    await openWindow({ family_view: "family_view.unverified" });
    assert.equal(await hidden("album-nav"), true);
    assert.equal(await run("return [...$('files').rows].some((r) => r.classList.contains('family-space'))"), false);
    await run("$('family-open').click()");
    await advance();
    assert.equal(await sheetText(), await tr("family.unverified"));
  });
  await step("family-lapsed", async () => {
    await openWindow({ family_view: "family_view.lapsed" });
    assert.equal(await hidden("family-strip"), false);
    assert.equal(await run("return $('family-strip').className"), "family-strip tone-bad");
    assert.equal(await text("family-strip-text"), await tr("family.plan_lapsed"));
    assert.equal(await text("family-strip-action"), await tr("family.restart"));
    await run("$('family-strip-action').click()");
    await advance();
    assert.equal(await text("family-sheet-title"), await tr("family.storage_title"));
  });
});

test("no family view at all shows only the loading hint; a failed plan counts as none", async () => {
  await step("family-loading", async () => {
    await openWindow();
    await run("$('family-open').click()");
    await advance();
    assert.equal(await sheetText(), await tr("family.loading"));
    assert.deepEqual(await sheetActions(), []);
  });
});

test("the storage box shows a family's pool as used of limit, with its bar", async () => {
  await step("family-pool", async () => {
    const s = ok("family.summary");
    await openWindow({ summary: "family.summary" });
    assert.equal(await text("usage-label"), await tr("family.pool_side"));
    const want = await run("return [L.poolText({ used: arguments[0], limit: arguments[1] }), L.poolPercent({ used: arguments[0], limit: arguments[1] })]", [s.familyUsed || 0, s.familyLimit]);
    assert.equal(await text("usage-text"), want[0]);
    // The server's pool: 620 GB of 1 TB.
    assert.equal(await text("usage-text"), "620 GB / 1 TB");
    assert.equal(await run("return $('usage-bar').style.width"), "62%");
    assert.equal(await run("return $('usage-bar').style.width"), `${want[1]}%`);
  });
});

test("the album entry, the folder card, and a space's toolbar by role", async () => {
  await step("family-space-member", async () => {
    await openWindow({ family_view: "family_view.member", family_folder: "family.folder.album" });
    assert.equal(await hidden("album-nav"), false);
    assert.equal(await run("return $('album-nav').dataset.space"), "album");
    // The family folder's card comes before My Ridez's items, at its root only.
    const first = await run("return $('files').rows[0].textContent");
    assert.ok(first.startsWith(await tr("family.folder_name")), first);
    await run("$('search').value = 'x'; $('search').dispatchEvent(new Event('input'))");
    assert.equal(await run("return [...$('files').rows].some((r) => r.classList.contains('family-space'))"), false);

    await run("$('album-nav').click()");
    await advance();
    assert.deepEqual((await sent("family_folder")).at(-1), { space: "album", folder: null });
    assert.equal(await hidden("family-banner"), false);
    assert.equal(await hidden("col-added"), false);
    assert.equal(await run("return $('album-nav').getAttribute('aria-current')"), "page");
    // The family album's crumbs start at the album itself.
    assert.deepEqual(await crumbTexts(), [`span:${await tr("family.album_name")}`]);
    const entries = ok("family.folder.album").entries;
    assert.ok(entries.length > 0);
    await run("select(state.entries[0])");
    // A member may copy out and see the info; taking back needs its own item.
    assert.equal(await hidden("sel-family-copy"), false);
    assert.equal(await hidden("sel-info"), false);
    const mine = (ok("family.folder.album").mine || []).includes(entries[0].id);
    assert.equal(await hidden("sel-family-out"), !(mine && !entries[0].folder));
    assert.equal(await run("return $('upload').disabled"), false);
  });

  await step("family-space-whole-mark", async () => {
    await openWindow({ family_view: "family_view.member", family_folder: "family.folder.album.whole" });
    await run("openFamily('album', null)");
    await advance();
    const whole = await tr("space.whole_mark");
    const added = await run("return [...$('files').rows].filter((r) => r.classList.contains('folder-row')).map((r) => r.querySelector('td.added').textContent)");
    assert.ok(added.length >= 1);
    assert.deepEqual(added, added.map(() => whole));
  });

  await step("family-space-leaving", async () => {
    await openWindow({ family_view: "family_view.leaving", family_folder: "family.folder.leaving" });
    await run("openFamily('album', null)");
    await advance();
    assert.equal(await text("family-banner-note"), await tr("family.read_only_window"));
    assert.equal(await run("return $('upload').disabled"), true);
    assert.equal(await run("return $('new-folder').disabled"), true);
    assert.equal(await hidden("share-trash-toggle"), true);
    if ((await run("return state.entries.length")) > 0) {
      await run("select(state.entries[0])");
      assert.equal(await hidden("sel-family-copy"), false);
      assert.equal(await hidden("sel-family-out"), true);
      assert.equal(await hidden("sel-trash"), true);
      assert.equal(await hidden("sel-rename"), true);
    }
    // No drop lands in a space that may not be changed.
    await run("__RIDEZ__.deliver('dropped', { token: 't' })");
    await advance();
    assert.deepEqual(await sent("upload_dropped"), []);
    assert.deepEqual(await sent("share_upload_dropped"), []);
  });

  await step("family-space-old", async () => {
    await openWindow({ family_view: "family_view.dissolved", family_folder: "family.folder.old" });
    await run("openFamily('old-album', null)");
    await advance();
    assert.equal(await hidden("family-banner-people-button"), true);
    assert.equal(await hidden("family-banner-mute"), true);
  });
});

test("taking back a folder from a space lists it by name and reason, with no count", async () => {
  await step("family-dropped", async () => {
    await openWindow({ family_view: "family_view.member", family_folder: "family.folder.album.whole", family_move_out: "family.move_out.dropped" });
    await run("openFamily('album', null)");
    await advance();
    // The core's drop of a folder is shown as it came.
    await run("familyTransfer('family_move_out', [state.entries.find((e) => e.name === 'Yaz').id], 'moved_back')");
    await advance();
    const [[name, code]] = ok("family.move_out.dropped").dropped;
    const reason = await tr(`family.reason_${code}`);
    const want = (await tr("family.dropped")).replace("{name}", name).replace("{reason}", reason);
    assert.equal(await text("ridez-note"), want);
    assert.equal(await run("return $('ridez-note').className"), "note tone-warn");
  });
});

for (const lang of ["en", "tr"]) {
  test(`a space's trash names the space in its crumbs (${lang})`, async () => {
    await step(`family-trash-crumbs-${lang}`, async () => {
      await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host", family_folder: "family.folder.space.owner",
        space_people: "spaces.space_people.host", family_trash: "family.trash" }, lang);
      const space = ok("spaces.chosen_spaces.host")[0];
      await run("openChosen(arguments[0], null)", [space]);
      await advance();
      assert.equal(await hidden("share-trash-toggle"), false);
      await run("$('share-trash-toggle').click()");
      await advance();
      assert.equal(await run("return state.view"), "family-trash");
      const mine = await tr("ridez.mine", lang);
      const trash = await tr("ridez.trash", lang);
      assert.deepEqual(await crumbTexts(), [`button:${mine}`, `button:${space.name}`, `span:${trash}`]);
      // The space's crumb leads back to its files.
      await run("[...$('crumbs').querySelectorAll('button')][1].click()");
      await advance();
      assert.equal(await run("return state.view"), "family");

      // The family album's trash starts at the album.
      await run("openFamily('album', null)");
      await advance();
      await run("$('share-trash-toggle').click()");
      await advance();
      assert.deepEqual(await crumbTexts(), [`button:${await tr("family.album_name", lang)}`, `span:${trash}`]);
    });
  });
}

for (const lang of ["en", "tr"]) {
  test(`at 1180 px a space's line in My Ridez is shown whole (${lang})`, async () => {
    await step(`family-space-line-${lang}`, async () => {
      await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host" }, lang);
      await atSize(1180, 760, async () => {
        const lines = await run(`return [...$('files').rows].filter((r) => r.classList.contains('family-space'))
          .map((r) => { const c = r.cells[r.cells.length - 1]; return [c.textContent, c.scrollWidth <= c.clientWidth]; })`);
        const wanted = await run("return [L.people(family.view.people), ...spaces.list.map((s) => L.spaceLine(s))]");
        assert.deepEqual(lines.sort(), wanted.map((w) => [w, true]).sort());
      });
    });
  });
}

test("a space for chosen members: its card, its roles, its strips", async () => {
  await step("chosen-host", async () => {
    await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host", family_folder: "family.folder.space.owner", space_people: "spaces.space_people.host" });
    const space = ok("spaces.chosen_spaces.host")[0];
    assert.equal(await run("return [...$('files').rows].filter((r) => r.classList.contains('family-space')).length >= 1"), true);
    await run("openChosen(arguments[0], null)", [space]);
    await advance();
    assert.deepEqual((await sent("family_folder")).at(-1), { space: `space:${space.share}`, folder: null });
    assert.equal(await hidden("space-closing"), true);
    assert.equal(await hidden("space-stale"), true);
    // A space for chosen members sits in My Ridez: its crumbs start there.
    assert.deepEqual(await crumbTexts(), [`button:${await tr("ridez.mine")}`, `span:${space.name}`]);
    await run("$('family-banner-people-button').click()");
    await advance();
    const add = await tr("space.add_person");
    const acts = await sheetActions();
    assert.deepEqual(acts.at(-1), [add, (ok("spaces.space_people.host").addable || []).length === 0]);
  });

  await step("chosen-stale", async () => {
    await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host", family_folder: "family.folder.space.owner", space_people: "spaces.space_people.stale" });
    await run("openChosen(spaces.list[0], null)");
    await advance();
    assert.equal(await hidden("space-stale"), false);
    const people = ok("spaces.space_people.stale").people;
    assert.ok(people.some((p) => p.stale));
    assert.equal(await text("space-stale"), await run("return L.staleLine(arguments[0])", [people]));
  });

  await step("chosen-closing", async () => {
    await openWindow({ family_view: "family_view.member", chosen_spaces: "spaces.chosen_spaces.closing", family_folder: "family.folder.space.member", space_people: "spaces.space_people.member" });
    await run("openChosen(spaces.list[0], null)");
    await advance();
    assert.equal(await hidden("space-closing"), false);
    const name = ok("spaces.chosen_spaces.closing")[0].name;
    assert.ok((await text("space-closing")).includes(name));
  });

  await step("chosen-leave", async () => {
    await openWindow({ family_view: "family_view.member", chosen_spaces: "spaces.chosen_spaces.member", family_folder: "family.folder.space.member", space_people: "spaces.space_people.member", space_member: "spaces.space_member.leave" });
    await run("openChosen(spaces.list[0], null)");
    await advance();
    await run("$('family-banner-people-button').click()");
    await advance();
    await run("$('family-sheet-actions').querySelector('button').click()");
    await advance();
    await run("$('family-sheet-actions').querySelector('button').click()");
    await advance();
    const share = ok("spaces.chosen_spaces.member")[0].share;
    assert.deepEqual(await sent("space_member"), [{ share, account: "", action: "leave", copyWindow: null }]);
    assert.equal(await run("return state.view + ':' + state.folder + ':' + state.space"), "ridez:" + ok("window.folder.root").id + ":null");
  });
});

test("a refused move into the family stays shown through the reloads its change brings, until the person acts", async () => {
  await step("family-move-refused", async () => {
    await openWindow({ family_view: "family_view.member", family_move_in: "family.move_in.read_only" });
    await run("state.selected.clear(); select(state.entries.find((e) => !e.folder))");
    await run("$('sel-family-in').click()");
    await advance();
    if (await isOpen("family-sheet")) {
      await run("$('family-sheet-body').querySelector('li button').click()");
      await advance();
    }
    await run("$('dialog-ok').click()");
    await advance();
    assert.equal((await sent("family_move_in")).length, 1);
    const refusal = err("family.move_in.read_only");
    const shown = async () => [await hidden("ridez-error"), await text("ridez-error")];
    assert.deepEqual(await shown(), [false, refusal]);
    // The core tells of the tree and the family after any move: each reloads the view.
    await run("__RIDEZ__.deliver('tree', null)");
    await advance(1000);
    await run("__FAKE__.send('family', 'event.family')");
    await advance(1000);
    assert.deepEqual(await shown(), [false, refusal]);
    await run("open(state.folder)");
    await advance();
    assert.equal(await hidden("ridez-error"), true);
  });
});

test("a notice of a family event goes once the person moves on, as the window's other notes do", async () => {
  await step("family-notice-seen", async () => {
    await openWindow({ family_view: "family_view.member", storage: "storage" });
    await run("__FAKE__.send('family', 'event.family.nearly_full.member')");
    await advance();
    assert.equal(await hidden("family-notice"), false);
    // Reloads that events bring leave it shown; a step of the person's takes it away.
    await run("__RIDEZ__.deliver('tree', null)");
    await advance(1000);
    assert.equal(await hidden("family-notice"), false);
    await run("open(state.folder)");
    await advance();
    assert.equal(await hidden("family-notice"), true);
  });
});

test("an empty album says its own words: the family's album, the former one, and every other album", async () => {
  const album = ok("spaces.chosen_spaces.host").find((s) => s.kind === "album");
  assert.ok(album, "an album for chosen members");
  // The space, how deep its open folder is, the words: a folder in the
  // family's album is an album for the whole family.
  const cases = [
    ["album", 1, "family.album_empty"],
    ["album", 2, "space.album_empty"],
    ["old-album", 1, "family.old_album_empty"],
    ["old-album", 2, "space.album_empty"],
    [`space:${album.share}`, 1, "space.album_empty"],
  ];
  for (const lang of ["en", "tr"]) {
    await step(`family-album-empty-${lang}`, async () => {
      await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host" }, lang);
      for (const [space, depth, key] of cases) {
        await run(
          `state.view = 'family'; state.space = arguments[0]; state.query = ''; state.entries = [];
           family.folder = { ...family.folder, path: Array.from({ length: arguments[1] }, (_, i) => ({ id: 'f' + i, name: 'f' + i })) };
           render()`,
          [space, depth]
        );
        assert.equal(await text("empty-text"), await tr(key, lang), `${space} ${depth} ${lang}`);
      }
    });
  }
});

test("Move to the family offers no album for a folder; the places come from the family and the open spaces", async () => {
  await step("family-move-targets", async () => {
    await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host" });
    const list = ok("spaces.chosen_spaces.host");
    const album = list.find((s) => s.kind === "album");
    assert.ok(album, "an album for chosen members");
    const places = () => run("return [...$('family-sheet-body').querySelectorAll('li b')].map((b) => b.textContent)");
    for (const [kind, wantAlbum] of [["folder", false], ["file", true]]) {
      await run("state.selected.clear(); select(state.entries.find((e) => !!e.folder === arguments[0]))", [kind === "folder"]);
      assert.equal(await hidden("sel-family-in"), false);
      await run("$('sel-family-in').click()");
      await advance();
      assert.equal(await text("family-sheet-title"), await tr("space.move_where"));
      const names = await places();
      assert.equal(names[0], await tr("family.folder_name"));
      assert.equal(names.includes(album.name), wantAlbum, kind);
      await run("$('family-sheet-close').click()");
      await advance();
      assert.equal(await isOpen("dialog"), false);
      assert.deepEqual(await sent("family_move_in"), []);
    }
  });
});

test("the question before a move into the family folder: the owner is told \"you\", a member the owner's name, in both languages", async () => {
  for (const lang of ["en", "tr"]) {
    for (const [view, own] of [["family_view.owner", true], ["family_view.member", false]]) {
      await step(`family-move-question-${view}-${lang}`, async () => {
        await openWindow({ family_view: view }, lang);
        assert.equal(await run("return family.view.status === 'owner'"), own);
        await run("state.selected.clear(); select(state.entries.find((e) => !e.folder))");
        await run("$('sel-family-in').click()");
        await advance();
        if (await run("return $('family-sheet').open")) {
          await run("$('family-sheet-body').querySelector('li button').click()");
          await advance();
        }
        assert.equal(await isOpen("dialog"), true);
        const want = own ? await tr("family.move_in_text_own", lang)
          : await run("return t('family.move_in_text', { name: L.familyName(family.view.ownerName, family.view.ownerChecked) })");
        assert.equal(await text("dialog-text"), want);
        await run("$('dialog-cancel').click()");
        await advance();
        assert.deepEqual(await sent("family_move_in"), []);
      });
    }
  }
});

test("a new album refuses a blank name and a chosen scope with nobody, sending nothing", async () => {
  await step("space-new", async () => {
    await openWindow({ family_view: "family_view.owner", space_choices: "spaces.space_choices" });
    await run("showNewSpace('album')");
    await advance();
    const create = "[...$('family-sheet-actions').querySelectorAll('button')].at(-1).click()";
    await run("$('family-sheet-body').querySelector('input:not([type])').value = '   '");
    await run(create);
    await advance();
    assert.equal(await text("family-sheet-error"), await tr("space.give_name_album"));
    await run("$('family-sheet-body').querySelector('input:not([type])').value = 'Trip'; const r = $('family-sheet-body').querySelector('input[value=chosen]'); r.click()");
    assert.equal(await run("return $('family-sheet-body').querySelector('.space-picker').hidden"), false);
    await run(create);
    await advance();
    assert.equal(await text("family-sheet-error"), await tr("space.none_chosen"));
    assert.deepEqual(await sent("space_create"), []);
  });

  await step("space-new-whole", async () => {
    await openWindow({ family_view: "family_view.owner", space_choices: "spaces.space_choices", space_create: "spaces.space_create.whole" });
    await run("showNewSpace('album')");
    await advance();
    await run("$('family-sheet-body').querySelector('input:not([type])').value = 'Trip'");
    const before = (await sent("folder")).length;
    await run("[...$('family-sheet-actions').querySelectorAll('button')].at(-1).click()");
    await advance();
    assert.deepEqual(await sent("space_create"), [{ kind: "album", scope: "whole", name: "Trip", members: [] }]);
    assert.equal(await isOpen("family-sheet"), false);
    // No new space to open: the view is read again.
    assert.equal((await sent("folder")).length, before + 1);
  });
});

test("a new space opens though an event's read of the spaces overtakes the creator's own", async () => {
  await step("space-new-overtaken", async () => {
    await openWindow({
      family_view: "family_view.owner",
      space_choices: "spaces.space_choices",
      space_create: "spaces.space_create.chosen",
      chosen_spaces: "spaces.chosen_spaces.empty",
      family_folder: "family.folder.space.owner",
    });
    await answer("chosen_spaces", "spaces.chosen_spaces.host");
    await gate("chosen_spaces");
    await run("showNewSpace('folder')");
    await advance();
    await run(`const body = $('family-sheet-body');
      body.querySelector('input:not([type])').value = 'Plans';
      body.querySelector('input[value=chosen]').click();
      body.querySelector('.space-picker input[value]').click();
      [...$('family-sheet-actions').querySelectorAll('button')].at(-1).click();`);
    await advance();
    await run("__FAKE__.send('spaces', 'event.spaces')");
    await advance();
    await letGo("chosen_spaces");
    await letGo("chosen_spaces");
    const share = ok("spaces.space_create.chosen").share;
    assert.equal(await run("return state.view + ' ' + state.space"), `family space:${share}`);
  });
});

test("a space's load overtaken by another view's draws nothing of its own", async () => {
  await step("family-newest-load", async () => {
    await openWindow({ family_view: "family_view.member", family_folder: "family.folder.album" });
    await gate("family_folder");
    await run("openFamily('album', null)");
    await advance();
    await run("document.querySelector('.nav-item[data-view=ridez]').click()");
    await advance();
    await letGo("family_folder");
    assert.equal(await run("return state.view"), "ridez");
    assert.equal(await run("return family.folder"), null);
    assert.equal(await hidden("family-banner"), true);
    const crumbs = await run("return $('crumbs').textContent");
    assert.equal(crumbs, await tr("ridez.mine"));
  });
});

test("an answer for a screen no longer shown draws nothing on the sheet", async () => {
  await step("family-late-invitation", async () => {
    await openWindow({ family_view: "family_view.invited", family_invitation: "family_invitation", storage: "storage" });
    await gate("family_invitation");
    await run("showInvitation(family.view.invitations[0].family)");
    await advance();
    await run("$('storage-open').click()");
    await advance();
    await letGo("family_invitation");
    assert.equal(await text("family-sheet-title"), await tr("family.storage_title"));
    await titleBesideClose();
    const join = await tr("family.join");
    assert.equal((await sheetActions()).some((a) => a[0] === join), false);
  });
});

test("leaving ready empties the family and the spaces and closes the sheet; earlier answers draw nothing", async () => {
  await step("family-stage-left", async () => {
    await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host", family_plan: "family_plan" });
    assert.equal(await hidden("album-nav"), false);
    await gate("family_view");
    await run("$('family-open').click()");
    await advance();
    await run("__RIDEZ__.deliver('stage', arguments[0])", [ok("stage.signed-out")]);
    await advance();
    await letGo("family_view");
    assert.equal(await isOpen("family-sheet"), false);
    assert.equal(await run("return family.view"), null);
    assert.equal(await run("return spaces.list.length"), 0);
    assert.equal(await hidden("album-nav"), true);
    assert.equal(await hidden("family-strip"), true);
    assert.equal(await hidden("shared-badge"), true);
  });
});

test("names from the core show as text", async () => {
  await step("family-text-only", async () => {
    await openWindow({ family_view: "family_view.owner" });
    await run("family.view.members[0].name = '<img src=x>'; family.view.members[0].me = false; family.view.members[0].state = 'member'; renderFamilySheet()");
    assert.equal(await run("return $('family-sheet-body').querySelectorAll('img').length"), 0);
    assert.ok((await sheetText()).includes("<img src=x>"));
  });
});

test("an item's Info sheet: who added it, its picture in the sheet's own class, its buttons", async () => {
  await step("family-info", async () => {
    await openWindow({ family_view: "family_view.dissolved", family_folder: "family.folder.old", family_info: "family.info" });
    await run("openFamily('old-album', null)");
    await advance();
    const photo = ok("family.folder.old").entries.find((e) => !e.folder);
    // A thumbnail already known for the photo.
    await run("thumbs.set(L.thumbKey(arguments[0]), { url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', wait: null })", [photo]);
    await run("select(state.entries.find((e) => e.id === arguments[0]))", [photo.id]);
    await run("$('sel-info').click()");
    await advance();
    assert.equal(await text("family-sheet-title"), photo.name);
    assert.equal(await text("family-sheet-step"), await tr("family.info"));
    assert.equal(await run("return $('family-sheet-body').querySelectorAll('img.info-thumb').length"), 1);
    const info = ok("family.info");
    const labels = (await sheetActions()).map((a) => a[0]);
    assert.equal(labels.includes(await tr("ridez.download")), !info.folder);
    assert.equal(labels.includes(await tr("family.copy_out")), !!info.canCopy);
    // The old album lies in this account's own tree: any file may be taken back.
    assert.equal(await hidden("sel-family-out"), false);
  });
});

test("a member's screen: an invitation taken back without a copy window, limits no larger than the pool", async () => {
  await step("family-withdraw", async () => {
    await openWindow({ family_view: "family_view.owner", family_member: "family_member.limit" });
    const invited = ok("family_view.owner").members.find((m) => m.state === "invited");
    await run("showMember(family.view.members.find((m) => m.state === 'invited'))");
    assert.deepEqual((await sheetActions()).map((a) => a[0]), [await tr("family.withdraw")]);
    await run("$('family-sheet-actions').querySelector('button').click()");
    await advance();
    await run("$('dialog-ok').click()");
    await advance();
    assert.deepEqual(await sent("family_member"), [{ account: invited.account, action: "remove", copyWindow: false, limit: null }]);
  });

  await step("family-limits-pool", async () => {
    await openWindow({ family_view: "family_view.pool200" });
    await run("showMember(family.view.members.find((m) => m.state === 'member'))");
    const options = await run("return [...$('family-sheet-body').querySelectorAll('option')].map((o) => o.textContent)");
    assert.deepEqual(options, [await tr("family.limit_none"), "10 GB", "50 GB", "100 GB"]);
  });

  await step("family-limits", async () => {
    await openWindow({ family_view: "family_view.owner.joined", family_member: "family_member.limit" });
    const view = ok("family_view.owner.joined");
    const member = view.members.find((m) => m.state === "member");
    await run("showMember(family.view.members.find((m) => m.state === 'member'))");
    const options = await run("return [...$('family-sheet-body').querySelectorAll('option')].map((o) => o.textContent)");
    const want = await run("return L.limitChoices(arguments[0]).map((b) => (b === null ? t('family.limit_none') : L.formatSize(b)))", [view.pool && view.pool.limit]);
    assert.deepEqual(options, want);
    assert.ok(options.length < 6, "no choice above the pool");
    await run("const s = $('family-sheet-body').querySelector('select'); s.value = String(s.options.length - 1); s.dispatchEvent(new Event('change'))");
    await run("[...$('family-sheet-actions').querySelectorAll('button')].at(-1).click()");
    await advance();
    const limit = await run("return L.limitChoices(arguments[0]).at(-1)", [view.pool && view.pool.limit]);
    assert.deepEqual(await sent("family_member"), [{ account: member.account, action: "limit", copyWindow: null, limit }]);
    assert.equal(await text("family-sheet-note"), await tr("family.limit_saved"));
  });
});

test("the copy window offers nothing to copy when both boxes are off", async () => {
  await step("family-copy-window", async () => {
    await openWindow({ family_view: "family_view.leaving", family_leave_view: "family.leave_view.leaving" });
    await run("showCopyWindow()");
    await advance();
    const go = "[...$('family-sheet-actions').querySelectorAll('button')].at(-1)";
    const boxes = "[...$('family-sheet-body').querySelectorAll('input[type=checkbox]')]";
    assert.equal(await run(`return ${boxes}.length`), 2);
    await run(`${boxes}.forEach((b) => { b.checked = false; b.dispatchEvent(new Event('change')); })`);
    assert.equal(await run(`return ${go}.disabled`), true);
  });
});

// ---- a full family, a changed key, the pool's notice, copies that do not fit ----

const clickAction = (label) => run("[...$('family-sheet-actions').querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()", [label]);
const searchFor = (name) => run("const f = $('family-sheet-body').querySelector('form'); f.querySelector('input').value = arguments[0]; f.requestSubmit()", [name]);

test("a family with 5 seats taken refuses a new search before any look-up, in both languages", async () => {
  assert.equal(ok("family_view.full").seats, 5);
  for (const lang of ["en", "tr"]) {
    await step(`family-full-${lang}`, async () => {
      await openWindow({ family_view: "family_view.full", family_plan: "family_plan", family_find: "family_find.found" }, lang);
      await run("$('family-open').click()");
      await advance();
      await clickAction(await tr("family.invite_button", lang));
      await advance();
      assert.equal(await text("family-sheet-title"), await tr("family.invite_title", lang));
      const warned = () => run("return [...$('family-sheet-body').querySelectorAll('.note.tone-warn')].map((p) => p.textContent)");
      assert.deepEqual(await warned(), [await tr("family.full_people", lang)]);
      await searchFor("dave");
      await advance();
      assert.deepEqual(await sent("family_find"), []);
      assert.deepEqual(await sheetActions(), []);
      assert.deepEqual(await warned(), [await tr("family.full_people", lang)]);
    });
  }
});

test("a candidate whose key changed is offered only the comparison, in both languages", async () => {
  assert.equal(ok("family_find.changed").candidate.trust, "changed");
  assert.equal(ok("family_find.found").candidate.trust, "pinned");
  // record, its buttons, links to the comparison beside them, a danger notice
  const cases = [
    ["family_find.changed", ["family.compare_short"], 0, true],
    ["family_find.found", ["family.invite_go"], 1, false],
  ];
  for (const lang of ["en", "tr"]) {
    for (const [record, keys, links, warned] of cases) {
      await step(`family-candidate-${record}-${lang}`, async () => {
        const found = ok(record).candidate;
        await openWindow({ family_view: "family_view.owner", family_find: record, contact_safety: "people.contact_safety.changed" }, lang);
        await run("showInvite()");
        await searchFor(found.name);
        await advance();
        assert.deepEqual(await sent("family_find"), [{ username: found.name }]);
        const labels = await Promise.all(keys.map((k) => tr(k, lang)));
        assert.deepEqual(await sheetActions(), labels.map((l) => [l, false]), record);
        assert.equal(await run("return $('family-sheet-body').querySelectorAll('button.link').length"), links, record);
        // The key's state on a line under the name, not run on after it.
        const [name] = await boxes("#family-sheet-body .person-box b");
        const [trust] = await boxes("#family-sheet-body .person-box small");
        assert.ok(trust.top >= name.bottom, `${JSON.stringify(trust)} under ${JSON.stringify(name)}`);
        // A pinned key is worded as the share dialog words it.
        if (!warned) assert.equal(await run("return $('family-sheet-body').querySelector('.person-box small').textContent"), await tr("trust.pinned", lang));
        const notice = await run("const n = $('family-sheet-body').querySelector('.danger-notice'); return n && n.textContent");
        const want = await run("return t('family.key_changed', { owner: L.genitive(arguments[0]) })", [found.name]);
        assert.equal(notice, warned ? want : null, record);
        if (!warned) return;
        await clickAction(labels[0]);
        await advance();
        assert.equal(await isOpen("safety-dialog"), true);
        assert.deepEqual(await sent("contact_safety"), [{ account: found.account }]);
        assert.deepEqual(await sent("family_invite"), []);
      });
    }
  }
});

test("a pool nearly full: the notice for everyone, its plan button for the owner only, in both languages", async () => {
  const cases = [
    ["family_view.full", "event.family.nearly_full.owner", true],
    ["family_view.member", "event.family.nearly_full.member", false],
  ];
  for (const lang of ["en", "tr"]) {
    for (const [view, event, owner] of cases) {
      await step(`family-nearly-full-${view}-${lang}`, async () => {
        await openWindow({ family_view: view, storage: "storage" }, lang);
        assert.equal(await hidden("family-notice"), true);
        await run("__FAKE__.send('family', arguments[0])", [event]);
        await advance();
        assert.equal(await hidden("family-notice"), false, event);
        const notices = JSON.parse(await run("return __FAKE__.records[arguments[0]]", [event])).notices;
        assert.deepEqual(notices.map((n) => n.kind), ["nearly_full"]);
        assert.equal(await text("family-notice-text"), await tr("family.notice_nearly_full", lang));
        assert.equal(await hidden("family-notice-action"), !owner, view);
        if (owner) {
          assert.equal(await text("family-notice-action"), await tr("family.manage_plan", lang));
          await run("$('family-notice-action').click()");
          await advance();
          assert.equal(await text("family-sheet-title"), await tr("family.storage_title", lang));
        }
      });
    }
  }
});

test("leaving with copies over the room left disables Leave; unticking them lets it go, in both languages", async () => {
  const view = ok("family.leave_view.no_room");
  assert.ok(view.folderBytes > view.room && view.albumBytes <= view.room);
  const go = "[...$('family-sheet-actions').querySelectorAll('button')].at(-1)";
  const error = "$('family-sheet-body').querySelector('p.error')";
  for (const lang of ["en", "tr"]) {
    await step(`family-leave-no-room-${lang}`, async () => {
      await openWindow({ family_view: "family_view.member", family_leave_view: "family.leave_view.no_room" }, lang);
      await run("$('family-open').click()");
      await advance();
      await clickAction(await tr("family.leave_button", lang));
      await advance();
      assert.equal(await text("family-sheet-title"), await tr("family.leave_title", lang));
      assert.equal(await run(`return ${go}.textContent`), await tr("family.leave_go", lang));
      assert.equal(await run(`return ${go}.disabled`), true);
      assert.equal(await run(`return ${error}.hidden`), false);
      assert.equal(await run(`return ${error}.textContent`), await tr("family.no_room", lang));
      await run(`${go}.click()`);
      await advance();
      assert.deepEqual(await sent("family_leave"), []);
      // Without the folder's copies what is left fits.
      await run("const box = $('family-sheet-body').querySelectorAll('input[type=checkbox]')[1]; box.checked = false; box.dispatchEvent(new Event('change'))");
      assert.equal(await run(`return ${go}.disabled`), false);
      assert.equal(await run(`return ${error}.hidden`), true);
    });
  }
});

test("a removed member with nothing of its own in the spaces cannot start a copy, in both languages", async () => {
  const view = ok("family.leave_view.empty");
  assert.equal(view.albumBytes + view.folderBytes, 0);
  for (const lang of ["en", "tr"]) {
    await step(`family-copy-window-empty-${lang}`, async () => {
      await openWindow({ family_view: "family_view.leaving.empty", family_leave_view: "family.leave_view.empty" }, lang);
      await run("$('family-open').click()");
      await advance();
      await clickAction(await tr("family.copy_own_button", lang));
      await advance();
      assert.equal(await text("family-sheet-title"), await tr("family.copy_title", lang));
      assert.deepEqual(await run("return [...$('family-sheet-body').querySelectorAll('input[type=checkbox]')].map((b) => b.checked)"), [true, true]);
      assert.deepEqual(await sheetActions(), [[await tr("family.copy_go", lang), true]]);
      await run("[...$('family-sheet-actions').querySelectorAll('button')].at(-1).click()");
      await advance();
      assert.deepEqual(await sent("family_copy_own"), []);
    });
  }
});

test("a closed space released by its host opens as a folder of My Ridez; a refusal is said", async () => {
  await step("space-release", async () => {
    await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.closed", family_folder: "family.folder.space.old", space_release: "spaces.space_release" });
    const space = ok("spaces.chosen_spaces.closed").find((s) => s.closed);
    assert.ok(space);
    await run("openFamily(arguments[0], null)", ["space:" + space.share]);
    await advance();
    assert.equal(await hidden("family-banner-release"), false);
    const read = (await sent("chosen_spaces")).length;
    await answer("chosen_spaces", "spaces.chosen_spaces.released");
    await run("$('family-banner-release').click()");
    await advance();
    assert.deepEqual(await sent("space_release"), [{ share: space.share }]);
    assert.ok((await sent("chosen_spaces")).length > read);
    assert.equal(await run("return state.view"), "ridez");
    assert.equal(await run("return state.space"), null);
    assert.deepEqual((await sent("folder")).at(-1), { id: space.root });
    assert.equal(await hidden("ridez-error"), true);

    // Refused: the space stays open and the reason is said.
    await openWindow({ family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.closed", family_folder: "family.folder.space.old", space_release: "spaces.space_release.open" });
    await run("openFamily(arguments[0], null)", ["space:" + space.share]);
    await advance();
    await run("$('family-banner-release').click()");
    await advance();
    assert.equal(await run("return state.view"), "family");
    assert.equal(await hidden("ridez-error"), false);
    assert.equal(await text("ridez-error"), err("spaces.space_release.open"));
  });
});

test("in a space's trash a member may delete for good what the core says the member added, and nothing else", async () => {
  await step("family-trash-delete", async () => {
    await openWindow({ stage: "family.stage.member", family_view: "family_view.member", family_folder: "family.folder.album", family_trash: "family.trash" });
    await run("openFamily('folder', null)");
    await advance();
    await run("toggleShareTrash()");
    await advance();
    assert.equal(await run("return state.view"), "family-trash");
    assert.deepEqual((await sent("family_trash")).at(-1), { space: "folder" });
    const rows = ok("family.trash");
    const own = rows.find((e) => e.name === "notlar.txt");
    assert.ok(own, JSON.stringify(rows));
    assert.equal(own.personChecked, true);
    await run("select(state.entries.find((e) => e.id === arguments[0]))", [own.id]);
    assert.equal(await hidden("sel-restore"), false);
    assert.equal(await hidden("sel-delete"), false);
    // Another's item: restore only.
    await run("state.entries = state.entries.map((e) => ({ ...e, person: 'someone else' })); state.selected.clear(); select(state.entries.find((e) => e.id === arguments[0]))", [own.id]);
    assert.equal(await hidden("sel-restore"), false);
    assert.equal(await hidden("sel-delete"), true);
  });
});
