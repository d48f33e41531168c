// The page in WebKitGTK against a fake core: every answer and event comes
// from the records that the shell's tests wrote from the real commands, and
// the page's timers run on a clock that only the test moves. One browser per
// test file; the helpers every screen's tests use.
import { before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Driver } from "../driver.mjs";
import { readRecords, servePage } from "../fake/page.mjs";

const artifacts = process.env.UI_ARTIFACTS || join(tmpdir(), "ui-artifacts");
export const records = readRecords(process.env.KOVRA_UI_RECORDS);
export const ok = (name) => JSON.parse(records[name]).ok;
export const err = (name) => JSON.parse(records[name]).err;

let site;
let display;
export let driver;

// A display of this file's own: files run side by side, and a window that
// shows up on a shared display takes the focus from the other's, whose page
// then closes its menus as on any blur.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let out = "";
    x.once("error", reject);
    x.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
    x.stdio[3].on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve({ name: `:${out.trim()}`, stop: () => x.kill() });
    });
  });
}

before(async () => {
  site = await servePage({ uiDir: process.env.KOVRA_UI_DIR, bridge: process.env.KOVRA_BRIDGE, records,
    video: fileURLToPath(new URL("../../fixtures/media/video.mp4", import.meta.url)) });
  display = await startDisplay();
  // Painted on the CPU, as the program paints under a display whose only GL
  // is a software one: painting "on the GPU" through Xvfb's llvmpipe now and
  // then crashed the browser's web process in the driver.
  driver = await Driver.start({ NO_AT_BRIDGE: "1", DISPLAY: display.name,
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? "1" });
  await driver.openBrowser(process.env.MINIBROWSER);
});

// The page called only commands the program has.
afterEach(async () => {
  assert.deepEqual(await driver.run("return typeof __FAKE__ === 'undefined' ? [] : __FAKE__.strays"), []);
});

after(async () => {
  await driver?.stop();
  display?.stop();
  site?.close();
});

// Whether the videos' addresses answer with a video that plays.
export const playableVideos = (on) => {
  site.videos = on;
};

// Runs one step; when it fails, the window's picture is kept beside the log.
export async function step(name, body) {
  try {
    await body();
  } catch (e) {
    try {
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `page-${name}.png`), Buffer.from(await driver.screenshot(), "base64"));
    } catch (_) {
      // A window that cannot be pictured does not hide the failure.
    }
    throw e;
  }
}

// Loads the page afresh with the first answers of its commands, and waits
// until its start has shown a screen.
export async function load(answers, now) {
  const q = new URLSearchParams(answers);
  if (now !== undefined) q.set("now", String(now));
  await driver.go(`${site.url}/index.html?${q}`);
  await driver.waitFor("return typeof SCREENS !== 'undefined' && SCREENS.some((s) => !$(s).hidden)");
}

export const shown = () => driver.run("return SCREENS.filter((s) => !$(s).hidden)");
export const text = (id) => driver.run("return $(arguments[0]).textContent", [id]);
export const hidden = (id) => driver.run("return $(arguments[0]).hidden", [id]);
export const tr = (key, lang = "en") => driver.run("return RidezI18n.TABLES[arguments[1]][arguments[0]]", [key, lang]);
export const calls = () => driver.run("return __FAKE__.calls");
export const answer = (cmd, ...names) => driver.run("__FAKE__.answer(...arguments)", [cmd, ...names]);
export const click = (id) => driver.run("$(arguments[0]).click()", [id]);
export const type = (id, value) => driver.run("$(arguments[0]).value = arguments[1]", [id, value]);
// Lets the page's promises settle and its timers due within `ms` run. The
// driver's own time limit of a script is a timer on the page's clock too, so
// the clock moves in steps shorter than it.
export async function advance(ms = 0) {
  do {
    const part = Math.min(ms, 10000);
    await driver.runAsync("const done = arguments[1]; __FAKE__.advance(arguments[0]).then(() => done(true))", [part]);
    ms -= part;
  } while (ms > 0);
}
export const release = () => driver.runAsync("const done = arguments[0]; __FAKE__.release().then(() => done(true))");


// Runs `body` with the window sized so that the page gets `width` × `height`,
// as the program's window of that size gives it; the browser's own bars are
// added on. The window's size is put back after, unless `body` failed: the
// failure's picture shows the window as it was.
export async function atSize(width, height, body) {
  const [ow, oh] = await driver.run("return [outerWidth, outerHeight]");
  for (let i = 0; i < 3; i++) {
    const [w, h, cw, ch] = await driver.run("return [innerWidth, innerHeight, outerWidth, outerHeight]");
    if (w === width && h === height) break;
    await driver.setRect({ width: cw + width - w, height: ch + height - h });
    await landed(`innerWidth !== ${w} || innerHeight !== ${h}`);
  }
  assert.deepEqual(await driver.run("return [innerWidth, innerHeight]"), [width, height]);
  await body();
  await driver.setRect({ width: ow, height: oh });
  await landed(`outerWidth === ${ow} && outerHeight === ${oh}`);
}

// A size set on the window reaches the page a moment later, later still on a
// busy machine. One that never comes is left to the check after it to report.
const landed = (check) => driver.waitFor(`return ${check}`, 5000).catch(() => {});

// The boxes of what `css` finds, and whether two of them overlap.
export const boxes = (css) =>
  driver.run(`return [...document.querySelectorAll(arguments[0])].filter((n) => n.getClientRects().length).map((n) => {
    const b = n.getBoundingClientRect();
    return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
  })`, [css]);
export const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
// How many lines the text of each element that `css` finds takes.
export const lines = (css) =>
  driver.run(`return [...document.querySelectorAll(arguments[0])].map((n) => {
    const range = document.createRange();
    range.selectNodeContents(n);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size;
  })`, [css]);
