// The Photos pane in WebKitGTK against the fake core with the library of
// 10,000 photos, each against a bare page that draws the same 10,000 tiles
// as plain elements of one grid: the click on "photos" to the first tile
// drawn, and scrolling to the end a pane at a time; and the web process's
// memory after that scroll against after opening. Prints
// photos_grid_open_ratio (goal <= 1), photos_grid_scroll_ratio (goal <= 2)
// and photos_grid_memory_ratio (goal <= 1.5).
// Run by `make bench` under a display of its own (tests/ui/xsession.sh).
import { createServer } from "node:http";
import { Driver } from "../tests/ui/driver.mjs";
import { readRecords, servePage } from "../tests/ui/fake/page.mjs";
import { webRss } from "./web_memory.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const NOW = 1795100400000;
const READY = {
  ui_language: "ui_language.en", stage: "confirm_words.ready", summary: "window.summary",
  folder: "window.folder.root", photo_thumbnail: "photo.thumbnail", photo_placeholders: "photo.placeholders",
  photos_library: "photos.library.large",
};

const records = readRecords(process.env.KOVRA_UI_RECORDS);
const site = await servePage({ uiDir: process.env.KOVRA_UI_DIR, bridge: process.env.KOVRA_BRIDGE, records });

// The same tiles as plain elements: a square per photo in one grid, as wide
// as the Photos grid's default size, in a pane of the Photos pane's own size
// (its outer width and height given in the address), so that both lay out the
// tiles in as many columns and scroll a pane of the same height.
const tiles = JSON.parse(records["photos.library.large"]).ok.own.length;
const bare = (width, height) => `<!doctype html><html><head><style>
  html, body { margin: 0; height: 100%; }
  #pane { width: ${width}px; height: ${height}px; overflow: auto; }
  #grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(120px, 1fr)); gap: 3px; padding: 20px; }
  .t { aspect-ratio: 1; background: #3a9fbe; }
</style></head><body><div id="pane"><div id="grid"></div></div></body></html>`;
const bareSite = createServer((req, res) => {
  const size = new URL(req.url, "http://x").searchParams;
  const px = (name) => Math.max(1, Math.floor(Number(size.get(name)) || 600));
  res.writeHead(200, { "content-type": "text/html" }).end(bare(px("width"), px("height")));
});
await new Promise((r) => bareSite.listen(0, "127.0.0.1", r));
let bareUrl = null;

const driver = await Driver.start({ NO_AT_BRIDGE: "1" });
await driver.openBrowser(process.env.MINIBROWSER);

// Two frames after the change: the one that lays it out and the one that shows it.
const FRAMES = "const frames = (n) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });";

async function openPhotos() {
  await driver.go(`${site.url}/index.html?${new URLSearchParams({ ...READY, now: String(NOW) })}`);
  await driver.waitFor("return typeof SCREENS !== 'undefined' && !$('ridez').hidden");
  return driver.runAsync(`${FRAMES} const done = arguments[0];
    const t0 = performance.now();
    document.querySelector('.nav-item[data-view="photos"]').click();
    const wait = () => {
      const tile = document.querySelector('#photos-grid .ptile');
      if (tile && tile.getBoundingClientRect().width > 0) frames(1).then(() => done(performance.now() - t0));
      else requestAnimationFrame(wait);
    };
    wait();`);
}

async function openBare() {
  await driver.go(bareUrl);
  return driver.runAsync(`${FRAMES} const n = arguments[0]; const done = arguments[1];
    const t0 = performance.now();
    const grid = document.getElementById('grid');
    const list = [];
    for (let i = 0; i < n; i++) { const d = document.createElement('div'); d.className = 't'; list.push(d); }
    grid.replaceChildren(...list);
    frames(2).then(() => done(performance.now() - t0));`, [tiles]);
}

// A pane at a time to the end, two frames after each step.
const SCROLL = `${FRAMES} const done = arguments[0]; const pane = arguments[1];
  const t0 = performance.now();
  const stepDown = () => {
    if (pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1) return done(performance.now() - t0);
    pane.scrollTop += pane.clientHeight;
    frames(2).then(stepDown);
  };
  stepDown();`;

async function scrollPhotos() {
  await openPhotos();
  return driver.runAsync(SCROLL.replace("arguments[1]", "document.getElementById('photos')"));
}

async function scrollBare() {
  await openBare();
  return driver.runAsync(SCROLL.replace("arguments[1]", "document.getElementById('pane')"));
}

// The web process after opening the 10,000 photos, and after a scroll to
// their end: what the scroll left held.
async function memory() {
  await openPhotos();
  await new Promise((r) => setTimeout(r, 2000));
  const opened = webRss(driver.child.pid);
  await driver.runAsync(SCROLL.replace("arguments[1]", "document.getElementById('photos')"));
  await new Promise((r) => setTimeout(r, 2000));
  return [opened, webRss(driver.child.pid)];
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
async function measure(run) {
  const out = [];
  for (let i = 0; i < ROUNDS; i++) out.push(await run());
  return median(out);
}

try {
  await openPhotos(); // warm the caches of both
  const pane = await driver.run("const pane = document.getElementById('photos'); return [pane.offsetWidth, pane.offsetHeight]");
  bareUrl = `http://127.0.0.1:${bareSite.address().port}/?width=${pane[0]}&height=${pane[1]}`;
  await openBare();
  const open = await measure(openPhotos);
  const openBareMs = await measure(openBare);
  const scroll = await measure(scrollPhotos);
  const scrollBareMs = await measure(scrollBare);
  const [opened, scrolled] = await memory();
  console.log(`photos_grid_open_ms ${open.toFixed(1)} bare ${openBareMs.toFixed(1)}`);
  console.log(`photos_grid_scroll_ms ${scroll.toFixed(1)} bare ${scrollBareMs.toFixed(1)}`);
  console.log(`photos_grid_open_ratio ${(open / openBareMs).toFixed(2)} (goal <= 1)`);
  console.log(`photos_grid_scroll_ratio ${(scroll / scrollBareMs).toFixed(2)} (goal <= 2)`);
  const mb = (b) => (b / 1e6).toFixed(0);
  console.log(`photos_grid_memory_mb opened ${mb(opened)} scrolled ${mb(scrolled)}`);
  console.log(`photos_grid_memory_ratio ${(scrolled / opened).toFixed(2)} (goal <= 1.5)`);
} finally {
  await driver.stop();
  site.close();
  bareSite.close();
}
