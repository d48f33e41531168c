// The program's updates in the page: the banner over the files and the
// updates section of Settings, following the core's views.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, text, hidden, tr, calls, answer, click, advance, release } from "./support.mjs";

// The Ridez window open on an empty account, with the given update answer.
function ready(language, more = {}) {
  return {
    ui_language: `ui_language.${language}`,
    stage: "confirm_words.ready",
    folder: "window.folder.root",
    summary: "window.summary",
    folder_sync: "folder_sync.empty",
    ...more,
  };
}

// "update" as the core sends it, from an event record or a command's answer.
const send = (record) =>
  driver.run(
    "const r = JSON.parse(__FAKE__.records[arguments[0]]); __RIDEZ__.deliver('update', 'ok' in r ? r.ok : r)",
    [record]
  );
const banner = () =>
  driver.run(
    "const a = $('update-banner-action'); return { shown: !$('update-banner').hidden, text: $('update-banner-text').textContent, " +
      "action: a.hidden ? null : a.dataset.action, label: a.textContent, enabled: !a.disabled }"
  );
const controls = () =>
  driver.run(
    "const b = (id) => ({ shown: !$(id).hidden, enabled: !$(id).disabled }); return { auto: $('updates-auto').checked, " +
      "autoEnabled: !$('updates-auto').disabled, check: b('updates-check'), install: b('updates-install'), restart: b('updates-restart') }"
  );

test("the banner says what waits, and one closed stays closed for that phase and version", async () => {
  await step("update-banner", async () => {
    await load(ready("tr", { update_state: "update_state.installed" }));
    await advance();
    assert.deepEqual(await banner(), {
      shown: true,
      text: "kovra Ridez 0.1.2 yüklendi — yeniden başlatınca açılır",
      action: "restart",
      label: await tr("update.restart", "tr"),
      enabled: true,
    });

    await click("update-banner-close");
    assert.equal((await banner()).shown, false);
    await send("event.update.installed");
    assert.equal((await banner()).shown, false, "the same phase of the same version");
    await send("event.update.installed.later");
    assert.equal((await banner()).shown, true, "another version");
    assert.match((await banner()).text, /0\.1\.3/);
    await send("update_check.available");
    assert.deepEqual(
      { ...(await banner()), text: null },
      { shown: true, text: null, action: "install", label: await tr("update.install", "tr"), enabled: true },
      "the closed version in another phase"
    );

    // Automatic downloads stay quiet; one the user started shows its progress.
    await send("event.update.downloading.auto");
    assert.equal((await banner()).shown, false);
    await send("event.update.downloading.hand");
    const progress = await banner();
    assert.equal(progress.shown, true);
    assert.equal(progress.action, null);
    assert.ok(progress.text.startsWith("kovra Ridez 0.1.2 indiriliyor… "), progress.text);

    // A refused restart comes back on the banner and says why over the list.
    await send("event.update.installed.later");
    await answer("update_restart", "update_restart.none");
    await click("update-banner-action");
    await advance();
    assert.equal((await banner()).enabled, true);
    assert.equal(await text("ridez-note"), err("update_restart.none"));
    assert.equal(await driver.run("return $('ridez-note').classList.contains('tone-warn')"), true);
    assert.equal(await hidden("ridez-note"), false);
    assert.equal(await text("updates-error"), err("update_restart.none"));

    await answer("update_restart", "update_restart");
    await driver.run("__FAKE__.hold()");
    await click("update-banner-action");
    assert.deepEqual(await banner().then((b) => [b.enabled, b.label]), [false, await tr("update.restarting", "tr")]);
    await release();
    assert.equal((await calls()).filter((c) => c.cmd === "update_restart").length, 2);
  });
});

test("Settings: the version, a check that finds nothing, the switch, install and restart", async () => {
  await step("update-settings", async () => {
    await load({ ...ready("en", { update_state: "update_state.idle" }), version: "0.1.10" });
    await advance();
    await click("account");
    await click("settings-open");
    assert.equal(await driver.run("return $('settings-dialog').open"), true);
    assert.equal(await hidden("account-menu"), true);
    assert.equal(await driver.run("return $('account').getAttribute('aria-expanded')"), "false");
    assert.equal(await text("updates-current"), "0.1.10");
    assert.equal(await text("updates-last"), await tr("updates.never"));
    assert.equal(await text("updates-status"), "");
    assert.equal(await hidden("updates-error"), true);
    assert.deepEqual(await controls(), {
      auto: true,
      autoEnabled: true,
      check: { shown: true, enabled: true },
      install: { shown: false, enabled: true },
      restart: { shown: false, enabled: true },
    });

    // The user's check that finds nothing says so, until Settings opens again.
    await answer("update_check", "update_check.latest");
    await driver.run("__FAKE__.hold()");
    await click("updates-check");
    assert.equal((await controls()).check.enabled, false);
    assert.equal(await text("updates-status"), await tr("updates.checking"));
    await release();
    assert.equal(await text("updates-status"), await tr("updates.latest"));
    assert.notEqual(await text("updates-last"), await tr("updates.never"));
    assert.equal((await controls()).check.enabled, true);
    await click("settings-close");
    await click("settings-open");
    assert.equal(await text("updates-status"), "");

    // A check that could not reach the host shows the core's text, no status.
    await answer("update_check", "update_check.offline");
    await click("updates-check");
    await advance();
    assert.equal(await text("updates-status"), "");
    assert.equal(await text("updates-error"), ok("update_check.offline").error);
    assert.equal(await hidden("updates-error"), false);

    // While the core checks the button waits.
    await send("event.update.checking");
    assert.equal((await controls()).check.enabled, false);

    // A switch that cannot be saved goes back to the view's state.
    await send("update_state.idle");
    await answer("update_set_auto", "update_set_auto.failed");
    await click("updates-auto");
    await advance();
    assert.equal((await controls()).auto, true);
    assert.equal(await text("updates-error"), err("update_set_auto.failed"));
    assert.deepEqual((await calls()).at(-1), { cmd: "update_set_auto", args: { on: false } });
    await answer("update_set_auto", "update_set_auto.off");
    await click("updates-auto");
    await advance();
    assert.equal((await controls()).auto, false);

    // A version offered while installs wait for a click.
    await send("update_check.available");
    assert.equal(await text("updates-notes"), ok("update_check.available").notes);
    assert.equal(await text("updates-status"), (await tr("updates.new")).replace("{version}", "0.1.2"));
    assert.deepEqual((await controls()).install, { shown: true, enabled: true });
    await answer("update_install", "update_install.none");
    await click("updates-install");
    await advance();
    assert.equal(await text("updates-error"), err("update_install.none"));
    assert.deepEqual((await controls()).install, { shown: true, enabled: true });
    await answer("update_install", "update_install");
    await click("updates-install");
    await advance();
    assert.deepEqual((await calls()).at(-1), { cmd: "update_install", args: {} });
    await send("event.update.downloading.hand");
    const downloading = await controls();
    assert.equal(downloading.install.shown, false);
    assert.equal(downloading.check.enabled, false);
    assert.ok((await text("updates-status")).startsWith("Downloading… "));

    // Installed: restart from Settings.
    await send("event.update.installed");
    assert.deepEqual((await controls()).restart, { shown: true, enabled: true });
    assert.equal(await text("updates-restart"), await tr("update.restart"));
    await answer("update_restart", "update_restart");
    await click("updates-restart");
    await advance();
    assert.deepEqual((await calls()).at(-1), { cmd: "update_restart", args: {} });
  });
});

test("without a view Settings waits for the core's first one", async () => {
  await step("update-none", async () => {
    // No "update_state" answer and no version from the shell.
    await load(ready("en"));
    await advance();
    await click("settings-open");
    assert.equal(await text("updates-current"), "—");
    assert.equal(await text("updates-last"), await tr("updates.never"));
    assert.equal(await text("updates-status"), "");
    assert.equal(await hidden("update-banner"), true);
    const none = await controls();
    assert.deepEqual([none.auto, none.autoEnabled, none.check.enabled], [true, false, false]);

    await send("update_state.manual");
    const known = await controls();
    assert.deepEqual([known.auto, known.autoEnabled, known.check.enabled], [false, true, true]);
  });
});
