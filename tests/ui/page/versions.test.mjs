// The versions dialog: versions as the core verified them, what each offers,
// a restore with its progress and outcome, and answers that come too late.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, text, hidden, tr, answer, advance, release } from "./support.mjs";
import { openWindow, idOf, click, sent, isOpen } from "./menu-support.mjs";

// Each version as drawn: its classes, mark, head, lines and buttons.
const drawn = () =>
  driver.run(`return [...$('versions-list').children].map((li) => ({
    classes: li.className,
    mark: li.querySelector('.version-mark use').getAttribute('href'),
    head: li.querySelector('.version-head').textContent,
    lines: [...li.querySelectorAll('.version-text > div:not(.version-head)')].map((d) => [d.className, d.textContent]),
    buttons: [...li.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
  }))`);

async function openVersions() {
  await openWindow();
  await answer("versions", "actions.versions");
  await click("letter.txt");
  await driver.run("$('sel-versions').click()");
  await advance();
}

test("versions: the current one has no restore, an unverified one no buttons, a restored one tells where it came from", async () => {
  await step("versions", async () => {
    await openVersions();
    assert.equal(await isOpen("versions-dialog"), true);
    const file = idOf("actions.folder.root", "letter.txt");
    assert.deepEqual(await sent("versions"), [{ id: file }]);
    assert.equal(await text("versions-title"), ok("actions.versions").name);
    assert.equal(await hidden("versions-loading"), true);
    assert.equal(await hidden("versions-error"), true);

    const [open, save, restore] = await Promise.all(["versions.open", "versions.save", "versions.restore"].map((k) => tr(k)));
    const [current, unverified, older] = await drawn();
    assert.equal(current.classes, "version current");
    assert.equal(current.mark, "#i-restore");
    assert.ok(current.head.endsWith(await tr("versions.current")), current.head);
    assert.equal(current.lines.length, 2);
    assert.equal(current.lines[1][0], "restored");
    assert.ok(current.lines[1][1].startsWith((await tr("versions.restored_from")).split("{when}")[0]), current.lines[1][1]);
    assert.deepEqual(current.buttons, [[open, false], [save, false]]);

    assert.equal(unverified.classes, "version unverified");
    assert.equal(unverified.mark, "#i-alert");
    assert.equal(unverified.head, await tr("versions.unverified_title"));
    assert.deepEqual(unverified.lines, [["bad", await tr("versions.unverified")]]);
    assert.deepEqual(unverified.buttons, []);

    assert.equal(older.classes, "version");
    assert.equal(older.mark, "#i-history");
    assert.deepEqual(older.buttons, [[open, false], [save, false], [restore, false]]);

    // Open and save take the version's id.
    const version = ok("actions.versions").versions[2].id;
    await answer("version_open", "actions.version_open");
    await answer("version_save", "actions.version_save");
    await driver.run("[...$('versions-list').children[2].querySelectorAll('button')].slice(0, 2).forEach((b) => b.click())");
    await advance();
    assert.deepEqual(await sent("version_open"), [{ id: file, version }]);
    assert.deepEqual(await sent("version_save"), [{ id: file, version }]);
    assert.equal(await hidden("versions-note"), true);
  });
});

test("a restore is asked first, shows how far the read is, blocks a second one, and reads the list and the folder again", async () => {
  await step("versions-restore", async () => {
    await openVersions();
    const file = idOf("actions.folder.root", "letter.txt");
    const version = ok("actions.versions").versions[2].id;
    const restoreButton = "return $('versions-list').children[2].querySelectorAll('button')[2]";
    await driver.run(`${restoreButton}.click()`);
    await advance();
    assert.equal(await isOpen("dialog"), true);
    assert.equal(await text("dialog-title"), await tr("versions.confirm_title"));
    assert.equal(await text("dialog-ok"), await tr("versions.confirm_ok"));
    assert.equal(await driver.run("return $('dialog-ok').classList.contains('danger')"), false);

    await answer("version_restore", "actions.version_restore.done");
    await driver.run("__FAKE__.hold(); $('dialog-ok').click()");
    await advance();
    assert.deepEqual(await sent("version_restore"), [{ id: file, version }]);
    assert.deepEqual(
      (await drawn()).flatMap((v) => v.buttons.map((b) => b[1])),
      [true, true, true, true, true]
    );
    assert.equal(await driver.run(`${restoreButton}.textContent`), await tr("versions.restoring"));
    // The read's progress, in the button; the text is the program's own.
    await driver.run("__FAKE__.send('version-progress', 'actions.event.version-progress.part')");
    assert.equal(await driver.run(`${restoreButton}.textContent`), "Reading · 42%");
    // A second restore while one runs does nothing.
    await driver.run("$('versions-list').children[2].querySelectorAll('button')[2].disabled = false");
    await driver.run(`${restoreButton}.click()`);
    assert.equal(await isOpen("dialog"), false);

    const before = { versions: (await sent("versions")).length, folder: (await sent("folder")).length };
    await release();
    await advance();
    assert.equal(await text("versions-note"), await tr("versions.done"));
    assert.equal(await driver.run("return $('versions-note').className"), "note tone-ok");
    assert.equal((await sent("versions")).length, before.versions + 1);
    assert.equal((await sent("folder")).length, before.folder + 1);
    assert.equal((await sent("version_restore")).length, 1);
    assert.deepEqual((await drawn())[2].buttons.map((b) => b[1]), [false, false, false]);
    // Progress after the restore ended changes no button.
    await driver.run("__FAKE__.send('version-progress', 'actions.event.version-progress.part')");
    assert.equal(await driver.run(`${restoreButton}.textContent`), await tr("versions.restore"));

    // "Already current" is told as information, and the list is read again.
    await answer("version_restore", "actions.version_restore.already_current");
    await driver.run(`${restoreButton}.click()`);
    await advance();
    await driver.run("$('dialog-ok').click()");
    await advance();
    assert.equal(await text("versions-note"), await tr("versions.already_current"));
    assert.equal(await driver.run("return $('versions-note').className"), "note tone-info");
    assert.equal((await sent("versions")).length, before.versions + 2);
  });
});

test("an answer after the dialog closed is dropped; a refused list shows its error", async () => {
  await step("versions-late", async () => {
    await openVersions();
    await driver.run("$('versions-close').click()");
    assert.equal(await isOpen("versions-dialog"), false);

    await driver.run("__FAKE__.hold(); $('sel-versions').click()");
    assert.equal(await hidden("versions-loading"), false);
    assert.equal(await driver.run("return $('versions-list').children.length"), 0);
    await driver.run("$('versions-close').click()");
    await release();
    await advance();
    assert.equal(await driver.run("return $('versions-list').children.length"), 0);

    await answer("versions", "actions.versions.refused");
    await driver.run("$('sel-versions').click()");
    await advance();
    assert.equal(await text("versions-error"), err("actions.versions.refused"));
    assert.equal(await driver.run("return $('versions-list').children.length"), 0);
    assert.equal(await hidden("versions-loading"), true);
  });
});
