// X-Wing against two independent implementations: @noble/post-quantum's
// ml_kem768_x25519 and @hpke/hybridkem-x-wing (which builds on the mlkem package).
import { XWing } from '@hpke/hybridkem-x-wing';
import { x25519 } from '@noble/curves/ed25519.js';
import { ml_kem768_x25519 as xwing } from '@noble/post-quantum/hybrid.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 100;

test('public keys from seeds agree with noble and @hpke', async () => {
  const h = harness();
  const kem = new XWing();
  for (let i = 0; i < CASES; i++) {
    const seed = rand(32);
    const ours = await h.ok('xwing_public', { seed: hex(seed) });
    assert.equal(ours.pk, hex(xwing.keygen(seed).publicKey), `seed=${hex(seed)}`);
    if (i < 10) {
      const kp = await kem.generateKeyPairDerand(seed);
      assert.equal(ours.pk, hex(new Uint8Array(await kem.serializePublicKey(kp.publicKey))));
    }
  }
});

test('encapsulation and decapsulation agree both ways', async () => {
  const h = harness();
  const kem = new XWing();
  for (let i = 0; i < CASES; i++) {
    const seed = rand(32), eseed = rand(64);
    const { publicKey } = xwing.keygen(seed);
    const theirs = xwing.encapsulate(publicKey, eseed);
    const ours = await h.ok('xwing_encaps', { pk: hex(publicKey), eseed: hex(eseed) });
    assert.equal(ours.ct, hex(theirs.cipherText), `seed=${hex(seed)} eseed=${hex(eseed)}`);
    assert.equal(ours.ss, hex(theirs.sharedSecret));

    // Ours opens theirs, also when the ML-KEM part is tampered with.
    const ct = theirs.cipherText.slice();
    if (i % 2) ct[randInt(0, 1087)] ^= 1;
    const dec = await h.ok('xwing_decaps', { seed: hex(seed), ct: hex(ct) });
    assert.equal(dec.ss, hex(xwing.decapsulate(ct, seed)));
    if (i < 10) {
      const sk = await kem.importKey('raw', seed, false);
      const ss = await kem.decap({ enc: ct, recipientKey: sk });
      assert.equal(dec.ss, hex(new Uint8Array(ss)));
    }
  }
});

// Points of order 1, 2, 4 and 8 on Curve25519 and the twist.
const smallOrder = [
  '0000000000000000000000000000000000000000000000000000000000000000',
  '0100000000000000000000000000000000000000000000000000000000000000',
  'e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800',
  '5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157',
  'ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f',
];

test('an X25519 share of small order is refused', async () => {
  const h = harness();
  const seed = rand(32);
  const { publicKey } = xwing.keygen(seed);
  for (const p of smallOrder) {
    const pk = publicKey.slice();
    pk.set(unhex(p), 1184);
    assert.throws(() => xwing.encapsulate(pk, rand(64)));
    assert.deepEqual(await h.call('xwing_encaps', { pk: hex(pk), eseed: hex(rand(64)) }), {
      err: 'Format',
    });
    const ct = xwing.encapsulate(publicKey, rand(64)).cipherText;
    ct.set(unhex(p), 1088);
    assert.throws(() => xwing.decapsulate(ct, seed));
    assert.deepEqual(await h.call('xwing_decaps', { seed: hex(seed), ct: hex(ct) }), {
      err: 'Verify',
    });
  }
  // Sanity of the list: noble refuses each as a peer key.
  for (const p of smallOrder) assert.throws(() => x25519.getSharedSecret(rand(32), unhex(p)));
});

test('wrong lengths are refused', async () => {
  const h = harness();
  const seed = rand(32);
  const { publicKey } = xwing.keygen(seed);
  const ct = xwing.encapsulate(publicKey, rand(64)).cipherText;
  const cases = [
    ['xwing_encaps', { pk: hex(publicKey.subarray(1)), eseed: hex(rand(64)) }],
    ['xwing_encaps', { pk: hex(publicKey), eseed: hex(rand(63)) }],
    ['xwing_decaps', { seed: hex(seed), ct: hex(ct.subarray(1)) }],
    ['xwing_decaps', { seed: hex(rand(31)), ct: hex(ct) }],
  ];
  for (const [op, fields] of cases) assert.deepEqual(await h.call(op, fields), { err: 'Format' });
});
