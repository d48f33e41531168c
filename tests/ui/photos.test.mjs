// The Photos pane of the real program under Xvfb, driven by WebKitWebDriver:
// two instances on one test server. A's Pictures folder, a copy of the media
// fixtures, is backed up and becomes the timeline; A zooms, sizes, filters to
// videos, steps through the viewer, reads a photo's facts, plays a video's
// private copy in the viewer, marks a favorite, makes, fills,
// covers, renames, empties and deletes an album and trashes a photo; the zoom
// and size are there again after a restart. Then B joins A's family: A's
// "Add to album" does not offer the family album for a photo of the library,
// says that the album fills in its own view and opens that view; a picture
// of A's synced folder moved into the album shows in B's timeline with the
// family badge.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cpSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "../fixtures/media");
const password = "a long enough photos password";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let a;
let b;
let ownHomes;

// Folders in system places such as /tmp are refused as sources: the homes go
// where a person's would when the build folder is in one.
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
  server = await startServer(state);
  const homes = homesFolder();
  const home = mkdtempSync(join(homes, "ridez-photos-"));
  cpSync(fixtures, join(home, "Pictures"), { recursive: true });
  [a, b] = await Promise.all([
    Instance.start({ server, name: "photos", home }),
    Instance.start({ server, name: "photos-member", home: mkdtempSync(join(homes, "ridez-photos-member-")) }),
  ]);
});

after(async () => {
  await a?.stop();
  await b?.stop();
  server?.stop();
  for (const dir of [state, ownHomes]) if (dir) rmSync(dir, { recursive: true, force: true });
});

async function testSwitch(path, body) {
  const r = await fetch(server.url + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  assert.ok(r.ok, `POST ${path}: ${r.status}`);
}

async function waitUntil(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(150);
  }
}

// A click as a person's; a part of the pane drawn again under the pointer
// (a change's event reads the library again) is found again.
async function press(inst, css) {
  const end = Date.now() + 10000;
  for (;;) {
    try {
      // A day far from the view is skipped by layout until it is scrolled to.
      await inst.driver.run("const e = document.querySelector(arguments[0]); if (e) e.scrollIntoView({ block: 'center' })", [css]);
      return await inst.driver.clickOn(css);
    } catch (e) {
      if (Date.now() > end || !/stale element|no such element|not interactable/.test(e.message)) throw e;
      await sleep(100);
    }
  }
}

// The album is read again after each change and its grid drawn anew: a press
// that lands on the grid just let go is pressed again until the tile is chosen.
async function choose(inst, css) {
  await waitUntil(`${css} chosen`, async () => {
    await press(inst, css);
    return inst.run("return !!document.querySelector(arguments[0])?.classList.contains('chosen')", [css]);
  });
}

const t = (inst, key, vars) => inst.run("return t(arguments[0], arguments[1])", [key, vars || {}]);
const bridge = async (inst, cmd, args) => {
  const got = await inst.invoke(cmd, args);
  assert.ok("ok" in got, `${cmd}: ${JSON.stringify(got)}`);
  return got.ok;
};

// The tiles drawn in the grid (sections fill as they come near the view):
// their files' names, whether each shows the family badge and the video mark.
const tiles = (inst) =>
  inst.run(`return [...document.querySelectorAll("#photos-grid .ptile")].map((n) => {
    const tile = photos.tiles[Number(n.dataset.index)];
    return { i: Number(n.dataset.index), name: tile.shown.name, family: !!n.querySelector(".ptile-badge.family"),
      video: !!n.querySelector(".ptile-play") };
  })`);
// The names of the grid's tiles, drawn or not.
const names = (inst) => inst.run(`return photos.mode === "albums" ? [] : photos.tiles.map((t) => t.shown.name)`);
const titles = (inst) =>
  inst.run(`return [...document.querySelectorAll("#photos-grid .psec-title")].map((h) => h.firstChild.textContent)`);
// Scrolls the tile of `name` into view, as a person would, and gives its index.
async function tileOf(inst, name) {
  const i = await inst.run(`return photos.tiles.findIndex((t) => t.shown.name === arguments[0])`, [name]);
  assert.ok(i >= 0, `no tile of ${name}`);
  await inst.run(`const box = [...document.querySelectorAll("#photos-grid .psec-grid")].find((b) =>
      Number(b.dataset.first) <= arguments[0] && arguments[0] < Number(b.dataset.first) + Number(b.dataset.count));
    box.scrollIntoView({ block: "center" });`, [i]);
  await inst.driver.waitFor(`return !!document.getElementById("pt-" + ${i})`);
  return i;
}

// A menu item by its text, of the context menu that the button `opener`
// opens. Right after the album changed, while its view is drawn again, a
// press on a busy machine now and then opened no menu:
// pressed again, as a person would.
async function menuItem(inst, opener, key) {
  const label = await t(inst, key);
  for (let tries = 1; ; tries++) {
    await press(inst, opener);
    try {
      await inst.driver.waitFor("return !$('context-menu').hidden", 5000);
      break;
    } catch (e) {
      if (tries === 3) throw e;
    }
  }
  await inst.run(
    `[...$("context-menu").querySelectorAll("button")].find((b) => b.textContent === arguments[0]).click()`,
    [label]
  );
}

// The sheet's primary button; the confirmation dialog's OK.
const sheetGo = (inst) => press(inst, "#family-sheet-actions button.primary");
async function dialogOk(inst, value) {
  await inst.driver.waitFor("return $('dialog').open");
  if (value !== undefined) await inst.type("dialog-input", value);
  await press(inst, "#dialog-ok");
}

// What the viewer's video element held once it had loaded or failed.
let played = null;

const SHOWN = ["photo.jpg", "photo.png", "video.mp4", "local_time.jpg", "photo.webp"];

test("the timeline, viewer, favorites, an album and the trash; prefs after a restart; the family album", async () => {
  await Promise.all([
    a.step("sign-up", () => a.signUp("pia", password)),
    b.step("sign-up", () => b.signUp("bora", password)),
  ]);

  await a.step("backup", async () => {
    const view = await bridge(a, "backup_view", {});
    const pictures = view.suggested.find((f) => f.shown === "~/Pictures");
    assert.ok(pictures, JSON.stringify(view.suggested));
    await bridge(a, "backup_folder_add", { id: pictures.id });
    await a.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    await waitUntil("the timeline", async () => {
      const now = await names(a);
      return SHOWN.every((n) => now.includes(n));
    }, 60000);
    // Files that are no photos have no tile.
    assert.ok(!(await names(a)).some((n) => n.endsWith(".json") || n.endsWith(".sh")));
  });

  await a.step("zoom", async () => {
    const counts = {};
    for (const zoom of ["years", "months", "days"]) {
      await press(a, `#photos-zoom [data-zoom="${zoom}"]`);
      assert.equal(await a.run(`return $("photos-zoom").querySelector('[aria-pressed="true"]').dataset.zoom`), zoom);
      counts[zoom] = await titles(a);
    }
    // photo.jpg was taken on 4 July 2021 (in any time zone of its morning).
    assert.ok(counts.years.includes("2021"), JSON.stringify(counts.years));
    assert.ok(counts.months.includes("July 2021"), JSON.stringify(counts.months));
    assert.ok(counts.days.includes("4 July 2021"), JSON.stringify(counts.days));
    assert.ok(counts.years.every((y) => /^\d{4}$/.test(y)), JSON.stringify(counts.years));
    // Two photos of 31 December 2019 and 2 January 2020 in most zones: more days than years.
    assert.ok(counts.days.length > counts.years.length, JSON.stringify(counts));
    await press(a, `#photos-zoom [data-zoom="months"]`);
    const before = await a.run(`return getComputedStyle($("photos")).getPropertyValue("--tile").trim()`);
    await press(a, "#photos-larger");
    const after = await a.run(`return getComputedStyle($("photos")).getPropertyValue("--tile").trim()`);
    assert.ok(parseFloat(after) > parseFloat(before), `${before} -> ${after}`);
  });

  await a.step("videos", async () => {
    await press(a, "#photos-filter");
    await press(a, `#photos-filter-menu [data-part="kind"][data-value="videos"]`);
    await a.run(`closeFilterMenu(false)`);
    // Sections fill as they come near the view.
    const shown = await waitUntil("the videos' tiles", async () => {
      const now = await tiles(a);
      return now.length > 0 && now.length === (await a.run("return photos.tiles.length")) && now;
    });
    assert.ok(shown.some((x) => x.name === "video.mp4"), JSON.stringify(shown));
    assert.ok(shown.every((x) => x.video), JSON.stringify(shown));
    assert.equal(await a.run(`return !document.querySelector("#photos-filter .filter-dot").hidden`), true);
    await press(a, "#photos-filter");
    await press(a, `#photos-filter-menu [data-part="kind"][data-value="all"]`);
    await a.run(`closeFilterMenu(false)`);
    await waitUntil("all tiles again", async () => (await names(a)).includes("photo.jpg"));
  });

  await a.step("viewer", async () => {
    const i = await tileOf(a, "photo.jpg");
    await press(a, `#pt-${i}`);
    await a.run(`$("pt-" + arguments[0]).dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }))`, [i]);
    await a.driver.waitFor(`return $("viewer").open && $("viewer-name").textContent === "photo.jpg"`);
    await a.driver.waitFor(`return !$("viewer-img").hidden && $("viewer-img").naturalWidth > 0`);
    await press(a, "#viewer-info-button");
    await a.driver.waitFor(`return $("viewer-facts").textContent.includes("Canon EOS R5")`);
    // Steps to the video, one tile at a time, and plays it.
    const order = await a.run(`return photos.tiles.map((t) => t.shown.name)`);
    const from = order.indexOf("photo.jpg");
    const to = order.indexOf("video.mp4");
    const key = to > from ? "viewer-next" : "viewer-prev";
    for (let k = 0; k < Math.abs(to - from); k++) {
      const want = order[from + Math.sign(to - from) * (k + 1)];
      await a.click(key);
      await a.driver.waitFor(`return $("viewer-name").textContent === ${JSON.stringify(want)}`);
    }
    await a.driver.waitFor(`return $("viewer-facts").textContent.includes("video.mp4")`);
    // The private copy plays from the media listener's address.
    // Read in the same moment as the wait: on a loaded machine the player may
    // fall back to waiting for data right after it played, and may tell the
    // frame's size only after its first frames.
    played = await a.driver.waitFor(`const v = $("viewer-video");
      if (v.hidden || v.src === "" || !((v.readyState >= 3 && v.currentTime > 0 && v.videoWidth > 0) || v.error)) return null;
      return { error: v.error && v.error.code, ready: v.readyState, duration: v.duration, width: v.videoWidth,
        src: v.src, time: v.currentTime }`, 30000);
    assert.match(played.src, /^http:\/\/127\.0\.0\.1:\d+\/\d+-[0-9a-f]{64}$/);
    // A heart for the video.
    await press(a, "#viewer-heart");
    await a.driver.waitFor(`return $("viewer-heart").getAttribute("aria-pressed") === "true"`);
    await press(a, "#viewer-close");
    await a.driver.waitFor(`return !$("viewer").open`);
  });

  await a.step("favorites", async () => {
    await a.run(`document.querySelector('.nav-item[data-view="albums"]').click()`);
    const one = await a.run(`return I18n.count("albums.items", 1)`);
    await a.driver.waitFor(`return $("albums-favorites")?.querySelector(".hint").textContent === ${JSON.stringify(one)}`);
    await press(a, "#albums-favorites");
    await a.driver.waitFor(`return photos.mode === "favorites"`);
    assert.deepEqual(await names(a), ["video.mp4"]);
  });

  const albumNames = () => a.run(`return albumsPage.list.map((x) => [x.name, x.count])`);
  await a.step("album", async () => {
    await a.run(`document.querySelector('.nav-item[data-view="albums"]').click()`);
    await a.driver.waitFor(`return photos.mode === "albums" && !!$("albums-new")`);
    await press(a, "#albums-new");
    await a.type("album-name", "Tatil");
    await sheetGo(a);
    await a.driver.waitFor(`return photos.mode === "album" && photos.album.view.name === "Tatil"`);
    // Two photos from the picker.
    await press(a, "#album-add");
    await a.driver.waitFor(`return $("family-sheet").open && $("family-sheet-body").querySelectorAll(".picker-tile").length >= 2`);
    await press(a, `#family-sheet-body .picker-tile[data-i="0"]`);
    await press(a, `#family-sheet-body .picker-tile[data-i="1"]`);
    await sheetGo(a);
    await a.driver.waitFor(`return photos.mode === "album" && photos.album.view.count === 2 && $("photos-grid").querySelectorAll(".ptile").length === 2`);
    const inAlbum = await names(a);
    // The second one as the cover.
    await menuItem(a, "#album-menu", "albums.cover_change");
    await a.driver.waitFor(`return $("family-sheet").open`);
    // The picker lists the album's tiles in the album's order.
    const second = await a.run(`return PhotoLogic.tiles(photos.album.items)[1].shown.id`);
    await press(a, `#family-sheet-body .picker-tile:not(.auto):nth-child(3)`);
    await a.driver.waitFor(`return photos.album.view.coverChosen === true`);
    assert.equal(await a.run(`return photos.album.view.cover`), second);
    // Renamed.
    await menuItem(a, "#album-menu", "albums.rename");
    await dialogOk(a, "Tatil 2026");
    await a.driver.waitFor(`return photos.album.view.name === "Tatil 2026" && $("album-head").querySelector("h1").textContent === "Tatil 2026"`);
    // One out.
    await a.driver.waitFor(`return !!$("pt-0")`);
    await choose(a, "#pt-0");
    await press(a, "#photos-album-remove");
    await a.driver.waitFor(`return photos.album.view.count === 1 && $("photos-grid").querySelectorAll(".ptile").length === 1`);
    assert.deepEqual(await names(a), [inAlbum[1]]);
    // Deleted.
    await menuItem(a, "#album-menu", "albums.delete");
    await dialogOk(a);
    await a.driver.waitFor(`return photos.mode === "albums" && albumsPage.list.length === 0`);
    assert.deepEqual(await albumNames(), []);
  });

  await a.step("trash", async () => {
    await a.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    await waitUntil("the timeline again", async () => (await names(a)).includes("photo.png"));
    await press(a, `#pt-${await tileOf(a, "photo.png")}`);
    await press(a, "#photos-delete");
    await dialogOk(a);
    await waitUntil("photo.png leaves the timeline", async () => !(await names(a)).includes("photo.png"));
    assert.ok((await names(a)).includes("photo.jpg"));
  });

  await a.step("restart", async () => {
    const before = await a.run(`return [photos.prefs.zoom, photos.prefs.size]`);
    assert.equal(before[0], "months");
    await a.restart();
    await a.waitForScreen("ridez", 30000);
    await a.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    await waitUntil("the timeline after the restart", async () => (await names(a)).includes("photo.jpg"));
    assert.deepEqual(await a.run(`return [photos.prefs.zoom, photos.prefs.size]`), before);
    assert.equal(await a.run(`return $("photos-zoom").querySelector('[aria-pressed="true"]').dataset.zoom`), "months");
    assert.equal(await a.run(`return getComputedStyle($("photos")).getPropertyValue("--tile").trim()`),
      await a.run(`return PhotoLogic.SIZES[arguments[0]] + "px"`, [before[1]]));
  });

  await a.step("family", async () => {
    await testSwitch("/test/quota", {
      username: "pia",
      quota: { limit: 2000000000000, used: 0, readOnly: false, plan: "family", reserved: 0 },
    });
    await bridge(a, "family_setup", {});
    const found = await bridge(a, "family_find", { username: "bora" });
    await bridge(a, "family_invite", { account: found.candidate.account });
    const invitations = (await bridge(b, "family_view", { refresh: true })).invitations;
    assert.equal(invitations.length, 1);
    await bridge(b, "family_answer", { family: invitations[0].family, action: "accept" });
    await a.run(`loadFamily(true)`);
    await a.driver.waitFor(`return !!family.view && family.view.status === "owner" && !!family.view.album`, 20000);
  });

  await a.step("add-to-family-album", async () => {
    await a.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    // The library read again with the family album in it, and no read waiting.
    await waitUntil("the timeline with the family", async () =>
      (await a.run("return !!photos.library?.family && reloadWait === null")) && (await names(a)).includes("photo.jpg"));
    await press(a, `#pt-${await tileOf(a, "photo.jpg")}`);
    await press(a, "#photos-album");
    // A photo of the library is not an item of the drive: the family's album
    // is not offered for it, and the sheet says why while it stays open.
    const why = await t(a, "albums.family_library");
    await a.driver.waitFor(`return $("family-sheet").open && $("family-sheet-body").querySelector("h3 + p.hint")?.textContent === ${JSON.stringify(why)}`);
    const family = await t(a, "albums.family");
    assert.equal(await a.run(`return [...$("family-sheet-body").querySelectorAll(".toggle-row")].some((r) => r.querySelector("b")?.textContent === arguments[0])`, [family]), false);
    await sleep(3000);
    assert.equal(await a.run(`return $("family-sheet").open && $("family-sheet-body").querySelector("h3 + p.hint")?.textContent`), why);
    // Its button leads to where the album fills: the album's own view, which
    // takes uploads and drops.
    await press(a, "#albums-family-open");
    await a.driver.waitFor(`return !$("family-sheet").open && state.view === "family" && state.space === "album" && $("photos").hidden && !!family.folder`, 20000);
    assert.equal(await a.run(`return takesDrops() && !$("upload").hidden`), true);
    assert.ok((await bridge(a, "photos_library", {})).own.some((p) => p.name === "photo.jpg"));
    assert.ok((await names(a)).includes("photo.jpg"));
  });

  let moved;
  await a.step("drive-photo-to-family", async () => {
    // A picture in the synced folder reaches the drive, and moves into the
    // family album from there.
    await press(a, "#fs-setup");
    await a.driver.waitFor(`return $("fs-dialog").open && !$("fs-save").disabled`);
    await press(a, "#fs-save");
    await a.driver.waitFor(`return document.querySelectorAll("#fs-cards .pair-card").length === 1`);
    const pair = (await bridge(a, "folder_sync", {})).pairs[0];
    await press(a, "#fs-close");
    cpSync(join(fixtures, "turned.jpg"), join(a.home, "kovra Ridez", "beach.jpg"));
    moved = await waitUntil("beach.jpg in the drive", async () =>
      (await bridge(a, "folder", { id: pair.ridez })).entries.find((e) => e.name === "beach.jpg")?.id, 60000);
    const report = await bridge(a, "family_move_in", { space: "album", ids: [moved], target: null });
    assert.deepEqual(report, { done: 1, dropped: [] });
    assert.ok(!(await bridge(a, "folder", { id: pair.ridez })).entries.some((e) => e.name === "beach.jpg"));
  });

  await b.step("family-timeline", async () => {
    await b.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    await waitUntil("beach.jpg in bora's timeline", async () => {
      await b.run(`if (reloadWait === null) loadPhotos()`);
      return (await names(b)).includes("beach.jpg");
    });
    await tileOf(b, "beach.jpg");
    const shown = await tiles(b);
    assert.deepEqual(shown.map((x) => [x.name, x.family]), [["beach.jpg", true]]);
  });
});

test("the viewer played video.mp4", () => {
  assert.ok(played, "the viewer showed no video");
  assert.equal(played.error, null, JSON.stringify(played));
  assert.ok(played.ready >= 3 && played.time > 0 && Math.abs(played.duration - 2) < 0.1, JSON.stringify(played));
  // 64×48 stored, turned a quarter by its display matrix.
  assert.equal(played.width, 48);
});
