// Placeholder hashes against the published ThumbHash implementation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { rgbaToThumbHash, thumbHashToAverageRGBA, thumbHashToRGBA } from 'thumbhash';
import { hex, rand, randInt, unhex, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 300;

// A picture with some structure (gradients and blocks) plus noise, so that the
// AC terms are not all alike; `alpha` picks opaque, mixed or clear pixels.
function picture(w, h, alpha) {
  const rgba = new Uint8Array(w * h * 4);
  const noise = rand(w * h * 4);
  const [ax, ay, bx] = [randInt(0, 255), randInt(0, 255), randInt(0, 255)];
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      rgba[i] = (ax + (x * 255) / w + (noise[i] & 31)) & 255;
      rgba[i + 1] = (ay + (y * 255) / h + (noise[i + 1] & 15)) & 255;
      rgba[i + 2] = ((x ^ y) * bx + noise[i + 2]) & 255;
      rgba[i + 3] = alpha === 'opaque' ? 255 : alpha === 'clear' ? 0 : noise[i + 3] | (x & 1 ? 0 : 255);
    }
  return rgba;
}

test('encoding gives the same bytes as the published encoder', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const w = randInt(1, 100), ht = randInt(1, 100);
    const alpha = ['opaque', 'mixed', 'clear'][i % 3];
    const rgba = picture(w, ht, alpha);
    const ours = await h.ok('thumbhash_encode', { w, h: ht, rgba: hex(rgba) });
    assert.equal(ours.hash, hex(rgbaToThumbHash(w, ht, rgba)), `case ${i}: ${w}x${ht} ${alpha}`);
  }
});

test('decoding gives the same picture within one step and the same average', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const w = randInt(1, 100), ht = randInt(1, 100);
    const hash = rgbaToThumbHash(w, ht, picture(w, ht, i % 2 ? 'opaque' : 'mixed'));
    const ours = await h.ok('thumbhash_decode', { hash: hex(hash) });
    const theirs = thumbHashToRGBA(hash);
    assert.equal(ours.w, theirs.w, `case ${i}`);
    assert.equal(ours.h, theirs.h, `case ${i}`);
    const px = unhex(ours.rgba);
    assert.equal(px.length, theirs.rgba.length);
    for (let k = 0; k < px.length; k++)
      assert.ok(Math.abs(px[k] - theirs.rgba[k]) <= 1, `case ${i} byte ${k}: ${px[k]} vs ${theirs.rgba[k]}`);
    const avg = thumbHashToAverageRGBA(hash);
    const want = [avg.r, avg.g, avg.b, avg.a];
    for (let k = 0; k < 4; k++) assert.ok(Math.abs(ours.average[k] - want[k]) < 1e-12, `case ${i}`);
  }
});

test('hashes of random bytes that pass the checks decode alike', async () => {
  const h = harness();
  let decoded = 0;
  for (let i = 0; i < CASES; i++) {
    // Random bytes cut at every length; the strict length check lets at most
    // one of them through.
    const bytes = rand(25);
    for (let len = 5; len <= 25; len++) {
      const hash = bytes.slice(0, len);
      const r = await h.call('thumbhash_decode', { hash: hex(hash) });
      if (!('ok' in r)) continue;
      decoded++;
      const theirs = thumbHashToRGBA(hash);
      const px = unhex(r.ok.rgba);
      assert.equal(px.length, theirs.rgba.length, `hash ${hex(hash)}`);
      for (let k = 0; k < px.length; k++)
        assert.ok(Math.abs(px[k] - theirs.rgba[k]) <= 1, `hash ${hex(hash)} byte ${k}`);
    }
  }
  assert.ok(decoded > CASES / 2, `${decoded} of ${CASES} decoded`);
});

// The engine's cosine is the older fdlibm kernel, ours the FreeBSD one: they
// may differ in the last bit, never more.
test('the cosine is within one unit in the last place of the engine cosine', async () => {
  const h = harness();
  const xs = [0, 1e-9, Math.PI / 4, Math.PI / 2, Math.PI, 3 * Math.PI / 2, 2 * Math.PI, 7 * Math.PI];
  for (let i = 0; i < 2000; i++) xs.push(Math.random() * 7 * Math.PI);
  const ours = (await h.ok('thumbhash_cos', { xs })).cos;
  for (let i = 0; i < xs.length; i++) {
    const want = Math.cos(xs[i]);
    const ulp = Math.max(Number.EPSILON * Math.abs(want), Number.MIN_VALUE);
    assert.ok(Math.abs(ours[i] - want) <= ulp, `cos(${xs[i]}): ${ours[i]} vs ${want}`);
  }
});
