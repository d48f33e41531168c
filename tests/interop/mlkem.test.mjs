// ML-KEM-768 against @noble/post-quantum: keys, ciphertexts and shared secrets
// agree both ways, including implicit rejection and the input checks.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, rand, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 100;

test('keygen, encaps and decaps agree with noble', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const d = rand(32), z = rand(32), m = rand(32);
    const theirs = ml_kem768.keygen(new Uint8Array([...d, ...z]));
    const ours = await h.ok('mlkem768_keygen', { d: hex(d), z: hex(z) });
    assert.equal(ours.ek, hex(theirs.publicKey), `ek for d=${hex(d)} z=${hex(z)}`);
    assert.equal(ours.dk, hex(theirs.secretKey), `dk for d=${hex(d)} z=${hex(z)}`);

    const enc = ml_kem768.encapsulate(theirs.publicKey, m);
    const ourEnc = await h.ok('mlkem768_encaps', { ek: ours.ek, m: hex(m) });
    assert.equal(ourEnc.ct, hex(enc.cipherText));
    assert.equal(ourEnc.ss, hex(enc.sharedSecret));

    // Decapsulation of an honest and of a tampered ciphertext (implicit rejection).
    const ct = enc.cipherText.slice();
    if (i % 2) ct[randInt(0, ct.length - 1)] ^= 1 << randInt(0, 7);
    const ourSs = await h.ok('mlkem768_decaps', { dk: ours.dk, ct: hex(ct) });
    assert.equal(ourSs.ss, hex(ml_kem768.decapsulate(ct, theirs.secretKey)), `ct=${hex(ct)}`);
  }
});

test('random ciphertexts decapsulate to the same rejection secret', async () => {
  const h = harness();
  const { secretKey } = ml_kem768.keygen(rand(64));
  for (let i = 0; i < CASES; i++) {
    const ct = rand(1088);
    const ours = await h.ok('mlkem768_decaps', { dk: hex(secretKey), ct: hex(ct) });
    assert.equal(ours.ss, hex(ml_kem768.decapsulate(ct, secretKey)));
  }
});

test('an encapsulation key with a coefficient not below q is refused by both', async () => {
  const h = harness();
  const { publicKey } = ml_kem768.keygen(rand(64));
  for (const value of [3329, 3330, 4095]) {
    const ek = publicKey.slice();
    const at = 3 * randInt(0, 383);  // a pair of 12-bit coefficients, take the first
    ek[at] = value & 0xff;
    ek[at + 1] = (ek[at + 1] & 0xf0) | (value >> 8);
    assert.throws(() => ml_kem768.encapsulate(ek, rand(32)));
    assert.deepEqual(await h.call('mlkem768_encaps', { ek: hex(ek), m: hex(rand(32)) }), {
      err: 'Format',
    });
  }
  // The largest coefficient q - 1 is fine.
  const ek = publicKey.slice();
  ek[0] = 3328 & 0xff;
  ek[1] = (ek[1] & 0xf0) | (3328 >> 8);
  const m = rand(32);
  const ours = await h.ok('mlkem768_encaps', { ek: hex(ek), m: hex(m) });
  assert.equal(ours.ss, hex(ml_kem768.encapsulate(ek, m).sharedSecret));
});

test('wrong lengths and a decapsulation key with a wrong hash are refused', async () => {
  const h = harness();
  const { publicKey, secretKey } = ml_kem768.keygen(rand(64));
  const ct = ml_kem768.encapsulate(publicKey, rand(32)).cipherText;
  const bad = secretKey.slice();
  bad[1152 + 1184] ^= 1;  // first byte of H(ek)
  assert.throws(() => ml_kem768.decapsulate(ct, bad));
  const cases = [
    ['mlkem768_decaps', { dk: hex(bad), ct: hex(ct) }],
    ['mlkem768_decaps', { dk: hex(secretKey), ct: hex(ct.subarray(1)) }],
    ['mlkem768_decaps', { dk: hex(secretKey.subarray(1)), ct: hex(ct) }],
    ['mlkem768_encaps', { ek: hex(publicKey.subarray(1)), m: hex(rand(32)) }],
  ];
  for (const [op, fields] of cases) assert.deepEqual(await h.call(op, fields), { err: 'Format' });
});
