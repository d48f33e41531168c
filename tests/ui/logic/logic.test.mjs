// The page's logic for sizes, suffixes, files, the file list, devices, changes
// and sync folders, under node's test runner, in both languages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPage } from './load.mjs';

function page(lang = 'tr') {
  const get = loadPage('js/i18n.js', 'js/logic.js');
  get('RidezI18n').use(lang);
  return get('RidezLogic');
}

// Plain copies, so values made in the page's own context compare deeply.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('sizes are written in steps of 1000 with the language\'s decimal mark, exact halves upward', () => {
  const cases = [
    [0, '0 B', '0 B'],
    [999, '999 B', '999 B'],
    [1150, '1,2 KB', '1.2 KB'],
    [21500, '21,5 KB', '21.5 KB'],
    [184000, '184 KB', '184 KB'],
    [2400000, '2,4 MB', '2.4 MB'],
    [38600000, '38,6 MB', '38.6 MB'],
    [212000000, '212 MB', '212 MB'],
    [999500, '1000 KB', '1000 KB'],
    [1000000000, '1 GB', '1 GB'],
    [99960, '100 KB', '100 KB'],
    [2 ** 50, '1126 TB', '1126 TB'],
    [-1, '—', '—'],
    [NaN, '—', '—'],
    [Infinity, '—', '—'],
    ['12', '—', '—'],
  ];
  const tr = page('tr');
  const en = page('en');
  for (const [bytes, inTr, inEn] of cases) {
    assert.equal(tr.formatSize(bytes), inTr, String(bytes));
    assert.equal(en.formatSize(bytes), inEn, String(bytes));
  }
});

// Every place that writes a size says it one way: the sidebar's use, the
// storage sheet's lines, a member's limit and the family pool.
test('one size format for the sidebar, the storage sheet, limits and the pool', () => {
  const GiB = 2 ** 30;
  const cases = [
    // bytes, Turkish, English
    [0, '0 B', '0 B'],
    [45, '45 B', '45 B'],
    [21 * 10 ** 6, '21 MB', '21 MB'],
    [21428224, '21,4 MB', '21.4 MB'],
    [10 * GiB, '10,7 GB', '10.7 GB'],
    [2 * 10 ** 12, '2 TB', '2 TB'],
  ];
  for (const lang of ['tr', 'en']) {
    const L = page(lang);
    for (const [bytes, inTr, inEn] of cases) {
      const size = lang === 'tr' ? inTr : inEn;
      for (const [limit, limitText] of cases.slice(2).map(([b, t, e]) => [b, lang === 'tr' ? t : e])) {
        const line = `${size} / ${limitText}`;
        assert.equal(L.usage(bytes, limit).text, line, `${lang} usage ${bytes} ${limit}`);
        assert.equal(L.poolText({ used: bytes, reserved: 0, limit }), line, `${lang} pool ${bytes} ${limit}`);
        const sheet = L.storageLines({ used: bytes, limit }, null, Date.now()).lines[0];
        assert.equal(sheet.endsWith(`: ${line}`), true, `${lang} sheet ${sheet}`);
      }
      assert.equal(L.formatSize(bytes), size);
      assert.equal(L.memberUsage({ used: 0, limit: bytes }).endsWith(size), true, `${lang} limit ${bytes}`);
    }
  }
});

test('storage use, percents and countdowns', () => {
  const tr = page('tr');
  const en = page('en');
  assert.deepEqual(plain(tr.usage(620000000, 1000000000)), { text: '620 MB / 1 GB', percent: 62 });
  assert.deepEqual(plain(en.usage(620000000, 1000000000)), { text: '620 MB / 1 GB', percent: 62 });
  assert.deepEqual(plain(tr.usage(500000000, 12000000000)), { text: '500 MB / 12 GB', percent: 4 });
  assert.equal(tr.usage(1, 0), null);
  assert.equal(tr.usage(NaN, 10), null);
  assert.equal(tr.usage(2000000000, 1000000000).percent, 100);

  for (const [done, total, inTr, inEn] of [
    [42, 100, '%42', '42%'], [5, 0, '%0', '0%'], [999, 1000, '%99', '99%'], [300, 100, '%100', '100%'],
  ]) {
    assert.equal(tr.percent(done, total), inTr);
    assert.equal(en.percent(done, total), inEn);
  }
  for (const [ms, text] of [[102000, '1:42'], [-5, '0:00'], [1, '0:01'], [90000, '1:30'], [0, '0:00']]) {
    assert.equal(tr.countdown(ms), text, String(ms));
  }
  assert.equal(tr.people(6), '6 kişi');
  assert.equal(tr.people(undefined), '0 kişi');
  assert.equal(en.people(1), '1 person');
  assert.equal(en.people(5), '5 people');
});

test('Turkish suffixes follow the last sound of the name; English keeps the name', () => {
  const tr = page('tr');
  const en = page('en');
  const locatives = {
    'MacBook Pro': "MacBook Pro'da", 'Ofis PC': "Ofis PC'de", 'iPhone 17': "iPhone 17'de",
    'Sunucu 3': "Sunucu 3'te", 'Pixel 40': "Pixel 40'ta", 'Galaxy S10': "Galaxy S10'da",
    'Mutfak tableti': "Mutfak tableti'de", Kitap: "Kitap'ta", "morun'un iPad'i": "morun'un iPad'i'de",
    'Sunucu 60': "Sunucu 60'ta", 'Sunucu 100': "Sunucu 100'de", 'Sunucu 1000': "Sunucu 1000'de",
    'Sunucu 0': "Sunucu 0'da", 'Sunucu 007': "Sunucu 007'de", 'Sunucu 2100': "Sunucu 2100'de",
    'Sunucu 20000': "Sunucu 20000'de", 'Sunucu 90': "Sunucu 90'da", 'TV': "TV'de", 'Ev  ': "Ev  'de", '': "'de",
  };
  for (const [name, text] of Object.entries(locatives)) assert.equal(tr.locative(name), text, name);

  const forms = [
    // name, genitive, dative, ablative
    ['varek', "varek'in", "varek'e", "varek'ten"],
    ['morun', "morun'un", "morun'a", "morun'dan"],
    ['Masa', "Masa'nın", "Masa'ya", "Masa'dan"],
    ['Ütü', "Ütü'nün", "Ütü'ye", "Ütü'den"],
    ['Ofis PC', "Ofis PC'nin", "Ofis PC'ye", "Ofis PC'den"],
    ['24 Kasım', "24 Kasım'ın", "24 Kasım'a", "24 Kasım'dan"],
    ['3 Mart 2027', "3 Mart 2027'nin", "3 Mart 2027'ye", "3 Mart 2027'den"],
  ];
  for (const [name, gen, dat, abl] of forms) {
    assert.equal(tr.genitive(name), gen, name);
    assert.equal(tr.dative(name), dat, name);
    assert.equal(tr.ablative(name), abl, name);
  }
  assert.equal(tr.dative('18 Aralık'), "18 Aralık'a");
  assert.equal(en.genitive('varek'), "varek's");
  assert.equal(en.dative('24 November'), '24 November');
  assert.equal(en.ablative('varek'), 'varek');
});

test('badges take the extension in Turkish casing; icon kinds take it in plain A to Z', () => {
  const tr = page('tr');
  const en = page('en');
  const badges = [
    ['Teklif-2026.pdf', 'PDF', 'red'], ['Bütçe.XLSX', 'XLSX', 'green'], ['Sunum.key', 'KEY', 'orange'],
    ['README', 'DOSY', 'gray'], ['.env', 'DOSY', 'gray'], ['nokta.', 'DOSY', 'gray'],
    ['arşiv.tar.gz', 'GZ', 'sand'], ['Rapor.pages', 'PAGE', 'blue'], ['Bütçe 2026.numbers', 'DOSY', 'green'],
    ['x.zip', 'ZİP', 'sand'], ['IMG_0001.HEIC', 'HEIC', 'gray'], ['foto.heic', 'HEİC', 'teal'],
    ['film.MOV', 'MOV', 'purple'], ['not.md', 'MD', 'gray'],
  ];
  for (const [name, label, tone] of badges) assert.deepEqual(plain(tr.badge(name)), { label, tone }, name);
  assert.deepEqual(plain(en.badge('README')), { label: 'FILE', tone: 'gray' });
  assert.deepEqual(plain(en.badge('x.zip')), { label: 'ZIP', tone: 'sand' });
  assert.deepEqual(plain(en.badge('core.BIN')), plain(en.badge('core.bin')));
  assert.equal(en.badge('core.bin').label, 'BIN');

  const kinds = [
    [{ name: 'Teklif.PDF' }, { ext: 'pdf' }], [{ name: 'arşiv.tar.gz' }, { ext: 'gz' }],
    [{ name: 'Bütçe 2026.numbers' }, { ext: 'numbers' }], [{ name: 'README' }, { ext: '' }],
    [{ name: '.bashrc' }, { ext: '' }], [{ name: 'nokta.' }, { ext: '' }], [{ name: 'a.c++' }, { ext: 'c++' }],
    [{ name: 'x.çizim' }, null], [{ name: 'x.a b' }, null], [{ name: `x.${'a'.repeat(17)}` }, null],
    [{ name: `x.${'a'.repeat(16)}` }, { ext: 'a'.repeat(16) }], [{ name: 'Belgeler', folder: true }, { folder: true }],
  ];
  for (const [entry, kind] of kinds) assert.deepEqual(plain(tr.iconKind(entry)), kind, entry.name);

  assert.equal(tr.iconKey({ folder: true }, 64, 1), '/@64x1');
  assert.equal(tr.iconKey({ ext: 'pdf' }, 20, 2), '.pdf@20x2');
  assert.equal(tr.iconKey({ ext: '' }, 20, 2), '.@20x2');
  assert.notEqual(tr.iconKey({ ext: 'folder' }, 64, 1), tr.iconKey({ folder: true }, 64, 1));
});

const NAMED = [
  { id: 'f1', name: 'Rapor 10.pdf' }, { id: 'f2', name: 'rapor 2.pdf' }, { id: 'f3', name: 'İş planı.txt' },
  { id: 'f4', name: 'ılık.txt' }, { id: 'f5', name: 'Işık.txt' }, { id: 'f6', name: 'inek.txt' },
  { id: 'f7', name: 'Çanta.txt' }, { id: 'f8', name: 'cam.txt' }, { id: 'f9', name: 'Şubat.txt' },
  { id: 'f10', name: 'sabah.txt' }, { id: 'd1', name: 'Zarf', folder: true }, { id: 'd2', name: 'Arşiv', folder: true },
];
const BY_NAME = ['Arşiv', 'Zarf', 'cam.txt', 'Çanta.txt', 'ılık.txt', 'Işık.txt', 'inek.txt', 'İş planı.txt',
  'rapor 2.pdf', 'Rapor 10.pdf', 'sabah.txt', 'Şubat.txt'];

// A few fixed reorderings of a list: as given, reversed, and interleaved.
function orders(items) {
  const rotated = (k) => items.map((_, i) => items[(i * 5 + k) % items.length]);
  return [items, [...items].reverse(), rotated(3), rotated(7)];
}

test('names sort by the Turkish alphabet with numbers by value, folders first, whatever the input order', () => {
  const L = page('tr');
  for (const input of orders(NAMED)) {
    const before = input.map((e) => e.id);
    assert.deepEqual(L.sortEntries(input, { sort: 'name', dir: 'asc' }).map((e) => e.name), BY_NAME);
    assert.deepEqual(input.map((e) => e.id), before, 'the given list stays as it was');
    const down = L.sortEntries(input, { sort: 'name', dir: 'desc' }).map((e) => e.name);
    assert.deepEqual(down, ['Zarf', 'Arşiv', ...BY_NAME.slice(2).reverse()]);
  }
  assert.deepEqual(L.sortEntries(NAMED, { sort: 'colour' }).map((e) => e.name), BY_NAME);
  assert.deepEqual(L.sortEntries(NAMED, null).map((e) => e.name), BY_NAME);
  assert.ok(L.compareNames('ılık', 'inek') < 0);
  assert.equal(L.compareNames('RAPOR', 'rapor'), 0);
  assert.equal(L.compareNames(undefined, ''), 0);

  // Equal names keep one order however they come: by name, then by id.
  const twins = [{ id: 'b', name: 'a.txt' }, { id: 'a', name: 'A.txt' }, { id: 'c', name: 'a.txt' }];
  for (const input of orders(twins)) {
    assert.deepEqual(L.sortEntries(input, {}).map((e) => e.id), ['a', 'b', 'c']);
    assert.deepEqual(L.sortEntries(input, { dir: 'desc' }).map((e) => e.id), ['a', 'b', 'c']);
  }
});

test('time and size orders keep folders first and break ties by name in both directions', () => {
  const L = page('tr');
  const entries = [
    { id: '1', name: 'Küçük.txt', size: 10, modifiedMs: 300 },
    { id: '2', name: 'Büyük.mov', size: 900, modifiedMs: 100 },
    { id: '3', name: 'Orta.pdf', size: 400, modifiedMs: 200 },
    { id: '4', name: 'Aynı.txt', size: 400, modifiedMs: 200 },
    { id: '5', name: 'Eski klasör', folder: true, modifiedMs: 50 },
    { id: '6', name: 'Yeni klasör', folder: true, modifiedMs: 500 },
  ];
  const cases = [
    ['when', 'asc', ['Eski klasör', 'Yeni klasör', 'Büyük.mov', 'Aynı.txt', 'Orta.pdf', 'Küçük.txt']],
    ['when', 'desc', ['Yeni klasör', 'Eski klasör', 'Küçük.txt', 'Aynı.txt', 'Orta.pdf', 'Büyük.mov']],
    ['size', 'asc', ['Eski klasör', 'Yeni klasör', 'Küçük.txt', 'Aynı.txt', 'Orta.pdf', 'Büyük.mov']],
    ['size', 'desc', ['Eski klasör', 'Yeni klasör', 'Büyük.mov', 'Aynı.txt', 'Orta.pdf', 'Küçük.txt']],
  ];
  for (const [sort, dir, names] of cases) {
    for (const input of orders(entries)) {
      assert.deepEqual(L.sortEntries(input, { sort, dir }).map((e) => e.name), names, `${sort} ${dir}`);
    }
  }
  const missing = [{ id: 'x', name: 'b' }, { id: 'y', name: 'a', size: 5, modifiedMs: 5 }];
  assert.deepEqual(L.sortEntries(missing, { sort: 'size' }).map((e) => e.name), ['b', 'a']);
  assert.deepEqual(L.sortEntries(missing, { sort: 'when' }).map((e) => e.name), ['b', 'a']);
});

test('column clicks turn the order; the sorted column is announced', () => {
  const L = page('tr');
  let view = { layout: 'grid', sort: 'name', dir: 'asc' };
  const steps = [['size', 'size', 'asc'], ['size', 'size', 'desc'], ['size', 'size', 'asc'], ['when', 'when', 'asc'],
    ['when', 'when', 'desc'], ['name', 'name', 'asc']];
  for (const [column, sort, dir] of steps) {
    view = L.nextSort(view, column);
    assert.deepEqual(plain(view), { layout: 'grid', sort, dir }, column);
  }
  assert.equal(L.nextSort(view, 'added'), view);
  assert.equal(L.ariaSort({ sort: 'size', dir: 'desc' }, 'size'), 'descending');
  assert.equal(L.ariaSort({ sort: 'size', dir: 'up' }, 'size'), 'ascending');
  assert.equal(L.ariaSort({ sort: 'size', dir: 'desc' }, 'name'), 'none');
});

// A storage object like the page's: text values, and it may refuse.
function storage(items = {}, { refuse = false } = {}) {
  const kept = { ...items };
  return {
    kept,
    getItem(key) {
      if (refuse) throw new Error('refused');
      return Object.hasOwn(kept, key) ? kept[key] : null;
    },
    setItem(key, value) {
      if (refuse) throw new Error('full');
      kept[key] = String(value);
    },
  };
}

test('the kept layout and order are read back, and anything unusable gives list, name, ascending', () => {
  const L = page('tr');
  const DEFAULT = { layout: 'list', sort: 'name', dir: 'asc' };
  const cases = [
    [{}, DEFAULT],
    [{ 'files-layout': 'grid' }, { layout: 'grid', sort: 'name', dir: 'asc' }],
    [{ 'files-layout': 'grid', 'files-view': '{"layout":"list","sort":"when","dir":"desc"}' },
      { layout: 'list', sort: 'when', dir: 'desc' }],
    [{ 'files-view': '{"layout":"grid","sort":"size","dir":"asc"}' }, { layout: 'grid', sort: 'size', dir: 'asc' }],
    [{ 'files-view': '{not json', 'files-layout': 'grid' }, DEFAULT],
    [{ 'files-view': '{"layout":"tiles","sort":"colour","dir":1}' }, DEFAULT],
    [{ 'files-view': 'null', 'files-layout': 'grid' }, { layout: 'grid', sort: 'name', dir: 'asc' }],
    [{ 'files-view': '"grid"', 'files-layout': 'grid' }, { layout: 'grid', sort: 'name', dir: 'asc' }],
    [{ 'files-view': '{"sort":"when"}', 'files-layout': 'grid' }, { layout: 'list', sort: 'when', dir: 'asc' }],
  ];
  for (const [items, view] of cases) assert.deepEqual(plain(L.readView(storage(items))), view, JSON.stringify(items));
  assert.deepEqual(plain(L.readView(storage({ 'files-layout': 'grid' }, { refuse: true }))), DEFAULT);
  assert.deepEqual(plain(L.readView(null)), DEFAULT);
  assert.deepEqual(plain(L.readView(undefined)), DEFAULT);
});

test('saving the view writes exactly layout, sort and dir, and says when storage refused', () => {
  const L = page('tr');
  const kept = storage();
  assert.equal(L.saveView(kept, { layout: 'grid', sort: 'size', dir: 'asc', query: 'x', ids: [1] }), true);
  assert.equal(kept.kept['files-view'], '{"layout":"grid","sort":"size","dir":"asc"}');
  assert.deepEqual(Object.keys(kept.kept), ['files-view']);
  assert.equal(L.saveView(kept, { layout: 'tiles', sort: 'when', dir: 'desc' }), true);
  assert.equal(kept.kept['files-view'], '{"layout":"list","sort":"when","dir":"desc"}');
  assert.deepEqual(plain(L.readView(kept)), { layout: 'list', sort: 'when', dir: 'desc' });
  assert.equal(L.saveView(storage({}, { refuse: true }), { layout: 'grid', sort: 'name', dir: 'asc' }), false);
  assert.equal(L.saveView(null, { layout: 'grid' }), false);
});

test('the filter finds names by Turkish lowering and by plain lowering', () => {
  for (const lang of ['tr', 'en']) {
    const L = page(lang);
    const entries = [{ name: 'İşler' }, { name: 'Fatura ISITMA' }, { name: 'Kordon.jpg' }, { name: 'IMG_0001.JPG' }];
    const found = (q) => L.filter(entries, q).map((e) => e.name);
    assert.deepEqual(found('iş'), ['İşler']);
    assert.deepEqual(found('İŞ'), ['İşler']);
    assert.deepEqual(found('ısıt'), ['Fatura ISITMA']);
    assert.deepEqual(found('img'), ['IMG_0001.JPG']);
    assert.deepEqual(found(' IMG_0001 '), ['IMG_0001.JPG']);
    assert.deepEqual(found('ımg'), ['IMG_0001.JPG']);
    assert.deepEqual(found('.JPG'), ['Kordon.jpg', 'IMG_0001.JPG']);
    assert.deepEqual(found('yok'), []);
    assert.equal(L.filter(entries, '  '), entries);
    assert.equal(L.filter(entries, undefined), entries);
  }
});

test('clicks, opening, thumbnails and the lines of cards and folders', () => {
  const L = page('tr');
  const en = page('en');
  assert.equal(L.clickAction({ name: 'a.pdf' }, true), 'none');
  assert.equal(L.clickAction({ name: 'Yeni', folder: true, localOnly: true }, false), 'none');
  assert.equal(L.clickAction({ name: 'Yeni', folder: true }, false), 'folder');
  assert.equal(L.clickAction({ name: 'a.pdf' }, false), 'file');
  assert.equal(L.afterOpen('no_app'), 'save');
  assert.equal(L.afterOpen('opening'), 'wait');

  for (const [entry, yes] of [
    [{ mediaType: 'image/jpeg' }, true], [{ mediaType: 'image/heic' }, true], [{ mediaType: 'image/bmp' }, true],
    [{ mediaType: 'image/svg+xml' }, false], [{ mediaType: 'image/JPEG' }, false], [{}, false],
    [{ mediaType: 'image/png', folder: true }, false],
  ]) assert.equal(L.hasThumb(entry), yes, JSON.stringify(entry));
  assert.equal(L.thumbKey({ id: 'n1', modifiedMs: 1700, size: 42 }), 'n1:1700:42');
  assert.notEqual(L.thumbKey({ id: 'n1', modifiedMs: 1700, size: 43 }), L.thumbKey({ id: 'n1', modifiedMs: 1700, size: 42 }));
  assert.equal(L.cardLine({ size: 2400000, modifiedMs: 0 }, Date.now()), '2,4 MB · —');

  assert.equal(L.folderLine({ items: 0 }), 'Boş');
  assert.equal(L.folderLine({ items: 24 }), '24 öğe');
  assert.equal(L.folderLine({ items: 0, pending: true }), 'Bağlantı bekleniyor');
  assert.equal(L.folderLine({}), '');
  assert.equal(en.folderLine({ items: 1 }), '1 item');
});

test('transfer lines tell the state, and the amounts when the size is known', () => {
  const tr = page('tr');
  const en = page('en');
  const running = { kind: 'upload', state: 'running', done: 18000000, total: 41000000 };
  assert.equal(tr.transferLine(running), 'Şifreleniyor ve yükleniyor · 18 MB / 41 MB');
  assert.equal(en.transferLine(running), 'Encrypting and uploading · 18 MB / 41 MB');
  assert.equal(tr.transferLine({ kind: 'upload', state: 'running', done: 5, total: 0 }), 'Şifreleniyor ve yükleniyor');
  assert.equal(tr.transferLine({ kind: 'download', state: 'failed', message: 'Alan doldu.' }), 'Alan doldu.');
  const cases = [
    [{ kind: 'download', state: 'failed' }, 'transfer.failed'],
    [{ kind: 'upload', state: 'done', already: true }, 'transfer.already'],
    [{ kind: 'upload', state: 'done' }, 'transfer.uploaded'],
    [{ kind: 'download', state: 'done' }, 'transfer.downloaded'],
    [{ kind: 'open', state: 'done' }, 'transfer.opened'],
    [{ kind: 'open', state: 'queued' }, 'transfer.queued'],
    [{ kind: 'upload', state: 'waiting' }, 'transfer.waiting'],
    [{ kind: 'open', state: 'running' }, 'transfer.downloading'],
  ];
  const get = loadPage('js/i18n.js', 'js/logic.js');
  const L = get('RidezLogic');
  const I = get('RidezI18n');
  for (const [transfer, key] of cases) assert.equal(L.transferLine(transfer), I.t(key), key);
  assert.equal(tr.transferLine({ kind: 'download', state: 'done' }), 'İndirildi');
  assert.equal(tr.transferLine({ kind: 'open', state: 'done' }), 'Açıldı');
  assert.equal(en.transferLine({ kind: 'upload', state: 'waiting' }),
    'Waiting for the connection; it will go on where it stopped');
  // The lines stand one under another in the panel: each begins as a sentence.
  for (const L of [tr, en]) {
    for (const transfer of [running, ...cases.map(([one]) => one)]) {
      const line = L.transferLine(transfer);
      assert.equal(line[0], line[0].toLocaleUpperCase(L === tr ? 'tr' : 'en'), line);
    }
  }
});

test('questions before deleting, and lists of names', () => {
  const L = page('tr');
  const en = page('en');
  assert.deepEqual(plain(L.deleteText([{ name: 'Kira.pdf' }])), {
    title: '“Kira.pdf” kalıcı olarak silinsin mi?',
    text: 'Dosya ve bütün sürümleri bütün cihazlarından silinir. Bu geri alınamaz.',
    names: [],
  });
  const three = L.deleteText([{ name: 'a' }, { name: 'b', folder: true }, { name: 'c' }]);
  assert.equal(three.title, 'Kalıcı olarak silinsin mi?');
  assert.deepEqual(plain(three.names), ['a', 'b', 'c']);
  assert.match(en.deleteText([{ name: 'a' }, { name: 'b' }]).text, /^2 items /);
  const seven = ['1', '2', '3', '4', '5', '6', '7'];
  const empty = L.emptyTrashText(seven.map((name) => ({ name })));
  assert.equal(empty.title, 'Çöp kutusu boşaltılsın mı?');
  assert.match(empty.text, /^Çöpteki 7 öğe/);
  assert.deepEqual(plain(empty.names), seven);
  assert.deepEqual(plain(L.someNames(seven)), { names: ['1', '2', '3', '4', '5'], more: 've 2 öğe daha' });
  assert.deepEqual(plain(L.someNames([])), { names: [], more: '' });
  assert.deepEqual(plain(L.someNames(seven, 7)), { names: seven, more: '' });
  assert.deepEqual(plain(en.someNames(seven, 6)), { names: seven.slice(0, 6), more: 'and 1 more item' });
});

test('device lines: where the last change was made', () => {
  const L = page('tr');
  const en = page('en');
  const cases = [
    [{ pending: true, thisDevice: true }, 'Bağlantı bekleniyor', null],
    [{ thisDevice: true, device: 'iPhone 17' }, 'Bu bilgisayarda', null],
    [{ removedDevice: true }, 'Kaldırılmış bir cihazda', null],
    [{ device: 'iPhone 17' }, "iPhone 17'de", 'On iPhone 17'],
    [{ person: 'morun', personChecked: true, deviceKind: 'iphone', device: 'X' }, 'morun · iPhone', 'morun · iPhone'],
    [{ person: 'morun', personChecked: false }, 'morun (doğrulanmamış ad)', 'morun (name not verified)'],
    [{ person: 'morun', deviceKind: 'toaster' }, 'morun · Cihaz', 'morun · Device'],
    [{}, '', ''],
  ];
  for (const [entry, inTr, inEn] of cases) {
    assert.equal(L.deviceLine(entry), inTr, JSON.stringify(entry));
    if (inEn !== null) assert.equal(en.deviceLine(entry), inEn, JSON.stringify(entry));
  }
  assert.equal(L.deviceKind('web'), 'Tarayıcı');
  assert.equal(en.deviceKind('web'), 'Browser');
  assert.equal(L.deviceKind(undefined), 'Cihaz');
  assert.equal(L.deviceRowLine({ kind: 'mac' }), 'Mac · kovra Ridez');
  assert.equal(L.deviceRowLine({}), 'Cihaz · kovra Ridez');
  assert.equal(L.deviceRowName({ name: 'Pixel 9' }), 'Pixel 9');
  assert.equal(L.deviceRowName({ name: '' }), 'Adı okunamayan cihaz');
  assert.deepEqual(plain(L.removalNote('already', 'iPhone 17')), { text: 'iPhone 17 zaten çıkarılmıştı.', tone: 'info' });
  assert.deepEqual(plain(L.removalNote('removed', 'iPhone 17')), { text: 'iPhone 17 hesaptan çıkarıldı.', tone: 'ok' });
  assert.equal(L.moveTitle([{ name: 'Kira.pdf' }]), '“Kira.pdf” nereye taşınsın?');
  assert.equal(L.moveTitle([{ name: 'a' }, { name: 'b' }]), '2 öğe nereye taşınsın?');
  assert.equal(en.moveTitle([{ name: 'a' }, { name: 'b' }]), 'Where should 2 items go?');
});

test('versions and restore outcomes', () => {
  const L = page('tr');
  const cases = [
    [{ size: 2400000, device: 'iPhone 17' }, "2,4 MB · iPhone 17'de"],
    [{ size: 184000, thisDevice: true }, '184 KB · Bu bilgisayarda'],
    [{ size: 0 }, '0 B'],
    [{ size: 2400000, person: 'morun', personChecked: true, deviceKind: 'android' }, '2,4 MB · morun · Android'],
  ];
  for (const [version, line] of cases) assert.equal(L.versionLine(version), line);
  assert.equal(L.restoredLine({ restored: true }, Date.now()), 'Daha eski bir sürümden geri getirildi');
  assert.equal(L.restoredLine({ restoredFromMs: 5 }, Date.now()), '');
  const get = loadPage('js/i18n.js', 'js/logic.js');
  const all = get('RidezLogic');
  const I = get('RidezI18n');
  const outcomes = [['done', 'ok'], ['changed', 'warn'], ['already_current', 'info'], ['version_gone', 'warn'],
    ['file_gone', 'bad']];
  for (const [outcome, tone] of outcomes) {
    assert.deepEqual(plain(all.restoreNote(outcome)), { text: I.t(`versions.${outcome}`), tone }, outcome);
  }
  assert.deepEqual(plain(L.restoreNote('done')), {
    text: 'Geri getirildi. Bu bilgisayarda yapılan bir değişiklik olarak bütün cihazlarına gidiyor.', tone: 'ok',
  });
  assert.deepEqual(plain(L.restoreNote('toString')), { text: 'Geri getirilemedi.', tone: 'bad' });
});

test('dropped and waiting changes are told one kind at a time', () => {
  const L = page('tr');
  const en = page('en');
  const dropped = [
    [{ kind: 'rename', name: 'Telefon.txt', reason: 'changed' },
      '“Telefon.txt” yeniden adlandırılmadı. Başka bir cihazda önce değişti; onun değişikliği kaldı ve liste güncellendi.'],
    [{ kind: 'move', name: 'Rapor.pdf', reason: 'not_found' },
      '“Rapor.pdf” taşınmadı. Başka bir cihazda silinmiş ya da taşınmış; liste güncellendi.'],
    [{ kind: 'trash', name: 'b.txt', reason: 'teapot' }, '“b.txt” çöpe atılmadı. Sunucu kabul etmedi; liste güncellendi.'],
  ];
  for (const [change, text] of dropped) assert.equal(L.droppedText(change), text);
  assert.equal(en.droppedText({ kind: 'create_folder', name: 'Yeni', reason: 'cycle' }),
    'The folder “Yeni” was not made. A folder cannot be moved into itself.');
  assert.equal(L.droppedText({ kind: 'explode', name: 'x', reason: 'exists' }),
    L.droppedText({ kind: 'rename', name: 'x', reason: 'changed' }));
  assert.equal(L.droppedText({ kind: 'move', name: 'x', reason: 'not_a_folder' }),
    L.droppedText({ kind: 'move', name: 'x', reason: 'parent_not_found' }));
  // A name that reorders text around it shows its controls as marks.
  assert.equal(en.droppedText({ kind: 'trash', name: 'a\u202Etxt.exe', reason: 'teapot' }),
    en.droppedText({ kind: 'trash', name: 'a<U+202E>txt.exe', reason: 'teapot' }));
  assert.equal(en.changeNote({ renamed: [{ from: 'a\u2066b', to: 'c' }] }).text,
    en.changeNote({ renamed: [{ from: 'a<U+2066>b', to: 'c' }] }).text);

  assert.deepEqual(plain(L.changeNote({ queued: 2 })), {
    text: 'Bağlantı yok: 2 değişiklik bekliyor ve bağlantı gelince sırayla gönderilecek.', tone: 'info',
  });
  assert.equal(L.changeNote({ dropped: [], queued: 0, renamed: [] }), null);
  assert.equal(L.changeNote(3), null);
  assert.equal(L.changeNote(null), null);
  assert.deepEqual(plain(L.changeNote({ renamed: [{ from: 'Rapor.pdf', to: 'Rapor (2).pdf' }] })), {
    text: '“Rapor.pdf”, hedef klasörde “Rapor (2).pdf” adını aldı.', tone: 'info',
  });
  const both = L.changeNote({ dropped: [dropped[0][0], dropped[1][0]], queued: 4 });
  assert.deepEqual(plain(both), { text: `${dropped[0][1]} ${dropped[1][1]}`, tone: 'warn' });
  assert.equal(L.pendingLine(0), '');
  assert.equal(L.pendingLine(3), '3 değişiklik bağlantı bekliyor');
  assert.equal(en.pendingLine(1), '1 change waiting for the connection');
});

test('the module offers exactly its functions and the list of report reasons, and needs no document', () => {
  const L = page('tr');
  const names = `formatSize formatWhen formatStamp dayText daysLeft untilText percent countdown usage locative genitive
    dative ablative people peopleNames badge iconKind iconKey compareNames sortEntries nextSort ariaSort readView saveView filter
    clickAction afterOpen addedShort hasThumb thumbKey cardLine folderLine transferLine deleteText emptyTrashText
    someNames shownName deviceKind deviceLine personLine deviceRowLine deviceRowName removalNote versionLine restoredLine
    restoreNote moveTitle droppedText changeNote pendingLine folderSyncLine pairsLine fetchingLine cloudName
    conflictsOf conflictText addTargets askByDefault ridezTarget heldText heldToAsk issueLine ownerName inviteLine
    shareLine bannerLine roleName trustLabel safetyLines familyName familyState planStrip memberState memberUsage
    poolText poolPercent poolParts limitChoices limitWarning leaveCopies copyingLine noticeText transferReason
    transferNote addedLine grantLine storageLines familyPeople spaceLine moveTargets moveQuestion closingLine
    staleLine newSpaceProblem mutedName updateBanner updateStatus lastCheckLine`.split(/\s+/);
  assert.deepEqual(Object.keys(L).filter((k) => k !== 'REPORT_REASONS').sort(), [...names].sort());
  for (const name of names) assert.equal(typeof L[name], 'function', name);
  assert.ok(Object.isFrozen(L));
  assert.ok(Array.isArray(L.REPORT_REASONS));
});

test('a shown name makes each control that reorders text visible and keeps the rest', () => {
  const L = page('en');
  const cases = [
    ['rlo-\u202Etxt.exe', 'rlo-<U+202E>txt.exe'],
    ['\u202A\u202B\u202C\u202D', '<U+202A><U+202B><U+202C><U+202D>'],
    ['a\u2066b\u2067c\u2068d\u2069', 'a<U+2066>b<U+2067>c<U+2068>d<U+2069>'],
    // Marks that only steer neighbouring letters stay as they are.
    ['\u200Fr\u200E\u2065\u206A', '\u200Fr\u200E\u2065\u206A'],
    ['rapor.pdf', 'rapor.pdf'],
    ['', ''],
    [null, ''],
  ];
  for (const [name, shown] of cases) assert.equal(L.shownName(name), shown, JSON.stringify(name));
});
