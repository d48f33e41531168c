// The move dialog: it opens on the folder the items are in, never offers the
// moving items or folders made without a connection, walks down by folders
// and up by crumbs, and moves into the folder shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, text, hidden, tr, answer, advance } from "./support.mjs";
import { openWindow, idOf, click, sent, isOpen } from "./menu-support.mjs";

const listed = () => driver.run("return [...$('move-folders').querySelectorAll('.move-folder')].map((b) => b.textContent)");
const crumbs = () => driver.run("return [...$('move-crumbs').children].filter((c) => c.tagName !== 'svg').map((c) => [c.tagName, c.textContent])");
const here = () => driver.run("const b = $('move-here'); return { disabled: b.disabled, title: b.getAttribute('title') }");
const into = async (name) => {
  await driver.run("[...$('move-folders').querySelectorAll('.move-folder')].find((b) => b.textContent === arguments[0]).click()", [name]);
  await advance();
};

test("moving two items: the dialog opens on their folder, leaves them out, and moves into the folder walked to", async () => {
  await step("move", async () => {
    await openWindow();
    const root = ok("actions.folder.root");
    await click("Docs");
    await click("Rapor.final.pdf", true);
    await answer("folder", "actions.folder.root", "actions.folder.work", "actions.folder.gone", "actions.folder.root", "actions.folder.work", "actions.folder.old", "actions.folder.root");
    await driver.run("$('sel-move').click()");
    await advance();
    assert.equal(await isOpen("move-dialog"), true);
    assert.equal(await text("move-title"), (await tr("move.title_many.other")).replace("{n}", "2"));

    // The folder they are in: the other folder only, and no moving there.
    const mine = await tr("ridez.mine");
    assert.deepEqual(await crumbs(), [["SPAN", mine]]);
    assert.deepEqual(await listed(), ["Work"]);
    assert.deepEqual(await here(), { disabled: true, title: await tr("move.already_here") });
    assert.equal(await hidden("move-empty"), true);

    // Down into "Work": its folder made without a connection is not offered.
    await into("Work");
    assert.deepEqual(await crumbs(), [["BUTTON", mine], ["SPAN", "Work"]]);
    assert.deepEqual(await listed(), ["Old"]);
    assert.deepEqual(await here(), { disabled: false, title: null });

    // A folder that cannot be read: its error, and the dialog stays where it was.
    await into("Old");
    assert.equal(await text("move-error"), err("actions.folder.gone"));
    assert.deepEqual(await listed(), ["Old"]);

    // Back up by the crumb, the same list again; then down to a folder
    // without folders, which still takes the items.
    await driver.run("$('move-crumbs').querySelector('button').click()");
    await advance();
    assert.equal(await hidden("move-error"), true);
    assert.deepEqual(await listed(), ["Work"]);
    assert.equal((await here()).disabled, true);
    await into("Work");
    await into("Old");
    assert.deepEqual(await listed(), []);
    assert.equal(await hidden("move-empty"), false);
    assert.equal(await text("move-empty"), await tr("move.no_folders"));
    assert.equal((await here()).disabled, false);

    const work = idOf("actions.folder.root", "Work");
    const old = idOf("actions.folder.work", "Old");
    assert.deepEqual((await sent("folder")).slice(1).map((a) => a.id), [root.id, work, old, root.id, work, old]);

    await answer("move_items", "actions.move_items");
    await driver.run("$('move-here').click()");
    await advance();
    assert.equal(await isOpen("move-dialog"), false);
    const moved = await sent("move_items");
    assert.equal(moved.length, 1);
    assert.equal(moved[0].target, old);
    assert.deepEqual(moved[0].ids.toSorted(), [idOf("actions.folder.root", "Docs"), idOf("actions.folder.root", "Rapor.final.pdf")].toSorted());
    assert.equal(await hidden("ridez-error"), true);
    assert.equal(await driver.run("return state.selected.size"), 0);
  });
});

test("closing the move dialog sends nothing; a file alone is named in its title", async () => {
  await step("move-cancel", async () => {
    await openWindow();
    await click("notes.txt");
    for (const close of ["move-cancel", "move-close"]) {
      await driver.run("$('sel-move').click()");
      await advance();
      assert.equal(await text("move-title"), (await tr("move.title_one")).replace("{name}", "notes.txt"));
      assert.deepEqual(await listed(), ["Docs", "Work"]);
      await driver.run("$(arguments[0]).click()", [close]);
      assert.equal(await isOpen("move-dialog"), false);
    }
    assert.deepEqual(await sent("move_items"), []);
  });
});
