// The sealed notify directory, sealed and opened here with @noble/ciphers and
// cborg from the layout alone: the core opens what is sealed here, and seals
// it back in the one order of its writer, unknown entries kept after the known.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const LABEL = Buffer.from('QEL notify directory v1');
const cbor = (v) => Buffer.from(encode(v, { mapSorter: () => 0 }));
const aad = (account) => Buffer.concat([LABEL, account]);

function seal(key, data, account) {
  const plain = new Uint8Array(Math.ceil((4 + data.length) / 4096) * 4096);
  new DataView(plain.buffer).setUint32(0, data.length);
  plain.set(data, 4);
  const nonce = rand(24);
  return Buffer.concat([nonce, xchacha20poly1305(key, nonce, aad(account)).encrypt(plain)]);
}

function open(key, sealed, account) {
  const plain = xchacha20poly1305(key, sealed.subarray(0, 24), aad(account)).decrypt(sealed.subarray(24));
  const n = new DataView(plain.buffer, plain.byteOffset).getUint32(0);
  assert.equal(plain.length, Math.ceil((4 + n) / 4096) * 4096);
  assert.ok(plain.subarray(4 + n).every((b) => b === 0));
  return Buffer.from(plain.subarray(4, 4 + n));
}

const edKey = () =>
  Buffer.from(generateKeyPairSync('ed25519').publicKey.export({ format: 'jwk' }).x, 'base64url');

// The same map with the listed keys first, in that order, and the rest after as they came.
const known = (m, keys) =>
  new Map([...keys.filter((k) => m.has(k)).map((k) => [k, m.get(k)]), ...[...m].filter(([k]) => !keys.includes(k))]);

test('a directory sealed here opens in the core and comes back in its writer order', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_directory_reseal'))) return;
  const key = rand(32), me = rand(16);
  const later = Buffer.alloc(16, 0x20), earlier = Buffer.alloc(16, 0x10);
  const accounts = [
    new Map([['v', true], ['n', 'Ayşe'], ['x', [1, 2]], ['s', edKey()], ['a', later]]),
    new Map([['s', edKey()], ['a', earlier]]),
  ];
  const spaces = [
    new Map([['r', 2], ['o', 1], ['k', 2], ['n', 'Family folder'], ['s', Buffer.alloc(16, 0x30)], [7, 'kept']]),
  ];
  const stored = new Map([['s', spaces], ['later', null], ['a', accounts], ['m', me]]);
  const r = await h.ok('notify_directory_reseal', { key: hex(key), account: hex(me), sealed: hex(seal(key, cbor(stored), me)) });
  assert.deepEqual([r.accounts, r.spaces], [2, 1]);

  const expected = new Map([
    ['m', me],
    ['a', [known(new Map([...accounts[1], ['v', false]]), ['a', 's', 'n', 'v']), known(accounts[0], ['a', 's', 'n', 'v'])]],
    ['s', [known(spaces[0], ['s', 'n', 'k', 'o', 'r'])]],
    ['later', null],
  ]);
  const back = Buffer.from(unhex(r.sealed));
  assert.equal(back.length, 24 + 4096 + 16);
  const plain = open(key, back, me);
  assert.equal(hex(plain), hex(cbor(expected)));
  assert.ok(decode(plain, { strict: true, useMaps: true }));
});

test('the core refuses a directory of another account, or one that breaks its rules', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'notify_directory_reseal'))) return;
  const key = rand(32), me = rand(16);
  const space = (r) => new Map([['s', rand(16)], ['n', 'Trip'], ['k', 2], ['o', 3], ['r', r]]);
  const call = (account, dir) =>
    h.call('notify_directory_reseal', { key: hex(key), account: hex(account), sealed: hex(seal(key, cbor(dir), me)) });
  const good = new Map([['m', me], ['s', [space(1)]]]);
  assert.ok('ok' in (await call(me, good)));
  assert.deepEqual(await call(rand(16), good), { err: 'Verify' });
  assert.deepEqual(await call(me, new Map([['m', me], ['s', [space(0)]]])), { err: 'Format' });
  assert.deepEqual(await call(me, new Map([['m', rand(16)]])), { err: 'Format' });
  assert.deepEqual(
    await call(me, new Map([['m', me], ['a', [new Map([['a', rand(16)], ['s', Buffer.alloc(32)]])]]])),
    { err: 'Format' });
});
