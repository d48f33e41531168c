// Client of the core's JSON-lines harness (path in CORE_HARNESS): one request
// object per line, answers in order. Requests are pipelined.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createInterface } from 'node:readline';

export const hex = (b) => Buffer.from(b).toString('hex');
export const unhex = (s) => new Uint8Array(Buffer.from(s, 'hex'));
export const rand = (n) => new Uint8Array(randomBytes(n));
export const randInt = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));

export class Harness {
  constructor() {
    const path = process.env.CORE_HARNESS;
    if (!path) throw new Error('CORE_HARNESS must name the core_harness executable');
    this.proc = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    this.proc.on('exit', (code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error(`harness exited with ${code}`));
    });
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiting.shift();
      if (w) w.resolve(JSON.parse(line));
    });
  }

  // The raw answer: {ok: {...}} or {err: "Verify"|"Format"|"Random"|"Refused"}.
  call(op, fields = {}) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.proc.stdin.write(JSON.stringify({ op, ...fields }) + '\n');
    });
  }

  // The "ok" object; an error answer throws with its kind.
  async ok(op, fields = {}) {
    const r = await this.call(op, fields);
    if (!('ok' in r)) throw new Error(`${op} answered ${JSON.stringify(r)}`);
    return r.ok;
  }

  // The operations this harness knows (the "ops" listing).
  async ops() {
    if (!this._ops) this._ops = new Set((await this.ok('ops')).ops);
    return this._ops;
  }

  close() {
    this.proc.stdin.end();
  }
}

// Opens a harness for the test file and closes it after; returns a getter.
export function useHarness(before, after) {
  let h;
  before(() => {
    h = new Harness();
  });
  after(() => h.close());
  return () => h;
}

// Skips (with a clear message) a test whose operations the harness lacks yet.
export async function needOps(t, h, ...names) {
  const have = await h.ops();
  const missing = names.filter((n) => !have.has(n));
  if (missing.length) {
    t.skip(`harness has no ${missing.join(', ')} operation yet`);
    return false;
  }
  return true;
}
