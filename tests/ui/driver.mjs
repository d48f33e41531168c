// A small WebDriver client for WebKitWebDriver, and the loopback test server,
// for the tests that drive the real program.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// The key of an element reference in WebDriver's answers.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// ridez-testserver on a free port. No window test restarts it, so its state
// stays in memory: a state kept on disk is written whole after every signed
// request, and the tests would measure that. The parts it is sent go to a
// folder in `scratchDir`, which the test removes.
export function startServer(scratchDir) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.RIDEZ_TESTSERVER, ["--port", "0"], {
      stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, TMPDIR: scratchDir },
    });
    let text = "";
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`ridez-testserver ended with ${code}`)));
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split("\n")[0];
      if (text.includes("\n"))
        resolve({ url: `http://127.0.0.1:${line.trim()}`, stop: () => child.kill(), child });
    });
  });
}

export class Driver {
  static async start(env = {}) {
    const port = await freePort();
    const child = spawn(process.env.WEBKIT_WEBDRIVER || "WebKitWebDriver", [`--port=${port}`], {
      stdio: ["ignore", "ignore", "inherit"],
      env: { ...process.env, ...env },
    });
    const d = new Driver(port, child);
    for (let i = 0; ; i++) {
      try {
        await d.call("GET", "/status");
        return d;
      } catch (e) {
        if (i > 100) throw e;
        await sleep(100);
      }
    }
  }

  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    this.session = null;
  }

  async call(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  // Starts the program in its own HOME and D-Bus session, under the test switch.
  async open(home, args) {
    const value = await this.call("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": {
            binary: join(here, "instance.sh"),
            args: [home, process.env.KOVRA_RIDEZ, ...args, "--automation"],
          },
        },
      },
    });
    this.session = value.sessionId;
  }

  // Starts a plain WebKitGTK browser (no program) for pages served by a test.
  async openBrowser(binary) {
    const value = await this.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
    });
    this.session = value.sessionId;
  }

  go(url) {
    return this.call("POST", this.s("/url"), { url });
  }

  // Ends the session; the browser it started is stopped with it.
  async close() {
    try {
      if (this.session) await this.call("DELETE", this.s(""));
    } finally {
      this.session = null;
    }
  }

  // Closes the window of the session, as its close button would.
  closeWindow() {
    return this.call("DELETE", this.s("/window"));
  }

  async stop() {
    try {
      await this.close();
    } finally {
      this.child.kill();
    }
  }

  url() {
    return this.call("GET", this.s("/url"));
  }
  handle() {
    return this.call("GET", this.s("/window"));
  }
  handles() {
    return this.call("GET", this.s("/window/handles"));
  }
  setRect(rect) {
    return this.call("POST", this.s("/window/rect"), rect);
  }
  screenshot() {
    return this.call("GET", this.s("/screenshot"));
  }
  run(script, args = []) {
    return this.call("POST", this.s("/execute/sync"), { script, args });
  }
  runAsync(script, args = []) {
    return this.call("POST", this.s("/execute/async"), { script, args });
  }

  // The element that the CSS selector finds first.
  async find(css) {
    const value = await this.call("POST", this.s("/element"), { using: "css selector", value: css });
    return value[ELEMENT];
  }

  // An element that a step has just asked for (a menu that opens after an
  // answer, a toolbar drawn after a load) may not be shown yet: the click is
  // tried again while WebDriver says it cannot be reached.
  async clickOn(css, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        await this.call("POST", this.s(`/element/${await this.find(css)}/click`), {});
        return;
      } catch (e) {
        if (!String(e.message).includes("element not interactable") || Date.now() > end) throw e;
        await sleep(100);
      }
    }
  }

  // Types `text` into the element as keystrokes, after emptying it when `clear`.
  async typeInto(css, text, clear = true) {
    const element = await this.find(css);
    if (clear) await this.call("POST", this.s(`/element/${element}/clear`), {});
    await this.call("POST", this.s(`/element/${element}/value`), { text });
  }

  // The command's answer through the page's bridge: {ok} or {err}.
  invoke(cmd, args = {}) {
    return this.runAsync(
      `const done = arguments[arguments.length - 1];
       window.__RIDEZ__.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err }));`,
      [cmd, args]
    );
  }

  // Answers what the script answered once it was truthy.
  async waitFor(script, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const got = await this.run(script);
      if (got) return got;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }
}
