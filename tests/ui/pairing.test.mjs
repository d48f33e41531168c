// Two instances of the real program on one test server, each in its own HOME
// and D-Bus session: B waits to be added and shows its code, A approves it
// through the bridge, both list both devices, and A removes B while B runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const password = "a long enough password";

let server;
let state;
let a;
let b;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  server = await startServer(state);
  a = await Instance.start({ server, name: "approver" });
  b = await Instance.start({ server, name: "new" });
});

after(async () => {
  await a?.stop();
  await b?.stop();
  server?.stop();
  if (state) rmSync(state, { recursive: true, force: true });
});

const ok = (answer) => {
  assert.ok(!("err" in answer), `command failed: ${answer.err}`);
  return answer.ok;
};

test("B is added by A, both list both, and A removes B while it runs", async () => {
  await a.step("sign-up", async () => {
    assert.equal(ok(await a.invoke("register", { username: "alice", password })).stage, "first-device");
    const { positions, words } = ok(await a.invoke("recovery_words"));
    const answers = positions.map((p) => words[p - 1]);
    assert.equal(ok(await a.invoke("confirm_words", { answers })).stage, "ready");
  });

  const code = await b.step("shows-code", async () => {
    await b.waitForScreen("signin");
    await b.type("signin-user", "alice");
    await b.type("signin-password", password);
    await b.click("signin-submit");
    await b.waitForScreen("pairing");
    await b.driver.waitFor(`return /^[0-9]{3} [0-9]{3}$/.test(document.getElementById("pair-code").textContent)`);
    assert.match(await b.run(`return document.getElementById("pair-qr").src`), /^data:image\/svg\+xml;base64,/);
    return { qr: await b.run("return ticket.qr"), security: await b.text("pair-code") };
  });
  assert.match(code.qr, /^QELP1:[A-Za-z0-9_-]{107}$/);

  await a.step("approves", async () => {
    const seen = ok(await a.invoke("approve_check", { code: code.qr }));
    assert.equal(seen.securityCode, code.security);
    assert.equal(seen.kind, "linux");
    assert.equal(ok(await a.invoke("approve_confirm")), null);
  });
  await b.step("reaches-drive", () => b.waitForScreen("ridez"));

  const other = await a.step("lists", async () => {
    const fromA = ok(await a.invoke("devices"));
    const fromB = ok(await b.invoke("devices"));
    assert.deepEqual(fromA.map((r) => r.thisDevice), [true, false]);
    assert.deepEqual(fromB.map((r) => r.thisDevice), [true, false]);
    assert.equal(fromA[1].id, fromB[0].id);
    assert.equal(fromB[1].id, fromA[0].id);
    return fromA[1].id;
  });

  await a.step("removes", async () => {
    assert.equal(ok(await a.invoke("device_remove", { id: other })), "removed");
    assert.equal(ok(await a.invoke("devices")).length, 1);
  });
  await b.step("shows-removed", async () => {
    await b.waitForScreen("notice");
    assert.equal(await b.text("notice-title"), await b.run(`return t("notice.removed_title")`));
    assert.equal((await b.stage()).stage, "removed");
  });
});
