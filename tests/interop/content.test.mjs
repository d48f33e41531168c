// The content stream "QEL1" (small objects sealed whole) and the content MAC
// against a reference built here from @noble/ciphers and @noble/hashes.
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 150;
const CHUNK = 4 * 1024 * 1024;
const MAC_LABEL = new TextEncoder().encode('kovra ridez content mac');

function header(id, prefix) {
  const h = new Uint8Array(40);
  h.set([0x51, 0x45, 0x4c, 0x31, 1, 0x00, 0x40, 0x00, 0x00]);  // "QEL1", 1, chunk size
  h.set(id, 9);
  h.set(prefix, 25);
  return h;
}

function nonce(prefix, index, last) {
  const n = new Uint8Array(24);
  n.set(prefix);
  new DataView(n.buffer).setBigUint64(15, BigInt(index));
  n[23] = last ? 1 : 0;
  return n;
}

// Reference sealer; `lastFlag` may lie about the final chunk to build forgeries.
function sealRef(key, id, pt, { prefix = rand(15), lastFlag = true } = {}) {
  const head = header(id, prefix);
  const aad = sha256(head);
  const parts = [head];
  const count = Math.max(1, Math.ceil(pt.length / CHUNK));
  for (let i = 0; i < count; i++) {
    const last = i === count - 1;
    const chunk = pt.subarray(i * CHUNK, Math.min(pt.length, (i + 1) * CHUNK));
    parts.push(xchacha20poly1305(key, nonce(prefix, i, last && lastFlag), aad).encrypt(chunk));
  }
  return Buffer.concat(parts);
}

// Reference opener: the plain bytes, or throws.
function openRef(key, id, stream) {
  assert.ok(stream.length >= 56, 'stream too short');
  const head = stream.subarray(0, 40);
  assert.deepEqual(head.subarray(0, 9), new Uint8Array([0x51, 0x45, 0x4c, 0x31, 1, 0, 0x40, 0, 0]));
  assert.deepEqual(head.subarray(9, 25), id);
  const prefix = head.subarray(25, 40), aad = sha256(head);
  const body = stream.subarray(40), count = Math.ceil(body.length / (CHUNK + 16));
  const out = [];
  for (let i = 0; i < count; i++) {
    const sealed = body.subarray(i * (CHUNK + 16), Math.min(body.length, (i + 1) * (CHUNK + 16)));
    out.push(xchacha20poly1305(key, nonce(prefix, i, i === count - 1), aad).decrypt(sealed));
  }
  return Buffer.concat(out);
}

const size = () => [0, 1, 15, 16, 17, randInt(0, 5000), randInt(0, 200)][randInt(0, 6)];

test('small objects sealed by the core open in the reference, and back', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'content_seal', 'content_open'))) return;
  for (let i = 0; i < CASES; i++) {
    const key = rand(32), id = rand(16), pt = rand(size());
    const { stream } = await h.ok('content_seal', { key: hex(key), id: hex(id), pt: hex(pt) });
    const s = unhex(stream);
    assert.equal(s.length, 40 + pt.length + 16);
    assert.equal(hex(openRef(key, id, s)), hex(pt));

    const theirs = sealRef(key, id, pt);
    const opened = await h.ok('content_open', { key: hex(key), id: hex(id), stream: hex(theirs) });
    assert.equal(opened.pt, hex(pt));
  }
});

test('a stream of two chunks agrees both ways', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'content_seal', 'content_open'))) return;
  const key = rand(32), id = rand(16), pt = rand(CHUNK + 1);
  const { stream } = await h.ok('content_seal', { key: hex(key), id: hex(id), pt: hex(pt) });
  const s = unhex(stream);
  assert.equal(s.length, 40 + CHUNK + 1 + 32);
  assert.ok(Buffer.from(openRef(key, id, s)).equals(Buffer.from(pt)));
  const opened = await h.ok('content_open', {
    key: hex(key), id: hex(id), stream: hex(sealRef(key, id, pt)),
  });
  assert.ok(opened.pt === hex(pt));
});

test('forged, moved and cut streams are refused', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'content_open'))) return;
  for (let i = 0; i < CASES; i++) {
    const key = rand(32), id = rand(16), pt = rand(randInt(16, 400));
    let stream = sealRef(key, id, pt), openId = id, want;
    switch (i % 5) {
      case 0:  // the final chunk not flagged last
        stream = sealRef(key, id, pt, { lastFlag: false });
        want = 'Verify';
        break;
      case 1:  // a changed byte after the header
        stream[randInt(40, stream.length - 1)] ^= 1 << randInt(0, 7);
        want = 'Verify';
        break;
      case 2:  // opened as another object
        openId = rand(16);
        want = 'Verify';
        break;
      case 3:  // a final chunk shorter than a tag
        stream = stream.subarray(0, 40 + randInt(1, 15));
        want = 'Format';
        break;
      case 4:  // another magic, version or chunk size
        stream[randInt(0, 8)] ^= 1;
        want = 'Format';
        break;
    }
    const r = await h.call('content_open', { key: hex(key), id: hex(openId), stream: hex(stream) });
    assert.deepEqual(r, { err: want }, `case ${i % 5}`);
  }
});

test('content MACs agree', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'content_mac'))) return;
  for (let i = 0; i < CASES; i++) {
    const key = rand(32), digest = sha256(rand(randInt(0, 100)));
    const macKey = hkdf(sha256, key, undefined, MAC_LABEL, 32);
    const { mac } = await h.ok('content_mac', { key: hex(key), digest: hex(digest) });
    assert.equal(mac, hex(hmac(sha256, macKey, digest)));
  }
});
