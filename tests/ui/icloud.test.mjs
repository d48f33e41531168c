// The real program under Xvfb, driven by WebKitWebDriver against the
// loopback test server: the move from a stand-in of the other provider's
// folder with one root. Without `--move-from` the account menu offers no
// move; with it the scan lists the root, Start copies it into the move's
// folder of My Ridez and the page ends at "done", the bytes the same. While
// the move runs, the page hears of the files as they land, not only at the end.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let provider;
let inst;
const bytes = { "Docs/a.txt": Buffer.from("alpha, moved\n"), "b.bin": randomBytes(70000) };
const many = 18;
for (let i = 0; i < many; i++) bytes[`Many/m${i}.txt`] = Buffer.from(`file ${i} of many\n`);
const fileCount = Object.keys(bytes).length;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  provider = mkdtempSync(join(tmpdir(), "ridez-provider-"));
  const own = join(provider, "com~apple~CloudDocs");
  for (const [rel, data] of Object.entries(bytes)) {
    mkdirSync(join(own, rel, ".."), { recursive: true });
    writeFileSync(join(own, rel), data);
  }
  const home = mkdtempSync(join(tmpdir(), "ridez-icloud-"));
  // Downloads land where a person's would, so the copies can be compared.
  mkdirSync(join(home, ".config"), { recursive: true });
  mkdirSync(join(home, "Downloads"));
  writeFileSync(join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  server = await startServer(state);
  inst = await Instance.start({ server, name: "icloud", home });
});

after(async () => {
  await inst?.stop();
  server?.stop();
  for (const dir of [state, provider]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const step = (name, body) => inst.step(name, body);
const t = (key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);

async function waitUntil(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

async function serverSwitch(path, body) {
  const r = await fetch(server.url + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.ok(r.ok, `${path}: ${r.status}`);
}

async function entries(id) {
  const answer = await inst.invoke("folder", { id });
  assert.ok(answer.ok, JSON.stringify(answer));
  return answer.ok.entries;
}

test("the move from a stand-in folder: hidden without it, then scanned, copied and compared", async () => {
  await step("sign-up", () => inst.signUp("mira_move", "a long enough move password"));

  await step("no-entry", async () => {
    await inst.click("account");
    await waitUntil(() => inst.run("return !$('account-menu').hidden"), "the account menu");
    // The answer is asked at the click; give it time to come back.
    await sleep(1500);
    assert.equal(await inst.run("return $('icloud-open').hidden"), true);
    assert.deepEqual(await inst.invoke("icloud_available"), { ok: false });
  });

  inst.args = ["--move-from", provider];
  await step("restart", async () => {
    await inst.restart();
    await inst.waitForScreen("ridez", 30000);
  });

  await step("scan", async () => {
    await inst.click("account");
    await waitUntil(() => inst.run("return !$('icloud-open').hidden"), "the move's menu entry");
    assert.equal(await inst.text("icloud-open"), await t("icloud.menu"));
    await inst.click("icloud-open");
    await waitUntil(() => inst.run("return document.querySelectorAll('#icloud-body label.toggle-row').length > 0"), "the scan's roots", 30000);
    const rows = await inst.run(`return [...document.querySelectorAll("#icloud-body label.toggle-row")].map((r) =>
      [r.querySelector("b").textContent, r.querySelector("input").checked, r.querySelector("input").dataset.id])`);
    assert.deepEqual(rows, [["iCloud Ridez", true, "com~apple~CloudDocs"]]);
  });

  let target;
  await step("move", async () => {
    target = await inst.run("return icloud.scan.target");
    // Each upload's completion held a moment, so the move lasts a few seconds.
    await serverSwitch("/test/faults", { path: "/complete", pathEnds: true, status: 0, stallMs: 400, count: fileCount });
    await inst.run(`window.__moveSeen = [];
      window.__RIDEZ__.listen("icloud", (s) => { window.__moveSeen.push([s.phase, s.totals.copied]); })`);
    await inst.run(`[...$("icloud-actions").children].find((b) => b.textContent === t("icloud.start")).click()`);
    const done = await t("icloud.done");
    await waitUntil(async () => (await inst.run("return $('icloud-body').textContent")).includes(done), "the move's end", 120000);
    await serverSwitch("/test/faults", { clear: true });
    assert.equal(await inst.run("return icloud.status.totals.copied"), fileCount);
    // The count rose while the move ran, and never went back.
    const seen = await inst.run("return window.__moveSeen");
    const during = seen.filter(([phase, copied]) => phase === "running" && copied > 0 && copied < fileCount);
    assert.ok(during.length >= 2, JSON.stringify(seen));
    const counts = seen.map(([, copied]) => copied);
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b), JSON.stringify(seen));
    assert.equal(await inst.run("return icloud.status.totals.failed"), 0);
    assert.equal(await inst.run(`return [...$("icloud-actions").children].map((b) => b.textContent).join("|")`),
      `${await t("icloud.again")}|${await t("icloud.close")}`);
  });

  await step("copies", async () => {
    const top = (await entries(null)).find((e) => e.name === target);
    assert.ok(top, `no folder ${target} in My Ridez`);
    const inside = await entries(top.id);
    assert.deepEqual(inside.map((e) => e.name).sort(), ["Docs", "Many", "b.bin"]);
    const moved = await entries(inside.find((e) => e.name === "Many").id);
    assert.equal(moved.length, many);
    const docs = await entries(inside.find((e) => e.name === "Docs").id);
    assert.deepEqual(docs.map((e) => e.name), ["a.txt"]);
    const files = { "b.bin": inside.find((e) => e.name === "b.bin"), "Docs/a.txt": docs[0] };
    for (const [rel, entry] of Object.entries(files)) {
      const answer = await inst.invoke("download", { ids: [entry.id], ask: false });
      assert.ok(!answer.err, JSON.stringify(answer));
      const name = rel.split("/").pop();
      const path = join(inst.home, "Downloads", name);
      await waitUntil(() => existsSync(path) && readFileSync(path).length === bytes[rel].length, `the download of ${rel}`);
      assert.ok(readFileSync(path).equals(bytes[rel]), rel);
    }
  });
});
