// The move from iCloud Ridez: the account menu's entry, the scan with a tick
// per root, the move's progress, failures, pause and end, and what is left
// of it when the account leaves the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, step, load, text, hidden, tr, calls, answer, click, advance, release } from "./support.mjs";

const READY = { ui_language: "ui_language.en", stage: "confirm_words.ready", folder: "folder.root" };
const OWN = "com~apple~CloudDocs";

const isOpen = () => driver.run("return !!$('icloud-dialog') && $('icloud-dialog').open");
const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const actions = () => driver.run("return [...$('icloud-actions').children].map((b) => b.textContent)");
const press = (label) =>
  driver.run("[...$('icloud-actions').children].find((b) => b.textContent === arguments[0]).click()", [label]);
const rows = () =>
  driver.run(`return [...$("icloud-body").querySelectorAll("label.toggle-row")].map((row) => ({
    box: row.querySelector("input").id,
    id: row.querySelector("input").dataset.id,
    ticked: row.querySelector("input").checked,
    name: row.querySelector(".toggle-text b").textContent,
    line: row.querySelector(".toggle-text .hint").textContent,
    notes: [...row.querySelectorAll(".note.tone-info")].map((n) => n.textContent),
  }))`);
const progress = () =>
  driver.run(`const box = $("icloud-body").querySelector(".backup-progress");
    return box && { progress: box.querySelector("b").textContent, detail: box.lastElementChild.textContent,
      width: $("icloud-bar").style.width, role: box.getAttribute("role") }`);
const failures = () =>
  driver.run(`return [...$("icloud-body").querySelectorAll(".backup-failures li")].map((li) =>
    ({ name: li.firstElementChild.textContent, why: li.querySelector(".why").textContent }))`);
const words = (fn, arg) => driver.run(`return ICloudLogic[arguments[0]](arguments[1])`, [fn, arg]);
// An "icloud" event whose payload is the status a command answered.
const sendStatus = (record) =>
  driver.run("window.__RIDEZ__.deliver('icloud', JSON.parse(__FAKE__.records[arguments[0]]).ok)", [record]);
const openMove = async () => {
  await click("account");
  await advance();
  await click("icloud-open");
  await advance();
};

test("the menu entry shows only while the last answer said true", async () => {
  await step("icloud-entry", async () => {
    await load({ ...READY, icloud_available: "icloud_available.none" });
    await advance();
    assert.equal(await hidden("icloud-open"), true);
    await click("account");
    await advance();
    assert.equal(await hidden("icloud-open"), true);
    assert.equal((await sent("icloud_available")).length, 1);

    await answer("icloud_available", "icloud_available");
    await click("account");
    await click("account");
    await advance();
    assert.equal(await hidden("icloud-open"), false);
    assert.equal(await text("icloud-open"), await tr("icloud.menu"));

    // A failing answer hides it again.
    await answer("icloud_available", "icloud_status.signed-out");
    await click("account");
    await click("account");
    await advance();
    assert.equal(await hidden("icloud-open"), true);
  });
});

test("the scan: a tick per root, the left-out folder named, Start sends the ticked roots", async () => {
  await step("icloud-scan", async () => {
    await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.none",
      icloud_scan: "icloud_scan.skipped", icloud_start: "icloud_status.none" });
    await advance();
    await openMove();
    assert.equal(await isOpen(), true);
    assert.equal(await hidden("account-menu"), true);
    assert.deepEqual(await sent("icloud_scan"), [{}]);
    const roots = ok("icloud_scan.skipped").roots;
    const got = await rows();
    assert.equal(got.length, 3);
    assert.deepEqual(got[0], {
      box: "icloud-root-0", id: OWN, ticked: true, name: "iCloud Ridez",
      line: "3 files, 1 folder, 17 B",
      notes: ["'Sync' already syncs; left out."],
    });
    // An empty app root is listed but not ticked; one with files is.
    assert.deepEqual([got[1].box, got[1].name, got[1].ticked, got[1].line, got[1].notes],
      ["icloud-root-1", "Numbers", false, "0 files, 0 folders, 0 B", []]);
    assert.deepEqual([got[2].id, got[2].name, got[2].ticked, got[2].line],
      [roots[2].id, "Pages", true, "1 file, 0 folders, 31 MB; 31 MB only in iCloud"]);
    assert.equal(await driver.run("return $('icloud-body').lastElementChild.textContent"), "Into: My Ridez › iCloud Ridez");
    assert.deepEqual(await actions(), ["Cancel", "Start"]);

    // Nothing ticked: Start calls nothing.
    await driver.run("$('icloud-root-0').click(); $('icloud-root-2').click()");
    await press("Start");
    await advance();
    assert.deepEqual(await sent("icloud_start"), []);

    await driver.run("$('icloud-root-0').click()");
    await press("Start");
    await advance();
    assert.deepEqual(await sent("icloud_start"), [{ ids: [OWN] }]);
    // Until the task's first report the answer's phase is "none" (whether the
    // real start's answer comes before that report is a race), which draws
    // nothing; the first report draws the move.
    assert.equal(ok("icloud_status.none").phase, "none");
    assert.equal((await rows()).length, 3);
    await sendStatus("icloud_pause.resumed");
    const running = ok("icloud_pause.resumed");
    const moved = await words("moveWords", running);
    assert.deepEqual(await progress(), { progress: moved.progress, detail: moved.detail, width: `${moved.percent}%`, role: "status" });
    assert.match(moved.progress, /^\d of 3 files · /);
    assert.deepEqual(await actions(), ["Pause", "Close"]);

    // Close stops nothing.
    await press("Close");
    assert.equal(await isOpen(), false);
    assert.deepEqual(await sent("icloud_pause"), []);
    assert.deepEqual(await sent("icloud_scan_cancel"), []);
  });
});

test("nothing to move: every root empty, or none, says so and offers no Start", async () => {
  await step("icloud-nothing", async () => {
    for (const record of ["icloud_scan.zero", "icloud_scan.empty"]) {
      await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.none", icloud_scan: record });
      await advance();
      await openMove();
      assert.equal(await text("icloud-body"), await tr("icloud.nothing"), record);
      assert.deepEqual(await actions(), ["Cancel"], record);
    }
  });
});

test("Cancel while scanning closes the dialog and asks the core to stop; the late answer draws nothing", async () => {
  await step("icloud-cancel", async () => {
    await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.none",
      icloud_scan: "icloud_scan.skipped", icloud_scan_cancel: "icloud_scan_cancel" });
    await advance();
    // Progress before any dialog changes nothing.
    await driver.run("__FAKE__.send('icloud-scan', 'event.icloud-scan')");
    await driver.run("__FAKE__.hold('icloud_scan')");
    await openMove();
    assert.equal(await text("icloud-scanning"), await tr("icloud.scanning"));
    await driver.run("__FAKE__.send('icloud-scan', 'event.icloud-scan')");
    const counts = JSON.parse(driver && (await driver.run("return __FAKE__.records['event.icloud-scan']")));
    assert.equal(await text("icloud-scanning"), await words("scanWords", counts));
    assert.deepEqual(await actions(), ["Cancel"]);

    await press("Cancel");
    await advance();
    assert.equal(await isOpen(), false);
    assert.deepEqual(await sent("icloud_scan_cancel"), [{}]);
    await release();
    await advance();
    assert.ok(await driver.run("return !!$('icloud-scanning')"));
    assert.deepEqual(await rows(), []);
    assert.equal(await driver.run("return icloud.scan"), null);
  });
});

test("the move: progress from events, pause and resume, failures tried again, the end and a new look", async () => {
  await step("icloud-move", async () => {
    await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.done_cloud",
      icloud_retry: "icloud_retry.one", icloud_pause: "icloud_retry.paused", icloud_forget: "icloud_forget",
      icloud_scan: "icloud_scan.skipped" });
    await advance();
    // An event before the dialog exists is kept, not drawn.
    await sendStatus("icloud_pause.resumed");
    assert.equal(await driver.run("return $('icloud-dialog')"), null);
    assert.equal(await driver.run("return icloud.status.phase"), "running");

    await openMove();
    const done = ok("icloud_status.done_cloud");
    assert.deepEqual(await progress(), {
      progress: (await words("moveWords", done)).progress, detail: await tr("icloud.done"),
      width: `${(await words("moveWords", done)).percent}%`, role: "status",
    });
    assert.equal(await driver.run("return $('icloud-body').querySelector('.backup-progress').lastElementChild.className"), "");
    assert.equal(await driver.run("return $('icloud-body').querySelector('h3').textContent"), "1 file could not be copied");
    assert.deepEqual(await failures(), done.failures.map((f) => ({ name: f.name, why: f.error })));
    assert.equal(done.failures[0].name, "back\\slash.txt");
    assert.deepEqual(await actions(), ["Look again", "Close"]);

    // The first answer still lists the failure, so its other button is there.
    await answer("icloud_retry", "icloud_status.done_cloud", "icloud_retry.one");
    await driver.run("$('icloud-body').querySelector('.backup-failures button').click()");
    await advance();
    assert.deepEqual(await sent("icloud_retry"), [{ which: [done.failures[0].index] }]);
    await driver.run(`[...$('icloud-body').querySelectorAll('button')].find((b) => b.textContent === 'Try all again').click()`);
    await advance();
    assert.deepEqual((await sent("icloud_retry"))[1], {});

    // A running move, redrawn by every event. The recorded answer may fall
    // between two files, so the file being copied is set here.
    const running = { ...ok("icloud_pause.resumed"), current: "back\\slash.txt" };
    await driver.run("window.__RIDEZ__.deliver('icloud', arguments[0])", [running]);
    const w = await words("moveWords", running);
    assert.deepEqual(await progress(), { progress: w.progress, detail: w.detail, width: `${w.percent}%`, role: "status" });
    assert.equal(w.detail, "Copying: back\\slash.txt");
    assert.deepEqual(await actions(), ["Pause", "Close"]);
    await press("Pause");
    await advance();
    assert.deepEqual(await sent("icloud_pause"), [{ paused: true }]);
    assert.equal((await progress()).detail, "Copying is paused.");
    assert.deepEqual(await actions(), ["Resume", "Close"]);
    await press("Resume");
    await advance();
    assert.deepEqual((await sent("icloud_pause"))[1], { paused: false });

    // The end: Look again forgets the move and scans anew.
    await driver.run("__FAKE__.send('icloud', 'event.icloud.done_cloud')");
    await press("Look again");
    await advance();
    assert.deepEqual(await sent("icloud_forget"), [{}]);
    assert.deepEqual(await sent("icloud_scan"), [{}]);
    assert.equal((await rows()).length, 3);
    // A status with nothing planned never draws over the scan view.
    await driver.run("renderICloud({ phase: 'none', totals: {}, current: null, going: 0, message: null, failures: [] })");
    assert.equal((await rows()).length, 3);
  });
});

test("another stage closes and empties the dialog, and an answer asked before draws nothing", async () => {
  await step("icloud-stage", async () => {
    await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.done_cloud",
      icloud_scan: "icloud_scan.skipped" });
    await advance();
    await openMove();
    assert.ok((await failures()).length > 0);
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await advance();
    assert.equal(await isOpen(), false);
    assert.equal(await driver.run("return $('icloud-body').children.length + $('icloud-actions').children.length"), 0);
    assert.deepEqual(await driver.run("return icloud"), { status: null, scan: null, scanning: false });

    // Asked under the last account, answered after it left.
    await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.none",
      icloud_scan: "icloud_scan.skipped" });
    await advance();
    await driver.run("__FAKE__.hold('icloud_scan')");
    await openMove();
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await advance();
    await release();
    await advance();
    assert.equal(await isOpen(), false);
    assert.deepEqual(await rows(), []);
    assert.deepEqual(await driver.run("return icloud"), { status: null, scan: null, scanning: false });
    // A late status of the last account's move is not drawn either.
    await load({ ...READY, icloud_available: "icloud_available", icloud_status: "icloud_status.done_cloud" });
    await advance();
    await driver.run("__FAKE__.hold('icloud_status')");
    await openMove();
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await advance();
    await release();
    await advance();
    assert.equal(await driver.run("return $('icloud-body').children.length"), 0);
    assert.equal(await driver.run("return icloud.status"), null);
  });
});
