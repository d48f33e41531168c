// Chain links written here from the record layout, signed with node's own
// Ed25519 (OpenSSL), and walked by the core.
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { after, before, test } from 'node:test';
import { hex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);

const LABEL = Buffer.from('QEL chain v1');
const KIND = { devices: 1, family: 2, share: 3 };

const sha256 = (b) => createHash('sha256').update(b).digest();

function signer() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const pk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return { pk, sign: (msg) => sign(null, msg, privateKey) };
}

const u16 = (n) => Buffer.from([n >> 8, n & 0xff]);
function u64(n) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(n));
  return b;
}

function link(kind, chainId, prev, eventType, body, who) {
  const head = Buffer.concat([
    Buffer.from('QELC'), Buffer.from([1, KIND[kind]]), chainId,
    u64(prev ? prev.seq + 1 : 0), prev ? prev.digest : Buffer.alloc(32),
    Buffer.from([eventType]), u16(body.length), body, who.pk,
  ]);
  return Buffer.concat([head, who.sign(Buffer.concat([LABEL, head]))]);
}

// Builds a chain from [eventType, body, signer] steps after the genesis.
function chain(kind, chainId, genesisBody, owner, steps) {
  const links = [link(kind, chainId, null, 1, genesisBody, owner)];
  for (const [type, body, who] of steps) {
    const prev = { seq: links.length - 1, digest: sha256(links.at(-1)) };
    links.push(link(kind, chainId, prev, type, body, who));
  }
  return links;
}

const id = (n) => Buffer.alloc(16, n);
const walk = (kind, links, extra = {}) =>
  harness().call('chain_walk', { kind, links: links.map(hex), ...extra });

test('a family chain made elsewhere walks to its last link', async () => {
  const owner = signer(), member = signer();
  const links = chain('family', id(0xf0), Buffer.concat([id(1), owner.pk]), owner, [
    [2, Buffer.concat([id(2), member.pk]), owner],
    [5, Buffer.concat([id(0x51), Buffer.from([1])]), owner],
    [3, id(2), member],
    [6, Buffer.alloc(0), owner],
  ]);
  assert.deepEqual(await walk('family', links), {
    ok: { seq: 4, digest: hex(sha256(links.at(-1))) },
  });
  const mid = { seq: 2, digest: hex(sha256(links[2])) };
  assert.deepEqual((await walk('family', links, { checkpoint: mid })).ok.seq, 4);
});

test('share and device chains made elsewhere walk', async () => {
  const owner = signer(), editor = signer();
  const share = chain('share', id(0xe0), Buffer.concat([id(1), owner.pk, id(0x70)]), owner, [
    [7, Buffer.concat([id(0xf0), Buffer.from([2])]), owner],
    [2, Buffer.concat([id(2), editor.pk, Buffer.from([2])]), owner],
    [5, id(0x71), owner],
  ]);
  assert.deepEqual(await walk('share', share), {
    ok: { seq: 3, digest: hex(sha256(share.at(-1))) },
  });

  const authority = signer(), first = signer(), second = signer();
  const entry = (n, dev, label) => Buffer.concat([id(n), dev.pk, u16(label.length), label]);
  const devices = chain('devices', id(0xa0),
    Buffer.concat([authority.pk, entry(2, first, Buffer.alloc(72, 7))]), authority, [
      [2, entry(3, second, Buffer.alloc(104, 8)), first],
      [3, id(2), second],
    ]);
  assert.deepEqual(await walk('devices', devices), {
    ok: { seq: 2, digest: hex(sha256(devices.at(-1))) },
  });
});

test('changed links, other labels and refused events', async () => {
  const owner = signer();
  const genesis = Buffer.concat([id(1), owner.pk]);
  const links = chain('family', id(0xf0), genesis, owner, [[6, Buffer.alloc(0), owner]]);

  const flipped = links.map((l) => Buffer.from(l));
  flipped[1][62] ^= 1;
  assert.deepEqual(await walk('family', flipped), { err: 'Verify' });

  // Signed without the label.
  const head = links[0].subarray(0, links[0].length - 64);
  const unlabelled = Buffer.concat([head, owner.sign(head)]);
  assert.deepEqual(await walk('family', [unlabelled]), { err: 'Verify' });

  const retired = chain('family', id(0xf0), genesis, owner, [[4, Buffer.alloc(0), owner]]);
  assert.deepEqual(await walk('family', retired), { err: 'Refused' });

  assert.deepEqual(await walk('family', links, { chain_id: hex(id(0xf1)) }), { err: 'Refused' });
  assert.deepEqual(await walk('share', links), { err: 'Refused' });
});
