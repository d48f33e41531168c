// The real program's drive window under Xvfb, driven by WebKitWebDriver
// against the loopback test server, for one signed-up account: folders, an
// upload by a real GTK drop from a drag source of ours moved by xdotool,
// opening and going back, the layout kept across a restart, the selection's
// actions with the password asked before a deletion for good, and a sync
// folder with an older version of one of its files restored.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const username = "dora_drive";
const password = "a long enough drive password";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let files;
let inst;
let ownHomes;

// The program refuses sync folders in system folders such as /tmp, /var or
// /opt, and the suggested one lies in HOME: the instance's home goes where a
// person's would when the build folder is in one of them.
const SYSTEM = ["/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/opt", "/proc", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var"];
function homesFolder() {
  const wanted = process.env.KOVRA_TEST_HOMES;
  if (wanted) {
    mkdirSync(wanted, { recursive: true });
    const real = realpathSync(wanted);
    if (!SYSTEM.some((d) => real === d || real.startsWith(d + "/"))) return wanted;
  }
  ownHomes = mkdtempSync(join(homedir(), ".kovra-ui-homes-"));
  return ownHomes;
}

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  files = mkdtempSync(join(tmpdir(), "ridez-drop-"));
  server = await startServer(state);
  inst = await Instance.start({ server, name: "drive", home: mkdtempSync(join(homesFolder(), "ridez-drive-")) });
});

after(async () => {
  await inst?.stop();
  server?.stop();
  for (const dir of [state, files, ownHomes]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const step = (name, body) => inst.step(name, body);
const t = (key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);

// The names the list shows, in its order.
const shownNames = () =>
  inst.run(`return [...document.querySelectorAll("#files tr .name-cell > span:not(.row-lead)")].map((s) => s.textContent)`);

async function waitForNames(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const names = await shownNames();
    if (check(names)) return names;
    if (Date.now() > end) throw new Error(`${what}: the list shows ${JSON.stringify(names)}`);
    await sleep(100);
  }
}
const waitForName = (name, timeoutMs) => waitForNames((n) => n.includes(name), `waiting for ${name}`, timeoutMs);
const waitWithout = (name, timeoutMs) => waitForNames((n) => !n.includes(name), `waiting for ${name} to go`, timeoutMs);

// A row of the list by its name: a click selects it alone, a double click opens it.
function onRow(name, kind) {
  return inst.run(
    `const row = [...document.querySelectorAll("#files tr")].find((r) =>
       r.querySelector(".name-cell > span:not(.row-lead)")?.textContent === arguments[0]);
     if (!row) throw new Error("no row " + arguments[0]);
     row.dispatchEvent(new MouseEvent(arguments[1], { bubbles: true, detail: arguments[1] === "dblclick" ? 2 : 1 }));`,
    [name, kind]
  );
}
const select = (name) => onRow(name, "click");
const openRow = async (name) => {
  await onRow(name, "dblclick");
  await inst.driver.waitFor(`return document.querySelector("#crumbs > span:last-child")?.textContent === ${JSON.stringify(name)}`);
};

// Answers the question dialog: the text typed into its field first, when given.
async function answerDialog(value) {
  await inst.driver.waitFor(`return document.getElementById("dialog").open`);
  if (value !== undefined) await inst.type("dialog-input", value);
  await inst.click("dialog-ok");
  await inst.driver.waitFor(`return !document.getElementById("dialog").open`);
}

// A button inside `root` by its text.
function clickText(rootCss, text) {
  return inst.run(
    `const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1]);
     if (!b) throw new Error("no button " + arguments[1]);
     b.click();`,
    [rootCss, text]
  );
}

async function waitUntil(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

const xdotool = (...args) => execFileSync(process.env.XDOTOOL || "xdotool", args.map(String), { encoding: "utf8" });

// Drags `paths` from a drag source of ours onto the middle of the file list,
// with the pointer moved by xdotool as a person's hand would.
async function dropFiles(paths) {
  const source = spawn(process.env.KOVRA_DRAGSOURCE, ["1380", "60", ...paths], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  source.stdout.on("data", (c) => (out += c));
  try {
    await waitUntil(async () => out.includes("ready"), "the drag source shows");
    const window = xdotool("search", "--sync", "--onlyvisible", "--name", "^kovra Ridez$").trim().split("\n")[0];
    const geometry = Object.fromEntries(
      xdotool("getwindowgeometry", "--shell", window)
        .trim()
        .split("\n")
        .map((l) => l.split("="))
    );
    const box = await inst.run(`const r = document.getElementById("content").getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
    const [x, y] = [Number(geometry.X) + box[0], Number(geometry.Y) + box[1]];
    xdotool("mousemove", 1420, 90);
    xdotool("mousedown", 1);
    // Past GTK's drag threshold, then over to the window in steps.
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

test("a new folder, a file dropped into it, opening and going back, and the layout kept across a restart", async () => {
  await step("sign-up", () => inst.signUp(username, password));

  await step("new-folder", async () => {
    await inst.click("new-folder");
    await answerDialog("Reports");
    assert.deepEqual(await waitForName("Reports"), ["Reports"]);
  });

  await step("drop", async () => {
    await openRow("Reports");
    const plan = join(files, "plan.txt");
    writeFileSync(plan, "the plan\n");
    await dropFiles([plan]);
    await waitForName("plan.txt");
    // Dropped in the open folder, not at the root.
    assert.deepEqual(await shownNames(), ["plan.txt"]);
  });

  await step("crumbs-back", async () => {
    await inst.run(`document.querySelector("#crumbs button").click()`);
    await inst.driver.waitFor(`return document.querySelector("#crumbs > span:last-child")?.textContent === t("ridez.mine")`);
    assert.deepEqual(await waitForName("Reports"), ["Reports"]);
  });

  await step("layout-kept", async () => {
    await inst.click("view-grid");
    assert.equal(await inst.run(`return document.getElementById("file-grid").hidden`), false);
    await inst.restart();
    await inst.waitForScreen("ridez", 30000);
    await inst.driver.waitFor(`return document.querySelectorAll("#file-grid .tile").length === 1`);
    assert.equal(await inst.run(`return document.getElementById("view-grid").getAttribute("aria-pressed")`), "true");
    assert.equal(await inst.run(`return document.getElementById("files-list").hidden`), true);
    await inst.click("view-list");
    await waitForName("Reports");
  });

  await step("settings", async () => {
    // The program's version from the bridge and the update service's view.
    await inst.click("account");
    await inst.click("settings-open");
    await inst.driver.waitFor(`return document.getElementById("settings-dialog").open`);
    assert.match(await inst.text("updates-current"), /^\d+\.\d+\.\d+$/);
    await inst.driver.waitFor(`return !document.getElementById("updates-auto").disabled`);
    assert.equal(await inst.run(`return document.getElementById("updates-check").disabled`), false);
    await inst.click("settings-close");
  });

  await step("file-picker", async () => {
    // The native picker closed without a choice, then with a file chosen by
    // its path typed at once after ctrl+L, as a quick hand or a busy machine
    // sends the keys: they all come before GTK has drawn the location entry
    // that ctrl+L shows. The entry takes every one of them, and GTK says
    // nothing of events sent to a widget not ready for them.
    const title = "^Choose files to upload$";
    const shown = () => {
      try {
        return xdotool("search", "--onlyvisible", "--name", title).trim() !== "";
      } catch (_) {
        return false;  // xdotool fails when it finds nothing
      }
    };
    const criticals = () => {
      const err = join(inst.home, ".program.err");
      const said = existsSync(err) ? readFileSync(err, "utf8") : "";
      return said.split("\n").filter((l) => l.includes("Gtk-CRITICAL"));
    };
    const picker = async () => {
      await inst.click("upload");
      const window = xdotool("search", "--sync", "--onlyvisible", "--name", title).trim().split("\n")[0];
      xdotool("windowfocus", "--sync", window);
    };
    await picker();
    xdotool("key", "--clearmodifiers", "Escape");
    await waitUntil(async () => !shown(), "the picker closes");
    const picked = join(files, "picked.txt");
    writeFileSync(picked, "picked\n");
    await picker();
    xdotool("key", "--clearmodifiers", "--delay", 0, "ctrl+l", "type", "--clearmodifiers", "--delay", 0, picked);
    // GTK keeps Open greyed until the typed path has rested a moment, and
    // ignores a Return before that: Return again while the picker stays, as
    // a person would. Once the picker goes, keys go to the window under the
    // pointer; it rests in the screen's corner, on none, so a Return that
    // comes as the picker goes cannot press the page's Upload again.
    const [width, height] = xdotool("getdisplaygeometry").trim().split(/\s+/).map(Number);
    xdotool("mousemove", width - 1, height - 1);
    // Whether the picker goes (or GTK complains) within `ms`.
    const goes = async (ms) => {
      const end = Date.now() + ms;
      while (shown() && criticals().length === 0) {
        if (Date.now() > end) return false;
        await sleep(100);
      }
      return true;
    };
    let returns = 0;
    do {
      if (++returns > 15) throw new Error("timed out: the picker closes");
      xdotool("key", "--clearmodifiers", "Return");
    } while (!(await goes(2000)));
    assert.deepEqual(criticals(), []);
    await waitForName("picked.txt");
  });
});

test("rename, move, trash, restore, and delete for good after the password", async () => {
  await step("rename", async () => {
    await inst.click("new-folder");
    await answerDialog("Archive");
    await waitForName("Archive");
    await openRow("Reports");
    await waitForName("plan.txt");
    await select("plan.txt");
    await inst.click("sel-rename");
    await answerDialog("plan final.txt");
    assert.deepEqual(await waitForNames((n) => n.includes("plan final.txt"), "renamed"), ["plan final.txt"]);
  });

  await step("move", async () => {
    await select("plan final.txt");
    await inst.click("sel-move");
    await inst.driver.waitFor(`return document.getElementById("move-dialog").open`);
    // It opens on the folder the item is in, where it cannot go.
    assert.equal(await inst.run(`return document.getElementById("move-here").disabled`), true);
    await inst.run(`document.querySelector("#move-crumbs button").click()`);
    await inst.driver.waitFor(`return [...document.querySelectorAll("#move-folders .move-folder")].some((b) => b.textContent.includes("Archive"))`);
    await inst.run(`[...document.querySelectorAll("#move-folders .move-folder")].find((b) => b.textContent.includes("Archive")).click()`);
    await inst.driver.waitFor(`return !document.getElementById("move-here").disabled`);
    await inst.click("move-here");
    await waitWithout("plan final.txt");
    await inst.run(`document.querySelector("#crumbs button").click()`);
    await waitForName("Archive");
    await openRow("Archive");
    assert.deepEqual(await waitForName("plan final.txt"), ["plan final.txt"]);
  });

  const trashView = () => inst.run(`document.querySelector('.nav-item[data-view="trash"]').click()`);
  const driveView = () => inst.run(`document.querySelector('.nav-item[data-view="ridez"]').click()`);

  await step("trash-restore", async () => {
    await select("plan final.txt");
    await inst.click("sel-trash");
    await waitWithout("plan final.txt");
    await trashView();
    await waitForName("plan final.txt");
    await select("plan final.txt");
    await inst.click("sel-restore");
    await waitWithout("plan final.txt");
    await driveView();
    await waitForName("Archive");
    await openRow("Archive");
    await waitForName("plan final.txt");
  });

  await step("delete-forever", async () => {
    await select("plan final.txt");
    await inst.click("sel-trash");
    await waitWithout("plan final.txt");
    await trashView();
    await waitForName("plan final.txt");
    await select("plan final.txt");
    await inst.click("sel-delete");
    await answerDialog();
    // The server wants the password first; its refusal is never shown.
    await inst.driver.waitFor(`return document.getElementById("step-up-dialog").open`);
    assert.equal(await inst.run(`return document.getElementById("step-up-password").value`), "");
    await inst.type("step-up-password", password);
    await inst.click("step-up-ok");
    await inst.driver.waitFor(`return !document.getElementById("step-up-dialog").open`);
    await waitWithout("plan final.txt");
    assert.equal(await inst.run(`return document.getElementById("ridez-error").hidden`), true);
    const trash = await inst.invoke("trash_list");
    assert.deepEqual(trash, { ok: [] });
    await driveView();
    await waitForName("Archive");
  });
});

test("the suggested sync folder: a file put there shows, an older version restored, pause, resume and remove", async () => {
  const local = join(inst.home, "kovra Ridez");
  const notes = join(local, "notes.txt");
  let pair;

  await step("add-suggested", async () => {
    await inst.click("fs-setup");
    await inst.driver.waitFor(`return document.getElementById("fs-dialog").open && !document.getElementById("fs-save").disabled`);
    assert.equal(await inst.text("fs-local"), "~/kovra Ridez");
    await inst.click("fs-save");
    await inst.driver.waitFor(`return document.querySelectorAll("#fs-cards .pair-card").length === 1`);
    const view = (await inst.invoke("folder_sync")).ok;
    assert.equal(view.pairs.length, 1);
    pair = view.pairs[0];
    assert.equal(pair.local, "~/kovra Ridez");
    assert.ok(existsSync(local));
    await inst.click("fs-close");
  });

  await step("file-shows", async () => {
    writeFileSync(notes, "first words\n");
    // The pair sends the file on its own; the open list reads itself again
    // when the drive's tree changed.
    await inst.run(`document.querySelector('.nav-item[data-view="ridez"]').click()`);
    for (const name of (pair.ridezPath || "").split("/").filter(Boolean)) {
      await waitForName(name);
      await openRow(name);
    }
    await waitForName("notes.txt", 60000);
  });

  await step("older-version", async () => {
    writeFileSync(notes, "second words, changed here\n");
    const id = await inst.run(`return state.entries.find((e) => e.name === "notes.txt").id`);
    await waitUntil(async () => ((await inst.invoke("versions", { id })).ok?.versions || []).length === 2, "two versions", 60000);
    await select("notes.txt");
    await inst.click("sel-versions");
    await inst.driver.waitFor(`return document.getElementById("versions-dialog").open && document.querySelectorAll("#versions-list > li").length === 2`);
    await clickText("#versions-list", await t("versions.restore"));
    await answerDialog();
    await inst.driver.waitFor(`return !document.getElementById("versions-note").hidden`, 30000);
    assert.equal(await inst.run(`return document.getElementById("versions-error").hidden`), true);
    await inst.click("versions-close");
    // The sync folder brings the restored contents back here.
    await waitUntil(async () => readFileSync(notes, "utf8") === "first words\n", "the older contents in the folder", 60000);
  });

  await step("pause-resume-remove", async () => {
    const paused = async () => (await inst.invoke("folder_sync")).ok.pairs[0]?.paused;
    await inst.click("fs-setup");
    await inst.driver.waitFor(`return document.getElementById("fs-dialog").open`);
    await clickText("#fs-cards", await t("fs.pause"));
    await waitUntil(async () => (await paused()) === true, "paused");
    await inst.driver.waitFor(`return [...document.querySelectorAll("#fs-cards button")].some((b) => b.textContent.trim() === t("fs.resume"))`);
    await clickText("#fs-cards", await t("fs.resume"));
    await waitUntil(async () => (await paused()) === false, "resumed");
    await inst.driver.waitFor(`return [...document.querySelectorAll("#fs-cards button")].some((b) => b.textContent.trim() === t("fs.remove"))`);
    await clickText("#fs-cards", await t("fs.remove"));
    await answerDialog();
    await waitUntil(async () => (await inst.invoke("folder_sync")).ok.pairs.length === 0, "removed");
    // The files on both sides stay.
    assert.equal(readFileSync(notes, "utf8"), "first words\n");
    await inst.run(`document.getElementById("fs-dialog").open && document.getElementById("fs-close").click()`);
    await waitForName("notes.txt");
  });
});
