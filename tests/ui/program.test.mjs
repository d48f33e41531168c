// The real program under Xvfb, driven by WebKitWebDriver, against the loopback
// test server: the page loads under its security policy at the configured
// window size, and commands go through the bridge.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, startServer } from "./driver.mjs";

const uiDir = process.env.KOVRA_UI_DIR;
const artifacts = process.env.UI_ARTIFACTS || join(tmpdir(), "ui-artifacts");

let server;
let driver;
let home;
let state;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  server = await startServer(state);
  home = mkdtempSync(join(tmpdir(), "ridez-home-"));
  driver = await Driver.start({ LANGUAGE: "en" });
  await driver.open(home, ["--server", server.url]);
});

after(async () => {
  await driver?.stop();
  server?.stop();
  for (const dir of [home, state]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// Runs one step; when it fails, the window's picture is kept beside the log.
async function step(name, body) {
  try {
    await body();
  } catch (e) {
    try {
      mkdirSync(artifacts, { recursive: true });
      const png = await driver.screenshot();
      writeFileSync(join(artifacts, `${name}.png`), Buffer.from(png, "base64"));
    } catch (_) {
      // A window that cannot be pictured does not hide the failure.
    }
    throw e;
  }
}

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
// the script files themselves.
function expectedPolicy() {
  const hashes = scripts(uiDir)
    .map((rel) => "/" + rel)
    .sort()
    .map((p) => `'sha256-${createHash("sha256").update(readFileSync(join(uiDir, p))).digest("base64")}'`);
  return [
    "default-src 'self'",
    "img-src 'self' data: zovuroze: http://zovuroze.localhost",
    "media-src zovuroze: http://zovuroze.localhost",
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
    assert.ok(existsSync(join(home, ".local/share/com.dalvem.kovra.ridez")));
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
    assert.equal(policy, expectedPolicy());
    assert.equal(ran, false);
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
