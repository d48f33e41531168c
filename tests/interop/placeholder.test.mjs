// A photo's placeholder colour and PNG against the published ThumbHash
// implementation, the PNG read with node's own inflate.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { inflateSync } from 'node:zlib';
import { rgbaToThumbHash, thumbHashToAverageRGBA, thumbHashToRGBA } from 'thumbhash';
import { hex, rand, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 150;

function picture(w, h) {
  const rgba = rand(w * h * 4);
  for (let i = 3; i < rgba.length; i += 8) rgba[i] = 255;
  return rgba;
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The pixels of an 8-bit RGBA PNG without interlacing; every chunk's CRC checked.
function readPng(png) {
  assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  let at = 8, w = 0, h = 0;
  const idat = [];
  for (;;) {
    const len = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + len);
    assert.equal(png.readUInt32BE(at + 8 + len), crc32(png.subarray(at + 4, at + 8 + len)), type);
    if (type === 'IHDR') {
      w = body.readUInt32BE(0);
      h = body.readUInt32BE(4);
      assert.deepEqual([...body.subarray(8)], [8, 6, 0, 0, 0]);
    } else if (type === 'IDAT') idat.push(body);
    at += 12 + len;
    if (type === 'IEND') break;
  }
  assert.equal(at, png.length);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = w * 4;
  assert.equal(raw.length, h * (stride + 1));
  const out = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else assert.fail(`filter ${filter}`);
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return { w, h, rgba: out };
}

test('the colour is the rounded average and the PNG holds the decoded picture', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const w = randInt(1, 100), ht = randInt(1, 100);
    const hash = rgbaToThumbHash(w, ht, picture(w, ht));
    const ours = await h.ok('photo_placeholder', { hash: hex(hash) });
    const avg = thumbHashToAverageRGBA(hash);
    const byte = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255);
    const tone = '#' + [avg.r, avg.g, avg.b].map((v) => byte(v).toString(16).padStart(2, '0')).join('');
    assert.equal(ours.tone, tone, `case ${i}`);

    const prefix = 'data:image/png;base64,';
    assert.ok(ours.url.startsWith(prefix));
    const text = ours.url.slice(prefix.length);
    assert.match(text, /^[A-Za-z0-9+/]*={0,2}$/);
    assert.equal(text.length % 4, 0);
    const png = readPng(Buffer.from(text, 'base64'));
    const theirs = thumbHashToRGBA(hash);
    assert.equal(png.w, theirs.w, `case ${i}`);
    assert.equal(png.h, theirs.h, `case ${i}`);
    for (let k = 0; k < png.rgba.length; k++)
      assert.ok(Math.abs(png.rgba[k] - theirs.rgba[k]) <= 1, `case ${i} byte ${k}`);
  }
});

test('a hash that does not read gives neither', async () => {
  const h = harness();
  for (const hash of ['', '010203']) {
    const ours = await h.ok('photo_placeholder', { hash });
    assert.equal(ours.tone, null);
    assert.equal(ours.url, null);
  }
});
