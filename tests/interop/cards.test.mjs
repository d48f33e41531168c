// Identity cards checked with node's own Ed25519 and SHA-256 from the record
// layout, and safety numbers and QR texts computed here from that layout.
// Member cards and contact books sealed and opened here with @noble/ciphers,
// @noble/hashes and cborg.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 as nobleSha256 } from '@noble/hashes/sha2.js';
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { createHash, createPublicKey, generateKeyPairSync, sign, verify } from 'node:crypto';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CARD_LABEL = Buffer.from('QEL identity card v1');
const SAFETY_LABEL = Buffer.from('QEL safety v1');

const sha256 = (...parts) => {
  const h = createHash('sha256');
  for (const p of parts) h.update(p);
  return h.digest();
};

// The DER prefix of an Ed25519 SubjectPublicKeyInfo.
const SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const publicKey = (raw) => createPublicKey({ key: Buffer.concat([SPKI, raw]), format: 'der', type: 'spki' });

// A card made here: any 32 bytes stand for the receiving digest.
function card(account) {
  const { publicKey: pub, privateKey } = generateKeyPairSync('ed25519');
  const pk = Buffer.from(pub.export({ format: 'jwk' }).x, 'base64url');
  const body = Buffer.concat([Buffer.from('QELK'), Buffer.from([1]), account, pk, rand(32)]);
  return Buffer.concat([body, sign(null, Buffer.concat([CARD_LABEL, body]), privateKey)]);
}

function half(c) {
  return sha256(SAFETY_LABEL, c.subarray(5, 85));
}

function groups(h) {
  const out = [];
  for (let i = 0; i < 6; i++) {
    const v = BigInt('0x' + h.subarray(5 * i, 5 * i + 5).toString('hex')) % 100000n;
    out.push(v.toString().padStart(5, '0'));
  }
  return out;
}

function expected(a, b) {
  const [lo, hi] = Buffer.compare(a.subarray(5, 21), b.subarray(5, 21)) < 0 ? [a, b] : [b, a];
  return {
    number: [...groups(half(lo)), ...groups(half(hi))].join(' '),
    qr: 'QELV1:' + Buffer.concat([lo.subarray(5, 21), half(lo), hi.subarray(5, 21), half(hi)]).toString('base64url'),
  };
}

test('cards made by the core verify here', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'identity_card'))) return;
  for (let i = 0; i < 8; i++) {
    const account = rand(16);
    const r = await h.ok('identity_card', { account: hex(account), seed: hex(rand(32)), receiving_seed: hex(rand(32)) });
    const c = Buffer.from(unhex(r.card));
    assert.equal(c.length, 149);
    assert.equal(c.subarray(0, 5).toString('hex'), '51454c4b01');
    assert.equal(hex(c.subarray(5, 21)), hex(account));
    assert.equal(unhex(r.receiving_key).length, 1216);
    assert.equal(hex(c.subarray(53, 85)), hex(sha256(unhex(r.receiving_key))));
    assert.ok(verify(null, Buffer.concat([CARD_LABEL, c.subarray(0, 85)]), publicKey(c.subarray(21, 53)), c.subarray(85)));
  }
});

test('safety numbers and QR texts of cards made here', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'safety_number'))) return;
  const accounts = [rand(16), rand(16), Buffer.alloc(16, 0x7f), Buffer.alloc(16, 0x80), Buffer.from([...Buffer.alloc(15), 1])];
  for (let i = 0; i < accounts.length; i++) {
    for (let j = 0; j < accounts.length; j++) {
      if (i === j) continue;
      const a = card(accounts[i]), b = card(accounts[j]);
      const r = await h.ok('safety_number', {
        a_account: hex(accounts[i]), a_card: hex(a), b_account: hex(accounts[j]), b_card: hex(b),
      });
      assert.deepEqual(r, expected(a, b));
      assert.equal(r.number.length, 71);
      assert.equal(r.qr.length, 134);
    }
  }
});

test('a card of the same account twice, or a forged card, is refused', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'safety_number'))) return;
  const account = rand(16);
  const a = card(account), b = card(account);
  assert.deepEqual(
    await h.call('safety_number', { a_account: hex(account), a_card: hex(a), b_account: hex(account), b_card: hex(b) }),
    { err: 'Format' });
  const other = rand(16), forged = card(other);
  forged[60] ^= 1;
  assert.deepEqual(
    await h.call('safety_number', { a_account: hex(account), a_card: hex(a), b_account: hex(other), b_card: hex(forged) }),
    { err: 'Verify' });
});

// ---- member cards and the contact book -----------------------------------------

const MEMBER_LABEL = Buffer.from('QEL membercard v1');
const BOOK_LABEL = Buffer.from('QEL contacts v1');
const derive = (key, label) => hkdf(nobleSha256, key, undefined, label, 32);
const cbor = (v) => Buffer.from(encode(v, { mapSorter: () => 0 }));
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; };

function sealBlocks(prefix, block, key, data, aad) {
  const plain = new Uint8Array(Math.ceil((prefix + data.length) / block) * block);
  for (let i = prefix - 1, n = data.length; i >= 0; i--, n = Math.floor(n / 256)) plain[i] = n & 0xff;
  plain.set(data, prefix);
  const nonce = rand(24);
  return Buffer.concat([nonce, xchacha20poly1305(key, nonce, aad).encrypt(plain)]);
}

function openBlocks(prefix, block, key, sealed, aad) {
  const plain = xchacha20poly1305(key, sealed.subarray(0, 24), aad).decrypt(sealed.subarray(24));
  assert.equal(plain.length % block, 0);
  let n = 0;
  for (let i = 0; i < prefix; i++) n = n * 256 + plain[i];
  assert.equal(plain.length, Math.ceil((prefix + n) / block) * block);
  assert.ok(plain.subarray(prefix + n).every((b) => b === 0));
  return Buffer.from(plain.subarray(prefix, prefix + n));
}

function edKey() {
  const { publicKey: pub, privateKey } = generateKeyPairSync('ed25519');
  return { pk: Buffer.from(pub.export({ format: 'jwk' }).x, 'base64url'), privateKey };
}

function place() {
  return { share_key: rand(32), share: rand(16), account: rand(16), key_version: 3, revision: 9 };
}

const memberContext = (p) =>
  Buffer.concat([MEMBER_LABEL, p.share, p.account, u32(p.key_version), u32(p.revision)]);

function memberCard() {
  const devices = [];
  for (let i = 0; i < 3; i++) devices.push({ id: hex(rand(16)), key: hex(edKey().pk), name: ['', 'Mac', 'İş bilgisayarı'][i] });
  return { name: 'Zeynep Ç.', devices };
}

const cardMap = (card, extra = []) => new Map([
  ...extra,
  ['u', card.name],
  ['d', card.devices.map((d) => new Map([['i', unhex(d.id)], ['k', unhex(d.key)], ['t', d.name]]))],
]);

test('member cards sealed by the core open here', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'member_card_seal'))) return;
  const p = place(), card = memberCard();
  const r = await h.ok('member_card_seal', {
    ...Object.fromEntries(Object.entries(p).map(([k, v]) => [k, typeof v === 'number' ? v : hex(v)])),
    seed: hex(rand(32)), card,
  });
  const sealed = Buffer.from(unhex(r.sealed));
  const ctx = memberContext(p);
  assert.ok(verify(null, Buffer.concat([ctx, sha256(sealed)]), publicKey(Buffer.from(unhex(r.identity_key))), Buffer.from(unhex(r.signature))));
  const plain = openBlocks(2, 256, derive(p.share_key, MEMBER_LABEL), sealed, ctx);
  assert.equal(hex(plain), hex(cbor(cardMap(card))));
});

test('member cards sealed here open in the core', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'member_card_open'))) return;
  const p = place(), card = memberCard(), signer = edKey();
  const plain = cbor(cardMap(card, [['x', 1], [7, 'skipped']]));
  const ctx = memberContext(p);
  const sealed = sealBlocks(2, 256, derive(p.share_key, MEMBER_LABEL), plain, ctx);
  const signature = sign(null, Buffer.concat([ctx, sha256(sealed)]), signer.privateKey);
  const args = {
    ...Object.fromEntries(Object.entries(p).map(([k, v]) => [k, typeof v === 'number' ? v : hex(v)])),
    sealed: hex(sealed), signature: hex(signature), identity_key: hex(signer.pk), min_revision: 9,
  };
  assert.deepEqual(await h.ok('member_card_open', args), { card });
  assert.deepEqual(await h.call('member_card_open', { ...args, key_version: 4 }), { err: 'Verify' });
  assert.deepEqual(await h.call('member_card_open', { ...args, min_revision: 10 }), { err: 'Refused' });
});

test('a contact book sealed here opens in the core and comes back with unknown entries after the known', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'contacts_reseal'))) return;
  const key = rand(32), owner = rand(16);
  const people = [edKey().pk, edKey().pk].map((pk, i) => ({ a: Buffer.alloc(16, i + 1), s: pk, r: rand(32) }));
  const stored = [
    new Map([['a', people[0].a], ['x', 'first'], ['s', people[0].s], ['r', people[0].r], ['n', 'Ada'],
      ['f', 1700000000000], [7, new Map([['deep', [1, 2]]])], ['v', 1700000000500], ['c', rand(32)]]),
    new Map([['nick', null], ['f', 5], ['r', people[1].r], ['s', people[1].s], ['a', people[1].a]]),
  ];
  const expected = stored.map((m) => {
    const known = ['a', 's', 'r', 'n', 'f', 'v', 'c'].filter((k) => m.has(k)).map((k) => [k, m.get(k)]);
    return new Map([...known, ...[...m].filter(([k]) => !known.some(([q]) => q === k))]);
  });
  const aad = (rev) => Buffer.concat([BOOK_LABEL, owner, u64(rev)]);
  const bookKey = derive(key, BOOK_LABEL);
  const sealed = sealBlocks(4, 4096, bookKey, cbor(stored), aad(4));
  const r = await h.ok('contacts_reseal', {
    key: hex(key), account: hex(owner), revision: 4, sealed: hex(sealed), min_revision: 4, new_revision: 5,
  });
  assert.equal(r.contacts, 2);
  const back = Buffer.from(unhex(r.sealed));
  assert.equal(back.length, 4136);
  assert.equal(hex(openBlocks(4, 4096, bookKey, back, aad(5))), hex(cbor(expected)));
  assert.ok(decode(openBlocks(4, 4096, bookKey, back, aad(5)), { strict: true, useMaps: true }));
});
