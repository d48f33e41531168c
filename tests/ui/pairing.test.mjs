// Two instances of the real program on one test server, each in its own HOME
// and D-Bus session: B waits to be added and copies its code, A pastes it into
// its "Add a device" dialog and approves it, both list both devices in their
// "Devices" dialog, and A removes B there while B runs.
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

test("B is added by A with its pasted code, both list both, and A removes B in its dialog", async () => {
  await a.step("sign-up", () => a.signUp("alice", password));

  const code = await b.step("shows-code", async () => {
    await b.waitForScreen("signin");
    await b.type("signin-user", "alice");
    await b.type("signin-password", password);
    await b.click("signin-submit");
    await b.waitForScreen("pairing");
    await b.driver.waitFor(`return /^[0-9]{3} [0-9]{3}$/.test(document.getElementById("pair-code").textContent)`);
    assert.match(await b.run(`return document.getElementById("pair-qr").src`), /^data:image\/svg\+xml;base64,/);
    // The code goes to the clipboard that both windows share.
    await b.click("pair-copy");
    await b.driver.waitFor(`return document.getElementById("pair-copy").textContent.trim() === t("pair.copied")`);
    return { qr: await b.run("return ticket.qr"), security: await b.text("pair-code") };
  });
  assert.match(code.qr, /^QELP1:[A-Za-z0-9_-]{107}$/);

  await a.step("approves", async () => {
    await a.click("account");
    await a.click("add-device");
    await a.driver.waitFor(`return document.getElementById("add-dialog").open`);
    // Ctrl+V into the code field.
    await a.type("add-code", "\uE009v\uE000");
    assert.equal(await a.run(`return document.getElementById("add-code").value.trim()`), code.qr);
    await a.click("add-check");
    await a.driver.waitFor(`return document.getElementById("add-form").dataset.step === "confirm"`);
    assert.equal(await a.text("add-security"), code.security);
    assert.equal(await a.text("add-kind"), await a.run(`return L.deviceKind("linux") + " · kovra Ridez"`));
    await a.click("add-approve");
    await a.driver.waitFor(`return document.getElementById("add-form").dataset.step === "done"`, 30000);
    await a.click("add-close");
  });
  await b.step("reaches-drive", () => b.waitForScreen("ridez"));

  const other = await a.step("lists", async () => {
    const fromA = ok(await a.invoke("devices"));
    const fromB = ok(await b.invoke("devices"));
    assert.deepEqual(fromA.map((r) => r.thisDevice), [true, false]);
    assert.deepEqual(fromB.map((r) => r.thisDevice), [true, false]);
    assert.equal(fromA[1].id, fromB[0].id);
    assert.equal(fromB[1].id, fromA[0].id);
    // Each window's "Devices" lists both, this computer first and marked.
    for (const inst of [a, b]) {
      await inst.click("account");
      await inst.click("devices-open");
      await inst.driver.waitFor(`return document.querySelectorAll("#devices-list > li").length === 2`);
      assert.deepEqual(
        await inst.run(`return [...document.querySelectorAll("#devices-list > li")].map((li) => !!li.querySelector(".pill"))`),
        [true, false]
      );
    }
    await b.click("devices-close");
    return fromA[1].id;
  });

  await a.step("removes", async () => {
    await a.run(`document.querySelector("#devices-list > li:nth-child(2) button").click()`);
    await a.driver.waitFor(`return document.getElementById("dialog").open`);
    await a.click("dialog-ok");
    await a.driver.waitFor(`return document.querySelectorAll("#devices-list > li").length === 1`, 30000);
    assert.equal(await a.run(`return document.getElementById("devices-note").hidden`), false);
    assert.equal(await a.run(`return document.getElementById("devices-error").hidden`), true);
    const left = ok(await a.invoke("devices"));
    assert.equal(left.length, 1);
    assert.notEqual(left[0].id, other);
  });
  await b.step("shows-removed", async () => {
    await b.waitForScreen("notice");
    assert.equal(await b.text("notice-title"), await b.run(`return t("notice.removed_title")`));
    assert.equal((await b.stage()).stage, "removed");
  });
});
