// Listing order against JavaScript's own lower-casing: every code point of a
// name is lower-cased on its own with the default (root) full mapping, the
// Turkish letters sort right after their base letters, every other
// character by its code point. Names are drawn from blocks whose case
// mappings were settled before the Unicode versions of both sides.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { needOps, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);

const TURKISH = new Map([
  [0xe7, 397], // ç
  [0x11f, 413], // ğ
  [0x131, 419], // ı
  [0x69, 420], // i
  [0xf6, 445], // ö
  [0x15f, 461], // ş
  [0xfc, 469], // ü
]);

function key(name) {
  const out = [];
  for (const ch of name) {
    for (const lower of ch.toLowerCase()) {
      const cp = lower.codePointAt(0);
      out.push(TURKISH.get(cp) ?? cp * 4);
    }
  }
  return out;
}

function compare(a, b) {
  const ka = key(a);
  const kb = key(b);
  for (let i = 0; i < Math.min(ka.length, kb.length); i++) {
    if (ka[i] !== kb[i]) return ka[i] - kb[i];
  }
  return ka.length - kb.length;
}

const RANGES = [
  [0x20, 0x7e],
  [0xa0, 0x58f], // Latin-1 to Armenian
  [0x10a0, 0x10ff], // Georgian
  [0x13a0, 0x13fd], // Cherokee
  [0x1e00, 0x1fff], // Latin Extended Additional, Greek Extended
  [0x2100, 0x218b], // letterlike symbols, number forms (Kelvin, Ohm, Roman numerals)
  [0x24b6, 0x24e9], // circled letters
  [0x2c00, 0x2d2d], // Glagolitic, Latin Extended-C, Coptic, Georgian Supplement
  [0xa640, 0xa69f], // Cyrillic Extended-B
  [0xa720, 0xa7ca], // Latin Extended-D up to Unicode 14
  [0xff01, 0xff5e], // fullwidth forms
  [0x10400, 0x1044f], // Deseret
  [0x104b0, 0x104fb], // Osage
  [0x10c80, 0x10cf2], // Old Hungarian
  [0x118a0, 0x118df], // Warang Citi
  [0x1e900, 0x1e943], // Adlam
];
const FIXED = ['İ', 'I', 'ı', 'i', 'Σ', 'ς', 'σ', 'ß', 'ẞ', 'ŉ', 'ǅ', 'ᾈ', 'K', 'Ω', 'Ç', 'Ğ', 'Ö', 'Ş', 'Ü'];

function char() {
  if (Math.random() < 0.3) return FIXED[randInt(0, FIXED.length - 1)];
  const [lo, hi] = RANGES[randInt(0, RANGES.length - 1)];
  return String.fromCodePoint(randInt(lo, hi));
}

function name() {
  let s = '';
  for (let n = randInt(0, 6); n > 0; n--) s += char();
  return s;
}

test('listing order matches a per-code-point lower-casing', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'sort_names'))) return;
  for (let round = 0; round < 40; round++) {
    // Short names over few characters, so that equal keys occur.
    const names = Array.from({ length: 200 }, name);
    const want = names.map((n, i) => [n, i]).sort((a, b) => compare(a[0], b[0]) || a[1] - b[1]);
    const got = await h.ok('sort_names', { names });
    assert.deepEqual(got.names, want.map((p) => p[0]));
  }
});

test('the examples of the listing rules', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'sort_names'))) return;
  const cases = [
    [['Ärger', 'apfel', 'Zebra'], ['apfel', 'Zebra', 'Ärger']],
    [['incir', 'ıslak', 'hurma'], ['hurma', 'ıslak', 'incir']],
    [['dağ', 'çay', 'cuma'], ['cuma', 'çay', 'dağ']],
    [['İz', 'iz', 'Iz'], ['iz', 'Iz', 'İz']],
    [['B', 'a', 'b', 'A'], ['a', 'A', 'B', 'b']],
  ];
  for (const [names, want] of cases) {
    assert.deepEqual((await h.ok('sort_names', { names })).names, want);
  }
});
