// The selection's actions and the context menu of the drive window: the
// menu's items, place and keys, renaming, and deleting for good when the
// server wants the password again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, text, hidden, tr, answer, advance } from "./support.mjs";
import {
  openWindow, idOf, click, rightClick, keyOnRow, selectedNames, menuLabels, focusedLabel, pressInMenu, sent, isOpen,
} from "./menu-support.mjs";

const labels = (keys) => Promise.all(keys.map((k) => tr(k)));
const menuBox = () =>
  driver.run("const b = $('context-menu').getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: innerWidth, height: innerHeight }");

test("the context menu: its items follow the selection, it stays inside the window, and its keys wrap", async () => {
  await step("menu", async () => {
    await openWindow();
    await click("Docs");
    await click("Work", true);
    assert.deepEqual(await selectedNames(), ["Docs", "Work"]);

    // A right click in the window's corner on a row not selected: that row
    // alone, with the items of one file, 8 pixels inside the window.
    const size = await driver.run("return [innerWidth, innerHeight]");
    assert.equal(await rightClick("Rapor.final.pdf", size[0] - 1, size[1] - 1), false);
    assert.deepEqual(await selectedNames(), ["Rapor.final.pdf"]);
    assert.deepEqual(
      await menuLabels(),
      await labels(["ridez.open", "ridez.download", "ridez.save", "ridez.versions", "share.action", "ridez.rename", "ridez.move", "ridez.to_trash"])
    );
    const box = await menuBox();
    assert.equal(box.right, box.width - 8);
    assert.equal(box.bottom, box.height - 8);
    assert.equal(await driver.run("return $('context-menu').getAttribute('aria-label')"), await tr("menu.label"));

    assert.equal(await focusedLabel(), await tr("ridez.open"));
    await pressInMenu("ArrowUp");
    assert.equal(await focusedLabel(), await tr("ridez.to_trash"));
    await pressInMenu("ArrowDown");
    assert.equal(await focusedLabel(), await tr("ridez.open"));
    await pressInMenu("Escape");
    assert.equal(await menuLabels(), null);

    // A right click on one of two selected files keeps both: no item for
    // one alone, and Download takes both.
    await click("notes.txt", true);
    await rightClick("notes.txt");
    assert.deepEqual(await selectedNames(), ["notes.txt", "Rapor.final.pdf"]);
    assert.deepEqual(await menuLabels(), await labels(["ridez.download", "ridez.save", "ridez.move", "ridez.to_trash"]));
    await answer("download", "actions.download");
    await driver.run("$('context-menu').querySelector('button').click()");
    await advance();
    assert.equal(await menuLabels(), null);
    const downloads = await sent("download");
    assert.equal(downloads.length, 1);
    assert.deepEqual(downloads[0].ids.toSorted(), [idOf("actions.folder.root", "notes.txt"), idOf("actions.folder.root", "Rapor.final.pdf")].toSorted());
    assert.equal(downloads[0].ask, false);

    // The menu key opens it once, by the row; the context menu event the
    // same key brings does not move it. A press outside closes it.
    const row = await keyOnRow("letter.txt", "ContextMenu");
    assert.deepEqual(await selectedNames(), ["letter.txt"]);
    const placed = await menuBox();
    assert.equal(placed.left, row.left + 24);
    assert.equal(placed.top, row.top + row.height / 2);
    await rightClick("letter.txt", 5, 5);
    assert.deepEqual(await menuBox(), placed);
    await driver.run("document.dispatchEvent(new KeyboardEvent('keyup', { key: 'ContextMenu' }))");
    await driver.run("$('crumbs').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
    assert.equal(await menuLabels(), null);
    await keyOnRow("Docs", "F10", true);
    assert.deepEqual(await menuLabels(), await labels(["ridez.open", "share.action", "ridez.rename", "ridez.move", "ridez.to_trash"]));
    await driver.run("window.dispatchEvent(new Event('blur'))");
    assert.equal(await menuLabels(), null);

    // The web view's own menu never shows, also off the rows.
    assert.equal(await driver.run("return document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))"), false);
  });
});

test("an item made without a connection has no menu and leaves the selection", async () => {
  await step("menu-offline", async () => {
    await openWindow({ folder: "actions.folder.work" });
    await click("Old");
    await rightClick("Later");
    assert.equal(await menuLabels(), null);
    assert.deepEqual(await selectedNames(), ["Old"]);
  });
});

test("renaming sends the name as typed; a blank or unchanged one sends nothing", async () => {
  await step("rename", async () => {
    await openWindow();
    await answer("rename", "actions.rename");
    const id = idOf("actions.folder.root", "Rapor.final.pdf");
    // Only the first of these sends anything.
    for (const typed of [" x ", "  Rapor.final.pdf ", "   "]) {
      await click("Rapor.final.pdf");
      await driver.run("$('sel-rename').click()");
      await advance();
      assert.equal(await isOpen("dialog"), true);
      assert.equal(await text("dialog-title"), await tr("ridez.rename"));
      // The name is offered with the part before its last dot selected.
      assert.deepEqual(
        await driver.run("const i = $('dialog-input'); return [i.value, i.selectionStart, i.selectionEnd]"),
        ["Rapor.final.pdf", 0, "Rapor.final".length]
      );
      await driver.run("$('dialog-input').value = arguments[0]; $('dialog-ok').click()", [typed]);
      await advance();
      assert.deepEqual(await sent("rename"), [{ id, name: " x " }], JSON.stringify(typed));
    }
  });
});

test("the toolbar's actions: trash and restore without a question, save through the picker, a refusal shown as it came", async () => {
  await step("toolbar", async () => {
    await openWindow({ trash_list: "actions.trash_list" });
    await answer("change", "actions.change.trash", "actions.change.restore");
    await answer("download", "actions.download.ask");
    await answer("rename", "actions.rename.refused");
    const notes = idOf("actions.folder.root", "notes.txt");

    // "Save…" is offered by the menu only; it asks for the folder first.
    await rightClick("notes.txt");
    await driver.run("[...$('context-menu').querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()", [await tr("ridez.save")]);
    await advance();
    assert.deepEqual(await sent("download"), [{ ids: [notes], ask: true }]);

    // A refused rename: its text in the window, the selection kept.
    await driver.run("$('sel-rename').click()");
    await advance();
    await driver.run("$('dialog-input').value = 'a/b'; $('dialog-ok').click()");
    await advance();
    assert.equal(await text("ridez-error"), err("actions.rename.refused"));
    assert.deepEqual(await selectedNames(), ["notes.txt"]);

    await driver.run("$('sel-trash').click()");
    await advance();
    assert.equal(await isOpen("dialog"), false);
    assert.deepEqual(await sent("change"), [{ action: "trash", ids: [notes] }]);
    assert.deepEqual(await selectedNames(), []);
    assert.equal(await hidden("ridez-error"), true);

    await driver.run("document.querySelector('.nav-item[data-view=trash]').click()");
    await advance();
    await click("a.txt");
    await driver.run("$('sel-restore').click()");
    await advance();
    assert.deepEqual((await sent("change")).at(-1), { action: "restore", ids: [idOf("actions.trash_list", "a.txt")] });
    assert.deepEqual(await selectedNames(), []);
  });
});

// The trash view with its three items selected and "Delete forever" pressed.
async function deleteThree(answers) {
  await openWindow({ trash_list: "actions.trash_list" });
  for (const [cmd, ...records] of answers) await answer(cmd, ...records);
  await answer("trash_list", "actions.trash_list", "actions.trash_list.two", "actions.trash_list.empty");
  await driver.run("document.querySelector('.nav-item[data-view=trash]').click()");
  await advance();
  for (const [i, name] of ["a.txt", "b.txt", "d.txt"].entries()) await click(name, i > 0);
  await driver.run("$('sel-delete').click()");
  await advance();
  assert.equal(await isOpen("dialog"), true);
  assert.equal(await text("dialog-title"), await tr("ridez.delete_title"));
  assert.deepEqual(await driver.run("return [...$('dialog-names').children].map((li) => li.textContent).sort()"), ["a.txt", "b.txt", "d.txt"]);
  assert.equal(await text("dialog-ok"), await tr("ridez.delete"));
  assert.equal(await driver.run("return $('dialog-ok').classList.contains('danger')"), true);
  await driver.run("$('dialog-ok').click()");
  await advance();
}

const password = (value) => driver.run("$('step-up-password').value = arguments[0]; $('step-up-ok').click()", [value]);
const field = () => driver.run("return $('step-up-password').value");

test("deleting for good asks the password again, then sends only what the trash still holds", async () => {
  await step("delete-forever", async () => {
    await deleteThree([
      ["change", "actions.change.step_up", "actions.change.delete"],
      ["step_up", "actions.step_up.wrong", "actions.step_up"],
    ]);
    const three = ["a.txt", "b.txt", "d.txt"].map((n) => idOf("actions.trash_list", n)).sort();
    assert.deepEqual((await sent("change")).map((a) => [a.action, a.ids.toSorted()]), [["delete", three]]);

    // The server's demand is never shown: the password dialog opens empty.
    assert.equal(await isOpen("step-up-dialog"), true);
    assert.equal(await field(), "");
    assert.equal(await hidden("ridez-error"), true);
    assert.equal(await hidden("step-up-error"), true);
    assert.equal(await driver.run("return document.body.innerText.includes('step_up_required')"), false);

    await password("a wrong but long password");
    await advance();
    assert.equal(await isOpen("step-up-dialog"), true);
    assert.equal(await text("step-up-error"), err("actions.step_up.wrong"));
    assert.equal(await field(), "");
    assert.equal(await driver.run("return document.activeElement.id"), "step-up-password");

    await password("the right password");
    await advance();
    assert.equal(await isOpen("step-up-dialog"), false);
    assert.equal(await field(), "");
    assert.deepEqual((await sent("step_up")).map((a) => a.password), ["a wrong but long password", "the right password"]);
    // One item went before the server asked: the trash is read again and
    // only the two still there are sent.
    const two = ["b.txt", "d.txt"].map((n) => idOf("actions.trash_list.two", n)).sort();
    const last = (await sent("change")).at(-1);
    assert.deepEqual([last.action, last.ids.toSorted()], ["delete", two]);
    assert.equal((await sent("change")).length, 2);
    assert.equal(await hidden("ridez-error"), true);
    assert.deepEqual(await selectedNames(), []);
  });
});

test("cancelling the password sends nothing more and shows no error, for delete forever and emptying the trash", async () => {
  await step("delete-cancel", async () => {
    await deleteThree([["change", "actions.change.step_up"]]);
    assert.equal(await isOpen("step-up-dialog"), true);
    await driver.run("$('step-up-password').value = 'typed, then given up'");
    await driver.run("$('step-up-cancel').click()");
    await advance();
    assert.equal(await isOpen("step-up-dialog"), false);
    assert.equal(await field(), "");
    assert.equal((await sent("change")).length, 1);
    assert.deepEqual(await sent("step_up"), []);
    assert.equal(await hidden("ridez-error"), true);
    assert.equal(await hidden("ridez-note"), true);

    // Emptying the trash: the question names every item; the dialog closed
    // another way (Escape) gives up the same.
    await answer("trash_list", "actions.trash_list");
    await answer("empty_trash", "actions.empty_trash.step_up");
    await driver.run("state.view = 'trash'; return load()");
    await driver.run("$('empty-trash').click()");
    await advance();
    assert.equal(await text("dialog-title"), (await tr("trash.empty_title")));
    assert.equal(await driver.run("return $('dialog-names').children.length"), 3);
    assert.equal(await text("dialog-ok"), await tr("trash.empty"));
    await driver.run("$('dialog-ok').click()");
    await advance();
    const ids = ["a.txt", "b.txt", "d.txt"].map((n) => idOf("actions.trash_list", n));
    assert.deepEqual((await sent("empty_trash")).map((a) => a.ids.toSorted()), [ids.toSorted()]);
    assert.equal(await isOpen("step-up-dialog"), true);
    await driver.run("$('step-up-password').value = 'half typed'; $('step-up-dialog').close()");
    await advance();
    assert.equal(await field(), "");
    assert.equal((await sent("empty_trash")).length, 1);
    assert.equal(await hidden("ridez-error"), true);
  });
});
