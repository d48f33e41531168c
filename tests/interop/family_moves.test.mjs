// Moves of a file into and out of a family space: the stored record read with
// cborg, and the node key opened with @noble/ciphers under the target folder's
// key, bound to the tree that receives the file.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { decode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const NODE_LABEL = Buffer.from('QEL node v1');

const nodeAad = (owner, node, parent) => Buffer.concat([NODE_LABEL, owner, node, parent]);

function wrap(key, plain, aad) {
  const nonce = rand(24);
  return Buffer.concat([nonce, xchacha20poly1305(key, nonce, aad).encrypt(plain)]);
}

function unwrap(key, wrapped, aad) {
  return xchacha20poly1305(key, wrapped.subarray(0, 24), aad).decrypt(wrapped.subarray(24));
}

// The record's identifiers and byte fields are arrays of small integers.
const bytesOf = (array) => Buffer.from(Uint8Array.from(array));
const id = () => Buffer.from(rand(16));

function keyArg(scope, owner, folder, key, share, root, depth = 0) {
  const k = { scope, depth, owner: hex(owner), folder: hex(folder), key: hex(key) };
  if (scope !== 'account') Object.assign(k, { share: hex(share), root: hex(root) });
  return k;
}

test('moves across a family space read and open here', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'family_move'))) return;
  for (const direction of ['into', 'out']) {
    for (let i = 0; i < 4; i++) {
      const [family, share, root, mover, host, own, inSpace, node] = Array.from({ length: 8 }, id);
      const ownKey = rand(32), spaceKey = rand(32), nodeKey = rand(32);
      const change = 1 + i * 300;
      const into = direction === 'into';
      const [from, to] = into ? [own, inSpace] : [inSpace, own];
      const [fromKey, toKey] = into ? [ownKey, spaceKey] : [spaceKey, ownKey];
      const fromOwner = into ? mover : host, toOwner = into ? host : mover;
      const ownArg = keyArg('account', mover, own, ownKey);
      const spaceArg = keyArg('share_path', host, inSpace, spaceKey, share, root, 1);
      const r = await h.ok('family_move', {
        direction,
        space: { family: hex(family), share: hex(share), owner: hex(host), kind: 2, tagged: i % 2 === 1 },
        node: {
          id: hex(node),
          parent: hex(from),
          wrapped_key: hex(wrap(fromKey, nodeKey, nodeAad(fromOwner, node, from))),
          change,
        },
        source: into ? ownArg : spaceArg,
        target: into ? spaceArg : ownArg,
      });

      const record = decode(unhex(r.bytes), { strict: true });
      const kind = into ? 'MoveIntoShare' : 'MoveOutOfShare';
      assert.deepEqual(Object.keys(record), into
        ? ['f', 'account', 'node', 'op', 'if_change']
        : ['f', 'account', 'node', 'op', 'if_change', 's']);
      assert.equal(record.f, 1);
      assert.equal(record.if_change, change);
      assert.deepEqual(bytesOf(record.node), node);
      // The record names the tree the file stands in before the move.
      assert.deepEqual(bytesOf(record.account), fromOwner);
      if (!into) assert.deepEqual(bytesOf(record.s), share);

      assert.deepEqual(Object.keys(record.op), [kind]);
      const o = record.op[kind];
      assert.deepEqual(Object.keys(o), into
        ? ['family', 'share', 'owner', 'from', 'to', 'wrapped_key']
        : ['family', 'account', 'from', 'to', 'wrapped_key']);
      assert.deepEqual(bytesOf(o.family), family);
      if (into) {
        assert.deepEqual(bytesOf(o.share), share);
        assert.deepEqual(bytesOf(o.owner), host);
      } else {
        assert.deepEqual(bytesOf(o.account), mover);
      }
      assert.deepEqual(bytesOf(o.from), from);
      assert.deepEqual(bytesOf(o.to), to);
      const wrapped = bytesOf(o.wrapped_key);
      assert.equal(wrapped.length, 72);
      assert.deepEqual(Buffer.from(unwrap(toKey, wrapped, nodeAad(toOwner, node, to))), Buffer.from(nodeKey));
      assert.throws(() => unwrap(toKey, wrapped, nodeAad(fromOwner, node, to)));
    }
  }
});
