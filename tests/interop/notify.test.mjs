// Notify keys, cards, notice bodies and sealed notices against @noble/hashes
// (HKDF), @hpke/core with @hpke/hybridkem-x-wing (DeriveKeyPair, HPKE),
// @noble/curves (Ed25519) and cborg: what the core makes is read and checked
// here from the layout, and what is made here opens in the core.
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { CipherSuite, HkdfSha256 } from '@hpke/core';
import { XWing } from '@hpke/hybridkem-x-wing';
import { ed25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 20;
const KEY_LABEL = Buffer.from('QEL notify key v1');
const CARD_LABEL = Buffer.from('QEL notify card v1');
const SIGN_LABEL = Buffer.from('QEL note sign');
const SEAL_LABEL = Buffer.from('QEL note seal');
const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });
const u8 = (b) => new Uint8Array(b);
const be32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
};
const nonZeroId = () => {
  const id = rand(16);
  id[0] |= 1;
  return id;
};

// The pair of an account as derived here.
async function notifyPair(accountKey, account, generation) {
  const seed = hkdf(sha256, accountKey, undefined, Buffer.concat([KEY_LABEL, account, be32(generation)]), 32);
  const kp = await suite.kem.deriveKeyPair(seed);
  return { seed, kp, pk: u8(await suite.kem.serializePublicKey(kp.publicKey)) };
}

function cardHere(identitySeed, account, generation, pk) {
  const body = Buffer.concat([Buffer.from('QELN'), Buffer.from([1]), account, be32(generation), pk]);
  return Buffer.concat([body, ed25519.sign(Buffer.concat([CARD_LABEL, body]), identitySeed)]);
}

const TEXTS = ['Trip', 'Day 1', 'Ayşe', 'Fotoğraflar', '家族の写真', 'a b', '👩‍👩‍👧 family', 'x'.repeat(255)];
const pick = (a) => a[randInt(0, a.length - 1)];
const maybe = () => Math.random() < 0.5;

// A random body as JSON fields of the harness (ids in hex, "e" as text).
function randomBody() {
  const b = { t: randInt(1, 10) };
  if (maybe()) b.s = hex(nonZeroId());
  if (maybe()) b.f = hex(nonZeroId());
  if (maybe()) b.k = randInt(1, 3);
  for (const k of ['a', 'u', 'n', 'g']) if (maybe()) b[k] = pick(TEXTS);
  for (const k of ['p', 'v', 'd', 'c']) if (maybe()) b[k] = pick([1, 23, 24, 255, 256, 65536, 4294967295]);
  if (maybe()) b.i = hex(nonZeroId());
  if (maybe()) b.m = hex(nonZeroId());
  if (maybe()) b.e = String(pick([0, 1, 1700000000000, 9007199254740991]));
  if (maybe()) b.r = pick([0, 95, 100]);
  return b;
}

// The CBOR map of a body in the order the format fixes, leaving out what it leaves out.
function cborMap(b) {
  const m = new Map([['t', b.t]]);
  for (const k of ['s', 'f']) if (b[k]) m.set(k, unhex(b[k]));
  if (b.k) m.set('k', b.k);
  for (const k of ['a', 'u', 'n']) if (b[k] !== undefined) m.set(k, b[k]);
  for (const k of ['p', 'v', 'd', 'c']) if (b[k]) m.set(k, b[k]);
  for (const k of ['i', 'm']) if (b[k]) m.set(k, unhex(b[k]));
  if (b.e !== undefined) m.set('e', Number(b.e));
  if (b.r !== undefined) m.set('r', b.r);
  if (b.g !== undefined) m.set('g', b.g);
  return m;
}

// The fields a read body gives, as the harness writes them.
function readFields(b) {
  const out = { t: b.t, k: b.k ?? 0, p: b.p ?? 0, v: b.v ?? 0, d: b.d ?? 0, c: b.c ?? 0 };
  for (const k of ['s', 'f', 'i', 'm']) if (b[k]) out[k] = b[k];
  for (const k of ['a', 'u', 'n', 'g', 'e', 'r']) if (b[k] !== undefined) out[k] = b[k];
  return out;
}

test('notify keys derive alike', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_key'))) return;
  for (let i = 0; i < CASES; i++) {
    const accountKey = rand(32), account = nonZeroId(), generation = pick([1, 2, randInt(1, 2 ** 32 - 1)]);
    const ours = await h.ok('notify_key', { account_key: hex(accountKey), account: hex(account), generation });
    const here = await notifyPair(accountKey, account, generation);
    assert.equal(ours.seed, hex(here.seed));
    assert.equal(ours.public_key, hex(here.pk));
  }
  const zero = await h.call('notify_key', { account_key: hex(rand(32)), account: hex(rand(16)), generation: 0 });
  assert.deepEqual(zero, { err: 'Format' });
});

test('cards made by the core verify here, and cards made here pass the core', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_card', 'notify_check_card'))) return;
  for (let i = 0; i < CASES / 2; i++) {
    const accountKey = rand(32), account = nonZeroId(), identitySeed = rand(32);
    const generation = randInt(1, 1000);
    const here = await notifyPair(accountKey, account, generation);
    const identityKey = ed25519.getPublicKey(identitySeed);

    const ours = await h.ok('notify_card', {
      account_key: hex(accountKey), account: hex(account), generation, identity_seed: hex(identitySeed),
    });
    const card = unhex(ours.card);
    assert.equal(card.length, 1305);
    assert.equal(hex(card), hex(cardHere(identitySeed, account, generation, here.pk)));
    assert.ok(ed25519.verify(card.subarray(1241), Buffer.concat([CARD_LABEL, card.subarray(0, 1241)]), identityKey));

    const made = cardHere(identitySeed, account, generation, here.pk);
    const checked = await h.ok('notify_check_card', {
      card: hex(made), account: hex(account), identity_key: hex(identityKey), lowest: generation,
    });
    assert.deepEqual(checked, { account: hex(account), generation, key: hex(here.pk) });

    // A signed byte changed: the generation's top bit, so it never reads as 0,
    // which would fail as a malformed card before the signature is looked at.
    const moved = Buffer.from(made);
    moved[21] ^= 0x80;
    const refusals = [
      [{ card: hex(moved), lowest: 0 }, 'Verify'],
      [{ card: hex(made), lowest: generation + 1 }, 'Refused'],
      [{ card: hex(made), lowest: 0, account: hex(nonZeroId()) }, 'Refused'],
      [{ card: hex(made), lowest: 0, identity_key: hex(ed25519.getPublicKey(rand(32))) }, 'Verify'],
    ];
    for (const [fields, err] of refusals) {
      const r = await h.call('notify_check_card', {
        account: hex(account), identity_key: hex(identityKey), ...fields,
      });
      assert.deepEqual(r, { err });
    }
  }
});

test('bodies encode as cborg writes them in the fixed order, and read back both ways', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_body_encode', 'notify_body_decode'))) return;
  for (let i = 0; i < CASES * 5; i++) {
    const b = randomBody();
    const ours = await h.ok('notify_body_encode', { body: b });
    const bytes = unhex(ours.bytes);
    const fits = bytes.length <= 914;
    assert.ok(fits, `encoded ${bytes.length} bytes`);
    // Four long texts are cut by the size rule; only bodies left whole compare byte for byte.
    const whole = ['a', 'u', 'n', 'g'].filter((k) => b[k] !== undefined).length < 4 || bytes.length < 900;
    if (whole) assert.equal(ours.bytes, hex(encode(cborMap(b), { mapSorter: null })), JSON.stringify(b));

    const read = decode(bytes, { useMaps: true });
    assert.equal(read.get('t'), b.t);

    // cborg's own (sorted) order reads the same.
    const sorted = encode(cborMap(b));
    const back = await h.ok('notify_body_decode', { bytes: hex(sorted) });
    assert.deepEqual(back.body, readFields(b));
  }
});

// A notice sealed here, signed with `identitySeed` (or unsigned), to `pk`.
async function sealHere({ pk, recipient, generation, sender, identitySeed, body, batch, seq, sentMs, pad = 0 }) {
  const encoded = encode(cborMap(body), { mapSorter: null });
  const header = Buffer.alloc(46);
  Buffer.from(sender).copy(header, 0);
  header.writeBigUInt64BE(BigInt(sentMs), 16);
  Buffer.from(batch).copy(header, 24);
  header.writeUInt32BE(seq, 40);
  header.writeUInt16BE(encoded.length, 44);
  const hb = Buffer.concat([header, encoded]);
  const signature = identitySeed
    ? ed25519.sign(Buffer.concat([SIGN_LABEL, recipient, be32(generation), hb]), identitySeed)
    : new Uint8Array(64);
  const used = hb.length + 64;
  const plain = Buffer.alloc(Math.ceil(used / 256) * 256 + pad);
  Buffer.concat([hb, signature]).copy(plain);
  const prefix = Buffer.concat([Buffer.from('QELB'), Buffer.from([1]), be32(generation)]);
  const recipientPublicKey = await suite.kem.deserializePublicKey(pk);
  const sealed = await suite.seal(
    { recipientPublicKey, info: Buffer.concat([SEAL_LABEL, recipient, be32(generation)]) }, plain, prefix);
  return Buffer.concat([prefix, u8(sealed.enc), u8(sealed.ct)]);
}

test('notices sealed by the core open here, and notices sealed here open in the core', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_seal', 'notify_open', 'notify_card'))) return;
  const now = 1800000000000;
  for (let i = 0; i < CASES; i++) {
    const accountKey = rand(32), recipient = nonZeroId(), generation = randInt(1, 5);
    const senderSeed = rand(32), sender = nonZeroId(), batch = nonZeroId(), seq = randInt(1, 2 ** 31 - 1);
    const pair = await notifyPair(accountKey, recipient, generation);
    const { card } = await h.ok('notify_card', {
      account_key: hex(accountKey), account: hex(recipient), generation, identity_seed: hex(rand(32)),
    });
    const body = randomBody();
    if (['a', 'u', 'n', 'g'].every((k) => body[k] !== undefined)) delete body.g;

    // The core's notice, opened and checked here.
    const { sealed } = await h.ok('notify_seal', {
      card, identity_seed: hex(senderSeed), sender: hex(sender), body, batch: hex(batch), seq,
      sent_ms: String(now),
    });
    const s = unhex(sealed);
    assert.ok([1401, 1657, 1913, 2169].includes(s.length));
    assert.equal(hex(s.subarray(0, 9)), hex(Buffer.concat([Buffer.from('QELB'), Buffer.from([1]), be32(generation)])));
    const plain = Buffer.from(await suite.open(
      { recipientKey: pair.kp, enc: s.subarray(9, 1129), info: Buffer.concat([SEAL_LABEL, recipient, be32(generation)]) },
      s.subarray(1129), s.subarray(0, 9)));
    assert.equal(plain.length, s.length - 1145);
    assert.equal(hex(plain.subarray(0, 16)), hex(sender));
    assert.equal(plain.readBigUInt64BE(16), BigInt(now));
    assert.equal(hex(plain.subarray(24, 40)), hex(batch));
    assert.equal(plain.readUInt32BE(40), seq);
    const B = plain.readUInt16BE(44);
    assert.equal(plain.length, Math.ceil((110 + B) / 256) * 256);
    const hb = plain.subarray(0, 46 + B);
    assert.ok(ed25519.verify(plain.subarray(46 + B, 110 + B), Buffer.concat([SIGN_LABEL, recipient, be32(generation), hb]),
      ed25519.getPublicKey(senderSeed)));
    assert.ok(plain.subarray(110 + B).every((x) => x === 0));
    assert.equal(hex(plain.subarray(46, 46 + B)), hex(encode(cborMap(body), { mapSorter: null })));

    // A notice made here opens in the core as Signed, with the directory's names.
    const space = body.s ? { id: body.s, name: 'Kept name', kind: 2, origin: 3 } : undefined;
    const directory = {
      account: hex(recipient),
      accounts: [{ account: hex(sender), key: hex(ed25519.getPublicKey(senderSeed)), name: 'Known', verified: true }],
      spaces: space ? [space] : [],
    };
    const here = await sealHere({
      pk: pair.pk, recipient, generation, sender, identitySeed: senderSeed, body, batch, seq, sentMs: now - 1000,
    });
    const opened = await h.ok('notify_open', {
      account_key: hex(accountKey), generations: [generation], directory, sealed: hex(here), now_ms: String(now),
    });
    const n = opened.notice;
    assert.equal(n.source, 0);
    assert.equal(n.code, body.t);
    assert.equal(n.batch, hex(batch));
    assert.equal(n.seq, seq);
    assert.equal(n.sent_ms, String(now - 1000));
    assert.deepEqual(n.sender, { account: hex(sender), name: 'Known', verified: true });
    assert.equal(n.photos, body.p ?? 0);
    assert.equal(n.sub_name, body.u);
    assert.equal(n.item_name, body.n);
    assert.equal(n.until_ms, body.e);
    if (space) assert.equal(n.space.name, 'Kept name');

    // Padded past the smallest size, or changed anywhere after the prefix: refused.
    const padded = await sealHere({
      pk: pair.pk, recipient, generation, sender, identitySeed: senderSeed, body, batch, seq, sentMs: now, pad: 256,
    });
    const tampered = Buffer.from(here);
    tampered[randInt(9, tampered.length - 1)] ^= 1 << randInt(0, 7);
    const otherRecipient = await sealHere({
      pk: pair.pk, recipient: nonZeroId(), generation, sender, identitySeed: senderSeed, body, batch, seq, sentMs: now,
    });
    for (const [bytes, err] of [[padded, 'Format'], [tampered, 'Verify'], [otherRecipient, 'Verify']]) {
      if (bytes.length > 2169) continue;
      const r = await h.call('notify_open', {
        account_key: hex(accountKey), generations: [generation], directory, sealed: hex(bytes), now_ms: String(now),
      });
      assert.deepEqual(r, { err });
    }
  }
});

test('an unsigned server notice made here opens in the core', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_open'))) return;
  const accountKey = rand(32), recipient = nonZeroId(), now = 1800000000000;
  const pair = await notifyPair(accountKey, recipient, 1);
  const directory = { account: hex(recipient) };
  for (const [code, kind] of [[20, 20], [23, 23], [25, undefined]]) {
    const sealed = await sealHere({
      pk: pair.pk, recipient, generation: 1, sender: new Uint8Array(16), body: { t: code, r: 91 },
      batch: nonZeroId(), seq: 1, sentMs: now,
    });
    const { notice } = await h.ok('notify_open', {
      account_key: hex(accountKey), generations: [1], directory, sealed: hex(sealed), now_ms: String(now),
    });
    assert.equal(notice.source, 2);
    assert.equal(notice.kind, kind);
    assert.equal(notice.percent, 91);
  }
});
