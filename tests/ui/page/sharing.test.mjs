// The sharing screens: the share dialog with trust and safety numbers, the
// safety dialog, the Shared section with invitations and ended shares, the
// report, a received share's folder, and answers that come too late.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, text, hidden, tr, answer, advance, release, atSize, boxes, overlap, lines } from "./support.mjs";
import { openWindow, click as clickRow, rightClick, menuLabels, sent, isOpen } from "./menu-support.mjs";

const press = (id) => driver.run("$(arguments[0]).click()", [id]);
const deliver = (event, payload) => driver.run("__RIDEZ__.deliver(arguments[0], arguments[1])", [event, payload]);
const hold = () => driver.run("__FAKE__.hold()");
const fill = (s, vars) => Object.entries(vars).reduce((out, [k, v]) => out.replaceAll(`{${k}}`, v), s);

// The safety blocks shown in a box: their label and their three lines.
const blocks = (id) =>
  driver.run(
    `return [...$(arguments[0]).querySelectorAll('.safety-side')].map((b) => ({
       label: b.querySelector('.safety-label')?.textContent ?? null,
       lines: [...b.querySelectorAll('.safety-digits > div')].map((d) => d.textContent),
       label60: b.querySelector('.safety-digits').getAttribute('aria-label'),
       qr: b.querySelector('img').getAttribute('src'),
     }))`,
    [id]
  );

function checkLines(block, view) {
  assert.equal(block.lines.length, 3);
  for (const line of block.lines) assert.match(line, /^\d{5} \d{5} \d{5} \d{5}$/);
  assert.equal(block.lines.join(" ").replaceAll(" ", "").length, 60);
  assert.equal(block.lines.join(" "), view.groups.join(" "));
  assert.equal(block.label60, view.groups.join(" "));
  assert.equal(block.qr, view.qrImage);
}

// My Ridez of the records' account, then its first folder's share dialog.
async function openShareDialog(more = {}, lang = "en") {
  await openWindow({ ui_language: `ui_language.${lang}`, share_for: "sharing.share_for.none", ...more });
  const name = await driver.run("return state.entries.find((e) => e.folder).name");
  await clickRow(name);
  assert.equal(await hidden("sel-share"), false);
  assert.equal(await text("sel-share"), await tr("share.action", lang));
  await press("sel-share");
  await advance();
  assert.equal(await isOpen("share-dialog"), true);
  return name;
}

async function find(username, record) {
  await answer("share_find", record);
  await driver.run("$('share-username').value = arguments[0]; $('share-find').requestSubmit()", [username]);
  await advance();
}

test("a person whose key changed: both numbers, nothing to send until a key is accepted, then the look-up again", async () => {
  await step("share-changed", async () => {
    const name = await openShareDialog();
    assert.equal(await text("share-title"), fill(await tr("share.title_folder"), { name }));
    await find("carol", "people.share_find.changed");
    const carol = ok("people.share_find.changed");
    assert.deepEqual(await sent("share_find"), [{ username: "carol" }]);
    assert.equal(await hidden("share-person"), false);
    assert.equal(await text("share-person-trust"), await tr("trust.changed"));
    assert.equal(await text("share-person-changed"), fill(await tr("safety.changed_text"), { name: carol.name }));
    const [old, newer] = await blocks("share-person-numbers");
    assert.equal(old.label, await tr("safety.old_key"));
    assert.equal(newer.label, await tr("safety.new_key"));
    checkLines(old, carol.safety);
    checkLines(newer, carol.newer);
    assert.equal(await driver.run("return $('share-roles').disabled"), true);
    assert.equal(await driver.run("return $('share-send').disabled"), true);

    // The safety dialog offers both keys; accepting the new one looks carol up again.
    await answer("contact_safety", "people.contact_safety.changed");
    await press("share-person-safety");
    await advance();
    assert.equal(await isOpen("safety-dialog"), true);
    assert.equal(await hidden("safety-changed"), false);
    assert.equal((await blocks("safety-body")).length, 2);
    // Each block's code stands centred under its digits.
    const [digits, codes] = [await boxes("#safety-body .safety-digits"), await boxes("#safety-body .qr-card")];
    const middle = (b) => (b.left + b.right) / 2;
    codes.forEach((c, i) => assert.ok(Math.abs(middle(c) - middle(digits[i])) < 2, JSON.stringify([c, digits[i]])));
    assert.deepEqual(
      await driver.run("return [...$('safety-actions').children].map((b) => b.textContent)"),
      [await tr("safety.keep_old"), await tr("safety.accept_new")]
    );
    await answer("contact_verify", "people.contact_verify");
    await answer("contact_safety", "people.contact_safety.verified");
    await answer("share_find", "people.share_find.verified");
    await driver.run("$('safety-actions').children[1].click()");
    await advance();
    assert.deepEqual(await sent("contact_verify"), [{ account: carol.account, which: "new" }]);
    assert.deepEqual(await sent("share_find"), [{ username: "carol" }, { username: "carol" }]);
    assert.equal(await driver.run("return $('share-roles').disabled"), false);
    assert.equal(await driver.run("return $('share-send').disabled"), false);
    assert.equal(await hidden("share-person-numbers"), true);
  });
});

test("the editor's advice and the safety dialog's buttons follow the person's trust", async () => {
  await step("share-trust", async () => {
    await openShareDialog();
    const cases = [
      { record: "people.share_find.pinned", safety: "people.contact_safety.pinned", viewer: false, editor: true, buttons: ["safety.same"] },
      { record: "people.share_find.verified", safety: "people.contact_safety.verified", viewer: false, editor: false, buttons: [] },
      { record: "people.share_find.verified", safety: "people.contact_safety.unknown", viewer: false, editor: false, buttons: [] },
    ];
    for (const c of cases) {
      await find("bob", c.record);
      await driver.run("document.querySelector('input[name=share-role][value=viewer]').click()");
      assert.equal(!(await hidden("share-editor-advice")), c.viewer, c.record);
      await driver.run("document.querySelector('input[name=share-role][value=editor]').click()");
      assert.equal(!(await hidden("share-editor-advice")), c.editor, c.record);
      await answer("contact_safety", c.safety);
      await press("share-person-safety");
      await advance();
      assert.equal(await hidden("safety-changed"), true, c.record);
      const [block] = await blocks("safety-body");
      checkLines(block, ok(c.safety).safety);
      assert.equal(block.label, null);
      const words = await Promise.all(c.buttons.map((k) => tr(k)));
      assert.deepEqual(await driver.run("return [...$('safety-actions').children].map((b) => b.textContent)"), words, c.record);
      await press("safety-close");
    }
  });
});

test("after 'verified' the safety dialog says it was marked, keeps what it showed while it reads again, and stays where it stood", async () => {
  await step("safety-verified", async () => {
    for (const lang of ["en", "tr"]) {
      await openShareDialog({}, lang);
      await find("bob", "people.share_find.pinned");
      await answer("contact_safety", "people.contact_safety.pinned");
      await press("share-person-safety");
      await advance();
      const bob = ok("people.contact_safety.pinned");
      assert.equal(await text("safety-lead"), fill(await tr("safety.lead", lang), { name: bob.name }));
      const [before] = await boxes("#safety-dialog");
      const [button] = await boxes("#safety-actions button");
      await answer("contact_verify", "people.contact_verify");
      await answer("contact_safety", "people.contact_safety.verified");
      await answer("share_find", "people.share_find.verified");
      // The choice is saved and the person read again; until the answer comes
      // the numbers stay in place.
      await driver.run("__FAKE__.hold('contact_safety')");
      await driver.run("$('safety-actions').querySelector('button').click()");
      await advance();
      assert.equal((await blocks("safety-body")).length, 1, lang);
      assert.equal((await boxes("#safety-dialog"))[0].top, before.top, lang);
      await release();
      await advance();
      assert.equal(await driver.run("return sharing.safety.trust"), "verified");
      assert.equal(await text("safety-lead"), fill(await tr("safety.lead_verified", lang), { name: bob.name }), lang);
      assert.equal(await driver.run("return $('safety-actions').children.length"), 0);
      const [after] = await boxes("#safety-dialog");
      // Its top edge where it was: only its foot rises, by the buttons' row.
      assert.equal(after.top, before.top, lang);
      assert.ok(after.bottom < before.bottom && after.bottom > button.top - 40, `${lang}: ${JSON.stringify([before, after, button])}`);
      // Opened anew, it is centred again.
      await press("safety-close");
      await press("share-person-safety");
      await advance();
      const [again] = await boxes("#safety-dialog");
      const height = await driver.run("return innerHeight");
      assert.ok(Math.abs(again.top - (height - again.bottom)) <= 1, `${lang}: ${JSON.stringify(again)} in ${height}`);
      await press("safety-close");
      await driver.run("$('share-dialog').close()");
    }
  });
});

test("sending an invitation names the role, lists the members, and a removal acts on the share the row was drawn for", async () => {
  await step("share-send", async () => {
    await openShareDialog();
    await find("dave", "people.share_find.dave");
    await answer("share_create", "people.share_create.dave");
    await answer("share_members", "people.share_members.dave");
    await answer("shares_overview", "sharing.shares_overview.mine");
    await driver.run("document.querySelector('input[name=share-role][value=editor]').click()");
    await press("share-send");
    await advance();
    const dave = ok("people.share_find.dave");
    const node = await driver.run("return sharing.dialog.node");
    assert.deepEqual(await sent("share_create"), [{ node, account: dave.account, role: "editor" }]);
    assert.equal(await text("share-note"), fill(await tr("share.sent"), { name: dave.name, role: await tr("share.role_editor") }));
    assert.equal(await hidden("share-person"), true);
    assert.equal(await driver.run("return $('share-username').value"), "");
    const share = ok("people.share_create.dave");
    assert.deepEqual(await sent("share_members"), [{ share }]);
    assert.equal(await hidden("share-members-box"), false);
    assert.equal(await driver.run("return $('share-members').children.length"), ok("people.share_members.dave").members.length);

    await answer("share_member_change", "people.share_member_change.remove");
    await answer("share_members", "people.share_members.none");
    await driver.run("$('share-members').querySelector('.danger-text').click()");
    await advance();
    await press("dialog-ok");
    await advance();
    assert.deepEqual(await sent("share_member_change"), [{ share, action: "remove", account: dave.account }]);
    assert.deepEqual(
      await driver.run("return [...$('share-members').children].map((li) => li.textContent)"),
      [await tr("share.no_members")]
    );

    // Closing redraws the window.
    const before = (await sent("folder")).length;
    await press("share-close");
    await advance();
    assert.equal(await isOpen("share-dialog"), false);
    assert.equal((await sent("folder")).length, before + 1);
  });
});

test("a late answer for an item or a person no longer shown draws nothing", async () => {
  await step("share-late", async () => {
    await openWindow();
    const [a, b] = await driver.run("return state.entries.slice(0, 2).map((e) => ({ id: e.id, name: e.name, folder: !!e.folder }))");
    // The first item's share comes after the second item's dialog opened.
    await answer("share_for", "sharing.share_for", "sharing.share_for.none");
    await answer("share_members", "sharing.share_members");
    await hold();
    await driver.run("showShare(arguments[0]); showShare(arguments[1])", [a, b]);
    await release();
    await advance();
    assert.equal(await driver.run("return sharing.dialog.node"), b.id);
    assert.equal(await driver.run("return sharing.dialog.share"), null);
    assert.deepEqual(await sent("share_members"), []);
    assert.equal(await hidden("share-members-box"), true);
    await press("share-close");

    // The first item's members come after the second item's dialog opened:
    // none of them is listed there, so no remove acts on them.
    await answer("share_for", "sharing.share_for", "sharing.share_for.none");
    await driver.run("showShare(arguments[0])", [a]);
    await advance();
    assert.equal(await driver.run("return $('share-members').children.length"), ok("sharing.share_members").members.length);
    await hold();
    await driver.run("loadMembers(); showShare(arguments[0])", [b]);
    await release();
    await advance();
    assert.equal(await driver.run("return sharing.dialog.node"), b.id);
    assert.equal(await driver.run("return $('share-members').children.length"), 0);
    assert.equal(await hidden("share-members-box"), true);
    await press("share-close");

    // Bob's safety dialog, then carol's, whose look-up fails: bob's late
    // answer draws nothing of bob's in carol's dialog.
    await answer("contact_safety", "people.contact_safety.pinned", "people.contact_safety.bad");
    await hold();
    const bob = ok("people.contact_safety.pinned");
    const carol = ok("people.contact_safety.changed");
    await driver.run("$('safety-title').textContent = ''; showSafety(arguments[0]); showSafety(arguments[1])", [bob.account, carol.account]);
    await release();
    await advance();
    assert.equal(await text("safety-error"), err("people.contact_safety.bad"));
    assert.equal(await text("safety-title"), "");
    assert.equal(await driver.run("return $('safety-body').children.length + $('safety-actions').children.length"), 0);
  });
});

test("the Shared section: a problem disables Accept and names the owner, an ended share keeps its line without buttons, the badge counts invitations", async () => {
  await step("shared-section", async () => {
    for (const lang of ["en", "tr"]) {
      await openWindow({ ui_language: `ui_language.${lang}`, shares_overview: "people.shares_overview.key_changed" });
      assert.equal(await hidden("shared-badge"), false, lang);
      assert.equal(await text("shared-badge"), "1");
      await driver.run("document.querySelector('.nav-item[data-view=shared]').click()");
      await advance();
      assert.equal(await hidden("shared-overview"), false);
      assert.equal(await hidden("files-section"), true);
      assert.equal(await hidden("layout-switch"), true);
      const invite = ok("people.shares_overview.key_changed").invitations[0];
      const row = await driver.run(
        "const li = $('shared-invitations').children[0]; return { cls: li.className, bad: li.querySelector('.bad').textContent, buttons: [...li.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]) }"
      );
      assert.equal(row.cls, "share-row broken");
      // The core could not confirm the owner whose key changed: no name comes.
      assert.equal(invite.ownerName, null);
      const owner = await tr("share.someone", lang);
      assert.equal(row.bad, fill(await tr("shared.key_changed", lang), { name: owner }));
      assert.deepEqual(row.buttons[0], [await tr("shared.accept", lang), true]);
      assert.deepEqual(
        row.buttons.map((b) => b[0]),
        await Promise.all(["shared.accept", "shared.hide", "safety.short", "shared.block", "report.short"].map((k) => tr(k, lang)))
      );
      assert.equal(await text("shared-with-me"), await tr("shared.no_with_me", lang));
      assert.equal(await hidden("hidden-section"), true);

      // Removed from a share: its line with the reason, no buttons; no invitation, no badge.
      await answer("shares_overview", "people.shares_overview.removed");
      await driver.run("__RIDEZ__.deliver('shares', null)");
      await advance();
      const ended = ok("people.shares_overview.removed").withMe[0];
      const line = await driver.run(
        "const li = $('shared-with-me').children[0]; return { text: li.querySelector('.share-text span').textContent, buttons: li.querySelectorAll('button').length }"
      );
      assert.ok(line.text.endsWith(await tr("shared.state_removed", lang)), line.text);
      assert.ok(line.text.includes(ended.ownerName));
      assert.equal(line.buttons, 0);
      assert.equal(await text("shared-invitations"), await tr("shared.no_invitations", lang));
      assert.equal(await hidden("shared-badge"), true);
    }
  });
});

test("an invitation accepted asks about notifications; a report's empty note goes as null", async () => {
  await step("shared-accept", async () => {
    await openWindow({ shares_overview: "people.shares_overview.invited" });
    await driver.run("document.querySelector('.nav-item[data-view=shared]').click()");
    await advance();
    const invite = ok("people.shares_overview.invited").invitations[0];
    await answer("share_report", "people.share_report");
    await driver.run("[...$('shared-invitations').querySelectorAll('button')].at(-1).click()");
    await advance();
    assert.equal(await isOpen("report-dialog"), true);
    assert.deepEqual(
      await driver.run("return [...$('report-reason').options].map((o) => o.value)"),
      ["child_safety", "illegal", "malware", "phishing", "copyright", "harassment", "other"]
    );
    assert.equal(await driver.run("return $('report-note').maxLength"), 1000);
    await driver.run("$('report-reason').value = 'phishing'; $('report-form').requestSubmit()");
    await advance();
    assert.deepEqual(await sent("share_report"), [{ share: invite.id, reason: "phishing", note: null }]);
    assert.equal(await isOpen("report-dialog"), false);

    // A refusal stays in the dialog.
    await answer("share_report", "people.share_report.refused");
    await driver.run("[...$('shared-invitations').querySelectorAll('button')].at(-1).click()");
    await advance();
    await driver.run("$('report-note').value = 'look'; $('report-form').requestSubmit()");
    await advance();
    assert.equal((await sent("share_report"))[1].note, "look");
    assert.equal(await isOpen("report-dialog"), true);
    assert.equal(await text("report-error"), err("people.share_report.refused"));
    await press("report-cancel");

    await answer("share_answer", "people.share_answer.accept");
    await answer("notify_should_ask", "people.notify_should_ask.yes");
    const asked = (await sent("notify_should_ask")).length;
    await driver.run("$('shared-invitations').querySelector('button.primary').click()");
    await advance();
    assert.deepEqual(await sent("share_answer"), [{ share: invite.id, action: "accept" }]);
    assert.equal((await sent("notify_should_ask")).length, asked + 1);
    assert.equal(await isOpen("notify-prompt"), true);
  });
});

test("inside a received share as a viewer: the banner, the crumbs, what can be done, and downloads through the share", async () => {
  await step("share-view", async () => {
    await openWindow({ shares_overview: "people.shares_overview.removed", share_folder: "people.share_folder.viewer" });
    const folder = ok("people.share_folder.viewer");
    await driver.run("openShare(arguments[0], null)", [folder.share]);
    await advance();
    assert.deepEqual(await sent("share_folder"), [{ share: folder.share, folder: null }]);
    assert.equal(await hidden("share-banner"), false);
    assert.equal(await text("share-banner-text"), fill(await tr("shared.banner_viewer"), { name: folder.ownerName }));
    assert.equal(await driver.run("return $('crumbs').firstChild.textContent"), await tr("shared.nav"));
    assert.equal(await driver.run("return $('upload').disabled && $('new-folder').disabled"), true);
    assert.equal(await hidden("share-trash-toggle"), false);
    assert.equal(await text("share-trash-toggle"), await tr("shared.trash"));
    assert.equal(await driver.run("return document.querySelector('.nav-item[data-view=shared]').getAttribute('aria-current')"), "page");
    const file = folder.entries.find((e) => !e.folder);
    await clickRow(file.name);
    assert.equal(await hidden("sel-share"), true);
    assert.equal(await hidden("sel-trash"), true);
    assert.equal(await hidden("sel-rename"), true);
    assert.equal(await hidden("sel-download"), false);
    await answer("share_download", "sharing.share_download.folders");
    await press("sel-download");
    await advance();
    assert.deepEqual(await sent("share_download"), [{ share: folder.share, ids: [file.id], ask: false }]);
    // A viewer's menu holds the file's own items only.
    await rightClick(file.name);
    assert.deepEqual(
      await menuLabels(),
      await Promise.all(["ridez.open", "ridez.download", "ridez.save", "ridez.versions"].map((k) => tr(k)))
    );
    await driver.run("hideMenu()");
    // The core tells which share the window shows.
    assert.deepEqual((await sent("notice_viewing")).at(-1), { share: folder.share });

    // A file that would not open is saved through the share.
    await deliver("open-fallback", { ids: [file.id], share: folder.share });
    await advance();
    assert.deepEqual((await sent("share_download")).at(-1), { share: folder.share, ids: [file.id], ask: true });

    // A drop is refused in a share this account only views.
    await deliver("drag", { over: true });
    assert.equal(await hidden("drop-overlay"), true);
  });
});

test("a share's folder read after the view moved on draws nothing", async () => {
  await step("share-newest", async () => {
    await openWindow({ share_folder: "people.share_folder.viewer" });
    const folder = ok("people.share_folder.viewer");
    await hold();
    await driver.run("openShare(arguments[0], null)", [folder.share]);
    await driver.run("document.querySelector('.nav-item[data-view=ridez]').click()");
    await release();
    await advance();
    assert.equal(await driver.run("return state.view"), "ridez");
    assert.equal(await driver.run("return sharing.banner"), null);
    assert.equal(await hidden("share-banner"), true);
    assert.notEqual(await driver.run("return $('crumbs').firstChild.textContent"), await tr("shared.nav"));
  });
});

test("leaving the stage 'ready' forgets the shares, hides the badge and closes the dialogs; an answer asked before draws nothing", async () => {
  await step("share-stage", async () => {
    await openWindow({ shares_overview: "people.shares_overview.key_changed", share_for: "sharing.share_for.none" });
    assert.equal(await hidden("shared-badge"), false);
    const entry = await driver.run("return { id: state.entries[0].id, name: state.entries[0].name, folder: !!state.entries[0].folder }");
    await driver.run("showShare(arguments[0])", [entry]);
    await advance();
    await hold();
    await driver.run("loadShared(true)");
    await deliver("stage", ok("window.sign_out"));
    await release();
    await advance();
    assert.equal(await isOpen("share-dialog"), false);
    assert.equal(await hidden("shared-badge"), true);
    assert.equal(await driver.run("return sharing.overview === null && sharing.roots.size === 0"), true);
    assert.equal(await driver.run("return $('shared-invitations').children.length"), 0);
  });
});

test("a received share's file: its versions come through the share and only Save… is offered", async () => {
  await step("share-versions", async () => {
    await openWindow({ share_folder: "sharing.share_folder", share_versions: "sharing.share_versions", share_download: "sharing.share_download.folders" });
    const folder = ok("sharing.share_folder");
    await driver.run("openShare(arguments[0], null)", [folder.share]);
    await advance();
    const file = folder.entries.find((e) => !e.folder);
    await clickRow(file.name);
    await press("sel-versions");
    await advance();
    assert.deepEqual(await sent("share_versions"), [{ share: folder.share, id: file.id }]);
    assert.deepEqual(await sent("versions"), []);
    const versions = ok("sharing.share_versions").versions.filter((v) => v.verified);
    assert.ok(versions.length > 0);
    const save = await tr("versions.save");
    assert.deepEqual(
      await driver.run("return [...$('versions-list').querySelectorAll('.version-actions')].map((a) => [...a.querySelectorAll('button')].map((b) => b.textContent))"),
      versions.map(() => [save])
    );
    await driver.run("$('versions-list').querySelector('.version-actions button').click()");
    await advance();
    assert.deepEqual(await sent("share_download"), [{ share: folder.share, ids: [file.id], version: versions[0].id }]);
  });
});

test("an editor's share: uploads, folders and drops go to the open folder of the share, and its trash switches back and forth", async () => {
  await step("share-editor", async () => {
    await openWindow({
      share_folder: "people.share_folder.space", share_trash: "sharing.share_trash.empty",
      share_upload: "people.share_upload", share_upload_dropped: "people.share_upload_dropped",
    });
    const folder = ok("people.share_folder.space");
    assert.equal(folder.role, "editor");
    await driver.run("openShare(arguments[0], arguments[1])", [folder.share, folder.id]);
    await advance();
    assert.equal(await text("share-banner-text"), fill(await tr("shared.banner_editor"), { name: folder.ownerName }));
    assert.equal(await driver.run("return $('upload').disabled || $('new-folder').disabled"), false);
    await deliver("drag", { over: true });
    assert.equal(await hidden("drop-overlay"), false);
    await deliver("dropped", { token: 7 });
    await advance();
    assert.deepEqual(await sent("share_upload_dropped"), [{ share: folder.share, token: 7, folder: folder.id }]);
    assert.equal(await hidden("ridez-error"), true);
    await press("upload");
    await advance();
    assert.deepEqual(await sent("share_upload"), [{ share: folder.share, folder: folder.id }]);
    assert.equal(await hidden("ridez-error"), true);
    // A cancelled pick says nothing; the core's refusals are said as they came.
    await answer("share_upload", "people.share_upload.cancelled");
    await press("upload");
    await advance();
    assert.equal(await hidden("ridez-error"), true);
    await answer("share_upload", "people.share_upload.bad_item");
    await press("upload");
    await advance();
    assert.equal(await hidden("ridez-error"), false);
    assert.equal(await text("ridez-error"), err("people.share_upload.bad_item"));
    await answer("share_upload_dropped", "people.share_upload_dropped.bad_item");
    await deliver("dropped", { token: 8 });
    await advance();
    assert.deepEqual((await sent("share_upload_dropped")).at(-1), { share: folder.share, token: 8, folder: folder.id });
    assert.equal(await text("ridez-error"), err("people.share_upload_dropped.bad_item"));

    await press("share-trash-toggle");
    await advance();
    assert.equal(await driver.run("return state.view"), "share-trash");
    assert.deepEqual(await sent("share_trash"), [{ share: folder.share }]);
    assert.equal(await text("share-trash-toggle"), await tr("shared.back_to_files"));
    assert.equal(await text("empty-text"), await tr("ridez.empty_trash"));
    assert.equal(await driver.run("return $('crumbs').lastChild.textContent"), await tr("shared.trash"));
    await deliver("drag", { over: true });
    assert.equal(await hidden("drop-overlay"), true);
    await press("share-trash-toggle");
    await advance();
    assert.equal(await driver.run("return state.view"), "share");
    assert.deepEqual((await sent("share_folder")).at(-1), { share: folder.share, folder: null });
  });
});

test("opening a received share's file: one no program takes is saved through the share, one opening waits, a folder's refusal is said", async () => {
  await step("share-open", async () => {
    await openWindow({ share_folder: "sharing.share_folder", share_open: "sharing.share_open.no_app", share_download: "sharing.share_download.folders" });
    const folder = ok("sharing.share_folder");
    await driver.run("openShare(arguments[0], null)", [folder.share]);
    await advance();
    const file = folder.entries.find((e) => !e.folder);
    const openIt = () => driver.run("openFile(state.entries.find((e) => e.id === arguments[0]))", [file.id]);
    await openIt();
    await advance();
    assert.deepEqual(await sent("share_open"), [{ share: folder.share, id: file.id }]);
    assert.deepEqual(await sent("open_item"), []);
    assert.deepEqual(await sent("share_download"), [{ share: folder.share, ids: [file.id], ask: true }]);

    // Opening: the page waits for the core's "open-fallback"; nothing is saved.
    await answer("share_open", "sharing.share_open");
    await openIt();
    await advance();
    assert.equal((await sent("share_open")).length, 2);
    assert.equal((await sent("share_download")).length, 1);

    await answer("share_open", "sharing.share_open.folder");
    await openIt();
    await advance();
    assert.equal((await sent("share_download")).length, 1);
    assert.equal(await hidden("ridez-error"), false);
    assert.equal(await text("ridez-error"), err("sharing.share_open.folder"));
  });
});

for (const lang of ["en", "tr"]) {
  test(`the sharing screens' layout (${lang}): statuses and empty sections on their lines, the QR code in its card, invitations in a narrow window`, async () => {
    await step(`share-layout-${lang}`, async () => {
      await atSize(1440, 900, async () => {
        await openShareDialog({}, lang);
        await find("dave", "people.share_find.dave");
        await answer("share_create", "people.share_create.dave");
        await answer("share_members", "people.share_members.dave");
        await press("share-send");
        await advance();
        // The role menu leaves the member's status its room: a line or two, not a word a line.
        const status = await lines("#share-members .member-text > span");
        assert.ok(status.length > 0);
        for (const n of status) assert.ok(n <= 2, `${n} lines`);

        await answer("contact_safety", "people.contact_safety.pinned");
        await driver.run("$('share-members').querySelector('button.icon').click()");
        await advance();
        const [card] = await boxes("#safety-body .qr-card");
        const [qr] = await boxes("#safety-body .qr-card img");
        assert.ok(qr.left >= card.left && qr.top >= card.top && qr.right <= card.right && qr.bottom <= card.bottom,
          `${JSON.stringify(qr)} in ${JSON.stringify(card)}`);
        await press("safety-close");
        await press("share-close");
        await advance();

        // Nothing shared with me, nothing hidden: each empty section's line is one.
        await openShareDialog({ shares_overview: "people.shares_overview.key_changed" }, lang);
        await press("share-close");
        await driver.run("document.querySelector('.nav-item[data-view=shared]').click()");
        await advance();
        const empty = await lines("#shared-overview .share-row.hint");
        assert.ok(empty.length > 0);
        for (const n of empty) assert.equal(n, 1);
      });
      // A narrow window: an invitation's buttons beside or under its words, never over them…
      await atSize(760, 700, async () => {
        assert.equal(await hidden("shared-overview"), false);
        // The words' own lines: a word too long for its box runs out of it.
        const words = await driver.run(`return [...document.querySelectorAll("#shared-invitations .share-text")].flatMap((n) => {
          const range = document.createRange();
          range.selectNodeContents(n);
          return [...range.getClientRects()].map((b) => ({ left: b.left, top: b.top, right: b.right, bottom: b.bottom }));
        })`);
        const buttons = await boxes("#shared-invitations .share-actions button");
        assert.ok(words.length > 0 && buttons.length > 0);
        // …and their room is not squeezed to a word a line beside them.
        for (const w of await boxes("#shared-invitations .share-text")) assert.ok(w.right - w.left >= 200, JSON.stringify(w));
        for (const w of words) for (const b of buttons) assert.ok(!overlap(w, b), `${JSON.stringify(b)} over ${JSON.stringify(w)}`);
      });
    });
  });
}
