// Upload plans "QELU", progress records "QELS" and the saved upload state
// against references built here from @noble/ciphers, @noble/hashes and cborg.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CHUNK = 4 * 1024 * 1024;
const PART = 2 * CHUNK;
const MAX_SIZE = 10000 * PART;
const text = (s) => new TextEncoder().encode(s);
const PLAN_LABEL = text('kovra ridez upload');
const MAC_LABEL = text('kovra ridez content mac');
const concat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));

const u64 = (n) => {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt(n));
  return b;
};
const chunkCount = (size) => Math.max(1, Math.ceil(size / CHUNK));
const partCount = (size) => Math.ceil(chunkCount(size) / 2);
const planKey = (key) => hkdf(sha256, key, undefined, PLAN_LABEL, 32);

function streamHeader(id, prefix) {
  return concat([0x51, 0x45, 0x4c, 0x31, 1, 0x00, 0x40, 0x00, 0x00], id, prefix);
}

// The reference "QELU" for given values.
function planRecord(key, id, prefix, size, contentHash, partHashes) {
  const body = concat(text('QELU'), [1, 1], streamHeader(id, prefix), u64(size), contentHash,
    ...partHashes);
  return concat(body, hmac(sha256, planKey(key), body));
}

function nonce(prefix, index, last) {
  const n = new Uint8Array(24);
  n.set(prefix);
  new DataView(n.buffer).setBigUint64(15, BigInt(index));
  n[23] = last ? 1 : 0;
  return n;
}

function someContent(size) {
  const b = new Uint8Array(size);
  for (let i = 0; i < size; i += 65536) b.set(rand(Math.min(65536, size - i)), i);
  return b;
}

test('plans: record, part hashes and sealed parts match the reference', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'upload_plan'))) return;
  const sizes = [0, 1, CHUNK - 1, CHUNK + 1, PART, PART + 1, 2 * PART + CHUNK + randInt(1, 1000),
    randInt(1, 2 * PART)];
  for (const size of sizes) {
    const key = rand(32), id = rand(16), pt = someContent(size);
    const block = randInt(1, 3 * 1024 * 1024);
    const got = await h.ok('upload_plan', { key: hex(key), id: hex(id), pt: hex(pt), block });
    const record = unhex(got.plan);
    const parts = partCount(size);
    assert.equal(record.length, 118 + 32 * parts, `size ${size}`);
    const prefix = record.subarray(31, 46);
    const partHashes = [];
    for (let n = 0; n < parts; n++) partHashes.push(sha256(pt.subarray(n * PART, Math.min(size, (n + 1) * PART))));
    assert.deepEqual(record, planRecord(key, id, prefix, size, sha256(pt), partHashes), `size ${size}`);
    // The manifest's count is the chunk count; the MAC the content MAC.
    assert.equal(got.count, chunkCount(size));
    assert.equal(got.mac, hex(hmac(sha256, hkdf(sha256, key, undefined, MAC_LABEL, 32), sha256(pt))));
    // Sealed parts: the stream's chunks in order, only the content's last flagged.
    const head = streamHeader(id, prefix), aad = sha256(head);
    assert.equal(got.parts.length, parts);
    const count = chunkCount(size);
    for (let n = 0; n < parts; n++) {
      const expected = [];
      for (let c = 2 * n; c < Math.min(count, 2 * n + 2); c++) {
        const piece = pt.subarray(c * CHUNK, Math.min(size, (c + 1) * CHUNK));
        expected.push(xchacha20poly1305(key, nonce(prefix, c, c === count - 1), aad).encrypt(piece));
      }
      assert.deepEqual(unhex(got.parts[n]), concat(...expected), `size ${size} part ${n + 1}`);
    }
  }
});

test('plans and progress records made here are read', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'upload_plan_read'))) return;
  const sizes = [0, PART, PART + 1, 13 * PART - 5, randInt(0, MAX_SIZE), MAX_SIZE];
  for (const size of sizes) {
    const key = rand(32), id = rand(16), prefix = rand(15), parts = partCount(size);
    const hashes = Array.from({ length: parts }, () => rand(32));
    const record = planRecord(key, id, prefix, size, rand(32), hashes);
    // A random set of held parts, least significant bit first.
    const bitmap = new Uint8Array(Math.ceil(parts / 8));
    const held = [];
    for (let n = 1; n <= parts; n++) {
      if (Math.random() < 0.5) { bitmap[(n - 1) >> 3] |= 1 << ((n - 1) & 7); held.push(n); }
    }
    const progress = concat(text('QELS'), [1, 1], id, [parts >>> 24, (parts >>> 16) & 255, (parts >>> 8) & 255, parts & 255], bitmap);
    const got = await h.ok('upload_plan_read', { key: hex(key), plan: hex(record), progress: hex(progress) });
    assert.equal(got.size, size);
    assert.equal(got.parts, parts);
    assert.equal(got.chunks, chunkCount(size));
    assert.equal(got.progress, hex(progress));
    const missing = [];
    for (let n = 1; n <= parts; n++) if (!held.includes(n)) missing.push(n);
    assert.deepEqual(got.missing, missing);

    // A flipped byte anywhere but the layout fields fails the MAC.
    const flipped = record.slice();
    // Anything but the layout and the size: ids, prefix, hashes, MAC.
    const at = Math.random() < 0.3 ? randInt(15, 45) : randInt(54, record.length - 1);
    flipped[at] ^= 1 << randInt(0, 7);
    const bad = await h.call('upload_plan_read', { key: hex(key), plan: hex(flipped) });
    assert.deepEqual(bad, { err: 'Verify' });
    assert.deepEqual(await h.call('upload_plan_read', { key: hex(rand(32)), plan: hex(record) }), { err: 'Verify' });
    if (parts % 8) {
      const spare = progress.slice();
      spare[spare.length - 1] |= 0x80;
      assert.deepEqual(await h.call('upload_plan_read', { key: hex(key), plan: hex(record), progress: hex(spare) }), { err: 'Format' });
    }
  }
});

// ---- the saved upload state ----------------------------------------------------

const bytesArray = (b) => Array.from(b);
const maybe = (f) => (Math.random() < 0.5 ? null : f());

function randomState() {
  const big = Math.random() < 0.3;
  const node = rand(16), version = rand(16);
  const forNewNode = Math.random() < 0.5;
  return {
    upload: maybe(() => `up-${randInt(0, 1e9)}`),
    node, version,
    parent: forNewNode ? rand(16) : null,
    base: forNewNode ? null : rand(16),
    if_change: forNewNode ? 0 : (big ? 2n ** 63n + BigInt(randInt(0, 1000)) : randInt(0, 1e6)),
    name: ['a.jpg', 'Fotoğraf 1.heic', '\u6c34.txt', 'x'.repeat(255)][randInt(0, 3)],
    size: big ? 2n ** 36n + BigInt(randInt(0, 1e9)) : randInt(0, 1e9),
    modified_ms: randInt(0, 3) === 0 ? -randInt(1, 1e12) : randInt(0, 2e12),
    node_key: rand(32), content_key: rand(32),
    plan: rand(randInt(150, 400)),
    progress: maybe(() => rand(randInt(27, 40))),
    started_ms: randInt(0, 2e12),
    small: randInt(0, 1) ? [] : [
      { role: 'preview', key: rand(32), size: randInt(56, 2e6), sent: Math.random() < 0.5 },
      { role: 'thumb', key: rand(32), size: randInt(56, 2e5), sent: Math.random() < 0.5 },
    ],
    media: maybe(() => ({ width: randInt(0, 2 ** 32 - 1), height: randInt(0, 2 ** 32 - 1), thumbhash: maybe(() => rand(randInt(5, 25))) })),
  };
}

// Our written form: keys in the record's order, bytes as arrays of integers.
function ourForm(s) {
  const arr = (b) => (b === null ? null : bytesArray(b));
  return {
    upload: s.upload, node: arr(s.node), version: arr(s.version), parent: arr(s.parent), base: arr(s.base),
    if_change: s.if_change, name: s.name, size: s.size, modified_ms: s.modified_ms,
    node_key: arr(s.node_key), content_key: arr(s.content_key), plan: arr(s.plan), progress: arr(s.progress),
    started_ms: s.started_ms,
    small: s.small.map((o) => ({ role: o.role, key: arr(o.key), size: o.size, sent: o.sent })),
    media: s.media === null ? null : { width: s.media.width, height: s.media.height, thumbhash: arr(s.media.thumbhash) },
  };
}

// Another writer's form: byte strings, keys shuffled, an unknown key added.
function otherForm(s) {
  const entries = Object.entries(s).map(([k, v]) => {
    if (k === 'small') return [k, v.map((o) => Object.fromEntries(Object.entries(o).reverse()))];
    if (k === 'media' && v) return [k, { thumbhash: v.thumbhash, height: v.height, width: v.width }];
    return [k, v];
  });
  entries.push(['comment', 'skipped']);
  for (let i = entries.length - 1; i > 0; i--) {
    const j = randInt(0, i);
    [entries[i], entries[j]] = [entries[j], entries[i]];
  }
  return Object.fromEntries(entries);
}

test('saved upload states: our bytes are cborg\'s in record order, other forms read', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'resumable_rewrite'))) return;
  for (let i = 0; i < 150; i++) {
    const s = randomState();
    const ours = encode(ourForm(s), { mapSorter: null });
    const fromOther = await h.ok('resumable_rewrite', { cbor: hex(encode(otherForm(s), { mapSorter: null })) });
    assert.equal(fromOther.cbor, hex(ours));
    const again = await h.ok('resumable_rewrite', { cbor: hex(ours) });
    assert.equal(again.cbor, hex(ours));
    // And cborg reads ours back to the same values.
    const back = decode(unhex(again.cbor));
    assert.deepEqual(back.node, bytesArray(s.node));
    assert.equal(BigInt(back.modified_ms), BigInt(s.modified_ms));
  }
});

test('saved upload states: missing, repeated and malformed fields are refused', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'resumable_rewrite'))) return;
  const s = ourForm(randomState());
  const required = ['node', 'version', 'if_change', 'name', 'size', 'modified_ms', 'node_key', 'content_key', 'plan', 'started_ms'];
  for (const k of required) {
    const copy = { ...s };
    delete copy[k];
    assert.deepEqual(await h.call('resumable_rewrite', { cbor: hex(encode(copy, { mapSorter: null })) }), { err: 'Format' }, k);
  }
  const bad = [
    { ...s, node: bytesArray(rand(15)) },
    { ...s, content_key: rand(31) },
    { ...s, size: -1 },
    { ...s, name: text('bytes') },
    { ...s, small: [{ role: 'thumb', key: bytesArray(rand(32)), size: 1 }] },
    { ...s, media: { width: 2 ** 32, height: 1 } },
  ];
  for (const b of bad) {
    assert.deepEqual(await h.call('resumable_rewrite', { cbor: hex(encode(b, { mapSorter: null })) }), { err: 'Format' });
  }
  // The same key twice: cborg will not write it, so splice the bytes by hand.
  const one = encode({ name: 'a' }, { mapSorter: null }).subarray(1);
  const full = encode(s, { mapSorter: null });
  const twice = concat([0xb1], full.subarray(1), one);
  assert.deepEqual(await h.call('resumable_rewrite', { cbor: hex(twice) }), { err: 'Format' });
});
