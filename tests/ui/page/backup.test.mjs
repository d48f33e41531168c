// The photo backup's settings against the fake core: folders chosen and
// suggested, the photo library's switches and access notes, failures and
// their retries, progress from the engine's reports with the Photos screen's
// line, pause, a refused switch, and an account that leaves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, records, ok, err, step, load, text, hidden, tr, calls, answer, click, advance, release, atSize } from "./support.mjs";

// 19 November 2026 15:00 UTC.
const NOW = 1795100400000;
const READY = {
  stage: "confirm_words.ready", summary: "window.summary", folder: "window.folder.root",
  photo_thumbnail: "photo.thumbnail", photo_placeholders: "photo.placeholders", photos_library: "photos.library",
};

const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const isOpen = () => driver.run("return !!$('backup-dialog') && $('backup-dialog').open");
const rows = (list) =>
  driver.run(`return [...$(arguments[0]).children].map((li) => ({
    className: li.className,
    pill: li.querySelector(".pill") ? li.querySelector(".pill").textContent : null,
    path: li.querySelector(".path") ? li.querySelector(".path").textContent : li.textContent,
    button: li.querySelector("button") ? li.querySelector("button").textContent : null,
  }))`, [list]);
const line = () => driver.run("const l = $('photos-backup-line'); return { text: l.textContent, className: l.className, hidden: l.hidden }");
const boxes = () =>
  driver.run(`return ["backup-library-on", "backup-library-albums", "backup-library-hidden", "backup-library-shared",
    "backup-library-favorites"].map((id) => [$(id).checked, $(id).disabled])`);
const note = () => driver.run("return [$('backup-library-note').hidden, $('backup-library-note').textContent]");
const progress = () =>
  driver.run("return { progress: $('backup-progress').textContent, detail: $('backup-detail').textContent, width: $('backup-bar').style.width }");
const payload = (name) => JSON.parse(records[name]);
const sendStatus = (record) => driver.run("__FAKE__.send('backup', arguments[0])", [record]);

async function openPage(lang, answers) {
  await load({ ui_language: `ui_language.${lang}`, ...READY, ...answers }, NOW);
  await advance();
  await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
  await advance();
  await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0");
}

async function openBackup() {
  await click("photos-backup");
  await advance();
}

test("no folder: Pause disabled and the folders' hint; the suggested folders add by id; the picker and its cancel", async () => {
  await step("backup-folders", async () => {
    await openPage("en", { backup_view: "backup_view", backup_folder_add: "backup_folder_add.suggested" });
    // The button is the timeline's only.
    assert.equal(await hidden("photos-backup"), false);
    assert.equal(await driver.run("return $('backup-dialog')"), null);
    await openBackup();
    assert.equal(await isOpen(), true);
    assert.deepEqual(await sent("backup_view"), [{}]);
    const view = ok("backup_view");
    assert.equal(view.libraryAvailable, false);
    assert.equal(await hidden("backup-library"), true);
    assert.equal(await driver.run("return $('backup-pause').disabled"), true);
    assert.equal(await text("backup-pause"), "Pause");
    assert.deepEqual(await rows("backup-folders"), [{ className: "hint", pill: null, path: await tr("backup.no_folders"), button: null }]);
    assert.equal(view.suggested.length, 2);
    assert.deepEqual(await rows("backup-suggested"),
      view.suggested.map((f) => ({ className: "backup-folder", pill: "Suggested", path: f.shown, button: "Add" })));
    assert.deepEqual(view.suggested.map((f) => f.shown), ["~/Pictures", "~/Movies"]);
    assert.equal(await driver.run("return $('backup-suggested').querySelector('.pill').className"), "pill tone-info");
    assert.equal(await hidden("backup-failed"), true);
    assert.deepEqual(await progress(), { progress: "0 of 0 backed up", detail: await tr("backup.off"), width: "0%" });

    // A suggested folder goes by its id; the answer lists it, Movies still offered.
    await driver.run("$('backup-suggested').querySelector('button').click()");
    await advance();
    assert.deepEqual(await sent("backup_folder_add"), [{ id: view.suggested[0].id }]);
    const added = ok("backup_folder_add.suggested");
    assert.deepEqual((await rows("backup-folders")).map((r) => [r.path, r.button]), added.folders.map((f) => [f.shown, "Remove"]));
    assert.equal(await driver.run("return $('backup-folders').querySelector('button').getAttribute('aria-label')"),
      `Stop backing up ${added.folders[0].shown}`);
    assert.deepEqual((await rows("backup-suggested")).map((r) => r.path), ["~/Movies"]);
    assert.equal(await driver.run("return $('backup-pause').disabled"), false);

    // The add button sends no id; a cancelled picker answers the view unchanged.
    await answer("backup_folder_add", "backup_folder_add.cancelled");
    await click("backup-add");
    await advance();
    assert.deepEqual((await sent("backup_folder_add"))[1], {});
    const same = ok("backup_folder_add.cancelled");
    assert.deepEqual((await rows("backup-folders")).map((r) => r.path), same.folders.map((f) => f.shown));
    assert.deepEqual((await rows("backup-suggested")).map((r) => r.path), same.suggested.map((f) => f.shown));
    assert.equal(await hidden("backup-error"), true);

    // A chosen folder's button removes it by its id.
    await answer("backup_folder_remove", "backup_folder_remove");
    await driver.run("$('backup-folders').querySelector('button').click()");
    await advance();
    assert.deepEqual(await sent("backup_folder_remove"), [{ id: same.folders[0].id }]);

    // Close keeps the dialog for the next opening.
    await click("backup-close");
    assert.equal(await isOpen(), false);
    assert.notEqual(await driver.run("return $('backup-dialog')"), null);
  });
});

test("the photo library: shown only where there is one, its notes by access, its switches", async () => {
  await step("backup-library", async () => {
    await openPage("en", { backup_view: "backup_page.library_on" });
    await openBackup();
    assert.equal(await hidden("backup-library"), false);
    const on = ok("backup_page.library_on");
    assert.deepEqual(await boxes(), [on.library, on.libraryAlbums, on.libraryHidden, on.libraryShared, on.libraryFavorites]
      .map((checked) => [checked, false]));
    assert.deepEqual(await note(), [true, ""]);
    const denied = await tr("backup.library_denied");
    const limited = await tr("backup.library_limited");
    const cases = [
      ["backup_page.library_on.denied", [false, denied]],
      ["backup_page.library_on.restricted", [false, denied]],
      ["backup_page.library_on.limited", [false, limited]],
      ["backup_page.library_on.notDetermined", [true, ""]],
      ["backup_page.library_off.restricted", [true, ""]],
    ];
    for (const [record, want] of cases) {
      await answer("backup_view", record);
      await driver.run("PhotoBackup.show()");
      await advance();
      assert.deepEqual(await note(), want, record);
    }
    // Off: the four switches after the first are disabled but keep their state.
    const off = ok("backup_page.library_off.restricted");
    assert.equal(off.library, false);
    assert.deepEqual(await boxes(), [[false, false], [off.libraryAlbums, true], [off.libraryHidden, true],
      [off.libraryShared, true], [off.libraryFavorites, true]]);
    assert.equal(await driver.run("return $('backup-pause').disabled"), true);

    // No library on this computer: hidden, whatever its switches hold.
    await answer("backup_view", "backup_page.no_library");
    await driver.run("PhotoBackup.show()");
    await advance();
    assert.equal(ok("backup_page.no_library").library, true);
    assert.equal(await hidden("backup-library"), true);

    // Each switch sends its key and the box's new state.
    await answer("backup_view", "backup_page.library_on");
    await driver.run("PhotoBackup.show()");
    await advance();
    await answer("backup_set", "backup_page.library_on");
    await click("backup-library-hidden");
    await click("backup-subfolders");
    await click("backup-library-on");
    await advance();
    assert.deepEqual(await sent("backup_set"), [
      { key: "libraryHidden", on: !on.libraryHidden },
      { key: "subfolderAlbums", on: !ok("backup_page.library_on").subfolderAlbums },
      { key: "library", on: false },
    ]);
  });
});

test("120 failed, 50 listed: the title counts them all; a row retries its key, the other button all", async () => {
  await step("backup-failures", async () => {
    await openPage("en", { backup_view: "backup_page.failures", backup_retry: "backup_page.retry_one" });
    await openBackup();
    const view = ok("backup_page.failures");
    assert.equal(await hidden("backup-failed"), false);
    assert.equal(await text("backup-failed-title"), "120 items could not be backed up");
    const listed = await driver.run(`return [...$("backup-failures").children].map((li) =>
      [li.firstElementChild.textContent, li.querySelector(".why").textContent, li.querySelector("button").textContent])`);
    assert.equal(listed.length, 50);
    assert.deepEqual(listed, view.status.failures.map((f) => [f.name, f.error, "Try again"]));
    await driver.run("$('backup-failures').children[2].querySelector('button').click()");
    await advance();
    assert.deepEqual(await sent("backup_retry"), [{ keys: [view.status.failures[2].key] }]);
    assert.equal(await text("backup-failed-title"), "119 items could not be backed up");
    await answer("backup_retry", "backup_page.retry_all");
    await click("backup-retry-all");
    await advance();
    assert.deepEqual((await sent("backup_retry"))[1], {});
    assert.equal(await hidden("backup-failed"), true);
  });
});

for (const lang of ["en", "tr"]) {
  test(`a settings file that cannot be written: the page's sentence with the system's words as its detail (${lang})`, async () => {
    await step(`backup-unwritable-${lang}`, async () => {
      await openPage(lang, { backup_view: "backup_page.pictures", backup_set: "backup_set.unwritable" });
      await openBackup();
      await click("backup-videos");
      await advance();
      // The core's answer is the system's own words ("Is a directory").
      const system = err("backup_set.unwritable");
      const want = lang === "en"
        ? `The backup settings could not be saved: ${system}`
        : `Yedekleme ayarları kaydedilemedi: ${system}`;
      assert.deepEqual([await hidden("backup-error"), await text("backup-error")], [false, want]);
    });
  });
}

for (const [lang, want] of [
  ["tr", { progress: "1.240 / 5.300 yedeklendi", detail: "Yükleniyor: IMG_1234.HEIC", line: "Fotoğraflar yedekleniyor: 1.240 / 5.300", failed: "3 öğe yedeklenemedi." }],
  ["en", { progress: "1,240 of 5,300 backed up", detail: "Uploading: IMG_1234.HEIC", line: "Backing up photos: 1,240 of 5,300", failed: "3 items could not be backed up." }],
]) {
  test(`progress from reports (${lang}): the Photos line before any dialog, then the dialog's status only`, async () => {
    await step(`backup-progress-${lang}`, async () => {
      await openPage(lang, { backup_view: "backup_page.pictures", backup_set: "backup_set.unknown_action" });
      assert.deepEqual(await line(), { text: "", className: "hint", hidden: true });
      // A report before the dialog ever opened changes only the line; a
      // running pass is told as information even with failures.
      assert.equal(payload("event.backup.running_1240").counts.failed, 3);
      await sendStatus("event.backup.running_1240");
      assert.deepEqual(await line(), { text: want.line, className: "note tone-info", hidden: false });
      assert.equal(await driver.run("return $('backup-dialog')"), null);
      assert.equal(await driver.run("return backupPage.view"), null);

      await openBackup();
      const view = ok("backup_page.pictures");
      const pauseText = await tr(view.paused ? "backup.resume" : "backup.pause", lang);
      assert.equal(await text("backup-pause"), pauseText);
      // A refused switch goes back to what is stored and shows the core's text.
      await click("backup-videos");
      await advance();
      assert.deepEqual(await sent("backup_set"), [{ key: "videos", on: !view.videos }]);
      assert.equal(await driver.run("return $('backup-videos').checked"), view.videos);
      assert.equal(await hidden("backup-error"), false);
      assert.equal(await text("backup-error"), (await tr("backup.not_saved", lang)).replace("{error}", err("backup_set.unknown_action")));

      // In the dialog a report redraws the status, not the switches or folders;
      // the engine runs (a paused one's reports show as paused).
      await driver.run("$('backup-videos').checked = !$('backup-videos').checked");
      await driver.run("backupPage.view.paused = false");
      await sendStatus("event.backup.running_1240");
      assert.deepEqual(await progress(), { progress: want.progress, detail: want.detail, width: "23%" });
      assert.equal(await text("backup-failed-title"), lang === "en" ? "3 items could not be backed up" : "3 öğe yedeklenemedi");
      assert.equal(await driver.run("return $('backup-failures').children.length"), 3);
      assert.equal(await driver.run("return $('backup-videos').checked"), !view.videos);
      assert.equal(await text("backup-pause"), pauseText);
      assert.deepEqual((await rows("backup-folders")).map((r) => r.path), view.folders.map((f) => f.shown));
      assert.equal(await driver.run("return backupPage.view.status.current"), "IMG_1234.HEIC");
      assert.deepEqual(await line(), { text: want.line, className: "note tone-info", hidden: false });

      // The pass ends with three failed: a warning.
      await sendStatus("event.backup.done_3_failed");
      assert.deepEqual(await line(), { text: want.failed, className: "note tone-warn", hidden: false });
      assert.equal((await progress()).detail, "");
      assert.equal((await progress()).width, "100%");

      // The next command clears the error before it runs.
      await answer("backup_view", "backup_page.pictures");
      await driver.run("PhotoBackup.show()");
      await advance();
      assert.equal(await hidden("backup-error"), true);
      assert.equal(await driver.run("return $('backup-videos').checked"), view.videos);
    });
  });
}

test("the line stays with the timeline: hidden on the Albums page, back with the timeline", async () => {
  await step("backup-line-modes", async () => {
    // A report that came before the Photos screen was ever built shows once it is.
    await load({ ui_language: "ui_language.en", ...READY, albums_list: "albums_list.tatil" }, NOW);
    await advance();
    await sendStatus("event.backup.done_3_failed");
    assert.equal(await driver.run("return $('photos-backup-line')"), null);
    await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
    await advance();
    assert.deepEqual(await line(), { text: "3 items could not be backed up.", className: "note tone-warn", hidden: false });
    await driver.run("document.querySelector('.nav-item[data-view=\"albums\"]').click()");
    await advance();
    assert.equal(await hidden("photos-backup"), true);
    assert.equal((await line()).hidden, true);
    // A report on the Albums page does not bring it back there.
    await sendStatus("event.backup.running_1240");
    assert.equal((await line()).hidden, true);
    await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
    await advance();
    assert.equal(await hidden("photos-backup"), false);
    assert.deepEqual(await line(), { text: "Backing up photos: 1,240 of 5,300", className: "note tone-info", hidden: false });
  });
});

test("pause before any view pauses", async () => {
  await step("backup-pause", async () => {
    await openPage("en", { backup_view: "backup_view", backup_set: "backup_page.pictures" });
    await driver.run("__FAKE__.hold('backup_view')");
    await openBackup();
    assert.equal(await driver.run("return backupPage.view"), null);
    await click("backup-pause");
    await advance();
    assert.deepEqual(await sent("backup_set"), [{ key: "paused", on: true }]);
    assert.equal(await text("backup-pause"), "Resume");
    await click("backup-pause");
    await advance();
    assert.deepEqual((await sent("backup_set"))[1], { key: "paused", on: false });
    await release();
    await advance();
  });
});

test("paused: the view's flag holds over a report sent before the pause", async () => {
  await step("backup-pause-reports", async () => {
    await openPage("en", { backup_view: "backup_page.pictures", backup_set: "backup_page.paused" });
    await openBackup();
    await click("backup-pause");
    await advance();
    assert.equal(await text("backup-pause"), "Resume");
    // The engine's last report before it paused comes in after the answer.
    await sendStatus("event.backup.done_3_failed");
    assert.equal(await text("backup-pause"), "Resume");
    assert.equal((await progress()).detail, await tr("backup.paused"));
  });
});

test("the timeline reads the library again as the backup reports items done, at most once every few seconds", async () => {
  await step("backup-timeline", async () => {
    await openPage("en", { backup_view: "backup_page.pictures" });
    const reads = async () => (await sent("photos_library")).length;
    const before = await reads();
    await sendStatus("event.backup.running_1240");
    await sendStatus("event.backup.done_3_failed");
    await advance(1000);
    assert.equal(await reads(), before);
    await advance(3000);
    assert.equal(await reads(), before + 1);
    // The same count again reads nothing.
    await sendStatus("event.backup.done_3_failed");
    await advance(4000);
    assert.equal(await reads(), before + 1);
  });
});

test("another stage closes and empties the dialog and the line; an answer asked before draws nothing", async () => {
  await step("backup-stage", async () => {
    await openPage("en", { backup_view: "backup_page.failures" });
    await openBackup();
    await sendStatus("event.backup.done_3_failed");
    assert.equal((await line()).hidden, false);
    assert.equal(await driver.run("return $('backup-failures').children.length"), 3);
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await advance();
    assert.equal(await isOpen(), false);
    assert.equal(await driver.run("return document.querySelectorAll('#backup-dialog li, #backup-dialog .why').length"), 0);
    assert.equal(await driver.run("return backupPage.view"), null);
    assert.deepEqual(await line(), { text: "", className: "note tone-warn", hidden: true });
    // A report that comes after the account left draws nothing either.
    await sendStatus("event.backup.running_1240");
    assert.equal(await text("photos-backup-line"), "");

    // Asked under the last account, answered after it left.
    await openPage("en", { backup_view: "backup_page.failures" });
    await driver.run("__FAKE__.hold('backup_view')");
    await openBackup();
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await advance();
    await release();
    await advance();
    assert.equal(await isOpen(), false);
    assert.equal(await driver.run("return document.querySelectorAll('#backup-dialog li').length"), 0);
    assert.equal(await driver.run("return backupPage.view"), null);
  });
});

test("the dialog opens at its top, its progress in sight, though the library's section comes after it opened", async () => {
  await step("backup-top", async () => {
    await atSize(1440, 900, async () => {
      await openPage("en", { backup_view: "backup_page.library_on" });
      await openBackup();
      await driver.waitFor("return !$('backup-library').hidden");
      assert.ok(await driver.run("const d = $('backup-dialog'); return d.scrollHeight > d.clientHeight"));
      // The folders' rows line up with the section's title, not indented as a list's.
      assert.ok(await driver.run(`const row = $('backup-folders').firstElementChild.getBoundingClientRect().left;
        return row === $('backup-folders').parentNode.querySelector('h3').getBoundingClientRect().left`));
      // A scroll to the focused button would come after a layout: read it a few times over a second.
      for (let i = 0; i < 5; i++) {
        assert.equal(await driver.run("return $('backup-dialog').scrollTop"), 0);
        await new Promise((r) => setTimeout(r, 200));
      }
      await driver.run("$('backup-dialog').close()");
    });
  });
});
