// The account's devices and approving a new one from this computer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, ok, err, step, load, text, hidden, tr, calls, answer, click, type, advance, release } from "./support.mjs";

const READY = { ui_language: "ui_language.en", stage: "confirm_words.ready", folder: "folder.root" };

const isOpen = (id) => driver.run("return $(arguments[0]).open", [id]);
const sent = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const rows = () =>
  driver.run(`return [...$("devices-list").children].map((li) => ({
    name: li.querySelector("b").textContent,
    line: li.querySelector(".member-text span").textContent,
    pill: li.querySelector(".pill") ? li.querySelector(".pill").textContent : null,
    button: li.querySelector("button") ? li.querySelector("button").textContent : null,
  }))`);
const removeButton = (n) => driver.run("$('devices-list').children[arguments[0]].querySelector('button').click()", [n]);
const step_ = () => driver.run("return $('add-form').dataset.step");
const shownParts = () =>
  driver.run("return [...$('add-form').querySelectorAll('[data-show]')].filter((s) => !s.hidden).map((s) => s.dataset.show)");
const escape = (id) => driver.typeInto(`#${id}`, "\uE00C", false);
const stageMarks = () =>
  driver.run(`return [...$("add-form").querySelectorAll("[data-stage]")].map((li) =>
    li.hasAttribute("data-active") ? "active" : li.hasAttribute("data-passed") ? "passed" : "")`);

test("the device list: this computer first and marked; another removed after a question that names it", async () => {
  await step("devices-list", async () => {
    await load({ ...READY, devices: "devices" });
    await advance();
    await click("account");
    await click("devices-open");
    await advance();
    assert.equal(await isOpen("devices-dialog"), true);
    assert.equal(await hidden("account-menu"), true);
    assert.equal(await driver.run("return $('account').getAttribute('aria-expanded')"), "false");
    assert.equal(await hidden("devices-loading"), true);
    assert.equal(await hidden("devices-error"), true);
    const [mine, other] = ok("devices");
    assert.deepEqual(await rows(), [
      { name: mine.name, line: `${await tr("kind.mac")} · kovra Ridez`, pill: await tr("devices.this"), button: null },
      { name: other.name, line: `${await tr("kind.linux")} · kovra Ridez`, pill: null, button: await tr("devices.remove") },
    ]);

    // "No" sends nothing; the list stays open behind the question.
    await removeButton(1);
    await advance();
    assert.equal(await text("dialog-title"), (await tr("devices.remove_title")).replace("{name}", other.name));
    assert.equal(await driver.run("return $('dialog-ok').classList.contains('danger')"), true);
    assert.equal(await isOpen("devices-dialog"), true);
    await click("dialog-cancel");
    await advance();
    assert.deepEqual(await sent("device_remove"), []);

    await answer("device_remove", "device_remove.removed");
    await answer("devices", "devices.alone");
    await removeButton(1);
    await advance();
    await click("dialog-ok");
    await advance();
    assert.deepEqual(await sent("device_remove"), [{ id: other.id }]);
    assert.equal(await text("devices-note"), (await tr("devices.removed")).replace("{name}", other.name));
    assert.equal(await driver.run("return $('devices-note').className"), "note tone-ok");
    assert.equal((await rows()).length, 1);

    // Removed elsewhere a moment earlier: told as such.
    await answer("device_remove", "device_remove.already");
    await answer("devices", "devices");
    await click("devices-close");
    await click("devices-open");
    await advance();
    assert.equal(await hidden("devices-note"), true);
    await removeButton(1);
    await advance();
    await click("dialog-ok");
    await advance();
    assert.equal(await text("devices-note"), (await tr("devices.already")).replace("{name}", other.name));
    assert.equal(await driver.run("return $('devices-note').className"), "note tone-info");

    // A refusal stays under the list, which is read again.
    await answer("device_remove", "device_remove.this_device");
    const before = (await sent("devices")).length;
    await removeButton(1);
    await advance();
    await click("dialog-ok");
    await advance();
    assert.equal(await text("devices-error"), err("device_remove.this_device"));
    assert.equal(await hidden("devices-error"), false);
    assert.equal(await hidden("devices-note"), true);
    assert.equal((await sent("devices")).length, before + 1);
    assert.equal((await rows()).length, 2);

    // A device whose name did not open is listed, and removed, under a stand-in.
    await answer("devices", "devices.unnamed");
    await answer("device_remove", "device_remove.unnamed");
    await click("devices-close");
    await click("devices-open");
    await advance();
    const unnamed = await tr("devices.unnamed");
    assert.deepEqual((await rows())[1], {
      name: unnamed,
      line: `${await tr("kind.unknown")} · kovra Ridez`,
      pill: null,
      button: await tr("devices.remove"),
    });
    await removeButton(1);
    await advance();
    assert.equal(await text("dialog-title"), (await tr("devices.remove_title")).replace("{name}", unnamed));
    await click("dialog-ok");
    await advance();
    assert.deepEqual((await sent("device_remove")).at(-1), { id: ok("devices.unnamed")[1].id });
    assert.equal(await text("devices-note"), (await tr("devices.removed")).replace("{name}", unnamed));

    // "Add a device" takes its place.
    await click("devices-add");
    assert.equal(await isOpen("devices-dialog"), false);
    assert.equal(await isOpen("add-dialog"), true);
  });
});

test("adding a device: the code checked, the request compared and counted down, approved stage by stage", async () => {
  await step("devices-add", async () => {
    await load(READY);
    await advance();
    await click("add-device");
    assert.equal(await isOpen("add-dialog"), true);
    assert.deepEqual(await shownParts(), ["enter"]);
    assert.equal(await driver.run("return document.activeElement.id"), "add-code");

    // Blanks alone send nothing; a refused code stays with the reason.
    await type("add-code", "  \n ");
    await click("add-check");
    await advance();
    assert.deepEqual(await sent("approve_check"), []);
    await answer("approve_check", "approve_check.not_a_code", "approve_check");
    await type("add-code", "  QELP1:nope\n");
    await click("add-check");
    await advance();
    assert.deepEqual(await sent("approve_check"), [{ code: "QELP1:nope" }]);
    assert.equal(await text("add-error"), err("approve_check.not_a_code"));
    assert.equal(await step_(), "enter");
    assert.equal(await driver.run("return $('add-code').value"), "  QELP1:nope\n");
    assert.equal(await text("add-check"), await tr("add.check"));

    // The request: its name, kind and code, and the time left.
    const found = ok("approve_check");
    assert.equal(found.leftMs, 120000);
    await type("add-code", "QELP1:good");
    await click("add-check");
    await advance();
    assert.deepEqual(await shownParts(), ["confirm"]);
    assert.equal(await hidden("add-error"), true);
    assert.equal(await text("add-name"), found.name);
    assert.equal(await text("add-kind"), `${await tr("kind.linux")} · kovra Ridez`);
    assert.equal(await driver.run("return $('add-kind-icon').querySelector('use').getAttribute('href')"), "#i-laptop");
    assert.equal(await text("add-security"), found.securityCode);
    const expires = (time) => tr("add.expires").then((s) => s.replace("{time}", time));
    assert.equal(await text("add-timer"), await expires("2:00"));
    await advance(30000);
    assert.equal(await text("add-timer"), await expires("1:30"));
    await advance(1000);
    assert.equal(await text("add-timer"), await expires("1:29"));
    await advance(88000);
    assert.equal(await text("add-timer"), await expires("0:01"));
    assert.equal(await driver.run("return $('add-approve').disabled"), false);
    await advance(1000);
    assert.equal(await text("add-timer"), await tr("add.expired"));
    assert.equal(await driver.run("return $('add-approve').disabled"), true);

    // Closing while the request waits for the user drops it on the core's side.
    await escape("add-refuse");
    await advance();
    assert.equal(await isOpen("add-dialog"), false);
    assert.equal((await sent("approve_cancel")).length, 1);

    // "Refuse" drops it too and shows an empty field again.
    await click("add-device");
    assert.deepEqual(await shownParts(), ["enter"]);
    assert.equal(await driver.run("return $('add-code').value"), "");
    await type("add-code", "QELP1:good");
    await click("add-check");
    await advance();
    await click("add-refuse");
    await advance();
    assert.equal((await sent("approve_cancel")).length, 2);
    assert.deepEqual(await shownParts(), ["enter"]);
    assert.equal(await driver.run("return $('add-code').value"), "");

    // Approved: the stages as the core reports them; Escape waits for the end.
    await type("add-code", "QELP1:good");
    await click("add-check");
    await advance();
    await answer("approve_confirm", "approve_confirm");
    await driver.run("__FAKE__.hold()");
    await click("add-approve");
    assert.deepEqual(await shownParts(), ["working"]);
    assert.deepEqual(await stageMarks(), ["active", "", ""]);
    await driver.run("__FAKE__.send('approve-stage', 'event.approve-stage.wait')");
    assert.deepEqual(await stageMarks(), ["passed", "active", ""]);
    // No control is left to press Escape on: the dialog hears it as the key would send it.
    await driver.run("$('add-dialog').dispatchEvent(new Event('cancel', { cancelable: true }))");
    assert.equal(await isOpen("add-dialog"), true);
    await driver.run("__FAKE__.send('approve-stage', 'event.approve-stage.add')");
    assert.deepEqual(await stageMarks(), ["passed", "passed", "active"]);
    await release();
    assert.deepEqual(await shownParts(), ["done"]);
    assert.equal(await text("add-done-title"), (await tr("add.done_title")).replace("{name}", found.name));
    await click("add-close");
    assert.equal(await isOpen("add-dialog"), false);
    assert.equal((await sent("approve_cancel")).length, 2);

    // A failed approval says why and offers a new code.
    await click("add-device");
    await type("add-code", "QELP1:good");
    await click("add-check");
    await advance();
    await answer("approve_confirm", "approve_confirm.expired");
    await click("add-approve");
    await advance();
    assert.deepEqual(await shownParts(), ["failed"]);
    assert.equal(await text("add-failed"), err("approve_confirm.expired"));
    await click("add-again");
    assert.deepEqual(await shownParts(), ["enter"]);
    await click("add-cancel");
    assert.equal(await isOpen("add-dialog"), false);
    assert.equal((await sent("approve_cancel")).length, 2);
  });
});
