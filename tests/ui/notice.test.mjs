// The real program under Xvfb with a mock notification daemon on its session
// bus: with notifications on and the window behind, an invitation from an
// account A does not know raises one desktop notification with the generic
// text, and a click on it brings the window forward and tells the page to
// open "Shared with me".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const python = process.env.KOVRA_PYTHON3 || "/usr/bin/python3";
const password = "a long enough password";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let a;
let b;

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  server = await startServer(state);
  a = await Instance.start({ server, name: "notified", env: { LANGUAGE: "en", KOVRA_NOTIFY_DAEMON: python } });
  b = await Instance.start({ server, name: "inviter" });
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

const hexOfId = (uuid) => uuid.replaceAll("-", "");
const xdotool = (...args) => execFileSync(process.env.XDOTOOL || "xdotool", args.map(String), { encoding: "utf8" }).trim();

// The mock daemon of A's session: its Notify calls, and a click on one.
function daemon(inst) {
  const bus = readFileSync(join(inst.home, ".bus"), "utf8").trim();
  const run = (...args) => execFileSync(python, [join(here, "notifyd.py"), bus, ...args.map(String)], { encoding: "utf8" });
  return {
    calls: () => run("calls").split("\n").filter(Boolean).map((l) => JSON.parse(l)),
    click: (id) => run("click", id),
  };
}

// One request to the core's JSON-lines harness.
function harness(op, args) {
  const out = execFileSync(process.env.CORE_HARNESS, { input: JSON.stringify({ op, ...args }) + "\n", encoding: "utf8" });
  const answer = JSON.parse(out.split("\n")[0]);
  assert.ok(!("err" in answer), `${op}: ${answer.err}`);
  return answer.ok;
}

async function testSwitch(method, path, body) {
  const r = await fetch(server.url + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(r.ok, `${method} ${path}: ${r.status}`);
  return r.status === 204 ? null : r.json();
}

// The account's notify card once its live loop has published it.
async function publishedCard(username) {
  const end = Date.now() + 30000;
  for (;;) {
    const held = await testSwitch("GET", `/test/notify/card?username=${username}`);
    if (held.card !== null) return held;
    if (Date.now() > end) throw new Error(`${username} published no notify card`);
    await sleep(100);
  }
}

// Whether X input focus is on the program's window.
const programHasFocus = (window) => xdotool("getwindowfocus", "-f") === window;

test("an invitation from B raises one desktop notification, and its click opens Shared with me", async () => {
  await a.step("sign-up", () => a.signUp("alice", password));
  await b.step("sign-up", () => b.signUp("bob", password));

  await a.step("notifications-on", async () => {
    assert.equal(ok(await a.invoke("notify_answer", { on: true })).on, true);
    await a.run(`window.__opened = []; window.__RIDEZ__.listen("notice-open", (p) => { window.__opened.push(p); });`);
  });

  const window = xdotool("search", "--sync", "--pid", a.pid(), "--onlyvisible", "--name", "^kovra Ridez$").split("\n")[0];
  await a.step("window-behind", async () => {
    // No window manager runs: the focus is set on the root window.
    xdotool("windowfocus", "--sync", xdotool("search", "--maxdepth", 0, "--name", ""));
    await a.driver.waitFor("return !document.hasFocus()");
    assert.equal(programHasFocus(window), false);
  });

  // B's side: the invitation's notice, sealed to A's card by the client's own
  // sealing code, as the server relays a copy for A's current generation.
  const alice = await publishedCard("alice");
  const bob = await testSwitch("GET", "/test/notify/card?username=bob");
  const cardHex = Buffer.from(alice.card, "base64url").toString("hex");
  const { sealed } = harness("notify_seal", {
    card: cardHex,
    identity_seed: randomBytes(32).toString("hex"),
    sender: hexOfId(bob.account),
    body: { t: 4, s: randomBytes(16).toString("hex"), k: 2, a: "Trip", g: "bob" },
    batch: randomBytes(16).toString("hex"),
    seq: 1,
    sent_ms: String(Date.now()),
  });
  await testSwitch("POST", "/test/events", {
    username: "alice",
    event: "notice",
    data: { b: Buffer.from(sealed, "hex").toString("base64url") },
  });

  const notifyd = daemon(a);
  const shown = await a.step("notify", async () => {
    const end = Date.now() + 20000;
    while (notifyd.calls().length === 0 && Date.now() < end) await sleep(100);
    // Long enough for a second call to have come, had there been one.
    await sleep(1000);
    const calls = notifyd.calls();
    assert.equal(calls.length, 1, JSON.stringify(calls));
    assert.equal(calls[0].summary, "kovra Ridez");
    assert.equal(calls[0].body, "Something new was shared with you.");
    assert.ok(calls[0].actions.includes("default"), JSON.stringify(calls[0].actions));
    // Nothing went to the page while the window was behind.
    assert.deepEqual(await a.run("return window.__opened"), []);
    return calls[0];
  });

  await a.step("click", async () => {
    notifyd.click(shown.id);
    await a.driver.waitFor("return window.__opened.length > 0");
    assert.deepEqual(await a.run("return window.__opened"), [{ to: "shared" }]);
    await a.driver.waitFor("return document.hasFocus()");
    assert.equal(programHasFocus(window), true);
  });
});
