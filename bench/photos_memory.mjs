// The Photos pane of the real program under Xvfb against ridez-testserver:
// for each library size in PHOTOS (default 2000 and 10000), a fresh account
// backs up a Pictures folder of that many photos, opens the timeline and
// scrolls it to the end a pane at a time, waiting at each step until the
// tiles in view show their thumbnails, as a person looking at them would.
// Prints the web process's memory after opening and after the scroll, and
// photos_grid_memory_ratio (goal <= 1.5) per size.
// Run by `make bench` under a display of its own (tests/ui/xsession.sh), with
// KOVRA_RIDEZ, RIDEZ_TESTSERVER and WEBKIT_WEBDRIVER set as for the UI tests.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { Instance } from "../tests/ui/instances.mjs";
import { webRss } from "./web_memory.mjs";

const SIZES = (process.env.PHOTOS || "2000,10000").split(",").map(Number).filter((n) => n > 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (b) => (b / 1e6).toFixed(0);

// The test server keeps its state in memory: with a state folder it writes
// the whole state after every request, which a library of thousands of
// uploads makes slow.
function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.RIDEZ_TESTSERVER, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    let text = "";
    child.once("error", reject);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ url: `http://127.0.0.1:${text.split("\n")[0].trim()}`, stop: () => child.kill() });
    });
  });
}

async function waitUntil(what, check, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(1000);
  }
}

// Photos of 640 × 480 drawn by the window's own canvas, a few different
// ones, each file made unique by bytes after its end (which decoders skip),
// taken six hours apart: four a day, as a library of years has them.
async function makePictures(inst, folder, n) {
  const bases = await inst.driver.run(`const out = [];
    for (let k = 0; k < 12; k++) {
      const c = document.createElement("canvas");
      c.width = 640; c.height = 480;
      const g = c.getContext("2d");
      const grad = g.createLinearGradient(0, 0, 640, 480);
      grad.addColorStop(0, "hsl(" + (k * 30) + ", 70%, 55%)");
      grad.addColorStop(1, "hsl(" + (k * 30 + 140) + ", 60%, 35%)");
      g.fillStyle = grad; g.fillRect(0, 0, 640, 480);
      const px = g.getImageData(0, 0, 640, 480);
      for (let i = 0; i < px.data.length; i += 4) {
        const d = (Math.random() - 0.5) * 40;
        px.data[i] += d; px.data[i + 1] += d; px.data[i + 2] += d;
      }
      g.putImageData(px, 0, 0);
      out.push(c.toDataURL("image/jpeg", 0.85).split(",")[1]);
    }
    return out;`);
  const pictures = bases.map((b) => Buffer.from(b, "base64"));
  mkdirSync(folder, { recursive: true });
  const now = Date.now() / 1000;
  for (let i = 0; i < n; i++) {
    const tail = Buffer.alloc(8);
    tail.writeUInt32BE(i, 0);
    const file = join(folder, `IMG_${String(i).padStart(5, "0")}.jpg`);
    writeFileSync(file, Buffer.concat([pictures[i % pictures.length], tail]));
    const when = now - i * 6 * 3600;
    utimesSync(file, when, when);
  }
}

// One step of the scroll to the end: the pane moves on by its height (none
// on the first step), and the step waits (within a bound) until every tile
// in view shows its thumbnail. Answers whether the end was reached.
const STEP = `const done = arguments[1];
  const pane = document.getElementById("photos");
  const frames = (n) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
  const shown = () => {
    const view = pane.getBoundingClientRect();
    return [...document.querySelectorAll("#photos-grid .ptile")].every((t) => {
      const r = t.getBoundingClientRect();
      if (r.bottom < view.top || r.top > view.bottom) return true;
      const img = t.querySelector(".ptile-img");
      return !img.hidden && img.complete;
    });
  };
  (async () => {
    if (arguments[0]) pane.scrollTop += pane.clientHeight;
    const end = performance.now() + 10000;
    await frames(2);
    while (!shown() && performance.now() < end) await new Promise((r) => setTimeout(r, 50));
    done(pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1);
  })();`;

async function scrollToEnd(inst) {
  let first = true;
  while (!(await inst.driver.runAsync(STEP, [!first]))) first = false;
}

async function measure(server, n) {
  const homes = process.env.KOVRA_TEST_HOMES || homedir();
  mkdirSync(homes, { recursive: true });
  // Not under /tmp: the backup refuses folders in system places.
  const home = mkdtempSync(join(homes, "ridez-bench-photos-"));
  const inst = await Instance.start({ server, name: `bench-${n}`, home, env: { LANGUAGE: "en", NO_AT_BRIDGE: "1" } });
  try {
    await inst.signUp(`bench${n}`, "a long enough benchmark password");
    await makePictures(inst, join(home, "Pictures"), n);
    const view = await inst.invoke("backup_view", {});
    const pictures = view.ok.suggested.find((f) => f.shown === "~/Pictures");
    await inst.invoke("backup_folder_add", { id: pictures.id });
    const t0 = Date.now();
    await waitUntil(`${n} photos backed up`, async () => {
      const got = await inst.invoke("photos_library", {});
      return got.ok && got.ok.own.length >= n;
    }, 3 * 3600 * 1000);
    console.error(`photos_memory: ${n} photos backed up in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    await inst.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    await inst.driver.waitFor(`return photos.tiles.length >= ${n} && !!document.querySelector("#photos-grid .ptile")`, 60000);
    await sleep(3000);
    const opened = webRss(inst.pid());
    await scrollToEnd(inst);
    await sleep(3000);
    const scrolled = webRss(inst.pid());
    console.log(`photos_grid_memory_mb real ${n} opened ${mb(opened)} scrolled ${mb(scrolled)}`);
    console.log(`photos_grid_memory_ratio real ${n} ${(scrolled / opened).toFixed(2)} (goal <= 1.5)`);
  } finally {
    await inst.stop();
  }
}

const server = await startServer();
try {
  for (const n of SIZES) await measure(server, n);
} finally {
  server.stop();
}
