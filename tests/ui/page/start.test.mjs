// The screens before the Ridez window, their roads and the language of the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { driver, records, ok, err, step, load, shown, text, hidden, tr, calls, answer, click, type, advance, release } from "./support.mjs";

test("the page speaks the core's language, and Turkish when it cannot tell", async () => {
  await step("language", async () => {
    for (const [record, lang] of [["ui_language.en", "en"], ["ui_language.tr", "tr"], [null, "tr"]]) {
      const answers = { stage: "stage.signed-out" };
      if (record) answers.ui_language = record;
      await load(answers);
      assert.equal(await driver.run("return document.documentElement.lang"), lang, String(record));
      assert.equal(await text("signin-submit"), await tr("signin.tab", lang));
      assert.equal(await text("words-next"), await tr("words.next", lang));
    }
  });
});

test("signing up: a refused registration, then the words and their confirmation to the drive window", async () => {
  await step("sign-up", async () => {
    await load({ ui_language: "ui_language.en", stage: "stage.signed-out" });
    assert.deepEqual(await shown(), ["signin"]);
    assert.equal(await hidden("signin-error"), true);
    assert.equal(await driver.run("return document.activeElement.id"), "signin-user");

    await click("tab-signup");
    assert.equal(await driver.run("return $('tab-signup').getAttribute('aria-selected')"), "true");
    assert.equal(await hidden("signup-note"), false);
    assert.equal(await text("signin-submit"), await tr("signup.tab"));
    assert.equal(await text("signin-title"), await tr("signup.tab"));
    assert.equal(await driver.run("return $('signin-password').autocomplete"), "new-password");

    await answer("register", "register.refused");
    await type("signin-user", "alice");
    await type("signin-password", "short");
    await driver.run("__FAKE__.hold()");
    await click("signin-submit");
    // While the command runs the button is busy.
    assert.equal(await driver.run("return $('signin-submit').disabled"), true);
    assert.equal(await text("signin-submit"), await tr("signup.busy"));
    await release();
    assert.equal(await driver.run("return $('signin-submit').disabled"), false);
    assert.equal(await text("signin-submit"), await tr("signup.tab"));
    assert.equal(await text("signin-error"), err("register.refused"));
    assert.equal(await driver.run("return $('signin-password').value"), "short");

    await answer("register", "register.first-device");
    await answer("recovery_words", "recovery_words");
    await type("signin-password", "a long enough password");
    await click("signin-submit");
    await advance();
    assert.deepEqual(await shown(), ["words"]);
    assert.equal(await driver.run("return $('signin-password').value"), "");
    const sent = (await calls()).filter((c) => c.cmd === "register");
    assert.deepEqual(sent.at(-1), { cmd: "register", args: { username: "alice", password: "a long enough password" } });
    const words = ok("recovery_words");
    assert.deepEqual(await driver.run("return [...$('word-grid').children].map((li) => li.textContent)"), words.words);

    // The confirmation asks the words at the given positions; going back
    // keeps the words, and the fields are built afresh.
    await click("words-next");
    assert.deepEqual(await shown(), ["confirm"]);
    const labels = () => driver.run("return [...$('confirm-fields').querySelectorAll('label span')].map((s) => s.textContent)");
    const nth = await tr("words.nth");
    assert.deepEqual(await labels(), words.positions.map((n) => nth.replace("{n}", n)));
    await type("confirm-0", "typed");
    await click("confirm-back");
    assert.deepEqual(await shown(), ["words"]);
    assert.equal(await driver.run("return $('word-grid').children.length"), 24);
    await click("words-next");
    assert.equal(await driver.run("return $('confirm-0').value"), "");
    assert.equal(await driver.run("return document.activeElement.id"), "confirm-0");

    const right = words.positions.map((p) => words.words[p - 1]);
    const wrong = [right[0], right[1] + "x", right[2]];
    await answer("confirm_words", "confirm_words.wrong");
    for (const [i, w] of wrong.entries()) await type(`confirm-${i}`, w);
    await click("confirm-submit");
    await advance();
    assert.deepEqual(await shown(), ["confirm"]);
    assert.equal(await text("confirm-error"), err("confirm_words.wrong"));
    assert.deepEqual((await calls()).at(-1), { cmd: "confirm_words", args: { answers: wrong } });

    await answer("confirm_words", "confirm_words.ready");
    for (const [i, w] of right.entries()) await type(`confirm-${i}`, w);
    await click("confirm-submit");
    await advance();
    assert.deepEqual(await shown(), ["ridez"]);
    // The words left the page with the stage.
    assert.equal(await driver.run("return $('word-grid').children.length + $('confirm-fields').children.length"), 0);

    // Signing out afterwards opens on Sign in, not on the form the account was made with.
    await driver.run("__RIDEZ__.deliver('stage', arguments[0])", [ok("stage.signed-out")]);
    await advance();
    assert.deepEqual(await shown(), ["signin"]);
    assert.equal(await driver.run("return $('tab-signin').getAttribute('aria-selected')"), "true");
    assert.equal(await text("signin-submit"), await tr("signin.tab"));
    assert.equal(await driver.run("return $('signin-password').autocomplete"), "current-password");
  });
});

test("a wrong password shows the core's text under the form", async () => {
  await step("sign-in", async () => {
    await load({ ui_language: "ui_language.en", stage: "stage.signed-out", sign_in: "sign_in.wrong" });
    await type("signin-user", "alice");
    await type("signin-password", "a wrong but long password");
    await click("signin-submit");
    await advance();
    assert.deepEqual(await shown(), ["signin"]);
    assert.equal(await text("signin-error"), err("sign_in.wrong"));
    assert.equal(await hidden("signin-error"), false);
  });
});

test("a further computer waits for pairing and recovers by the words", async () => {
  await step("pairing", async () => {
    const pairing = records.start_pairing ? ok("start_pairing") : null;
    const left = 102000;
    const answers = { ui_language: "ui_language.en", stage: "sign_in.needs-pairing", device_name: "device_name" };
    if (pairing) answers.start_pairing = "start_pairing";
    await load(answers, pairing ? pairing.expiresMs - left : undefined);
    await advance();
    assert.deepEqual(await shown(), ["pairing"]);
    assert.equal(await text("pair-device"), ok("device_name"));
    if (pairing) {
      assert.equal(await driver.run("return $('pair-qr').getAttribute('src')"), pairing.qrImage);
      assert.equal(await text("pair-code"), pairing.securityCode);
      assert.equal(await text("pair-timer"), (await tr("pair.left")).replace("{time}", "1:42"));
      await advance(1000);
      assert.equal(await text("pair-timer"), (await tr("pair.left")).replace("{time}", "1:41"));
      await advance(left);
      assert.equal(await text("pair-timer"), await tr("pair.expired"));
      assert.equal(await driver.run("return $('pair-qr').classList.contains('expired')"), true);
      assert.equal(await hidden("pair-renew"), false);
    } else {
      // Without the pairing command the screen says why and offers a new try.
      assert.equal(await text("pair-error"), "command start_pairing not found");
      assert.equal(await hidden("pair-renew"), false);
    }

    // The core's "pairing-failed" stops the countdown and shows its text.
    await driver.run("__RIDEZ__.deliver('pairing-failed', { message: arguments[0] })", [err("sign_in.wrong")]);
    assert.equal(await text("pair-error"), err("sign_in.wrong"));

    await click("pair-words");
    assert.deepEqual(await shown(), ["recover"]);
    assert.equal(await driver.run("return document.activeElement.id"), "recover-words");
    await answer("recover", "recover.wrong", "recover.ready");
    await type("recover-words", "abandon abandon abandon");
    await click("recover-submit");
    await advance();
    assert.deepEqual(await shown(), ["recover"]);
    assert.equal(await text("recover-error"), err("recover.wrong"));
    assert.equal(await driver.run("return $('recover-words').value"), "abandon abandon abandon");

    await click("recover-back");
    await advance();
    assert.deepEqual(await shown(), ["pairing"]);
    await click("pair-words");
    await type("recover-words", "the twenty-four words");
    await click("recover-submit");
    await advance();
    assert.deepEqual(await shown(), ["ridez"]);
    assert.equal(await driver.run("return $('recover-words').value"), "");
    assert.deepEqual((await calls()).filter((c) => c.cmd === "recover").at(-1).args, { words: "the twenty-four words" });

    // Words typed and left behind go with the next stage.
    await driver.run("$('recover-words').value = arguments[0]", ["words left behind"]);
    await driver.run("__RIDEZ__.deliver('stage', arguments[0])", [ok("stage.signed-out")]);
    await advance();
    assert.deepEqual(await shown(), ["signin"]);
    assert.equal(await driver.run("return $('recover-words').value"), "");
  });
});

test("a removed computer and a failed stage show the notice screen", async () => {
  await step("notices", async () => {
    await load({ ui_language: "ui_language.en", stage: "stage.signed-out", retry: "retry.add-again", device_name: "device_name" });
    await driver.run("__FAKE__.send('stage', 'event.stage.removed')");
    await advance();
    assert.deepEqual(await shown(), ["notice"]);
    assert.equal(await text("notice-title"), await tr("notice.removed_title"));
    assert.equal(await text("notice-text"), await tr("notice.removed_text"));
    assert.equal(await text("notice-retry"), await tr("notice.add_again"));
    // "Add it again" goes on to pairing.
    await click("notice-retry");
    await advance();
    assert.deepEqual(await shown(), ["pairing"]);
    assert.ok((await calls()).some((c) => c.cmd === "retry"));

    await load({ ui_language: "ui_language.en", stage: "stage.failed" });
    assert.deepEqual(await shown(), ["notice"]);
    assert.equal(await text("notice-title"), await tr("notice.failed_title"));
    assert.equal(await text("notice-text"), ok("stage.failed").message);
    assert.equal(await text("notice-retry"), await tr("common.retry"));
  });
});

test("a failed command at the start shows the notice screen, and its retry goes on", async () => {
  await step("start-failed", async () => {
    await load({ ui_language: "ui_language.en", stage: "sign_in.wrong", retry: "stage.signed-out" });
    assert.deepEqual(await shown(), ["notice"]);
    assert.equal(await text("notice-title"), await tr("notice.start_failed"));
    assert.equal(await text("notice-text"), err("sign_in.wrong"));
    assert.equal(await text("notice-retry"), await tr("common.retry"));
    // A failing sign-out leaves the screen as it is.
    await click("notice-signout");
    await advance();
    assert.deepEqual(await shown(), ["notice"]);
    await click("notice-retry");
    await advance();
    assert.deepEqual(await shown(), ["signin"]);
  });
});
