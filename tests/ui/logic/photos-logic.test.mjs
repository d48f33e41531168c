// The photo timeline's rules as tables, in both languages and in a zone
// without daylight saving and one with it; the zone is set before any date
// of a test is made. Stored choices and filters of any shape read as valid.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPage } from './load.mjs';

const ZONES = ['Europe/Istanbul', 'Europe/Berlin'];

function page(lang) {
  const get = loadPage('js/i18n.js', 'js/logic.js', 'js/i18n-photos.js', 'js/i18n-backup.js', 'js/i18n-albums.js',
    'js/i18n-favorites.js', 'js/photos-logic.js');
  get('RidezI18n').use(lang);
  return get('PhotoLogic');
}

// Local time in the zone in use: month from 1.
const at = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

function rec(id, name, mediaType, takenMs, more = {}) {
  return { id, name, mediaType, takenMs, uploadedMs: null, motion: null, durationMs: null,
    family: false, trashable: true, ...more };
}

const shownIds = (tiles) => tiles.map((x) => x.shown.id);
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
// Values made in the page's own realm compared by their JSON shape.
const same = (actual, want, message) => assert.deepEqual(plain(actual), want, message);

for (const zone of ZONES) {
  test(`base names, edit marks and ranks (${zone})`, () => {
    process.env.TZ = zone;
    const P = page('tr');
    const names = [
      // name, base, edited
      ['IMG_1234.HEIC', 'IMG_1234', false],
      ['IMG_E1234.HEIC', 'IMG_1234', true],
      ['IMG_E12a4.HEIC', 'IMG_E12a4', false],
      ['IMG_E\u0661\u0662.JPG', 'IMG_\u0661\u0662', true],
      ['IMG_E.JPG', 'IMG', true],
      ['photo-edited.jpg', 'photo', true],
      ['photo_EDITED.jpg', 'photo', true],
      ['-edited.jpg', '-edited', false],
      ['photo-\u0131dited.jpg', 'photo-\u0131dited', false],
      ['beach~2.jpg', 'beach', true],
      ['beach~999.jpg', 'beach', true],
      ['beach~1.jpg', 'beach~1', false],
      ['beach~02.jpg', 'beach~02', false],
      ['beach~1000.jpg', 'beach~1000', false],
      ['~2.jpg', '~2', false],
      ['DSC_3.JPG', 'DSC_3', false],
      ['.hidden', '.hidden', false],
      ['noext', 'noext', false],
      ['a.b.c', 'a.b', false],
      ['PXL_20261116_101500123.MP.jpg', 'PXL_20261116_101500123', false],
      ['PXL_20261116_101500123.RAW-01.ORIGINAL.dng', 'PXL_20261116_101500123', false],
      ['PXL_20261116_101500123.COVER.jpg', 'PXL_20261116_101500123', false],
      ['PXL_20261116_101500123.MP-edited.jpg', 'PXL_20261116_101500123', true],
      ['pxl_20261116_101500123.MP.jpg', 'pxl_20261116_101500123.MP', false],
      ['PXL_2026111_101500123.MP.jpg', 'PXL_2026111_101500123.MP', false],
    ];
    for (const [name, base, edited] of names) {
      assert.equal(P.base(name), base, name);
      assert.equal(P.edited(name), edited, name);
    }
    const ranks = [
      ['IMG_E1.JPG', 'image/jpeg', 0],
      ['IMG_1.JPG', 'image/jpeg', 1],
      ['DSC_3.DNG', 'image/x-adobe-dng', 2],
      ['DSC_3.nef', 'image/x-nikon-nef', 2],
      ['DSC_3-edited.NEF', 'image/x-nikon-nef', 0],
      ['IMG_E1.MOV', 'video/quicktime', 3],
      ['IMG_1.MOV', 'video/quicktime', 4],
    ];
    for (const [name, type, r] of ranks) assert.equal(P.rank(name, type), r, name);
  });

  test(`shots become tiles whatever the order of their records (${zone})`, () => {
    process.env.TZ = zone;
    const P = page('tr');
    const when = at(2026, 11, 16, 14, 20);
    const live = [
      rec('L1', 'IMG_1.HEIC', 'image/heic', when, { motion: 1 }),
      rec('L2', 'IMG_1.MOV', 'video/quicktime', when),
      rec('L3', 'IMG_E1.MOV', 'video/quicktime', when),
      rec('T1', 'notes.txt', 'text/plain', when),
    ];
    const orders = [[0, 1, 2, 3], [3, 2, 1, 0], [1, 3, 0, 2], [2, 0, 3, 1]];
    for (const order of orders) {
      const tiles = P.tiles(order.map((i) => live[i]));
      assert.equal(tiles.length, 1, String(order));
      assert.equal(tiles[0].shown.id, 'L1');
      same(tiles[0].companions.map((c) => c.id).sort(), ['L2', 'L3']);
      assert.equal(tiles[0].live, true);
      assert.equal(P.liveVideo(tiles[0]).name, 'IMG_E1.MOV');
    }
    const motion = P.tiles([rec('M', 'PXL_20261116_101500123.MP.jpg', 'image/jpeg', when, { motion: 3 })]);
    assert.equal(motion.length, 1);
    assert.equal(motion[0].live, true);
    assert.equal(P.liveVideo(motion[0]), null);
    // A motion marker that is neither 1 nor 3 marks nothing; a video alone is no Live tile.
    assert.equal(P.tiles([rec('X', 'a.jpg', 'image/jpeg', when, { motion: 2 })])[0].live, false);
    assert.equal(P.tiles([rec('V', 'a.mov', 'video/quicktime', when, { motion: 1 })])[0].live, false);
    same(P.tiles([]), []);

    const t0 = at(2026, 11, 10, 9);
    const library = [
      rec('a1', 'IMG_1.HEIC', 'image/heic', t0 + 6000, { motion: 1 }),
      rec('a2', 'IMG_1.MOV', 'video/quicktime', t0 + 6000),
      rec('b1', 'IMG_2.JPG', 'image/jpeg', t0 + 5000),
      rec('b2', 'IMG_E2.JPG', 'image/jpeg', t0 + 5000),
      rec('c1', 'DSC_3.DNG', 'image/x-adobe-dng', t0 + 4000),
      rec('c2', 'DSC_3.JPG', 'image/jpeg', t0 + 4000),
      rec('d', 'plain.jpg', 'image/jpeg', t0 + 3000),
      rec('e', 'clip.mp4', 'video/mp4', t0 + 2000),
      rec('f', 'IMG_9.JPG', 'image/jpeg', t0 + 1000, { family: true }),
      // The same base at another time is another shot.
      rec('g', 'img_1.heic', 'image/heic', t0 + 1000),
    ];
    for (const order of [library, library.slice().reverse()]) {
      const tiles = P.tiles(order);
      same(tiles.map((x) => x.shown.name),
        ['IMG_1.HEIC', 'IMG_E2.JPG', 'DSC_3.JPG', 'plain.jpg', 'clip.mp4', 'IMG_9.JPG', 'img_1.heic']);
    }
    // Equal times keep the order of their ids; equal ranks show the smaller id.
    const twinsAtOnce = P.tiles([rec('z', 'q.jpg', 'image/jpeg', t0), rec('y', 'r.jpg', 'image/jpeg', t0),
      rec('x2', 'S.JPG', 'image/jpeg', t0 + 1), rec('x1', 's.jpg', 'image/jpeg', t0 + 1)]);
    same(shownIds(twinsAtOnce), ['x1', 'y', 'z']);
  });

  test(`days, months and years and their titles (${zone})`, () => {
    process.env.TZ = zone;
    const now = at(2026, 11, 19, 15, 0);
    const records = [
      rec('1', 'a.jpg', 'image/jpeg', at(2026, 11, 19, 9)),
      rec('2', 'b.jpg', 'image/jpeg', at(2026, 11, 19, 8)),
      rec('3', 'c.jpg', 'image/jpeg', at(2026, 11, 18, 23, 59)),
      rec('4', 'd.jpg', 'image/jpeg', at(2026, 10, 2, 0, 0)),
      rec('5', 'e.jpg', 'image/jpeg', at(2025, 1, 31, 12)),
    ];
    const cases = [
      // zoom, [title, tiles] in Turkish, the first title in English
      ['days', [['Bugün', 2], ['Dün', 1], ['2 Ekim 2026', 1], ['31 Ocak 2025', 1]], 'Today'],
      ['months', [['Kasım 2026', 3], ['Ekim 2026', 1], ['Ocak 2025', 1]], 'November 2026'],
      ['years', [['2026', 4], ['2025', 1]], '2026'],
    ];
    for (const [zoom, want, english] of cases) {
      const tr = page('tr');
      const secs = tr.sections(tr.tiles(records), zoom);
      same(secs.map((s) => [tr.sectionTitle(s, zoom, now), s.tiles.length]), want, zoom);
      const en = page('en');
      assert.equal(en.sectionTitle(en.sections(en.tiles(records), zoom)[0], zoom, now), english, zoom);
    }
    const tr = page('tr');
    same(tr.sections([], 'days'), []);
    const days = tr.sections(tr.tiles(records), 'days');
    same(days.map((s) => s.key), ['2026-11-19', '2026-11-18', '2026-10-02', '2025-01-31']);
    assert.equal(days[0].startMs, at(2026, 11, 19));
    // An unknown zoom cuts into days; yesterday across a year's end.
    assert.equal(tr.sections(tr.tiles(records), 'weeks').length, 4);
    const newYear = at(2027, 1, 1, 10);
    assert.equal(tr.sectionTitle({ startMs: at(2026, 12, 31) }, 'days', newYear), 'Dün');
    assert.equal(tr.sectionTitle({ startMs: at(2026, 12, 30) }, 'days', newYear), '30 Aralık 2026');
  });

  // Dates that straddle midnights, month and year ends and the nights the
  // clocks change, in either order: the cut equals one made by each tile's
  // own calendar date.
  test(`sections cut as each tile's own date says (${zone})`, () => {
    process.env.TZ = zone;
    const P = page('tr');
    let seed = 11;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const edges = [at(2026, 3, 29), at(2026, 3, 30), at(2026, 10, 25), at(2026, 10, 26), at(2026, 1, 1),
      at(2026, 5, 1)];
    const hour = 3600000;
    const times = [];
    for (let i = 0; i < 400; i++) times.push(edges[i % edges.length] + Math.floor((rand() - 0.5) * 6 * hour));
    times.push(NaN, undefined, null, 0);
    const key = (ms, zoom) => {
      const d = new Date(ms);
      const two = (n) => String(n).padStart(2, '0');
      if (zoom === 'years') return String(d.getFullYear());
      if (zoom === 'months') return `${d.getFullYear()}-${two(d.getMonth() + 1)}`;
      return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
    };
    const tiles = times.map((ms, i) => ({ shown: rec(String(i), `p${i}.jpg`, 'image/jpeg', ms), companions: [], live: false }));
    // In either order, and shuffled, where runs are short.
    const lists = [P.arrange(tiles, P.DEFAULT_FILTER), P.arrange(tiles, { order: 'oldest' }),
      tiles.slice().sort(() => rand() - 0.5)];
    for (const list of lists) {
      for (const zoom of ['days', 'months', 'years']) {
        const want = [];
        for (const tile of list) {
          const k = key(tile.shown.takenMs, zoom);
          if (want.length && want[want.length - 1][0] === k) want[want.length - 1][1].push(tile.shown.id);
          else want.push([k, [tile.shown.id]]);
        }
        same(P.sections(list, zoom).map((s) => [s.key, s.tiles.map((x) => x.shown.id)]), want, zoom);
      }
    }
  });

  test(`words of times, lengths and tiles (${zone})`, () => {
    process.env.TZ = zone;
    const when = at(2026, 11, 16, 14, 20);
    const durations = [[12400, '0:12'], [725000, '12:05'], [3723000, '1:02:03'], [500, '0:01'], [499, '0:00'],
      [-1, ''], [NaN, ''], [null, '']];
    const tr = page('tr');
    const en = page('en');
    for (const [ms, text] of durations) assert.equal(tr.durationText(ms), text, String(ms));
    for (const bad of [NaN, undefined, null, 9e15]) {
      assert.equal(tr.takenText(bad), '\u2014');
    }
    assert.equal(tr.takenText(at(2026, 3, 5, 7, 3)), '5 Mart 2026 07:03');
    assert.equal(en.takenText(when), '16 November 2026 14:20');

    const video = tr.tiles([rec('v', 'clip.mp4', 'video/mp4', when, { durationMs: 12000, family: true })])[0];
    const photo = tr.tiles([rec('p', 'IMG_1.JPG', 'image/jpeg', when, { family: true })])[0];
    const live = tr.tiles([rec('l', 'IMG_2.HEIC', 'image/heic', when, { motion: 1 })])[0];
    const noLength = tr.tiles([rec('w', 'x.mov', 'video/quicktime', when, { durationMs: 0 })])[0];
    const labels = [
      [video, false, 'Video, 0:12, 16 Kasım 2026 14:20, aile albümü', 'Video, 0:12, 16 November 2026 14:20, family album'],
      [photo, true, 'Fotoğraf, 16 Kasım 2026 14:20, aile albümü, Favori',
        'Photo, 16 November 2026 14:20, family album, Favorite'],
      [live, false, 'Canlı Fotoğraf, 16 Kasım 2026 14:20', null],
      [noLength, false, 'Video, 16 Kasım 2026 14:20', 'Video, 16 November 2026 14:20'],
    ];
    for (const [tile, favorite, inTr, inEn] of labels) {
      assert.equal(tr.tileLabel(tile, favorite), inTr);
      if (inEn) assert.equal(en.tileLabel(tile, favorite), inEn);
    }
  });

  test(`the filter orders, keeps and cuts by either date (${zone})`, () => {
    process.env.TZ = zone;
    const P = page('tr');
    const nov = at(2026, 11, 10, 12);
    const records = [
      rec('l1', 'IMG_5.HEIC', 'image/heic', at(2026, 1, 4, 10), { motion: 1, uploadedMs: nov + 3000 }),
      rec('l2', 'IMG_5.MOV', 'video/quicktime', at(2026, 1, 4, 10), { uploadedMs: nov + 3000 }),
      rec('m', 'PXL_20250601_101500123.MP.jpg', 'image/jpeg', at(2025, 6, 1, 10), { motion: 3, uploadedMs: nov + 5000 }),
      rec('p', 'photo.jpg', 'image/jpeg', at(2026, 3, 2, 10)),
      rec('v', 'clip.mp4', 'video/mp4', at(2024, 8, 9, 10), { uploadedMs: nov + 1000 }),
    ];
    const tiles = P.tiles(records);
    const before = plain(shownIds(tiles));
    const cases = [
      [{}, ['p', 'l1', 'm', 'v']],
      [{ kind: 'photos' }, ['p', 'l1', 'm']],
      [{ kind: 'videos' }, ['v']],
      [{ order: 'oldest' }, ['v', 'm', 'l1', 'p']],
      [{ sort: 'uploaded' }, ['m', 'l1', 'v', 'p']],
      [{ sort: 'uploaded', order: 'oldest' }, ['p', 'v', 'l1', 'm']],
      [{ kind: 'gifs', order: 'sideways' }, ['p', 'l1', 'm', 'v']],
    ];
    for (const [filter, want] of cases) same(shownIds(P.arrange(tiles, filter)), want, JSON.stringify(filter));
    same(shownIds(tiles), before);
    same(P.arrange([], {}), []);

    const byUpload = P.sections(P.arrange(tiles, { sort: 'uploaded' }), 'months', 'uploaded');
    same(byUpload.map((s) => [s.key, s.tiles.length]), [['2026-11', 3], ['2026-03', 1]]);
    const oldestYears = P.sections(P.arrange(tiles, { order: 'oldest' }), 'years');
    same(oldestYears.map((s) => s.key), ['2024', '2025', '2026']);

    const twins = P.tiles([rec('b', 'x.jpg', 'image/jpeg', 5), rec('a', 'y.jpg', 'image/jpeg', 5)]);
    same(shownIds(P.arrange(twins, {})), ['a', 'b']);
    same(shownIds(P.arrange(twins, { order: 'oldest' })), ['a', 'b']);

    const changed = [[{}, 'all', false], [P.DEFAULT_FILTER, 'all', false], [{ order: 'oldest' }, 'all', true],
      [P.DEFAULT_FILTER, 'family', true], [{ kind: 'nonsense' }, 'all', false], [null, undefined, false]];
    for (const [filter, scope, want] of changed) assert.equal(P.filterChanged(filter, scope), want, JSON.stringify([filter, scope]));
    assert.equal(P.kindEmpty({ kind: 'videos' }), 'Video yok.');
    assert.equal(page('en').kindEmpty({ kind: 'videos' }), 'No videos.');
    assert.equal(P.kindEmpty({ kind: 'photos' }), 'Fotoğraf yok.');
    assert.equal(P.kindEmpty({}), null);
    assert.ok(Object.isFrozen(P.DEFAULT_FILTER));
  });
}

test('the library switch, sizes and pinches', () => {
  const P = page('tr');
  const lib = { own: [{ id: 'a' }], family: { items: [{ id: 'b' }] } };
  const ids = (list) => list.map((r) => r.id);
  same(ids(P.scoped(lib, 'all')), ['a', 'b']);
  same(ids(P.scoped(lib, 'mine')), ['a']);
  same(ids(P.scoped(lib, 'family')), ['b']);
  same(ids(P.scoped(lib, 'x')), ['a', 'b']);
  same(ids(P.scoped({ own: [{ id: 'a' }], family: null }, 'family')), []);
  same(ids(P.scoped(null, 'all')), []);

  const steps = [[2, 1, 3], [0, -1, 0], [5, 5, 5], [undefined, 0, 2], [1.5, 1, 3], ['3', 0, 2], [99, 0, 5], [-4, 0, 0]];
  for (const [step, delta, want] of steps) assert.equal(P.sizeStep(step, delta), want, String([step, delta]));
  const pinches = [[2, 2, 4], [2, 0.5, 0], [2, NaN, 2], [2, 0, 2], [2, -1, 2], [2, 1, 2], [0, 1.6, 1], [5, 100, 5]];
  for (const [start, scale, want] of pinches) assert.equal(P.pinchStep(start, scale), want, String([start, scale]));
  // Equal distance to two sizes takes the smaller: 104 lies between 88 and 120.
  assert.equal(P.pinchStep(2, 104 / 120), 1);
  same([...P.SIZES], [64, 88, 120, 160, 220, 300]);
  assert.equal(P.SIZES[P.DEFAULT_SIZE], 120);
});

function storage(text) {
  return { getItem: (key) => (key === 'photos' ? text : null) };
}

test('stored choices read back valid', () => {
  const P = page('tr');
  const def = { kind: 'all', sort: 'taken', order: 'newest' };
  const cases = [
    ['{"zoom":"months","size":4,"scope":"family"}', { zoom: 'months', size: 4, scope: 'family', timeline: def, album: def }],
    ['{"zoom":"weeks","size":99,"scope":"x"}', { zoom: 'days', size: 5, scope: 'all', timeline: def, album: def }],
    ['{broken', { zoom: 'days', size: 2, scope: 'all', timeline: def, album: def }],
    ['null', { zoom: 'days', size: 2, scope: 'all', timeline: def, album: def }],
    [null, { zoom: 'days', size: 2, scope: 'all', timeline: def, album: def }],
    ['{"size":2.5,"timeline":{"kind":"videos","sort":"uploaded","order":"oldest"},"album":{"kind":"gifs","order":"oldest"}}',
      { zoom: 'days', size: 2, scope: 'all', timeline: { kind: 'videos', sort: 'uploaded', order: 'oldest' },
        album: { kind: 'all', sort: 'taken', order: 'oldest' } }],
  ];
  for (const [text, want] of cases) same((P.readPrefs(storage(text))), want, String(text));
  same((P.readPrefs(null)), cases[4][1]);
  const refusing = { getItem() { throw new Error('SecurityError'); } };
  same((P.readPrefs(refusing)), cases[4][1]);
});

// Any value, stored or handed in, gives parts from their lists.
test('any stored value reads as valid choices and filters', () => {
  const P = page('tr');
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const atoms = [null, true, false, 0, -1, 2, 5, 6, 2.5, 1e300, NaN, '', 'days', 'years', 'all', 'family', 'videos',
    'uploaded', 'oldest', 'newest', '__proto__', 'constructor', 'toString', [], {}, ['days']];
  const keys = ['zoom', 'size', 'scope', 'timeline', 'album', 'kind', 'sort', 'order', '__proto__', 'x'];
  function value(depth) {
    const r = rand();
    if (depth > 2 || r < 0.5) return pick(atoms);
    if (r < 0.6) return Array.from({ length: Math.floor(rand() * 3) }, () => value(depth + 1));
    const out = {};
    for (let i = Math.floor(rand() * 6); i > 0; i--) out[pick(keys)] = value(depth + 1);
    return out;
  }
  const validFilter = (f) => {
    same(Object.keys(f).sort(), ['kind', 'order', 'sort']);
    assert.ok(P.KINDS.includes(f.kind) && P.SORTS.includes(f.sort) && P.ORDERS.includes(f.order), JSON.stringify(f));
  };
  for (let i = 0; i < 3000; i++) {
    const v = value(0);
    validFilter(P.filterOf(v));
    const texts = [JSON.stringify(v), v !== null && typeof v === 'object' ? '[object]' : String(v), JSON.stringify(v)?.slice(0, Math.floor(rand() * 20))];
    for (const text of texts) {
      const prefs = P.readPrefs(storage(text === undefined ? null : text));
      assert.ok(P.ZOOMS.includes(prefs.zoom), text);
      assert.ok(Number.isInteger(prefs.size) && prefs.size >= 0 && prefs.size <= 5, text);
      assert.ok(['all', 'mine', 'family'].includes(prefs.scope), text);
      validFilter(prefs.timeline);
      validFilter(prefs.album);
    }
  }
  for (const v of [undefined, Symbol('s'), () => 1, 10n, new Map(), Object.create(null)]) validFilter(P.filterOf(v));
});

test('selection, keyboard moves and scrolling just far enough', () => {
  const P = page('tr');
  const order = ['a', 'b', 'c', 'd', 'e'];
  let state = { selected: new Set(), anchor: null };
  const steps = [
    // id, shift, toggle, selected after, anchor after
    ['b', false, false, ['b'], 'b'],
    ['d', true, false, ['b', 'c', 'd'], 'b'],
    ['a', true, false, ['a', 'b'], 'b'],
    ['e', false, true, ['a', 'b', 'e'], 'e'],
    ['e', false, true, ['a', 'b'], 'e'],
  ];
  for (const [id, shift, toggle, want, anchor] of steps) {
    const before = new Set(state.selected);
    const next = P.select(state.selected, state.anchor, id, order, shift, toggle);
    same([...state.selected], [...before], 'the set passed in stays');
    same([...next.selected].sort(), want, id);
    assert.equal(next.anchor, anchor, id);
    state = next;
  }
  const gone = P.select(new Set(['a']), 'zz', 'c', order, true, false);
  same([...gone.selected].sort(), ['a', 'c']);
  assert.equal(gone.anchor, 'c');
  const both = P.select(new Set(['e']), 'b', 'd', order, true, true);
  same([...both.selected].sort(), ['b', 'c', 'd', 'e']);

  // Two rows of three and one tile alone below.
  const c = [{ x: 10, y: 10 }, { x: 20, y: 10 }, { x: 30, y: 10 }, { x: 10, y: 20 }, { x: 20, y: 20.5 },
    { x: 30, y: 20 }, { x: 12, y: 30 }];
  const moves = [[1, 'ArrowDown', 4], [5, 'ArrowDown', 6], [4, 'ArrowUp', 1], [1, 'ArrowUp', 1], [2, 'ArrowRight', 3],
    [0, 'ArrowLeft', 0], [6, 'ArrowRight', 6], [3, 'End', 6], [3, 'Home', 0], [3, 'a', null], [6, 'ArrowDown', 6]];
  for (const [from, key, want] of moves) assert.equal(P.move(c, from, key), want, `${from} ${key}`);
  assert.equal(P.move([], 0, 'Home'), null);
  // Equal distance: the first in order.
  assert.equal(P.move([{ x: 10, y: 0 }, { x: 5, y: 10 }, { x: 15, y: 10 }], 0, 'ArrowDown'), 1);

  const scrolls = [
    [[1000, 600, 1200, 1320, 60], 1000],
    [[1000, 600, 1060, 1180, 60], 1000],
    [[1000, 600, 1700, 1820, 60], 1220],
    [[1000, 600, 900, 1020, 60], 840],
    [[1000, 600, 1500, 1620, 60, 80], 1100],
    [[0, 600, 20, 140, 60], 0],
    [[1000, 300, 1100, 1500, 60], 1040],
  ];
  for (const [args, want] of scrolls) assert.equal(P.scrollToShow(...args), want, String(args));
});

test('deletion plans and their words', () => {
  const tr = page('tr');
  const chosen = [
    { shown: rec('o1', 'IMG_1.HEIC', 'image/heic', 1), companions: [rec('o2', 'IMG_1.MOV', 'video/quicktime', 1)] },
    { shown: rec('f1', 'a.jpg', 'image/jpeg', 1, { family: true }), companions: [] },
    { shown: rec('f2', 'b.jpg', 'image/jpeg', 1, { family: true, trashable: false }), companions: [] },
  ];
  const plan = tr.trashPlan(chosen);
  same((plan), { own: ['o1', 'o2'], family: ['f1'], refused: 1, count: 2 });
  same(tr.trashWords(plan), {
    title: '2 öğe çöp kutusuna taşınsın mı?',
    text: '30 gün içinde geri alabilirsin.',
    refused: '1 öğe aileye ait; onları ekleyen ya da aile sahibi silebilir.',
    done: '2 öğe çöp kutusuna taşındı.',
  });
  const en = page('en');
  const one = en.trashPlan(chosen.slice(0, 1));
  assert.equal(en.trashWords(one).title, 'Move 1 item to the trash?');
  assert.equal(en.trashWords(one).refused, '');
  // A companion that may not go holds its whole tile back.
  const held = tr.trashPlan([{ shown: rec('x', 'a.jpg', 'image/jpeg', 1), companions: [rec('y', 'a.mov', 'video/mp4', 1, { trashable: false })] }]);
  same((held), { own: [], family: [], refused: 1, count: 0 });
});

test('the photo backup in words', () => {
  const tr = page('tr');
  const en = page('en');
  const running = { counts: { done: 1240, total: 5300, failed: 0 }, phase: 'running', current: 'IMG_1234.HEIC', going: 1, cloudPercent: null };
  same(tr.backupWords(running), { progress: '1.240 / 5.300 yedeklendi', detail: 'Yükleniyor: IMG_1234.HEIC', percent: 23,
    line: 'Fotoğraflar yedekleniyor: 1.240 / 5.300' });
  assert.equal(en.backupWords(running).progress, '1,240 of 5,300 backed up');
  const details = [
    [{ ...running, cloudPercent: 40 }, "iCloud'dan alınıyor %40"],
    [{ ...running, going: 4 }, '4 öğe yükleniyor'],
    [{ phase: 'scanning' }, tr.backupWords({ phase: 'scanning' }).detail],
    [{ phase: 'waiting', message: 'Bağlantı yok' }, 'Bağlantı yok'],
    [{ phase: 'done', counts: { done: 2, total: 2, failed: 0 } }, 'Hepsi yedeklendi.'],
    [{ phase: 'done', counts: { done: 0, total: 3, failed: 3 } }, ''],
  ];
  for (const [status, detail] of details) assert.equal(tr.backupWords(status).detail, detail, JSON.stringify(status));
  assert.equal(en.backupWords({ ...running, going: 3 }).detail, 'Uploading 3 items');
  assert.equal(tr.backupWords({ phase: 'done', counts: { done: 0, total: 3, failed: 3 } }).line, '3 öğe yedeklenemedi.');
  same(tr.backupWords(null), { progress: '0 / 0 yedeklendi', detail: 'Yedekleme kapalı. Bir klasör ekle.', percent: 0, line: '' });
  assert.equal(tr.backupWords({ phase: 'done', counts: { done: 7, total: 3 } }).percent, 100);
});

// The backup's words as the page shows them, one row a status, both languages:
// [status, Turkish {progress, detail, percent, line}, English the same].
test('the photo backup in words, case by case in both languages', () => {
  const tr = page('tr');
  const en = page('en');
  const running = { counts: { done: 1240, total: 5300, failed: 0, waiting: 4060 }, phase: 'running',
    current: 'IMG_1234.HEIC', going: 1, cloudPercent: null, failures: [], message: null };
  const rows = [
    [running,
      ['1.240 / 5.300 yedeklendi', 'Yükleniyor: IMG_1234.HEIC', 23, 'Fotoğraflar yedekleniyor: 1.240 / 5.300'],
      ['1,240 of 5,300 backed up', 'Uploading: IMG_1234.HEIC', 23, 'Backing up photos: 1,240 of 5,300']],
    // Failures while running: still the running line.
    [{ ...running, counts: { done: 1240, total: 5300, failed: 120 } },
      ['1.240 / 5.300 yedeklendi', 'Yükleniyor: IMG_1234.HEIC', 23, 'Fotoğraflar yedekleniyor: 1.240 / 5.300'],
      ['1,240 of 5,300 backed up', 'Uploading: IMG_1234.HEIC', 23, 'Backing up photos: 1,240 of 5,300']],
    [{ ...running, cloudPercent: 40 },
      ['1.240 / 5.300 yedeklendi', "iCloud'dan alınıyor %40", 23, 'Fotoğraflar yedekleniyor: 1.240 / 5.300'],
      ['1,240 of 5,300 backed up', 'Getting it from iCloud 40%', 23, 'Backing up photos: 1,240 of 5,300']],
    [{ ...running, going: 2 },
      ['1.240 / 5.300 yedeklendi', '2 öğe yükleniyor', 23, 'Fotoğraflar yedekleniyor: 1.240 / 5.300'],
      ['1,240 of 5,300 backed up', 'Uploading 2 items', 23, 'Backing up photos: 1,240 of 5,300']],
    // A message given with the phase comes before everything else.
    [{ ...running, message: 'Bağlantı yok' },
      ['1.240 / 5.300 yedeklendi', 'Bağlantı yok', 23, 'Fotoğraflar yedekleniyor: 1.240 / 5.300'],
      ['1,240 of 5,300 backed up', 'Bağlantı yok', 23, 'Backing up photos: 1,240 of 5,300']],
    [{ phase: 'scanning', counts: { done: 1, total: 3, failed: 0 } },
      ['1 / 3 yedeklendi', 'Klasörler taranıyor…', 33, 'Fotoğraflar yedekleniyor: 1 / 3'],
      ['1 of 3 backed up', 'Looking through the folders…', 33, 'Backing up photos: 1 of 3']],
    [{ phase: 'paused', counts: { done: 2, total: 3, failed: 0 } },
      ['2 / 3 yedeklendi', 'Yedekleme duraklatıldı.', 67, ''],
      ['2 of 3 backed up', 'Backup is paused.', 67, '']],
    [{ phase: 'paused', counts: { done: 2, total: 3, failed: 1 } },
      ['2 / 3 yedeklendi', 'Yedekleme duraklatıldı.', 67, '1 öğe yedeklenemedi.'],
      ['2 of 3 backed up', 'Backup is paused.', 67, '1 item could not be backed up.']],
    [{ phase: 'done', counts: { done: 2, total: 2, failed: 0 } },
      ['2 / 2 yedeklendi', 'Hepsi yedeklendi.', 100, ''],
      ['2 of 2 backed up', 'Everything is backed up.', 100, '']],
    [{ phase: 'done', counts: { done: 0, total: 3, failed: 3 } },
      ['0 / 3 yedeklendi', '', 0, '3 öğe yedeklenemedi.'],
      ['0 of 3 backed up', '', 0, '3 items could not be backed up.']],
    // Done with nothing to back up says nothing.
    [{ phase: 'done', counts: { done: 0, total: 0, failed: 0 } },
      ['0 / 0 yedeklendi', '', 0, ''],
      ['0 of 0 backed up', '', 0, '']],
    [{ phase: 'stopped', counts: { done: 5, total: 10, failed: 0 }, message: 'Disk dolu' },
      ['5 / 10 yedeklendi', 'Disk dolu', 50, ''],
      ['5 of 10 backed up', 'Disk dolu', 50, '']],
    [null,
      ['0 / 0 yedeklendi', 'Yedekleme kapalı. Bir klasör ekle.', 0, ''],
      ['0 of 0 backed up', 'Backup is off. Add a folder.', 0, '']],
    // Missing parts count as nothing.
    [{ counts: null, current: 'x.jpg' },
      ['0 / 0 yedeklendi', 'Yedekleme kapalı. Bir klasör ekle.', 0, ''],
      ['0 of 0 backed up', 'Backup is off. Add a folder.', 0, '']],
  ];
  const shape = ([progress, detail, percent, line]) => ({ progress, detail, percent, line });
  for (const [status, trWords, enWords] of rows) {
    same(tr.backupWords(status), shape(trWords), `tr ${JSON.stringify(status)}`);
    same(en.backupWords(status), shape(enWords), `en ${JSON.stringify(status)}`);
  }
});

test('album words and the picker', () => {
  const tr = page('tr');
  const en = page('en');
  assert.equal(tr.albumLabel({ name: 'Tatil', count: 12 }), 'Tatil, 12 öğe');
  assert.equal(en.albumLabel({ name: 'Trip', count: 1 }), 'Trip, 1 item');
  // A mark that turns the text around is named, not obeyed, as in every name of the page.
  assert.equal(en.albumLabel({ name: 'Tatil\u202Elit', count: 2 }), 'Tatil<U+202E>lit, 2 items');
  same(en.memberNote({ refused: 0, dropped: [], queued: 0 }, 1, true, 'Tatil\u202Elit'),
    { text: "1 item added to 'Tatil<U+202E>lit'.", tone: 'info' });
  const notes = [
    [[{ refused: 0, dropped: [], queued: 0 }, 2, true, 'Tatil'], { text: "2 öğe 'Tatil' albümüne eklendi.", tone: 'info' }],
    [[{ refused: 1, dropped: [], queued: 0 }, 2, true, 'Tatil'],
      { text: "1 öğe 'Tatil' albümüne eklendi. Aile albümündeki fotoğraflar kendi albümüne eklenemez.", tone: 'warn' }],
    [[{ refused: 0, dropped: [], queued: 2 }, 1, false, 'Tatil'],
      { text: '1 öğe albümden çıkarıldı. Bağlantı gelince gönderilir.', tone: 'info' }],
    [[{ refused: 0, dropped: ['gone'], queued: 0 }, 2, true, 'Tatil'], { text: 'Albüme eklenemedi; yeniden dene.', tone: 'warn' }],
    [[{ refused: 3, dropped: [], queued: 0 }, 2, false, 'Tatil'], { text: 'Albüme eklenemedi; yeniden dene.', tone: 'warn' }],
    [[null, 2, true, 'Tatil'], null],
    [[{ refused: 0, dropped: [], queued: 0 }, 0, true, 'Tatil'], null],
  ];
  for (const [args, want] of notes) same(tr.memberNote(...args), want, JSON.stringify(args));
  const library = [rec('l1', 'IMG_1.HEIC', 'image/heic', 5, { motion: 1 }), rec('l2', 'IMG_1.MOV', 'video/quicktime', 5),
    rec('p', 'p.jpg', 'image/jpeg', 4)];
  same(shownIds(tr.addable(library, [library[2]])), ['l1']);
  same(shownIds(tr.addable(library, undefined)), ['l1', 'p']);
});

test('favorites: tiles marked by any file, plans, notes and waiting', () => {
  const tr = page('tr');
  const en = page('en');
  const T = (shown, ...companions) => ({ shown: { id: shown }, companions: companions.map((id) => ({ id })) });
  const live = T('lp', 'lv');
  const edit = T('ep', 'eu', 'er');
  const plainTile = T('pp');
  const family = T('fp');
  const marks = new Set(['lv', 'fp']);
  assert.equal(tr.favoriteTile(marks, live), true);
  assert.equal(tr.favoriteTile(new Set(['eu']), edit), true);
  assert.equal(tr.favoriteTile(marks, plainTile), false);
  same(tr.tileFiles([live]), ['lp', 'lv']);
  same(tr.tileFiles([edit, edit]), ['ep', 'eu', 'er']);
  same(tr.favoriteTiles([live, edit, plainTile, family], marks).map((x) => x.shown.id), ['lp', 'fp']);
  const plans = [
    [[edit, plainTile], { add: 2, remove: 0, addFiles: ['ep', 'eu', 'er', 'pp'], removeFiles: [] }],
    [[live, plainTile, family], { add: 1, remove: 2, addFiles: ['lp', 'lv', 'pp', 'fp'], removeFiles: ['lp', 'lv', 'fp'] }],
    [[live, family], { add: 0, remove: 2, addFiles: ['lp', 'lv', 'fp'], removeFiles: ['lp', 'lv', 'fp'] }],
    [[], { add: 0, remove: 0, addFiles: [], removeFiles: [] }],
  ];
  for (const [chosen, want] of plans) same((tr.favoritePlan(chosen, marks)), want);

  same(tr.favoriteNote({ k: 'limit' }, 15000), { text: 'En çok 15.000 favorin olabilir.', tone: 'warn' });
  same(en.favoriteNote({ k: 'limit' }, 15000), { text: 'You can have up to 15,000 favorites.', tone: 'warn' });
  same(tr.favoriteNote({ k: 'added', n: 3 }, 15000), { text: '3 öğe favorilere eklendi.', tone: 'info' });
  assert.equal(tr.favoriteNote({ k: 'integrity' }, 15000).tone, 'warn');
  for (const notice of [{ k: 'added', n: 0 }, { k: 'sparkles' }, null]) assert.equal(tr.favoriteNote(notice, 15000), null);
  const waiting = [
    [{ pending: true, waiting: 'offline' }, 'Bağlantı yok: favoriler bağlanınca kaydedilir.'],
    [{ pending: true, waiting: 'rate' }, 'Favoriler birazdan kaydedilecek.'],
    [{ pending: true, waiting: null }, ''],
    [{ pending: false, waiting: 'offline' }, ''],
    [null, ''],
  ];
  for (const [view, want] of waiting) assert.equal(tr.favoriteWaiting(view), want);
});
