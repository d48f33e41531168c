// What the page says of sync folders: their lines, held deletions, conflicts
// and the choices of a new pair.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPage } from './load.mjs';

function page(lang = 'tr') {
  const get = loadPage('js/i18n.js', 'js/logic.js');
  get('RidezI18n').use(lang);
  return get('RidezLogic');
}

// A text of the tables, for the rows whose wording is the tables' own.
const text = (key) => loadPage('js/i18n.js')('RidezI18n').t(key);

const plain = (v) => JSON.parse(JSON.stringify(v));
const pair = (status, more = {}) => ({ id: 'p', name: 'Belgeler', on: true, ...more, status });
const held = (id, count, more = {}) => ({ id, side: 'ridez', count, synced: 900, names: [], ...more });

test('a pair\'s line takes the first state that applies, with its tone', () => {
  const L = page('tr');
  const cases = [
    [null, 'Kapalı', 'off'],
    [pair({ state: 'idle' }, { on: false }), 'Kapalı', 'off'],
    [pair({ state: 'idle' }), 'Güncel', 'ok'],
    [pair({ state: 'idle', waiting: 2 }), 'Güncel · 2 dosya yazılıyor', 'busy'],
    [pair({ state: 'syncing' }), 'Eşitleniyor…', 'busy'],
    [pair({ state: 'off' }), 'Başlıyor…', 'busy'],
    [pair({ state: 'paused' }), 'Duraklatıldı', 'off'],
    [pair({ state: 'idle', held: [held('h', 3)] }, { paused: true }), 'Duraklatıldı', 'off'],
    [pair({ state: 'error', message: 'Klasör yok.', held: [held('h', 3)] }), 'Klasör yok.', 'bad'],
    [pair({ state: 'error' }), text('fs.error'), 'bad'],
    [pair({ state: 'idle', issues: [{ path: 'a', message: 'x' }] }), '1 öğe eşitlenemedi', 'bad'],
    [pair({ state: 'idle', issues: [{ path: 'a' }], waiting: 1 }), '1 öğe eşitlenemedi · 1 dosya yazılıyor', 'bad'],
    [pair({ state: 'syncing', held: [held('a', 150), held('b', 2)] }), '152 öğenin silinmesi onay bekliyor', 'bad'],
    [pair({ state: 'idle', conflicts: [{ id: 1 }, { id: 2 }] }), '2 dosya kararını bekliyor', 'bad'],
    [pair({ state: 'idle', shortOfRoom: true, issues: [{ path: 'a' }] }),
      'Diskte yer az: buluttaki dosyalar bekliyor', 'bad'],
    [pair({ state: 'syncing', fetching: { done: 3, total: 40 } }, { cloud: 'icloud' }), "iCloud'dan alınıyor 3/40", 'busy'],
    [pair({ state: 'idle', fetching: { done: 1, total: 2 } }, { cloud: 'onedrive' }), "OneRidez'dan alınıyor 1/2", 'busy'],
    [pair({ state: 'idle', fetching: { done: 1, total: 2 } }), 'Buluttan alınıyor 1/2', 'busy'],
  ];
  for (const [p, text, tone] of cases) assert.deepEqual(plain(L.folderSyncLine(p)), { text, tone }, text);
  assert.deepEqual(plain(page('en').folderSyncLine(pair({ state: 'idle', waiting: 1 }))),
    { text: 'Up to date · 1 file being written', tone: 'busy' });
});

test('the sidebar line counts the pairs and tells the most pressing one', () => {
  const L = page('tr');
  const idle = pair({ state: 'idle' });
  const syncing = pair({ state: 'syncing' });
  const paused = pair({ state: 'paused' });
  const conflicted = pair({ state: 'idle', conflicts: [{ id: 1 }, { id: 2 }] });
  const failed = pair({ state: 'error', message: 'Klasör yok.' });
  const cases = [
    [undefined, 'Kapalı', 'off'],
    [{ pairs: [] }, 'Kapalı', 'off'],
    [{ pairs: [syncing] }, 'Eşitleniyor…', 'busy'],
    [{ pairs: [idle, syncing, paused] }, '3 klasör · Eşitleniyor…', 'busy'],
    [{ pairs: [idle, conflicted, syncing] }, '3 klasör · 2 dosya kararını bekliyor', 'bad'],
    // On a tie the earlier pair's line.
    [{ pairs: [idle, failed, conflicted] }, '3 klasör · Klasör yok.', 'bad'],
    [{ pairs: [paused, paused] }, '2 klasör · Duraklatıldı', 'off'],
  ];
  for (const [view, text, tone] of cases) assert.deepEqual(plain(L.pairsLine(view)), { text, tone }, text);
  assert.equal(page('en').pairsLine({ pairs: [idle, idle] }).text, '2 folders · Up to date');
});

test('a held batch of deletions is told by its side, with the names that did not fit counted', () => {
  const tr = page('tr');
  const en = page('en');
  const toRidez = held('h1', 150, { names: ['a.txt', 'b.txt'] });
  const words = tr.heldText(toRidez);
  assert.equal(words.title, '150 öğe silinsin mi?');
  assert.ok(words.text.startsWith('Bu bilgisayarda 150 öğe silindi (eşitlenen 900 öğeden).'), words.text);
  assert.ok(words.text.endsWith("Ridez'ın çöp kutusuna gider."), words.text);
  assert.deepEqual(plain(words.names), ['a.txt', 'b.txt']);
  assert.equal(words.more, 've 148 öğe daha');
  assert.equal(words.restore, "Geri getir (Ridez'dan indir)");

  const local = tr.heldText({ id: 'h2', side: 'local', count: 2, synced: 2, names: ['x', 'y'] });
  assert.ok(local.text.startsWith("Ridez'da 2 öğe silindi"), local.text);
  assert.equal(local.more, '');
  assert.equal(local.restore, "Geri getir (Ridez'a geri koy)");

  const english = en.heldText(held('h3', 150, { names: ['a.txt'], synced: 1200 }));
  assert.equal(english.title, 'Delete 150 items?');
  assert.equal(english.more, 'and 149 more items');
  assert.ok(english.text.includes('(of 1200 synced)'), english.text);
});

test('a held batch of no deletions asks whether another folder is the pair\'s, in both languages', () => {
  for (const lang of ['tr', 'en']) {
    const L = page(lang);
    const texts = loadPage('js/i18n.js')('RidezI18n');
    texts.use(lang);
    const key = (k) => texts.t(k);
    const words = L.heldText(held('h0', 0));
    assert.equal(words.title, key('fs.other_folder_title'), lang);
    assert.equal(words.text, key('fs.other_folder_text'), lang);
    assert.equal(words.go, key('fs.other_folder_go'), lang);
    assert.equal(words.restore, '', lang);
    assert.deepEqual(plain(words.names), [], lang);
    assert.deepEqual(plain(L.folderSyncLine(pair({ state: 'idle', held: [held('h0', 0)] }))),
      { text: key('fs.other_folder'), tone: 'bad' }, lang);
    // Deletions held besides it are still counted.
    assert.equal(L.folderSyncLine(pair({ state: 'idle', held: [held('h0', 0), held('h', 3, { side: 'local' })] })).text,
      L.folderSyncLine(pair({ state: 'idle', held: [held('h', 3)] })).text, lang);
    assert.equal(L.heldText(held('h', 3)).go, key('fs.delete'), lang);
  }
  assert.notEqual(page('tr').heldText(held('h0', 0)).title, page('en').heldText(held('h0', 0)).title);
});

test('the batch asked about by itself passes over paused pairs, put-off batches and those asked already', () => {
  const L = page('tr');
  const first = pair({ state: 'idle', held: [held('a', 1, { later: true }), held('b', 2), held('c', 3)] }, { id: 'p1' });
  const paused = pair({ state: 'idle', held: [held('d', 4)] }, { id: 'p2', paused: true });
  const pausedByState = pair({ state: 'paused', held: [held('e', 5)] }, { id: 'p3' });
  const last = pair({ state: 'idle', held: [held('f', 6)] }, { id: 'p4' });
  const view = { pairs: [first, paused, pausedByState, last] };
  const ask = (asked) => {
    const found = L.heldToAsk(view, new Set(asked));
    return found && [found.pair.id, found.held.id];
  };
  assert.deepEqual(ask([]), ['p1', 'b']);
  assert.deepEqual(ask(['b']), ['p1', 'c']);
  assert.deepEqual(ask(['b', 'c']), ['p4', 'f']);
  assert.equal(ask(['b', 'c', 'f']), null);
  assert.equal(L.heldToAsk({ pairs: [paused] }, new Set()), null);
  assert.equal(L.heldToAsk({ pairs: [] }, new Set()), null);
  assert.equal(L.heldToAsk(null, new Set()), null);
  assert.equal(L.heldToAsk({ pairs: [last] }).held.id, 'f');
});

test('conflicts are listed pair by pair and told in the Mac\'s or this computer\'s words', () => {
  process.env.TZ = 'Europe/Berlin';
  const now = new Date(2026, 10, 16, 15, 0).getTime();
  const tr = page('tr');
  const en = page('en');
  const budget = { id: 'c1', path: 'Bütçe/2026.xlsx', hereSize: 18000, hereMs: new Date(2026, 10, 16, 14, 5).getTime(),
    ridezSize: 21500, ridezMs: new Date(2026, 10, 15, 9, 30).getTime() };
  const top = { id: 'c2', path: 'not.txt', hereSize: 1, hereMs: now, ridezSize: 2, ridezMs: now };
  const belgeler = pair({ state: 'idle', conflicts: [budget] }, { id: 'p1' });
  const icloud = pair({ state: 'idle', conflicts: [top] }, { id: 'p2', name: 'iCloud Ridez' });
  const view = { pairs: [belgeler, pair({ state: 'idle' }), icloud] };
  const all = tr.conflictsOf(view);
  assert.deepEqual(all.map((c) => [c.pair.id, c.conflict.id]), [['p1', 'c1'], ['p2', 'c2']]);
  assert.deepEqual(plain(tr.conflictsOf(undefined)), []);

  const mac = tr.conflictText(all[0], 'mac', 2, now);
  assert.equal(mac.title, '“2026.xlsx” iki yanda da değişti');
  assert.ok(mac.text.startsWith('Belgeler/Bütçe klasöründe. Hangisi kalsın?'), mac.text);
  assert.equal(mac.here, "Mac'tekini tut");
  assert.equal(mac.hereSide, "Mac'te · 18 KB · Bugün 14:05");
  assert.equal(mac.ridezSide, "Ridez'da · 21,5 KB · Dün 09:30");
  assert.equal(mac.all, 'Hepsine aynısını uygula (2 dosya)');

  const here = tr.conflictText(all[0], 'linux', 1, now);
  assert.equal(here.here, 'Bu bilgisayardakini tut');
  assert.equal(here.all, '');
  assert.ok(tr.conflictText(all[1], 'linux', 2, now).text.startsWith('iCloud Ridez klasöründe'));

  const english = en.conflictText(all[0], 'mac', 2, now);
  assert.equal(english.here, "Keep the Mac's");
  assert.equal(english.all, 'Apply to all (2 files)');
  assert.match(tr.conflictText(all[0], 'mac', 2).hereSide, /^Mac'te · 18 KB · /);
});

test('a new pair\'s targets, its conflict switch and the lines of pairs and issues', () => {
  const L = page('tr');
  const chosen = { local: '/home/u/Belgeler', target: 'MacBook Pro/Belgeler' };
  const folders = [{ id: 'n1', path: 'Faturalar' }, { id: 'n2', path: 'Faturalar/2026' }];
  assert.deepEqual(plain(L.addTargets(chosen, folders)), {
    options: [
      { value: 'default', text: "Ridez'ım / MacBook Pro/Belgeler (öntanımlı)" },
      { value: 'whole', text: "Ridez'ım (tamamı)" },
      { value: 'n1', text: "Ridez'ım / Faturalar" },
      { value: 'n2', text: "Ridez'ım / Faturalar/2026" },
    ],
    selected: 'default',
  });
  assert.deepEqual(plain(L.addTargets(null, [])), { options: [{ value: 'whole', text: "Ridez'ım (tamamı)" }], selected: 'whole' });

  assert.equal(L.askByDefault({ ...chosen, cloud: 'icloud' }), true);
  assert.equal(L.askByDefault(chosen), false);
  assert.equal(L.askByDefault(null), false);
  assert.equal(L.ridezTarget({}), "Ridez'ım");
  assert.equal(L.ridezTarget({ ridezPath: 'Faturalar/2026' }), "Ridez'ım / Faturalar/2026");
  assert.equal(L.cloudName('icloud'), 'iCloud Ridez');
  assert.equal(L.cloudName('dropbox'), '');
  assert.equal(L.fetchingLine({ done: 0, total: 9 }, 'icloud'), "iCloud'dan alınıyor 0/9");

  assert.equal(L.issueLine({ message: 'Okunamadı.' }, 'Belgeler'), 'Belgeler: Okunamadı.');
  assert.equal(L.issueLine({ path: 'a/b.txt', message: 'Okunamadı.' }, 'Belgeler'), 'a/b.txt: Okunamadı.');
  assert.equal(L.issueLine({ message: 'Okunamadı.' }), `${text('fs.title')}: Okunamadı.`);
  assert.equal(L.issueLine({ path: 'a/\u202Egpj.exe', message: 'Okunamadı.' }, 'Belgeler'), 'a/<U+202E>gpj.exe: Okunamadı.');
  assert.equal(L.issueLine({ message: 'Okunamadı.' }, 'Bel\u2067ge'), 'Bel<U+2067>ge: Okunamadı.');
});
