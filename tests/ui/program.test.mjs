// The real program under Xvfb, driven by WebKitWebDriver, against the loopback
// test server: the page loads under its security policy at the configured
// window size, commands go through the bridge, and the roads a person takes
// before the drive window: signing up with the recovery words, a restart that
// restores the stored sign-in, and recovery by the words on a second computer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const uiDir = process.env.KOVRA_UI_DIR;

let server;
let state;
let first;
let driver;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  server = await startServer(state);
  first = await Instance.start({ server, name: "first" });
  driver = first.driver;
});

after(async () => {
  await first?.stop();
  server?.stop();
  if (state) rmSync(state, { recursive: true, force: true });
});

const step = (name, body) => first.step(name, body);

function scripts(dir, prefix = "") {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix + entry.name;
    if (entry.isDirectory()) out.push(...scripts(join(dir, entry.name), rel + "/"));
    else if (entry.name.endsWith(".js")) out.push(rel);
  }
  return out;
}

// The policy as the page must be served with it, the hashes made here from
// the script files themselves; videos come from the program's own listener
// on 127.0.0.1 at the port it was given.
function expectedPolicy(mediaOrigin) {
  const hashes = scripts(uiDir)
    .map((rel) => "/" + rel)
    .sort()
    .map((p) => `'sha256-${createHash("sha256").update(readFileSync(join(uiDir, p))).digest("base64")}'`);
  return [
    "default-src 'self'",
    "img-src 'self' data: zovuroze: http://zovuroze.localhost",
    `media-src zovuroze: http://zovuroze.localhost ${mediaOrigin}`,
    "style-src 'self'",
    ["script-src 'self'", ...hashes].join(" "),
    "connect-src ipc: http://ipc.localhost",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

test("the page loads in the one window at its size", async () => {
  await step("page-loads", async () => {
    await driver.waitFor("return document.readyState === 'complete'");
    assert.equal(await driver.url(), "kovra://localhost/index.html");
    assert.equal(await driver.run("return document.title"), "kovra Ridez");
    assert.deepEqual(await driver.run("return [innerWidth, innerHeight]"), [1180, 760]);
    assert.deepEqual(await driver.handles(), [await driver.handle()]);
    // Set-up made the data folder in this instance's own HOME.
    assert.ok(existsSync(join(first.home, ".local/share/com.dalvem.kovra.ridez")));
  });
});

// The environment of each web process below the program's.
function webProcessEnvironments(root) {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch (_) {
      // Gone meanwhile.
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p !== undefined; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  const found = [];
  for (const pid of parents.keys()) {
    if (!below(pid)) continue;
    try {
      if (!/^Name:\s*WebKitWebProces/m.test(readFileSync(`/proc/${pid}/status`, "utf8"))) continue;
      found.push(new Set(readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")));
    } catch (_) {
      // Gone meanwhile.
    }
  }
  return found;
}

// Xvfb's only GL is Mesa's software rasterizer: the page is painted on the
// CPU there, not through a GPU the CPU emulates.
test("under a display whose GL is a software rasterizer the web view paints on the CPU", async () => {
  await step("cpu-painting", async () => {
    const found = webProcessEnvironments(first.pid());
    assert.ok(found.length > 0, "no web process below the program");
    for (const env of found) assert.ok(env.has("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"), [...env].filter((e) => e.startsWith("WEBKIT")).join(" "));
  });
});

// The program's helper in the engine's process gives the page its call to have
// what it let go collected; the benchmark of the Photos page measures what
// the call gives back.
test("the page has the engine's call to collect what it let go", async () => {
  await step("let-go", async () => {
    assert.equal(await driver.run(`return typeof __RIDEZ_LET_GO__`), "function");
    assert.equal(await driver.run(`return __RIDEZ_LET_GO__() ?? null`), null);
  });
});

test("the document is served with the security policy and it is enforced", async () => {
  await step("policy", async () => {
    const [directive, policy, ran] = await driver.runAsync(`
      const done = arguments[0];
      document.addEventListener("securitypolicyviolation",
        (e) => done([e.effectiveDirective, e.originalPolicy, window.inlineRan === true]), { once: true });
      const s = document.createElement("script");
      s.textContent = "window.inlineRan = true";
      document.body.appendChild(s);`);
    assert.match(directive, /^script-src/);
    const mediaOrigin = await driver.run("return __RIDEZ__.mediaOrigin");
    assert.match(mediaOrigin, /^http:\/\/127\.0\.0\.1:[1-9][0-9]*$/);
    assert.equal(policy, expectedPolicy(mediaOrigin));
    assert.equal(ran, false);
    // The policy in force comes from the response header: the document holds none.
    assert.equal(await driver.run(`return document.querySelectorAll("meta[http-equiv]").length`), 0);
  });
});

test("a command goes through the bridge and back", async () => {
  await step("round-trip", async () => {
    assert.deepEqual(await driver.invoke("ui_language"), { ok: "en" });
    assert.deepEqual(await driver.invoke("start_view"), { ok: null });
  });
});

test("a command not in the table is refused as not found", async () => {
  await step("unknown-command", async () => {
    assert.deepEqual(await driver.invoke("Ui_language"), { err: "command Ui_language not found" });
    assert.deepEqual(await driver.invoke("no_such_command", { a: 1 }), { err: "command no_such_command not found" });
  });
});

test("navigation away from the page's origin and new windows are refused", async () => {
  await step("navigation", async () => {
    await driver.run(`window.open("kovra://localhost/index.html"); location.href = "https://example.invalid/";`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await driver.url(), "kovra://localhost/index.html");
    assert.equal((await driver.handles()).length, 1);
  });
});

// ---- the roads before the drive window -------------------------------------

const username = "alba_road";
const password = "a long enough test password";
let words = [];

// The fields of the confirmation screen with the word numbers their labels show.
async function confirmFields(inst) {
  return inst.run(`return [...document.querySelectorAll("#confirm-fields label")].map((l) =>
    [l.querySelector("input").id, Number(/\\d+/.exec(l.querySelector("span").textContent)[0])])`);
}

// A letter more, so it is no longer the word (no word of the list ends in q).
const misspelt = (w) => w + "q";

test("signing up shows the recovery words, and their confirmation opens the drive window", async () => {
  await step("signup", async () => {
    assert.equal((await first.stage()).stage, "signed-out");
    await first.click("tab-signup");
    await first.type("signin-user", username);
    await first.type("signin-password", password);
    await first.click("signin-submit");
    await first.waitForScreen("words");
    assert.equal((await first.stage()).stage, "first-device");
    assert.equal((await first.stage()).username, username);
    // The password field is emptied once the answer came.
    assert.equal(await first.run(`return document.getElementById("signin-password").value`), "");
  });
  await step("words", async () => {
    words = await first.run(`return [...document.querySelectorAll("#word-grid li")].map((li) => li.textContent)`);
    assert.equal(words.length, 24);
    for (const w of words) assert.match(w, /^[a-z]+$/);
    await first.click("words-next");
    await first.waitForScreen("confirm");
  });
  await step("confirm-wrong", async () => {
    const fields = await confirmFields(first);
    assert.equal(fields.length, 3);
    const numbers = fields.map(([, n]) => n);
    assert.deepEqual(numbers, [...numbers].sort((a, b) => a - b));
    for (const [i, [id, n]] of fields.entries()) await first.type(id, i === 1 ? misspelt(words[n - 1]) : words[n - 1]);
    await first.click("confirm-submit");
    assert.equal(await first.errorText("confirm-error"), "The words do not match. Check the words you wrote down.");
    assert.equal(await first.screen(), "confirm");
    assert.equal((await first.stage()).stage, "first-device");
  });
  await step("confirm-right", async () => {
    // Blanks around a word and capitals do not matter.
    for (const [id, n] of await confirmFields(first)) await first.type(id, ` ${words[n - 1].toUpperCase()} `);
    await first.click("confirm-submit");
    await first.waitForScreen("ridez", 30000);
    const view = await first.stage();
    assert.equal(view.stage, "ready");
    assert.equal(view.username, username);
    assert.ok(view.address.startsWith(`${username}@`), view.address);
    // The words left the page with the first-device stage.
    assert.equal(await first.run(`return document.querySelectorAll("#word-grid li, #confirm-fields input").length`), 0);
  });
});

test("a restart restores the stored sign-in and shows the drive window without signing in", async () => {
  assert.equal(words.length, 24, "the sign-up road ran first");
  // What a download cut off by the end of the process leaves: an unlocked
  // marker and the partial file it names.
  const parts = join(first.home, ".local/share/com.dalvem.kovra.ridez/parts");
  const token = "0123456789abcdef0123456789abcdef";
  const partial = join(first.home, `.${token}.qel-part`);
  mkdirSync(parts, { recursive: true });
  writeFileSync(partial, "half a file");
  writeFileSync(join(parts, token), partial);
  await first.restart();
  await step("restart", async () => {
    await first.waitForScreen("ridez", 30000);
    const view = await first.stage();
    assert.equal(view.stage, "ready");
    assert.equal(view.username, username);
    assert.deepEqual(await first.run("return [innerWidth, innerHeight]"), [1180, 760]);
  });
  await step("leftover download cleaned", async () => {
    const end = Date.now() + 10000;
    while ((existsSync(partial) || existsSync(join(parts, token))) && Date.now() < end)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(existsSync(partial), false);
    assert.equal(existsSync(join(parts, token)), false);
  });
});

test("a second computer signs in and recovers the account with the words", async () => {
  assert.equal(words.length, 24, "the sign-up road ran first");
  const second = await Instance.start({ server, name: "second" });
  try {
    await second.step("signin", async () => {
      assert.equal(await second.screen(), "signin");
      await second.type("signin-user", username);
      await second.type("signin-password", password);
      await second.click("signin-submit");
      await second.waitForScreen("pairing");
      assert.equal((await second.stage()).stage, "needs-pairing");
      await second.click("pair-words");
      await second.waitForScreen("recover");
    });
    await second.step("recover-invalid", async () => {
      const wrong = [...words.slice(0, 23), misspelt(words[23])].join(" ");
      await second.type("recover-words", wrong);
      await second.click("recover-submit");
      assert.equal(
        await second.errorText("recover-error"),
        "These words are not valid. Type the 24 words in order, with spaces between them."
      );
      // The text stays for the person to mend.
      assert.equal(await second.run(`return document.getElementById("recover-words").value`), wrong);
      assert.equal((await second.stage()).stage, "needs-pairing");
    });
    await second.step("recover", async () => {
      await second.type("recover-words", words.join(" "));
      await second.click("recover-submit");
      await second.waitForScreen("ridez", 30000);
      const view = await second.stage();
      assert.equal(view.stage, "ready");
      assert.equal(view.username, username);
      assert.equal(await second.run(`return document.getElementById("recover-words").value`), "");
    });
    // Recovery left the second computer alone on the device list: the first
    // one learns from its event stream that it was removed.
    await step("removed", async () => {
      await first.waitForScreen("notice", 30000);
      assert.equal((await first.stage()).stage, "removed");
      assert.equal(await first.text("notice-title"), "This computer was removed from your account");
      // "Add it again" leads to the pairing screen, as for any new computer.
      await first.click("notice-retry");
      await first.waitForScreen("pairing");
      assert.equal((await first.stage()).stage, "needs-pairing");
    });
  } finally {
    await second.stop();
  }
});
