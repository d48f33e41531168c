// The Photos pane of the real program under Xvfb against ridez-testserver:
// for each library size in PHOTOS (default 2000 and 10000), a fresh account
// backs up a Pictures folder of that many distinct photos, opens the
// timeline and scrolls it to the end, back to the top and to the end again a
// pane at a time, waiting at each step until the tiles in view show their
// thumbnails, as a person looking at them would, TRIPS times (5 unless
// set), then leaves Photos. Prints the web process's memory after opening,
// after each trip and after leaving, photos_grid_memory_ratio (the first trip
// against opening, goal <= 1.5) and photos_grid_memory_second_trip (the
// second trip against the first, goal <= 1) per size; and the same of the
// program's own process, photos_program_memory_mb per trip and
// photos_program_memory_last_trip (the last trip against the first, goal
// <= 1.2).
// With BENCH_PICTURES set, the photos are drawn once into
// $BENCH_PICTURES/<size> and copied from there by later runs: drawing them
// takes longer than the scrolls.
// Then the Add photos picker of a new album over the same library: the time
// from the click to its first tiles, then scrolled to its end and closed:
// photos_picker_memory_ratio (at the end and closed, against before it
// opened).
// With BENCH_SHOTS set, the window after each trip is kept there as a PNG.
// Run by `make bench` under a display of its own (tests/ui/xsession.sh), with
// KOVRA_RIDEZ, RIDEZ_TESTSERVER and WEBKIT_WEBDRIVER set as for the UI tests.
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { Instance } from "../tests/ui/instances.mjs";
import { ownRss, webRss } from "./web_memory.mjs";

const TRIPS = Math.max(3, Number(process.env.TRIPS || 5));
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

// Photos of 640 × 480 drawn by the window's own canvas, each its own
// picture (its own colours, shapes and number, so that no two thumbnails or
// placeholders are alike), taken six hours apart as the EXIF date and the
// file's time say: four a day, as a library of years has them.
const DRAW = `const [from, count] = arguments;
  const c = document.createElement("canvas");
  c.width = 640; c.height = 480;
  const g = c.getContext("2d");
  let seed = 0;
  const rnd = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
  const out = [];
  for (let i = from; i < from + count; i++) {
    seed = (i * 2654435761) >>> 0;
    const hue = (i * 137.508) % 360;
    const grad = g.createLinearGradient(0, 0, 640 * rnd(), 480);
    grad.addColorStop(0, "hsl(" + hue + ", 70%, 55%)");
    grad.addColorStop(1, "hsl(" + ((hue + 60 + 180 * rnd()) % 360) + ", 60%, 30%)");
    g.fillStyle = grad; g.fillRect(0, 0, 640, 480);
    for (let k = 0; k < 14; k++) {
      g.fillStyle = "hsla(" + Math.floor(360 * rnd()) + ", 75%, " + Math.floor(25 + 50 * rnd()) + "%, 0.8)";
      g.beginPath();
      if (k % 2) g.arc(640 * rnd(), 480 * rnd(), 10 + 90 * rnd(), 0, 2 * Math.PI);
      else g.rect(640 * rnd(), 480 * rnd(), 20 + 200 * rnd(), 20 + 150 * rnd());
      g.fill();
    }
    g.fillStyle = "white"; g.font = "bold 120px sans-serif";
    g.fillText(String(i), 40 + 200 * rnd(), 160 + 250 * rnd());
    out.push(c.toDataURL("image/jpeg", 0.85).split(",")[1]);
  }
  return out;`;

// An APP1 segment with only the date the photo was taken (DateTimeOriginal
// in the Exif IFD, little-endian), put right after the JPEG's start.
function withDate(jpeg, when) {
  const d = new Date(when * 1000);
  const two = (v) => String(v).padStart(2, "0");
  const text = `${d.getUTCFullYear()}:${two(d.getUTCMonth() + 1)}:${two(d.getUTCDate())} ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}\0`;
  const tiff = Buffer.alloc(8 + 18 + 18 + 20);
  tiff.write("II", 0, "latin1");
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  // IFD0: one entry, the Exif IFD's offset.
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x8769, 10);
  tiff.writeUInt16LE(4, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18);
  tiff.writeUInt32LE(0, 22);
  // The Exif IFD: one entry, DateTimeOriginal as 20 ASCII bytes at 44.
  tiff.writeUInt16LE(1, 26);
  tiff.writeUInt16LE(0x9003, 28);
  tiff.writeUInt16LE(2, 30);
  tiff.writeUInt32LE(20, 32);
  tiff.writeUInt32LE(44, 36);
  tiff.writeUInt32LE(0, 40);
  tiff.write(text, 44, "latin1");
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]);
}

async function drawPictures(inst, folder, n) {
  mkdirSync(folder, { recursive: true });
  const now = Math.floor(Date.now() / 1000);
  for (let from = 0; from < n; from += 20) {
    const batch = await inst.driver.run(DRAW, [from, Math.min(20, n - from)]);
    batch.forEach((b64, k) => {
      const i = from + k;
      const when = now - i * 6 * 3600;
      const file = join(folder, `IMG_${String(i).padStart(5, "0")}.jpg`);
      writeFileSync(file, withDate(Buffer.from(b64, "base64"), when));
      utimesSync(file, when, when);
    });
  }
}

// The photos into `folder`: drawn there, or copied with their times from
// the kept set of that size, which is drawn first when there is none.
async function makePictures(inst, folder, n) {
  const kept = process.env.BENCH_PICTURES;
  if (!kept) return drawPictures(inst, folder, n);
  const set = join(kept, String(n));
  if (!existsSync(set)) {
    const drawing = `${set}.drawing-${process.pid}`;
    rmSync(drawing, { recursive: true, force: true });
    await drawPictures(inst, drawing, n);
    renameSync(drawing, set);
  }
  mkdirSync(folder, { recursive: true });
  for (const name of readdirSync(set)) {
    const to = join(folder, name);
    copyFileSync(join(set, name), to);
    const { atime, mtime } = statSync(join(set, name));
    utimesSync(to, atime, mtime);
  }
}

// One step of a scroll: the pane moves by its height, down for 1 and up for
// −1 (none on the first step), and the step waits (within a bound) until
// every tile in view shows its thumbnail. Answers whether the end in that
// direction was reached.
const STEP = `const [move, down, done] = arguments;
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
    pane.scrollTop += move * pane.clientHeight;
    const end = performance.now() + 10000;
    await frames(2);
    while (!shown() && performance.now() < end) await new Promise((r) => setTimeout(r, 50));
    done(down ? pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1 : pane.scrollTop <= 0);
  })();`;

// A trip through the whole timeline, to its end (down) or back to its top.
async function scroll(inst, down) {
  const by = down ? 1 : -1;
  let move = 0;
  while (!(await inst.driver.runAsync(STEP, [move, down]))) move = by;
}

// The Add photos picker of a new, empty album offers the whole library: its
// grid scrolled to the end a view at a time, each step waiting for the
// pictures in view; the web process's memory before it opens, at the end and
// after it closed.
const PICKER_STEP = `const [move, done] = arguments;
  const grid = document.querySelector("#family-sheet-body .picker-grid");
  const frames = (n) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
  const shown = () => {
    const view = grid.getBoundingClientRect();
    return [...grid.querySelectorAll(".picker-tile")].every((t) => {
      const r = t.getBoundingClientRect();
      if (r.bottom < view.top || r.top > view.bottom) return true;
      const img = t.querySelector("img");
      return !img.hidden && img.complete;
    });
  };
  (async () => {
    if (move) grid.scrollTop += grid.clientHeight;
    const end = performance.now() + 10000;
    await frames(2);
    while (!shown() && performance.now() < end) await new Promise((r) => setTimeout(r, 50));
    done(grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1);
  })();`;

async function pickerTrip(inst, n) {
  const made = await inst.invoke("album_create", { name: `Bench ${n}` });
  await inst.run(`document.querySelector('.nav-item[data-view="albums"]').click()`);
  await inst.driver.waitFor(`return typeof openAlbum === "function" && !!document.querySelector("#albums-page .album-card")`, 60000);
  await inst.run(`openAlbum(arguments[0])`, [made.ok.id]);
  await inst.driver.waitFor(`return !!document.getElementById("album-add")`, 60000);
  await sleep(3000);
  const before = webRss(inst.pid());
  // From the click to the first frame after the sheet holds its tiles.
  const openMs = await inst.driver.runAsync(`const done = arguments[0];
    const t0 = performance.now();
    document.getElementById("album-add").click();
    const wait = () => (document.querySelector("#family-sheet-body .picker-tile")
      ? requestAnimationFrame(() => done(performance.now() - t0)) : setTimeout(wait, 5));
    wait();`);
  const opened = await inst.run(`return document.getElementById("family-sheet-body").querySelectorAll("*").length`);
  console.log(`photos_picker_open_ms real ${n} ${openMs.toFixed(0)} (${opened} elements in the sheet)`);
  let move = false;
  while (!(await inst.driver.runAsync(PICKER_STEP, [move]))) move = true;
  await sleep(3000);
  const end = webRss(inst.pid());
  const elements = await inst.run(`return document.getElementById("family-sheet-body").querySelectorAll("*").length`);
  if (process.env.BENCH_SHOTS) {
    const png = Buffer.from(await inst.driver.screenshot(), "base64");
    writeFileSync(join(process.env.BENCH_SHOTS, `picker-${n}-end.png`), png);
  }
  await inst.run(`document.getElementById("family-sheet-close").click()`);
  await sleep(5000);
  const closed = webRss(inst.pid());
  console.log(`photos_picker_memory_mb real ${n} before ${mb(before)} end ${mb(end)} closed ${mb(closed)} ` +
    `(${elements} elements in the sheet at the end)`);
  console.log(`photos_picker_memory_ratio real ${n} ${(end / before).toFixed(2)}, closed ${(closed / before).toFixed(2)}`);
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
    const ownOpened = ownRss(inst.pid());
    // Down to the end, back to the top and down again, and so on: a later
    // trip should find the memory where the first left it.
    const trips = [];
    const own = [];
    for (let t = 0; t < TRIPS; t++) {
      await scroll(inst, t % 2 === 0);
      await sleep(3000);
      trips.push(webRss(inst.pid()));
      own.push(ownRss(inst.pid()));
      console.error(`photos_memory: ${n} trip ${t + 1}: web ${mb(trips[t])} MB, program ${mb(own[t])} MB`);
      if (process.env.BENCH_SHOTS) {
        mkdirSync(process.env.BENCH_SHOTS, { recursive: true });
        const png = Buffer.from(await inst.driver.screenshot(), "base64");
        writeFileSync(join(process.env.BENCH_SHOTS, `photos-${n}-trip-${trips.length}.png`), png);
      }
    }
    await inst.run(`document.querySelector('.nav-item[data-view="ridez"]').click()`);
    await sleep(5000);
    const left = webRss(inst.pid());
    const ownLeft = ownRss(inst.pid());
    console.log(`photos_grid_memory_mb real ${n} opened ${mb(opened)} trips ${trips.map(mb).join(" ")} left ${mb(left)}`);
    console.log(`photos_grid_memory_ratio real ${n} ${(trips[0] / opened).toFixed(2)} (goal <= 1.5)`);
    console.log(`photos_grid_memory_second_trip real ${n} ${(trips[2] / trips[0]).toFixed(2)} (goal <= 1)`);
    console.log(`photos_grid_memory_trips real ${n} ${trips.map((b) => (b / opened).toFixed(2)).join(" ")} (against opening)`);
    console.log(`photos_program_memory_mb real ${n} opened ${mb(ownOpened)} trips ${own.map(mb).join(" ")} left ${mb(ownLeft)}`);
    console.log(`photos_program_memory_last_trip real ${n} ${(own[own.length - 1] / own[0]).toFixed(2)} (goal <= 1.2)`);
    await pickerTrip(inst, n);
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
