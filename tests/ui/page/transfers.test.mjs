// The transfers panel, drops and the core's general events in the Ridez
// window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, records, ok, err, step, load, text, hidden, tr, calls, answer, advance } from "./support.mjs";

const READY = {
  ui_language: "ui_language.en",
  stage: "confirm_words.ready",
  summary: "window.summary",
  folder: "window.folder.root",
  trash_list: "window.trash_list",
  thumbnail: "thumbnail.none",
  file_icon: "file_icon",
};

// An event's payload as the core sent it, with the test's changes.
const payload = (record, changes = {}) => ({ ...JSON.parse(records[record]), ...changes });
const deliver = (event, p) => driver.run("__RIDEZ__.deliver(arguments[0], arguments[1])", [event, p]);
const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd);
const listed = () => driver.run("return [...$('transfer-list').children].map((li) => li.querySelector('.name').textContent)");
const counted = async (key, n) => (await tr(key)).replace("{n}", String(n));

test("the panel lists the last six, counts what runs, draws bars and reveals a saved file", async () => {
  await step("transfers-panel", async () => {
    await load(READY);
    await advance();
    assert.equal(await hidden("transfers"), true);
    for (let i = 1; i <= 10; i++)
      await deliver("transfer", payload("event.transfer.running-progress", { id: `u${i}`, name: `f${i}.txt`, done: 10, total: 40 }));
    assert.equal(await hidden("transfers"), false);
    assert.deepEqual(await listed(), ["f5.txt", "f6.txt", "f7.txt", "f8.txt", "f9.txt", "f10.txt"]);
    assert.equal(await text("transfers-title"), await counted("transfers.uploading.other", 10));
    assert.equal(await driver.run("return $('transfer-list').lastElementChild.querySelector('.bar > *').style.width"), "25%");

    // A newer record of a known id keeps its place.
    await deliver("transfer", payload("event.transfer.done", { id: "u7", name: "f7.txt" }));
    assert.deepEqual(await listed(), ["f5.txt", "f6.txt", "f7.txt", "f8.txt", "f9.txt", "f10.txt"]);
    // Nine run of the ten listed or cut: the title says of how many.
    assert.equal(await text("transfers-title"), (await counted("transfers.uploading_of.other", 10)).replace("{count}", "9"));
    assert.equal(await driver.run("return $('transfer-list').children[2].querySelector('.bar')"), null);

    await load(READY);
    await advance();
    await deliver("transfer", payload("event.transfer.running", { id: "u1" }));
    await deliver("transfer", payload("event.transfer.queued", { id: "u2", name: "<img src=x>.txt" }));
    await deliver("transfer", payload("event.transfer.download-running", { id: "d3", kind: "open" }));
    // A transfer waiting for the connection does not count as running.
    await deliver("transfer", payload("event.transfer.running", { id: "u4", state: "waiting" }));
    assert.equal(await text("transfers-title"), "Uploading 2 of 3 files · Downloading 1 file");
    assert.equal(await driver.run("return $('transfer-list').children[3].className"), "waiting");
    assert.equal(await driver.run("return $('transfer-list').querySelectorAll('img[src=\"x\"]').length"), 0);
    assert.equal((await listed())[1], "<img src=x>.txt");

    const saved = payload("event.transfer.download-done", { id: "d5" });
    await deliver("transfer", saved);
    const reveal = "return [...$('transfer-list').children].at(-1).querySelector('button.link')";
    assert.equal(await driver.run(reveal + ".textContent"), await tr("transfers.reveal"));
    await answer("reveal", "reveal.cannot_show");
    await driver.run(reveal.replace("return ", "") + ".click()");
    await advance();
    assert.deepEqual((await sent("reveal")).map((c) => c.args), [{ path: saved.saved }]);
    // Its failure is silent.
    assert.equal(await hidden("ridez-error"), true);
  });
});

for (const lang of ["en", "tr"]) {
  test(`the title counts the uploads the panel lists: two running of five (${lang})`, async () => {
    await step(`transfers-of-${lang}`, async () => {
      await load({ ...READY, ui_language: `ui_language.${lang}` });
      await advance();
      for (let i = 1; i <= 5; i++) {
        const state = i <= 3 ? "event.transfer.done" : "event.transfer.running-progress";
        await deliver("transfer", payload(state, { id: `u${i}`, name: `f${i}.txt`, done: 45, total: 45 }));
      }
      assert.equal((await listed()).length, 5);
      const want = lang === "en" ? "Uploading 2 of 5 files" : "5 dosyadan 2 tanesi yükleniyor";
      assert.equal(await text("transfers-title"), want);
      // The running line gives the file's own size.
      const line = await driver.run("return $('transfer-list').lastElementChild.querySelector('.detail').textContent");
      assert.equal(line, `${await tr("transfer.uploading", lang)} · 45 B / 45 B`);
      // Once they all run, the plain count again.
      await load({ ...READY, ui_language: `ui_language.${lang}` });
      await advance();
      for (let i = 1; i <= 2; i++) await deliver("transfer", payload("event.transfer.queued", { id: `u${i}` }));
      assert.equal(await text("transfers-title"), (await tr("transfers.uploading.other", lang)).replace("{n}", "2"));
    });
  });
}

test("the panel clears 8 s after the last transfer is done; a failed one keeps it until closed", async () => {
  await step("transfers-clear", async () => {
    await load(READY);
    await advance();
    // Ids of the test's own: the records' order of uploads varies by run.
    await deliver("transfer", payload("event.transfer.queued", { id: "u1" }));
    assert.equal(await text("transfers-title"), await counted("transfers.uploading.one", 1));
    await deliver("transfer", payload("event.transfer.done", { id: "u1" }));
    assert.equal(await text("transfers-title"), await tr("transfers.done"));
    await advance(5000);
    await deliver("transfer", payload("event.transfer.download-done", { id: "d2" }));
    await advance(5000);
    assert.equal(await hidden("transfers"), false);
    await advance(3000);
    assert.equal(await hidden("transfers"), true);
    assert.deepEqual(await listed(), []);

    const failed = payload("event.transfer.failed", { id: "f1" });
    await deliver("transfer", failed);
    await deliver("transfer", payload("event.transfer.running", { id: "u9", name: "still.txt" }));
    await deliver("transfer", payload("event.transfer.done", { id: "u9", name: "still.txt" }));
    assert.equal(await text("transfers-title"), await tr("transfers.done"));
    assert.equal(await driver.run("return $('transfer-list').firstElementChild.className"), "failed");
    assert.equal(await driver.run("return $('transfer-list').firstElementChild.querySelector('.detail').textContent"), failed.message);
    await advance(20000);
    assert.equal(await hidden("transfers"), false);

    // Closing removes what ended and keeps what runs.
    await deliver("transfer", payload("event.transfer.running", { id: "u10", name: "runs.txt" }));
    await driver.run("$('transfers-close').click()");
    assert.deepEqual(await listed(), ["runs.txt"]);
    await deliver("transfer", payload("event.transfer.done", { id: "u10", name: "runs.txt" }));
    await advance(8000);
    assert.equal(await hidden("transfers"), true);
  });
});

test("drops upload into the open folder of My Ridez only, and never before the window is ready", async () => {
  await step("transfers-drop", async () => {
    await load({ ...READY, stage: "stage.signed-out" });
    await deliver("drag", { over: true });
    assert.equal(await hidden("drop-overlay"), true);
    await deliver("dropped", { token: 3, count: 1, name: "a.txt" });
    await advance();
    assert.deepEqual(await sent("upload_dropped"), []);

    await load({ ...READY, upload_dropped: "upload_dropped" });
    await advance();
    await deliver("drag", { over: true });
    assert.equal(await hidden("drop-overlay"), false);
    await deliver("drag", { over: false });
    assert.equal(await hidden("drop-overlay"), true);
    await deliver("dropped", { token: 7, count: 2, name: "notes.txt" });
    await advance();
    assert.deepEqual((await sent("upload_dropped")).map((c) => c.args), [{ token: 7, folder: null }]);

    await answer("folder", "window.folder.inner");
    await answer("upload_dropped", "window.upload_dropped.bad_folder");
    await driver.run("open(arguments[0])", [ok("window.folder.inner").id]);
    await advance();
    await deliver("dropped", { token: 8, count: 1, name: "a.txt" });
    await advance();
    assert.deepEqual((await sent("upload_dropped")).at(-1).args, { token: 8, folder: ok("window.folder.inner").id });
    assert.equal(await text("ridez-error"), err("window.upload_dropped.bad_folder"));

    await driver.run("document.querySelector('.nav-item[data-view=\"trash\"]').click()");
    await advance();
    await deliver("drag", { over: true });
    assert.equal(await hidden("drop-overlay"), true);
    await deliver("dropped", { token: 9, count: 1, name: "a.txt" });
    await advance();
    assert.equal((await sent("upload_dropped")).length, 2);
  });
});

test("tree bursts reload once; sync, pending, dropped changes and a file that did not open", async () => {
  await step("transfers-events", async () => {
    await load(READY);
    await advance();
    const before = { folder: (await sent("folder")).length, summary: (await sent("summary")).length };
    for (let i = 0; i < 5; i++) {
      await driver.run("__FAKE__.send('tree', 'event.tree')");
      await advance(20);
    }
    assert.equal((await sent("folder")).length, before.folder);
    await advance(150);
    assert.equal((await sent("folder")).length, before.folder + 1);
    assert.equal((await sent("summary")).length, before.summary + 1);

    await deliver("sync", { state: "running", message: null });
    assert.equal(await text("sync-text"), await tr("ridez.syncing"));
    assert.equal(await driver.run("return $('sync-line').className"), "sync-line busy");
    await deliver("sync", { state: "error", message: "<b>Sunucuya ulaşılamadı.</b>" });
    assert.equal(await text("sync-text"), "<b>Sunucuya ulaşılamadı.</b>");
    assert.equal(await driver.run("return $('sync-line').className"), "sync-line bad");
    await deliver("sync", { state: "idle", message: null });
    assert.equal(await text("sync-text"), await counted("ridez.up_to_date.other", ok("window.summary").files));

    await deliver("pending", { count: 3 });
    assert.equal(await hidden("pending-line"), false);
    assert.equal(await text("pending-text"), await counted("pending.line.other", 3));
    await driver.run("__FAKE__.send('pending', 'event.pending')");
    assert.equal(await hidden("pending-line"), !(payload("event.pending").count > 0));

    const dropped = [{ kind: "rename", name: "<i>Telefon.txt</i>", reason: "changed" }];
    await deliver("changes-dropped", { dropped });
    assert.equal(await hidden("ridez-note"), false);
    assert.equal(await driver.run("return $('ridez-note').className"), "note tone-warn");
    assert.equal(await text("ridez-note"), await driver.run("return L.droppedText(arguments[0])", [dropped[0]]));
    assert.equal(await driver.run("return $('ridez-note').children.length"), 0);

    await answer("download", "download");
    await driver.run("__FAKE__.send('open-fallback', 'event.open-fallback')");
    await advance();
    assert.deepEqual((await sent("download")).map((c) => c.args), [{ ids: payload("event.open-fallback").ids, ask: true }]);

    // Before the window is ready a tree change reads nothing.
    await driver.run("__RIDEZ__.deliver('stage', arguments[0])", [ok("stage.signed-out")]);
    await advance();
    const after = (await sent("folder")).length;
    await driver.run("__FAKE__.send('tree', 'event.tree')");
    await advance(200);
    assert.equal((await sent("folder")).length, after);
  });
});
