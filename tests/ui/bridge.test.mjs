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
  vm.runInNewContext(source, { window, console: { error: (e) => errors.push(e) } });
  return { bridge: window.__RIDEZ__, posted, errors, window };
}

test("a command's answer resolves and its error text rejects", async () => {
  const { bridge, posted } = load((m) =>
    m.cmd === "good" ? JSON.stringify({ ok: { n: m.args.n } }) : JSON.stringify({ err: "Olmadı." })
  );
  assert.deepEqual(plain(await bridge.invoke("good", { n: 3 })), { n: 3 });
  await assert.rejects(bridge.invoke("bad"), (e) => e === "Olmadı.");
  assert.deepEqual(plain(posted[1]), { cmd: "bad", args: {} });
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
  vm.runInNewContext(`((RIDEZ_VERSION, RIDEZ_MEDIA) => {\n${source}\n})("0.1.10", "http://127.0.0.1:4000");`, { window, console });
  assert.equal(window.__RIDEZ__.version, "0.1.10");
  assert.equal(window.__RIDEZ__.mediaOrigin, "http://127.0.0.1:4000");
  assert.equal(load(() => "{}").bridge.version, null);
  assert.equal(load(() => "{}").bridge.mediaOrigin, null);
});
