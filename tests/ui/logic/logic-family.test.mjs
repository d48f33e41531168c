// The page's words for sharing, the family, its spaces and updates.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPage } from './load.mjs';

function page(lang = 'tr') {
  const get = loadPage('js/i18n.js', 'js/logic.js');
  get('RidezI18n').use(lang);
  return get('RidezLogic');
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const at = (y, mo, d, h = 12) => new Date(y, mo - 1, d, h).getTime();
const GB = 1e9;

test('share lines name the owner, the role and what became of the share', () => {
  const tr = page('tr');
  const en = page('en');
  const tatil = { ownerName: 'varek', ownerChecked: true, item: 'Tatil 2026', folder: true, role: 'editor' };
  assert.equal(tr.inviteLine(tatil), 'varek seninle “Tatil 2026” klasörünü paylaştı');
  assert.equal(en.inviteLine(tatil), 'varek shared the folder “Tatil 2026” with you');
  assert.equal(tr.inviteLine({ ...tatil, item: 'Bütçe.xlsx', folder: false }), 'varek seninle “Bütçe.xlsx” dosyasını paylaştı');
  assert.equal(tr.inviteLine({ ...tatil, ownerChecked: false }), 'varek (doğrulanmamış ad) seninle “Tatil 2026” klasörünü paylaştı');
  assert.equal(tr.inviteLine({}), 'Bir kişi seninle bir şey paylaştı');

  const lines = [
    [tatil, 'with', 'varek paylaştı · Düzenleyici'],
    [{ ...tatil, state: 'removed' }, 'with', 'varek paylaştı · Düzenleyici · paylaşımdan çıkarıldın'],
    [{ ...tatil, available: false }, 'with', 'varek paylaştı · Düzenleyici · şu an kullanılamıyor'],
    [{ ...tatil, available: false }, 'invitation', 'varek paylaştı · Düzenleyici'],
    [{ members: 2 }, 'mine', '2 kişiyle paylaşılıyor'],
  ];
  for (const [share, kind, line] of lines) assert.equal(tr.shareLine(share, kind), line, line);
  assert.equal(en.shareLine({ members: 1 }, 'mine'), 'Shared with 1 person');
  assert.ok(tr.bannerLine({ ...tatil, role: 'viewer' }).startsWith('varek paylaştı · görüntüleyicisin'));
  assert.equal(tr.roleName('viewer'), 'Görüntüleyici');
  assert.equal(tr.roleName('admin'), tr.roleName('viewer'));
  assert.equal(tr.ownerName({ ownerName: 'varek', ownerChecked: true }), 'varek');
});

test('trust marks, safety number lines and report reasons', () => {
  const en = page('en');
  const cases = [['changed', 'Their key changed', 'red'], ['verified', 'Safety number verified', 'green'],
    ['nonsense', 'Not pinned yet', 'gray'], [undefined, 'Not pinned yet', 'gray']];
  for (const [trust, text, tone] of cases) assert.deepEqual(plain(en.trustLabel(trust)), { text, tone });
  assert.equal(en.trustLabel('pinned').tone, 'orange');
  const groups = Array.from({ length: 12 }, (_, i) => String(10000 + i));
  assert.deepEqual(plain(en.safetyLines(groups)), [
    '10000 10001 10002 10003', '10004 10005 10006 10007', '10008 10009 10010 10011']);
  assert.deepEqual(plain(en.REPORT_REASONS),
    ['child_safety', 'illegal', 'malware', 'phishing', 'copyright', 'harassment', 'other']);
});

test('the family\'s state, plan strip and members', () => {
  const tr = page('tr');
  const en = page('en');
  const states = [
    [undefined, undefined, 'loading'],
    [{ status: 'none', invitations: [] }, { eligible: true }, 'eligible'],
    [{ status: 'none' }, { eligible: false }, 'ineligible'],
    [{ status: 'none', invitations: [{ id: 1 }] }, { eligible: false }, 'invited'],
    [{ status: 'owner' }, null, 'owner'],
    [{ status: 'member' }, null, 'member'],
    [{ status: 'leaving' }, null, 'leaving'],
    [{ status: 'unverified' }, null, 'unverified'],
    [{ status: 'dissolved' }, null, 'eligible'],
  ];
  for (const [view, plan, state] of states) assert.equal(tr.familyState(view, plan), state, state);

  const now = at(2026, 11, 17);
  const ends = { planState: 'ending', planEndsMs: at(2027, 1, 12) };
  assert.deepEqual(plain(tr.planStrip({ status: 'member', ...ends }, now)),
    { text: "Ailenin paketi 12 Ocak 2027'de bitiyor.", action: null, tone: 'warn' });
  assert.equal(en.planStrip({ status: 'member', ...ends }, now).text, 'The family\'s plan ends 12 January 2027.');
  assert.equal(tr.planStrip({ status: 'owner', ...ends }, now).action, 'Paketi yönet');
  assert.deepEqual(plain(tr.planStrip({ status: 'owner', planState: 'lapsed' }, now)), {
    text: 'Ailenin paketi bitti. Herkes kendi paketinde; dosyalar silinmedi.', action: 'Yeniden başlat', tone: 'bad' });
  assert.equal(tr.planStrip({ status: 'member', state: 'lapsed' }, now).action, null);
  assert.equal(tr.planStrip({ status: 'owner', planState: 'active' }, now), null);
  assert.equal(tr.planStrip({ status: 'leaving', planState: 'lapsed' }, now), null);
  assert.equal(tr.planStrip(null, now), null);

  assert.equal(tr.memberState({ state: 'owner' }, now), 'Sahip');
  assert.equal(tr.memberState({ state: 'invited' }, now), 'Bekliyor');
  assert.equal(tr.memberState({ state: 'leaving', leavingUntilMs: now + 4.5 * 86400000 }, now), 'Kopya alıyor · 5 gün');
  assert.equal(tr.memberState({ state: 'leaving', leavingUntilMs: now - 5 }, now), 'Kopya alıyor · 1 gün');
  assert.equal(tr.memberState({ state: 'leaving' }, now), 'Kopya alıyor · 1 gün');
  assert.equal(en.memberState({ state: 'leaving', leavingUntilMs: now + 3600000 }, now), 'Taking copies · 1 day');
  assert.equal(tr.memberState({ state: 'strange' }, now), tr.memberState({ state: 'member' }, now));

  assert.equal(tr.memberUsage({ used: 12.4 * GB, spacesUsed: 3.1 * GB, limit: 50 * GB }), '12,4 GB · ailede 3,1 GB · Sınır 50 GB');
  assert.equal(tr.memberUsage({ used: 64 * GB }), '64 GB');
  assert.equal(tr.memberUsage({}), '');
  assert.equal(tr.people(6), '6 kişi');
  // This account is "You" at the head of a list of names, "you" inside it.
  const anna = { name: 'anna', checked: true };
  assert.equal(en.peopleNames([anna, { me: true }]), 'anna, you');
  assert.equal(tr.peopleNames([anna, { me: true }]), 'anna, sen');
  assert.equal(en.peopleNames([{ me: true }, anna]), 'You, anna');
  assert.equal(tr.peopleNames([{ me: true }, { name: 'berk', checked: false }]), 'Sen, berk (doğrulanmamış ad)');

  assert.equal(tr.addedLine({ person: 'morun', personChecked: true, deviceKind: 'iphone' }), 'morun ekledi · iPhone');
  assert.equal(tr.addedLine({ person: 'morun', personChecked: false }), 'morun (doğrulanmamış ad) ekledi');
  assert.equal(tr.addedLine({ person: 'morun' }, true), 'Sen ekledin');
  assert.equal(en.addedLine({}, true), 'You added it');
  assert.equal(tr.addedLine({ pending: true }, true), 'Bağlantı bekleniyor');
  assert.equal(tr.addedLine({ device: 'iPhone 17' }), '');
  assert.equal(tr.addedLine({ thisDevice: true }), '');
  assert.equal(tr.addedShort({ person: 'morun', personChecked: true }), 'morun');
  assert.equal(tr.addedShort({ person: 'morun', personChecked: false }), 'morun (doğrulanmamış ad)');
  assert.equal(tr.addedShort({ person: 'morun' }, true), 'Sen');
  assert.equal(en.addedShort({}, true), 'You');
  assert.equal(tr.addedShort({}), '');
});

test('the family\'s pool, its parts, limits and leaving copies', () => {
  const tr = page('tr');
  const en = page('en');
  const pool = { used: 1200 * GB, reserved: 0, limit: 2000 * GB };
  assert.equal(tr.poolText(pool), '1,2 TB / 2 TB');
  assert.equal(tr.poolPercent(pool), 60);
  assert.equal(tr.poolPercent({ used: 5, limit: 0 }), 0);
  assert.equal(tr.poolPercent({ used: 1000, reserved: 1000, limit: 1000 }), 100);

  const view = {
    pool: { used: 1002 * GB, limit: 2000 * GB },
    members: [
      { account: 'a', name: 'varek', checked: true, state: 'owner', me: true, used: 938 * GB, spacesUsed: 96 * GB },
      { account: 'b', name: 'morun', checked: true, state: 'member', used: 64 * GB, spacesUsed: 18 * GB },
      { account: 'c', name: 'sela', checked: true, state: 'invited' },
    ],
  };
  const parts = plain(tr.poolParts(view));
  assert.deepEqual(parts.map((p) => [p.name, p.size, p.owner, p.shared, p.text]), [
    ['Sen', 824 * GB, true, false, '824 GB'],
    ['morun', 64 * GB, false, false, '64 GB'],
    ['Ortak alanlar', 114 * GB, false, true, '114 GB'],
  ]);
  assert.ok(Math.abs(parts[0].percent - 41.2) < 1e-9, String(parts[0].percent));
  assert.equal(plain(tr.poolParts({ members: view.members }))[0].percent, 0);

  assert.deepEqual(plain(tr.limitChoices(200 * GB)), [null, 10 * GB, 50 * GB, 100 * GB]);
  assert.deepEqual(plain(tr.limitChoices(2000 * GB)), [null, 10 * GB, 50 * GB, 100 * GB, 500 * GB]);
  assert.deepEqual(plain(tr.limitChoices(undefined)), [null, 10 * GB, 50 * GB, 100 * GB, 500 * GB]);
  assert.deepEqual(plain(tr.limitChoices(5 * GB)), [null]);

  assert.equal(tr.limitWarning('morun', 64 * GB, 50 * GB),
    'morun şu an 64 GB kullanıyor. Sınır 50 GB olursa yeni yükleme yapamaz; dosyaları silinmez.');
  assert.equal(tr.limitWarning('morun', 64 * GB, 100 * GB), '');
  assert.equal(tr.limitWarning('morun', 64 * GB, null), '');

  const leaving = { albumBytes: 1.8 * GB, folderBytes: 0.5 * GB, used: 34 * GB, room: 2 * GB };
  const both = tr.leaveCopies(leaving, true, true);
  assert.deepEqual([tr.formatSize(both.bytes), both.fits, tr.formatSize(both.after)], ['2,3 GB', false, '36,3 GB']);
  const album = tr.leaveCopies(leaving, true, false);
  assert.deepEqual([tr.formatSize(album.bytes), album.fits, tr.formatSize(album.after)], ['1,8 GB', true, '35,8 GB']);
  assert.equal(tr.leaveCopies({ ...leaving, room: undefined }, true, true).fits, true);

  assert.equal(tr.copyingLine(120, 412), 'Kopyalanıyor · 120/412');
  assert.equal(en.copyingLine(1200, 4120), 'Copying · 1,200/4,120');
});

test('family notices and the notes after moves and copies', () => {
  const tr = page('tr');
  const notices = [
    [{ kind: 'joined', name: 'morun' }, 'morun aileye katıldı.'],
    [{ kind: 'left', name: 'morun' }, 'morun aileden ayrıldı.'],
    [{ kind: 'removed' }, 'Aileden çıkarıldın.'],
    [{ kind: 'dissolved' }, 'Aile dağıtıldı.'],
    [{ kind: 'nearly_full' }, 'Ailenin alanı %90 dolu.'],
    [{ kind: 'mystery' }, 'Ailenin alanı %90 dolu.'],
    [{ kind: 'joined' }, 'Bir kişi aileye katıldı.'],
  ];
  for (const [notice, text] of notices) assert.equal(tr.noticeText(notice), text);

  assert.deepEqual(plain(tr.transferNote({ done: 2, dropped: [] }, 'moved')), { text: '2 öğe aileye taşındı.', tone: 'ok' });
  assert.deepEqual(plain(tr.transferNote({ done: 0, dropped: [['Tatil.jpg', 'family_lapsed']] }, 'moved')),
    { text: '“Tatil.jpg”: ailenin paketi bittiği için taşınmadı.', tone: 'warn' });
  assert.equal(tr.transferNote({ done: 0, dropped: [] }, 'copied'), null);
  assert.equal(tr.transferNote(null, 'copied'), null);
  assert.equal(tr.transferReason('weird'), tr.transferReason('other'));
  const two = tr.transferNote({ done: 1, dropped: [['a', 'exists'], ['b', 'nope']] }, 'moved').text;
  assert.equal(two, `“a”: ${tr.transferReason('exists')} “b”: ${tr.transferReason('other')}`);
});

test('storage lines for members, owners, a grant and a grace period', () => {
  process.env.TZ = 'Europe/Istanbul';
  const now = at(2026, 11, 16, 15);
  const tr = page('tr');
  const en = page('en');
  const family = { role: 'member', used: 1200 * GB, reserved: 0, limit: 2000 * GB };
  const memberView = { status: 'member', ownerName: 'varek', ownerChecked: true, me: { limit: 100 * GB } };
  const quota = { used: 84 * GB, limit: 100 * GB, family };
  assert.deepEqual(plain(tr.storageLines(quota, memberView, now)), {
    lines: ['Ailenin alanı: 1,2 TB / 2 TB', 'Senin: 84 GB', 'Sınırın: 100 GB', 'Aile paketindesin · varek öder'],
    warn: null,
    pool: 'Ailenin alanı: 1,2 TB / 2 TB',
  });
  assert.equal(tr.storageLines({ ...quota, family: { ...family, readOnly: true } }, memberView, now).warn,
    'Ailenin alanı doldu. Yükleme durdu; dosyalarını görmeye ve indirmeye devam edersin.');
  assert.equal(tr.storageLines({ ...quota, family: { ...family, used: 2000 * GB } }, memberView, now).warn,
    'Ailenin alanı doldu. Yükleme durdu; dosyalarını görmeye ve indirmeye devam edersin.');
  assert.equal(tr.storageLines({ ...quota, readOnly: true }, memberView, now).warn,
    "Sana ayrılan alan doldu (100 GB). varek'ten artırmasını iste.");

  const grace = { used: 20 * GB, limit: 34 * GB, grace: { until: '2026-12-18T12:00:00Z', limit: 34 * GB } };
  assert.equal(tr.storageLines(grace, null, now).warn,
    "Aileden ayrıldın. 18 Aralık'a kadar alanın 34 GB; sonra ücretsiz pakete dönersin.");
  assert.equal(en.storageLines(grace, null, now).warn,
    'You left the family. Until 18 December your space is 34 GB; then you go back to the free plan.');
  assert.equal(tr.storageLines({ ...grace, grace: { until: 'soon', limit: 1 } }, null, now).warn, null);

  const granted = { used: 1 * GB, limit: 2 ** 50, grant: { plan: 'p', name: { tr: 'Sınırsız (iç kullanım)', en: 'Unlimited (internal)' } } };
  assert.deepEqual(plain(tr.storageLines(granted, null, now)),
    { lines: ['Paketin: Sınırsız (iç kullanım)', 'Kullanılan: 1 GB / 1126 TB'], warn: null, pool: null });
  const owner = { used: 400 * GB, limit: 2000 * GB, grant: granted.grant,
    family: { role: 'owner', used: 450 * GB, reserved: 50 * GB, limit: 2000 * GB } };
  const lines = tr.storageLines(owner, { status: 'owner', ownerName: 'varek', ownerChecked: true }, now);
  assert.equal(lines.lines[0], 'Paketin: Sınırsız (iç kullanım)');
  assert.equal(lines.pool, 'Ailenin alanı: 500 GB / 2 TB');
  assert.equal(lines.lines.length, 2);
  assert.equal(tr.storageLines({ used: 1, limit: 10 }, null, now).lines.length, 1);

  const grant = granted.grant;
  assert.equal(tr.grantLine(grant, now), 'Paketin: Sınırsız (iç kullanım)');
  assert.equal(tr.grantLine({ ...grant, until: '2027-01-12T12:00:00Z' }, now), "Paketin: Sınırsız (iç kullanım) · 12 Ocak 2027'de bitiyor");
  assert.equal(en.grantLine({ ...grant, until: '2026-12-12T12:00:00Z' }, now), 'Your plan: Unlimited (internal) · ends 12 December');
  assert.equal(en.grantLine({ plan: 'p', name: { tr: 'Özel' } }, now), 'Your plan: Özel');
  assert.equal(tr.grantLine({ plan: 'pro-2tb' }, now), 'Paketin: pro-2tb');
});

test('the people the share dialog offers first', () => {
  const tr = page('tr');
  const members = [
    { account: 'o', name: 'varek', checked: true, state: 'owner' },
    { account: 'me', name: 'ben', checked: true, state: 'member', me: true },
    { account: 'm', name: 'morun', checked: false, state: 'member' },
    { account: 'i', name: 'sela', checked: true, state: 'invited' },
    { account: 'x', state: 'member' },
  ];
  assert.deepEqual(plain(tr.familyPeople({ status: 'member', members })), [
    { account: 'o', name: 'varek', checked: true }, { account: 'm', name: 'morun', checked: false }]);
  assert.deepEqual(plain(tr.familyPeople({ status: 'invited', members })), []);
  assert.deepEqual(plain(tr.familyPeople(null)), []);
});

test('family spaces: their lines, where a move can go, its question, and closing', () => {
  process.env.TZ = 'America/New_York';
  const now = at(2026, 11, 17);
  const tr = page('tr');
  const en = page('en');
  const kardesler = { share: 's1', name: 'Kardeşler', kind: 'album', hostName: 'morun', hostChecked: true, people: 3 };
  const lines = [
    [kardesler, "morun'un albümü · 3 kişi", "morun's album · 3 people"],
    [{ ...kardesler, host: true }, 'Senin albümün · 3 kişi', null],
    [{ ...kardesler, kind: 'folder', host: true, people: 2 }, 'Senin klasörün · 2 kişi', null],
    [{ ...kardesler, hostChecked: false }, "morun'un (doğrulanmamış ad) albümü · 3 kişi", null],
    [{ ...kardesler, hostChecked: undefined }, "morun'un albümü · 3 kişi", null],
    [{ ...kardesler, hostName: '' }, 'Bir üyenin albümü · 3 kişi', null],
    [{ ...kardesler, host: true, closed: true }, 'Kapattığın albüm · senin alanında duruyor', null],
  ];
  for (const [space, inTr, inEn] of lines) {
    assert.equal(tr.spaceLine(space), inTr);
    if (inEn) assert.equal(en.spaceLine(space), inEn);
  }

  const closingOn = at(2026, 11, 25);
  const closing = { ...kardesler, closingUntil: closingOn };
  assert.equal(tr.closingLine(closing, false, now),
    "'Kardeşler' kapandı. 25 Kasım'a kadar eklediklerini geri alabilir, öbürlerinin kopyasını alabilirsin.");
  assert.equal(en.closingLine(closing, false, now),
    "'Kardeşler' closed. Until 25 November you can take back what you added and copy the rest.");
  const hostLeft = { ...closing, hostName: 'varek' };
  assert.equal(tr.closingLine(hostLeft, true, now), "varek aileden ayrıldı; 'Kardeşler' 25 Kasım'da kapanıyor.");
  assert.equal(en.closingLine(hostLeft, true, now), "varek left the family; 'Kardeşler' closes on 25 November.");
  assert.equal(tr.closingLine(kardesler, false, now), '');
  assert.equal(tr.closingLine({ ...closing, host: true }, false, now), '');

  const okul = { share: 's2', name: 'Okul', kind: 'folder', host: true, people: 2 };
  const spaces = [kardesler, okul, { ...kardesler, share: 's3', closingUntil: closingOn },
    { share: 's4', name: 'Eski', kind: 'folder', closed: true, hostName: 'morun' }];
  const targets = plain(tr.moveTargets({ folder: true }, spaces, false));
  assert.deepEqual(targets.map((x) => x.word), ['folder', 'space:s1', 'space:s2']);
  assert.deepEqual(targets[0], { word: 'folder', kind: 'folder', name: 'Aile klasörü', line: tr.moveTargets({ folder: true }, [])[0].line,
    host: null, own: false });
  assert.deepEqual([targets[1].host, targets[1].own, targets[2].own], ['morun', false, true]);
  // The family folder is the owner's own.
  assert.equal(tr.moveTargets({ folder: true, status: 'owner' }, [])[0].own, true);
  assert.equal(tr.moveTargets({ folder: true, status: 'member' }, [])[0].own, false);
  assert.deepEqual(plain(tr.moveTargets({ folder: true }, spaces, true)).map((x) => x.word), ['folder', 'space:s2']);
  assert.deepEqual(plain(tr.moveTargets(null, [], false)), []);

  const toKardesler = { word: 'space:s1', kind: 'album', name: 'Kardeşler', host: 'varek', hostChecked: true, own: false };
  assert.deepEqual(plain(tr.moveQuestion(toKardesler, 12, false, 'varek', true)), {
    title: "12 fotoğraf 'Kardeşler'e taşınsın mı?",
    text: "Albüm varek'in alanında durur; varek silebilir. Albüm kapanırsa 7 gün içinde geri alırsın.",
  });
  assert.deepEqual(plain(en.moveQuestion(toKardesler, 1, false, 'varek', true)), {
    title: "Move 1 photo to 'Kardeşler'?",
    text: "The album stays in varek's space; varek can delete it. If the album closes, you take back what you added within 7 days.",
  });
  // An album is named once, whatever its name says.
  for (const [name, inTr, inEn] of [
    ['Aile albümü', "1 fotoğraf 'Aile albümü'ye taşınsın mı?", "Move 1 photo to 'Aile albümü'?"],
    ['Yaz', "1 fotoğraf 'Yaz'a taşınsın mı?", "Move 1 photo to 'Yaz'?"],
    ['2024', "1 fotoğraf '2024'e taşınsın mı?", "Move 1 photo to '2024'?"],
  ]) {
    const album = { word: 'space:s5', kind: 'album', name, own: true };
    assert.equal(tr.moveQuestion(album, 1, false, 'varek', true).title, inTr);
    assert.equal(en.moveQuestion(album, 1, false, 'varek', true).title, inEn);
  }
  // Anything but pictures is named an item.
  assert.equal(tr.moveQuestion(toKardesler, 2, false, 'varek').title, "2 öğe 'Kardeşler'e taşınsın mı?");
  assert.equal(en.moveQuestion(toKardesler, 1, false, 'varek').title, "Move 1 item to 'Kardeşler'?");
  const toOkul = { word: 'space:s2', kind: 'folder', name: 'Okul', own: true };
  assert.deepEqual(plain(tr.moveQuestion(toOkul, 2, false, 'varek')), { title: "2 öğe 'Okul' klasörüne taşınsın mı?", text: '' });
  const toFolder = tr.moveQuestion({ word: 'folder', kind: 'folder' }, 3, true, 'varek');
  assert.equal(toFolder.title, '3 öğe Aile klasörüne taşınsın mı?');
  assert.ok(toFolder.text.includes('varek silebilir. Klasör ailede yeniden kurulur'), toFolder.text);
  assert.ok(!tr.moveQuestion({ word: 'folder' }, 3, false, 'varek').text.includes('yeniden kurulur'));
  // The owner moving into the family folder is the one who can delete it.
  assert.equal(tr.moveQuestion({ word: 'folder', kind: 'folder', own: true }, 1, false, 'varek').text,
    'Ailede herkes görür. Kendi alanından çıkar ve iki kez yer tutmaz; sen silebilirsin.');
  assert.equal(en.moveQuestion({ word: 'folder', kind: 'folder', own: true }, 1, false, 'anna').text,
    'Everyone in the family sees it. It leaves your own space and takes no room twice; you can delete it.');
  assert.ok(en.moveQuestion({ word: 'folder', kind: 'folder', own: false }, 1, false, 'anna').text.endsWith('; anna can delete it.'));
  // A name that turns the text around is shown with its marks named.
  const bidi = plain(en.moveTargets(null, [{ share: 's6', name: 'Tatil\u202Elit', kind: 'album', host: true }], false));
  assert.equal(bidi[0].name, 'Tatil<U+202E>lit');
  assert.equal(en.moveQuestion(bidi[0], 1, false, 'anna', true).title, "Move 1 photo to 'Tatil<U+202E>lit'?");
  assert.equal(en.closingLine({ name: 'Tatil\u202Elit', closingUntil: closingOn }, false, now).startsWith("'Tatil<U+202E>lit' closed."), true);

  assert.equal(tr.staleLine([{ name: 'morun', checked: true, stale: true }, { name: 'varek', checked: true }]),
    'morun artık ailede değil. Bu albüme otomatik ekleme duraklatıldı.');
  assert.equal(tr.staleLine([{ name: 'varek', checked: true }]), '');

  const problems = [
    [['album', 'whole', '  ', []], 'Albüme bir ad ver.', 'Give the album a name.'],
    [['folder', 'whole', '', []], 'Klasöre bir ad ver.', null],
    [['album', 'chosen', 'Kardeşler', []], 'Aileden en az bir kişi seç.', null],
    [['album', 'chosen', 'Kardeşler', ['morun']], null, null],
    [['folder', 'whole', 'Okul', []], null, null],
  ];
  for (const [args, inTr, inEn] of problems) {
    assert.equal(tr.newSpaceProblem(...args), inTr);
    if (inEn) assert.equal(en.newSpaceProblem(...args), inEn);
  }
  assert.equal(tr.mutedName({}), 'Bu bilgisayarda açılmamış bir albüm ya da klasör');
  assert.equal(tr.mutedName({ name: 'Okul' }), 'Okul');
  assert.equal(tr.mutedName({ name: 'Okul\u202E' }), 'Okul<U+202E>');
});

test('update banners and the status line in Settings', () => {
  const tr = page('tr');
  const en = page('en');
  const v = (phase, more = {}) => ({ phase, version: '0.1.2', ...more });
  const banners = [
    [v('installed'), 'kovra Ridez 0.1.2 yüklendi — yeniden başlatınca açılır', 'restart'],
    [v('ready'), 'kovra Ridez 0.1.2 indirildi — yeniden başlatınca yüklenir', 'restart'],
    [v('available'), 'kovra Ridez 0.1.2 çıktı', 'install'],
    [v('downloading', { done: 42, total: 100 }), 'kovra Ridez 0.1.2 indiriliyor… %42', null],
    [v('installing'), 'İmza doğrulandı, yükleniyor…', null],
  ];
  for (const [view, text, action] of banners) assert.deepEqual(plain(tr.updateBanner(view)), { text, action }, text);
  for (const view of [v('downloading', { auto: true, done: 1, total: 2 }), v('installing', { auto: true }),
    v('idle'), v('checking'), { phase: 'available' }, null]) {
    assert.equal(tr.updateBanner(view), null, JSON.stringify(view));
  }
  assert.equal(en.updateBanner(v('downloading', { done: 1, total: 4 })).text, 'Downloading kovra Ridez 0.1.2… 25%');

  const statuses = [
    [v('checking'), false, 'Denetleniyor…'],
    [v('idle'), true, 'En son sürümü kullanıyorsun.'],
    [v('idle'), false, ''],
    [v('idle', { error: 'Bağlantı yok.' }), true, ''],
    [v('available'), false, 'Yeni sürüm: 0.1.2'],
    [v('downloading', { done: 3200000 }), false, 'İndiriliyor… 3,2 MB'],
    [v('downloading', { done: 7, total: 10 }), false, 'İndiriliyor… %70'],
    [null, true, ''],
  ];
  for (const [view, checked, text] of statuses) assert.equal(tr.updateStatus(view, checked), text, text);
  assert.equal(en.updateStatus(v('idle'), true), 'You have the latest version.');
});
