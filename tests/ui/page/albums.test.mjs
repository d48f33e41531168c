// Albums and favorites in the Photos pane against the fake core: the Albums
// page and its cards, Add to album with a family tile, a new album of the
// same name and one for chosen members, album changes the server refused,
// the hearts, the selection's favorites with their told counts, the limit,
// and an account that leaves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, text, hidden, tr, calls, advance, release, atSize, boxes, overlap } from "./support.mjs";

// 19 November 2026 15:00 UTC.
const NOW = 1795100400000;
const READY = {
  stage: "confirm_words.ready", summary: "window.summary", folder: "window.folder.root",
  photo_thumbnail: "photo.thumbnail", photo_placeholders: "photo.placeholders", photos_library: "photos.library",
};

const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd);
const fill = (key, values, lang) => tr(key, lang).then((s) => s.replace(/\{(\w+)\}/g, (_, k) => String(values[k])));
const note = () => driver.run("return [$('photos-note').hidden, $('photos-note').className, $('photos-note').textContent]");

async function openPage(lang, answers) {
  await load({ ui_language: `ui_language.${lang}`, ...READY, ...answers }, NOW);
  await advance();
}

async function openPhotos() {
  await driver.run("document.querySelector('.nav-item[data-view=\"photos\"]').click()");
  await advance();
  await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0");
}

async function openAlbumsPage() {
  await driver.run("document.querySelector('.nav-item[data-view=\"albums\"]').click()");
  await advance();
  await driver.waitFor("return !!document.querySelector('#albums-page .album-cards')");
}

// Chooses the tiles at these grid positions, the first alone, the others added.
async function choose(...at) {
  for (const [k, i] of at.entries()) {
    await driver.run(`const t = document.querySelectorAll('#photos-grid .ptile')[arguments[0]];
      t.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: arguments[1] }))`, [i, k > 0]);
  }
}

// Grid positions of the library's Live tile, a plain photo and the family's photo.
async function positions() {
  const files = await driver.run("return photos.tiles.map((t) => [t.shown.id, ...t.companions.map((c) => c.id)])");
  const family = ok("photos.library").family.items[0].id;
  const live = files.findIndex((f) => f.length === 2);
  const fam = files.findIndex((f) => f[0] === family);
  const plain = files.findIndex((f, i) => f.length === 1 && i !== fam);
  assert.ok(live >= 0 && fam >= 0 && plain >= 0);
  return { files, live, fam, plain };
}

test("an album's name that turns the text around shows its marks named on the card, the album's page and Add to album", async () => {
  await step("albums-bidi", async () => {
    await openPage("en", { albums_list: "albums_list.tatil", album_members: "album_members.one" });
    // The record's own album under a name with a right-to-left override.
    await driver.run(`const all = JSON.parse(__FAKE__.records["albums_list.tatil"]).ok;
      all[0].name = "Tatil\\u202Elit";
      __FAKE__.records["albums_list.bidi"] = JSON.stringify({ ok: all });
      const page = JSON.parse(__FAKE__.records["album_open"]).ok;
      page.album.name = "Tatil\\u202Elit";
      __FAKE__.records["album_open.bidi"] = JSON.stringify({ ok: page });
      __FAKE__.answer("albums_list", "albums_list.bidi");
      __FAKE__.answer("album_open", "album_open.bidi");`);
    await openAlbumsPage();
    const shown = "Tatil<U+202E>lit";
    const card = await driver.run("const c = document.querySelectorAll('#albums-page .album-card:not(.favorites)')[0]; return [c.querySelector('b').textContent, c.getAttribute('aria-label')]");
    assert.deepEqual(card, [shown, `${shown}, 12 items`]);
    await driver.run("document.querySelectorAll('#albums-page .album-card:not(.favorites)')[0].click()");
    await advance();
    assert.equal(await driver.run("return $('album-head').querySelector('h1').textContent"), shown);
    await openPhotos();
    const { plain } = await positions();
    await choose(plain);
    await driver.run("$('photos-album').click()");
    await advance();
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('.toggle-row b').textContent"), shown);
    await driver.run("$('family-sheet-body').querySelector('.toggle-row').click()");
    await advance();
    const [, , words] = await note();
    assert.ok(words.startsWith(`1 item added to '${shown}'.`), words);
  });
});

for (const lang of ["tr", "en"]) {
  test(`the Albums page (${lang}): cards by count, the Favorites card before the set is read, no line of albums left out`, async () => {
    await step(`albums-page-${lang}`, async () => {
      // No favorites answer: the set is never read.
      await openPage(lang, { albums_list: "albums_list.tatil" });
      await openAlbumsPage();
      assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=\"albums\"]').getAttribute('aria-current')"), "page");
      assert.equal(await hidden("photos-grid"), true);
      assert.equal(await text("photos-title"), await tr("albums.title", lang));
      const labels = await driver.run("return [...document.querySelectorAll('#albums-page .album-card:not(.favorites)')].map((c) => c.getAttribute('aria-label'))");
      const twelve = lang === "tr" ? "Tatil, 12 öğe" : "Tatil, 12 items";
      assert.equal(labels[0], twelve);
      assert.equal(labels.length, ok("albums_list.tatil").length);
      // Before the set is read: "…" on the card, its heart for a cover.
      assert.equal(await driver.run("return $('albums-favorites').querySelector('.hint').textContent"), "\u2026");
      assert.equal(await driver.run("return !!$('albums-favorites').querySelector('use[href=\"#i-heart\"]')"), true);
      assert.equal(await driver.run("return $('albums-favorites').getAttribute('aria-label')"), await fill("favorites.card", { count: "\u2026" }, lang));
      // Nothing is said of albums left out when none is.
      assert.equal(await driver.run("return document.querySelector('#albums-page .hidden-note')"), null);
      assert.equal((await text("albums-page")).includes(await tr("albums.hidden_note", lang)), false);
      // Its name as text.
      assert.equal(await driver.run("return document.querySelectorAll('#albums-page .album-card b')[1].childElementCount"), 0);
    });
  });

  test(`Add to album (${lang}): a Live tile and a family tile send the Live tile's two files; the family tile is refused`, async () => {
    await step(`albums-add-${lang}`, async () => {
      await openPage(lang, { albums_list: "albums_list.tatil", album_members: "album_members.one" });
      await openPhotos();
      const { files, live, fam } = await positions();
      await choose(live, fam);
      // No favorites read yet: the bar has no heart buttons.
      assert.equal(await hidden("photos-favorite"), true);
      assert.equal(await hidden("photos-unfavorite"), true);
      await driver.run("$('photos-album').click()");
      await advance();
      assert.equal(await driver.run("return $('family-sheet').open"), true);
      // Outside a family: no family targets.
      assert.equal(await driver.run("return $('family-sheet-body').querySelector('h3')"), null);
      await driver.run("$('family-sheet-body').querySelector('.toggle-row').click()");
      await advance();
      const members = await sent("album_members");
      assert.equal(members.length, 1);
      const tatil = ok("albums_list.tatil")[0];
      assert.deepEqual(members[0].args, { album: tatil.id, photos: files[live], add: true });
      const words = lang === "tr"
        ? "1 öğe 'Tatil' albümüne eklendi. Aile albümündeki fotoğraflar kendi albümüne eklenemez."
        : `${await fill("albums.added.one", { n: 1, name: "Tatil" }, lang)} ${await tr("albums.family_refused", lang)}`;
      assert.deepEqual(await note(), [false, "note tone-warn", words]);
      assert.equal(await hidden("photos-bar"), true);

      // Only the family's tile: nothing sent.
      await choose(fam);
      await driver.run("$('photos-album').click()");
      await advance();
      await driver.run("$('family-sheet-body').querySelector('.toggle-row').click()");
      await advance();
      assert.equal((await sent("album_members")).length, 1);
      assert.deepEqual(await note(), [false, "note tone-warn", await tr("albums.family_refused", lang)]);
    });
  });
}

test("a new album: a blank name is refused, the same name warns, outside a family no scope", async () => {
  await step("albums-new", async () => {
    await openPage("tr", { albums_list: "albums_list.empty", album_create: "album_create.same_name", album_open: "album_open" });
    await openAlbumsPage();
    assert.equal(await driver.run("return document.querySelector('#albums-page > p.hint').textContent"), await tr("albums.empty", "tr"));
    await driver.run("$('albums-new').click()");
    assert.equal(await driver.run("return document.activeElement.id"), "album-name");
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('fieldset')"), null);
    const create = "$('family-sheet-actions').querySelector('button').click()";
    await driver.run("$('album-name').value = '   '");
    await driver.run(create);
    await advance();
    assert.equal(await text("family-sheet-error"), await tr("albums.no_name", "tr"));
    assert.equal((await sent("album_create")).length, 0);
    await driver.run("$('album-name').value = '  Yaz tatili '");
    await driver.run(create);
    await advance();
    assert.deepEqual((await sent("album_create")).map((c) => c.args), [{ name: "Yaz tatili" }]);
    assert.equal(await driver.run("return $('family-sheet').open"), false);
    assert.deepEqual(await note(), [false, "note tone-warn", await tr("albums.same_name", "tr")]);
    // The new album's page opens.
    assert.deepEqual((await sent("album_open")).map((c) => c.args), [{ album: ok("album_create.same_name").id }]);
    assert.equal(await driver.run("return photos.mode"), "album");
  });
});

for (const lang of ["en", "tr"]) {
  test(`a new album: Enter in its name creates it (${lang})`, async () => {
    await step(`albums-new-enter-${lang}`, async () => {
      await openPage(lang, { albums_list: "albums_list.empty", album_create: "album_create.same_name", album_open: "album_open" });
      await openAlbumsPage();
      // A fresh account: no word of albums that could not be opened.
      assert.equal((await text("albums-page")).includes(await tr("albums.hidden_note", lang)), false);
      await driver.run("$('albums-new').click()");
      // A key pressed as a person's, Enter last.
      await driver.typeInto("#album-name", "Tatil\uE007");
      await advance();
      assert.deepEqual((await sent("album_create")).map((c) => c.args), [{ name: "Tatil" }]);
      assert.equal(await driver.run("return $('family-sheet').open"), false);
      assert.equal(await driver.run("return photos.mode"), "album");
    });
  });
}

test("a new album for chosen members opens the family's screen with the name filled; nothing is made", async () => {
  await step("albums-chosen", async () => {
    await openPage("en", { albums_list: "albums_list.empty", family_view: "family_view.owner", space_choices: "spaces.space_choices" });
    await openAlbumsPage();
    await driver.run("$('albums-new').click()");
    const scopes = await driver.run("return [...document.querySelectorAll('#family-sheet-body input[name=\"album-scope\"]')].map((r) => [r.value, r.checked])");
    assert.deepEqual(scopes, [["me", true], ["whole", false], ["chosen", false]]);
    const people = ok("family_view.owner").people || 2;
    assert.ok((await text("family-sheet-body")).includes(await fill("albums.whole", { n: people }, "en")));
    await driver.run("$('album-name').value = 'Tatil'");
    await driver.run("document.querySelector('#family-sheet-body input[value=\"chosen\"]').click()");
    await driver.run("$('family-sheet-actions').querySelector('button').click()");
    await advance();
    assert.equal(await text("family-sheet-title"), await tr("space.new_album", "en"));
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('input:not([type])').value"), "Tatil");
    assert.equal(await driver.run("return document.querySelector('#family-sheet-body input[type=\"radio\"][value=\"chosen\"]').checked"), true);
    // Each person's box stands apart from the name beside it.
    const apart = await driver.run(`return [...document.querySelectorAll('#family-sheet-body .space-picker label')].map((l) =>
      l.querySelector('span').getBoundingClientRect().left - l.querySelector('input').getBoundingClientRect().right)`);
    assert.ok(apart.length > 1 && apart.every((gap) => gap >= 6), JSON.stringify(apart));
    assert.equal((await sent("album_create")).length, 0);
    assert.equal((await sent("space_create")).length, 0);
  });
});

test("the Albums page shows the albums made for the whole family and for chosen members, each opening its own view", async () => {
  await step("albums-family-cards", async () => {
    await openPage("en", {
      albums_list: "albums_list", family_view: "family_view.owner", family_folder: "family.folder.album.whole",
      chosen_spaces: "spaces.chosen_spaces.host",
    });
    await openAlbumsPage();
    const whole = ok("family.folder.album.whole").entries.filter((e) => e.folder);
    const chosen = ok("spaces.chosen_spaces.host").filter((s) => s.kind === "album" && !s.closed);
    assert.ok(whole.length > 0 && chosen.length > 0, "the records hold both kinds");
    const cards = () => driver.run("return [...document.querySelectorAll('#albums-page .album-card.family')].map((c) => [c.querySelector('b').textContent, c.querySelector('.hint').textContent])");
    const familyLine = await tr("albums.family_line", "en");
    const shownCards = await cards();
    assert.deepEqual(shownCards.slice(1, 1 + whole.length), whole.map((e) => [e.name, familyLine]));
    assert.deepEqual(shownCards.slice(1 + whole.length).map((c) => c[0]), chosen.map((s) => s.name));
    // The own albums stay in their own list.
    assert.deepEqual(await driver.run("return [...document.querySelectorAll('#albums-page .album-cards')[1].querySelectorAll('b')].map((b) => b.textContent)"),
      ok("albums_list").map((a) => a.name));

    // A family album's card opens it in the family album's view, where it fills.
    await driver.run("document.querySelectorAll('#albums-page .album-card.family')[1].click()");
    await advance();
    assert.deepEqual(await driver.run("return [state.view, state.space, $('photos').hidden]"), ["family", "album", true]);
    assert.deepEqual((await sent("family_folder")).at(-1).args, { space: "album", folder: whole[0].id });

    // An album for chosen members opens as its space.
    await openAlbumsPage();
    await driver.run(`document.querySelectorAll('#albums-page .album-card.family')[${1 + whole.length}].click()`);
    await advance();
    assert.deepEqual(await driver.run("return [state.view, state.space]"), ["family", `space:${chosen[0].share}`]);
  });
});

test("in a family: Add to album says how the family album fills and opens it; a new album for the whole family is a space", async () => {
  await step("albums-family", async () => {
    await openPage("en", {
      albums_list: "albums_list", family_view: "family_view.owner", family_move_in: "family.move_in",
      space_create: "spaces.space_create.whole", family_folder: "family.folder.album",
    });
    await openPhotos();
    const { live, fam } = await positions();
    await choose(live, fam);
    await driver.run("$('photos-album').click()");
    await advance();
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('h3').textContent"), await tr("albums.pick_family", "en"));
    // The library's photos stay in the library: the own albums are offered,
    // the family's album is not, and the sheet says why.
    const rows = await driver.run("return [...$('family-sheet-body').querySelectorAll('.toggle-row')].map((r) => r.querySelector('b').textContent)");
    assert.deepEqual(rows, [...ok("albums_list").map((a) => a.name), await tr("albums.pick_new", "en")]);
    // Each row's line under its name.
    const under = await driver.run(`return [...$('family-sheet-body').querySelectorAll('.toggle-row')].filter((r) => r.querySelector('small'))
      .map((r) => r.querySelector('small').getBoundingClientRect().top >= r.querySelector('b').getBoundingClientRect().bottom)`);
    assert.deepEqual(under, Array(ok("albums_list").length).fill(true));
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('h3 + p.hint').textContent"), await tr("albums.family_library", "en"));
    await advance(10000);
    assert.equal(await driver.run("return $('family-sheet').open && $('family-sheet-body').querySelector('h3 + p.hint') !== null"), true);
    assert.deepEqual(await sent("family_move_in"), []);
    // The line leads to where the album fills: its own view, with its upload.
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('p.hint + #albums-family-open').textContent"), await tr("albums.family_open", "en"));
    await driver.run("$('albums-family-open').click()");
    await advance();
    assert.equal(await driver.run("return $('family-sheet').open"), false);
    assert.deepEqual(await driver.run("return [state.view, state.space, $('photos').hidden, $('content').hidden]"), ["family", "album", true, false]);
    assert.deepEqual((await sent("family_folder")).map((c) => c.args), [{ space: "album", folder: null }]);
    assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=\"album\"]').getAttribute('aria-current')"), "page");

    await openAlbumsPage();
    await driver.run("$('albums-new').click()");
    await driver.run("$('album-name').value = 'Bayram'");
    await driver.run("document.querySelector('#family-sheet-body input[value=\"whole\"]').click()");
    await driver.run("$('family-sheet-actions').querySelector('button').click()");
    await advance();
    assert.deepEqual((await sent("space_create")).map((c) => c.args), [{ kind: "album", scope: "whole", name: "Bayram", members: [] }]);
    assert.equal((await sent("album_create")).length, 0);
    assert.equal(await driver.run("return $('family-sheet').open"), false);
  });
});

test("album changes the server refused say why; a refused deletion is not shown as done", async () => {
  await step("albums-refused", async () => {
    await openPage("en", {
      albums_list: "albums_list", album_open: "album_open", album_rename: "album_rename.dropped",
      album_cover: "album_cover.dropped", album_delete: "album_delete.dropped",
    });
    await openAlbumsPage();
    const album = ok("album_open").album;
    await driver.run("document.querySelectorAll('#albums-page .album-card:not(.favorites)')[arguments[0]].click()",
      [ok("albums_list").findIndex((a) => a.id === album.id)]);
    await advance();
    assert.equal(await driver.run("return photos.mode"), "album");
    assert.equal(await hidden("album-add"), false);
    // The server kept answering that the album changed under each change.
    const refused = async (kind) => `${await fill(`dropped.${kind}`, { name: album.name }, "en")} ${await tr("reason.changed", "en")}`;

    await driver.run("$('album-menu').click()");
    await driver.run("$('context-menu').querySelectorAll('button')[0].click()");
    await advance();
    await driver.run("$('dialog-input').value = 'Yaz'; $('dialog-ok').click()");
    await advance();
    assert.deepEqual((await sent("album_rename")).map((c) => c.args), [{ album: album.id, name: "Yaz" }]);
    assert.deepEqual(await note(), [false, "note tone-warn", await refused("rename")]);

    await driver.run("$('album-menu').click()");
    await driver.run("$('context-menu').querySelectorAll('button')[1].click()");
    await driver.run("$('family-sheet-body').querySelector('.picker-tile.auto').click()");
    await advance();
    assert.deepEqual((await sent("album_cover")).map((c) => c.args), [{ album: album.id, photo: null }]);
    assert.deepEqual(await note(), [false, "note tone-warn", await refused("cover")]);

    await driver.run("$('album-menu').click()");
    await driver.run("$('context-menu').querySelectorAll('button')[2].click()");
    await advance();
    await driver.run("$('dialog-ok').click()");
    await advance();
    assert.deepEqual((await sent("album_delete")).map((c) => c.args), [{ album: album.id }]);
    assert.equal(await driver.run("return photos.mode"), "albums");
    assert.deepEqual(await note(), [false, "note tone-warn", await refused("trash")]);
  });
});

for (const lang of ["en", "tr"]) {
  test(`Make cover in the viewer is told over the viewer; a rename ends the note that named the album (${lang})`, async () => {
    await step(`albums-cover-viewer-${lang}`, async () => {
      await openPage(lang, { albums_list: "albums_list", album_open: "album_open", album_members: "album_members.one",
        album_cover: "album_cover", album_rename: "album_rename", photo_preview: "photo.preview" });
      await openAlbumsPage();
      await driver.waitFor("return photos.loaded");
      const album = ok("album_open").album;
      await driver.run("document.querySelectorAll('#albums-page .album-card:not(.favorites)')[arguments[0]].click()",
        [ok("albums_list").findIndex((a) => a.id === album.id)]);
      await advance();
      await driver.waitFor("return document.querySelectorAll('#photos-grid .ptile').length > 0");
      await driver.run(`document.querySelector('#photos-grid .ptile').dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }))`);
      await advance();
      assert.equal(await driver.run("return $('viewer').open"), true);
      const made = await fill("albums.cover_made", { name: album.name }, lang);
      await driver.run("[...$('viewer-extra').querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()",
        [await tr("albums.make_cover", lang)]);
      await advance();
      assert.equal((await sent("album_cover")).length, 1);
      // Seen over the viewer, which covers the pane's note.
      assert.deepEqual(await driver.run("return [$('viewer-status').hidden, $('viewer-status').textContent]"), [false, made]);
      assert.deepEqual(await note(), [false, "note tone-info", made]);
      await advance(6000);
      assert.equal(await driver.run("return $('viewer-status').hidden"), true);
      await driver.run("closeViewer()");
      await advance();

      // Photos added to the album are told by its name; renamed, the note goes.
      await driver.run("$('album-add').click()");
      await advance();
      await driver.run("$('family-sheet-body').querySelectorAll('.picker-tile')[0].click()");
      await driver.run("$('family-sheet-actions').querySelector('button').click()");
      await advance();
      const added = await note();
      assert.equal(added[0], false);
      assert.ok(added[2].includes(album.name), added[2]);
      await driver.run("$('album-menu').click()");
      await driver.run("$('context-menu').querySelectorAll('button')[0].click()");
      await advance();
      await driver.run("$('dialog-input').value = 'Yaz'; $('dialog-ok').click()");
      await advance();
      assert.equal((await sent("album_rename")).length, 1);
      assert.equal(await hidden("photos-note"), true);
    });
  });
}

test("an album change that waits for the connection says nothing of a refusal", async () => {
  await step("albums-queued", async () => {
    await openPage("en", { albums_list: "albums_list", album_open: "album_open", album_rename: "album_rename.queued" });
    await openAlbumsPage();
    await driver.run("document.querySelector('#albums-page .album-card:not(.favorites):not(.family)').click()");
    await advance();
    await driver.run("$('album-menu').click()");
    await driver.run("$('context-menu').querySelectorAll('button')[0].click()");
    await advance();
    await driver.run("$('dialog-input').value = 'Yaz'; $('dialog-ok').click()");
    await advance();
    assert.equal((await sent("album_rename")).length, 1);
    assert.equal(await hidden("photos-note"), true);
  });
});

for (const lang of ["tr", "en"]) {
  test(`favorites (${lang}): hearts, Add and Remove with their told counts, the limit said once`, async () => {
    await step(`favorites-${lang}`, async () => {
      await openPage(lang, { favorites_view: "favorites_view.library", favorites_set: "favorites_set.library",
        favorites_dismiss: "favorites_dismiss" });
      await openPhotos();
      const { files, live, fam, plain } = await positions();
      const hearts = () => driver.run("return [...document.querySelectorAll('#photos-grid .ptile')].map((t, i) => t.querySelector('.ptile-badge.favorite') ? i : -1).filter((i) => i >= 0)");
      assert.deepEqual(await hearts(), [live, fam].sort((a, b) => a - b));

      // A chosen favorite: its check 6 px from the left, its heart moved to 34 px.
      await choose(live, plain, fam);
      const place = await driver.run(`const t = document.querySelectorAll('#photos-grid .ptile')[arguments[0]].getBoundingClientRect();
        const at = (s) => Math.round(document.querySelectorAll('#photos-grid .ptile')[arguments[0]].querySelector(s).getBoundingClientRect().left - t.left);
        return [at('.ptile-check'), at('.ptile-badge.favorite')]`, [live]);
      assert.deepEqual(place, [6, 34]);
      assert.equal(await hidden("photos-favorite"), false);
      assert.equal(await hidden("photos-unfavorite"), false);
      await driver.run("$('photos-favorite').click()");
      await advance();
      let set = await sent("favorites_set");
      assert.equal(set.length, 1);
      assert.deepEqual([...set[0].args.ids].sort(), [...files[live], files[plain][0], files[fam][0]].sort());
      assert.equal(set[0].args.on, true);
      assert.equal(set[0].args.told, 1);
      // "changed": the choice ends; the core's set stands.
      assert.equal(await hidden("photos-bar"), true);

      await choose(live, plain, fam);
      await driver.run("$('photos-unfavorite').click()");
      await advance();
      set = await sent("favorites_set");
      assert.equal(set.length, 2);
      assert.deepEqual([...set[1].args.ids].sort(), [...files[live], files[fam][0]].sort());
      assert.equal(set[1].args.on, false);
      assert.equal(set[1].args.told, 2);

      // Past the limit: the heart fills at once, empties with the answer, said once.
      await driver.run("__FAKE__.answer('favorites_set', 'favorites_set.limit')");
      await choose(plain);
      await driver.run("__FAKE__.hold()");
      await driver.run("$('photos-favorite').click()");
      assert.ok((await hearts()).includes(plain));
      await release();
      await advance();
      assert.deepEqual(await hearts(), []);
      const limit = lang === "tr" ? "En çok 15.000 favorin olabilir." : await fill("favorites.limit", { max: "15,000" }, "en");
      assert.deepEqual(await note(), [false, "note tone-warn", limit]);
      assert.equal((await sent("favorites_dismiss")).length, 1);
      // The choice stays.
      assert.equal(await hidden("photos-bar"), false);
    });
  });
}

test("the Favorites card counts the library's favorites; a leaving account takes its albums and favorites along", async () => {
  await step("albums-stage", async () => {
    await openPage("en", { favorites_view: "favorites_view.library", albums_list: "albums_list", album_open: "album_open" });
    await openAlbumsPage();
    await driver.waitFor("return $('albums-favorites').querySelector('.hint').textContent !== '\u2026'");
    assert.equal(await driver.run("return $('albums-favorites').getAttribute('aria-label')"),
      await fill("favorites.card", { count: (await tr("albums.items.other", "en")).replace("{n}", "2") }, "en"));
    // An album asked for, answered only after the account left: nothing draws.
    await driver.run("__FAKE__.hold()");
    await driver.run("document.querySelector('#albums-page .album-card:not(.favorites):not(.family)').click()");
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await release();
    await advance();
    const state = await driver.run("return [photos.mode, photos.album, albumsPage.list.length, favorites.loaded, favorites.ids.size, $('albums-page').childElementCount, $('photos').hidden]");
    assert.deepEqual(state, ["timeline", null, 0, false, 0, 0, true]);
  });
});

test("each favorites notice said once and dismissed; the Favorites page says why marks wait", async () => {
  await step("favorites-notices", async () => {
    await openPage("en", { favorites_view: "favorites_view.library", favorites_dismiss: "favorites_dismiss", albums_list: "albums_list.empty" });
    // Closed pane: the window's note line.
    await driver.run("__FAKE__.send('favorites', 'event.favorites.added')");
    await advance();
    assert.deepEqual(await driver.run("return [$('ridez-note').hidden, $('ridez-note').textContent]"),
      [false, await fill("favorites.added.other", { n: 2 }, "en")]);
    assert.equal((await sent("favorites_dismiss")).length, 1);

    await openPhotos();
    await driver.run("document.querySelector('.nav-item[data-view=\"albums\"]').click()");
    await advance();
    await driver.run("$('albums-favorites').click()");
    await advance();
    assert.equal(await driver.run("return photos.mode"), "favorites");
    assert.equal(await hidden("favorites-only"), false);
    const cases = [
      ["removed", "note tone-info", await fill("favorites.removed.one", { n: 1 }, "en"), ""],
      ["integrity", "note tone-warn", await tr("favorites.integrity", "en"), ""],
      ["limit", "note tone-warn", await fill("favorites.limit", { max: "15,000" }, "en"), ""],
      ["rate", null, null, await tr("favorites.rate", "en")],
      ["offline", null, null, await tr("favorites.offline", "en")],
      ["none", null, null, ""],
    ];
    let dismissed = 1;
    for (const [record, tone, words, line] of cases) {
      await driver.run("photoNote('')");
      await driver.run("__FAKE__.send('favorites', arguments[0])", [`event.favorites.${record}`]);
      await advance();
      if (words) {
        dismissed += 1;
        assert.deepEqual(await note(), [false, tone, words], record);
      } else {
        assert.equal(await hidden("photos-note"), true, record);
      }
      // Each notice is dismissed once; a view without one asks nothing.
      assert.equal((await sent("favorites_dismiss")).length, dismissed, record);
      assert.deepEqual(await driver.run("return [$('favorites-line').hidden, $('favorites-line').textContent]"), [!line, line], record);
    }
  });
});

test("the Add photos picker: the label counts the picked tiles; a Live tile sends both its files", async () => {
  await step("albums-picker", async () => {
    await openPage("en", { albums_list: "albums_list", album_open: "album_open", album_members: "album_members.one" });
    await openAlbumsPage();
    await driver.waitFor("return photos.loaded");
    const album = ok("album_open").album;
    await driver.run("document.querySelectorAll('#albums-page .album-card:not(.favorites)')[arguments[0]].click()",
      [ok("albums_list").findIndex((a) => a.id === album.id)]);
    await advance();
    // A tile chosen in the album before the picker.
    await choose(0);
    const chosen = await driver.run("return [...photos.selected]");
    assert.equal(chosen.length, 1);
    await driver.run("$('album-add').click()");
    await advance();
    const own = await driver.run("return PhotoLogic.tiles(photos.library.own).map((t) => [t.shown.id, ...t.companions.map((c) => c.id)])");
    const offered = () => driver.run("return [...$('family-sheet-body').querySelectorAll('.picker-tile')].map((t) => t.getAttribute('aria-selected'))");
    assert.equal((await offered()).length, own.length);
    const label = () => driver.run("return $('family-sheet-actions').querySelector('button').textContent");
    assert.equal(await label(), (await tr("albums.picker_add.other", "en")).replace("{n}", "0"));
    // Nothing picked: the button is off and does nothing.
    const off = () => driver.run("return $('family-sheet-actions').querySelector('button').disabled");
    assert.equal(await off(), true);
    await driver.run("$('family-sheet-actions').querySelector('button').click()");
    assert.equal(await driver.run("return $('family-sheet').open"), true);
    const live = own.findIndex((f) => f.length === 2);
    for (const i of [0, 1, 2, live]) await driver.run("$('family-sheet-body').querySelectorAll('.picker-tile')[arguments[0]].click()", [i]);
    // The Live tile was among the first three: picked again, it leaves.
    assert.ok(live <= 2);
    assert.equal(await label(), (await tr("albums.picker_add.other", "en")).replace("{n}", "2"));
    assert.equal(await off(), false);
    await driver.run("$('family-sheet-body').querySelectorAll('.picker-tile')[arguments[0]].click()", [live]);
    assert.equal(await label(), (await tr("albums.picker_add.other", "en")).replace("{n}", "3"));
    await driver.run("$('family-sheet-actions').querySelector('button').click()");
    await advance();
    const members = await sent("album_members");
    assert.equal(members.length, 1);
    const picked = [0, 1, 2].flatMap((i) => own[i]);
    assert.deepEqual([...members[0].args.photos].sort(), picked.sort());
    assert.equal(members[0].args.add, true);
    // The album is read again, and what was chosen in it stays chosen.
    assert.equal((await sent("album_open")).length, 2);
    assert.deepEqual(await driver.run("return [...photos.selected]"), chosen);
    assert.equal(await driver.run("return $('photos-bar').hidden"), false);
  });
});

test("the Add photos picker over 10,000 photos draws only what is near its view, asks a few pictures at a time, and a closed sheet lets all go", async () => {
  await step("albums-picker-large", async () => {
    await openPage("en", { albums_list: "albums_list", album_open: "album_open", album_members: "album_members.one",
      photos_library: "photos.library.large" });
    await openAlbumsPage();
    await driver.waitFor("return photos.loaded");
    const album = ok("album_open").album;
    await driver.run("document.querySelectorAll('#albums-page .album-card:not(.favorites)')[arguments[0]].click()",
      [ok("albums_list").findIndex((a) => a.id === album.id)]);
    await advance();
    const offered = await driver.run("return PhotoLogic.addable(photos.library.own, photos.album.items).map((t) => t.shown.id)");
    assert.ok(offered.length >= 9000, String(offered.length));
    // Pictures asked for offered photos: the album's own tiles are not offered.
    const offeredIds = new Set(offered);
    const asked = async () => (await sent("photo_thumbnail")).filter((c) => offeredIds.has(c.args.item.id)).length;
    const before = await asked();
    await driver.run("__FAKE__.hold('photo_thumbnail')");
    await driver.run("$('album-add').click()");
    await advance();
    const drawn = () => driver.run("return [...$('family-sheet-body').querySelectorAll('.picker-tile')].map((t) => Number(t.dataset.i))");
    const inDocument = () => driver.run("return $('family-sheet-body').querySelectorAll('*').length");
    const first = await drawn();
    assert.ok(first.length > 0 && first.length <= 300, String(first.length));
    assert.equal(first[0], 0);
    assert.ok((await inDocument()) < 2000);
    // Four pictures asked while none answered.
    assert.equal((await asked()) - before, 4);
    await release();
    assert.ok((await asked()) - before <= first.length);
    await driver.waitFor("return [...$('family-sheet-body').querySelectorAll('.picker-tile img')].every((i) => !i.hidden)");
    // Each picture asked at the side its tile is drawn at in device pixels,
    // not decoded at the stored thumbnail's size.
    const url = ok("photo.thumbnail");
    const painted = await driver.run(`return [...$('family-sheet-body').querySelectorAll('.picker-tile img[src]')].map((img) =>
      [img.getAttribute('src'), Math.ceil(img.closest('.picker-tile').getBoundingClientRect().width * devicePixelRatio)])`);
    assert.ok(painted.length > 0);
    for (const [src, side] of painted) assert.equal(src, `${url}/${side}`);

    // To the end: the last photos in order, the first ones gone, their pictures with them.
    const scrollTo = (where) => driver.run(`const g = $('family-sheet-body').querySelector('.picker-grid');
      g.scrollTop = arguments[0] === 'end' ? g.scrollHeight : 0;`, [where]);
    await scrollTo("end");
    await driver.waitFor(`return !!$('family-sheet-body').querySelector('.picker-tile[data-i="${offered.length - 1}"]')`);
    const end = await drawn();
    assert.ok(end.length <= 300 && !end.includes(0), String(end.length));
    assert.deepEqual(end, [...end].sort((a, b) => a - b));
    assert.equal(await driver.run("return document.querySelectorAll('.picker-tile img[src]').length <= 300"), true);
    // A photo picked at the end stays picked after a trip to the top and back.
    await driver.run(`$('family-sheet-body').querySelector('.picker-tile[data-i="${offered.length - 1}"]').click()`);
    await scrollTo("top");
    await driver.waitFor("return !!$('family-sheet-body').querySelector('.picker-tile[data-i=\"0\"]')");
    assert.equal(await driver.run("return $('family-sheet-body').querySelectorAll('.picker-tile.chosen').length"), 0);
    await scrollTo("end");
    await driver.waitFor(`return !!$('family-sheet-body').querySelector('.picker-tile[data-i="${offered.length - 1}"]')`);
    assert.equal(await driver.run(`return $('family-sheet-body').querySelector('.picker-tile[data-i="${offered.length - 1}"]')
      .getAttribute('aria-selected')`), "true");
    assert.equal(await driver.run("return $('family-sheet-actions').querySelector('button').textContent"),
      (await tr("albums.picker_add.one", "en")).replace("{n}", "1"));

    // Closed by its button, the sheet keeps nothing; closed by Escape neither.
    await driver.run("$('family-sheet-close').click()");
    assert.equal(await driver.run("return $('family-sheet-body').childElementCount + $('family-sheet-actions').childElementCount"), 0);
    await driver.run("$('album-add').click()");
    await advance();
    assert.ok((await drawn()).length > 0);
    await driver.run("$('family-sheet').close()");
    await driver.waitFor("return $('family-sheet-body').childElementCount === 0");
    assert.equal(await driver.run("return document.querySelectorAll('.picker-tile').length"), 0);
  });
});

test("a selection of only family photos is not offered the family's album, nor told about the library", async () => {
  await step("albums-family-refused", async () => {
    await openPage("en", { albums_list: "albums_list", family_view: "family_view.owner", family_move_in: "family.move_in.read_only" });
    await openPhotos();
    const { fam } = await positions();
    await choose(fam);
    await driver.run("$('photos-album').click()");
    await advance();
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('h3')"), null);
    assert.equal(await driver.run("return $('family-sheet-body').querySelector('p.family-library')"), null);
    assert.deepEqual(await sent("family_move_in"), []);
  });
});

// Pairs of boxes that overlap.
const overlapping = (list) => list.flatMap((a, i) => list.slice(i + 1).filter((b) => overlap(a, b)).map((b) => [a, b]));

for (const lang of ["en", "tr"]) {
  test(`the Photos pane in the window's first size (${lang}): nothing scrolls sideways, the bar keeps one line, names above counts, picker tiles apart`, async () => {
    await step(`albums-layout-${lang}`, async () => {
      await openPage(lang, { favorites_view: "favorites_view.library", albums_list: "albums_list", album_open: "album_open" });
      await atSize(1180, 760, async () => {
        await openPhotos();
        assert.equal(await driver.run("const p = $('photos'); return p.scrollWidth - p.clientWidth"), 0);

        // Both hearts' buttons beside the others, all on the bar's one line.
        const { live, fam, plain } = await positions();
        await choose(live, plain, fam);
        assert.equal(await hidden("photos-favorite"), false);
        assert.equal(await hidden("photos-unfavorite"), false);
        const bar = await boxes("#photos-bar > *");
        assert.equal(new Set(bar.map((b) => Math.round((b.top + b.bottom) / 2))).size, 1);
        // With a count of five figures too.
        await driver.run("$('photos-bar-count').textContent = I18n.count('photos.selected', 12345)");
        const wide = await boxes("#photos-bar > *");
        assert.equal(new Set(wide.map((b) => Math.round((b.top + b.bottom) / 2))).size, 1, JSON.stringify(wide));

        // Add to album: each album's count under its name.
        await driver.run("$('photos-album').click()");
        await advance();
        const names = await boxes("#family-sheet-body .toggle-row b");
        const counts = await boxes("#family-sheet-body .toggle-row small");
        assert.equal(counts.length, ok("albums_list").length);
        counts.forEach((c, i) => assert.ok(c.top >= names[i].bottom, `${JSON.stringify(c)} under ${JSON.stringify(names[i])}`));
        // The sheet's close button at its top end, as every dialog's.
        const [close] = await boxes("#family-sheet-close");
        const [sheetBox] = await boxes("#family-sheet");
        assert.ok(sheetBox.right - close.right < 40 && close.left - sheetBox.left > (sheetBox.right - sheetBox.left) / 2, JSON.stringify([close, sheetBox]));
        // Name and count start at one edge; the rows are the sheet's, not system buttons.
        counts.forEach((c, i) => assert.ok(Math.abs(c.left - names[i].left) < 1, `${JSON.stringify(c)} aligned with ${JSON.stringify(names[i])}`));
        assert.deepEqual(await driver.run(`return [...new Set([...$('family-sheet-body').querySelectorAll('.toggle-row')]
          .map((r) => getComputedStyle(r).backgroundColor))]`),
          [await driver.run("return getComputedStyle($('family-sheet')).backgroundColor")]);
        await driver.run("closeSheet()");

        // The Add photos picker of an album, over a library of a day of 700: its
        // tiles in rows, none over another.
        await openPage(lang, { albums_list: "albums_list", album_open: "album_open", photos_library: "photos.library.day" });
        await openAlbumsPage();
        await driver.waitFor("return photos.loaded");
        const album = ok("album_open").album;
        await driver.run("document.querySelectorAll('#albums-page .album-card:not(.favorites)')[arguments[0]].click()",
          [ok("albums_list").findIndex((a) => a.id === album.id)]);
        await advance();
        await driver.run("$('album-add').click()");
        await advance();
        const tiles = await boxes("#family-sheet-body .picker-tile");
        assert.ok(new Set(tiles.map((b) => b.left)).size < tiles.length);
        assert.deepEqual(overlapping(tiles).slice(0, 1), []);
        await driver.run("closeSheet()");
      });
    });
  });
}
