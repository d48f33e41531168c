// Strict Ed25519 verification against @noble/curves (zip215: false) on
// malformed signatures: non-canonical S, wrong lengths, zero and swapped parts.
import { ed25519 } from '@noble/curves/ed25519.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 100;
const L = 2n ** 252n + 27742317777372353535851937790883648493n;

const le32 = (n) => {
  const b = new Uint8Array(32);
  for (let i = 0; i < 32; i++, n >>= 8n) b[i] = Number(n & 0xffn);
  return b;
};
const fromLe = (b) => b.reduceRight((acc, x) => (acc << 8n) | BigInt(x), 0n);

function strictByNoble(sig, msg, pk) {
  try {
    return ed25519.verify(sig, msg, pk, { zip215: false });
  } catch {
    return false;
  }
}

test('malformed signatures are refused by both', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'ed25519_public', 'ed25519_sign', 'ed25519_verify'))) return;
  for (let i = 0; i < CASES; i++) {
    const seed = rand(32), msg = rand(randInt(0, 100));
    const { pk } = await h.ok('ed25519_public', { seed: hex(seed) });
    const sig = unhex((await h.ok('ed25519_sign', { seed: hex(seed), msg: hex(msg) })).sig);
    const s = fromLe(sig.subarray(32));
    const other = ed25519.getPublicKey(rand(32));
    const variants = {
      's plus L': [new Uint8Array([...sig.subarray(0, 32), ...le32(s + L)]), msg, unhex(pk)],
      's is L': [new Uint8Array([...sig.subarray(0, 32), ...le32(L)]), msg, unhex(pk)],
      'all zero': [new Uint8Array(64), msg, unhex(pk)],
      'R and S swapped': [new Uint8Array([...sig.subarray(32), ...sig.subarray(0, 32)]), msg, unhex(pk)],
      'short': [sig.subarray(0, 63), msg, unhex(pk)],
      'long': [new Uint8Array([...sig, 0]), msg, unhex(pk)],
      'other message': [sig, new Uint8Array([...msg, 1]), unhex(pk)],
      'other key': [sig, msg, other],
    };
    for (const [what, [sg, m, k]] of Object.entries(variants)) {
      const ours = await h.ok('ed25519_verify', { pk: hex(k), msg: hex(m), sig: hex(sg) });
      assert.deepEqual(ours, { valid: strictByNoble(sg, m, k) }, what);
      assert.equal(ours.valid, false, what);
    }
  }
});

test('the identity key with the trivial signature is refused', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'ed25519_verify'))) return;
  // [0]B = R + [k]A holds for A = R = identity and S = 0 whatever the message:
  // a strict verifier refuses small-order keys and R.
  const identity = le32(1n);
  const sig = new Uint8Array([...identity, ...new Uint8Array(32)]);
  for (let i = 0; i < 10; i++) {
    const ours = await h.ok('ed25519_verify', { pk: hex(identity), msg: hex(rand(i)), sig: hex(sig) });
    assert.deepEqual(ours, { valid: false });
  }
});
