// The Photos screen against the fake core: the timeline from the real
// library answers, stored choices, the filter, the grid's size, pictures
// asked only as tiles come near, reloads, and a stage that ends the account.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, text, hidden, tr, calls, answer, advance, release } from "./support.mjs";

// 19 November 2026 15:00 UTC: the large libraries' first day is today.
const NOW = 1795100400000;
const READY = {
  ui_language: "ui_language.en", stage: "confirm_words.ready", summary: "window.summary",
  folder: "window.folder.root", photo_thumbnail: "photo.thumbnail", photo_placeholders: "photo.placeholders",
};

const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd);
const tile = () => driver.run("return $('photos').style.getPropertyValue('--tile')");
const tileLabels = () => driver.run("return [...document.querySelectorAll('#photos-grid .ptile')].map((t) => t.getAttribute('aria-label'))");

// The page with `stored` as its stored photo choices (none when null).
async function openPage(answers, stored = null) {
  await load({ ...READY, ...answers }, NOW);
  await driver.run("if (arguments[0] === null) localStorage.removeItem('photos'); else localStorage.setItem('photos', arguments[0])", [stored]);
  await load({ ...READY, ...answers }, NOW);
  await advance();
}

// The page's clock and two frames let run until `check` holds.
async function settle(what, check) {
  const end = Date.now() + 20000;
  for (;;) {
    await advance();
    await driver.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
    if (await check()) return;
    if (Date.now() > end) throw new Error(`never: ${what}`);
  }
}

async function openPhotos() {
  await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
  await advance();
  await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0 || !$('photos-empty').hidden");
}

for (const lang of ["en", "tr"]) {
  test(`an empty library says so in words, with the backup as its action (${lang})`, async () => {
    await step(`photos-empty-${lang}`, async () => {
      await openPage({ ui_language: `ui_language.${lang}`, photos_library: "photos.library.empty", backup_view: "backup_view" });
      await openPhotos();
      await driver.waitFor("return photos.loaded");
      assert.equal(await hidden("photos-empty"), false);
      assert.equal(await text("photos-empty-title"), await tr("photos.empty_title", lang));
      assert.equal(await text("photos-empty-text"), await tr("photos.empty_body", lang));
      assert.equal(await hidden("photos-empty-action"), false);
      assert.equal(await text("photos-empty-action"), await tr("photos.empty_action", lang));
      await driver.run("$('photos-empty-action').click()");
      await advance();
      assert.equal(await driver.run("return !!$('backup-dialog') && $('backup-dialog').open"), true);
      // An empty scope of the filter is no place to start a backup.
      await driver.run("$('backup-dialog').close()");
      await driver.run("photos.prefs.scope = 'family'; rebuild()");
      assert.equal(await text("photos-empty-title"), await tr("photos.empty_family", lang));
      assert.equal(await hidden("photos-empty-action"), true);
    });
  });
}

test("the timeline from the library: one tile a shot, badges, the count; another view closes it", async () => {
  await step("photos-open", async () => {
    await openPage({ photos_library: "photos.library" });
    assert.equal(await hidden("photos"), true);
    assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=\"photos\"]').hidden"), false);
    await openPhotos();
    assert.equal(await hidden("photos"), false);
    assert.equal(await hidden("content"), true);
    assert.equal(await driver.run("return document.body.classList.contains('photos-open')"), true);
    assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=\"photos\"]').getAttribute('aria-current')"), "page");
    assert.equal((await sent("photos_library")).length, 1);

    const lib = ok("photos.library");
    const images = lib.own.filter((r) => /^(image|video)\//.test(r.mediaType));
    // The still and its video are one Live tile; the family's photo joins the own ones.
    const shots = images.length - 1 + lib.family.items.length;
    assert.equal(await text("photos-count"), (await tr("photos.items.other")).replace("{n}", String(shots)));
    const labels = await tileLabels();
    assert.equal(labels.length, shots);
    const live = await tr("photos.kind_live");
    assert.equal(labels.filter((l) => l.startsWith(`${live}, `)).length, 1);
    const mark = await tr("photos.family_mark");
    assert.equal(labels.filter((l) => l.endsWith(`, ${mark}`)).length, lib.family.items.length);
    assert.equal(await driver.run("return document.querySelectorAll('.ptile-badge.live').length"), 1);
    assert.equal(await driver.run("return document.querySelectorAll('.ptile-badge.family').length"), lib.family.items.length);
    // Sections, their titles as text.
    assert.ok(await driver.run("return document.querySelectorAll('#photos-grid .psec').length") >= 1);
    assert.equal(await driver.run("return $('photos-zoom').querySelector('[aria-pressed=\"true\"]').dataset.zoom"), "days");
    assert.equal(await tile(), "120px");
    // The timeline shows the backup button; with no report yet the line is empty.
    assert.equal(await hidden("photos-backup"), false);
    assert.equal(await text("photos-backup-line"), "");

    await driver.run("document.querySelector('.nav-item[data-view=\"trash\"]').click()");
    await advance();
    await driver.waitFor("return $('photos').hidden");
    assert.equal(await hidden("content"), false);
    assert.equal(await driver.run("return document.body.classList.contains('photos-open')"), false);
  });
});

test("stored choices: invalid parts read as their defaults; a family scope without a family album", async () => {
  await step("photos-prefs", async () => {
    await openPage({ photos_library: "photos.library" }, '{"zoom":"weeks","size":99,"scope":"x"}');
    await openPhotos();
    assert.equal(await driver.run("return $('photos-zoom').querySelector('[aria-pressed=\"true\"]').dataset.zoom"), "days");
    assert.equal(await tile(), "300px");
    assert.equal(await driver.run("return $('photos-larger').disabled"), true);
    assert.equal(await driver.run("return $('photos-smaller').disabled"), false);
    assert.equal(await driver.run("return $('photos-filter').querySelector('.filter-dot').hidden"), true);

    const stored = '{"zoom":"days","size":2,"scope":"family"}';
    await openPage({ photos_library: "photos.library.mine" }, stored);
    await openPhotos();
    const own = ok("photos.library.mine").own;
    assert.equal(ok("photos.library.mine").family, null);
    assert.equal((await tileLabels()).length, own.length - 1);
    assert.equal(await driver.run("return $('photos-filter').querySelector('.filter-dot').hidden"), true);
    await driver.run("$('photos-filter').click()");
    const titles = await driver.run("return [...$('photos-filter-menu').querySelectorAll('.filter-title')].map((t) => t.textContent)");
    assert.deepEqual(titles, [await tr("photos.kind"), await tr("photos.sort"), await tr("photos.order")]);
    assert.equal(await driver.run("return localStorage.getItem('photos')"), stored);
    // Videos only: the Live tile's video is no tile of its own.
    await driver.run("$('photos-filter-menu').querySelector('[data-part=\"kind\"][data-value=\"videos\"]').click()");
    assert.equal(await text("photos-empty-title"), await tr("photos.no_videos"));
    assert.equal(await hidden("photos-grid"), true);
    assert.equal(await driver.run("return $('photos-filter').querySelector('.filter-dot').hidden"), false);
    assert.equal(await driver.run("return document.activeElement.dataset.value"), "videos");
    const saved = JSON.parse(await driver.run("return localStorage.getItem('photos')"));
    assert.equal(saved.scope, "all");
    assert.equal(saved.timeline.kind, "videos");
    await driver.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    assert.equal(await hidden("photos-filter-menu"), true);
    assert.equal(await driver.run("return document.activeElement.id"), "photos-filter");
    assert.equal(await driver.run("return $('photos-filter').getAttribute('aria-expanded')"), "false");
  });
});

test("a family album that could not be read: the own photos under a warning until a load reads it", async () => {
  await step("photos-family-error", async () => {
    await openPage({ photos_library: "photos.library.family_error" }, '{"zoom":"days","size":2,"scope":"family"}');
    await openPhotos();
    const failed = ok("photos.library.family_error");
    assert.equal(failed.family, null);
    assert.equal(typeof failed.familyError, "string");
    assert.equal((await tileLabels()).length, failed.own.length);
    assert.equal(await hidden("photos-note"), false);
    assert.equal(await text("photos-note"), await tr("photos.family_unverified"));
    assert.equal(await driver.run("return $('photos-note').classList.contains('tone-warn')"), true);
    // Without the album there is nothing to choose between.
    await driver.run("$('photos-filter').click()");
    const titles = await driver.run("return [...$('photos-filter-menu').querySelectorAll('.filter-title')].map((t) => t.textContent)");
    assert.deepEqual(titles, [await tr("photos.kind"), await tr("photos.sort"), await tr("photos.order")]);
    await driver.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");

    // The album reads again: its photos join the timeline and the warning goes.
    await answer("photos_library", "photos.library.member");
    await driver.run("__RIDEZ__.deliver('tree', {})");
    await advance(250);
    const read = ok("photos.library.member");
    assert.equal((await sent("photos_library")).length, 2);
    assert.equal(await hidden("photos-note"), true);
    const labels = await tileLabels();
    assert.equal(labels.length, read.own.length + read.family.items.length);
    const mark = await tr("photos.family_mark");
    assert.equal(labels.filter((l) => l.endsWith(`, ${mark}`)).length, read.family.items.length);
  });
});

test("the grid's size by the wheel with Ctrl and by Ctrl with the keys", async () => {
  await step("photos-size", async () => {
    await openPage({ photos_library: "photos.library" });
    await openPhotos();
    const wheel = (deltaY) =>
      driver.run("return $('photos').dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[0], ctrlKey: true, bubbles: true, cancelable: true }))", [deltaY]);
    assert.equal(await wheel(15), false);
    assert.equal(await tile(), "120px");
    await wheel(15);
    assert.equal(await tile(), "120px");
    await wheel(15);
    assert.equal(await tile(), "88px");
    await wheel(-40);
    assert.equal(await tile(), "120px");
    const key = (k) =>
      driver.run("return document.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], ctrlKey: true, bubbles: true, cancelable: true }))", [k]);
    assert.equal(await key("="), false);
    assert.equal(await tile(), "160px");
    await key("-");
    await key("-");
    assert.equal(await tile(), "88px");
    // Other keys are left alone.
    assert.equal(await key("a"), true);
    assert.equal(JSON.parse(await driver.run("return localStorage.getItem('photos')")).size, 1);
  });
});

test("a tile's thumbnail is asked at the side the tile is drawn at, and again at its new side when the size changes", async () => {
  await step("photos-thumb-side", async () => {
    await openPage({ photos_library: "photos.library" });
    await openPhotos();
    const url = ok("photo.thumbnail");
    // Each tile showing a picture: its address and the side it is drawn at in device pixels.
    const painted = () => driver.run(`return [...document.querySelectorAll('#photos-grid .ptile-img[src]')].map((img) =>
      [img.getAttribute('src'), Math.ceil(img.closest('.ptile').getBoundingClientRect().width * devicePixelRatio)])`);
    await advance();
    await driver.waitFor("return !!document.querySelector('#photos-grid .ptile-img[src]')");
    const first = await painted();
    assert.ok(first.length > 0);
    for (const [src, side] of first) assert.equal(src, `${url}/${side}`);
    // Larger tiles: the pictures shown are asked again at the new side.
    await driver.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: '=', ctrlKey: true, bubbles: true, cancelable: true }))");
    assert.equal(await tile(), "160px");
    await advance();
    const larger = await painted();
    assert.ok(larger.length > 0);
    for (const [src, side] of larger) assert.equal(src, `${url}/${side}`);
    assert.ok(larger[0][1] > first[0][1], `${larger[0][1]} after ${first[0][1]}`);
  });
});

test("a day of 700 placeholders in one question; at most 4 thumbnails at once, the last seen first", async () => {
  await step("photos-day", async () => {
    await openPage({ photos_library: "photos.library.day" });
    // Thumbnails wait from the start: the tiles in sight ask as soon as the grid is drawn.
    await driver.run("__FAKE__.hold('photo_thumbnail')");
    await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
    await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0");
    await advance();
    const placeholders = await sent("photo_placeholders");
    assert.equal(placeholders.length, 1);
    assert.equal(placeholders[0].args.items.length, 700);
    assert.equal(await driver.run("return $('photos-grid').querySelector('.psec-title').firstChild.textContent"), "Today");
    await driver.waitFor("return __FAKE__.calls.some((c) => c.cmd === 'photo_thumbnail')");
    const asked = (await sent("photo_thumbnail")).map((c) => c.args.item.id);
    assert.equal(asked.length, 4);
    const order = await driver.run("return photos.order");
    const at = asked.map((id) => order.indexOf(id));
    assert.deepEqual(at, [...at].sort((a, b) => b - a));
    assert.ok(at[0] > 3, String(at));
    await release();
    await advance();
    assert.ok((await sent("photo_thumbnail")).length > 4);
  });
});

test("three changes within 250 ms read the library once", async () => {
  await step("photos-reload", async () => {
    await openPage({ photos_library: "photos.library" });
    await openPhotos();
    for (let i = 0; i < 3; i++) {
      await driver.run("__RIDEZ__.deliver(arguments[0], {})", [i === 1 ? "family" : "tree"]);
      await advance(100);
    }
    assert.equal((await sent("photos_library")).length, 1);
    await advance(250);
    assert.equal((await sent("photos_library")).length, 2);
  });
});

test("an account that leaves takes its photos along; a late answer draws nothing", async () => {
  await step("photos-stage", async () => {
    await openPage({ photos_library: "photos.library", sign_in: "confirm_words.ready" });
    await openPhotos();
    assert.ok((await tileLabels()).length > 0);
    // The library asked again and answered only after the account left.
    await driver.run("__FAKE__.hold()");
    await driver.run("__RIDEZ__.deliver('tree', {})");
    await advance(300);
    await driver.run("__RIDEZ__.deliver('stage', arguments[0])", [ok("stage.signed-out")]);
    await release();
    await advance();
    assert.equal(await driver.run("return photos.library"), null);
    assert.equal(await driver.run("return document.querySelectorAll('#photos-grid .ptile').length"), 0);
    assert.equal(await hidden("photos"), true);
    // The next account's Photos show the loading words until its own answer.
    await driver.run("__RIDEZ__.deliver('stage', arguments[0])", [ok("confirm_words.ready")]);
    await advance();
    await driver.run("__FAKE__.hold()");
    await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
    await advance();
    assert.equal(await driver.run("return document.querySelectorAll('#photos-grid .ptile').length"), 0);
    assert.equal(await text("photos-empty-title"), await tr("photos.loading"));
    await release();
    await advance();
    await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0");
  });
});

// ---- the selection ------------------------------------------------------------

const ptile = (i) => `document.querySelectorAll('#photos-grid .ptile')[${i}]`;
const mouseOn = (i, kind, mods = {}) =>
  driver.run(`const t = ${ptile(i)}; const b = t.getBoundingClientRect();
    return t.dispatchEvent(new MouseEvent(arguments[0], { bubbles: true, cancelable: true, clientX: b.left + 10, clientY: b.top + 10,
      shiftKey: !!arguments[1].shift, ctrlKey: !!arguments[1].ctrl }))`, [kind, mods]);
const chosenAt = () => driver.run("return [...document.querySelectorAll('#photos-grid .ptile')].map((t, i) => t.classList.contains('chosen') ? i : -1).filter((i) => i >= 0)");
const gridKey = (key, mods = {}) =>
  driver.run("return $('photos-grid').dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], shiftKey: !!arguments[1].shift, ctrlKey: !!arguments[1].ctrl, bubbles: true, cancelable: true }))", [key, mods]);

test("choosing tiles: clicks, ranges, keys, and a right click inside or outside the choice", async () => {
  await step("photos-choose", async () => {
    await openPage({ photos_library: "photos.library" });
    await openPhotos();
    const n = (await tileLabels()).length;
    assert.ok(n >= 4);
    await mouseOn(0, "click");
    await mouseOn(2, "click", { shift: true });
    assert.deepEqual(await chosenAt(), [0, 1, 2]);
    assert.equal(await hidden("photos-bar"), false);
    assert.equal(await text("photos-bar-count"), (await tr("photos.selected.other")).replace("{n}", "3"));
    assert.equal(await driver.run(`return ${ptile(1)}.getAttribute('aria-selected')`), "true");

    // A right click inside the choice keeps it, with the tile menu at the pointer.
    assert.equal(await mouseOn(1, "contextmenu"), false);
    assert.deepEqual(await chosenAt(), [0, 1, 2]);
    assert.equal(await hidden("context-menu"), false);
    const items = await driver.run("return [...$('context-menu').querySelectorAll('button')].map((b) => b.textContent)");
    // The favorites are not read here: no heart items.
    assert.deepEqual(items, [await tr("viewer.label"), await tr("photos.save"), await tr("photos.share_person"),
      await tr("photos.album_add"), await tr("photos.delete")]);
    await driver.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    // Outside: that tile alone.
    await mouseOn(3, "contextmenu");
    assert.deepEqual(await chosenAt(), [3]);
    await driver.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");

    // Ctrl+A keeps the anchor; Escape lets go; Shift with an arrow from the active tile.
    assert.equal(await gridKey("a", { ctrl: true }), false);
    assert.equal((await chosenAt()).length, n);
    await mouseOn(1, "click", { shift: true });
    assert.deepEqual(await chosenAt(), [1, 2, 3]);
    await gridKey("Escape");
    assert.deepEqual(await chosenAt(), []);
    assert.equal(await hidden("photos-bar"), true);
    await gridKey("Home");
    assert.equal(await driver.run("return $('photos-grid').getAttribute('aria-activedescendant')"), "pt-0");
    await gridKey("ArrowRight", { shift: true });
    assert.deepEqual(await chosenAt(), [1]);
    await gridKey("ArrowRight", { shift: true });
    assert.deepEqual(await chosenAt(), [1, 2]);
    // The share entry with two chosen only says to choose one.
    await driver.run("$('photos-share').click()");
    await driver.run("[...$('context-menu').querySelectorAll('button')][1].click()");
    assert.equal(await text("photos-note"), await tr("photos.share_one"));
    // Delete with nothing chosen asks nothing.
    await gridKey("Escape");
    assert.equal(await gridKey("Delete"), false);
    assert.equal(await driver.run("return $('dialog').open"), false);
  });
});

test("moving own and family tiles to the trash: one change each, their notes in the pane", async () => {
  await step("photos-trash", async () => {
    await openPage({ photos_library: "photos.library", change: "photos.change.trash.queued", family_change: "family.change.trash" });
    await openPhotos();
    const lib = ok("photos.library");
    const family = lib.family.items[0];
    const order = await driver.run("return photos.order");
    const tiles = await driver.run("return photos.tiles.map((t) => [t.shown.id, ...t.companions.map((c) => c.id)])");
    const liveAt = tiles.findIndex((files) => files.length === 2);
    const familyAt = order.indexOf(family.id);
    assert.ok(liveAt >= 0 && familyAt >= 0);
    await mouseOn(liveAt, "click");
    await mouseOn(familyAt, "click", { ctrl: true });
    await driver.run("$('photos-delete').click()");
    await advance();
    assert.equal(await driver.run("return $('dialog').open"), true);
    assert.equal(await text("dialog-title"), (await tr("photos.trash_title.other")).replace("{n}", "2"));
    await driver.run("$('dialog-ok').click()");
    await advance();
    // The success with what the own answer says (its change waits for the
    // connection) stays across the library's reload, for a few seconds.
    const waits = (await tr("pending.queued.one")).replace("{n}", "1");
    const done = `${(await tr("photos.trashed.other")).replace("{n}", "2")} ${waits}`;
    assert.equal(await text("photos-note"), done);
    assert.equal(await hidden("photos-note"), false);
    await advance(3000);
    assert.equal(await text("photos-note"), done);
    await advance(4000);
    assert.equal(await hidden("photos-note"), true);
    const change = await sent("change");
    assert.equal(change.length, 1);
    assert.deepEqual(change[0].args, { action: "trash", ids: tiles[liveAt] });
    const familyChange = await sent("family_change");
    assert.equal(familyChange.length, 1);
    assert.deepEqual(familyChange[0].args, { space: "album", action: "trash", ids: [family.id] });
    // The window's own note line is left alone; the library is read again.
    assert.equal(await hidden("ridez-note"), true);
    assert.equal((await sent("photos_library")).length, 2);
    assert.deepEqual(await chosenAt(), []);
  });
});

test("a note of the pane goes when the pane is left, not only when its time is up", async () => {
  await step("photos-note-left", async () => {
    await openPage({ photos_library: "photos.library" });
    await openPhotos();
    await driver.run("photoNote('2 photos moved to the trash.')");
    assert.equal(await hidden("photos-note"), false);
    await driver.run("document.querySelector('.nav-item[data-view=\"ridez\"]').click()");
    await advance();
    assert.equal(await hidden("photos-note"), true);
    await openPhotos();
    assert.equal(await hidden("photos-note"), true);
    // Nor does it follow to another screen of the pane.
    await driver.run("photoNote('2 photos moved to the trash.')");
    await driver.run("document.querySelector('.nav-item[data-view=\"albums\"]').click()");
    await advance();
    assert.equal(await hidden("photos-note"), true);
    await driver.run("photoNote('2 photos added to Tatil.')");
    await openPhotos();
    assert.equal(await hidden("photos-note"), true);
  });
});

test("10,000 photos: only sections near sight hold tiles; End reaches the last", async () => {
  await step("photos-large", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    assert.equal(await text("photos-count"), (await tr("photos.items.other")).replace("{n}", "10,000"));
    const far = () =>
      driver.run(`const pane = $('photos').getBoundingClientRect();
        return [...document.querySelectorAll('#photos-grid .psec-grid[data-filled]')]
          .map((b) => b.getBoundingClientRect())
          .filter((b) => b.top > pane.bottom + 1200 + 200 || b.bottom < pane.top - 1200 - 200).length`);
    assert.equal(await far(), 0);
    const made = await driver.run("return document.querySelectorAll('#photos-grid .ptile').length");
    assert.ok(made > 0 && made < 2000, String(made));
    // Halfway down: the days there are made with their tiles, in the room kept for them.
    const height = await driver.run("return $('photos').scrollHeight");
    await driver.run("const pane = $('photos'); pane.scrollTop = pane.scrollHeight / 2");
    await driver.waitFor(`const pane = $('photos').getBoundingClientRect();
      const at = document.elementFromPoint(pane.left + pane.width / 2, pane.top + pane.height / 2);
      const section = at && at.closest('#photos-grid .psec');
      return !!(section && section.querySelector('.psec-grid[data-filled] .ptile'))`);
    // The days jumped over were never made.
    const sections = await driver.run("return document.querySelectorAll('#photos-grid .psec').length");
    assert.ok(sections < 20, String(sections));
    assert.ok(Math.abs((await driver.run("return $('photos').scrollHeight")) - height) <= 2);
    await driver.run("$('photos-grid').focus()");
    // The focus shows the first tile. Its scroll is settled in the next frames,
    // and on a busy machine that can land after a scroll made sooner: End
    // waits for them, as a person's key always comes frames later.
    await driver.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
    await gridKey("End");
    await advance();
    assert.equal(await driver.run("return photos.active"), 9999);
    assert.equal(await driver.run("return $('photos-grid').getAttribute('aria-activedescendant')"), "pt-9999");
    // Seen once the days made on the way down have their tiles laid out.
    await driver.waitFor(`const pane = $('photos').getBoundingClientRect(); const b = $('pt-9999').getBoundingClientRect();
      return b.top >= pane.top && b.bottom <= pane.bottom`);
    // The days jumped over, and those let go at the top, lie above: Down at
    // the last tile stays, Up goes to the row above.
    await gridKey("ArrowDown");
    await advance();
    assert.equal(await driver.run("return photos.active"), 9999);
    await gridKey("ArrowUp");
    await advance();
    const above = await driver.run("return photos.active");
    assert.ok(above < 9999 && above > 9990, String(above));
  });
});

test("10,000 photos: a day drawn and then left far behind lets its heading and tiles go and keeps its room", async () => {
  await step("photos-large-behind", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    const first = () => driver.run(`const s = $('photos-grid').firstElementChild;
      return [s.getBoundingClientRect().height, s.querySelectorAll('.psec-title, .ptile').length]`);
    const [room, tiles] = await first();
    assert.ok(room > 100 && tiles > 0, String([room, tiles]));
    const top = () => driver.run(`const p = $('photos').getBoundingClientRect(); const t = $('pt-0').getBoundingClientRect();
      return [Math.round(t.left - p.left), Math.round(t.top - p.top), Math.round(t.width)]`);
    const place = await top();
    const height = await driver.run("return $('photos').scrollHeight");
    await driver.run("const pane = $('photos'); pane.scrollTop = pane.scrollHeight / 2");
    await driver.waitFor(`const pane = $('photos').getBoundingClientRect();
      const at = document.elementFromPoint(pane.left + pane.width / 2, pane.top + pane.height / 2);
      const section = at && at.closest('#photos-grid .psec');
      return !!(section && section.querySelector('.psec-grid[data-filled] .ptile'))`);
    // Far behind, its heading and tiles are let go, and its room stays.
    await driver.waitFor("return $('photos-grid').firstElementChild.querySelectorAll('.psec-title, .ptile').length === 0");
    const [far] = await first();
    assert.ok(Math.abs(far - room) <= 1, `${far} against ${room}`);
    assert.ok(Math.abs((await driver.run("return $('photos').scrollHeight")) - height) <= 2);
    // Back at the top, its first tile is drawn where it was.
    await driver.run("$('photos').scrollTop = 0");
    await driver.waitFor(`const tile = $('pt-0');
      if (!tile) return false;
      const t = tile.getBoundingClientRect();
      const at = document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2);
      return !!(at && at.closest('#pt-0'))`);
    assert.deepEqual(await top(), place);
    // Back in view, they are painted again.
    await driver.waitFor("return !!document.querySelector('#pt-0 .ptile-img[src]')");
  });
});

// A trip through the whole timeline, three panes a step, each step letting the
// watchers make and let go days.
async function trip(down) {
  for (let i = 0; i < 400; i++) {
    const end = await driver.run(`const pane = $('photos');
      return arguments[0] ? pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1 : pane.scrollTop <= 0`, [down]);
    if (end) return;
    await driver.run("const pane = $('photos'); pane.scrollTop += (arguments[0] ? 1 : -1) * pane.clientHeight * 3", [down]);
    await daysNearMade();
  }
  throw new Error("the timeline's end never came");
}

const daysNearMade = () => settle("the days near the view made", () => driver.run(`const view = $('photos').getBoundingClientRect();
  return [...$('photos-grid').children].every((s) => {
    const r = s.getBoundingClientRect();
    return r.bottom < view.top || r.top > view.bottom || !!s.querySelector('.psec-grid[data-filled]');
  })`));

test("10,000 photos: trips down and back through the timeline make no new elements once the days near the view are made", async () => {
  await step("photos-large-trips", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    // Every element the page makes from now on.
    await driver.run(`window.madeElements = 0;
      const make = Document.prototype.createElement;
      Document.prototype.createElement = function (...args) { madeElements += 1; return make.apply(this, args); };`);
    await trip(true);
    await trip(false);
    const first = await driver.run("return madeElements");
    await trip(true);
    await trip(false);
    assert.equal(await driver.run("return madeElements"), first);
    // Days made again from the reused elements say their own date and count.
    await driver.run("const pane = $('photos'); pane.scrollTop = pane.scrollHeight / 2");
    await settle("days made halfway down", () => driver.run("return document.querySelectorAll('#photos-grid .psec-grid[data-filled]').length >= 3"));
    const heads = await driver.run(`return [...document.querySelectorAll('#photos-grid .psec')].map((s) => [
        s.getAttribute('aria-label'), s.querySelector('.psec-title').textContent,
        s.querySelectorAll('.ptile').length, Number(s.querySelector('.psec-grid').dataset.first)])`);
    const expected = await driver.run(`return arguments[0].map(([, , , first]) => {
        const section = photos.sections[sectionFirsts.indexOf(first)];
        const title = PhotoLogic.sectionTitle(section, photos.prefs.zoom);
        const many = I18n.count("photos.items", section.tiles.length);
        return [title + " · " + many, title + many, section.tiles.length, first];
      })`, [heads]);
    assert.deepEqual(heads, expected);
  });
});

test("10,000 photos: a trip through the timeline has the engine collect the days it let go once the page is still; a short scroll does not", async () => {
  await step("photos-large-let-go", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    await driver.run("window.letGoCalls = 0; window.__RIDEZ_LET_GO__ = () => { letGoCalls += 1; }");
    await driver.run("const pane = $('photos'); pane.scrollTop += pane.clientHeight * 3");
    await daysNearMade();
    await advance(1500);
    assert.equal(await driver.run("return letGoCalls"), 0);
    await trip(true);
    // Once the timeline has been still a second, and only once.
    await advance(1500);
    assert.equal(await driver.run("return letGoCalls"), 1);
    await advance(3000);
    assert.equal(await driver.run("return letGoCalls"), 1);
  });
});

test("10,000 photos: a tile let go and taken for another photo shows none of the pictures asked for its first", async () => {
  await step("photos-large-reuse", async () => {
    await openPage({ photos_library: "photos.library.large" });
    // The first thumbnails asked wait, and with them the queue behind.
    await driver.run("__FAKE__.hold('photo_thumbnail')");
    await openPhotos();
    await driver.waitFor("return __FAKE__.calls.filter((c) => c.cmd === 'photo_thumbnail').length >= 4");
    // Every other photo's thumbnail is at hand, so tiles drawn later paint theirs at once.
    await driver.run(`thumbCache.budget = Infinity;
      for (const tile of photos.tiles.slice(200)) thumbCache.set(thumbKey(tile.shown), arguments[0])`, [ok("photo.thumbnail")]);
    await driver.run("window.firstTiles = [...thumbAsked.values()].flat()");
    // Far down, the first days let their tiles go, those that asked among them;
    // further on, days filled take them.
    await driver.run("const pane = $('photos'); pane.scrollTop = pane.scrollHeight / 2");
    await driver.waitFor("return firstTiles.every((t) => !t.isConnected)");
    for (let i = 0; i < 20 && !(await driver.run("return firstTiles.some((t) => t.isConnected)")); i++) {
      await driver.run("const pane = $('photos'); pane.scrollTop += pane.clientHeight");
      await advance();
    }
    assert.ok(await driver.run("return firstTiles.some((t) => t.isConnected)"));
    // The first tiles' thumbnails come now, as another picture.
    await answer("photo_thumbnail", "photo.preview");
    await release();
    await advance();
    const wrong = await driver.run(`return [...document.querySelectorAll('#photos-grid .ptile-img')]
      .filter((img) => img.getAttribute('src') === arguments[0]).length`, [ok("photo.preview")]);
    assert.equal(wrong, 0);
  });
});

test("10,000 photos: a long scroll keeps pictures within a budget, and tiles back in view show theirs again", async () => {
  await step("photos-large-budget", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    // A budget of some 50 of the fake core's thumbnails, so a short scroll passes it.
    const each = ok("photo.thumbnail").length + 64;
    await driver.run("thumbCache.budget = arguments[0]", [50 * each]);
    // The tiles in view, each with its thumbnail shown.
    const inView = `const pane = $('photos').getBoundingClientRect();
      const seen = [...document.querySelectorAll('#photos-grid .ptile')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > pane.top && r.top < pane.bottom;
      });`;
    const allShown = `${inView} return seen.length > 0 && seen.every((t) => {
        const img = t.querySelector('.ptile-img');
        return !img.hidden && img.getAttribute('src').startsWith(${JSON.stringify(ok("photo.thumbnail") + "/")});
      });`;
    // The page's clock moves only when told: its answers and watchers are let
    // run until the tiles in view show their pictures.
    const settle = async () => {
      const end = Date.now() + 20000;
      for (;;) {
        await advance();
        if (await driver.run(allShown)) return;
        if (Date.now() > end) throw new Error("tiles in view without their pictures");
        await driver.runAsync("const done = arguments[0]; requestAnimationFrame(() => done(true))");
      }
    };
    await settle();
    const top = await driver.run(`${inView} return seen.map((t) => photos.tiles[Number(t.dataset.index)].shown.id)`);
    let passed = top.length;
    // On until the first day, left far behind, has let its pictures go.
    const firstBare = "return $('photos-grid').firstElementChild.querySelectorAll('img[src]').length === 0";
    while (!(await driver.run(firstBare))) {
      await driver.run("const pane = $('photos'); pane.scrollTop += pane.clientHeight");
      await settle();
      passed += await driver.run(`${inView} return seen.length`);
    }
    const held = await driver.run("return [thumbCache.entries.size, thumbCache.size]");
    assert.ok(held[0] < passed && held[1] <= 50 * each, `${held} after ${passed} tiles`);
    // Back at the top: the pictures put out are asked for again and shown.
    const before = (await sent("photo_thumbnail")).length;
    await driver.run("$('photos').scrollTop = 0");
    await settle();
    const again = (await sent("photo_thumbnail")).slice(before).map((c) => c.args.item.id);
    assert.ok(top.every((id) => again.includes(id)), `${top.length} tiles, ${again.length} asked again`);
  });
});

test("10,000 photos: only tiles near the view hold their pictures; back near, theirs come without a question", async () => {
  await step("photos-large-near", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    // Tiles with a picture, by their distance in pixels from the view (0 in it).
    const held = () => driver.run(`const view = $('photos').getBoundingClientRect();
      return [...document.querySelectorAll('#photos-grid .ptile')].filter((t) => t.querySelector('.ptile-img[src]'))
        .map((t) => { const r = t.getBoundingClientRect();
          return { index: Number(t.dataset.index), away: Math.max(0, view.top - r.bottom, r.top - view.bottom) }; });`);
    await settle("pictures in view", async () => (await held()).some((t) => t.away === 0));
    const first = (await held()).filter((t) => t.away === 0).map((t) => t.index);
    // Down past the thumbnails' reach (600 px), still within the days kept
    // made: the first tiles are in the page, without their pictures.
    await driver.run("$('photos').scrollTop += 1500");
    await settle("pictures only near the view", async () => {
      const now = await held();
      return now.some((t) => t.away === 0) && now.every((t) => t.away <= 650);
    });
    assert.ok(await driver.run("return !!document.getElementById('pt-0')"));
    assert.equal(await driver.run("return document.querySelector('#pt-0 .ptile-img').hasAttribute('src')"), false);
    // Back at the top: the same pictures again, from the page's cache.
    const before = (await sent("photo_thumbnail")).length;
    await driver.run("$('photos').scrollTop = 0");
    await settle("the first pictures again", async () => {
      const shown = (await held()).map((t) => t.index);
      return first.every((i) => shown.includes(i));
    });
    assert.equal((await sent("photo_thumbnail")).length, before);
  });
});

test("10,000 photos: days made again show the thumbnails known without loading their placeholders", async () => {
  await step("photos-large-again", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    // Every photo has a placeholder, so a day made again could load them all.
    const blur = `${ok("photo.thumbnail")}/blur`;
    await driver.run("for (const t of photos.tiles) blurCache.set(t.shown.id, arguments[0])", [blur]);
    const first = "return document.querySelector('#pt-0 .ptile-img[src]') !== null";
    await settle("the first thumbnail", () => driver.run(first));
    // Far enough down that the first day lets its tiles go, then back.
    await driver.run("const pane = $('photos'); pane.scrollTop = pane.scrollHeight / 2");
    await driver.waitFor("return $('photos-grid').firstElementChild.querySelectorAll('.ptile').length === 0");
    await driver.run("$('photos').scrollTop = 0");
    await settle("the first thumbnail again", () => driver.run(first));
    const tiles = await driver.run(`return [...document.querySelectorAll('#photos-grid .ptile')]
      .filter((t) => t.querySelector('.ptile-img[src]'))
      .map((t) => t.querySelector('.ptile-blur').getAttribute('src'))`);
    assert.ok(tiles.length > 0);
    assert.deepEqual(tiles.filter((src) => src !== null), []);
  });
});

test("10,000 photos: a day made ahead of the view loads its known thumbnails only as its tiles come near", async () => {
  await step("photos-large-ahead", async () => {
    await openPage({ photos_library: "photos.library.large" });
    await openPhotos();
    await driver.waitFor("return !!document.querySelector('#pt-0 .ptile-img[src]')");
    await driver.run("const pane = $('photos'); pane.scrollTop = pane.scrollHeight / 2");
    await driver.waitFor("return $('photos-grid').firstElementChild.querySelectorAll('.ptile').length === 0");
    // Every picture the page asks the engine for from now on, by tile.
    await driver.run(`window.loaded = [];
      const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
      Object.defineProperty(HTMLImageElement.prototype, "src", { configurable: true, get: src.get,
        set(v) { const t = this.closest('.ptile'); if (t) loaded.push(t.id); src.set.call(this, v); } });`);
    // The first day 900 px above the view: within the reach days are made
    // in, not within the one thumbnails are held in.
    await driver.run(`const pane = $('photos'); const first = $('photos-grid').firstElementChild;
      pane.scrollTop = first.getBoundingClientRect().bottom - pane.getBoundingClientRect().top + pane.scrollTop + 900`);
    await driver.waitFor("return $('photos-grid').firstElementChild.querySelectorAll('.ptile').length > 0");
    const count = await driver.run("return $('photos-grid').firstElementChild.querySelectorAll('.ptile').length");
    assert.deepEqual(await driver.run("return loaded.filter((id) => Number(id.slice(3)) < arguments[0])", [count]), []);
    // Near again, they show the pictures known without asking for them.
    const known = await driver.run(`return photos.tiles.slice(0, arguments[0]).map((t) => t.shown)
      .filter((r) => thumbCache.has(thumbKey(r))).map((r) => r.id)`, [count]);
    assert.ok(known.length > 0);
    const before = (await sent("photo_thumbnail")).length;
    await driver.run("$('photos').scrollTop = 0");
    await driver.waitFor("return !!document.querySelector('#pt-0 .ptile-img[src]')");
    const again = (await sent("photo_thumbnail")).slice(before).map((c) => c.args.item.id);
    assert.deepEqual(again.filter((id) => known.includes(id)), []);
  });
});

test("each kind of shot is one tile; a text file is none", async () => {
  await step("photos-shots", async () => {
    await openPage({ photos_library: "photos.library.shots" });
    await openPhotos();
    const labels = await tileLabels();
    // Live Photo, Motion Photo, edit, JPEG with RAW, plain photo, video; the text file is none.
    assert.equal(labels.length, 6);
    assert.equal(await driver.run("return document.querySelectorAll('.ptile-badge.live').length"), 2);
    assert.deepEqual(await driver.run("return [...document.querySelectorAll('.ptile-badge.time')].map((b) => b.textContent)"), ["0:12"]);
    assert.ok(labels[0].startsWith(`${await tr("photos.kind_video")}, 0:12, `), labels[0]);
    const live = await tr("photos.kind_live");
    assert.equal(labels.filter((l) => l.startsWith(`${live}, `)).length, 2);
    assert.deepEqual(await driver.run("return photos.tiles.map((t) => t.shown.name)"),
      ["clip.mp4", "IMG_1.HEIC", "PXL_20261116_101500123.MP.jpg", "IMG_E2.JPG", "DSC_3.JPG", "Deniz.jpg"]);
    assert.equal(await hidden("photos-note"), true);

  });
});

test("a refused move to the trash is still said after the library is read again", async () => {
  await step("photos-trash-refused", async () => {
    await openPage({ photos_library: "photos.library", change: "actions.change.step_up" });
    await openPhotos();
    const family = ok("photos.library").family.items[0].id;
    const own = await driver.run("return photos.tiles.findIndex((t) => !t.shown.family && t.companions.length === 0)");
    assert.notEqual(await driver.run("return photos.tiles[arguments[0]].shown.id", [own]), family);
    await mouseOn(own, "click");
    await driver.run("$('photos-delete').click()");
    await advance();
    await driver.run("$('dialog-ok').click()");
    await advance();
    assert.equal((await sent("photos_library")).length, 2);
    assert.equal(await hidden("photos-error"), false);
    assert.equal(await text("photos-error"), err("actions.change.step_up"));
  });
});
