// Days and moments in the local zone, in a zone without daylight saving and in
// one with it. The zone is set before any date of a test is made.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPage } from './load.mjs';

const ZONES = ['Europe/Istanbul', 'America/New_York'];

function page(lang) {
  const get = loadPage('js/i18n.js', 'js/logic.js');
  get('RidezI18n').use(lang);
  return get('RidezLogic');
}

// Local time in the zone in use: month from 1.
const at = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

for (const zone of ZONES) {
  test(`list days and version moments around 16 November 2026 15:00 (${zone})`, () => {
    process.env.TZ = zone;
    const now = at(2026, 11, 16, 15, 0);
    const tr = page('tr');
    const en = page('en');
    const when = [
      // ms, Turkish, English
      [at(2026, 11, 16, 14, 20), 'Bugün 14:20', 'Today 14:20'],
      [at(2026, 11, 16, 0, 0), 'Bugün 00:00', 'Today 00:00'],
      [at(2026, 11, 16, 23, 59), 'Bugün 23:59', 'Today 23:59'],
      [at(2026, 11, 15, 19, 12), 'Dün 19:12', 'Yesterday 19:12'],
      [at(2026, 11, 14, 23, 59), '14 Kas', '14 Nov'],
      [at(2026, 11, 2, 9, 0), '2 Kas', '2 Nov'],
      [at(2026, 11, 17, 8, 0), '17 Kas', '17 Nov'],
      [at(2025, 1, 31, 9, 0), '31 Oca 2025', '31 Jan 2025'],
      [at(2027, 2, 6, 9, 0), '6 Şub 2027', '6 Feb 2027'],
      [0, '—', '—'],
      [-5, '—', '—'],
      [NaN, '—', '—'],
    ];
    for (const [ms, inTr, inEn] of when) {
      assert.equal(tr.formatWhen(ms, now), inTr, String(ms));
      assert.equal(en.formatWhen(ms, now), inEn, String(ms));
    }

    const stamps = [
      // ms, inline, Turkish, English
      [at(2026, 11, 12, 9, 10), false, '12 Kas 09:10', '12 Nov 09:10'],
      [at(2025, 1, 31, 9, 0), false, '31 Oca 2025 09:00', '31 Jan 2025 09:00'],
      [at(2024, 2, 6, 14, 5), false, '6 Şub 2024 14:05', '6 Feb 2024 14:05'],
      [at(2026, 11, 15, 19, 12), false, 'Dün 19:12', 'Yesterday 19:12'],
      [at(2026, 11, 15, 19, 12), true, 'dün 19:12', 'yesterday 19:12'],
      [at(2026, 11, 16, 9, 5), true, 'bugün 09:05', 'today 09:05'],
      [at(2026, 11, 12, 9, 10), true, '12 Kas 09:10', '12 Nov 09:10'],
      [0, true, '—', '—'],
    ];
    for (const [ms, inline, inTr, inEn] of stamps) {
      assert.equal(tr.formatStamp(ms, now, inline), inTr, `${ms} ${inline}`);
      assert.equal(en.formatStamp(ms, now, inline), inEn, `${ms} ${inline}`);
    }
    assert.equal(tr.formatStamp(at(2026, 11, 12, 9, 10), now), '12 Kas 09:10');
    assert.equal(tr.lastCheckLine(at(2026, 11, 16, 9, 5), now), 'Bugün 09:05');
    assert.equal(tr.lastCheckLine(undefined, now), 'Henüz denetlenmedi');
    assert.equal(tr.cardLine({ size: 21500, modifiedMs: at(2026, 11, 16, 14, 20) }, now), '21,5 KB · Bugün 14:20');
  });

  test(`days in sentences, days left and deadlines (${zone})`, () => {
    process.env.TZ = zone;
    const now = at(2026, 11, 16, 15, 0);
    const tr = page('tr');
    const en = page('en');
    assert.equal(tr.dayText(at(2026, 11, 24, 12), now), '24 Kasım');
    assert.equal(tr.dayText(at(2027, 3, 3, 12), now), '3 Mart 2027');
    assert.equal(en.dayText(at(2027, 1, 12, 12), now), '12 January 2027');
    assert.equal(tr.dative(tr.dayText(at(2027, 3, 3, 12), now)), "3 Mart 2027'ye");
    assert.equal(tr.untilText(at(2026, 11, 25, 12), now), "25 Kasım'a kadar");
    assert.equal(en.untilText(at(2026, 11, 25, 12), now), 'Until 25 November');
    assert.equal(tr.untilText(at(2026, 12, 18, 12), now), "18 Aralık'a kadar");

    assert.equal(tr.daysLeft(now + 4.2 * 86400000, now), 5);
    assert.equal(tr.daysLeft(now + 86400000, now), 1);
    assert.equal(tr.daysLeft(now - 1, now), 0);
    assert.equal(tr.daysLeft(now, now), 0);
  });

  test(`restored versions name the moment they came from (${zone})`, () => {
    process.env.TZ = zone;
    const now = at(2026, 11, 16, 15, 0);
    const tr = page('tr');
    const en = page('en');
    const from = (ms) => ({ restored: true, restoredFromMs: ms });
    assert.equal(tr.restoredLine(from(at(2026, 11, 12, 9, 10)), now), '12 Kas 09:10 sürümünden geri getirildi');
    assert.equal(tr.restoredLine(from(at(2026, 11, 15, 9, 5)), now), 'Dün 09:05 sürümünden geri getirildi');
    assert.equal(en.restoredLine(from(at(2026, 11, 16, 9, 5)), now), 'Restored from the version of today 09:05');
    assert.equal(tr.restoredLine({ restored: false, restoredFromMs: 5 }, now), '');
  });
}

test('yesterday stays one day back across the clock change', () => {
  process.env.TZ = 'America/New_York';
  const tr = page('tr');
  const en = page('en');
  const cases = [
    // The night the clocks go back (a 25-hour day) and forward (a 23-hour day).
    [at(2026, 11, 2, 9, 0), at(2026, 11, 1, 19, 12), 'Dün 19:12', 'Yesterday 19:12'],
    [at(2026, 11, 2, 9, 0), at(2026, 11, 1, 0, 30), 'Dün 00:30', 'Yesterday 00:30'],
    [at(2026, 11, 1, 23, 0), at(2026, 11, 1, 0, 30), 'Bugün 00:30', 'Today 00:30'],
    [at(2026, 11, 2, 0, 30), at(2026, 10, 31, 23, 30), '31 Eki', '31 Oct'],
    [at(2026, 3, 9, 9, 0), at(2026, 3, 8, 19, 12), 'Dün 19:12', 'Yesterday 19:12'],
    [at(2026, 3, 9, 0, 30), at(2026, 3, 8, 0, 30), 'Dün 00:30', 'Yesterday 00:30'],
    [at(2026, 3, 9, 9, 0), at(2026, 3, 7, 23, 59), '7 Mar', '7 Mar'],
  ];
  for (const [now, ms, inTr, inEn] of cases) {
    assert.equal(tr.formatWhen(ms, now), inTr, new Date(ms).toString());
    assert.equal(en.formatWhen(ms, now), inEn, new Date(ms).toString());
  }
  // A new year's first days against the old year's last.
  assert.equal(tr.formatWhen(at(2026, 12, 31, 22, 0), at(2027, 1, 1, 1, 0)), 'Dün 22:00');
  assert.equal(tr.formatWhen(at(2026, 12, 30, 22, 0), at(2027, 1, 1, 1, 0)), '30 Ara 2026');
});
