// The sync folders in the Ridez window: the sidebar's card, the question about
// held deletions, the conflict dialog and the settings with the add form.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, text, hidden, tr, calls, answer, click, advance } from "./support.mjs";

const READY = { ui_language: "ui_language.en", stage: "confirm_words.ready", folder: "folder.root" };

// The window before any view of the sync folders was drawn.
async function windowWithCard() {
  await load(READY);
  await advance();
}

const view = (name) => ok(name);
const isOpen = (id) => driver.run("return $(arguments[0]).open", [id]);
const count = (key, n) => driver.run("return RidezI18n.count(arguments[0], arguments[1])", [key, n]);
const send = (payload) => driver.run("__RIDEZ__.deliver('folder-sync', arguments[0])", [payload]);
const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const listed = (id) => driver.run("return [...$(arguments[0]).children].map((n) => n.textContent)", [id]);
const escape = (id) => driver.typeInto(`#${id}`, "\uE00C", false);

test("the card sums the pairs up, and a held batch asks once by itself", async () => {
  await step("folders-card", async () => {
    await windowWithCard();
    await answer("folder_sync", "folder_sync.empty");
    await answer("folder_sync_folders", "folder_sync_folders");

    // No pair: an invitation, and the settings go straight to the add form,
    // whose cancel closes the dialog.
    await click("fs-setup");
    await advance();
    // The window read the view once as it opened; the settings forget a choice.
    assert.deepEqual(await sent("folder_sync"), [{ resetChoice: false }, { resetChoice: true }]);
    assert.equal(await text("fs-text"), await tr("fs.off"));
    assert.equal(await driver.run("return $('fs-line').className"), "sync-line off");
    assert.equal(await text("fs-where"), await tr("fs.invite"));
    assert.equal(await text("fs-setup"), await tr("fs.setup"));
    assert.equal(await isOpen("fs-dialog"), true);
    assert.equal(await hidden("fs-add-form"), false);
    assert.equal(await driver.run("return $('fs-dialog').querySelector('[data-show=list]').hidden"), true);
    assert.equal(await text("fs-local"), view("folder_sync.empty").suggested);
    assert.deepEqual(
      await driver.run("return [...$('fs-ridez').options].map((o) => o.value)"),
      ["whole", ...view("folder_sync_folders").map((f) => f.id)]
    );
    assert.equal(await driver.run("return $('fs-ridez').value"), "whole");
    await click("fs-add-back");
    assert.equal(await isOpen("fs-dialog"), false);

    // One pair: its own line and where it syncs, no rows.
    const one = view("folder_sync.pair");
    await send(one);
    const pair = one.pairs[0];
    assert.equal(await text("fs-text"), await tr("fs.current"));
    assert.equal(await driver.run("return $('fs-line').className"), "sync-line");
    assert.equal(await text("fs-where"), `${pair.local} ↔ ${(await tr("fs.ridez_path")).replace("{path}", pair.ridezPath)}`);
    assert.equal(await hidden("fs-where"), false);
    assert.equal(await hidden("fs-pairs"), true);
    assert.equal(await text("fs-setup"), await tr("fs.settings"));
    assert.equal(await hidden("fs-actions"), true);

    // Three pairs, one idle, one syncing, one paused: the busy line counts.
    await send(view("folder_sync.three"));
    assert.equal(await text("fs-text"), `${await count("fs.count", 3)} · ${await tr("fs.syncing")}`);
    assert.equal(await driver.run("return $('fs-line').className"), "sync-line busy");
    assert.equal(await hidden("fs-where"), true);
    assert.deepEqual(
      await driver.run("return [...$('fs-pairs').children].map((r) => r.querySelector('.pair-name').textContent)"),
      ["Photos", "Docs", "Notes"]
    );

    // Held deletions, two conflicts and seven issues across two pairs.
    const questions = view("folder_sync.questions");
    await driver.run("__FAKE__.send('folder-sync', 'event.folder-sync.questions')");
    await advance();
    assert.equal(await text("fs-text"), `${await count("fs.count", 3)} · ${await count("fs.held", 5)}`);
    assert.equal(await driver.run("return $('fs-line').className"), "sync-line bad");
    const issues = await listed("fs-issues");
    assert.equal(issues.length, 6);
    const first = questions.pairs[1].status.issues[0];
    assert.equal(issues[0], `Docs/${first.path}: ${first.message}`);
    assert.equal(issues[5], await count("common.more", 2));
    assert.equal(await driver.run("return $('fs-issues').lastChild.className"), "more");
    assert.equal(await hidden("fs-conflicts"), false);
    assert.equal(await hidden("fs-held"), false);
    assert.equal(await hidden("fs-actions"), false);

    // The batch asked by itself, with the words of a deletion made here.
    const held = questions.pairs[0].status.held[0];
    assert.equal(await isOpen("fs-held-dialog"), true);
    assert.equal(await text("fs-held-title"), await count("fs.held_title", 5));
    assert.deepEqual(await listed("fs-held-names"), held.names);
    assert.equal(await text("fs-held-restore"), await tr("fs.restore_here"));

    // Escape puts it off.
    await answer("folder_sync_decide", "folder_sync_decide.later");
    await escape("fs-held-later");
    await advance();
    assert.deepEqual(await sent("folder_sync_decide"), [
      { id: questions.pairs[0].id, side: "ridez", held: held.id, choice: "later" },
    ]);
    assert.equal(await isOpen("fs-held-dialog"), false);
    // The same batch again does not ask by itself, but the card's button does.
    await driver.run("__FAKE__.send('folder-sync', 'event.folder-sync.questions')");
    await advance();
    assert.equal(await isOpen("fs-held-dialog"), false);
    await click("fs-held");
    assert.equal(await isOpen("fs-held-dialog"), true);
    await answer("folder_sync_decide", "folder_sync_decide.restore");
    await click("fs-held-restore");
    await advance();
    assert.equal((await sent("folder_sync_decide")).at(-1).choice, "restore");
    assert.equal(await isOpen("fs-held-dialog"), false);
    assert.equal(await hidden("fs-held"), true);
    assert.equal(await hidden("fs-conflicts"), false);
  });
});

test("in Turkish the card counts the folders; a batch answered elsewhere closes its question; a paused pair's batch never asks", async () => {
  await step("folders-held-elsewhere", async () => {
    await load({ ...READY, ui_language: "ui_language.tr" });
    await advance();
    await send(view("folder_sync.three"));
    assert.equal(await text("fs-text"), "3 klasör · Eşitleniyor…");
    const questions = view("folder_sync.questions");
    const paused = JSON.parse(JSON.stringify(questions));
    paused.pairs[0].paused = true;
    paused.pairs[0].status.state = "paused";
    await send(paused);
    assert.equal(await isOpen("fs-held-dialog"), false);
    assert.equal(await hidden("fs-held"), true);

    await send(questions);
    assert.equal(await isOpen("fs-held-dialog"), true);
    // A refused answer stays in the dialog, which reads the view again.
    await answer("folder_sync_decide", "folder_sync_decide.held_changed");
    await answer("folder_sync", "folder_sync.questions");
    const reads = (await sent("folder_sync")).length;
    await click("fs-held-delete");
    await advance();
    assert.deepEqual((await sent("folder_sync_decide")).map((a) => a.choice), ["delete"]);
    assert.equal(await text("fs-held-error"), err("folder_sync_decide.held_changed"));
    assert.equal(await isOpen("fs-held-dialog"), true);
    assert.equal((await sent("folder_sync")).length, reads + 1);
    // Answered on another device: the next view closes it.
    await send(view("folder_sync_decide.restore"));
    assert.equal(await isOpen("fs-held-dialog"), false);
    assert.equal((await sent("folder_sync_decide")).length, 1);
  });
});

test("conflicts: one at a time with its place, or one answer for all, pair by pair", async () => {
  await step("folders-conflicts", async () => {
    await windowWithCard();
    const questions = view("folder_sync.questions");
    const [docs, notes] = [questions.pairs[1], questions.pairs[2]];
    await send(questions);
    await answer("folder_sync_decide", "folder_sync_decide.later");
    await click("fs-held-later");
    await advance();

    await click("fs-conflicts");
    assert.equal(await isOpen("fs-conflict-dialog"), true);
    const words = await driver.run(
      "const v = arguments[0]; return RidezLogic.conflictText(RidezLogic.conflictsOf(v)[0], v.kind, 2)",
      [questions]
    );
    assert.equal(await text("fs-conflict-title"), words.title);
    assert.equal(await text("fs-conflict-text"), words.text);
    assert.ok(words.text.includes("Docs"));
    assert.equal(await text("fs-conflict-here-side"), words.hereSide);
    assert.equal(await text("fs-conflict-drive-side"), words.ridezSide);
    assert.equal(await text("fs-conflict-here"), await tr("fs.conflict_here"));
    assert.equal(await text("fs-conflict-step"), "1/2");
    assert.equal(await hidden("fs-conflict-all-row"), false);
    assert.equal(await text("fs-conflict-all-text"), await count("fs.conflict_all", 2));

    // One answered: the dialog moves on to the last, with no place or "all".
    await answer("folder_sync_resolve", "folder_sync_resolve.first");
    await click("fs-conflict-here");
    await advance();
    assert.deepEqual(await sent("folder_sync_resolve"), [
      { id: docs.id, conflict: docs.status.conflicts[0].id, answer: "here" },
    ]);
    assert.equal(await isOpen("fs-conflict-dialog"), true);
    assert.ok((await text("fs-conflict-text")).includes("Notes"));
    assert.equal(await hidden("fs-conflict-step"), true);
    assert.equal(await hidden("fs-conflict-all-row"), true);
    await click("fs-conflict-later");
    assert.equal(await isOpen("fs-conflict-dialog"), false);
    assert.equal((await sent("folder_sync_resolve")).length, 1);

    // Both waiting again: "Apply to all" sends one answer per pair, in order,
    // with no conflict named, and the dialog closes once none waits.
    await send(questions);
    await click("fs-conflicts");
    await driver.run("$('fs-conflict-all').click()");
    await answer("folder_sync_resolve", "folder_sync_resolve.first", "folder_sync_resolve.last");
    await click("fs-conflict-both");
    await advance();
    assert.deepEqual((await sent("folder_sync_resolve")).slice(1), [
      { id: docs.id, conflict: null, answer: "both" },
      { id: notes.id, conflict: null, answer: "both" },
    ]);
    assert.equal(await isOpen("fs-conflict-dialog"), false);
    assert.equal(await hidden("fs-conflicts"), true);

    // A refused answer reads the view again; the conflict still waits, so
    // its failure stays shown.
    await send(questions);
    await click("fs-conflicts");
    await answer("folder_sync", "folder_sync.questions");
    await answer("folder_sync_resolve", "folder_sync_resolve.changed");
    await click("fs-conflict-ridez");
    await advance();
    assert.equal(await isOpen("fs-conflict-dialog"), true);
    assert.equal(await text("fs-conflict-error"), err("folder_sync_resolve.changed"));
    assert.equal(await hidden("fs-conflict-error"), false);
  });
});

test("settings: add the suggested or a picked folder, pause, switch release only when confirmed, remove", async () => {
  await step("folders-settings", async () => {
    await windowWithCard();
    await answer("folder_sync", "folder_sync.empty");
    await answer("folder_sync_folders", "folder_sync_folders");
    await click("fs-setup");
    await advance();

    // A picked folder the core refuses, then one it takes.
    await answer("folder_sync_choose", "folder_sync_choose.refused", "folder_sync_choose");
    await click("fs-choose");
    await advance();
    assert.equal(await text("fs-add-error"), err("folder_sync_choose.refused"));
    assert.equal(await text("fs-local"), view("folder_sync.empty").suggested);
    await click("fs-choose");
    await advance();
    const chosen = view("folder_sync_choose");
    assert.equal(await text("fs-local"), chosen.local);
    assert.equal(await text("fs-choose"), await tr("fs.choose"));
    assert.equal(await driver.run("return $('fs-ridez').value"), "default");
    assert.equal(
      await driver.run("return $('fs-ridez').options[0].textContent"),
      (await tr("fs.target_default")).replace("{path}", chosen.target)
    );
    // It cannot release: no release row, and the ask row stays.
    assert.equal(await hidden("fs-release-row"), true);
    assert.equal(await hidden("fs-ask-row"), false);

    // Back to the suggested folder: it can release, and releasing hides "ask".
    await click("fs-add-back");
    await answer("folder_sync_add", "folder_sync_add.default");
    await click("fs-setup");
    await advance();
    assert.equal(await hidden("fs-release-row"), false);
    await driver.run("$('fs-release').click()");
    assert.equal(await hidden("fs-ask-row"), true);
    await driver.run("$('fs-release').click()");
    await click("fs-save");
    await advance();
    assert.deepEqual(await sent("folder_sync_add"), [
      { target: "whole", ask: false, releaseLocal: false, useSuggested: true },
    ]);
    const added = view("folder_sync_add.default").pairs[0];
    assert.equal(await driver.run("return $('fs-dialog').querySelector('[data-show=list]').hidden"), false);
    const card = "return $('fs-cards').querySelector('.pair-card')";
    assert.equal(await driver.run(`${card}.dataset.id`), added.id);
    assert.equal(await driver.run(`${card}.querySelector('.pair-title').textContent`), added.name);

    // Release: the question comes first; "no" sends nothing and the box shows
    // the pair's real state again.
    const releaseBox = "$('fs-cards').querySelector('input[type=checkbox]')";
    await driver.run(`${releaseBox}.click()`);
    await advance();
    assert.equal(await isOpen("fs-dialog"), false);
    assert.equal(await text("dialog-title"), await tr("fs.release_enable"));
    await click("dialog-cancel");
    await advance();
    assert.equal(await isOpen("fs-dialog"), true);
    assert.equal(await driver.run(`return ${releaseBox}.checked`), false);
    assert.deepEqual(await sent("folder_sync_release"), []);
    await answer("folder_sync_release", "folder_sync_release.on");
    await driver.run(`${releaseBox}.click()`);
    await advance();
    await click("dialog-ok");
    await advance();
    assert.deepEqual(await sent("folder_sync_release"), [{ id: added.id, enabled: true }]);
    assert.equal(await driver.run(`return ${releaseBox}.checked`), true);
    assert.equal(await driver.run("return $('fs-cards').querySelectorAll('input[type=checkbox]').length"), 1);
    assert.deepEqual(await sent("folder_sync_pause"), []);

    // Pause; a failing open shows the core's text.
    const button = (n) => `$('fs-cards').querySelectorAll('.pair-card button')[${n}]`;
    await answer("folder_sync_pause", "folder_sync_pause.gone");
    await answer("folder_sync", "folder_sync_release.on");
    await driver.run(`${button(0)}.click()`);
    await advance();
    assert.deepEqual(await sent("folder_sync_pause"), [{ id: added.id, paused: true }]);
    assert.equal(await text("fs-error"), err("folder_sync_pause.gone"));
    await answer("folder_sync_open", "folder_sync_open.failed");
    await driver.run(`${button(1)}.click()`);
    await advance();
    assert.equal(await text("fs-error"), err("folder_sync_open.failed"));

    // Remove, confirmed in the shared dialog that names the pair.
    await answer("folder_sync_remove", "folder_sync_remove");
    await driver.run(`${button(2)}.click()`);
    await advance();
    assert.equal(await text("dialog-title"), (await tr("fs.remove_title")).replace("{name}", added.name));
    await click("dialog-ok");
    await advance();
    assert.deepEqual(await sent("folder_sync_remove"), [{ id: added.id }]);
    assert.equal(await isOpen("fs-dialog"), true);
    assert.equal(await hidden("fs-empty"), false);
    assert.equal(await driver.run("return $('fs-cards').children.length"), 0);
  });
});
