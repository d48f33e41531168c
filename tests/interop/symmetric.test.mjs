// HKDF-SHA256 and XChaCha20-Poly1305 against @noble/hashes and @noble/ciphers.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, rand, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 300;

test('HKDF-SHA256 agrees, with and without salt', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const ikm = rand(randInt(0, 100)), info = rand(randInt(0, 100)), len = randInt(1, 255 * 32);
    const salt = i % 3 === 0 ? undefined : rand(randInt(0, 80));
    const ours = await h.ok('hkdf', {
      ikm: hex(ikm), info: hex(info), len, ...(salt ? { salt: hex(salt) } : {}),
    });
    assert.equal(ours.okm, hex(hkdf(sha256, ikm, salt, info, len)), `case ${i}`);
  }
});

test('HKDF refuses lengths of 0 and above 255 blocks', async () => {
  const h = harness();
  for (const len of [0, 255 * 32 + 1])
    assert.deepEqual(await h.call('hkdf', { ikm: '00', info: '', len }), { err: 'Format' });
});

test('XChaCha20-Poly1305 seals alike and each side opens the other', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const key = rand(32), nonce = rand(24), aad = rand(randInt(0, 64)), pt = rand(randInt(0, 600));
    const theirs = xchacha20poly1305(key, nonce, aad).encrypt(pt);
    const f = { key: hex(key), nonce: hex(nonce), aad: hex(aad) };
    const ours = await h.ok('xchacha_seal', { ...f, pt: hex(pt) });
    assert.equal(ours.ct, hex(theirs));
    const opened = await h.ok('xchacha_open', { ...f, ct: hex(theirs) });
    assert.equal(opened.pt, hex(pt));

    const bad = theirs.slice();
    bad[randInt(0, bad.length - 1)] ^= 1 << randInt(0, 7);
    assert.throws(() => xchacha20poly1305(key, nonce, aad).decrypt(bad));
    assert.deepEqual(await h.call('xchacha_open', { ...f, ct: hex(bad) }), { err: 'Verify' });
  }
  const short = { key: hex(rand(32)), nonce: hex(rand(24)), aad: '', ct: hex(rand(15)) };
  assert.deepEqual(await h.call('xchacha_open', short), { err: 'Verify' });
});
