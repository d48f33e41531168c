// CBOR against cborg (deterministic encoding), and node metadata and version
// manifests against references built here from cborg, @noble/ciphers,
// @noble/hashes and @noble/curves.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 200;
const text = (s) => new TextEncoder().encode(s);
const concat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));
const pick = (xs) => xs[randInt(0, xs.length - 1)];

// ---- CBOR -------------------------------------------------------------------

function randomText() {
  const chars = ['a', 'Z', ' ', '\u00e9', '\u6c34', '\u{1f600}', '"', '\\', '\u0000'];
  let s = '';
  for (let i = randInt(0, 30); i > 0; i--) s += pick(chars);
  return s;
}

// cborg writes half-precision subnormals other than powers of two as singles,
// which is not the shortest form; those values are checked on their own below.
function halfSubnormal(x) {
  const m = Math.abs(x) * 2 ** 24;
  return x !== 0 && Math.abs(x) < 2 ** -14 && Number.isInteger(m) && (m & (m - 1)) !== 0;
}

function randomFloat() {
  const x = anyFloat();
  return halfSubnormal(x) ? 1.25 : x;
}

function anyFloat() {
  const buf = new DataView(new ArrayBuffer(8));
  switch (randInt(0, 3)) {
    case 0: {  // any half
      const h = randInt(0, 0xffff);
      const e = (h >> 10) & 0x1f, m = h & 0x3ff, sign = h >> 15 ? -1 : 1;
      if (e === 31) return m ? 0.5 : sign * Infinity;
      return sign * (e ? (1 + m / 1024) * 2 ** (e - 15) : m * 2 ** -24);
    }
    case 1:  // any finite single
      buf.setUint32(0, randInt(0, 0xffffffff));
      return Number.isFinite(buf.getFloat32(0)) ? buf.getFloat32(0) : 1.25;
    default:  // any finite double
      for (let i = 0; i < 8; i++) buf.setUint8(i, randInt(0, 255));
      return Number.isFinite(buf.getFloat64(0)) ? buf.getFloat64(0) : -2.5;
  }
}

function randomValue(depth = 0) {
  const leaf = [
    () => randInt(0, 30),
    () => randInt(-1000, 1000000),
    () => BigInt.asUintN(64, BigInt('0x' + hex(rand(8)))),
    () => -1n - BigInt.asUintN(64, BigInt('0x' + hex(rand(8)))),
    randomFloat,
    randomText,
    () => rand(randInt(0, 40)),
    () => pick([true, false, null, undefined, NaN]),
  ];
  if (depth < 4 && randInt(0, 3) === 0) {
    const n = randInt(0, 5);
    if (randInt(0, 1)) return Array.from({ length: n }, () => randomValue(depth + 1));
    const m = new Map();
    for (let i = 0; i < n; i++) m.set(pick([randomText, () => randInt(0, 100)])(), randomValue(depth + 1));
    return m;
  }
  return pick(leaf)();
}

test('what cborg writes, the strict reader takes and writes back unchanged', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'cbor_reencode'))) return;
  for (let i = 0; i < CASES * 5; i++) {
    const bytes = encode(randomValue());
    const { data } = await h.ok('cbor_reencode', { data: hex(bytes) });
    assert.equal(data, hex(bytes));
  }
});

test('half-precision subnormals take their shortest form', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'cbor_reencode'))) return;
  for (const m of [3, 219, 1023]) {
    for (const sign of [1, -1]) {
      const x = sign * m * 2 ** -24;
      const single = encode(x);  // cborg's form
      assert.equal(single.length, 5);
      assert.deepEqual(await h.call('cbor_reencode', { data: hex(single) }), { err: 'Format' });
      const { data } = await h.ok('cbor_reencode', { data: hex(single), lenient: true });
      assert.equal(data.length, 6);
      assert.equal(decode(unhex(data)), x);
    }
  }
});

test('wide heads: refused by both strict readers, rewritten by the lenient one', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'cbor_reencode'))) return;
  const widths = [[0x18, 1], [0x19, 2], [0x1a, 4], [0x1b, 8]];
  for (let i = 0; i < CASES; i++) {
    const n = BigInt(randInt(0, 2 ** 31)) >> BigInt(randInt(0, 31));
    const major = pick([0x00, 0x20]);
    for (const [info, size] of widths) {
      if (n >= 2n ** BigInt(8 * size)) continue;
      const b = new Uint8Array(1 + size);
      b[0] = major | info;
      for (let k = 0; k < size; k++) b[size - k] = Number((n >> BigInt(8 * k)) & 0xffn);
      const shortest = n < 24n ? 0 : n < 256n ? 1 : n < 65536n ? 2 : n < 2n ** 32n ? 4 : 8;
      const minimal = size === shortest;
      const ours = await h.call('cbor_reencode', { data: hex(b) });
      let theirs = true;
      try {
        decode(b, { strict: true });
      } catch {
        theirs = false;
      }
      assert.equal('ok' in ours, theirs, `${hex(b)}`);
      assert.equal('ok' in ours, minimal, `${hex(b)}`);
      const lenient = await h.ok('cbor_reencode', { data: hex(b), lenient: true });
      assert.equal(lenient.data, hex(encode(decode(b))));
    }
  }
});

// ---- node metadata ------------------------------------------------------------

const META_LABEL = text('QEL meta v1');
const sortHex = (xs) => [...new Set(xs.map(hex))].sort();
const nonZeroId = () => {
  const id = rand(16);
  id[0] |= 1;
  return id;
};
const nonIntegral = (limit) => (randInt(1, 2 * limit - 1) - limit) + pick([0.5, 0.25, 0.1, 0.333]);

function randomMetadata() {
  const m = {
    name: pick(['a', 'Report 2024.pdf', '\u6c34.txt', 'x'.repeat(randInt(1, 255))]),
    media_type: pick(['inode/directory', 'image/heic', 'text/plain']),
    size: randInt(0, 2 ** 40),
    modified_ms: randInt(-(2 ** 45), 2 ** 45),
  };
  if (randInt(0, 1)) m.hash = hex(rand(32));
  if (randInt(0, 1)) m.captured_ms = randInt(-(2 ** 45), 2 ** 45);
  if (randInt(0, 1)) m.location = [nonIntegral(89), nonIntegral(179)];
  if (randInt(0, 1)) m.camera = randomText().replace(/\u0000/g, '');
  if (randInt(0, 1)) m.width = randInt(0, 2 ** 32 - 1);
  if (randInt(0, 1)) m.height = randInt(0, 70000);
  if (randInt(0, 1)) m.duration_ms = randInt(0, 2 ** 50);
  if (randInt(0, 1)) m.thumbhash = hex(rand(randInt(0, 64)));
  if (randInt(0, 1)) m.motion = randInt(0, 2 ** 32 - 1);
  if (randInt(0, 1)) m.albums = sortHex(Array.from({ length: randInt(1, 64) }, nonZeroId));
  if (randInt(0, 1)) m.cover = hex(nonZeroId());
  if (randInt(0, 1)) m.flags = randInt(1, 2 ** 32 - 1);
  if (randInt(0, 1)) m.source_keys = [...new Set(Array.from({ length: randInt(1, 8) }, () => pick(['photos', 'ab']) + ':' + randInt(0, 99)))].sort();
  if (randInt(0, 1)) m.source_name = pick(['Summer', '\u00c9t\u00e9']);
  return m;
}

// The entries of the byte form in its fixed key order.
function entriesOf(m) {
  const e = [['n', m.name], ['t', m.media_type], ['s', m.size], ['m', m.modified_ms]];
  if (m.hash) e.push(['h', [...unhex(m.hash)]]);
  if ('captured_ms' in m) e.push(['c', m.captured_ms]);
  if (m.location) e.push(['l', m.location]);
  if ('camera' in m) e.push(['k', m.camera]);
  if ('width' in m) e.push(['w', m.width]);
  if ('height' in m) e.push(['v', m.height]);
  if ('duration_ms' in m) e.push(['d', m.duration_ms]);
  if ('thumbhash' in m) e.push(['b', [...unhex(m.thumbhash)]]);
  if ('motion' in m) e.push(['x', m.motion]);
  if (m.albums) e.push(['a', m.albums.map(unhex)]);
  if (m.cover) e.push(['p', unhex(m.cover)]);
  if (m.flags) e.push(['f', m.flags]);
  if (m.source_keys) e.push(['o', m.source_keys]);
  if (m.source_name) e.push(['r', m.source_name]);
  return e;
}

// The byte form in its fixed key order, written by cborg.
function byteForm(m) {
  return encode(new Map(entriesOf(m)), { mapSorter: () => 0 });
}

// cborg writes no simple values but false, true, null and undefined; these
// are the bytes RFC 8949 gives for the others (one byte up to 19, two from 32).
const SIMPLES = [[0xe0], [0xf0], [0xf3], [0xf8, 0x20], [0xf8, 0xff]];

// A value for an entry no reader knows: anything cborg writes, a simple value
// alone, or one inside an array or map.
function unknownValue() {
  const simple = pick(SIMPLES);
  switch (randInt(0, 3)) {
    case 0: return encode(randomValue());
    case 1: return new Uint8Array(simple);
    case 2: return concat([0x82], encode(randomValue()), simple);
    default: return concat([0xa1], simple, encode(randomValue()));
  }
}

// The byte form with unknown entries put in among the known ones.
function withUnknownEntries(m) {
  const parts = entriesOf(m).map(([k, v]) => concat(encode(k), encode(v)));
  const keys = [() => text('z'), () => text('nick'), () => text('e' + randInt(0, 99)), () => 'zz' + randInt(0, 9)];
  for (let j = randInt(1, 4); j > 0; j--) {
    const key = pick(keys)();
    parts.splice(randInt(0, parts.length), 0, concat(encode(key), unknownValue()));
  }
  const n = parts.length;
  return concat(n < 24 ? [0xa0 + n] : [0xb8, n], ...parts);
}

function padded(form) {
  const out = new Uint8Array(Math.ceil((form.length + 4) / 64) * 64);
  new DataView(out.buffer).setUint32(0, form.length);
  out.set(form, 4);
  return out;
}

const metaKey = (nodeKey) => hkdf(sha256, nodeKey, undefined, META_LABEL, 32);
const metaAad = (node, version) => concat(META_LABEL, node, version);

test('metadata sealed here opens in the core, and the core seals the same plain form', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'meta_seal', 'meta_open'))) return;
  for (let i = 0; i < CASES; i++) {
    const m = randomMetadata();
    const nodeKey = rand(32), node = rand(16), version = rand(16), nonce = rand(24);
    const plain = padded(byteForm(m));
    const sealed = concat(nonce, xchacha20poly1305(metaKey(nodeKey), nonce, metaAad(node, version)).encrypt(plain));
    const args = { node_key: hex(nodeKey), node: hex(node), meta_version: hex(version) };
    const opened = await h.ok('meta_open', { ...args, sealed: hex(sealed) });
    assert.deepEqual(opened.metadata, m);

    const ours = unhex((await h.ok('meta_seal', { ...args, metadata: m })).sealed);
    assert.equal(ours.length, plain.length + 40);
    const mine = xchacha20poly1305(metaKey(nodeKey), ours.subarray(0, 24), metaAad(node, version))
      .decrypt(ours.subarray(24));
    assert.equal(hex(mine), hex(plain));
  }
});

test('entries the core does not know are passed over, whatever well-formed value they hold', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'meta_open'))) return;
  for (let i = 0; i < CASES; i++) {
    const m = randomMetadata();
    const nodeKey = rand(32), node = rand(16), version = rand(16), nonce = rand(24);
    const form = withUnknownEntries(m);
    const sealed = concat(nonce, xchacha20poly1305(metaKey(nodeKey), nonce, metaAad(node, version)).encrypt(padded(form)));
    const opened = await h.ok('meta_open', { node_key: hex(nodeKey), node: hex(node), meta_version: hex(version), sealed: hex(sealed) });
    assert.deepEqual(opened.metadata, m, hex(form));
  }
});

test('extra zero padding reads like the minimal one; a non-zero byte in it is refused', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'meta_open'))) return;
  const m = randomMetadata();
  const nodeKey = rand(32), node = rand(16), version = rand(16), nonce = rand(24);
  const open = (plain) => {
    const sealed = concat(nonce, xchacha20poly1305(metaKey(nodeKey), nonce, metaAad(node, version)).encrypt(plain));
    return h.call('meta_open', { node_key: hex(nodeKey), node: hex(node), meta_version: hex(version), sealed: hex(sealed) });
  };
  const plain = concat(padded(byteForm(m)), new Uint8Array(64));
  assert.deepEqual(await open(plain), { ok: { metadata: m } });
  plain[plain.length - 1] = 1;
  assert.deepEqual(await open(plain), { err: 'Format' });
});

// ---- version manifests ------------------------------------------------------------

const LABELS = {
  false: [text('QEL manifest identity v1'), text('QEL manifest device v1')],
  true: [text('QEL restore manifest identity v1'), text('QEL restore manifest device v1')],
};

function randomManifest(restore) {
  const version = rand(16);
  const header = concat(text('QEL1'), [1, 0x00, 0x40, 0x00, 0x00], restore ? rand(16) : version, rand(15));
  const size = pick([0, 1, 4194304, 4194305, randInt(0, 2 ** 50)]);
  return {
    account_id: hex(rand(16)), node_id: hex(rand(16)), version_id: hex(version), header: hex(header),
    parts: Math.max(1, Math.ceil(size / 4194304)), size, mac: hex(rand(32)), device_id: hex(rand(16)),
    created_ms: randInt(0, 2 ** 50),
  };
}

function body(m, restore) {
  const b = new Uint8Array(165);
  const v = new DataView(b.buffer);
  b.set(text(restore ? 'QELR' : 'QELM'));
  b[4] = 1;
  b.set(unhex(m.account_id), 5);
  b.set(unhex(m.node_id), 21);
  b.set(unhex(m.version_id), 37);
  b.set(unhex(m.header), 53);
  v.setBigUint64(93, BigInt(m.parts));
  v.setBigUint64(101, BigInt(m.size));
  b.set(unhex(m.mac), 109);
  b.set(unhex(m.device_id), 141);
  v.setBigUint64(157, BigInt(m.created_ms));
  return b;
}

test('manifests signed here and in the core are the same bytes and verify both ways', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'manifest_sign', 'manifest_verify'))) return;
  for (let i = 0; i < CASES; i++) {
    const restore = randInt(0, 1) === 1;
    const m = randomManifest(restore);
    const idSeed = rand(32), devSeed = rand(32);
    const b = body(m, restore);
    const [il, dl] = LABELS[restore];
    const record = concat(b, ed25519.sign(concat(il, b), idSeed), ed25519.sign(concat(dl, b), devSeed));
    const ours = await h.ok('manifest_sign', { manifest: m, restore, identity_seed: hex(idSeed), device_seed: hex(devSeed) });
    assert.equal(ours.record, hex(record));

    const keys = { identity: hex(ed25519.getPublicKey(idSeed)), device: hex(ed25519.getPublicKey(devSeed)) };
    const verified = await h.ok('manifest_verify', { record: hex(record), kind: restore ? 'restore' : 'normal', ...keys });
    assert.deepEqual(verified.manifest, m);
    const wrongKind = await h.call('manifest_verify', { record: hex(record), kind: restore ? 'normal' : 'restore', ...keys });
    assert.deepEqual(wrongKind, { err: 'Format' });
    const swapped = await h.call('manifest_verify', { record: hex(record), kind: 'either', identity: keys.device, device: keys.identity });
    assert.deepEqual(swapped, { err: 'Verify' });
  }
});
