// The whole text tables: every table file against the key list written from
// the list of keys, and the texts other code relies on word for word.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import vm from 'node:vm';
import { keyList, TABLE_FILES } from './i18n-keys.mjs';
import { loadPage, readUi } from './load.mjs';

const FILES = TABLE_FILES;
const EXTENSIONS = FILES.slice(1);
const KEYS = keyList();

// What one extension script hands to `extend`, run against a stand-in that
// only records the call.
function extensionTables(file) {
  const calls = [];
  const context = vm.createContext({ RidezI18n: { extend: (more) => calls.push(more) } });
  const before = Object.keys(context);
  vm.runInContext(readUi(`js/${file}`), context, { filename: file });
  assert.deepEqual(Object.keys(context), before, `${file} publishes a global`);
  assert.equal(calls.length, 1, `${file} calls extend once`);
  return calls[0];
}

const baseTables = () => loadPage('js/i18n.js')('RidezI18n.TABLES');
const allTables = () => loadPage(...FILES.map((f) => `js/${f}`))('RidezI18n.TABLES');
const tablesOf = (file) => (file === 'i18n.js' ? baseTables() : extensionTables(file));

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const countedBases = (keys) => keys.filter((k) => k.endsWith('.one')).map((k) => k.slice(0, -4));

test('the key list holds 936 keys: 695 in the base tables and the extension tables\' own', () => {
  assert.deepEqual(Object.keys(KEYS), FILES);
  assert.deepEqual(FILES.map((f) => KEYS[f].length), [695, 87, 45, 36, 58, 15]);
  const all = FILES.flatMap((f) => KEYS[f]);
  assert.equal(new Set(all).size, 936, 'a key is listed twice');
});

test('every table file holds exactly its keys, Turkish first, English in Turkish\'s order', () => {
  for (const file of FILES) {
    const tables = tablesOf(file);
    assert.deepEqual(Object.keys(tables), ['tr', 'en'], file);
    assert.deepEqual(Object.keys(tables.tr), KEYS[file], `${file} tr`);
    assert.deepEqual(Object.keys(tables.en), KEYS[file], `${file} en`);
  }
});

test('each extension script is one call of extend and nothing else', () => {
  for (const file of EXTENSIONS) {
    const code = readUi(`js/${file}`).replace(/^\/\/.*\n/gm, '');
    assert.match(code, /^RidezI18n\.extend\(\{\n[\s\S]*\n\}\);\n$/, file);
  }
});

test('loaded in the page\'s order, the tables hold all 931 keys in each language', () => {
  const tables = allTables();
  const all = FILES.flatMap((f) => KEYS[f]);
  assert.deepEqual(Object.keys(tables.tr), all);
  assert.deepEqual(Object.keys(tables.en), all);
});

test('55 counted pairs, both forms present, the same text in Turkish', () => {
  const tables = allTables();
  assert.deepEqual(FILES.map((f) => countedBases(KEYS[f]).length), [33, 6, 3, 7, 4, 2]);
  for (const file of FILES) {
    for (const key of KEYS[file]) {
      const counted = key.match(/^(.*)\.(one|other)$/);
      if (!counted) continue;
      const base = counted[1];
      assert.ok(KEYS[file].includes(`${base}.one`) && KEYS[file].includes(`${base}.other`), key);
      assert.ok(!(base in tables.tr), `${base} stands alone beside its counted forms`);
      assert.equal(tables.tr[`${base}.one`], tables.tr[`${base}.other`], base);
      for (const lang of ['tr', 'en']) assert.ok(placeholders(tables[lang][key]).includes('n'), `${lang} ${key}`);
    }
  }
});

const PLACEHOLDER_NAMES = new Set(['n', 'name', 'size', 'done', 'total', 'owner', 'date', 'version',
  'time', 'synced', 'used', 'percent', 'path', 'item', 'limit', 'host', 'when', 'from', 'role',
  'amount', 'files', 'folders', 'count', 'to', 'device', 'cloud', 'folder', 'message', 'person',
  'kind', 'spaces', 'reason', 'until', 'i', 'error', 'doneSize', 'totalSize', 'max']);

test('every text: not blank, the same placeholders in both languages, no markup, the typography', () => {
  const tables = allTables();
  for (const key of Object.keys(tables.tr)) {
    const tr = tables.tr[key], en = tables.en[key];
    for (const text of [tr, en]) {
      assert.equal(typeof text, 'string', key);
      assert.notEqual(text.trim(), '', `${key} is blank`);
      for (const name of placeholders(text)) assert.ok(PLACEHOLDER_NAMES.has(name), `${key}: {${name}}`);
      assert.doesNotMatch(text, /[<>]/, `${key} holds markup`);
      if (key !== 'pair.step2') assert.ok(!text.includes('**'), `${key} has a bold part`);
      assert.ok(!text.includes('...'), `${key} writes "..." for "…"`);
      assert.ok(!text.includes('"'), `${key} quotes with straight double quotes`);
    }
    assert.deepEqual(placeholders(tr), placeholders(en), `${key}: placeholders differ`);
  }
});

test('a person\'s trust reads the same in the family\'s screens as in sharing', () => {
  const tables = allTables();
  for (const lang of ['tr', 'en']) {
    assert.equal(tables[lang]['family.trust_pinned'], tables[lang]['trust.pinned'], lang);
    assert.equal(tables[lang]['family.trust_verified'], tables[lang]['trust.verified'], lang);
  }
});

test('texts joined to others carry their own spaces', () => {
  const tables = allTables();
  for (const lang of ['tr', 'en']) {
    const table = tables[lang];
    for (const key of ['fs.writing.one', 'fs.writing.other']) {
      assert.ok(table[key].startsWith(' · ') && !table[key].startsWith(' ·  '), `${lang} ${key}`);
    }
    for (const key of ['fs.held_here.one', 'fs.held_here.other', 'fs.held_there.one', 'fs.held_there.other',
      'fs.held_wait']) {
      assert.ok(table[key].endsWith(' ') && !table[key].endsWith('  '), `${lang} ${key}`);
    }
  }
  const i18n = loadPage('js/i18n.js')('RidezI18n');
  i18n.use('tr');
  assert.equal(i18n.t('fs.current') + i18n.count('fs.writing', 2), 'Güncel · 2 dosya yazılıyor');
  i18n.use('en');
  assert.equal(i18n.count('fs.issues', 1) + i18n.count('fs.writing', 1), '1 item could not be synced · 1 file being written');
});

// The texts the list of keys gives word for word: key, English, and Turkish
// where it is given.
const TELLING = [
  ['words.step', 'Step 1 of 2'],
  ['words.warn', 'Write these 24 words down on paper, in order, and keep them somewhere safe. If you lose all your devices, these words are the only way back to your files; nobody, us included, can recover them. The words are not shown again.'],
  ['words.nth', 'Word {n}', '{n}. kelime'],
  ['confirm.step', 'Step 2 of 2'],
  ['pair.step2', 'Tap **Account › Add device** and read this code.', '**Hesap › Cihaz ekle**\'ye dokun ve bu kodu okut.'],
  ['pair.step3', 'Check that the six digits are the same on both screens.'],
  ['pair.left', 'The code expires in {time}', 'Kodun süresi: {time}'],
  ['recover.words', '24 words'],
  ['common.more.one', 'and {n} more item'],
  ['common.more.other', 'and {n} more items'],
  ['ridez.this_computer', 'This computer: {name}'],
  ['ridez.up_to_date.one', 'Up to date · {n} file'],
  ['ridez.up_to_date.other', 'Up to date · {n} files'],
  ['ridez.selected.one', '{n} selected'],
  ['ridez.selected.other', '{n} selected'],
  ['ridez.folder_badge', 'DIR', 'KLSR'],
  ['ridez.delete_text.one', '{n} item and everything in it is deleted from all your devices. This cannot be undone.'],
  ['ridez.delete_text.other', '{n} items and everything in them are deleted from all your devices. This cannot be undone.'],
  ['trash.note', 'Items in the trash are deleted for good by themselves after 30 days.'],
  ['trash.delete_one_title', 'Delete “{name}” forever?'],
  ['trash.empty_text.one', '{n} item in the trash and everything in it is deleted for good from all your devices. This cannot be undone.'],
  ['trash.empty_text.other', '{n} items in the trash and everything in them are deleted for good from all your devices. This cannot be undone.'],
  ['versions.lead', 'Every save is kept as a version for 30 days. You can open, save or restore an older one; restoring uploads nothing again.'],
  ['versions.reading', 'Reading · {percent}'],
  ['versions.restored_from', 'Restored from the version of {when}', '{when} sürümünden geri getirildi'],
  ['versions.confirm_text', '“{name}” goes back to the version of {when}. The current version is not deleted, it stays in this list; nothing is uploaded again.'],
  ['versions.version_gone', 'This version is no longer kept; older versions are kept for 30 days.'],
  ['transfers.uploading.one', 'Uploading {n} file'],
  ['transfers.uploading.other', 'Uploading {n} files'],
  ['transfers.downloading.one', 'Downloading {n} file'],
  ['transfers.downloading.other', 'Downloading {n} files'],
  ['devices.remove_title', 'Remove “{name}” from your account?'],
  ['devices.removed', '{name} was removed from your account.'],
  ['devices.already', '{name} had already been removed.'],
  ['move.title_one', 'Where should “{name}” go?'],
  ['move.title_many.one', 'Where should {n} item go?'],
  ['move.title_many.other', 'Where should {n} items go?'],
  ['move.names', 'When the folder already holds an item of the same name, the moved one is numbered (“Report (2).pdf”); nothing is overwritten.'],
  ['pending.line.one', '{n} change waiting for the connection'],
  ['pending.line.other', '{n} changes waiting for the connection'],
  ['pending.queued.one', 'No connection: {n} change waits and will be sent, in order, when the connection is back.'],
  ['pending.queued.other', 'No connection: {n} changes wait and will be sent, in order, when the connection is back.'],
  ['pending.renamed', '“{from}” took the name “{to}” in its new folder.'],
  ['dropped.create_folder', 'The folder “{name}” was not made.'],
  ['dropped.rename', '“{name}” was not renamed.'],
  ['dropped.move', '“{name}” was not moved.'],
  ['dropped.trash', '“{name}” was not put in the trash.'],
  ['dropped.restore', '“{name}” was not taken out of the trash.'],
  ['dropped.albums', '“{name}” could not be added to or removed from an album.'],
  ['dropped.mirror', 'The album “{name}” was not updated.'],
  ['add.expires', 'The request expires in {time}.', 'İstek {time} sonra geçersiz olur.'],
  ['add.done_title', '{name} was added'],
  ['kind.iphone', 'iPhone'],
  ['kind.ipad', 'iPad'],
  ['kind.android', 'Android'],
  ['kind.mac', 'Mac'],
  ['kind.windows', 'Windows'],
  ['kind.linux', 'Linux'],
  ['kind.web', 'Browser', 'Tarayıcı'],
  ['kind.unknown', 'Device', 'Cihaz'],
  ['size.decimal', '.', ','],
  ['size.bytes', '{n} B'],
  ['when.today', 'Today {time}', 'Bugün {time}'],
  ['when.yesterday', 'Yesterday {time}', 'Dün {time}'],
  ['when.months', 'Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec', 'Oca,Şub,Mar,Nis,May,Haz,Tem,Ağu,Eyl,Eki,Kas,Ara'],
  ['device.on', 'On {device}', '{device}'],
  ['device.person', '{person} · {kind}'],
  ['badge.file', 'FILE', 'DOSYA'],
  ['folder.items.one', '{n} item'],
  ['folder.items.other', '{n} items'],
  ['fs.held.one', 'Deleting {n} item waits for your answer'],
  ['fs.held.other', 'Deleting {n} items waits for your answer'],
  ['fs.writing.one', ' · {n} file being written', ' · {n} dosya yazılıyor'],
  ['fs.writing.other', ' · {n} files being written', ' · {n} dosya yazılıyor'],
  ['fs.issues.one', '{n} item could not be synced'],
  ['fs.issues.other', '{n} items could not be synced'],
  ['fs.ridez_path', 'My Ridez / {path}'],
  ['fs.remove_title', 'Remove the “{name}” sync folder?'],
  ['fs.held_title.one', 'Delete {n} item?'],
  ['fs.held_title.other', 'Delete {n} items?'],
  ['fs.held_here.one', '{n} item was deleted on this computer (of {synced} synced). ', 'Bu bilgisayarda {n} öğe silindi (eşitlenen {synced} öğeden). '],
  ['fs.held_here.other', '{n} items were deleted on this computer (of {synced} synced). ', 'Bu bilgisayarda {n} öğe silindi (eşitlenen {synced} öğeden). '],
  ['fs.held_there.one', '{n} item was deleted in Ridez (of {synced} synced). ', 'Ridez\'da {n} öğe silindi (eşitlenen {synced} öğeden). '],
  ['fs.held_there.other', '{n} items were deleted in Ridez (of {synced} synced). ', 'Ridez\'da {n} öğe silindi (eşitlenen {synced} öğeden). '],
  ['fs.count.one', '{n} folder'],
  ['fs.count.other', '{n} folders'],
  ['fs.fetching_icloud', 'Getting from iCloud {done}/{total}'],
  ['fs.fetching_onedrive', 'Getting from OneRidez {done}/{total}'],
  ['fs.fetching_cloud', 'Getting from the cloud {done}/{total}'],
  ['fs.conflicts.one', '{n} file waits for your choice'],
  ['fs.conflicts.other', '{n} files wait for your choice'],
  ['fs.target_default', 'My Ridez / {path} (default)'],
  ['fs.cloud_note', 'This folder is in {cloud}. Files kept only in the cloud are brought down one at a time when needed and given back to the cloud once read; with less than 1 GB free on the disk, they wait.', 'Bu klasör {cloud}\'da. Yalnız bulutta duran dosyalar gerektikçe tek tek indirilir ve okunduktan sonra yine buluta bırakılır; diskte 1 GB\'tan az yer kalırsa beklenir.'],
  ['fs.conflict_title', '“{name}” changed on both sides'],
  ['fs.conflict_text', 'In the {folder} folder. Which one stays? The other is not lost: it stays among the file\'s versions in Ridez, or in this computer\'s trash. This file waits for your answer; the other files keep syncing.'],
  ['fs.conflict_all.one', 'Apply to all ({n} file)'],
  ['fs.conflict_all.other', 'Apply to all ({n} files)'],
  ['fs.issue', '{path}: {message}'],
  ['shared.invite_folder', '{name} shared the folder “{item}” with you'],
  ['shared.invite_file', '{name} shared the file “{item}” with you'],
  ['shared.invite_unknown', '{name} shared something with you'],
  ['shared.unchecked', '{name} (name not verified)'],
  ['shared.from', 'Shared by {name}'],
  ['shared.members.one', 'Shared with {n} person'],
  ['shared.members.other', 'Shared with {n} people'],
  ['shared.key_changed', 'The key of {name} changed; it cannot be accepted until the safety number is compared.'],
  ['shared.block_title', 'Block {name}?'],
  ['shared.block_text', 'All of {name}\'s shares are hidden and new invitations from them no longer show. {name} is not told.'],
  ['shared.leave_title', 'Leave the share “{item}”?'],
  ['shared.leave_text', 'The share leaves this account and its copy on this computer is deleted. You come back only if {name} adds you again.'],
  ['shared.banner_editor', 'Shared by {name} · you are an editor: you can upload, make folders, rename and move to the trash. Deleting for good is the owner\'s.'],
  ['shared.banner_viewer', 'Shared by {name} · you are a viewer: you can look and download.'],
  ['share.title_folder', 'The folder “{name}”'],
  ['share.title_file', 'The file “{name}”'],
  ['share.sent', '{name} was added as {role}. They can open it once they accept.'],
  ['share.used', 'uploaded {size}'],
  ['share.remove_title', 'Remove {name}?'],
  ['share.remove_text', '{name} can no longer reach this share. They may have kept a copy of what they saw, and they know this folder\'s keys; the keys are not renewed. What you add to this folder from now on could also be opened by them if the server\'s data ever leaked. For sensitive content, make a new folder and upload the files there again; moving them is not enough.'],
  ['share.removed', '{name} was removed.'],
  ['share.role_changed', '{name} is now {role}.'],
  ['share.close_title', 'Close the share “{name}”?'],
  ['safety.lead', 'Compare these 60 digits with {name} in person or over another channel you trust, or have {name} scan this QR code with kovra Ridez on their phone. If they are the same, mark them verified.'],
  ['safety.changed_text', 'The server shows another key for {name}: this may be an attack or an administrator\'s intervention. Nothing can be shared until you compare the safety number with {name} and accept a key.'],
  ['family.months', 'January,February,March,April,May,June,July,August,September,October,November,December', 'Ocak,Şubat,Mart,Nisan,Mayıs,Haziran,Temmuz,Ağustos,Eylül,Ekim,Kasım,Aralık'],
  ['family.people.one', '{n} person'],
  ['family.people.other', '{n} people'],
  ['family.eligible_text', 'Share your plan\'s space with up to 5 people. Everyone\'s own Ridez and photos stay theirs alone.'],
  ['family.ineligible_text', 'A family comes with plans of 200 GB and more.'],
  ['family.invited_text', '{name} invited you to their family.'],
  ['family.member_text', 'You are in {owner} family.', '{owner} ailesindesin.'],
  ['family.copy_window_text', 'You were removed from the family. Until {date} you can take copies from the family album and folder.', 'Aileden çıkarıldın. {date} kadar aile albümünden ve klasöründen kopya alabilirsin.'],
  ['family.plan_ending', 'The family\'s plan ends {date}.', 'Ailenin paketi {date} bitiyor.'],
  ['family.setup_2', 'Your plan\'s space ({size}) is shared in the family. You see who uses how much, never their files.'],
  ['family.key_changed', '{owner} key changed. You cannot invite them before you compare the safety number.', '{owner} anahtarı değişti. Güvenlik numarasını karşılaştırmadan davet edemezsin.'],
  ['family.full_people', 'There is no room left in the family (6 people).'],
  ['family.invited_sent', 'Invitation sent. {name} joins your family on accepting.'],
  ['family.copy_days.one', 'Taking copies · {n} day'],
  ['family.copy_days.other', 'Taking copies · {n} days'],
  ['family.usage', '{used} · {spaces} in the family'],
  ['family.limit_line', 'Limit {size}'],
  ['family.limit_below', '{name} uses {used} now. With a limit of {limit} they cannot upload anything new; their files are not deleted.'],
  ['family.remove_title', 'Remove {name} from the family?'],
  ['family.remove_1', 'Their own files stay theirs; after 30 days they go back to their own plan.'],
  ['family.remove_3', '{name} may have kept a copy of what they saw, and they know the shared spaces\' keys. What is added to the shared spaces from now on could also be opened by them if the server\'s data ever leaked.'],
  ['family.remove_window', 'Let them take copies for 7 days'],
  ['family.withdraw_title', 'Take back the invitation of {name}?'],
  ['family.leave_1', 'You are leaving {owner} family.', '{owner} ailesinden ayrılıyorsun.'],
  ['family.leave_album', 'What I added to the family album ({size})'],
  ['family.leave_folder', 'What I added to the family folder ({size})'],
  ['family.leave_3', 'Your space stays {size} for 30 days; then you go back to the free plan (1 GB). Over it, your files are not deleted, only new uploads stop.'],
  ['family.copying', 'Copying · {done}/{total}'],
  ['family.dissolve_2', 'Everyone goes back to their own plan after 30 days.'],
  ['family.dissolve_window', 'Give members 7 days to take copies'],
  ['family.invitation_2', 'You use {owner} plan\'s space; {name} pays.', '{owner} paketinin alanını kullanırsın; ödemeyi {name} yapar.'],
  ['family.invitation_4', 'Your own Ridez and photos are yours alone; {name} only sees how much space you use.'],
  ['family.storage_family', 'The family\'s space: {used} / {limit}'],
  ['family.storage_yours', 'Yours: {size}'],
  ['family.storage_limit', 'Your limit: {size}'],
  ['family.storage_own', 'Used: {used} / {limit}'],
  ['family.in_plan', 'You are on a family plan · {name} pays'],
  ['family.limit_full_text', 'The space set aside for you is full ({size}). Ask {from} to raise it.', 'Sana ayrılan alan doldu ({size}). {from} artırmasını iste.'],
  ['family.grace_text', 'You left the family. Until {date} your space is {size}; then you go back to the free plan.', 'Aileden ayrıldın. {date} kadar alanın {size}; sonra ücretsiz pakete dönersin.'],
  ['family.added_by', '{name} added it'],
  ['family.move_in_title.one', 'Move {n} item to the family folder?'],
  ['family.move_in_title.other', 'Move {n} items to the family folder?'],
  ['family.move_in_text', 'Everyone in the family sees it. It leaves your own space and takes no room twice; {name} can delete it.'],
  ['family.only_adder', 'Only who added it and {name} can delete it.'],
  ['family.moved.one', '{n} item moved to the family.'],
  ['family.moved.other', '{n} items moved to the family.'],
  ['family.moved_back.one', '{n} file went back to your library.'],
  ['family.moved_back.other', '{n} files went back to your library.'],
  ['family.copied.one', 'A copy of {n} file is in your own space.'],
  ['family.copied.other', 'Copies of {n} files are in your own space.'],
  ['family.dropped', '“{name}”: {reason}'],
  ['family.notice_joined', '{name} joined the family.'],
  ['family.notice_left', '{name} left the family.'],
  ['family.notice_nearly_full', 'The family\'s space is 90% full.', 'Ailenin alanı %90 dolu.'],
  ['plan.granted', 'Your plan: {name}'],
  ['plan.granted_until', 'Your plan: {name} · ends {date}', 'Paketin: {name} · {date} bitiyor'],
  ['updates.new', 'New version: {version}'],
  ['updates.downloading', 'Downloading… {amount}'],
  ['update.installed', 'kovra Ridez {version} is installed — it opens when you restart'],
  ['update.ready', 'kovra Ridez {version} is downloaded — it installs when you restart'],
  ['update.available', 'kovra Ridez {version} is out'],
  ['update.downloading', 'Downloading kovra Ridez {version}… {amount}'],
  ['notify.muted_strip', '\'{name}\' is muted. You can turn it back on in Settings › Notifications.'],
  ['space.whole', 'Whole family ({n} people)'],
  ['space.chosen_album', 'Only those you choose see it and can add to it. The album stays in your space; if you close it or leave the family, the others take back what they added within 7 days.'],
  ['space.chosen_folder', 'Only those you choose see it and can add to it. The folder stays in your space; if you close it or leave the family, the others take back what they added within 7 days.'],
  ['space.whole_count', 'Whole family · {n} people'],
  ['space.hosted_album', '{host} album · {n} people', '{host} albümü · {n} kişi'],
  ['space.hosted_folder', '{host} folder · {n} people', '{host} klasörü · {n} kişi'],
  ['space.mine_album', 'Your album · {n} people'],
  ['space.move_album.one', 'Move {n} photo to {to}?', '{n} fotoğraf {to} taşınsın mı?'],
  ['space.move_album.other', 'Move {n} photos to {to}?', '{n} fotoğraf {to} taşınsın mı?'],
  ['space.move_folder.one', 'Move {n} item to the \'{name}\' folder?'],
  ['space.move_folder.other', 'Move {n} items to the \'{name}\' folder?'],
  ['space.move_text_album', 'The album stays in {owner} space; {name} can delete it. If the album closes, you take back what you added within 7 days.', 'Albüm {owner} alanında durur; {name} silebilir. Albüm kapanırsa 7 gün içinde geri alırsın.'],
  ['space.move_text_folder', 'The folder stays in {owner} space; {name} can delete it. If the folder closes, you take back what you added within 7 days.', 'Klasör {owner} alanında durur; {name} silebilir. Klasör kapanırsa 7 gün içinde geri alırsın.'],
  ['space.someones_album', 'A member’s album · {n} people'],
  ['space.someones_folder', 'A member’s folder · {n} people'],
  ['space.mine_folder', 'Your folder · {n} people'],
  ['space.remove_window', 'Let them take back what they added for 7 days'],
  ['space.close_title', 'Close \'{name}\'?'],
  ['space.close_others', 'The others can take back what they added and make copies within 7 days.'],
  ['space.closed', '\'{name}\' closed. {until} you can take back what you added and copy the rest.', '\'{name}\' kapandı. {until} eklediklerini geri alabilir, öbürlerinin kopyasını alabilirsin.'],
  ['space.host_left', '{host} left the family; \'{name}\' closes on {date}.', '{host} aileden ayrıldı; \'{name}\' {date} kapanıyor.'],
  ['space.stale', '{name} is no longer in the family. Adding to this album on its own is paused.'],
  ['space.hosted_close.one', 'The {n} album or folder you made will close; the others take back what they added within 7 days.'],
  ['space.hosted_close.other', 'The {n} albums and folders you made will close; the others take back what they added within 7 days.'],
  ['photos.items.one', '{n} item'],
  ['photos.items.other', '{n} items'],
  ['photos.selected.one', '{n} selected'],
  ['photos.selected.other', '{n} selected'],
  ['photos.trash_title.one', 'Move {n} item to the trash?'],
  ['photos.trash_title.other', 'Move {n} items to the trash?'],
  ['photos.trash_text', 'You can restore them within 30 days.'],
  ['photos.trashed.one', '{n} item moved to the trash.'],
  ['photos.trashed.other', '{n} items moved to the trash.'],
  ['photos.family_refused.one', '{n} item belongs to the family; whoever added it or the family\'s owner can delete it.'],
  ['photos.family_refused.other', '{n} items belong to the family; whoever added them or the family\'s owner can delete them.'],
  ['viewer.position', '{i} of {n}', '{i} / {n}'],
  ['viewer.preparing', 'Preparing the video {percent}%', 'Video hazırlanıyor %{percent}'],
  ['viewer.failed', 'Could not open it: {error}'],
  ['info.added_by', 'Added by {name}'],
  ['info.parts.one', '{n} more part (a Live Photo\'s video, the unedited original or a RAW)'],
  ['info.parts.other', '{n} more parts (a Live Photo\'s video, the unedited original or a RAW)'],
  ['backup.progress', '{done} of {total} backed up'],
  ['backup.sending', 'Uploading: {name}'],
  ['backup.sending_many.one', 'Uploading {n} item'],
  ['backup.sending_many.other', 'Uploading {n} items'],
  ['backup.icloud', 'Getting it from iCloud {percent}%', 'iCloud\'dan alınıyor %{percent}'],
  ['backup.remove_label', 'Stop backing up {name}'],
  ['backup.failures.one', '{n} item could not be backed up'],
  ['backup.failures.other', '{n} items could not be backed up'],
  ['backup.line_running', 'Backing up photos: {done} of {total}'],
  ['backup.line_failed.one', '{n} item could not be backed up.'],
  ['backup.line_failed.other', '{n} items could not be backed up.'],
  ['icloud.scanning_counts', 'Looking through: {files}, {folders}', 'Taranıyor: {files}, {folders}'],
  ['icloud.files.one', '{n} file', '{n} dosya'],
  ['icloud.files.other', '{n} files', '{n} dosya'],
  ['icloud.folders.one', '{n} folder', '{n} klasör'],
  ['icloud.folders.other', '{n} folders', '{n} klasör'],
  ['icloud.later.one', '{n} folder is only in iCloud; what is in it is read while copying.'],
  ['icloud.later.other', '{n} folders are only in iCloud; what is in them is read while copying.'],
  ['icloud.unknown_size.one', '{n} document\'s size is known once it is copied.'],
  ['icloud.unknown_size.other', '{n} documents\' sizes are known once they are copied.'],
  ['icloud.unreadable.one', '{n} item could not be read (iCloud did not answer in time); it is tried again while copying.'],
  ['icloud.unreadable.other', '{n} items could not be read (iCloud did not answer in time); they are tried again while copying.'],
  ['icloud.root_line', '{files}, {folders}, {size}'],
  ['icloud.root_cloud', '{size} only in iCloud'],
  ['icloud.skipped', '\'{name}\' already syncs; left out.'],
  ['icloud.target', 'Into: My Ridez › {name}'],
  ['icloud.progress', '{done} of {total} · {doneSize} of {totalSize}', '{done} / {total} · {doneSize} / {totalSize}'],
  ['icloud.current', 'Copying: {name}'],
  ['icloud.current_many.one', 'Copying {n} file'],
  ['icloud.current_many.other', 'Copying {n} files'],
  ['icloud.failures.one', '{n} file could not be copied'],
  ['icloud.failures.other', '{n} files could not be copied'],
  ['albums.items.one', '{n} item'],
  ['albums.items.other', '{n} items'],
  ['albums.card', '{name}, {count}'],
  ['albums.whole', 'The whole family ({n} people)'],
  ['albums.delete_title', 'Delete \'{name}\'?'],
  ['albums.too_many', 'A photo can be in 64 albums at most.'],
  ['albums.added.one', '{n} item added to \'{name}\'.'],
  ['albums.added.other', '{n} items added to \'{name}\'.'],
  ['albums.removed.one', '{n} item removed from the album.'],
  ['albums.removed.other', '{n} items removed from the album.'],
  ['albums.picker_add.one', 'Add {n} item'],
  ['albums.picker_add.other', 'Add {n} items'],
  ['favorites.card', 'Favorites, {count}'],
  ['favorites.limit', 'You can have up to {max} favorites.'],
  ['favorites.added.one', '{n} item added to favorites.'],
  ['favorites.added.other', '{n} items added to favorites.'],
  ['favorites.removed.one', '{n} item removed from favorites.'],
  ['favorites.removed.other', '{n} items removed from favorites.'],
];

test('the texts given word for word are the tables\' texts, byte for byte', () => {
  const tables = allTables();
  for (const [key, en, tr] of TELLING) {
    assert.equal(tables.en[key], en, `en ${key}`);
    if (tr !== undefined) assert.equal(tables.tr[key], tr, `tr ${key}`);
  }
});
