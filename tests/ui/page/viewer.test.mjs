// The photo viewer against the fake core: stepping and its ends, the facts,
// videos and large pictures from private copies with their progress, answers
// that come late for a tile stepped past, and a reload under the viewer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, step, load, text, hidden, tr, calls, answer, click, advance, release, playableVideos } from "./support.mjs";

const NOW = 1795100400000;
const READY = {
  ui_language: "ui_language.en", stage: "confirm_words.ready", summary: "window.summary",
  folder: "window.folder.root", photo_thumbnail: "photo.thumbnail", photo_placeholders: "photo.placeholders",
  photos_library: "photos.library.viewer", photo_preview: "photo.preview", photo_media: "photo.media",
  photo_origin: "photo.origin",
};

const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd);
const names = () => driver.run("return photos.tiles.map((t) => t.shown.name)");
const idOf = (name) => driver.run("return photos.tiles.find((t) => t.shown.name === arguments[0]).shown.id", [name]);
const key = (k, target = "$('viewer')") =>
  driver.run(`return ${target}.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true, cancelable: true }))`, [k]);
const status = () => driver.run("return $('viewer-status').hidden ? null : $('viewer-status').textContent");
const mediaAddress = () => driver.run(`return __RIDEZ__.convertFileSrc(arguments[0], "zovuroze")`, [ok("photo.media")]);
// Videos play from the media listener, pictures keep the scheme.
const videoAddress = () => driver.run(`return __RIDEZ__.mediaOrigin + "/" + arguments[0]`, [ok("photo.media")]);

async function openPage(answers = {}) {
  await load({ ...READY, ...answers }, NOW);
  await driver.run("localStorage.removeItem('photos')");
  await load({ ...READY, ...answers }, NOW);
  await advance();
  await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
  await advance();
  await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0");
}

// Opens the viewer on the tile of that name by a double-click.
async function view(name) {
  const i = (await names()).indexOf(name);
  assert.ok(i >= 0, name);
  await driver.run(`const t = document.querySelectorAll('#photos-grid .ptile')[arguments[0]];
    t.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }))`, [i]);
  await advance();
  return i;
}

test("stepping through the tiles: texts, the ends, the neighbours asked ahead, info and back to the grid", async () => {
  await step("viewer-step", async () => {
    await openPage();
    const all = await names();
    assert.deepEqual(all, ["clip.mp4", "IMG_1.HEIC", "PXL_20261116_101500123.MP.jpg", "IMG_E2.JPG", "DSC_3.JPG",
      "Deniz.jpg", "IMG_8.HEIC", "IMG_9.HEIC"]);
    const at = await view("IMG_E2.JPG");
    assert.equal(await driver.run("return $('viewer').open"), true);
    assert.equal(await driver.run("return document.activeElement.id"), "viewer");
    assert.equal(await text("viewer-name"), "IMG_E2.JPG");
    assert.ok((await text("viewer-when")).endsWith(` · ${at + 1} of ${all.length}`), await text("viewer-when"));
    assert.equal(await driver.run("return $('viewer-img').getAttribute('src')"), ok("photo.preview"));
    assert.equal(await hidden("viewer-img"), false);
    assert.equal(await status(), null);
    // The grid's thumbnail stood in, blurred; once the sharp picture is drawn
    // it goes, or its blurred edge shows around the picture.
    assert.ok(await driver.run("return $('viewer-blur').hasAttribute('src')"));
    await driver.waitFor("return $('viewer-img').complete && $('viewer-img').naturalWidth > 0");
    await driver.waitFor("return $('viewer-blur').hidden", 5000);
    // The neighbours' previews were asked for after the tile's own.
    const asked = (await sent("photo_preview")).map((c) => c.args.item.id);
    assert.deepEqual(asked, [await idOf("IMG_E2.JPG"), await idOf("DSC_3.JPG"), await idOf("PXL_20261116_101500123.MP.jpg")]);
    assert.equal(await driver.run("return $('photos-grid').getAttribute('aria-activedescendant')"), `pt-${at}`);

    // A Motion Photo has no video to play; a Live Photo plays its edited video, without controls.
    assert.equal(await key("ArrowLeft"), false);
    assert.equal(await text("viewer-name"), "PXL_20261116_101500123.MP.jpg");
    assert.equal(await hidden("viewer-live"), true);
    await key("ArrowLeft");
    assert.equal(await text("viewer-name"), "IMG_1.HEIC");
    assert.equal(await hidden("viewer-live"), false);
    assert.equal(await key(" "), false);
    await advance();
    const media = await sent("photo_media");
    assert.equal(media.length, 1);
    assert.equal(media[0].args.item.id, ok("photos.library.viewer").own.find((r) => r.name === "IMG_E1.MOV").id);
    assert.equal(await driver.run("return $('viewer-video').getAttribute('src')"), await videoAddress());
    assert.equal(await driver.run("return $('viewer-video').controls"), false);

    // The first tile: a video with controls, nothing before it.
    await click("viewer-prev");
    await advance();
    assert.equal(await text("viewer-name"), "clip.mp4");
    assert.equal(await driver.run("return $('viewer-prev').disabled"), true);
    assert.equal(await driver.run("return $('viewer-video').controls"), true);
    assert.equal(await hidden("viewer-video"), false);
    await key("ArrowLeft");
    assert.equal(await text("viewer-name"), "clip.mp4");

    // Info: the facts of the file and where it came from.
    await key("i");
    assert.equal(await hidden("viewer-info"), false);
    assert.equal(await driver.run("return $('viewer-info-button').getAttribute('aria-pressed')"), "true");
    await advance();
    const facts = await driver.run("return [...$('viewer-facts').querySelectorAll('dt')].map((d) => [d.textContent, d.nextElementSibling.textContent])");
    assert.deepEqual(facts.map((f) => f[0]), [await tr("info.name"), await tr("info.taken"), await tr("info.dimensions"),
      await tr("info.size"), await tr("info.duration"), await tr("info.from")]);
    assert.deepEqual(facts[0], [await tr("info.name"), "clip.mp4"]);
    assert.deepEqual(facts[2], [await tr("info.dimensions"), "4032 \u00D7 3024"]);
    assert.deepEqual(facts[4], [await tr("info.duration"), "0:12"]);
    assert.deepEqual(facts[5], [await tr("info.from"), await tr("info.this_computer")]);

    // The last tile, then closing: media stopped, the grid has the focus.
    for (let i = 0; i < all.length + 2; i++) await key("ArrowRight");
    await advance();
    assert.equal(await text("viewer-name"), "IMG_9.HEIC");
    assert.equal(await driver.run("return $('viewer-next').disabled"), true);
    await click("viewer-close");
    assert.equal(await driver.run("return $('viewer').open"), false);
    assert.equal(await driver.run("return document.activeElement.id"), "photos-grid");
    assert.equal(await driver.run("return photos.active"), all.length - 1);
    assert.equal(await driver.run("return $('viewer-video').hasAttribute('src')"), false);
  });
});

test("a name with text-direction controls shows them as marks in the title and the info", async () => {
  await step("viewer-bidi", async () => {
    await openPage();
    await driver.run("photos.tiles.find((t) => t.shown.name === 'Deniz.jpg').shown.name = 'Deniz\u202Egpj.exe'");
    await view("Deniz\u202Egpj.exe");
    assert.equal(await text("viewer-name"), "Deniz<U+202E>gpj.exe");
    await key("i");
    await advance();
    const name = await driver.run("return $('viewer-facts').querySelector('dd').textContent");
    assert.equal(name, "Deniz<U+202E>gpj.exe");
  });
});

test("HEIC without a preview: 50,000,000 bytes from its private copy, 100,000,000 bytes not fetched", async () => {
  await step("viewer-heic", async () => {
    await openPage({ photo_preview: "photo.preview.none" });
    await view("IMG_8.HEIC");
    const media = await sent("photo_media");
    assert.deepEqual(media.map((c) => c.args.item), [{ id: await idOf("IMG_8.HEIC"), family: false }]);
    assert.equal(await driver.run("return $('viewer-img').getAttribute('src')"), await mediaAddress());
    // This web view has no such copy to draw: it says there is no preview
    // rather than leaving the stage blank.
    await driver.waitFor("return !$('viewer-status').hidden");
    assert.equal(await status(), await tr("viewer.no_preview"));
    assert.equal(await hidden("viewer-img"), true);

    await key("ArrowRight");
    await advance();
    assert.equal(await text("viewer-name"), "IMG_9.HEIC");
    assert.equal(await status(), await tr("viewer.no_preview"));
    assert.equal((await sent("photo_media")).length, 1);
    assert.equal(await driver.run("return $('viewer-img').hasAttribute('src')"), false);
  });
});

test("a late copy for a tile stepped past changes nothing", async () => {
  await step("viewer-late", async () => {
    await openPage({ photo_preview: "photo.preview.none" });
    await driver.run("__FAKE__.hold('photo_media')");
    await view("IMG_8.HEIC");
    assert.equal((await sent("photo_media")).length, 1);
    assert.equal(await status(), await tr("viewer.loading"));
    await key("ArrowRight");
    await advance();
    assert.equal(await status(), await tr("viewer.no_preview"));
    await release();
    await advance();
    assert.equal(await text("viewer-name"), "IMG_9.HEIC");
    assert.equal(await driver.run("return $('viewer-img').hasAttribute('src')"), false);
    assert.equal(await hidden("viewer-img"), true);
    assert.equal(await status(), await tr("viewer.no_preview"));

    // A video's copy answered after the step to a photo: the video stays away.
    await click("viewer-close");
    await answer("photo_preview", "photo.preview");
    await driver.run("__FAKE__.hold('photo_media')");
    await view("clip.mp4");
    await key("ArrowRight");
    await advance();
    assert.equal(await text("viewer-name"), "IMG_1.HEIC");
    await release();
    await advance();
    assert.equal(await hidden("viewer-video"), true);
    assert.equal(await driver.run("return $('viewer-video').hasAttribute('src')"), false);
    assert.equal(await driver.run("return $('viewer-img').getAttribute('src')"), ok("photo.preview"));
  });
});

test("the copy's progress: its own id only, never at a total of 0, 100 % not shown", async () => {
  await step("viewer-progress", async () => {
    await openPage({ ui_language: "ui_language.tr" });
    await driver.run("__FAKE__.hold('photo_media')");
    await view("clip.mp4");
    const id = await idOf("clip.mp4");
    const shape = JSON.parse(await driver.run("return __FAKE__.records['event.photo-media']"));
    const progress = (fields) => driver.run("__RIDEZ__.deliver('photo-media', arguments[0])", [{ ...shape, ...fields }]);
    const loading = await tr("viewer.loading", "tr");
    assert.equal(await status(), loading);
    await progress({ id: "another", done: 42, total: 100 });
    assert.equal(await status(), loading);
    await progress({ id, done: 0, total: 0 });
    assert.equal(await status(), loading);
    await progress({ id, done: 42, total: 100 });
    assert.equal(await status(), "Video hazırlanıyor %42");
    await progress({ id, done: 100, total: 100 });
    assert.equal(await status(), "Video hazırlanıyor %42");
    await release();
    await advance();
    assert.equal(await status(), null);
    assert.equal(await hidden("viewer-video"), false);
  });
});

test("a reload under the viewer: the same file keeps its copy coming; a file gone moves to the last tile", async () => {
  await step("viewer-reload", async () => {
    await openPage();
    await driver.run("__FAKE__.hold('photo_media')");
    await view("clip.mp4");
    await driver.run("__RIDEZ__.deliver('tree', {})");
    await advance(300);
    assert.equal((await sent("photos_library")).length, 2);
    await release();
    await advance();
    assert.equal(await text("viewer-name"), "clip.mp4");
    assert.equal(await driver.run("return $('viewer-video').getAttribute('src')"), await videoAddress());

    // The two HEIC photos went elsewhere while the last was shown.
    for (let i = 0; i < 8; i++) await key("ArrowRight");
    await advance();
    assert.equal(await text("viewer-name"), "IMG_9.HEIC");
    await answer("photos_library", "photos.library.shots");
    await driver.run("__RIDEZ__.deliver('tree', {})");
    await advance(300);
    assert.equal(await driver.run("return $('viewer').open"), true);
    assert.equal(await text("viewer-name"), "Deniz.jpg");
    assert.ok((await text("viewer-when")).endsWith(" · 6 of 6"), await text("viewer-when"));
  });
});

test("a video keeps its own shape from the start: the record's, then its frames'", async () => {
  await step("viewer-video-shape", async () => {
    await openPage();
    // The box's shape when the address is set, before any of the video has come.
    await driver.run(`window.__shapes = [];
      new MutationObserver(() => {
        const v = $('viewer-video');
        if (!v.getAttribute('src')) return;
        const r = v.getBoundingClientRect();
        __shapes.push(r.width / r.height);
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['src'] });`);
    await view("clip.mp4");
    const record = ok("photos.library.viewer").own.find((r) => r.name === "clip.mp4");
    const first = await driver.run("return __shapes[0]");
    assert.ok(Math.abs(first - record.width / record.height) < 0.01, `${first}`);
    // The grid's thumbnail stands in while the video comes.
    assert.equal(await driver.run("return $('viewer-blur').hasAttribute('src')"), true);
    // The fake core's video stands 48 × 64: its own size wins once known.
    await driver.waitFor("return $('viewer-video').videoWidth > 0");
    await driver.waitFor(`const r = $('viewer-video').getBoundingClientRect(); return Math.abs(r.width / r.height - 0.75) < 0.01`);
    // Once its frame is drawn the stand-in goes from around it, and the video shows.
    await driver.waitFor("return $('viewer-video').readyState >= 2 && $('viewer-blur').hidden", 10000);
    assert.equal(await driver.run("return getComputedStyle($('viewer-video')).visibility"), "visible");
    const stage = await driver.run("const r = document.querySelector('.viewer-stage').getBoundingClientRect(); return [r.width, r.height]");
    const box = await driver.run("const r = $('viewer-video').getBoundingClientRect(); return [r.width, r.height]");
    assert.ok(Math.abs(box[1] - stage[1]) < 1 && box[0] <= stage[0], `${box} in ${stage}`);
  });
});

test("a video that cannot play says so and how to keep it; the photo's own picture stays", async () => {
  await step("viewer-cannot-play", async () => {
    await openPage();
    playableVideos(false);
    try {
      await view("clip.mp4");
      const said = await driver.run("return t('viewer.failed', { error: t('viewer.cannot_play') })");
      assert.ok(said.includes(await tr("photos.save")), said);
      await driver.waitFor(`return $('viewer-status').textContent === ${JSON.stringify(said)}`);
      assert.equal(await status(), said);
      assert.equal(await hidden("viewer-video"), true);
      assert.equal(await driver.run("return $('viewer-video').hasAttribute('src')"), false);
      // The next tile's picture is not touched by the failure.
      await key("ArrowRight");
      await advance();
      assert.equal(await text("viewer-name"), "IMG_1.HEIC");
      assert.equal(await status(), null);
    } finally {
      playableVideos(true);
    }
  });
});

test("the viewer is dark in the light theme", async () => {
  await step("viewer-dark", async () => {
    await openPage();
    assert.equal(await driver.run("return matchMedia('(prefers-color-scheme: dark)').matches"), false);
    await view("Deniz.jpg");
    assert.equal(await driver.run("return getComputedStyle($('viewer')).backgroundColor"), "rgb(11, 11, 14)");
  });
});

test("a family photo's info says who added it and when", async () => {
  await step("viewer-family", async () => {
    await openPage({ photos_library: "photos.library", family_info: "family.info" });
    const family = ok("photos.library").family.items[0];
    await view(family.name);
    await key("i");
    await advance();
    const from = await driver.run("return [...$('viewer-facts').querySelectorAll('dt')].find((d) => d.textContent === arguments[0]).nextElementSibling.textContent",
      [await tr("info.from")]);
    const info = ok("family.info");
    const when = await driver.run("return PhotoLogic.takenText(arguments[0])", [info.addedMs]);
    assert.equal(from, `${(await tr("info.added_by")).replace("{name}", info.addedBy)} · ${when}`);
    assert.deepEqual((await sent("family_info")).map((c) => c.args), [{ space: "album", id: family.id }]);
  });
});
