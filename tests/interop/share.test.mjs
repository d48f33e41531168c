// Sealed share keys (1168 bytes) opened and made by @hpke/core from the
// 64-byte info as laid out here: label, share, folder, key version, account.
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { CipherSuite, HkdfSha256 } from '@hpke/core';
import { XWing } from '@hpke/hybridkem-x-wing';
import { sha256 } from '@noble/hashes/sha2.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 40;
const LABEL = new TextEncoder().encode('QEL share v1');
const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });
const u8 = (b) => new Uint8Array(b);

function info(share, folder, version, account) {
  const out = new Uint8Array(64);
  out.set(LABEL, 0);
  out.set(share, 12);
  out.set(folder, 28);
  new DataView(out.buffer).setUint32(44, version);
  out.set(account, 48);
  return out;
}

function inputs() {
  const seed = rand(32);
  return {
    seed, key: rand(32), share: rand(16), folder: rand(16), account: rand(16),
    version: [1, 2, 0xffffffff, randInt(1, 0xfffffffe)][randInt(0, 3)],
  };
}

test('sealed share keys open in @hpke, and back', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'share_seal_key', 'share_open_key'))) return;
  for (let i = 0; i < CASES; i++) {
    const x = inputs();
    const kp = await suite.kem.deriveKeyPair(x.seed);
    const pk = u8(await suite.kem.serializePublicKey(kp.publicKey));
    const ids = { share: hex(x.share), folder: hex(x.folder), version: x.version, account: hex(x.account) };
    const { sealed } = await h.ok('share_seal_key', {
      pk: hex(pk), digest: hex(sha256(pk)), key: hex(x.key), ...ids,
    });
    const s = unhex(sealed);
    assert.equal(s.length, 1168);
    const bound = info(x.share, x.folder, x.version, x.account);
    const opened = await suite.open(
      { recipientKey: kp, enc: s.subarray(0, 1120), info: bound }, s.subarray(1120));
    assert.equal(hex(u8(opened)), hex(x.key));

    const theirs = await suite.seal({ recipientPublicKey: kp.publicKey, info: bound }, x.key);
    const whole = new Uint8Array([...u8(theirs.enc), ...u8(theirs.ct)]);
    const ours = await h.ok('share_open_key', { seed: hex(x.seed), sealed: hex(whole), ...ids });
    assert.equal(ours.key, hex(x.key));

    // Bound to the version: the next one does not open; a byte less is Format.
    const next = { ...ids, version: x.version === 0xffffffff ? 1 : x.version + 1 };
    assert.deepEqual(
      await h.call('share_open_key', { seed: hex(x.seed), sealed: hex(whole), ...next }),
      { err: 'Verify' });
    assert.deepEqual(
      await h.call('share_open_key', { seed: hex(x.seed), sealed: hex(whole.subarray(1)), ...ids }),
      { err: 'Format' });
  }
});
