// The words of the move from iCloud Ridez, in both languages, and records
// that lack or twist fields.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPage } from './load.mjs';

function page(lang = 'tr') {
  const get = loadPage('js/i18n.js', 'js/logic.js', 'js/i18n-icloud.js', 'js/icloud-logic.js');
  get('RidezI18n').use(lang);
  return get('ICloudLogic');
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const GB = 1e9;

test('the scan\'s running counts, absent counts as 0', () => {
  const cases = [
    [{ files: 1240, folders: 86 }, 'Taranıyor: 1.240 dosya, 86 klasör', 'Looking through: 1,240 files, 86 folders'],
    [null, 'Taranıyor: 0 dosya, 0 klasör', 'Looking through: 0 files, 0 folders'],
    [{ files: 3 }, 'Taranıyor: 3 dosya, 0 klasör', 'Looking through: 3 files, 0 folders'],
    [{ files: 1, folders: 1 }, 'Taranıyor: 1 dosya, 1 klasör', 'Looking through: 1 file, 1 folder'],
  ];
  const tr = page('tr');
  const en = page('en');
  for (const [counts, inTr, inEn] of cases) {
    assert.equal(tr.scanWords(counts), inTr);
    assert.equal(en.scanWords(counts), inEn);
  }
});

test('a root\'s line adds what is only in iCloud, its notes the left-out folders and the counted cases', () => {
  const root = { id: 'com~apple~CloudDocs', name: 'iCloud Ridez', files: 1240, folders: 214, bytes: 38 * GB, cloudBytes: 31 * GB,
    skipped: ['Belgeler'], later: 0, unknownSize: 0, unreadable: 0 };
  const cases = [
    [root, 'tr', { line: '1.240 dosya, 214 klasör, 38 GB; 31 GB yalnız iCloud\'da', notes: ['\'Belgeler\' zaten eşitleniyor; atlandı.'] }],
    [{ ...root, cloudBytes: 0 }, 'tr', { line: '1.240 dosya, 214 klasör, 38 GB', notes: ['\'Belgeler\' zaten eşitleniyor; atlandı.'] }],
    [{ ...root, skipped: ['A', 'B'], later: 1, unknownSize: 2, unreadable: 1 }, 'en', {
      line: '1,240 files, 214 folders, 38 GB; 31 GB only in iCloud',
      notes: ['\'A\' already syncs; left out.', '\'B\' already syncs; left out.',
        '1 folder is only in iCloud; what is in it is read while copying.',
        '2 documents\' sizes are known once they are copied.',
        '1 item could not be read (iCloud did not answer in time); it is tried again while copying.'],
    }],
    [{ ...root, skipped: [], later: 3, unreadable: 1200 }, 'tr', {
      line: '1.240 dosya, 214 klasör, 38 GB; 31 GB yalnız iCloud\'da',
      notes: ['3 klasör yalnız iCloud\'da; içindekiler kopyalanırken okunur.',
        '1.200 öğe okunamadı (iCloud zamanında cevap vermedi); kopyalanırken yeniden denenir.'],
    }],
    [{ name: 'Pages', files: 0, folders: 0, bytes: 0, cloudBytes: 0 }, 'en', { line: '0 files, 0 folders, 0 B', notes: [] }],
    [{ name: 'Pages', files: 1, folders: 1, bytes: 45, cloudBytes: 0 }, 'en', { line: '1 file, 1 folder, 45 B', notes: [] }],
  ];
  for (const [r, lang, want] of cases) assert.deepEqual(plain(page(lang).rootWords(r)), want, JSON.stringify(r));
});

test('the move\'s progress, what it does now and its share', () => {
  const totals = { files: 5300, copied: 1240, failed: 0, bytes: 38 * GB, copiedBytes: 12 * GB };
  const running = { phase: 'running', totals, current: null, going: 0, message: null, failures: [] };
  const cases = [
    ['tr', running, { progress: '1.240 / 5.300 dosya · 12 GB / 38 GB', detail: '', percent: 32 }],
    ['tr', { ...running, current: 'Belgeler/Kira.pdf', going: 1 }, { detail: 'Kopyalanıyor: Belgeler/Kira.pdf' }],
    ['tr', { ...running, current: 'Belgeler/Kira.pdf', going: 6 }, { detail: '6 dosya kopyalanıyor' }],
    ['en', { ...running, current: 'a.txt', going: 2 }, { progress: '1,240 of 5,300 files · 12 GB of 38 GB', detail: 'Copying 2 files' }],
    ['en', { ...running, phase: 'stopped', message: 'There is not enough room.' }, { detail: 'There is not enough room.' }],
    ['en', { ...running, phase: 'waiting', message: 'Offline.', current: 'a.txt' }, { detail: 'Offline.' }],
    ['en', { ...running, phase: 'paused' }, { detail: 'Copying is paused.' }],
    ['en', { ...running, phase: 'paused', message: 'Offline.' }, { detail: 'Offline.' }],
    ['en', { ...running, phase: 'done', message: 'Offline.' }, { detail: 'Copying is done.' }],
    ['en', { ...running, phase: 'stopped', current: 'a.txt' }, { detail: '' }],
    ['tr', { ...running, phase: undefined, current: 'a.txt', going: 3 }, { detail: '' }],
    // No bytes: by files; halves upward; never past 100.
    ['en', { phase: 'running', totals: { files: 8, copied: 1, bytes: 0, copiedBytes: 0 } }, { percent: 13 }],
    ['en', { phase: 'running', totals: { files: 200, copied: 1, bytes: 0, copiedBytes: 0 } }, { percent: 1 }],
    ['en', { phase: 'running', totals: { files: 1, copied: 1, bytes: 10, copiedBytes: 12 } }, { percent: 100, progress: '1 of 1 file · 12 B of 10 B' }],
    ['en', { phase: 'done', totals: { files: 0, copied: 0, bytes: 0, copiedBytes: 0 } }, { percent: 0, detail: 'Copying is done.' }],
    ['tr', null, { progress: '0 / 0 dosya · 0 B / 0 B', detail: '', percent: 0 }],
  ];
  for (const [lang, status, want] of cases) {
    const got = plain(page(lang).moveWords(status));
    for (const [field, value] of Object.entries(want)) assert.equal(got[field], value, `${field} of ${JSON.stringify(status)}`);
  }
});

test('missing or malformed records never throw and give texts and a share from 0 to 100', () => {
  const odd = [undefined, null, 0, -1, NaN, Infinity, '12', 'x', true, [], {}, [1, 2], { files: '3' }, Symbol.iterator];
  const field = () => odd[Math.floor(Math.random() * odd.length)];
  const record = (names) => Object.fromEntries(names.filter(() => Math.random() < 0.7).map((n) => [n, field()]));
  const words = [page('tr'), page('en')];
  for (let i = 0; i < 400; i++) {
    const IC = words[i % 2];
    const root = record(['id', 'name', 'files', 'folders', 'bytes', 'cloudBytes', 'skipped', 'later', 'unknownSize', 'unreadable']);
    if (Math.random() < 0.3) root.skipped = [field(), 'Belgeler', field()].filter((v) => typeof v !== 'symbol');
    const status = record(['phase', 'totals', 'current', 'going', 'message', 'failures']);
    if (Math.random() < 0.5) status.totals = record(['files', 'copied', 'failed', 'bytes', 'copiedBytes']);
    if (Math.random() < 0.3) status.phase = ['running', 'paused', 'done', 'none', 'stopped'][i % 5];
    const inputs = [field(), root, status];
    for (const input of inputs) {
      const scan = IC.scanWords(input);
      assert.equal(typeof scan, 'string');
      assert.ok(!scan.includes('NaN') && !scan.includes('undefined'), scan);
      const r = IC.rootWords(input);
      assert.equal(typeof r.line, 'string');
      assert.ok(!r.line.includes('NaN') && !r.line.includes('{'), r.line);
      assert.ok(Array.isArray(r.notes) && r.notes.every((n) => typeof n === 'string'));
      const m = IC.moveWords(input);
      assert.equal(typeof m.progress, 'string');
      assert.ok(!m.progress.includes('NaN') && !m.progress.includes('{'), m.progress);
      assert.equal(typeof m.detail, 'string');
      assert.ok(Number.isInteger(m.percent) && m.percent >= 0 && m.percent <= 100, String(m.percent));
    }
  }
});
