// The fake core: put in the page ahead of its own scripts, in place of the
// native side of the bridge. It answers each command with a record that the
// C++ tests wrote from the real commands, keeps every call, sends events
// like the core, and runs the page's timers on a clock that only the test
// moves. Set up by the page's address: "?now=MS&version=V&cmd=record…".
(() => {
  "use strict";
  const RECORDS = /*RECORDS*/ {};
  const query = new URLSearchParams(location.search);

  // ---- the clock -----------------------------------------------------------
  let now = Number(query.get("now") || 1800000000000);
  let nextId = 1;
  const timers = new Map();
  const RealDate = Date;
  function add(fn, ms, args, every) {
    const id = nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { at: now + delay, fn, args, every: every ? Math.max(1, delay) : 0 });
    return id;
  }
  window.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
  window.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
  window.clearTimeout = window.clearInterval = (id) => timers.delete(id);
  class FakeDate extends RealDate {
    constructor(...a) {
      if (a.length === 0) super(now);
      else super(...a);
    }
    static now() {
      return now;
    }
  }
  window.Date = FakeDate;
  const settle = () => new Promise((r) => queueMicrotask(() => r()));
  // Runs every timer due up to now + ms, in time order, letting the page's
  // promises settle after each.
  async function advance(ms) {
    const end = now + ms;
    for (;;) {
      let due = null;
      for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
      if (!due) break;
      const [id, t] = due;
      now = Math.max(now, t.at);
      if (t.every) t.at += t.every;
      else timers.delete(id);
      t.fn(...t.args);
      for (let i = 0; i < 20; i++) await settle();
    }
    now = end;
    for (let i = 0; i < 20; i++) await settle();
  }

  // ---- the commands -----------------------------------------------------------
  const answers = new Map();
  for (const [cmd, record] of query) if (cmd !== "now" && cmd !== "version") answers.set(cmd, [record]);
  const calls = [];
  const held = [];
  // Commands the program does not have: a page that calls one fails its test.
  const TABLE = Object.hasOwn(RECORDS, "commands") ? new Set(JSON.parse(RECORDS.commands)) : null;
  const strays = [];
  function answer(cmd, ...records) {
    answers.set(cmd, records);
  }
  // The next answer of the command: its queue's first record, the last one
  // staying; a command without records is not in the table.
  function envelope(cmd) {
    const queue = answers.get(cmd);
    if (!queue || queue.length === 0) return JSON.stringify({ err: `command ${cmd} not found` });
    const name = queue.length > 1 ? queue.shift() : queue[0];
    if (!Object.hasOwn(RECORDS, name)) throw new Error(`no record ${name}`);
    return RECORDS[name];
  }
  // Held: nothing, every command (true) or the commands of a set.
  let holding = false;
  const native = {
    postMessage(message) {
      // Kept as the page called: the bridge's id of the call is its own.
      calls.push(JSON.parse(JSON.stringify({ cmd: message.cmd, args: message.args })));
      if (TABLE && !TABLE.has(message.cmd)) strays.push(message.cmd);
      return new Promise((resolve) => {
        const reply = () => resolve(envelope(message.cmd));
        if (holding && (!holdOnly || holdOnly.some((o) => (typeof o === "function" ? o(message) : o === message.cmd))))
          held.push(reply);
        else reply();
      });
    },
  };
  // Answers wait until `release`, as a slow command's would; given command
  // names (or tests of the message), only theirs wait.
  let holdOnly = null;
  function hold(...only) {
    holding = true;
    holdOnly = only.length > 0 ? only : null;
  }
  async function release() {
    holding = false;
    holdOnly = null;
    for (const reply of held.splice(0)) reply();
    for (let i = 0; i < 20; i++) await settle();
  }
  // An event as the core sends it, with a record's payload.
  function send(event, record) {
    window.__RIDEZ__.deliver(event, JSON.parse(RECORDS[record]));
  }

  window.__FAKE__ = Object.freeze({
    native, answer, calls, strays, advance, send, hold, release, records: RECORDS,
    now: () => now,
  });
})();
