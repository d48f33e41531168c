// HPKE with X-Wing, HKDF-SHA256 and ChaCha20-Poly1305 against @hpke/core:
// derived keys agree, deterministic seals are byte-identical, and each side
// opens what the other sealed, in base and in PSK mode.
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { CipherSuite, HkdfSha256 } from '@hpke/core';
import { XWing } from '@hpke/hybridkem-x-wing';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 60;
const suite = new CipherSuite({
  kem: new XWing(),
  kdf: new HkdfSha256(),
  aead: new Chacha20Poly1305(),
});
const u8 = (b) => new Uint8Array(b);

async function derive(ikm) {
  const kp = await suite.kem.deriveKeyPair(ikm);
  return { kp, pk: u8(await suite.kem.serializePublicKey(kp.publicKey)) };
}

function randomInputs(i) {
  const psk = i % 3 === 2 ? { key: rand(randInt(32, 64)), id: rand(randInt(1, 40)) } : undefined;
  return {
    ikm: rand(randInt(0, 3) === 0 ? randInt(0, 80) : 32),
    ikm_e: rand(64),
    info: rand(randInt(0, 100)),
    aad: rand(randInt(0, 100)),
    pt: rand(randInt(0, 300)),
    psk,
  };
}

const pskFields = (psk) => (psk ? { psk: hex(psk.key), psk_id: hex(psk.id) } : {});

test('DeriveKeyPair gives the same public key', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const ikm = rand(randInt(0, 3) === 0 ? randInt(0, 100) : 32);
    const ours = await h.ok('hpke_derive_public', { ikm: hex(ikm) });
    assert.equal(ours.pk, hex((await derive(ikm)).pk), `ikm=${hex(ikm)}`);
  }
});

test('deterministic seals are identical and open on the other side', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const x = randomInputs(i);
    const { kp, pk } = await derive(x.ikm);
    const theirs = await suite.seal(
      { recipientPublicKey: kp.publicKey, info: x.info, ekm: x.ikm_e, psk: x.psk },
      x.pt,
      x.aad,
    );
    const ours = await h.ok('hpke_seal', {
      pk: hex(pk), info: hex(x.info), aad: hex(x.aad), pt: hex(x.pt), ikm_e: hex(x.ikm_e),
      ...pskFields(x.psk),
    });
    const what = `case ${i} psk=${!!x.psk}`;
    assert.equal(ours.enc, hex(u8(theirs.enc)), what);
    assert.equal(ours.ct, hex(u8(theirs.ct)), what);

    // Ours opens a seal of theirs made with other randomness.
    const fresh = await suite.seal(
      { recipientPublicKey: kp.publicKey, info: x.info, psk: x.psk }, x.pt, x.aad);
    const opened = await h.ok('hpke_open', {
      ikm: hex(x.ikm), enc: hex(u8(fresh.enc)), info: hex(x.info), aad: hex(x.aad),
      ct: hex(u8(fresh.ct)), ...pskFields(x.psk),
    });
    assert.equal(opened.pt, hex(x.pt), what);

    // Theirs opens ours.
    const pt = await suite.open(
      { recipientKey: kp, enc: unhex(ours.enc), info: x.info, psk: x.psk }, unhex(ours.ct), x.aad);
    assert.equal(hex(u8(pt)), hex(x.pt), what);
  }
});

test('a changed byte, info, aad, mode or key does not open on either side', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const x = randomInputs(i);
    const { kp, pk } = await derive(x.ikm);
    const sealed = await h.ok('hpke_seal', {
      pk: hex(pk), info: hex(x.info), aad: hex(x.aad), pt: hex(x.pt), ikm_e: hex(x.ikm_e),
      ...pskFields(x.psk),
    });
    let enc = unhex(sealed.enc), ct = unhex(sealed.ct), info = x.info, aad = x.aad, psk = x.psk;
    let ikm = x.ikm;
    switch (i % 6) {
      case 0: enc[randInt(0, enc.length - 1)] ^= 1; break;
      case 1: ct[randInt(0, ct.length - 1)] ^= 1; break;
      case 2: info = new Uint8Array([...info, 0]); break;
      case 3: aad = new Uint8Array([...aad, 0]); break;
      case 4: psk = psk ? undefined : { key: rand(32), id: rand(4) }; break;
      case 5: ikm = rand(32); break;
    }
    const key = i % 6 === 5 ? (await derive(ikm)).kp : kp;
    await assert.rejects(() => suite.open({ recipientKey: key, enc, info, psk }, ct, aad));
    const ours = await h.call('hpke_open', {
      ikm: hex(ikm), enc: hex(enc), info: hex(info), aad: hex(aad), ct: hex(ct),
      ...pskFields(psk),
    });
    assert.deepEqual(ours, { err: 'Verify' }, `case ${i % 6}`);
  }
});

test('malformed inputs are Format', async () => {
  const h = harness();
  const { pk } = await derive(rand(32));
  const base = { info: '', aad: '', pt: '00', ikm_e: hex(rand(64)) };
  const badKey = pk.slice();
  badKey[0] = 0xff;
  badKey[1] |= 0x0f;  // first coefficient 4095
  const cases = [
    ['hpke_seal', { ...base, pk: hex(pk.subarray(1)) }],
    ['hpke_seal', { ...base, pk: hex(badKey) }],
    ['hpke_seal', { ...base, pk: hex(pk), psk: hex(rand(31)), psk_id: '01' }],
    ['hpke_seal', { ...base, pk: hex(pk), psk: hex(rand(32)), psk_id: '' }],
    ['hpke_open', { ikm: '00', enc: hex(rand(1119)), info: '', aad: '', ct: hex(rand(16)) }],
    ['hpke_open', { ikm: '00', enc: hex(rand(1120)), info: '', aad: '', ct: hex(rand(15)) }],
  ];
  for (const [op, fields] of cases) assert.deepEqual(await h.call(op, fields), { err: 'Format' });
});
