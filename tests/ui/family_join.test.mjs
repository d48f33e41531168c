// The join of a family while the server is slow: the family reads are held
// longer than the web view keeps the script context of a quiet page, so the
// page's calls are answered after the context they were posted in is gone.
// Joined, removed and invited again a few times, the member's program still
// answers and shows its family.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const password = "a long enough password";
const rounds = 3;
// The web view lets go of the script context that a page's messages arrive
// in once no message came for ten seconds; a hold longer than that is what
// the slow server did. The time is the fault's own condition: nothing the
// page shows tells when the context went.
const pastIdleContext = 11000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let a;
let b;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  server = await startServer(state);
  a = await Instance.start({ server, name: "join-owner" });
  b = await Instance.start({ server, name: "join-member" });
});

after(async () => {
  await a?.stop();
  await b?.stop();
  server?.stop();
  if (state) rmSync(state, { recursive: true, force: true });
});

async function post(path, body) {
  const r = await fetch(server.url + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.ok(r.ok, `POST ${path}: ${r.status}`);
  return r.status === 204 ? null : r.json();
}

async function waitUntil(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(200);
  }
}

// Family reads wait at the server until the hold is let go.
const hold = (on) => post("/test/family", { hold: on });
async function heldReads() {
  return (await post("/test/family/hold", {})).waiting;
}

const t = (inst, key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);
const sheetButtons = (inst) =>
  inst.run("return $('family-sheet').open ? [...$('family-sheet-actions').querySelectorAll('button')].map((b) => b.textContent) : []");
async function sheetAction(inst, key, timeoutMs = 30000) {
  const label = await t(inst, key);
  await waitUntil(`"${label}" on the sheet of ${inst.name}`, async () => (await sheetButtons(inst)).includes(label), timeoutMs);
  await inst.run(
    "[...$('family-sheet-actions').querySelectorAll('button')].find((b) => b.textContent === arguments[0] && !b.disabled).click()",
    [label]
  );
}

// Account › Family, with whatever a round left open closed first.
async function openFamilySheet(inst) {
  await inst.run(`for (const id of ["notify-prompt", "family-sheet"]) if ($(id).open) $(id).close();`);
  await inst.click("account");
  await inst.click("family-open");
  await inst.driver.waitFor("return $('family-sheet').open");
}

test("the join repeated while the family reads are slow leaves a program that answers", async () => {
  await a.step("sign-up", () => a.signUp("alice", password));
  await b.step("sign-up", () => b.signUp("bob", password));
  await post("/test/quota", {
    username: "alice",
    quota: { limit: 2000000000000, used: 0, readOnly: false, plan: "family", reserved: 0 },
  });
  await a.step("set-up", async () => {
    await openFamilySheet(a);
    await sheetAction(a, "family.setup_button");
    await sheetAction(a, "family.setup_go");
    await waitUntil("the owner's sheet", async () => (await sheetButtons(a)).includes(await t(a, "family.invite_button")));
  });
  const found = (await a.invoke("family_find", { username: "bob" })).ok;
  const bob = found && found.candidate;
  assert.ok(bob && bob.account, JSON.stringify(found));

  for (let round = 1; round <= rounds; round++) {
    await a.step(`invite-${round}`, async () => {
      assert.deepEqual(await a.invoke("family_invite", { account: bob.account }), { ok: null });
    });

    await b.step(`join-${round}`, async () => {
      // The sheet's family read is held past the idle context, then let go.
      await hold(true);
      await openFamilySheet(b);
      await waitUntil("the sheet's family read at the server", async () => (await heldReads()) > 0);
      await sleep(pastIdleContext);
      await hold(false);
      await sheetAction(b, "family.see_invitation");

      // Join, pressed again while nothing seems to happen, its reads held
      // past the idle context too.
      const joinLabel = await t(b, "family.join");
      await waitUntil("Join on the sheet", async () => (await sheetButtons(b)).includes(joinLabel));
      await hold(true);
      for (let press = 0; press < 3; press++)
        await b.run(
          "const j = [...$('family-sheet-actions').querySelectorAll('button')].find((b) => b.textContent === arguments[0] && !b.disabled); if (j) j.click()",
          [joinLabel]
        );
      await waitUntil("the join's family read at the server", async () => (await heldReads()) > 0);
      await sleep(pastIdleContext);
      await hold(false);

      const leave = await t(b, "family.leave_button");
      await waitUntil("the member's sheet", async () => (await sheetButtons(b)).includes(leave), 60000);
      assert.equal(await b.run("return family.view.status"), "member");
      // The program still answers its page.
      assert.deepEqual(await b.invoke("ui_language"), { ok: "en" });
    });

    if (round === rounds) break;
    await a.step(`remove-${round}`, async () => {
      const view = (await a.invoke("family_view", { refresh: true })).ok;
      const member = view.members.find((m) => m.name === "bob");
      assert.ok(member, JSON.stringify(view.members));
      assert.deepEqual(
        await a.invoke("family_member", { account: member.account, action: "remove", copyWindow: false, limit: null }),
        { ok: null }
      );
    });
    await b.step(`removed-${round}`, async () => {
      await waitUntil("bob out of the family", async () => {
        const view = (await b.invoke("family_view", { refresh: true })).ok;
        return view && view.status !== "member";
      });
    });
  }

  // The joined family as the member sees it, kept for a look, once the
  // question about notices that a join may ask is answered.
  try {
    await b.driver.waitFor("return $('notify-prompt').open", 5000);
    await b.click("notify-prompt-later");
  } catch (_) {
    // Not asked this time.
  }
  await b.driver.waitFor("return $('family-sheet').open && !$('notify-prompt').open");
  const png = await b.driver.screenshot();
  const artifacts = process.env.UI_ARTIFACTS || join(tmpdir(), "ui-artifacts");
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, "join-member-joined.png"), Buffer.from(png, "base64"));

  // A page loaded anew while its family read is held: the answer that comes
  // afterwards belongs to no page, and the new page's calls are answered.
  await b.step("reload", async () => {
    await hold(true);
    await openFamilySheet(b);
    await waitUntil("the sheet's family read at the server", async () => (await heldReads()) > 0);
    await b.run("location.reload()");
    await b.driver.waitFor("return typeof stage !== 'undefined' && stage !== null && stage.stage === 'ready'", 30000);
    await hold(false);
    await waitUntil("the family read answered", async () => (await heldReads()) === 0);
    assert.equal((await b.invoke("family_view", { refresh: true })).ok.status, "member");
  });
});
