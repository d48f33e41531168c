// Ed25519, the strong-key test, padded seals and BIP-39 words against
// @noble/curves, @noble/ciphers and @scure/bip39.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { entropyToMnemonic, mnemonicToEntropy, validateMnemonic } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 200;
const Point = ed25519.Point;

test('Ed25519 keys and signatures agree, and each side verifies the other', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const seed = rand(32), msg = rand(randInt(0, 300));
    const { pk } = await h.ok('ed25519_public', { seed: hex(seed) });
    assert.equal(pk, hex(ed25519.getPublicKey(seed)));
    const { sig } = await h.ok('ed25519_sign', { seed: hex(seed), msg: hex(msg) });
    assert.equal(sig, hex(ed25519.sign(msg, seed)));
    assert.ok(ed25519.verify(unhex(sig), msg, unhex(pk), { zip215: false }));
    assert.deepEqual(await h.ok('ed25519_verify', { pk, msg: hex(msg), sig }), { valid: true });

    const bad = unhex(sig);
    bad[randInt(0, 63)] ^= 1 << randInt(0, 7);
    assert.deepEqual(await h.ok('ed25519_verify', { pk, msg: hex(msg), sig: hex(bad) }), {
      valid: false,
    });
  }
});

// A canonical encoding of a curve point that is not of small order; points
// outside the prime-order subgroup still count.
function strongByNoble(bytes) {
  try {
    return !Point.fromBytes(bytes, false).isSmallOrder();
  } catch {
    return false;
  }
}

test('strong_key agrees on random bytes, torsion points and small-order points', async () => {
  const h = harness();
  const torsion = [];
  // The eight points of small order: multiples of an order-8 point.
  const t8 = Point.fromHex('c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a');
  for (let k = 0n; k < 8n; k++) torsion.push(k === 0n ? Point.ZERO : t8.multiplyUnsafe(k));
  const inputs = [];
  for (let i = 0; i < CASES; i++) inputs.push(rand(32));
  for (let i = 0; i < 40; i++) {
    const p = Point.fromBytes(ed25519.getPublicKey(rand(32)));
    inputs.push(p.add(torsion[i % 8]).toBytes());
  }
  for (const t of torsion) {
    inputs.push(t.toBytes());
    const flipped = t.toBytes();
    flipped[31] ^= 0x80;
    inputs.push(flipped);
  }
  // Non-canonical y: p + 3 (a point when reduced) and p + 1 (the identity).
  inputs.push(unhex('f0' + 'ff'.repeat(30) + '7f'), unhex('ee' + 'ff'.repeat(30) + '7f'));
  let strong = 0;
  for (const b of inputs) {
    const want = strongByNoble(b);
    strong += want ? 1 : 0;
    assert.deepEqual(await h.ok('strong_key', { pk: hex(b) }), { strong: want }, hex(b));
  }
  assert.ok(strong > 40 && strong < inputs.length - 18);
});

const paddedSize = (n) => Math.ceil((n + 2) / 32) * 32;

test('padded seals open with an independent XChaCha20-Poly1305, and back', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const key = rand(32), aad = rand(randInt(0, 40)), data = rand(randInt(0, 300));
    const f = { key: hex(key), aad: hex(aad), max: 300 };
    const { sealed } = await h.ok('padded_seal', { ...f, data: hex(data) });
    const s = unhex(sealed);
    assert.equal(s.length, paddedSize(data.length) + 40);
    const plain = xchacha20poly1305(key, s.subarray(0, 24), aad).decrypt(s.subarray(24));
    const want = new Uint8Array(paddedSize(data.length));
    want[0] = data.length >> 8;
    want[1] = data.length & 0xff;
    want.set(data, 2);
    assert.equal(hex(plain), hex(want));

    const nonce = rand(24);
    const theirs = new Uint8Array([...nonce, ...xchacha20poly1305(key, nonce, aad).encrypt(want)]);
    assert.deepEqual(await h.ok('padded_open', { ...f, sealed: hex(theirs) }), { data: hex(data) });
  }
});

test('BIP-39 words and entropy agree for every size', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const entropy = rand(16 + 4 * randInt(0, 4));
    const words = entropyToMnemonic(entropy, wordlist);
    assert.deepEqual(await h.ok('bip39_words', { entropy: hex(entropy) }), { words });
    assert.deepEqual(await h.ok('bip39_entropy', { words }), { entropy: hex(entropy) });

    // One word replaced: both sides agree on whether the checksum still holds.
    const list = words.split(' ');
    list[randInt(0, list.length - 1)] = wordlist[randInt(0, 2047)];
    const changed = list.join(' ');
    const ours = await h.call('bip39_entropy', { words: changed });
    if (validateMnemonic(changed, wordlist))
      assert.deepEqual(ours, { ok: { entropy: hex(mnemonicToEntropy(changed, wordlist)) } });
    else assert.deepEqual(ours, { err: 'Format' });
  }
});
