// The page's text tables and their lookups, under node's test runner.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { keyList } from './i18n-keys.mjs';
import { loadPage } from './load.mjs';

const fresh = () => loadPage('js/i18n.js')('RidezI18n');

// The base tables' keys, in their order.
const KEYS = keyList()['i18n.js'];

const PLACEHOLDER_NAMES = new Set(['n', 'name', 'size', 'done', 'total', 'owner', 'date', 'version',
  'time', 'synced', 'used', 'percent', 'path', 'item', 'limit', 'host', 'when', 'from', 'role',
  'amount', 'files', 'folders', 'count', 'to', 'device', 'cloud', 'folder', 'message', 'person',
  'kind', 'spaces', 'reason', 'until', 'i', 'error', 'doneSize', 'totalSize', 'max']);

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

test('both languages hold the same keys in the same order, and only the listed ones', () => {
  const { TABLES } = fresh();
  assert.deepEqual([...Object.keys(TABLES)], ['tr', 'en']);
  assert.deepEqual([...Object.keys(TABLES.tr)], KEYS);
  assert.deepEqual([...Object.keys(TABLES.en)], KEYS);
});

test('every text keeps the rules the page relies on', () => {
  const { TABLES } = fresh();
  for (const key of KEYS) {
    assert.match(key, /^[a-z0-9_]+\.[a-z0-9_]+(\.(one|other))?$/, key);
    const tr = TABLES.tr[key], en = TABLES.en[key];
    for (const text of [tr, en]) {
      assert.notEqual(text.trim(), '', `${key} is empty`);
      assert.doesNotMatch(text, /[<>]/, `${key} holds markup`);
      for (const name of placeholders(text)) assert.ok(PLACEHOLDER_NAMES.has(name), `${key}: {${name}}`);
      if (key !== 'pair.step2') assert.ok(!text.includes('**'), `${key} has a bold part`);
      assert.ok(!text.includes('...'), `${key} writes "..." for "…"`);
    }
    assert.deepEqual(placeholders(tr), placeholders(en), `${key}: placeholders differ`);
  }
});

test('counted keys come in pairs, the same text in Turkish', () => {
  const { TABLES } = fresh();
  for (const key of KEYS) {
    const counted = key.match(/^(.*)\.(one|other)$/);
    if (!counted) continue;
    const [, base, form] = counted;
    const other = `${base}.${form === 'one' ? 'other' : 'one'}`;
    assert.ok(KEYS.includes(other), `${key} without ${other}`);
    assert.ok(!KEYS.includes(base), `${base} stands alone beside its counted forms`);
    assert.equal(TABLES.tr[`${base}.one`], TABLES.tr[`${base}.other`], base);
    assert.ok(placeholders(TABLES.en[key]).includes('n'), key);
  }
});

test('the bold parts of "pair.step2" open and close', () => {
  const { TABLES } = fresh();
  for (const lang of ['tr', 'en']) assert.equal(TABLES[lang]['pair.step2'].split('**').length, 3, lang);
});

test('a language other than exactly "tr" or "en" is Turkish', () => {
  const i18n = fresh();
  assert.equal(i18n.current(), 'tr');
  const rows = [['de', 'tr'], ['EN', 'tr'], ['en-GB', 'tr'], ['', 'tr'], [undefined, 'tr'],
    ['en', 'en'], ['tr', 'tr']];
  for (const [next, want] of rows) {
    assert.equal(i18n.use(next), want, String(next));
    assert.equal(i18n.current(), want, String(next));
  }
});

test('lookups: language in use, Turkish fallback, the key itself', () => {
  const i18n = fresh();
  i18n.extend({ tr: { 'test.only_tr': 'yalnız Türkçe' } });
  const rows = [
    ['tr', 'signin.tab', undefined, 'Giriş yap'],
    ['en', 'signin.tab', undefined, 'Sign in'],
    ['en', 'test.only_tr', undefined, 'yalnız Türkçe'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['en', 'words.nth', undefined, 'Word {n}'],
    ['en', 'words.nth', { n: 3 }, 'Word 3'],
    ['tr', 'words.nth', { n: 3 }, '3. kelime'],
    ['en', 'pair.left', { time: '1:42' }, 'The code expires in 1:42'],
    ['en', 'pair.left', { time: '1:42', name: 'unused' }, 'The code expires in 1:42'],
    ['en', 'no.{n}', { n: 7 }, 'no.7'],
    ['en', 'ridez.upload', undefined, 'Upload'],
    ['tr', 'ridez.upload', undefined, 'Yükle'],
    ['en', 'add.done_title', { name: 'Pixel 9' }, 'Pixel 9 was added'],
    ['en', 'ridez.this_computer', { name: 'Ofis PC', item: 'unused' }, 'This computer: Ofis PC'],
  ];
  for (const [lang, key, vars, want] of rows) {
    i18n.use(lang);
    assert.equal(i18n.t(key, vars), want, `${lang} ${key}`);
  }
});

test('placeholders are filled literally, each name on the text the earlier left', () => {
  const i18n = fresh();
  i18n.extend({ tr: { 'test.fill': '{a} {b} {a} {c}' } });
  assert.equal(i18n.t('test.fill', { a: '$& $1', b: 'x' }), '$& $1 x $& $1 {c}');
  assert.equal(i18n.t('test.fill', { a: '{b}', b: 'x' }), 'x x x {c}');
  assert.equal(i18n.t('test.fill', { b: '{a}', a: 'y' }), 'y y y {c}');
  assert.equal(i18n.t('test.fill', { a: 0, b: null, c: false }), '0 null 0 false');
});

test('counted forms: ".one" only for the number 1, the count in the language\'s format', () => {
  const i18n = fresh();
  const rows = [
    ['en', 1, undefined, 'and 1 more item'],
    ['en', 2, undefined, 'and 2 more items'],
    ['en', 0, undefined, 'and 0 more items'],
    ['en', 1200, undefined, 'and 1,200 more items'],
    ['tr', 1, undefined, 've 1 öğe daha'],
    ['tr', 3, undefined, 've 3 öğe daha'],
    ['tr', 1200, undefined, 've 1.200 öğe daha'],
    ['en', 1, { n: 'one' }, 'and one more item'],
  ];
  for (const [lang, n, vars, want] of rows) {
    i18n.use(lang);
    assert.equal(i18n.count('common.more', n, vars), want, `${lang} ${n}`);
  }
});

test('counted forms of the window\'s words', () => {
  const i18n = fresh();
  const rows = [
    ['en', 'ridez.selected', 1, '1 selected'],
    ['tr', 'ridez.selected', 3, '3 seçili'],
    ['en', 'folder.items', 2, '2 items'],
    ['en', 'folder.items', 0, '0 items'],
    ['tr', 'folder.items', 1, '1 öğe'],
    ['en', 'transfers.uploading', 1200, 'Uploading 1,200 files'],
    ['tr', 'transfers.uploading', 1200, '1.200 dosya yükleniyor'],
  ];
  for (const [lang, key, n, want] of rows) {
    i18n.use(lang);
    assert.equal(i18n.count(key, n), want, `${lang} ${key} ${n}`);
  }
});

test('extend adds to the named tables only, a later entry winning', () => {
  const i18n = fresh();
  i18n.extend({ de: { 'signin.tab': 'Anmelden' }, en: { 'signin.tab': 'Log in' } });
  assert.ok(!Object.hasOwn(i18n.TABLES, 'de'));
  i18n.use('en');
  assert.equal(i18n.t('signin.tab'), 'Log in');
  i18n.use('tr');
  assert.equal(i18n.t('signin.tab'), 'Giriş yap');
  i18n.extend({ tr: { 'signin.tab': 'Gir' } });
  assert.equal(i18n.t('signin.tab'), 'Gir');
  i18n.extend({ en: { 'ridez.upload': 'Send up' } });
  assert.equal(i18n.t('ridez.upload'), 'Yükle');
  i18n.use('en');
  assert.equal(i18n.t('ridez.upload'), 'Send up');
});

// Just enough of a document for `apply`: elements with attributes and children.
function fakeDocument(marks) {
  const node = (tag, attributes = {}) => ({
    tag, attributes, children: [], textContent: '',
    getAttribute(name) { return this.attributes[name] ?? null; },
    setAttribute(name, value) { this.attributes[name] = String(value); },
    replaceChildren(...nodes) { this.children = nodes; },
  });
  const elements = marks.map((attributes) => node('span', attributes));
  return {
    elements,
    documentElement: node('html', { lang: 'tr' }),
    createTextNode: (text) => ({ text }),
    createElement: (tag) => node(tag),
    querySelectorAll(selector) {
      const name = selector.slice(1, -1);
      return elements.filter((e) => name in e.attributes);
    },
  };
}

test('apply writes the language and every marked element', () => {
  const i18n = fresh();
  i18n.use('en');
  i18n.extend({ en: { 'test.lead_bold': '**Bold** first' } });
  const doc = fakeDocument([
    { 'data-i18n': 'signin.tab' },
    { 'data-i18n-rich': 'pair.step2' },
    { 'data-i18n-rich': 'test.lead_bold' },
    { 'data-i18n-placeholder': 'signin.username', 'data-i18n-aria-label': 'signin.password' },
    { 'data-i18n-alt': 'pair.qr_alt' },
  ]);
  i18n.apply(doc);
  const [plain, rich, leadBold, field, image] = doc.elements;
  assert.equal(doc.documentElement.attributes.lang, 'en');
  assert.equal(plain.textContent, 'Sign in');
  assert.deepEqual(rich.children.map((c) => c.tag ?? 'text'), ['text', 'b', 'text']);
  assert.deepEqual(rich.children.map((c) => c.text ?? c.textContent),
    ['Tap ', 'Account › Add device', ' and read this code.']);
  assert.deepEqual(leadBold.children.map((c) => c.text ?? c.textContent), ['', 'Bold', ' first']);
  assert.equal(field.placeholder, 'User name');
  assert.equal(field.attributes['aria-label'], 'Password');
  assert.equal(image.alt, 'QR code for pairing');
});
