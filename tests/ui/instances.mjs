// Program instances for the tests that drive the real program: each one runs
// under its own WebKitWebDriver, in its own HOME and D-Bus session with a
// keyring, against the given server. A restart keeps the HOME, so the data
// folder and the keyring survive it.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver } from "./driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether the process runs; a zombie that nobody reaped has ended.
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch (_) {
    return false;
  }
}

// Waits up to `waitMs` for the process to end; whether it did.
async function gone(pid, waitMs) {
  const end = Date.now() + waitMs;
  while (alive(pid)) {
    if (Date.now() > end) return false;
    await sleep(50);
  }
  return true;
}

const artifacts = process.env.UI_ARTIFACTS || join(tmpdir(), "ui-artifacts");

export class Instance {
  // Starts the program in a new HOME (or the one given) and waits until the
  // page has applied its first stage.
  // `args` are further program arguments, given at every start.
  static async start({ server, name = "instance", home, env = { LANGUAGE: "en" }, args = [] }) {
    const self = new Instance(name, home || mkdtempSync(join(tmpdir(), `ridez-${name}-`)), server, env, args);
    self.driver = await Driver.start(env);
    await self.open();
    return self;
  }

  constructor(name, home, server, env, args = []) {
    this.name = name;
    this.args = args;
    this.home = home;
    this.server = server;
    this.env = env;
    this.driver = null;
  }

  async open() {
    await this.driver.open(this.home, ["--server", this.server.url, ...this.args]);
    await this.step("start", () => this.driver.waitFor("return typeof stage !== 'undefined' && stage !== null"));
  }

  // Quits the program and starts it again in the same HOME, once the old
  // process has ended.
  async restart() {
    await this.quit();
    await this.open();
  }

  // Closes the window as a person would and waits until the program has
  // ended on its own. One that outlives the wait is killed, and the quit
  // fails unless `force` is given.
  async quit({ force = false } = {}) {
    const pid = this.pid();
    let ended = false;
    let why = "did not end when its window closed";
    try {
      await this.driver.closeWindow();
      ended = pid === null || (await gone(pid, 15000));
    } catch (e) {
      why = `could not close its window: ${e.message}`;
    } finally {
      await this.driver.close().catch(() => {});
    }
    if (ended || pid === null) return;
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      if (!alive(pid)) break;
      process.kill(pid, signal);
      if (await gone(pid, 5000)) break;
    }
    if (!force) throw new Error(`the program (process ${pid}) ${why}`);
  }

  // The program's process id, as the instance script wrote it.
  pid() {
    try {
      return Number(readFileSync(join(this.home, ".program.pid"), "utf8").trim());
    } catch (_) {
      return null;
    }
  }

  // Ends the program and its driver; `keepHome` leaves the HOME in place.
  async stop({ keepHome = false } = {}) {
    try {
      if (this.driver?.session) await this.quit({ force: true });
    } finally {
      this.driver?.child.kill();
      if (!keepHome) rmSync(this.home, { recursive: true, force: true });
    }
  }

  // Runs one step; when it fails, the window's picture is kept in the
  // artifacts folder under the instance's and the step's name.
  async step(name, body) {
    try {
      return await body();
    } catch (e) {
      try {
        mkdirSync(artifacts, { recursive: true });
        const png = await this.driver.screenshot();
        writeFileSync(join(artifacts, `${this.name}-${name}.png`), Buffer.from(png, "base64"));
      } catch (_) {
        // A window that cannot be pictured does not hide the failure.
      }
      try {
        // What the picture cannot show once CI has gone: open dialogs and errors.
        const seen = await this.driver.run(`return [...document.querySelectorAll("dialog[open], [id$='-error']:not([hidden])")]
          .map((d) => d.id + ": " + d.textContent.replace(/\\s+/g, " ").trim().slice(0, 300))`);
        console.error(`${this.name}-${name}: ${JSON.stringify(seen)}`);
      } catch (_) {
        // As above.
      }
      throw e;
    }
  }

  // A command through the page's bridge: {ok} or {err}.
  invoke(cmd, args = {}) {
    return this.driver.invoke(cmd, args);
  }

  run(script, args = []) {
    return this.driver.run(script, args);
  }

  // The stage record the page applied last.
  stage() {
    return this.run("return stage");
  }

  // The id of the one screen shown, or null.
  screen() {
    return this.run("return SCREENS.find((id) => !document.getElementById(id).hidden) || null");
  }

  // Waits until the screen `id` is shown; on a time-out the error names the
  // screen and the error lines shown instead.
  async waitForScreen(id, timeoutMs = 20000) {
    try {
      await this.driver.waitFor(`return !document.getElementById(${JSON.stringify(id)}).hidden`, timeoutMs);
    } catch (e) {
      const seen = await this.run(`return [SCREENS.find((id) => !document.getElementById(id).hidden) || null,
        [...document.querySelectorAll(".error:not([hidden])")].map((e) => e.id + ": " + e.textContent),
        document.getElementById("notice-text").textContent]`);
      throw new Error(`${e.message} (shown: ${JSON.stringify(seen)})`);
    }
  }

  // Waits until the error line `id` shows a text and gives it.
  async errorText(id, timeoutMs = 20000) {
    const q = JSON.stringify(id);
    await this.driver.waitFor(`const l = document.getElementById(${q}); return !l.hidden && l.textContent !== ""`, timeoutMs);
    return this.run(`return document.getElementById(${q}).textContent`);
  }

  text(id) {
    return this.run("return document.getElementById(arguments[0]).textContent", [id]);
  }

  // Creates an account through the sign-up form and confirms its recovery
  // words, up to the drive window.
  async signUp(username, password) {
    await this.waitForScreen("signin");
    await this.click("tab-signup");
    await this.type("signin-user", username);
    await this.type("signin-password", password);
    await this.click("signin-submit");
    await this.waitForScreen("words");
    const words = await this.run(`return [...document.querySelectorAll("#word-grid li")].map((li) => li.textContent)`);
    await this.click("words-next");
    await this.waitForScreen("confirm");
    const fields = await this.run(`return [...document.querySelectorAll("#confirm-fields label")].map((l) =>
      [l.querySelector("input").id, Number(/\\d+/.exec(l.querySelector("span").textContent)[0])])`);
    for (const [id, n] of fields) await this.type(id, words[n - 1]);
    await this.click("confirm-submit");
    await this.waitForScreen("ridez", 30000);
    return words;
  }

  // Clicks and types as a person would, through the driver's element calls.
  click(id) {
    return this.driver.clickOn(`#${id}`);
  }

  type(id, text, { clear = true } = {}) {
    return this.driver.typeInto(`#${id}`, text, clear);
  }
}
