// Index snapshots against cborg: random snapshots go in written by cborg in
// forms the reader must take (byte strings for byte arrays, keys in another
// order or as byte strings, unknown keys, defaults left out), and what comes
// back must be exactly cborg's bytes for the snapshot in field order, with
// every byte array as an array of small integers.
import { encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 150;
const pick = (xs) => xs[randInt(0, xs.length - 1)];
const coin = () => Math.random() < 0.5;
const maybe = (f) => (coin() ? f() : null);
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// Byte arrays of the written form.
class Arr {
  constructor(bytes) {
    this.bytes = bytes;
  }
}
const id = () => new Arr(rand(16));
const key32 = () => new Arr(rand(32));
const u64 = () => pick([0, 5, 23, 24, 255, 256, 65536, 2 ** 32, 2 ** 53 - 1, 2n ** 64n - 1n]);

function text(max) {
  const chars = ['a', 'Z', ' ', '-', '.', '\u00e7', '\u011f', '\u6c34', '\u{1f600}'];
  let s = 'n';
  for (let i = randInt(0, max); i > 0; i--) s += pick(chars);
  return s;
}

// Metadata in its own form: absent fields left out, byte fields as written.
function metadata() {
  const m = new Map([
    ['n', text(30)],
    ['t', pick(['image/jpeg', 'application/pdf', 'inode/directory', ''])],
    ['s', pick([0, 1, 2 ** 40, 2n ** 64n - 1n])],
    ['m', pick([0, -1, 1700000000000, -(2 ** 40)])],
  ]);
  if (coin()) m.set('h', new Arr(rand(32)));
  if (coin()) m.set('c', pick([-5, 1700000000123]));
  if (coin()) m.set('l', [41.0082 + Math.random(), -(28.9784 + Math.random())]);
  if (coin()) m.set('k', text(10));
  if (coin()) m.set('w', randInt(1, 2 ** 32 - 1));
  if (coin()) m.set('v', randInt(1, 8000));
  if (coin()) m.set('d', randInt(0, 2 ** 40));
  if (coin()) m.set('b', new Arr(rand(randInt(0, 30))));
  if (coin()) m.set('x', randInt(0, 9));
  if (coin()) {
    const albums = Array.from({ length: randInt(1, 5) }, () => rand(16)).sort(byteOrder);
    m.set('a', albums);
  }
  if (coin()) m.set('p', rand(16));
  if (coin()) m.set('f', 1);
  if (coin()) m.set('o', [`photos:${randInt(1, 99)}`]);
  if (coin()) m.set('r', text(12));
  return m;
}

function nodeRow() {
  return new Map([
    ['id', id()],
    ['parent', maybe(id)],
    ['folder', coin()],
    ['wrapped_key', new Arr(rand(pick([72, 72, 71, 73, 0])))],
    ['meta_version', id()],
    ['metadata', metadata()],
    ['current_version', maybe(id)],
    ['trashed', coin()],
    ['change', u64()],
    ['changed_by', key32()],
    ['created_ms', maybe(u64)],
  ]);
}

function deferredRow() {
  return new Map([
    ['id', id()],
    ['parent', maybe(id)],
    ['folder', coin()],
    ['wrapped_key', new Arr(rand(pick([72, 10, 0])))],
    ['meta_version', id()],
    ['metadata', new Arr(rand(randInt(0, 200)))],
    ['current_version', maybe(id)],
    ['trashed', coin()],
    ['change', u64()],
    ['changed_by', key32()],
    ['looped', coin()],
    ['waits', Array.from({ length: randInt(0, 3) }, () => [id(), u64()])],
    ['created_ms', maybe(u64)],
  ]);
}

const KINDS = ['create_folder', 'rename', 'move', 'trash', 'restore', 'albums', 'cover', 'mirror'];

function pendingRow(seq) {
  const kind = pick(KINDS);
  return new Map([
    ['seq', seq],
    ['node', id()],
    ['kind', kind],
    ['change', new Arr(rand(randInt(0, 120)))],
    ['parent', maybe(id)],
    ['target', kind === 'move' ? id() : null],
    ['name', kind === 'rename' || kind === 'create_folder' ? text(20) : null],
    ['created_ms', pick([0, -1, 1700000000000, -(2n ** 62n), 2n ** 63n - 1n])],
  ]);
}

function snapshot() {
  return new Map([
    ['format', 3],
    ['cursor', u64()],
    ['checkpoint', maybe(() => [u64(), key32()])],
    ['nodes', Array.from({ length: randInt(0, 4) }, nodeRow)],
    ['deferred', Array.from({ length: randInt(0, 2) }, deferredRow)],
    ['resync', maybe(() => Array.from({ length: randInt(0, 3) }, id))],
    ['recovery_stored', coin()],
    ['pending', Array.from({ length: randInt(0, 3) }, (_, i) => pendingRow(i + 1))],
    ['authors', Array.from({ length: randInt(0, 2) }, () => [id(), id()])],
    ['authors_seen', coin()],
    ['signed_authors', Array.from({ length: randInt(0, 2) }, () => [id(), id()])],
    ['meta', coin() ? [] : [['favorites', new Map([['v', 1], ['ids', [rand(16)]], ['x', 1.5]])]]],
  ]);
}

// The written form: byte arrays as arrays of integers, maps in field order.
function canonical(v) {
  if (v instanceof Arr) return Array.from(v.bytes);
  if (v instanceof Map) return new Map([...v].map(([k, x]) => [k, canonical(x)]));
  if (Array.isArray(v)) return v.map(canonical);
  return v;
}

// Defaults of the optional fields, per record: left out now and then.
const DEFAULTS = {
  checkpoint: null, resync: null, pending: [], authors: [], authors_seen: false,
  signed_authors: [], meta: [], parent: null, current_version: null, created_ms: null,
  target: null, name: null,
};
const isDefault = (k, x) =>
  k in DEFAULTS && (x === DEFAULTS[k] || (Array.isArray(x) && x.length === 0 &&
                                          Array.isArray(DEFAULTS[k])));

// Another form the reader takes. Metadata keeps its own rules and meta values
// are kept as they are, so only byte arrays change form inside them.
function variant(v, inMetadata = false) {
  if (v instanceof Arr) return coin() ? v.bytes : Array.from(v.bytes);
  if (Array.isArray(v)) return v.map((x) => variant(x, inMetadata));
  if (v instanceof Map) {
    let entries = [...v].map(([k, x]) => [k, variant(x, inMetadata || k === 'metadata' || k === 'meta')]);
    if (!inMetadata) {
      entries = entries.filter(([k, x]) => !isDefault(k, x) || coin());
      if (coin()) entries.reverse();
      if (coin()) entries.push(['unknown_' + randInt(0, 9), new Map([['deep', [1, [2, 'x']]]])]);
      entries = entries.map(([k, x]) => [coin() ? k : new TextEncoder().encode(k), x]);
    }
    return new Map(entries);
  }
  return v;
}

const written = (s) => encode(canonical(s), { mapSorter: null });
const alternative = (s) => encode(variant(s), { mapSorter: null });

test('the empty snapshot is the 125 bytes cborg writes and reads back the same', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'snapshot_roundtrip'))) return;
  const empty = new Map([
    ['format', 3], ['cursor', 0], ['checkpoint', null], ['nodes', []], ['deferred', []],
    ['resync', null], ['recovery_stored', false], ['pending', []], ['authors', []],
    ['authors_seen', false], ['signed_authors', []], ['meta', []],
  ]);
  const bytes = written(empty);
  assert.equal(bytes.length, 125);
  // As given for the empty snapshot of format 3.
  const example =
    'ac 66 66 6f 72 6d 61 74 03 66 63 75 72 73 6f 72 00 6a 63 68 65 63 6b 70 6f 69 6e 74 f6 ' +
    '65 6e 6f 64 65 73 80 68 64 65 66 65 72 72 65 64 80 66 72 65 73 79 6e 63 f6 6f 72 65 63 ' +
    '6f 76 65 72 79 5f 73 74 6f 72 65 64 f4 67 70 65 6e 64 69 6e 67 80 67 61 75 74 68 6f 72 ' +
    '73 80 6c 61 75 74 68 6f 72 73 5f 73 65 65 6e f4 6e 73 69 67 6e 65 64 5f 61 75 74 68 6f ' +
    '72 73 80 64 6d 65 74 61 80';
  assert.equal(hex(bytes), example.replaceAll(' ', ''));
  const back = await h.ok('snapshot_roundtrip', { bytes: hex(bytes) });
  assert.equal(back.bytes, hex(bytes));
});

test('the example held change is the 91 bytes cborg writes', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'snapshot_roundtrip'))) return;
  const row = new Map([
    ['seq', 7], ['node', new Arr(new Uint8Array(16))], ['kind', 'trash'],
    ['change', new Arr(new Uint8Array([0xa0]))], ['parent', null], ['target', null],
    ['name', null], ['created_ms', 1700000000000],
  ]);
  const bytes = written(row);
  assert.equal(bytes.length, 91);
  // As given for this row.
  const example =
    'a8 63 73 65 71 07 64 6e 6f 64 65 90 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 64 ' +
    '6b 69 6e 64 65 74 72 61 73 68 66 63 68 61 6e 67 65 81 18 a0 66 70 61 72 65 6e 74 f6 66 ' +
    '74 61 72 67 65 74 f6 64 6e 61 6d 65 f6 6a 63 72 65 61 74 65 64 5f 6d 73 1b 00 00 01 8b ' +
    'cf e5 68 00';
  assert.equal(hex(bytes), example.replaceAll(' ', ''));
  const s = new Map([
    ['format', 3], ['cursor', 0], ['nodes', []], ['deferred', []], ['recovery_stored', false],
    ['pending', [row]],
  ]);
  const back = await h.ok('snapshot_roundtrip', { bytes: hex(written(s)) });
  assert.ok(back.bytes.includes(hex(bytes)));
});

test('snapshots in the forms a reader takes come back as cborg writes them', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'snapshot_roundtrip'))) return;
  const cases = Array.from({ length: CASES }, snapshot);
  const answers = await Promise.all(
    cases.map((s) => h.call('snapshot_roundtrip', { bytes: hex(alternative(s)) })));
  cases.forEach((s, i) => {
    assert.deepEqual(answers[i], { ok: { bytes: hex(written(s)) } }, `case ${i}`);
  });
});

test('a doubled or missing required field makes the snapshot unreadable', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'snapshot_roundtrip'))) return;
  const base = () => canonical(snapshot());
  const doubled = base();
  doubled.set(new TextEncoder().encode('cursor'), 9);
  const missing = base();
  missing.delete('recovery_stored');
  const rowMissing = base();
  rowMissing.set('pending', [canonical(pendingRow(1))]);
  rowMissing.get('pending')[0].delete('kind');
  for (const [what, s] of [['doubled cursor', doubled], ['no recovery_stored', missing],
    ['row without kind', rowMissing]]) {
    const r = await h.call('snapshot_roundtrip', { bytes: hex(encode(s, { mapSorter: null })) });
    assert.deepEqual(r, { err: 'Format' }, what);
  }
});
