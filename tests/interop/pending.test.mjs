// Queued change records against cborg: random records of every kind go in as
// cborg writes them (sorted keys, byte strings, field arrays), and what the
// core writes back must be exactly cborg's bytes for the record in field
// order, with identifiers and byte fields as arrays of small integers.
import { encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 300;
const pick = (xs) => xs[randInt(0, xs.length - 1)];
const coin = () => Math.random() < 0.5;
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

function id() {
  for (;;) {
    const b = rand(16);
    if (b.some((x) => x !== 0)) return b;
  }
}

// Distinct non-zero ids in ascending byte order; some start with bytes below
// 24 so they take one byte each.
function idSet(n) {
  const ids = [];
  for (let i = 0; i < n; i++) {
    const b = id();
    if (coin()) b[0] = randInt(0, 23);
    ids.push(b);
  }
  return ids.sort(byteOrder).filter((b, i, all) => i === 0 || byteOrder(all[i - 1], b) !== 0);
}

const bytes = () => rand(pick([0, 1, 16, 23, 24, 255, 256, 300, randInt(0, 600)]));
const wrapped = () => rand(72);

function text(max) {
  const chars = ['a', 'Z', ' ', '-', '.', '\u00e9', '\u6c34', '\u{1f600}'];
  let s = '';
  while (s === '' || s === '.' || s === '..') {
    s = '';
    for (let i = randInt(1, max); i > 0; i--) s += pick(chars);
  }
  return s;
}
const safeName = () => (Math.random() < 0.1 ? 'x'.repeat(255) : text(40));
function sourceKey() {
  let kind = '';
  for (let i = randInt(1, 16); i > 0; i--) kind += String.fromCharCode(randInt(97, 122));
  return `${kind}:${text(20)}`;
}

function ifChange() {
  const n = pick([1, 7, 23, 24, 255, 256, 65535, 65536, 2 ** 32, 2 ** 53 - 1, 'max', 'big']);
  if (n === 'max') return 2n ** 64n - 1n;
  if (n === 'big') return 2n ** 53n + BigInt(randInt(0, 1000));
  return n;
}

// A record that passes every rule of the reader. Fields are in the order the
// core writes them; absent optional ids inside an operation are null.
function randomRecord() {
  const account = id();
  const node = id();
  const kind = pick([
    'CreateFolder', 'Rename', 'Move', 'Trash', 'Restore', 'Delete', 'MoveIntoShare',
    'MoveOutOfShare', 'Albums', 'Cover', 'Mirror', 'Hide',
  ]);
  const sharable = ['CreateFolder', 'Rename', 'Move', 'Trash', 'Restore', 'Cover'];
  const share = kind === 'MoveOutOfShare' || (sharable.includes(kind) && coin()) ? id() : null;
  const maybe = () => (coin() ? id() : null);
  let fields;
  switch (kind) {
    case 'CreateFolder':
      fields = { parent: share || coin() ? id() : null, wrapped_key: wrapped(),
                 meta_version: id(), metadata: bytes() };
      break;
    case 'Rename':
      fields = { from: text(10), to: safeName(), meta_version: id(), metadata: bytes() };
      break;
    case 'Move':
      fields = { from: coin() ? id() : new Uint8Array(16), to: id(), wrapped_key: wrapped() };
      break;
    case 'Trash':
    case 'Delete':
      fields = { version: maybe() };
      break;
    case 'MoveIntoShare':
      fields = { family: id(), share: id(), owner: id(), from: id(), to: id(),
                 wrapped_key: wrapped() };
      break;
    case 'MoveOutOfShare':
      fields = { family: id(), account: id(), from: id(), to: id(), wrapped_key: wrapped() };
      break;
    case 'Albums': {
      const all = idSet(pick([1, 2, 30, 64, 100, 192]));
      const add = all.filter(() => coin()).slice(0, 64);
      const remove = all.filter((b) => !add.includes(b)).slice(0, 128);
      if (add.length + remove.length === 0) add.push(all[0]);
      fields = { add, remove, meta_version: id(), metadata: bytes() };
      break;
    }
    case 'Cover': {
      const which = randInt(0, 2);
      fields = { from: which !== 1 ? id() : null, to: which !== 0 ? id() : null,
                 meta_version: id(), metadata: bytes() };
      break;
    }
    case 'Mirror':
      fields = { key: sourceKey(), name: safeName(), meta_version: id(), metadata: bytes() };
      break;
    case 'Hide':
      fields = { hidden: coin(), meta_version: id(), metadata: bytes() };
      break;
  }
  const record = { f: 1, account, node, op: kind === 'Restore' ? 'Restore' : { [kind]: fields },
                   if_change: kind === 'CreateFolder' ? 0 : ifChange() };
  if (share) record.s = share;
  return record;
}

// The written form: every id and byte field an array of integers.
function canonical(v) {
  if (v instanceof Uint8Array) return Array.from(v);
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === 'object') {
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, canonical(x)]));
  }
  return v;
}

// Another form the reader takes: byte strings (an id may run longer, only its
// first 16 bytes count), a kind's fields as an array in field order or a map
// without its absent optional fields, and an absent share as null.
// Byte fields that are payloads, not ids: their length always counts.
const PAYLOADS = new Set(['metadata', 'wrapped_key']);

function variant(v, inFields = false, payload = false) {
  if (v instanceof Uint8Array) {
    if (coin()) return Array.from(v);
    const id = v.length === 16 && !payload;
    return id && coin() ? new Uint8Array([...v, ...rand(randInt(1, 8))]) : v;
  }
  if (Array.isArray(v)) return v.map((x) => variant(x));
  if (v && typeof v === 'object') {
    const entries = Object.entries(v);
    const one = ([k, x]) => variant(x, false, PAYLOADS.has(k));
    if (inFields && coin()) return entries.map(one);
    const kept = inFields ? entries.filter(([, x]) => x !== null || coin()) : entries;
    return Object.fromEntries(kept.map((e) => [e[0], one(e)]));
  }
  return v;
}

function alternative(record) {
  const r = { ...record };
  if (typeof r.op === 'object') {
    const [[kind, fields]] = Object.entries(r.op);
    r.op = { [kind]: variant(fields, true) };
  }
  for (const k of ['account', 'node', 's']) if (r[k]) r[k] = variant(r[k]);
  if (!r.s && coin()) r.s = null;
  return r;
}

const inOrder = (record) => encode(canonical(record), { mapSorter: null });

test('the example Restore record is cborg\'s bytes and reads back as written', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'pending_roundtrip'))) return;
  const seq = (from) => new Uint8Array(Array.from({ length: 16 }, (_, i) => from + i));
  const record = { f: 1, account: seq(1), node: seq(0x11), op: 'Restore', if_change: 7 };
  // As given for this record: 82 bytes.
  const example =
    'a5 61 66 01 67 61 63 63 6f 75 6e 74 90 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 ' +
    '64 6e 6f 64 65 90 11 12 13 14 15 16 17 18 18 18 19 18 1a 18 1b 18 1c 18 1d 18 1e 18 1f ' +
    '18 20 62 6f 70 67 52 65 73 74 6f 72 65 69 69 66 5f 63 68 61 6e 67 65 07';
  assert.equal(hex(inOrder(record)), example.replaceAll(' ', ''));
  const back = await h.ok('pending_roundtrip', { bytes: hex(encode(record)) });
  assert.equal(back.bytes, hex(inOrder(record)));
});

test('records of every kind are written as cborg writes them in field order', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'pending_roundtrip'))) return;
  const cases = Array.from({ length: CASES }, randomRecord);
  const answers = await Promise.all(
    cases.map((r) => h.call('pending_roundtrip', { bytes: hex(encode(alternative(r))) })));
  cases.forEach((record, i) => {
    const what = typeof record.op === 'string' ? record.op : Object.keys(record.op)[0];
    assert.deepEqual(answers[i], { ok: { bytes: hex(inOrder(record)) } }, what);
  });
});
