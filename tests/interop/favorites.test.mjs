// The sealed favorites record, sealed and opened here with @noble/ciphers,
// @noble/hashes and cborg from the layout alone: the key by HKDF-SHA-256
// from the account key, the associated data binding account and revision,
// the CBOR behind a 4-byte length in whole 4,096-byte blocks.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const LABEL = Buffer.from('kovra-ridez favs');
assert.equal(LABEL.length, 16);
const cbor = (v) => Buffer.from(encode(v, { mapSorter: () => 0 }));
const keyOf = (accountKey) => hkdf(sha256, accountKey, undefined, LABEL, 32);

function aad(account, revision) {
  const r = Buffer.alloc(8);
  r.writeBigUInt64BE(BigInt(revision));
  return Buffer.concat([LABEL, account, r]);
}

function seal(accountKey, account, revision, data) {
  const plain = new Uint8Array(Math.ceil((4 + data.length) / 4096) * 4096);
  new DataView(plain.buffer).setUint32(0, data.length);
  plain.set(data, 4);
  const nonce = rand(24);
  const box = xchacha20poly1305(keyOf(accountKey), nonce, aad(account, revision));
  return Buffer.concat([nonce, box.encrypt(plain)]);
}

function open(accountKey, account, revision, sealed) {
  const box = xchacha20poly1305(keyOf(accountKey), sealed.subarray(0, 24), aad(account, revision));
  const plain = box.decrypt(sealed.subarray(24));
  const n = new DataView(plain.buffer, plain.byteOffset).getUint32(0);
  assert.equal(plain.length, Math.ceil((4 + n) / 4096) * 4096);
  assert.ok(plain.subarray(4 + n).every((b) => b === 0));
  return Buffer.from(plain.subarray(4, 4 + n));
}

const id = (n) => Buffer.alloc(16, n);

test('a record sealed here opens in the core and comes back with "i" first', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'favorites_reseal'))) return;
  const key = rand(32), me = rand(16);
  const stored = new Map([['x', [1, 'kept']], ['i', [id(1), id(2), id(0xf0)]]]);
  const r = await h.ok('favorites_reseal', {
    key: hex(key), account: hex(me), revision: 7, sealed: hex(seal(key, me, 7, cbor(stored))),
  });
  assert.deepEqual([r.ids, r.extra], [3, 1]);
  const back = Buffer.from(unhex(r.sealed));
  assert.equal(back.length, 4136);
  const plain = open(key, me, 7, back);
  assert.equal(hex(plain), hex(cbor(new Map([['i', stored.get('i')], ['x', stored.get('x')]]))));
});

test('the empty set is a1 61 69 80, and the core opens it only under its revision and account', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'favorites_reseal'))) return;
  const key = rand(32), me = rand(16);
  assert.equal(hex(cbor(new Map([['i', []]]))), 'a1616980');
  const sealed = hex(seal(key, me, 3, cbor(new Map([['i', []]]))));
  const call = (fields) => h.call('favorites_reseal', { key: hex(key), account: hex(me), revision: 3, sealed, ...fields });
  const ok = await call({});
  assert.equal(hex(open(key, me, 3, Buffer.from(unhex(ok.ok.sealed)))), 'a1616980');
  assert.ok('ok' in (await call({ min: 3 })));
  assert.deepEqual(await call({ revision: 4 }), { err: 'Verify' });
  assert.deepEqual(await call({ account: hex(rand(16)) }), { err: 'Verify' });
  assert.deepEqual(await call({ key: hex(rand(32)) }), { err: 'Verify' });
  assert.deepEqual(await call({ min: 4 }), { err: 'Format' });
});

test('ids repeated or out of order are refused', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'favorites_reseal'))) return;
  const key = rand(32), me = rand(16);
  for (const ids of [[id(1), id(1)], [id(2), id(1)], [Buffer.alloc(16)], [Buffer.alloc(15, 1)]]) {
    const sealed = hex(seal(key, me, 1, cbor(new Map([['i', ids]]))));
    assert.deepEqual(await h.call('favorites_reseal', { key: hex(key), account: hex(me), revision: 1, sealed }), { err: 'Format' });
  }
  assert.ok(decode(cbor(new Map([['i', [id(1)]]])), { useMaps: true }));
});
