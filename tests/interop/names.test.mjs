// Name fitting and numbering against the rules written over node's own
// Unicode facilities (String.prototype.normalize, full case mapping,
// Intl.Segmenter graphemes, \p{White_Space}). Characters are drawn from
// scripts whose data has not changed between Unicode versions, so the two
// sides' Unicode tables agree on them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 400;

const bytes = (s) => Buffer.byteLength(s, 'utf8');
const isWs = (ch) => /^\p{White_Space}$/u.test(ch);
const isControl = (cp) => cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f);
const segmenter = new Intl.Segmenter('und', { granularity: 'grapheme' });

function trimEnd(s) {
  const a = [...s];
  while (a.length && isWs(a[a.length - 1])) a.pop();
  return a.join('');
}
function trim(s) {
  const a = [...trimEnd(s)];
  while (a.length && isWs(a[0])) a.shift();
  return a.join('');
}

function safeName(s) {
  if (bytes(s) < 1 || bytes(s) > 255 || s === '.' || s === '..') return false;
  return [...s].every((ch) => !isControl(ch.codePointAt(0)) && ch !== '/' && ch !== '\\');
}

function splitExtension(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return [name, ''];
  const after = name.slice(dot + 1);
  if (after.includes(' ') || [...after].length > 16) return [name, ''];
  return [name.slice(0, dot), name.slice(dot)];
}

function fold(name) {
  let out = '';
  for (const ch of name.normalize('NFD')) {
    if (ch === '\u0307' && out.endsWith('i')) continue;
    for (const u of ch.toUpperCase()) out += u.toLowerCase();
  }
  return out.normalize('NFC');
}

function wholeGraphemes(text, limit) {
  let end = 0;
  for (const { segment } of segmenter.segment(text)) {
    if (end + bytes(segment) > limit) break;
    end += bytes(segment);
  }
  return Buffer.from(text, 'utf8').subarray(0, end).toString('utf8');
}

function cutChars(s, room) {
  let out = '';
  for (const ch of s) {
    if (bytes(out) + bytes(ch) > room) break;
    out += ch;
  }
  return out;
}

function fitName(text, whole) {
  const mapped = [...text]
    .map((ch) => (isControl(ch.codePointAt(0)) || ch === '/' || ch === '\\' ? '_' : ch))
    .join('');
  const t = trim(mapped);
  if (!t || t === '.' || t === '..') return null;
  if (bytes(t) <= 246) return t;
  let c = t.normalize('NFC');
  if (bytes(c) > 246) {
    const [stem, ext] = whole ? [c, ''] : splitExtension(c);
    const room = 246 - bytes(ext);
    let s = trimEnd(wholeGraphemes(stem, room));
    if (!s) s = trimEnd(cutChars(stem, room));
    c = s + ext;
  }
  return safeName(c) ? c : null;
}

function numberedName(name, siblings, whole) {
  if (!safeName(name)) return { err: 'Format' };
  const taken = new Set(siblings.map(fold));
  if (!taken.has(fold(name))) return { ok: { name } };
  const [stem, ext] = whole ? [name, ''] : splitExtension(name);
  let base = stem;
  let found = null;
  if (stem.endsWith(')')) {
    const open = stem.slice(0, -1).lastIndexOf(' (');
    if (open >= 0) {
      const digits = stem.slice(open + 2, -1);
      const before = stem.slice(0, open);
      if (/^[1-9][0-9]{0,5}$/.test(digits) && before && !/^\p{White_Space}+$/u.test(before)) {
        base = before;
        found = Number(digits);
      }
    }
  }
  const first = found === null ? 2 : Math.min(found + 1, 1000000);
  for (let n = first; n <= first + taken.size; n++) {
    const suffix = ` (${n})${ext}`;
    const candidate = trimEnd(cutChars(base, Math.max(0, 255 - bytes(suffix)))) + suffix;
    if (safeName(candidate) && !taken.has(fold(candidate))) return { ok: { name: candidate } };
  }
  return { err: 'Refused' };
}

// Pieces that exercise the rules: separators, white space inside and outside
// ASCII, control characters, case pairs that fold specially, combining marks,
// and clusters of several code points.
const PIECES = [
  'a', 'b', 'Z', 'x', '7', '0', ' ', ' ', '.', '.', '(', ')', ' (', ' (3)', ' (999999)', '/',
  '\\', '\t', '\n', '\u0085', '\u00a0', '\u2003', '\u3000', '\u007f', 'ß', 'ẞ', 'İ', 'ı', 'i', 'I',
  '\u0307', 'é', 'e\u0301', '\u0301', '\u0345', 'Σ', 'σ', 'ς', 'ﬃ', 'ǅ', 'ŉ', 'Ж', 'ж', 'ö', 'Ö',
  '漢', '각', '\u1100\u1161\u11a8', '👍', '👍🏽', '👩\u200d💻', '🇩🇪', '🇫🇷', '.txt', '.JPG', '.tar.gz',
];

function randomText(items) {
  let s = '';
  for (let i = 0; i < items; i++) s += PIECES[randInt(0, PIECES.length - 1)];
  return s;
}

function variants(name) {
  const [stem, ext] = splitExtension(name);
  return [
    name,
    name.toUpperCase(),
    name.toLowerCase(),
    name.normalize('NFD'),
    name.replace(/[İı]/g, 'i').replace(/ß/g, 'SS'),
    `${stem} (2)${ext}`,
    `${stem.toUpperCase()} (3)${ext}`,
    `${name} (2)`,
    randomText(randInt(1, 6)),
  ];
}

test('fit_name agrees on short and long texts', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const text = randomText(i % 2 ? randInt(0, 12) : randInt(60, 200));
    const folder = Math.random() < 0.5;
    const { name } = await h.ok('fit_name', { text, folder });
    assert.equal(name, fitName(text, folder), JSON.stringify({ text, folder }));
  }
});

test('numbered_name agrees among siblings that fold alike', async () => {
  const h = harness();
  for (let i = 0; i < CASES; i++) {
    const name = fitName(randomText(i % 4 ? randInt(1, 10) : randInt(80, 160)), false) ?? 'n';
    const pool = variants(name);
    const siblings = pool.filter(() => Math.random() < 0.6);
    const folder = Math.random() < 0.5;
    const got = await h.call('numbered_name', { name, siblings, folder });
    assert.deepEqual(got, numberedName(name, siblings, folder), JSON.stringify({ name, siblings }));
  }
});
