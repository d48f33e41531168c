// Notifications in the window: the notice strip and where it leads, clicks on
// desktop notifications, the share the window shows, muting, the Settings
// section and the question before the first notification.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, records, step, text, hidden, tr, answer, advance, release, boxes } from "./support.mjs";
import { openWindow, sent, isOpen } from "./menu-support.mjs";

const press = (id) => driver.run("$(arguments[0]).click()", [id]);
const deliver = (event, payload) => driver.run("__RIDEZ__.deliver(arguments[0], arguments[1])", [event, payload]);
const fill = (s, vars) => Object.entries(vars).reduce((out, [k, v]) => out.replaceAll(`{${k}}`, v), s);
// An event's record is its payload.
const payload = (name) => JSON.parse(records[name]);
const notice = () => payload("event.notice.invitation");
const view = () => driver.run("return state.view");

test("two notices 2 s apart: the second shows until 4 s after it; × only hides; a click opens its route", async () => {
  await step("notice-strip", async () => {
    for (const lang of ["en", "tr"]) {
      await openWindow({ ui_language: `ui_language.${lang}`, notify_view: "notify.notify_view" });
      const first = { ...notice(), text: "first <b>one</b>" };
      await deliver("notice", first);
      assert.equal(await hidden("notice-banner"), false, lang);
      assert.equal(await text("notice-banner-text"), "first <b>one</b>");
      assert.equal(await driver.run("return $('notice-banner-text').children.length"), 0);
      await advance(2000);
      await deliver("notice", notice());
      await advance(3900);
      assert.equal(await hidden("notice-banner"), false);
      assert.equal(await text("notice-banner-text"), notice().text);
      await advance(100);
      assert.equal(await hidden("notice-banner"), true);

      // × hides and opens nothing.
      await deliver("notice", notice());
      await press("notice-banner-close");
      await advance();
      assert.equal(await hidden("notice-banner"), true);
      assert.equal(await view(), "ridez");

      // A click on the text hides it and opens the route.
      await deliver("notice", notice());
      await press("notice-banner-text");
      await advance();
      assert.equal(await hidden("notice-banner"), true);
      assert.equal(await view(), notice().route.to === "shared" ? "shared" : "ridez");
    }
  });
});

test("a desktop notification's click opens its route, only while the stage is 'ready'", async () => {
  await step("notice-open", async () => {
    await openWindow({ shares_overview: "people.shares_overview.invited" });
    const route = payload("event.notice-open.shared");
    assert.equal(route.to, "shared");
    await deliver("notice-open", payload("event.notice-open.window"));
    await advance();
    assert.equal(await view(), "ridez");
    await deliver("notice-open", route);
    await advance();
    assert.equal(await view(), "shared");
    assert.equal(await hidden("shared-overview"), false);

    // Signed out: neither a click nor a notice opens or shows anything.
    await driver.run("document.querySelector('.nav-item[data-view=ridez]').click()");
    await advance();
    await deliver("stage", ok("window.sign_out"));
    await advance();
    await deliver("notice-open", route);
    await deliver("notice", notice());
    await advance();
    assert.equal(await view(), "ridez");
    assert.equal(await hidden("notice-banner"), true);
  });
});

test("a 'space' route of a received share opens that share at the node", async () => {
  await step("notice-space", async () => {
    await openWindow({ share_folder: "people.share_folder.space" });
    const route = payload("event.notice-open.space");
    assert.equal(route.to, "space");
    await deliver("notice-open", route);
    await advance();
    assert.equal(await view(), "share");
    assert.deepEqual(await sent("share_folder"), [{ share: route.share, folder: route.node }]);
    const folder = ok("people.share_folder.space");
    assert.equal(await driver.run("return $('crumbs').lastChild.textContent"), folder.path.at(-1).name);
    assert.deepEqual((await sent("notice_viewing")).at(-1), { share: route.share });
  });
});

test("the window tells the core which share it shows after each load", async () => {
  await step("notice-viewing", async () => {
    await openWindow({ share_folder: "people.share_folder.viewer", notice_viewing: "notify.notice_viewing" });
    assert.deepEqual((await sent("notice_viewing")).at(-1), { share: null });
    const share = ok("people.share_folder.viewer").share;
    await driver.run("openShare(arguments[0], null)", [share]);
    await advance();
    assert.deepEqual((await sent("notice_viewing")).at(-1), { share });
    await driver.run("document.querySelector('.nav-item[data-view=shared]').click()");
    await advance();
    assert.deepEqual((await sent("notice_viewing")).at(-1), { share: null });
  });
});

test("muting from a banner: the note and 'Turn on'; unmuting: no note and 'Mute'; a failure keeps the button as it was", async () => {
  await step("notice-mute", async () => {
    await openWindow({ notify_view: "notify.notify_view" });
    const share = ok("notify.notify_mute.muted").muted[0].share;
    await driver.run(
      "const b = el('button', 'outline small'); b.id = 'mute-test'; b.append(el('span')); $('content').append(b); renderMuteButton(b, arguments[0], 'Okul <i>x</i>')",
      [share]
    );
    assert.equal(await text("mute-test"), await tr("notify.mute"));
    await answer("notify_mute", "notify.notify_mute.muted");
    await press("mute-test");
    await advance();
    assert.deepEqual(await sent("notify_mute"), [{ share, muted: true }]);
    assert.equal(await text("ridez-note"), fill(await tr("notify.muted_strip"), { name: "Okul <i>x</i>" }));
    assert.equal(await text("mute-test"), await tr("notify.hear"));

    await driver.run("showNote(null)");
    await answer("notify_mute", "notify.notify_mute.unmuted");
    await press("mute-test");
    await advance();
    assert.deepEqual((await sent("notify_mute")).at(-1), { share, muted: false });
    assert.equal(await hidden("ridez-note"), true);
    assert.equal(await text("mute-test"), await tr("notify.mute"));

    await answer("notify_mute", "notify.notify_mute.refused");
    await press("mute-test");
    await advance();
    assert.equal(await text("ridez-error"), err("notify.notify_mute.refused"));
    assert.equal(await text("mute-test"), await tr("notify.mute"));
    assert.equal(await driver.run("return $('mute-test').disabled"), false);
    await answer("notify_mute", "notify.notify_mute.muted");
    await press("mute-test");
    await advance();
    assert.deepEqual((await sent("notify_mute")).at(-1), { share, muted: true });
  });
});

test("a mute answered after the sign-out stores and draws nothing", async () => {
  await step("notice-mute-late", async () => {
    await openWindow({ notify_view: "notify.notify_view" });
    const share = ok("notify.notify_mute.muted").muted[0].share;
    await driver.run(
      "const b = el('button', 'outline small'); b.id = 'mute-test'; b.append(el('span')); $('content').append(b); renderMuteButton(b, arguments[0], 'Okul')",
      [share]
    );
    await answer("notify_mute", "notify.notify_mute.muted");
    await driver.run("__FAKE__.hold('notify_mute')");
    await press("mute-test");
    await deliver("stage", ok("window.sign_out"));
    await release();
    await advance();
    assert.equal(await driver.run("return notices.view"), null);
    assert.equal(await hidden("ridez-note"), true);
  });
});

test("Settings: nothing known keeps the kinds off and disabled; the answers draw switches, mutes and the offline note", async () => {
  await step("notice-settings", async () => {
    await openWindow();
    const boxes = () =>
      driver.run("return [...document.querySelectorAll('#notify-section input[data-kind]')].map((b) => [b.dataset.kind, b.checked, b.disabled])");
    assert.equal(await driver.run("return $('notify-on').checked"), false);
    assert.deepEqual(await boxes(), [["content", false, true], ["invites", false, true], ["family", false, true]]);

    await answer("notify_view", "notify.notify_view.offline");
    await press("settings-open");
    await advance();
    assert.deepEqual(await sent("notify_view"), [{ refresh: false }, { refresh: true }]);
    assert.equal(await hidden("notify-offline"), false);
    assert.deepEqual(await boxes(), [["content", true, false], ["invites", true, false], ["family", true, false]]);

    await answer("notify_kinds", "notify.notify_kinds.content_off");
    await driver.run("$('notify-kind-content').click()");
    await advance();
    assert.deepEqual(await sent("notify_kinds"), [{ kind: "content", on: false }]);
    assert.equal(await hidden("notify-offline"), true);
    assert.equal(await hidden("notify-muted-empty"), false);

    await answer("notify_answer", "notify.notify_answer.on");
    await driver.run("$('notify-on').click()");
    await advance();
    assert.deepEqual(await sent("notify_answer"), [{ on: true }]);
    assert.equal(await driver.run("return $('notify-on').checked"), true);

    // A muted space never opened here, unmuted from the list.
    await answer("notify_mute", "notify.notify_mute.muted");
    const share = ok("notify.notify_mute.muted").muted[0].share;
    await driver.run("notifyChange('notify_mute', { share: arguments[0], muted: true })", [share]);
    await advance();
    assert.equal(await driver.run("return $('notify-muted').textContent.includes(arguments[0])", [await tr("notify.unknown_space")]), true);
    assert.equal(await hidden("notify-muted-empty"), true);
    await answer("notify_mute", "notify.notify_mute.unmuted");
    await driver.run("$('notify-muted').querySelector('button').click()");
    await advance();
    assert.deepEqual((await sent("notify_mute")).at(-1), { share, muted: false });
    assert.equal(await driver.run("return $('notify-muted').children.length"), 0);

    // A refusal keeps the last settings.
    await answer("notify_mute", "notify.notify_mute.refused");
    await driver.run("notifyChange('notify_mute', { share: arguments[0], muted: true })", [share]);
    await advance();
    assert.equal(await text("notify-error"), err("notify.notify_mute.refused"));
    const last = ok("notify.notify_mute.unmuted");
    assert.equal(await driver.run("return $('notify-on').checked"), last.on);
    assert.equal(await driver.run("return $('notify-kind-content').checked"), last.kinds.content);
    assert.equal(await driver.run("return $('notify-muted').children.length"), 0);
  });
});

test("the question: never at a computer's first entry, at the next when the core says so; Escape answers nothing", async () => {
  await step("notice-question", async () => {
    await driver.run("try { localStorage.removeItem('notify-started') } catch (_) {}");
    const answers = { notify_view: "notify.notify_view", notify_should_ask: "people.notify_should_ask.yes", notify_answer: "notify.notify_answer.on" };
    await openWindow(answers);
    assert.deepEqual(await sent("notify_should_ask"), []);
    assert.equal(await isOpen("notify-prompt"), false);
    assert.equal(await driver.run("return localStorage.getItem('notify-started')"), "1");

    await openWindow(answers);
    assert.equal((await sent("notify_should_ask")).length, 1);
    assert.equal(await isOpen("notify-prompt"), true);
    // Escape closes it and answers nothing, so it can be asked again.
    await driver.run("$('notify-prompt').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await driver.run("if ($('notify-prompt').open) $('notify-prompt').close()");
    await advance();
    assert.deepEqual(await sent("notify_answer"), []);
    await driver.run("askForNotices()");
    await advance();
    assert.equal(await isOpen("notify-prompt"), true);
    await press("notify-prompt-yes");
    await advance();
    assert.equal(await isOpen("notify-prompt"), false);
    assert.deepEqual(await sent("notify_answer"), [{ on: true }]);

    // A core that says no asks nothing.
    await openWindow({ ...answers, notify_should_ask: "notify.notify_should_ask.no" });
    assert.equal(await isOpen("notify-prompt"), false);
  });
});

test("the question names the switch its two answers set, beside them on one row, in both languages", async () => {
  await step("notice-question-row", async () => {
    for (const lang of ["en", "tr"]) {
      await openWindow({ ui_language: `ui_language.${lang}`, notify_view: "notify.notify_view", notify_should_ask: "people.notify_should_ask.yes" });
      await driver.run("$('notify-prompt').showModal()");
      assert.equal(await text("notify-prompt-what"), await tr("notify.desktop", lang));
      const group = await driver.run("const g = $('notify-prompt-what').closest('[role=group]'); return g ? [g.getAttribute('aria-labelledby'), g.contains($('notify-prompt-yes')), g.contains($('notify-prompt-later'))] : null");
      assert.deepEqual(group, ["notify-prompt-what", true, true], lang);
      const [what] = await boxes("#notify-prompt-what");
      for (const id of ["notify-prompt-later", "notify-prompt-yes"]) {
        const [button] = await boxes(`#${id}`);
        // On the same row: the name's middle within the button's height, and to its left.
        const middle = (what.top + what.bottom) / 2;
        assert.ok(middle > button.top && middle < button.bottom && what.right <= button.left, `${lang} ${id}: ${JSON.stringify([what, button])}`);
      }
      // Where the switch is found again is told by the question, not by the place itself.
      const footer = await tr("notify.footer", lang);
      assert.ok((await text("notify-prompt")).includes(footer), lang);
      assert.ok(!(await text("notify-section")).includes(footer), lang);
      await driver.run("$('notify-prompt').close()");
    }
  });
});

test("leaving the stage 'ready' empties the notification settings, hides the strip and closes the question", async () => {
  await step("notice-stage", async () => {
    await openWindow({ notify_view: "notify.notify_view", notify_should_ask: "people.notify_should_ask.yes" });
    await deliver("notice", notice());
    await driver.run("$('notify-prompt').showModal()");
    // Settings asked for before the sign-out answer after it.
    await driver.run("__FAKE__.hold(); loadNotify(true)");
    await deliver("stage", ok("window.sign_out"));
    await release();
    await advance();
    assert.equal(await hidden("notice-banner"), true);
    assert.equal(await isOpen("notify-prompt"), false);
    assert.equal(await driver.run("return notices.view"), null);
    assert.equal(await driver.run("return $('notify-kind-content').disabled"), true);
  });
});
