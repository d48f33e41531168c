// The Ridez window: the list, its marks and order, the selection and its
// buttons, the views, the question dialog, and loads that overtake each other.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, shown, text, hidden, tr, calls, answer, click, type, advance, atSize, boxes } from "./support.mjs";

const READY = { ui_language: "ui_language.en", stage: "confirm_words.ready", summary: "window.summary" };
const root = () => ok("window.folder.root");
const inner = () => ok("window.folder.inner");

const rowNames = () => driver.run("return [...$('files').rows].map((r) => r.cells[0].textContent)");
const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd);
const rowOf = (name) => `[...$('files').rows].find((r) => r.cells[0].textContent === ${JSON.stringify(name)})`;
const mouse = (name, kind, ctrl = false) =>
  driver.run(`${rowOf(name)}.dispatchEvent(new MouseEvent(arguments[0], { bubbles: true, ctrlKey: arguments[1] }))`, [kind, ctrl]);
const crumbTexts = () => driver.run("return [...$('crumbs').children].filter((c) => c.localName !== 'svg').map((c) => c.localName + ':' + c.textContent)");

// Holds every answer of `cmd` until `letGo` lets the oldest ones through, so
// a test can make an earlier question answer after a later one.
const gate = (cmd) =>
  driver.run(
    `const native = __FAKE__.native;
     window.__gates = window.__gates || {};
     window.__gates[arguments[0]] = [];
     if (!native.__post) {
       native.__post = native.postMessage;
       native.postMessage = (m) => {
         const answer = native.__post(m);
         const queue = window.__gates[m.cmd];
         return queue ? new Promise((go) => queue.push(() => go(answer))) : answer;
       };
     }`,
    [cmd]
  );
async function letGo(cmd, n = 1) {
  await driver.run("for (let i = 0; i < arguments[1]; i++) window.__gates[arguments[0]].shift()()", [cmd, n]);
  await advance();
}

test("My Ridez: folders first, names as text, the summary, opening a folder and its crumbs, a gone folder", async () => {
  await step("window-list", async () => {
    await load({ ...READY, folder: "window.folder.root", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    assert.deepEqual(await shown(), ["ridez"]);
    assert.deepEqual(await rowNames(), [
      "Arşiv",
      "Arşiv (2)",
      "<img src=x onerror=alert(1)>.txt",
      "p1.jpg",
      "p2.jpg",
      "p3.jpg",
      "p4.jpg",
      "p5.jpg",
      "p6.jpg",
      "Rapor.final.pdf",
    ]);
    // A name that looks like markup stays text.
    assert.equal(await driver.run("return $('files').querySelectorAll('img[src=\"x\"]').length"), 0);
    assert.equal(await driver.run(`return ${rowOf("Arşiv")}.classList.contains('folder-row')`), true);
    assert.equal(await driver.run(`return ${rowOf("Arşiv")}.cells[2].textContent`), await tr("folder.empty"));
    assert.deepEqual(await crumbTexts(), ["span:" + (await tr("ridez.mine"))]);
    assert.equal(await text("files-label"), await tr("ridez.files"));
    assert.equal(await hidden("empty"), true);

    const s = ok("window.summary");
    assert.equal(await text("account-address"), s.address);
    assert.equal(await text("account-device"), (await tr("ridez.this_computer")).replace("{name}", s.deviceName));
    assert.equal(await text("recovery-state"), await tr("ridez.recovery_stored"));
    assert.equal(await text("usage-label"), await tr("ridez.storage"));
    // The summary's few kilobytes stored and its 10 GiB limit, each in its own unit.
    assert.deepEqual([s.used, s.limit], [12000, 10 * 2 ** 30]);
    assert.equal(await text("usage-text"), "12 KB / 10.7 GB");
    assert.equal(await text("sync-text"), (await tr("ridez.up_to_date.other")).replace("{n}", String(s.files)));
    assert.equal(await hidden("pending-line"), true);

    // Double click opens the folder; its crumbs lead back.
    await answer("folder", "window.folder.inner", "window.folder.root");
    await mouse("Arşiv", "dblclick");
    await advance();
    assert.deepEqual((await sent("folder")).at(-1).args, { id: inner().id });
    assert.deepEqual(await crumbTexts(), ["button:" + (await tr("ridez.mine")), "span:Arşiv"]);
    assert.equal(await hidden("files-section"), true);
    assert.equal(await text("empty-text"), await tr("ridez.empty_folder"));
    await driver.run("$('crumbs').querySelector('button').click()");
    await advance();
    assert.deepEqual((await sent("folder")).at(-1).args, { id: root().id });
    assert.equal((await rowNames()).length, 10);

    // A folder deleted meanwhile opens the root instead, without an error.
    await answer("folder", "window.folder.gone", "window.folder.root");
    const before = (await sent("folder")).length;
    await mouse("Arşiv", "dblclick");
    await advance();
    const asked = (await sent("folder")).slice(before).map((c) => c.args.id);
    assert.deepEqual(asked, [inner().id, null]);
    assert.equal(await hidden("ridez-error"), true);
    assert.equal((await rowNames()).length, 10);
  });
});

for (const lang of ["en", "tr"]) {
  test(`the sidebar and the storage sheet write sizes alike (${lang})`, async () => {
    await step(`window-sizes-${lang}`, async () => {
      await load({ ...READY, ui_language: `ui_language.${lang}`, folder: "window.folder.root", thumbnail: "thumbnail.none",
        file_icon: "file_icon", storage: "storage" });
      await advance();
      const q = ok("storage");
      const s = ok("window.summary");
      assert.equal(q.limit, s.limit);
      const limit = lang === "en" ? "10.7 GB" : "10,7 GB";
      assert.equal(await text("usage-text"), `12 KB / ${limit}`);
      await click("storage-more");
      await advance();
      await driver.waitFor("return $('family-sheet').open && $('family-sheet-body').querySelectorAll('p').length > 0");
      const lines = await driver.run("return [...$('family-sheet-body').querySelectorAll('p')].map((p) => p.textContent)");
      const own = (await tr("family.storage_own", lang)).replace("{used}", "0 B").replace("{limit}", limit);
      assert.ok(lines.includes(own), JSON.stringify(lines));
      await driver.run("$('family-sheet-close').click()");
    });
  });
}

test("before the first storage figure the storage bar is drawn empty", async () => {
  await step("window-usage-empty", async () => {
    // No summary answers: no figure has come.
    await load({ ui_language: "ui_language.en", stage: "confirm_words.ready", folder: "window.folder.root" });
    await advance();
    assert.deepEqual(await shown(), ["ridez"]);
    assert.equal(await text("usage-text"), "\u2014");
    assert.equal(await driver.run("return $('usage-bar').getBoundingClientRect().width"), 0);
  });
});

test("a tooltip goes with the view it was shown over", async () => {
  const tip = () => driver.run("const t = document.getElementById('tooltip'); return t && !t.hidden && t.matches(':popover-open') ? t.textContent : null");
  // The pointer comes to rest on the row's name, in two moves.
  const rest = (name) =>
    driver.run(`const span = ${rowOf("Arşiv")}.cells[0].querySelector('[title]'); const b = span.getBoundingClientRect();
      for (const dx of [2, 4]) span.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: b.left + dx, clientY: b.top + 4 }))`.replace("Arşiv", name));
  const changes = [
    ["a folder opened", async () => {
      await answer("folder", "window.folder.inner", "window.folder.root");
      await mouse("Arşiv", "dblclick");
    }],
    ["another view", () => driver.run("document.querySelector('.nav-item[data-view=trash]').click()")],
    ["a dialog", () => click("new-folder")],
  ];
  for (const [what, change] of changes) {
    await step(`window-tooltip-${what}`, async () => {
      await load({ ...READY, folder: "window.folder.root", trash_list: "window.trash_list", thumbnail: "thumbnail.none", file_icon: "file_icon" });
      await advance();
      await rest("Arşiv");
      assert.equal(await tip(), null);
      await advance(1000);
      assert.equal(await tip(), "Arşiv", what);
      // The web view's own tooltip has no title to show meanwhile.
      assert.equal(await driver.run(`return ${rowOf("Arşiv")}.cells[0].querySelector('[title]')`), null);
      await change();
      await advance();
      assert.equal(await tip(), null, what);
      await driver.run("if ($('dialog').open) $('dialog').close()");
    });
  }
});

test("selection, the toolbar, the trash and its double click", async () => {
  await step("window-selection", async () => {
    await load({ ...READY, folder: "window.folder.root", trash_list: "window.trash_list", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    const visible = () =>
      driver.run(
        "return [...$('selection').querySelectorAll('button')].filter((b) => !b.hidden).map((b) => b.id)"
      );
    const selected = () =>
      driver.run("return [...$('files').rows].filter((r) => r.getAttribute('aria-selected') === 'true').map((r) => r.cells[0].textContent)");
    assert.equal(await hidden("selection"), true);

    await mouse("Rapor.final.pdf", "click");
    assert.deepEqual(await selected(), ["Rapor.final.pdf"]);
    assert.equal(await text("selection-count"), (await tr("ridez.selected.one")).replace("{n}", "1"));
    assert.deepEqual(await visible(), ["sel-download", "sel-share", "sel-rename", "sel-move", "sel-versions", "sel-trash"]);

    await mouse("Arşiv", "click", true);
    assert.deepEqual(await selected(), ["Arşiv", "Rapor.final.pdf"]);
    assert.deepEqual(await visible(), ["sel-download", "sel-move", "sel-trash"]);
    // Ctrl on a selected item takes it out; a plain click selects it alone.
    await mouse("Rapor.final.pdf", "click", true);
    assert.deepEqual(await selected(), ["Arşiv"]);
    assert.deepEqual(await visible(), ["sel-share", "sel-rename", "sel-move", "sel-trash"]);
    await mouse("p1.jpg", "click", true);
    await mouse("p2.jpg", "click");
    assert.deepEqual(await selected(), ["p2.jpg"]);

    // The trash: its own crumbs, buttons and note; nothing opens there.
    await driver.run("document.querySelector('.nav-item[data-view=\"trash\"]').click()");
    await advance();
    assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=\"trash\"]').getAttribute('aria-current')"), "page");
    assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=\"ridez\"]').hasAttribute('aria-current')"), false);
    assert.deepEqual(await crumbTexts(), ["span:" + (await tr("ridez.trash"))]);
    assert.deepEqual(await rowNames(), ["p6.jpg"]);
    assert.equal(await text("files-label"), await tr("ridez.trash_items"));
    // The selection kept only what the trash shows.
    assert.equal(await hidden("selection"), true);
    assert.equal(await hidden("empty-trash"), false);
    assert.equal(await hidden("trash-note"), false);
    await mouse("p6.jpg", "click");
    assert.deepEqual(await visible(), ["sel-restore", "sel-delete"]);
    await mouse("p6.jpg", "dblclick");
    await driver.run(`${rowOf("p6.jpg")}.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`);
    await advance();
    assert.deepEqual(await sent("open_item"), []);

    // A failed listing shows the core's text and no items.
    await answer("trash_list", "window.folder.gone");
    await driver.run("document.querySelector('.nav-item[data-view=\"trash\"]').click()");
    await advance();
    assert.equal(await text("ridez-error"), err("window.folder.gone"));
    assert.equal(await hidden("files-section"), true);
    assert.equal(await text("empty-text"), await tr("ridez.empty_trash"));
  });
});

// At the window's first size a file of My Ridez in a family account has all
// its buttons, the widest bar there is: the click that selects moves nothing
// under the pointer, so the second click of a double click lands on the same row.
for (const lang of ["en", "tr"]) {
  test(`at 1180 px the selection's bar keeps its one line and the list stays put (${lang})`, async () => {
    await step(`window-bar-${lang}`, async () => {
      await load({ ...READY, ui_language: `ui_language.${lang}`, folder: "window.folder.root", thumbnail: "thumbnail.none",
        file_icon: "file_icon", family_view: "family_view.owner", chosen_spaces: "spaces.chosen_spaces.host" });
      await advance();
      await atSize(1180, 760, async () => {
        const listTop = async () => (await boxes("#files-section"))[0].top;
        const before = await listTop();
        await mouse("Rapor.final.pdf", "click");
        await advance();
        assert.equal(await hidden("sel-family-in"), false);
        assert.equal(await listTop(), before);
        // Every shown button whole inside the bar, on its one line, and named.
        const [bar] = await boxes("#selection");
        const shownButtons = await boxes("#selection > button:not([hidden])");
        assert.ok(shownButtons.length >= 7);
        for (const b of shownButtons) {
          assert.ok(b.left >= bar.left && b.right <= bar.right, JSON.stringify([b, bar]));
          assert.ok(b.top >= bar.top && b.bottom <= bar.bottom, JSON.stringify([b, bar]));
        }
        const names = await driver.run(
          "return [...$('selection').querySelectorAll('button:not([hidden])')].map((b) => b.title || b.textContent)");
        assert.ok(names.every((n) => n.length > 0), JSON.stringify(names));
        await mouse("Rapor.final.pdf", "click", true);
        await advance();
        assert.equal(await listTop(), before);
      });
    });
  });
}

test("layout and order are kept on this computer, and an unreadable choice gives a list by name", async () => {
  await step("window-layout", async () => {
    await load({ ...READY, folder: "window.folder.root", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await driver.run("localStorage.clear()");
    await load({ ...READY, folder: "window.folder.root", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    const sortOf = () => driver.run("return [...document.querySelectorAll('#files-list th[data-sort]')].map((th) => th.getAttribute('aria-sort'))");
    assert.deepEqual(await sortOf(), ["ascending", "none", "none"]);

    await click("view-grid");
    await driver.run("document.querySelector('#files-list th.size button').click()");
    assert.equal(await driver.run("return localStorage.getItem('files-view')"), JSON.stringify({ layout: "grid", sort: "size", dir: "asc" }));
    await driver.run("document.querySelector('#files-list th.size button').click()");
    assert.equal(await driver.run("return localStorage.getItem('files-view')"), JSON.stringify({ layout: "grid", sort: "size", dir: "desc" }));
    const tiles = () => driver.run("return [...$('file-grid').children].map((t) => t.querySelector('.tile-name').textContent)");
    // Folders stay first; files by size, equal sizes by name.
    assert.deepEqual((await tiles()).slice(0, 3), ["Arşiv", "Arşiv (2)", "<img src=x onerror=alert(1)>.txt"]);

    // A restart keeps them.
    await load({ ...READY, folder: "window.folder.root", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    assert.equal(await hidden("file-grid"), false);
    assert.equal(await hidden("files-list"), true);
    assert.equal(await driver.run("return $('view-grid').getAttribute('aria-pressed')"), "true");
    assert.deepEqual(await sortOf(), ["none", "none", "descending"]);
    assert.equal((await tiles()).length, 10);

    await driver.run("localStorage.setItem('files-view', '{not json')");
    await load({ ...READY, folder: "window.folder.root", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    assert.equal(await hidden("files-list"), false);
    assert.deepEqual(await sortOf(), ["ascending", "none", "none"]);
    await driver.run("localStorage.clear()");

    // Search filters while typed.
    await driver.run("$('search').value = 'P1'; $('search').dispatchEvent(new Event('input'))");
    assert.deepEqual(await rowNames(), ["p1.jpg"]);
    await driver.run("$('search').value = 'yok'; $('search').dispatchEvent(new Event('input'))");
    assert.equal(await text("empty-text"), await tr("ridez.empty_search"));
  });
});

test("at most four thumbnails in flight, one icon question per kind, size and scale", async () => {
  await step("window-marks", async () => {
    await load({ ...READY, folder: "window.folder.inner", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    await gate("thumbnail");
    await answer("folder", "window.folder.root");
    await driver.run("load()");
    await advance();
    const thumbs = async () => (await sent("thumbnail")).map((c) => c.args.id);
    const photos = root().entries.filter((e) => e.mediaType === "image/jpeg").map((e) => e.id);
    assert.equal(photos.length, 6);
    assert.deepEqual(await thumbs(), photos.slice(0, 4));
    await letGo("thumbnail");
    assert.deepEqual(await thumbs(), photos.slice(0, 5));
    await letGo("thumbnail", 4);
    assert.deepEqual(await thumbs(), photos);
    await letGo("thumbnail");

    // Drawn again, the list asks nothing new.
    await driver.run("render()");
    await advance();
    assert.equal((await thumbs()).length, 6);
    const icons = (await sent("file_icon")).map((c) => c.args);
    const key = (a) => JSON.stringify(Object.keys(a).sort().map((k) => [k, a[k]]));
    assert.equal(new Set(icons.map(key)).size, icons.length);
    assert.deepEqual(
      icons.map(key).sort(),
      [{ folder: true, size: 20, scale: 1 }, { ext: "txt", size: 20, scale: 1 }, { ext: "pdf", size: 20, scale: 1 }, { ext: "jpg", size: 20, scale: 1 }]
        .map(key)
        .sort()
    );
    // The answered icon is an image; photos without a thumbnail show it too.
    const icon = ok("file_icon");
    assert.equal(await driver.run(`return ${rowOf("Rapor.final.pdf")}.querySelector('img.type-mark').getAttribute('src')`), icon);
    assert.equal(await driver.run(`return ${rowOf("p1.jpg")}.querySelector('img.type-mark').getAttribute('src')`), icon);
  });
});

test("the newest load draws: a late answer or failure of an earlier one is dropped", async () => {
  await step("window-race", async () => {
    await load({ ...READY, folder: "window.folder.root", trash_list: "window.trash_list", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    for (const late of ["window.folder.inner", "window.folder.gone"]) {
      await answer("folder", late);
      await gate("folder");
      // Opening a folder waits; meanwhile the trash is opened and drawn.
      await mouse("Arşiv", "dblclick");
      await driver.run("document.querySelector('.nav-item[data-view=\"trash\"]').click()");
      await advance();
      assert.deepEqual(await rowNames(), ["p6.jpg"]);
      const before = (await sent("folder")).length;
      await letGo("folder");
      assert.equal(await driver.run("return state.view"), "trash", late);
      assert.deepEqual(await rowNames(), ["p6.jpg"], late);
      assert.deepEqual(await crumbTexts(), ["span:" + (await tr("ridez.trash"))], late);
      assert.equal(await hidden("ridez-error"), true, late);
      assert.equal((await sent("folder")).length, before, late);
      // Back to My Ridez for the next round.
      await driver.run("window.__gates = {}");
      await answer("folder", "window.folder.root");
      await driver.run("document.querySelector('.nav-item[data-view=\"ridez\"]').click()");
      await advance();
      assert.equal((await rowNames()).length, 10);
    }
  });
});

test("the question dialog, a new folder and signing out", async () => {
  await step("window-ask", async () => {
    await load({ ...READY, folder: "window.folder.root", thumbnail: "thumbnail.none", file_icon: "file_icon" });
    await advance();
    const selection = () => driver.run("const i = $('dialog-input'); return i.value.slice(i.selectionStart, i.selectionEnd)");
    const asked = (record) =>
      driver.run("window.__asked = undefined; ask(arguments[0]).then((r) => (window.__asked = r))", [record]);
    const result = async () => {
      await advance();
      return driver.run("return window.__asked");
    };

    await asked({ title: "Rename", label: "Name", value: "Rapor.final.pdf", ok: "Rename" });
    assert.equal(await driver.run("return $('dialog').open"), true);
    assert.equal(await selection(), "Rapor.final");
    assert.equal(await hidden("dialog-text"), true);
    assert.equal(await hidden("dialog-names"), true);
    assert.equal(await driver.run("return document.activeElement.id"), "dialog-input");
    await type("dialog-input", "Yeni.pdf");
    await driver.run("$('dialog-form').requestSubmit()");
    assert.equal(await result(), "Yeni.pdf");
    assert.equal(await driver.run("return $('dialog').open"), false);

    await asked({ title: "Rename", value: ".env" });
    assert.equal(await selection(), ".env");
    await driver.run("$('dialog').close()");
    assert.equal(await result(), null);

    // Names: the first five and a count of the rest; no field; a danger button.
    const names = ["a", "b", "c", "<b>d</b>", "e", "f", "g"];
    await asked({ title: "Delete?", text: "<i>sure</i>", names, ok: "Delete", danger: true });
    assert.equal(await text("dialog-text"), "<i>sure</i>");
    assert.deepEqual(await driver.run("return [...$('dialog-names').children].map((li) => li.textContent)"), [
      "a", "b", "c", "<b>d</b>", "e", (await tr("common.more.other")).replace("{n}", "2"),
    ]);
    assert.equal(await driver.run("return $('dialog-names').lastElementChild.className"), "more");
    assert.equal(await hidden("dialog-field"), true);
    assert.equal(await driver.run("return $('dialog-ok').className"), "dialog-ok danger");
    await click("dialog-cancel");
    assert.equal(await result(), null);
    await asked({ title: "Sure?" });
    await driver.run("$('dialog-form').requestSubmit()");
    assert.equal(await result(), true);
    // A second question takes the dialog over; the first counts as cancelled.
    await asked({ title: "First", value: "a" });
    await driver.run("window.__second = undefined; ask({ title: 'Second' }).then((r) => (window.__second = r))");
    assert.equal(await result(), null);
    assert.equal(await text("dialog-title"), "Second");
    assert.equal(await hidden("dialog-field"), true);
    await driver.run("$('dialog-form').requestSubmit()");
    await advance();
    assert.equal(await driver.run("return window.__second"), true);

    // A new folder: the default name selected whole, sent as typed; a blank
    // name makes nothing.
    await answer("create_folder", "window.create_folder");
    await click("new-folder");
    assert.equal(await driver.run("return $('dialog-input').value"), await tr("ridez.new_folder"));
    assert.equal(await selection(), await tr("ridez.new_folder"));
    assert.equal(await driver.run("return $('dialog-ok').className"), "dialog-ok primary");
    await type("dialog-input", " x ");
    await driver.run("$('dialog-form').requestSubmit()");
    await advance();
    assert.deepEqual((await sent("create_folder")).map((c) => c.args), [{ parent: null, name: " x " }]);
    await click("new-folder");
    await type("dialog-input", "   ");
    await driver.run("$('dialog-form').requestSubmit()");
    await advance();
    assert.equal((await sent("create_folder")).length, 1);
    // A refusal shows the core's text.
    await answer("create_folder", "window.create_folder.bad_parent");
    await click("new-folder");
    await driver.run("$('dialog-form').requestSubmit()");
    await advance();
    assert.equal(await text("ridez-error"), err("window.create_folder.bad_parent"));

    // Signing out asks first.
    await answer("sign_out", "window.sign_out");
    await click("account");
    assert.equal(await hidden("account-menu"), false);
    assert.equal(await driver.run("return $('account').getAttribute('aria-expanded')"), "true");
    await click("sign-out");
    assert.equal(await hidden("account-menu"), true);
    assert.equal(await text("dialog-title"), await tr("ridez.sign_out_title"));
    await click("dialog-cancel");
    await advance();
    assert.deepEqual(await sent("sign_out"), []);
    // What the account's albums and favorites left in the page goes with it.
    await driver.run("albumsPage.list = [{ id: 'a1', name: 'Tatil' }]; favorites.loaded = true; favorites.ids = new Set(['f1'])");
    await click("account");
    await click("sign-out");
    await driver.run("$('dialog-form').requestSubmit()");
    await advance();
    assert.equal((await sent("sign_out")).length, 1);
    assert.deepEqual(await shown(), ["signin"]);
    assert.deepEqual(await driver.run("return [albumsPage.list.length, favorites.loaded, favorites.ids.size]"), [0, false, 0]);
  });
});
