// The bridge object as the page sees it, run over a stand-in for the web
// view's message channel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

// Objects made inside the page's realm compared by their JSON form.
const plain = (v) => JSON.parse(JSON.stringify(v));

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../src/main/bridge.js"), "utf8");

function load(reply) {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        ridez: {
          postMessage(message) {
            posted.push(message);
            return Promise.resolve(reply(message));
          },
        },
      },
    },
  };
  const errors = [];
  vm.runInNewContext(source, { window, crypto, console: { error: (e) => errors.push(e) } });
  return { bridge: window.__RIDEZ__, posted, errors, window };
}

test("a command's answer resolves and its error text rejects", async () => {
  const { bridge, posted } = load((m) =>
    m.cmd === "good" ? JSON.stringify({ ok: { n: m.args.n } }) : JSON.stringify({ err: "Olmadı." })
  );
  assert.deepEqual(plain(await bridge.invoke("good", { n: 3 })), { n: 3 });
  await assert.rejects(bridge.invoke("bad"), (e) => e === "Olmadı.");
  assert.deepEqual(plain({ cmd: posted[1].cmd, args: posted[1].args }), { cmd: "bad", args: {} });
  assert.notEqual(posted[0].call, posted[1].call);
});

// A command that takes longer replies with nothing; the program then tells
// the page to collect the answer, which comes as the reply to that message.
test("a later answer is collected, once, by the call it belongs to", async () => {
  const later = new Map();
  const { bridge, posted, window } = load((m) => (m.collect !== undefined ? later.get(m.collect) ?? null : null));
  const first = bridge.invoke("family_invitation", { family: "f" });
  const second = bridge.invoke("family_answer", { family: "f", action: "accept" });
  const [one, two] = posted.map((m) => m.call);
  later.set(two, JSON.stringify({ ok: "joined" }));
  later.set(one, JSON.stringify({ err: "Olmadı." }));
  window.__RIDEZ__.collect(two);
  assert.equal(await second, "joined");
  window.__RIDEZ__.collect(one);
  await assert.rejects(first, (e) => e === "Olmadı.");
  // Settled calls, and ids of no call (another document's), collect nothing.
  const sent = posted.length;
  for (const id of [one, two, "elsewhere.1"]) window.__RIDEZ__.collect(id);
  assert.equal(posted.length, sent);
});

test("a collection that finds no answer yet leaves the call waiting", async () => {
  let ready = null;
  const { bridge, posted, window } = load((m) => (m.collect !== undefined ? ready : null));
  let settled = false;
  const answer = bridge.invoke("family_view", { refresh: true }).then((v) => ((settled = true), v));
  window.__RIDEZ__.collect(posted[0].call);
  await new Promise((r) => setImmediate(r));
  assert.equal(settled, false);
  ready = JSON.stringify({ ok: { status: "member" } });
  window.__RIDEZ__.collect(posted[0].call);
  assert.deepEqual(plain(await answer), { status: "member" });
});

test("the calls of two documents have different ids", () => {
  const ids = [load(() => "{}"), load(() => "{}")].map(({ bridge, posted }) => {
    bridge.invoke("stage");
    return posted[0].call;
  });
  assert.notEqual(ids[0], ids[1]);
});

test("a null answer resolves as null, not as a failure", async () => {
  const { bridge } = load(() => JSON.stringify({ ok: null }));
  assert.equal(await bridge.invoke("start_view"), null);
});

test("events reach their listeners in order; a failing listener stops no other", () => {
  const { bridge, errors } = load(() => "{}");
  const seen = [];
  bridge.listen("tree", () => {
    throw new Error("listener broke");
  });
  const stop = bridge.listen("tree", (p) => seen.push(["a", p]));
  bridge.listen("stage", (p) => seen.push(["stage", p.stage]));
  bridge.deliver("tree", 1);
  bridge.deliver("stage", { stage: "ready" });
  bridge.deliver("tree", 2);
  stop();
  bridge.deliver("tree", 3);
  bridge.deliver("nobody-listens", {});
  assert.deepEqual(seen, [["a", 1], ["stage", "ready"], ["a", 2]]);
  assert.equal(errors.length, 3);
});

test("the object cannot be replaced by the page", () => {
  const { window, bridge } = load(() => "{}");
  assert.throws(() => {
    "use strict";
    window.__RIDEZ__ = {};
  });
  assert.equal(window.__RIDEZ__, bridge);
  assert.ok(Object.isFrozen(bridge));
});

test("a media address carries the token as its path", () => {
  const { bridge } = load(() => "{}");
  assert.equal(bridge.convertFileSrc("abc_-DEF", "zovuroze"), "zovuroze://localhost/abc_-DEF");
});

test("the program's version and media origin are values of the object, null when the program gave none", () => {
  // The program runs the bridge inside a function that passes them in.
  const window = { webkit: { messageHandlers: { ridez: { postMessage: () => Promise.resolve("{}") } } } };
  vm.runInNewContext(`((RIDEZ_VERSION, RIDEZ_MEDIA) => {\n${source}\n})("0.1.10", "http://127.0.0.1:4000");`, { window, crypto, console });
  assert.equal(window.__RIDEZ__.version, "0.1.10");
  assert.equal(window.__RIDEZ__.mediaOrigin, "http://127.0.0.1:4000");
  assert.equal(load(() => "{}").bridge.version, null);
  assert.equal(load(() => "{}").bridge.mediaOrigin, null);
});
