// The page's logic: what the window says or decides by itself about the
// records the commands return. Every function is pure: plain values in, text
// or plain values out; no document, no command, storage only when handed in.
// Words come from the text tables; only the grammar they cannot hold is here.
const RidezLogic = (() => {
  const { t, count, current } = RidezI18n;

  const DASH = '\u2014';
  const DAY_MS = 86400000;
  const GB = 1e9;
  const UNITS = ['KB', 'MB', 'GB', 'TB'];

  const BACK_VOWELS = 'aıou';
  const VOWELS = 'aeıioöuü';
  const HARD = 'çfhkpsşt';
  // The vowel and the last letter of the spoken Turkish number word.
  const ONES = { 1: 'ir', 2: 'ii', 3: 'üç', 4: 'öt', 5: 'eş', 6: 'ıı', 7: 'ii', 8: 'iz', 9: 'uz' };
  const TENS = { 1: 'on', 2: 'ii', 3: 'uz', 4: 'ık', 5: 'ii', 6: 'ış', 7: 'iş', 8: 'en', 9: 'an' };
  const ZERO = 'ır';
  const HUNDRED = 'üz';
  const THOUSAND = 'in';
  const LETTER_SOUNDS = { A: 'a', K: 'a', I: 'ı', O: 'o', U: 'u', Ö: 'ö', Ü: 'ü', İ: 'i', E: 'e' };

  const TONES = {};
  for (const [tone, exts] of Object.entries({
    red: ['pdf'],
    blue: ['doc', 'docx', 'pages', 'rtf'],
    gray: ['txt', 'md'],
    green: ['xls', 'xlsx', 'csv', 'numbers'],
    orange: ['ppt', 'pptx', 'key'],
    teal: ['jpg', 'jpeg', 'png', 'heic', 'gif', 'webp', 'svg'],
    purple: ['mp4', 'mov', 'mp3', 'm4a', 'wav'],
    sand: ['zip', 'rar', '7z', 'gz', 'dmg'],
  })) for (const ext of exts) TONES[ext] = tone;

  const COLUMNS = ['name', 'when', 'size'];
  const THUMB_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/bmp', 'image/heic'];
  const DEVICE_KINDS = ['iphone', 'ipad', 'android', 'mac', 'windows', 'linux', 'web'];
  const LINE_WEIGHT = { bad: 3, busy: 2, ok: 1, off: 0 };
  const DROPPED_KINDS = ['create_folder', 'rename', 'move', 'trash', 'restore', 'albums', 'cover', 'mirror'];
  const RESTORE_TONES = {
    done: 'ok', changed: 'warn', already_current: 'info', version_gone: 'warn', file_gone: 'bad',
  };
  const TRUST_TONES = { unknown: 'gray', pinned: 'orange', verified: 'green', changed: 'red' };
  const NOTICE_KINDS = ['joined', 'left', 'removed', 'dissolved', 'nearly_full'];
  const FAMILY_REASONS = ['family_lapsed', 'foreign_versions', 'changed', 'not_a_file', 'trashed', 'not_found',
    'parent_not_found', 'exists', 'uploading'];
  const LIMITS = [null, 10 * GB, 50 * GB, 100 * GB, 500 * GB];
  const REPORT_REASONS = Object.freeze(['child_safety', 'illegal', 'malware', 'phishing', 'copyright',
    'harassment', 'other']);

  // Turkish alphabet, digit runs by value, case and accents ignored.
  const byName = new Intl.Collator('tr', { sensitivity: 'base', numeric: true });

  const english = () => current() === 'en';
  const lowerTr = (s) => String(s).toLocaleLowerCase('tr');
  const upperTr = (s) => String(s).toLocaleUpperCase('tr');
  const chars = (s) => Array.from(String(s));
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const pad2 = (n) => String(n).padStart(2, '0');
  const list = (v) => (Array.isArray(v) ? v : []);

  // ---- Sizes, dates and grammar ----

  // num / den rounded to `places` decimals, an exact half upward; exact for
  // whole numbers of bytes.
  function roundedText(num, den, places) {
    const scale = 10 ** places;
    let units;
    if (Number.isSafeInteger(num) && Number.isSafeInteger(den)) {
      // floor(num * scale / den + 1/2), in whole numbers.
      units = Number((BigInt(num) * BigInt(scale) * 2n + BigInt(den)) / (BigInt(den) * 2n));
    } else {
      units = Math.floor((num * scale) / den + 0.5);
    }
    const whole = Math.floor(units / scale);
    if (places === 0) return String(whole);
    const frac = String(units - whole * scale).padStart(places, '0');
    return `${whole}${t('size.decimal')}${frac}`;
  }

  function formatSize(bytes) {
    if (!finite(bytes) || bytes < 0) return DASH;
    if (bytes < 1000) return t('size.bytes', { n: String(bytes) });
    let den = 1000;
    let unit = 0;
    while (bytes / den >= 1000 && unit < UNITS.length - 1) {
      den *= 1000;
      unit += 1;
    }
    let text = roundedText(bytes, den, bytes / den >= 100 ? 0 : 1);
    const zero = `${t('size.decimal')}0`;
    if (text.endsWith(zero)) text = text.slice(0, -zero.length);
    return `${text} ${UNITS[unit]}`;
  }

  const midnight = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const clock = (d) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  const monthName = (key, d) => t(key).split(',')[d.getMonth()] || '';

  // Whole calendar days from ms's day back to now's day; a day with a clock
  // change still counts as one.
  function daysBack(ms, now) {
    return Math.round((midnight(new Date(now)) - midnight(new Date(ms))) / DAY_MS);
  }

  function formatWhen(ms, now) {
    if (!finite(ms) || ms <= 0) return DASH;
    const at = new Date(ms);
    const days = daysBack(ms, now);
    if (days === 0) return t('when.today', { time: clock(at) });
    if (days === 1) return t('when.yesterday', { time: clock(at) });
    const year = at.getFullYear() === new Date(now).getFullYear() ? '' : ` ${at.getFullYear()}`;
    return `${at.getDate()} ${monthName('when.months', at)}${year}`;
  }

  function formatStamp(ms, now, inline = false) {
    if (!finite(ms) || ms <= 0) return DASH;
    let text = formatWhen(ms, now);
    const days = daysBack(ms, now);
    if (days !== 0 && days !== 1) text += ` ${clock(new Date(ms))}`;
    if (inline && text) {
      const [first, ...rest] = chars(text);
      text = first.toLocaleLowerCase(english() ? 'en' : 'tr') + rest.join('');
    }
    return text;
  }

  function dayText(ms, now) {
    if (!finite(ms)) return DASH;
    const at = new Date(ms);
    const year = at.getFullYear() === new Date(now).getFullYear() ? '' : ` ${at.getFullYear()}`;
    return `${at.getDate()} ${monthName('family.months', at)}${year}`;
  }

  function daysLeft(ms, now) {
    const days = Math.ceil((ms - now) / DAY_MS);
    return Number.isFinite(days) ? Math.max(0, days) : 0;
  }

  function untilText(ms, now) {
    const day = dayText(ms, now);
    return english() ? `Until ${day}` : `${dative(day)} kadar`;
  }

  function percent(done, total) {
    let value = 0;
    if (finite(total) && total > 0 && finite(done)) {
      value = Math.max(0, Math.min(100, Math.floor((done / total) * 100)));
    }
    return english() ? `${value}%` : `%${value}`;
  }

  function countdown(ms) {
    const seconds = finite(ms) ? Math.max(0, Math.ceil(ms / 1000)) : 0;
    return `${Math.floor(seconds / 60)}:${pad2(seconds % 60)}`;
  }

  // Both amounts in the one size format of the whole page, each in its own
  // unit: the sidebar and the storage sheet say the same.
  function usage(used, limit) {
    if (!finite(used) || !finite(limit) || limit <= 0) return null;
    return {
      text: `${formatSize(used)} / ${formatSize(limit)}`,
      percent: Math.min(100, Math.floor((used / limit) * 100 + 0.5)),
    };
  }

  // The vowel and the last letter the name is heard to end with.
  function lastSounds(name) {
    const words = String(name ?? '').trim().split(/\s+/);
    const word = words[words.length - 1] || '';
    const digits = /(\d+)$/.exec(word);
    if (digits) {
      const run = digits[1].replace(/^0+/, '') || '0';
      const n = run.length;
      let sound;
      if (run === '0') sound = ZERO;
      else if (run[n - 1] !== '0') sound = ONES[run[n - 1]];
      else if (n >= 2 && run[n - 2] !== '0') sound = TENS[run[n - 2]];
      else if (n >= 3 && run[n - 3] !== '0') sound = HUNDRED;
      else sound = THOUSAND;
      return { vowel: sound[0], last: sound[1] };
    }
    const letters = chars(word);
    if (letters.length >= 2 && letters.length <= 4 && upperTr(word) === word
      && /[A-ZÇĞİÖŞÜ]$/.test(word)) {
      const sound = LETTER_SOUNDS[letters[letters.length - 1]] || 'e';
      return { vowel: sound, last: sound };
    }
    const lower = chars(lowerTr(word));
    const vowel = [...lower].reverse().find((c) => VOWELS.includes(c)) || 'e';
    return { vowel, last: lower.length ? lower[lower.length - 1] : 'e' };
  }

  const back = (vowel) => BACK_VOWELS.includes(vowel);

  function locative(name) {
    const { vowel, last } = lastSounds(name);
    return `${name}'${HARD.includes(last) ? 't' : 'd'}${back(vowel) ? 'a' : 'e'}`;
  }

  function genitive(name) {
    if (english()) return `${name}'s`;
    const { vowel, last } = lastSounds(name);
    const harmony = 'aı'.includes(vowel) ? 'ı' : 'ei'.includes(vowel) ? 'i' : 'ou'.includes(vowel) ? 'u' : 'ü';
    return `${name}'${VOWELS.includes(last) ? 'n' : ''}${harmony}n`;
  }

  function dative(name) {
    if (english()) return name;
    const { vowel, last } = lastSounds(name);
    return `${name}'${VOWELS.includes(last) ? 'y' : ''}${back(vowel) ? 'a' : 'e'}`;
  }

  function ablative(name) {
    if (english()) return name;
    const { vowel, last } = lastSounds(name);
    return `${name}'${HARD.includes(last) ? 't' : 'd'}${back(vowel) ? 'a' : 'e'}n`;
  }

  function people(n) {
    return count('family.people', finite(n) ? n : 0);
  }

  // The family's people named in one line: this account is "You" first and
  // "you" further on, as a word inside a sentence.
  function peopleNames(members) {
    return members.map((m, i) => (m.me ? t(i === 0 ? 'family.you' : 'family.you_mid') : familyName(m.name, m.checked)))
      .join(', ');
  }

  // ---- Files and the file list ----

  // A name as the page shows it: each control that reorders the text around
  // it (U+202A-U+202E, U+2066-U+2069) becomes a visible mark, so a name
  // cannot pass for another. The name itself stays as it is.
  function shownName(name) {
    return String(name ?? '').replace(/[\u202A-\u202E\u2066-\u2069]/g,
      (c) => '<U+' + c.codePointAt(0).toString(16).toUpperCase() + '>');
  }

  // What follows the last dot, when that dot is neither first nor last.
  function extension(name) {
    const text = String(name ?? '');
    const dot = text.lastIndexOf('.');
    return dot > 0 && dot < text.length - 1 ? text.slice(dot + 1) : '';
  }

  function badge(name) {
    // Cased in the page's language: an English page writes "BIN", not "BİN".
    const ext = english() ? extension(name).toLowerCase() : lowerTr(extension(name));
    const size = chars(ext).length;
    const label = size >= 1 && size <= 5 ? (english() ? ext.toUpperCase() : upperTr(ext)) : t('badge.file');
    return { label: chars(label).slice(0, 4).join(''), tone: TONES[ext] || 'gray' };
  }

  function iconKind(entry) {
    if (!entry) return null;
    if (entry.folder) return { folder: true };
    const ext = extension(entry.name).replace(/[A-Z]/g, (c) => c.toLowerCase());
    return ext.length <= 16 && /^[a-z0-9_+-]*$/.test(ext) ? { ext } : null;
  }

  function iconKey(kind, size, scale) {
    const what = kind && kind.folder ? '/' : `.${(kind && kind.ext) || ''}`;
    return `${what}@${size}x${scale}`;
  }

  function compareNames(a, b) {
    return byName.compare(a ?? '', b ?? '');
  }

  function sortEntries(entries, view) {
    const column = view && COLUMNS.includes(view.sort) ? view.sort : 'name';
    const turn = view && view.dir === 'desc' ? -1 : 1;
    const key = (e) => {
      if (column === 'when') return finite(e.modifiedMs) ? e.modifiedMs : 0;
      if (column === 'size') return e.folder || !finite(e.size) ? 0 : e.size;
      return 0;
    };
    const byColumn = (a, b) => (column === 'name' ? compareNames(a.name, b.name) : key(a) - key(b));
    const byId = (a, b) => {
      const x = String(a.id ?? '');
      const y = String(b.id ?? '');
      return x < y ? -1 : x > y ? 1 : 0;
    };
    return list(entries).slice().sort((a, b) => (
      (b.folder ? 1 : 0) - (a.folder ? 1 : 0)
      || turn * byColumn(a, b)
      || compareNames(a.name, b.name)
      || byId(a, b)
    ));
  }

  function nextSort(view, column) {
    if (!COLUMNS.includes(column)) return view;
    if (view && view.sort === column) return { ...view, dir: view.dir === 'desc' ? 'asc' : 'desc' };
    return { ...view, sort: column, dir: 'asc' };
  }

  function ariaSort(view, column) {
    if (!view || view.sort !== column) return 'none';
    return view.dir === 'desc' ? 'descending' : 'ascending';
  }

  function readView(storage) {
    let kept;
    let older;
    try {
      const text = storage.getItem('files-view');
      kept = text == null ? undefined : JSON.parse(text);
      older = storage.getItem('files-layout');
    } catch {
      kept = undefined;
      older = undefined;
    }
    const object = kept !== null && typeof kept === 'object' && !Array.isArray(kept);
    const layout = object ? kept.layout : older;
    return {
      layout: layout === 'grid' ? 'grid' : 'list',
      sort: object && COLUMNS.includes(kept.sort) ? kept.sort : 'name',
      dir: object && kept.dir === 'desc' ? 'desc' : 'asc',
    };
  }

  function saveView(storage, view) {
    const v = view || {};
    try {
      const layout = v.layout === 'grid' ? 'grid' : 'list';
      storage.setItem('files-view', JSON.stringify({ layout, sort: v.sort, dir: v.dir }));
      return true;
    } catch {
      return false;
    }
  }

  // Turkish lowering first; the root locale's lowering as well, so that a query
  // typed with a plain i finds names written in capitals ("img" finds "IMG").
  function filter(entries, query) {
    const q = String(query ?? '').trim();
    if (!q) return entries;
    const qTr = lowerTr(q);
    const qRoot = q.toLowerCase();
    return list(entries).filter((e) => {
      const name = String(e.name ?? '');
      return lowerTr(name).includes(qTr) || name.toLowerCase().includes(qRoot);
    });
  }

  function clickAction(entry, inTrash) {
    if (inTrash || !entry || entry.localOnly) return 'none';
    return entry.folder ? 'folder' : 'file';
  }

  function afterOpen(answer) {
    return answer === 'no_app' ? 'save' : 'wait';
  }

  // A name the directory did not confirm carries its mark.
  const personName = (entry) => (
    entry.personChecked === false ? t('shared.unchecked', { name: entry.person }) : entry.person);

  function addedShort(entry, mine) {
    if (mine) return t('family.added_you_short');
    return entry && entry.person ? personName(entry) : '';
  }

  function hasThumb(entry) {
    return !!entry && !entry.folder && THUMB_TYPES.includes(entry.mediaType);
  }

  function thumbKey(entry) {
    return [entry.id, entry.modifiedMs, entry.size].join(':');
  }

  function cardLine(entry, now) {
    return `${formatSize(entry.size)} · ${formatWhen(entry.modifiedMs, now)}`;
  }

  function folderLine(entry) {
    if (entry.pending) return t('pending.waiting');
    if (entry.items === 0) return t('folder.empty');
    if (entry.items == null) return '';
    return count('folder.items', entry.items);
  }

  function transferLine(tr) {
    const upload = tr.kind === 'upload';
    if (tr.state === 'failed') return tr.message || t('transfer.failed');
    if (tr.state === 'done') {
      if (tr.already) return t('transfer.already');
      return t(upload ? 'transfer.uploaded' : tr.kind === 'open' ? 'transfer.opened' : 'transfer.downloaded');
    }
    if (tr.state === 'queued') return t('transfer.queued');
    if (tr.state === 'waiting') return t('transfer.waiting');
    const line = t(upload ? 'transfer.uploading' : 'transfer.downloading');
    if (!finite(tr.total) || tr.total === 0) return line;
    return `${line} · ${formatSize(tr.done)} / ${formatSize(tr.total)}`;
  }

  function deleteText(entries) {
    const all = list(entries);
    if (all.length === 1) {
      const [one] = all;
      return {
        title: t('trash.delete_one_title', { name: shownName(one.name) }),
        text: t(one.folder ? 'trash.delete_folder_text' : 'trash.delete_file_text'),
        names: [],
      };
    }
    const names = all.map((e) => shownName(e.name));
    return { title: t('ridez.delete_title'), text: count('ridez.delete_text', all.length), names };
  }

  function emptyTrashText(entries) {
    const all = list(entries);
    const names = all.map((e) => shownName(e.name));
    return { title: t('trash.empty_title'), text: count('trash.empty_text', all.length), names };
  }

  function someNames(names, max = 5) {
    const all = list(names);
    const rest = all.length - max;
    return { names: all.slice(0, max), more: rest > 0 ? count('common.more', rest) : '' };
  }

  // ---- Devices, versions and changes ----

  function deviceKind(kind) {
    return t(DEVICE_KINDS.includes(kind) ? `kind.${kind}` : 'kind.unknown');
  }

  function personLine(entry) {
    if (!entry || !entry.person) return '';
    const person = personName(entry);
    return entry.deviceKind ? t('device.person', { person, kind: deviceKind(entry.deviceKind) }) : person;
  }

  function deviceLine(entry) {
    if (!entry) return '';
    if (entry.pending) return t('pending.waiting');
    if (entry.thisDevice) return t('device.this');
    if (entry.person) return personLine(entry);
    if (entry.removedDevice) return t('device.removed');
    if (entry.device) return english() ? t('device.on', { device: entry.device }) : locative(entry.device);
    return '';
  }

  function deviceRowLine(row) {
    return `${deviceKind(row && row.kind)} · kovra Ridez`;
  }

  function deviceRowName(row) {
    return (row && row.name) || t('devices.unnamed');
  }

  function removalNote(outcome, name) {
    return outcome === 'already'
      ? { text: t('devices.already', { name }), tone: 'info' }
      : { text: t('devices.removed', { name }), tone: 'ok' };
  }

  function versionLine(version) {
    const where = deviceLine(version);
    return where ? `${formatSize(version.size)} · ${where}` : formatSize(version.size);
  }

  function restoredLine(version, now) {
    if (!version || !version.restored) return '';
    if (!finite(version.restoredFromMs)) return t('versions.restored_older');
    return t('versions.restored_from', { when: formatStamp(version.restoredFromMs, now, english()) });
  }

  function restoreNote(outcome) {
    return Object.hasOwn(RESTORE_TONES, outcome)
      ? { text: t(`versions.${outcome}`), tone: RESTORE_TONES[outcome] }
      : { text: t('versions.failed'), tone: 'bad' };
  }

  function moveTitle(entries) {
    const all = list(entries);
    return all.length === 1 ? t('move.title_one', { name: shownName(all[0].name) }) : count('move.title_many', all.length);
  }

  function droppedText(change) {
    const kind = DROPPED_KINDS.includes(change.kind) ? change.kind : 'rename';
    const reason = change.reason;
    let why = 'reason.refused';
    if (reason === 'changed' || reason === 'exists') why = 'reason.changed';
    else if (reason === 'not_found' || reason === 'parent_not_found' || reason === 'not_a_folder') why = 'reason.gone';
    else if (reason === 'cycle') why = 'reason.cycle';
    return `${t(`dropped.${kind}`, { name: shownName(change.name) })} ${t(why)}`;
  }

  function changeNote(report) {
    if (!report || typeof report !== 'object') return null;
    if (list(report.dropped).length) return { text: report.dropped.map(droppedText).join(' '), tone: 'warn' };
    if (finite(report.queued) && report.queued > 0) {
      return { text: count('pending.queued', report.queued), tone: 'info' };
    }
    if (list(report.renamed).length) {
      const text = report.renamed.map((r) => t('pending.renamed', { from: shownName(r.from), to: shownName(r.to) })).join(' ');
      return { text, tone: 'info' };
    }
    return null;
  }

  function pendingLine(n) {
    return finite(n) && n > 0 ? count('pending.line', n) : '';
  }

  // ---- Sync folders ----

  function fetchingLine(fetching, cloud) {
    const key = cloud === 'icloud' ? 'fs.fetching_icloud'
      : cloud === 'onedrive' ? 'fs.fetching_onedrive' : 'fs.fetching_cloud';
    return t(key, { done: fetching && fetching.done, total: fetching && fetching.total });
  }

  function cloudName(cloud) {
    if (cloud === 'icloud') return t('fs.cloud_icloud');
    if (cloud === 'onedrive') return t('fs.cloud_onedrive');
    return '';
  }

  const paused = (pair) => !!pair.paused || (pair.status && pair.status.state === 'paused');

  function folderSyncLine(pair) {
    if (!pair || pair.on === false) return { text: t('fs.off'), tone: 'off' };
    if (paused(pair)) return { text: t('fs.paused'), tone: 'off' };
    const status = pair.status || {};
    if (status.state === 'error') return { text: status.message || t('fs.error'), tone: 'bad' };
    const held = list(status.held);
    if (held.length) {
      const deletions = held.reduce((sum, h) => sum + (finite(h.count) ? h.count : 0), 0);
      return { text: deletions ? count('fs.held', deletions) : t('fs.other_folder'), tone: 'bad' };
    }
    const conflicts = list(status.conflicts);
    if (conflicts.length) return { text: count('fs.conflicts', conflicts.length), tone: 'bad' };
    if (status.fetching) return { text: fetchingLine(status.fetching, pair.cloud), tone: 'busy' };
    if (status.state === 'syncing') return { text: t('fs.syncing'), tone: 'busy' };
    if (status.state === 'off') return { text: t('fs.starting'), tone: 'busy' };
    if (status.shortOfRoom) return { text: t('fs.short_of_room'), tone: 'bad' };
    const writing = finite(status.waiting) && status.waiting > 0;
    const note = writing ? count('fs.writing', status.waiting) : '';
    const issues = list(status.issues);
    if (issues.length) return { text: count('fs.issues', issues.length) + note, tone: 'bad' };
    return { text: t('fs.current') + note, tone: writing ? 'busy' : 'ok' };
  }

  function pairsLine(view) {
    const pairs = list(view && view.pairs);
    if (!pairs.length) return { text: t('fs.off'), tone: 'off' };
    if (pairs.length === 1) return folderSyncLine(pairs[0]);
    let worst = null;
    for (const pair of pairs) {
      const line = folderSyncLine(pair);
      if (!worst || LINE_WEIGHT[line.tone] > LINE_WEIGHT[worst.tone]) worst = line;
    }
    return { text: `${count('fs.count', pairs.length)} · ${worst.text}`, tone: worst.tone };
  }

  function conflictsOf(view) {
    return list(view && view.pairs).flatMap((pair) => list(pair.status && pair.status.conflicts)
      .map((conflict) => ({ pair, conflict })));
  }

  function conflictText(item, kind, total, now = Date.now()) {
    const { pair, conflict } = item;
    const path = String(conflict.path ?? '');
    const cut = path.lastIndexOf('/');
    const name = cut < 0 ? path : path.slice(cut + 1);
    const folder = cut < 0 ? pair.name : `${pair.name}/${path.slice(0, cut)}`;
    const mac = kind === 'mac';
    const side = (label, size, ms) => `${t(label)} · ${formatSize(size)} · ${formatStamp(ms, now)}`;
    return {
      title: t('fs.conflict_title', { name }),
      text: t('fs.conflict_text', { folder }),
      here: t(mac ? 'fs.conflict_here_mac' : 'fs.conflict_here'),
      hereSide: side(mac ? 'fs.conflict_side_mac' : 'fs.conflict_side_here', conflict.hereSize, conflict.hereMs),
      ridezSide: side('fs.conflict_side_ridez', conflict.ridezSize, conflict.ridezMs),
      all: finite(total) && total > 1 ? count('fs.conflict_all', total) : '',
    };
  }

  function addTargets(chosen, folders) {
    const options = [];
    if (chosen) options.push({ value: 'default', text: t('fs.target_default', { path: chosen.target }) });
    options.push({ value: 'whole', text: t('fs.whole') });
    for (const f of list(folders)) options.push({ value: f.id, text: t('fs.ridez_path', { path: f.path }) });
    return { options, selected: chosen ? 'default' : 'whole' };
  }

  function askByDefault(chosen) {
    return !!chosen && !!chosen.cloud;
  }

  function ridezTarget(pair) {
    return pair && pair.ridezPath ? t('fs.ridez_path', { path: pair.ridezPath }) : t('ridez.mine');
  }

  function heldText(held) {
    const toRidez = held.side === 'ridez';
    const n = finite(held.count) ? held.count : 0;
    // A batch of no deletions asks only whether another folder in the
    // pair's place (a disk mounted over it) is the pair's folder now.
    if (n === 0) {
      return {
        title: t('fs.other_folder_title'),
        text: t('fs.other_folder_text'),
        names: [],
        more: '',
        restore: '',
        go: t('fs.other_folder_go'),
      };
    }
    const names = list(held.names);
    const rest = n - names.length;
    return {
      go: t('fs.delete'),
      title: count('fs.held_title', n),
      text: count(toRidez ? 'fs.held_here' : 'fs.held_there', n, { synced: String(held.synced ?? 0) })
        + t('fs.held_wait') + t(toRidez ? 'fs.held_go_ridez' : 'fs.held_go_here'),
      names,
      more: rest > 0 ? count('common.more', rest) : '',
      restore: t(toRidez ? 'fs.restore_here' : 'fs.restore_there'),
    };
  }

  function heldToAsk(view, asked) {
    for (const pair of list(view && view.pairs)) {
      if (paused(pair)) continue;
      const held = list(pair.status && pair.status.held).find((h) => !h.later && !(asked && asked.has(h.id)));
      if (held) return { pair, held };
    }
    return null;
  }

  function issueLine(issue, name) {
    return t('fs.issue', { path: issue.path || name ? shownName(issue.path || name) : t('fs.title'), message: issue.message });
  }

  // ---- Sharing ----

  function ownerName(share) {
    if (!share || !share.ownerName) return t('share.someone');
    return share.ownerChecked === false ? t('shared.unchecked', { name: share.ownerName }) : share.ownerName;
  }

  function inviteLine(share) {
    const name = ownerName(share);
    if (!share || !share.item) return t('shared.invite_unknown', { name });
    return t(share.folder ? 'shared.invite_folder' : 'shared.invite_file', { name, item: share.item });
  }

  function roleName(role) {
    return t(role === 'owner' || role === 'editor' ? `share.role_${role}` : 'share.role_viewer');
  }

  function shareLine(share, kind) {
    if (kind === 'mine') return count('shared.members', finite(share.members) ? share.members : 0);
    const parts = [t('shared.from', { name: ownerName(share) }), roleName(share.role)];
    if (['removed', 'left', 'closed'].includes(share.state)) parts.push(t(`shared.state_${share.state}`));
    else if (share.available === false && kind !== 'invitation') parts.push(t('shared.state_unavailable'));
    return parts.join(' · ');
  }

  function bannerLine(share) {
    const key = share && share.role === 'editor' ? 'shared.banner_editor' : 'shared.banner_viewer';
    return t(key, { name: ownerName(share) });
  }

  function trustLabel(trust) {
    const state = Object.hasOwn(TRUST_TONES, trust) ? trust : 'unknown';
    return { text: t(`trust.${state}`), tone: TRUST_TONES[state] };
  }

  function safetyLines(groups) {
    const all = list(groups);
    const lines = [];
    for (let i = 0; i < all.length; i += 4) lines.push(all.slice(i, i + 4).join(' '));
    return lines;
  }

  // ---- The family ----

  function familyName(name, checked) {
    if (!name) return t('family.someone');
    return checked ? name : t('shared.unchecked', { name });
  }

  function familyState(view, plan) {
    if (!view) return 'loading';
    if (['unverified', 'owner', 'member', 'leaving'].includes(view.status)) return view.status;
    if (list(view.invitations).length) return 'invited';
    if (plan && plan.eligible === false) return 'ineligible';
    return 'eligible';
  }

  // A day inside a Turkish sentence takes the locative ("12 Ocak 2027'de").
  const onDay = (ms, now) => (english() ? dayText(ms, now) : locative(dayText(ms, now)));

  function planStrip(view, now) {
    if (!view || (view.status !== 'owner' && view.status !== 'member')) return null;
    const owner = view.status === 'owner';
    if (view.state === 'lapsed' || view.planState === 'lapsed') {
      return { text: t('family.plan_lapsed'), action: owner ? t('family.restart') : null, tone: 'bad' };
    }
    if (view.planState === 'ending' && finite(view.planEndsMs)) {
      return {
        text: t('family.plan_ending', { date: onDay(view.planEndsMs, now) }),
        action: owner ? t('family.manage_plan') : null,
        tone: 'warn',
      };
    }
    return null;
  }

  function memberState(member, now) {
    const state = member && member.state;
    if (state === 'leaving') {
      const days = finite(member.leavingUntilMs) ? daysLeft(member.leavingUntilMs, now) : 0;
      return count('family.copy_days', Math.max(1, days));
    }
    if (state === 'owner' || state === 'invited') return t(`family.state_${state}`);
    return t('family.state_member');
  }

  function memberUsage(member) {
    if (!member || !finite(member.used)) return '';
    let text = finite(member.spacesUsed) && member.spacesUsed > 0
      ? t('family.usage', { used: formatSize(member.used), spaces: formatSize(member.spacesUsed) })
      : formatSize(member.used);
    if (finite(member.limit)) text += ` · ${t('family.limit_line', { size: formatSize(member.limit) })}`;
    return text;
  }

  const poolUsed = (pool) => (finite(pool.used) ? pool.used : 0) + (finite(pool.reserved) ? pool.reserved : 0);

  function poolText(pool) {
    return `${formatSize(poolUsed(pool || {}))} / ${formatSize(pool && pool.limit)}`;
  }

  function poolPercent(pool) {
    if (!pool || !finite(pool.limit) || pool.limit <= 0) return 0;
    return Math.min(100, Math.round((poolUsed(pool) / pool.limit) * 100));
  }

  function poolParts(view) {
    const rows = list(view && view.members).filter((m) => m.state === 'owner' || m.state === 'member');
    const limit = view && view.pool && finite(view.pool.limit) ? view.pool.limit : 0;
    const shared = rows.reduce((sum, m) => sum + (finite(m.spacesUsed) ? m.spacesUsed : 0), 0);
    const part = (fields) => ({
      ...fields,
      text: formatSize(fields.size),
      percent: limit > 0 ? Math.min(100, (fields.size / limit) * 100) : 0,
    });
    const parts = rows.map((m) => {
      const owner = m.state === 'owner';
      const used = finite(m.used) ? m.used : 0;
      return part({
        name: m.me ? t('family.you') : familyName(m.name, m.checked),
        size: Math.max(0, owner ? used - shared : used),
        owner,
        shared: false,
      });
    });
    parts.push(part({ name: t('family.shared_spaces'), size: shared, owner: false, shared: true }));
    return parts;
  }

  function limitChoices(limit) {
    if (!finite(limit) || limit <= 0) return LIMITS.slice();
    return LIMITS.filter((l) => l === null || l <= limit);
  }

  function limitWarning(name, used, limit) {
    if (!finite(limit) || !finite(used) || used <= limit) return '';
    return t('family.limit_below', { name, used: formatSize(used), limit: formatSize(limit) });
  }

  function leaveCopies(view, album, folder) {
    const v = view || {};
    const bytes = (album && finite(v.albumBytes) ? v.albumBytes : 0)
      + (folder && finite(v.folderBytes) ? v.folderBytes : 0);
    return {
      bytes,
      fits: !finite(v.room) || bytes <= v.room,
      after: (finite(v.used) ? v.used : 0) + bytes,
    };
  }

  function copyingLine(done, total) {
    const format = new Intl.NumberFormat(english() ? 'en-GB' : 'tr-TR');
    return t('family.copying', { done: format.format(done), total: format.format(total) });
  }

  function noticeText(notice) {
    const kind = notice && NOTICE_KINDS.includes(notice.kind) ? notice.kind : 'nearly_full';
    return t(`family.notice_${kind}`, { name: familyName(notice && notice.name, true) });
  }

  function transferReason(code) {
    return t(FAMILY_REASONS.includes(code) ? `family.reason_${code}` : 'family.reason_other');
  }

  function transferNote(report, kind) {
    if (!report || typeof report !== 'object') return null;
    const dropped = list(report.dropped);
    if (dropped.length) {
      const text = dropped.map((d) => {
        const [name, code] = Array.isArray(d) ? d : [d && d.name, d && d.code];
        return t('family.dropped', { name, reason: transferReason(code) });
      }).join(' ');
      return { text, tone: 'warn' };
    }
    if (finite(report.done) && report.done > 0) {
      const which = ['moved', 'moved_back', 'copied'].includes(kind) ? kind : 'moved';
      return { text: count(`family.${which}`, report.done), tone: 'ok' };
    }
    return null;
  }

  function addedLine(entry, mine) {
    if (entry && entry.pending) return t('pending.waiting');
    if (mine) return t('family.added_by_you');
    if (!entry || !entry.person) return '';
    const line = t('family.added_by', { name: personName(entry) });
    return entry.deviceKind ? `${line} · ${deviceKind(entry.deviceKind)}` : line;
  }

  const dateMs = (text) => (typeof text === 'string' ? Date.parse(text) : NaN);

  function grantLine(grant, now) {
    const names = (grant && grant.name) || {};
    const name = names[current()] || names.tr || (grant && grant.plan);
    const until = dateMs(grant && grant.until);
    if (!Number.isFinite(until)) return t('plan.granted', { name });
    return t('plan.granted_until', { name, date: onDay(until, now) });
  }

  function storageLines(quota, view, now) {
    const q = quota || {};
    const owner = view && view.ownerName ? familyName(view.ownerName, view.ownerChecked) : t('family.someone');
    const lines = [];
    let warn = null;
    let pool = null;
    if (q.grant) lines.push(grantLine(q.grant, now));
    const family = q.family;
    if (family) {
      pool = t('family.storage_family', { used: formatSize(poolUsed(family)), limit: formatSize(family.limit) });
      lines.push(pool);
      const myLimit = view && view.me && finite(view.me.limit) ? view.me.limit : null;
      if (family.role === 'member') {
        lines.push(t('family.storage_yours', { size: formatSize(q.used) }));
        if (myLimit !== null) lines.push(t('family.storage_limit', { size: formatSize(myLimit) }));
        lines.push(t('family.in_plan', { name: owner }));
      }
      const full = finite(family.used) && finite(family.limit) && family.used >= family.limit;
      if (family.readOnly || full) warn = t('family.pool_full_text');
      else if (q.readOnly && myLimit !== null) {
        warn = t('family.limit_full_text', { size: formatSize(myLimit), from: ablative(owner) });
      }
    } else {
      lines.push(t('family.storage_own', { used: formatSize(q.used), limit: formatSize(q.limit) }));
      const end = dateMs(q.grace && q.grace.until);
      if (Number.isFinite(end)) {
        warn = t('family.grace_text', { date: dative(dayText(end, now)), size: formatSize(q.grace.limit) });
      }
    }
    return { lines, warn, pool };
  }

  function familyPeople(view) {
    if (!view || (view.status !== 'owner' && view.status !== 'member')) return [];
    return list(view.members)
      .filter((m) => !m.me && m.name && (m.state === 'owner' || m.state === 'member'))
      .map((m) => ({ account: m.account, name: m.name, checked: m.checked }));
  }

  // ---- Family spaces ----

  function spaceLine(space) {
    const form = space.kind === 'album' ? 'album' : 'folder';
    const n = space.people;
    if (space.host && space.closed) return t(`space.closed_mine_${form}`);
    if (space.host) return t(`space.mine_${form}`, { n });
    if (!space.hostName) return t(`space.someones_${form}`, { n });
    let host = genitive(space.hostName);
    if (space.hostChecked === false) host = t('shared.unchecked', { name: host });
    return t(`space.hosted_${form}`, { n, host });
  }

  const closing = (space) => finite(space.closingUntil);

  function moveTargets(view, spaces, folders) {
    const targets = [];
    if (view && view.folder) {
      targets.push({ word: 'folder', kind: 'folder', name: t('family.folder_name'), line: t('space.whole_mark'),
        host: null, own: view.status === 'owner' });
    }
    for (const space of list(spaces)) {
      if (space.closed || closing(space) || (folders && space.kind === 'album')) continue;
      targets.push({
        word: `space:${space.share}`,
        kind: space.kind,
        name: shownName(space.name),
        line: spaceLine(space),
        host: space.hostName,
        hostChecked: space.hostChecked,
        own: !!space.host,
      });
    }
    return targets;
  }

  // `photos`: every item moved is a picture; anything else is named an item.
  function moveQuestion(target, n, folders, owner, photos = false) {
    if (target.word === 'folder') {
      // The owner, who can delete what the family holds, is told so as "you".
      let text = target.own ? t('family.move_in_text_own') : t('family.move_in_text', { name: owner });
      if (folders) text += ` ${t('family.move_in_folder')}`;
      return { title: count('family.move_in_title', n), text };
    }
    const form = target.kind === 'album' ? 'album' : 'folder';
    // An album is named once, by its name: a name that says "album" itself
    // is not called an album again. In Turkish the quote that closes it is
    // the apostrophe its ending follows ('Tatil'e).
    const title = form === 'album'
      ? count(photos ? 'space.move_album' : 'space.move_album_items', n,
        { to: english() ? `'${target.name}'` : `'${dative(target.name)}` })
      : count('space.move_folder', n, { name: target.name });
    if (target.own) return { title, text: '' };
    const host = familyName(target.host, target.hostChecked !== false);
    return { title, text: t(`space.move_text_${form}`, { owner: genitive(host), name: host }) };
  }

  function closingLine(space, hostLeft, now) {
    if (!space || !closing(space) || space.host) return '';
    if (hostLeft) {
      return t('space.host_left', {
        host: familyName(space.hostName, space.hostChecked !== false),
        name: shownName(space.name),
        date: onDay(space.closingUntil, now),
      });
    }
    return t('space.closed', { name: shownName(space.name), until: untilText(space.closingUntil, now) });
  }

  function staleLine(folks) {
    const stale = list(folks).filter((p) => p.stale);
    if (!stale.length) return '';
    return t('space.stale', { name: stale.map((p) => familyName(p.name, p.checked)).join(', ') });
  }

  function newSpaceProblem(kind, scope, name, members) {
    if (!String(name ?? '').trim()) return t(kind === 'album' ? 'space.give_name_album' : 'space.give_name_folder');
    const chosen = members ? (members.length ?? members.size ?? 0) : 0;
    if (scope === 'chosen' && !chosen) return t('space.none_chosen');
    return null;
  }

  function mutedName(muted) {
    return muted && muted.name ? shownName(muted.name) : t('notify.unknown_space');
  }

  // ---- Updates ----

  function amount(view) {
    return finite(view.total) && view.total > 0 ? percent(view.done, view.total) : formatSize(view.done);
  }

  function updateBanner(view) {
    if (!view || !view.version) return null;
    const version = view.version;
    switch (view.phase) {
      case 'installed': return { text: t('update.installed', { version }), action: 'restart' };
      case 'ready': return { text: t('update.ready', { version }), action: 'restart' };
      case 'available': return { text: t('update.available', { version }), action: 'install' };
      case 'downloading':
        return view.auto ? null : { text: t('update.downloading', { version, amount: amount(view) }), action: null };
      case 'installing':
        return view.auto ? null : { text: t('updates.installing', { version }), action: null };
      default: return null;
    }
  }

  function updateStatus(view, checked) {
    if (!view) return '';
    switch (view.phase) {
      case 'checking': return t('updates.checking');
      case 'available': return t('updates.new', { version: view.version });
      case 'downloading': return t('updates.downloading', { amount: amount(view) });
      case 'installing': return t('updates.installing');
      case 'ready': return t('update.ready', { version: view.version });
      case 'installed': return t('update.installed', { version: view.version });
      default: return checked && !view.error ? t('updates.latest') : '';
    }
  }

  function lastCheckLine(ms, now) {
    return finite(ms) && ms > 0 ? formatStamp(ms, now) : t('updates.never');
  }

  return Object.freeze({
    formatSize, formatWhen, formatStamp, dayText, daysLeft, untilText, percent, countdown, usage,
    locative, genitive, dative, ablative, people, peopleNames,
    shownName, badge, iconKind, iconKey, compareNames, sortEntries, nextSort, ariaSort, readView, saveView, filter,
    clickAction, afterOpen, addedShort, hasThumb, thumbKey, cardLine, folderLine, transferLine, deleteText,
    emptyTrashText, someNames,
    deviceKind, deviceLine, personLine, deviceRowLine, deviceRowName, removalNote, versionLine, restoredLine,
    restoreNote, moveTitle, droppedText, changeNote, pendingLine,
    folderSyncLine, pairsLine, fetchingLine, cloudName, conflictsOf, conflictText, addTargets, askByDefault,
    ridezTarget, heldText, heldToAsk, issueLine,
    ownerName, inviteLine, shareLine, bannerLine, roleName, trustLabel, safetyLines, REPORT_REASONS,
    familyName, familyState, planStrip, memberState, memberUsage, poolText, poolPercent, poolParts,
    limitChoices, limitWarning, leaveCopies, copyingLine, noticeText, transferReason, transferNote, addedLine,
    grantLine, storageLines, familyPeople, spaceLine, moveTargets, moveQuestion, closingLine, staleLine,
    newSpaceProblem, mutedName,
    updateBanner, updateStatus, lastCheckLine,
  });
})();
