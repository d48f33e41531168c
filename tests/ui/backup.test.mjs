// The real program under Xvfb, driven by WebKitWebDriver against the
// loopback test server: the photo backup from the Photos screen, over a HOME
// holding Pictures (the media fixtures) and Movies. Pictures is added from
// the suggestions and backed up into the timeline; the switches and the
// folder list outlive a restart; pause, resume and removal; then a photo
// library standing in over a copy of the fixtures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "media");
const MEDIA = readdirSync(FIXTURES).filter((name) => !/\.(sh|json)$/.test(name));

let server;
let state;
let library;
let inst;

function copyMedia(to) {
  mkdirSync(to, { recursive: true });
  for (const name of MEDIA) copyFileSync(join(FIXTURES, name), join(to, name));
}

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  const home = mkdtempSync(join(tmpdir(), "ridez-backup-"));
  copyMedia(join(home, "Pictures"));
  mkdirSync(join(home, "Movies"));
  library = mkdtempSync(join(tmpdir(), "ridez-library-"));
  copyMedia(library);
  server = await startServer(state);
  inst = await Instance.start({ server, name: "backup", home });
});

after(async () => {
  await inst?.stop();
  server?.stop();
  for (const dir of [state, library]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const step = (name, body) => inst.step(name, body);
const t = (key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);

async function waitUntil(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let got;
  for (;;) {
    got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

const detail = () => inst.text("backup-detail");
const folders = () => inst.run("return [...$('backup-folders').children].map((li) => li.querySelector('.path') ? li.querySelector('.path').textContent : li.textContent)");

// Waits until the engine's own status is in a phase that `ok` takes.
const engineIn = (ok) =>
  waitUntil(async () => {
    const answer = await inst.invoke("backup_view");
    return answer.ok && ok(answer.ok.status.phase);
  }, "the engine's phase");

// Asks the open dialog's view again and waits for its answer.
async function redraw() {
  await inst.run("window.__before = backupPage.view; PhotoBackup.show()");
  await waitUntil(() => inst.run("return backupPage.view !== window.__before"), "a fresh view");
}

async function openPhotos() {
  await inst.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
  await waitUntil(() => inst.run("return !$('photos').hidden && !!$('photos-backup') && !$('photos-backup').hidden"), "the Photos screen");
}

async function openBackup() {
  await inst.click("photos-backup");
  await waitUntil(() => inst.run("return !!$('backup-dialog') && $('backup-dialog').open && backupPage.view !== null"), "the backup view");
}

test("the backup from the Photos screen: suggested Pictures backed up, switches kept, pause, removal, the library", async () => {
  await step("sign-up", () => inst.signUp("nora_backup", "a long enough backup password"));

  await step("suggested", async () => {
    await openPhotos();
    await openBackup();
    const suggested = await inst.run("return [...$('backup-suggested').querySelectorAll('.path')].map((p) => p.textContent)");
    assert.deepEqual(suggested, ["~/Pictures", "~/Movies"]);
    assert.deepEqual(await folders(), [await t("backup.no_folders")]);
    assert.equal(await inst.run("return $('backup-pause').disabled"), true);
    // Without a photo library the section stays away.
    assert.equal(await inst.run("return $('backup-library').hidden"), true);
  });

  await step("add-pictures", async () => {
    await inst.run("$('backup-suggested').querySelector('button').click()");
    await waitUntil(async () => (await folders())[0] === "~/Pictures", "Pictures chosen");
    assert.deepEqual(await inst.run("return [...$('backup-suggested').querySelectorAll('.path')].map((p) => p.textContent)"), ["~/Movies"]);
    const done = await t("backup.done");
    await waitUntil(async () => (await detail()) === done, "the backup's end", 120000);
    const counts = await inst.run("return backupPage.view.status.counts");
    assert.ok(counts.total > 0, JSON.stringify(counts));
    assert.equal(counts.done, counts.total);
    assert.equal(counts.failed, 0);
    assert.equal(await inst.run("return $('backup-progress').textContent"),
      await t("backup.progress", { done: String(counts.done), total: String(counts.total) }));
    assert.equal(await inst.run("return $('backup-bar').style.width"), "100%");
    // Nothing running and nothing failed: the Photos line is empty.
    assert.equal(await inst.run("return $('photos-backup-line').hidden"), true);
  });

  await step("timeline", async () => {
    await inst.click("backup-close");
    await inst.run("document.querySelector('.nav-item[data-view=\"trash\"]').click()");
    await openPhotos();
    const answer = await inst.invoke("photos_library");
    assert.ok(answer.ok, JSON.stringify(answer));
    const names = answer.ok.own.map((r) => r.name);
    assert.ok(names.length > 0);
    for (const name of names) assert.ok(MEDIA.includes(name), `${name} is no file of Pictures`);
    for (const name of ["local_time.jpg", "turned.jpg", "video.mp4"]) assert.ok(names.includes(name), name);
    await waitUntil(() => inst.run("return document.querySelectorAll('#photos-grid .ptile').length > 0"), "the timeline's tiles");
  });

  await step("videos-off", async () => {
    await openBackup();
    assert.equal(await inst.run("return $('backup-videos').checked"), true);
    await inst.click("backup-videos");
    await waitUntil(() => inst.run("return backupPage.view.videos === false"), "videos off");
  });

  await step("restart", async () => {
    await inst.restart();
    await inst.waitForScreen("ridez", 30000);
    await openPhotos();
    await openBackup();
    assert.deepEqual(await folders(), ["~/Pictures"]);
    assert.equal(await inst.run("return $('backup-videos').checked"), false);
  });

  await step("pause", async () => {
    assert.equal(await inst.text("backup-pause"), await t("backup.pause"));
    await inst.click("backup-pause");
    const resume = await t("backup.resume");
    await waitUntil(async () => (await inst.text("backup-pause")) === resume, "the button's Resume");
    // The run loop reports the pause on its own time, which may be before the
    // command's answer arrives with the status it read: a fresh view shows it.
    await engineIn((phase) => phase === "paused");
    await redraw();
    assert.equal(await detail(), await t("backup.paused"));
    assert.equal(await inst.text("backup-pause"), resume);
    await inst.click("backup-pause");
    const label = await t("backup.pause");
    await waitUntil(async () => (await inst.text("backup-pause")) === label, "the resume");
    await engineIn((phase) => phase !== "paused");
    await redraw();
    assert.notEqual(await detail(), await t("backup.paused"));
  });

  await step("remove", async () => {
    await inst.run("$('backup-folders').querySelector('button').click()");
    const none = await t("backup.no_folders");
    await waitUntil(async () => (await folders())[0] === none, "no folder left");
    assert.equal(await inst.run("return $('backup-pause').disabled"), true);
  });

  inst.args = ["--photo-library", library];
  await step("library", async () => {
    await inst.restart();
    await inst.waitForScreen("ridez", 30000);
    await openPhotos();
    await openBackup();
    assert.equal(await inst.run("return $('backup-library').hidden"), false);
    assert.equal(await inst.run("return backupPage.view.libraryAccess"), "full");
    assert.equal(await inst.run("return $('backup-library-on').checked"), false);
    assert.equal(await inst.run("return $('backup-library-albums').disabled"), true);
    await inst.click("backup-library-on");
    await waitUntil(() => inst.run("return backupPage.view.library === true"), "the library on");
    assert.equal(await inst.run("return $('backup-library-albums').disabled"), false);
    assert.equal(await inst.run("return $('backup-pause').disabled"), false);
    const done = await t("backup.done");
    await waitUntil(async () => (await detail()) === done, "the library's backup", 120000);
    const counts = await inst.run("return backupPage.view.status.counts");
    assert.ok(counts.total > 0, JSON.stringify(counts));
    assert.equal(counts.done, counts.total);
    assert.equal(counts.failed, 0);
  });
});
