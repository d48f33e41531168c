// The real program twice under Xvfb, each instance with its own HOME,
// keyring and D-Bus session, against one loopback test server: A shares a
// folder holding a file with B by user name as editor; both safety dialogs
// read the same 60 digits; B accepts, says yes at the question, marks A
// verified, downloads the file and makes a folder there, which A lists; A
// makes B a viewer, then removes B.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const password = "a long enough sharing password";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let files;
let a;
let b;

// A HOME whose Downloads folder GLib knows, so a download lands there.
function homeWithDownloads(name) {
  const home = mkdtempSync(join(tmpdir(), `ridez-${name}-`));
  mkdirSync(join(home, ".config"), { recursive: true });
  mkdirSync(join(home, "Downloads"));
  writeFileSync(join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  files = mkdtempSync(join(tmpdir(), "ridez-share-files-"));
  server = await startServer(state);
});

after(async () => {
  await a?.stop();
  await b?.stop();
  server?.stop();
  for (const dir of [state, files]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const t = (inst, key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);
const xdotool = (...args) => execFileSync(process.env.XDOTOOL || "xdotool", args.map(String), { encoding: "utf8" });

async function waitUntil(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(150);
  }
}

const shownNames = (inst) =>
  inst.run(`return [...document.querySelectorAll("#files tr .name-cell > span:not(.row-lead)")].map((s) => s.textContent)`);
const waitForName = (inst, name, timeoutMs) =>
  waitUntil(async () => (await shownNames(inst)).includes(name), `${inst.name} lists ${name}`, timeoutMs);

function onRow(inst, name, kind) {
  return inst.run(
    `const row = [...document.querySelectorAll("#files tr")].find((r) =>
       r.querySelector(".name-cell > span:not(.row-lead)")?.textContent === arguments[0]);
     if (!row) throw new Error("no row " + arguments[0]);
     row.dispatchEvent(new MouseEvent(arguments[1], { bubbles: true, detail: arguments[1] === "dblclick" ? 2 : 1 }));`,
    [name, kind]
  );
}

async function answerDialog(inst, value) {
  await inst.driver.waitFor(`return document.getElementById("dialog").open`);
  if (value !== undefined) await inst.type("dialog-input", value);
  await inst.click("dialog-ok");
  await inst.driver.waitFor(`return !document.getElementById("dialog").open`);
}

// A button of the Shared section's row whose text holds `item`, by its label.
function rowButton(inst, list, item, label) {
  return inst.run(
    `const row = [...document.getElementById(arguments[0]).children].find((li) => li.textContent.includes(arguments[1]));
     if (!row) return null;
     const b = [...row.querySelectorAll("button")].find((b) => b.textContent === arguments[2]);
     if (b) b.click();
     return !!b;`,
    [list, item, label]
  );
}

const digits = (inst, box) =>
  inst.run(`return [...document.querySelectorAll("#" + arguments[0] + " .safety-digits")].map((d) => d.getAttribute("aria-label"))`, [box]);

// A's file dropped from a drag source of ours into A's open folder.
async function dropInto(inst, paths) {
  const source = spawn(process.env.KOVRA_DRAGSOURCE, ["1380", "60", ...paths], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  source.stdout.on("data", (c) => (out += c));
  try {
    await waitUntil(async () => out.includes("ready"), "the drag source shows");
    const window = xdotool("search", "--sync", "--pid", inst.pid(), "--onlyvisible", "--name", "^kovra Ridez$").trim().split("\n")[0];
    const geometry = Object.fromEntries(xdotool("getwindowgeometry", "--shell", window).trim().split("\n").map((l) => l.split("=")));
    const box = await inst.run(`const r = document.getElementById("content").getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
    const [x, y] = [Number(geometry.X) + box[0], Number(geometry.Y) + box[1]];
    xdotool("mousemove", 1420, 90);
    xdotool("mousedown", 1);
    for (let i = 1; i <= 10; i++) {
      xdotool("mousemove", Math.round(1420 + ((x - 1420) * i) / 10), Math.round(90 + ((y - 90) * i) / 10));
      await sleep(60);
    }
    await inst.driver.waitFor(`return !document.getElementById("drop-overlay").hidden`, 10000);
    xdotool("mousemove", x + 5, y + 5);
    await sleep(200);
    xdotool("mouseup", 1);
    await waitUntil(async () => out.includes("ended"), "the drag ends");
  } finally {
    source.kill();
  }
}

test("A shares a folder with B as editor, both compare one safety number, B works in it, then is made a viewer and removed", async () => {
  const bytes = Buffer.from("the notes of the trip\n".repeat(40));
  const notes = join(files, "notes.txt");
  writeFileSync(notes, bytes);

  // A alone on the display first: the drop lands on A's window.
  a = await Instance.start({ server, name: "sharer", home: homeWithDownloads("sharer") });
  await a.step("sign-up", () => a.signUp("anna", password));
  await a.step("folder", async () => {
    await a.click("new-folder");
    await answerDialog(a, "Trip");
    await waitForName(a, "Trip");
    await onRow(a, "Trip", "dblclick");
    await a.driver.waitFor(`return document.querySelector("#crumbs > span:last-child")?.textContent === "Trip"`);
    await dropInto(a, [notes]);
    await waitForName(a, "notes.txt");
    await a.run(`document.querySelector("#crumbs button").click()`);
    await waitForName(a, "Trip");
  });

  b = await Instance.start({ server, name: "receiver", home: homeWithDownloads("receiver") });
  await b.step("sign-up", () => b.signUp("berk", password));

  let aDigits;
  await a.step("share", async () => {
    await onRow(a, "Trip", "click");
    await a.click("sel-share");
    await a.driver.waitFor(`return document.getElementById("share-dialog").open`);
    await a.type("share-username", "berk");
    await a.click("share-find-button");
    await a.driver.waitFor(`return !document.getElementById("share-person").hidden`, 20000);
    assert.equal(await a.text("share-person-name"), "berk");
    assert.equal(await a.text("share-person-trust"), await t(a, "trust.pinned"));
    await a.run(`document.querySelector("input[name=share-role][value=editor]").click()`);
    assert.equal(await a.run(`return document.getElementById("share-editor-advice").hidden`), false);
    await a.click("share-person-safety");
    await a.driver.waitFor(`return document.getElementById("safety-dialog").open && document.querySelector("#safety-body .safety-digits") !== null`, 20000);
    aDigits = await digits(a, "safety-body");
    assert.equal(aDigits.length, 1);
    assert.match(aDigits[0], /^(\d{5} ){11}\d{5}$/);
    await a.click("safety-close");
    await a.click("share-send");
    const sent = await t(a, "share.sent", { name: "berk", role: await t(a, "share.role_editor") });
    await a.driver.waitFor(`return document.getElementById("share-note").textContent === ${JSON.stringify(sent)}`, 20000);
    await a.driver.waitFor(`return document.getElementById("share-members").textContent.includes("berk")`, 20000);
    await a.click("share-close");
    await a.driver.waitFor(`return !document.getElementById("share-dialog").open`);
    // Closing draws the list again: Trip carries the people mark.
    await a.driver.waitFor(
      `return [...document.querySelectorAll("#files tr")].some((r) => r.textContent.includes("Trip") && r.querySelector(".shared-mark"))`,
      20000
    );
  });

  await b.step("invitation", async () => {
    await b.run(`document.querySelector(".nav-item[data-view=shared]").click()`);
    await waitUntil(async () => {
      await b.run(`document.getElementById("shared-refresh").click()`);
      await sleep(300);
      return b.run(`return document.getElementById("shared-invitations").textContent.includes("Trip")`);
    }, "B sees the invitation", 60000);
    assert.equal(await b.run(`return document.getElementById("shared-badge").textContent`), "1");
    // B's safety dialog of A reads the same 60 digits.
    assert.equal(await rowButton(b, "shared-invitations", "Trip", await t(b, "safety.short")), true);
    await b.driver.waitFor(`return document.querySelector("#safety-body .safety-digits") !== null`, 20000);
    assert.deepEqual(await digits(b, "safety-body"), aDigits);
    await b.click("safety-close");
    assert.equal(await rowButton(b, "shared-invitations", "Trip", await t(b, "shared.accept")), true);
    await b.driver.waitFor(`return document.getElementById("notify-prompt").open`, 30000);
    await b.click("notify-prompt-yes");
    await waitUntil(async () => (await b.invoke("notify_view", { refresh: false })).ok?.on === true, "B's notifications on");
    await waitUntil(() => b.run(`return document.getElementById("shared-with-me").textContent.includes("Trip")`), "Trip with B");
  });

  await b.step("verify", async () => {
    assert.equal(await rowButton(b, "shared-with-me", "Trip", await t(b, "safety.short")), true);
    await b.driver.waitFor(`return document.getElementById("safety-actions").children.length === 1`, 20000);
    const top = () => b.run(`return document.getElementById("safety-dialog").getBoundingClientRect().top`);
    const before = await top();
    await b.driver.clickOn("#safety-actions button");
    const verified = await t(b, "trust.verified");
    await b.driver.waitFor(`return document.getElementById("safety-state").textContent === ${JSON.stringify(verified)}`, 20000);
    assert.equal(await b.run(`return document.getElementById("safety-actions").children.length`), 0);
    // Marked, it says so instead of asking for it, and stands where it stood under the pointer.
    assert.equal(await b.text("safety-lead"), await t(b, "safety.lead_verified", { name: "anna" }));
    assert.equal(await top(), before);
    await b.click("safety-close");
    const contacts = (await b.invoke("contacts_list")).ok;
    assert.deepEqual(contacts.map((c) => [c.name, c.trust]), [["anna", "verified"]]);
  });

  await b.step("work", async () => {
    assert.equal(await rowButton(b, "shared-with-me", "Trip", await t(b, "ridez.open")), true);
    await waitForName(b, "notes.txt", 60000);
    assert.equal(await b.run(`return document.getElementById("upload").disabled || document.getElementById("new-folder").disabled`), false);
    await onRow(b, "notes.txt", "click");
    await b.click("sel-download");
    const saved = join(b.home, "Downloads", "notes.txt");
    await waitUntil(() => existsSync(saved) && readFileSync(saved).equals(bytes), "the download's bytes", 60000);
    await b.click("new-folder");
    await answerDialog(b, "From B");
    await waitForName(b, "From B", 60000);
  });

  await a.step("lists", async () => {
    await onRow(a, "Trip", "dblclick");
    await waitUntil(async () => {
      if ((await shownNames(a)).includes("From B")) return true;
      await a.run("load()");
      return false;
    }, "A lists B's folder", 90000);
  });

  await a.step("viewer", async () => {
    await a.run(`document.querySelector("#crumbs button").click()`);
    await waitForName(a, "Trip");
    await onRow(a, "Trip", "click");
    await a.click("sel-share");
    await a.driver.waitFor(`return document.querySelector("#share-members select") !== null`, 20000);
    await a.run(`const s = document.querySelector("#share-members select"); s.value = "viewer"; s.dispatchEvent(new Event("change"));`);
    const changed = await t(a, "share.role_changed", { name: "berk", role: await t(a, "share.role_viewer") });
    await a.driver.waitFor(`return document.getElementById("share-note").textContent === ${JSON.stringify(changed)}`, 20000);
  });

  await b.step("viewer", async () => {
    await waitUntil(async () => {
      if (await b.run(`return document.getElementById("upload").disabled && document.getElementById("new-folder").disabled`)) return true;
      await b.run("load()");
      return false;
    }, "B reads as a viewer", 90000);
    assert.equal(await b.text("share-banner-text"), await t(b, "shared.banner_viewer", { name: "anna" }));
  });

  await a.step("remove", async () => {
    await a.run(`document.querySelector("#share-members .danger-text").click()`);
    await answerDialog(a);
    const removed = await t(a, "share.removed", { name: "berk" });
    await a.driver.waitFor(`return document.getElementById("share-note").textContent === ${JSON.stringify(removed)}`, 20000);
    await a.click("share-close");
  });

  await b.step("removed", async () => {
    await b.run(`document.querySelector(".nav-item[data-view=shared]").click()`);
    const reason = await t(b, "shared.state_removed");
    await waitUntil(async () => {
      await b.run(`document.getElementById("shared-refresh").click()`);
      await sleep(300);
      // Once removed, B can no longer read the item's name: the row is A's.
      return b.run(
        `const rows = [...document.getElementById("shared-with-me").children];
         return rows.length === 1 && rows[0].textContent.includes("anna") && rows[0].textContent.includes(arguments[0]) &&
           rows[0].querySelectorAll("button").length === 0;`,
        [reason]
      );
    }, "B's ended row", 60000);
  });
});
