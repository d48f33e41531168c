// The words of the move from iCloud Ridez: the scan's running counts, a
// scanned root's line and notes, and the move's progress. Pure: records in,
// texts and numbers out; no document. Records from the core may lack fields,
// so every number is read as 0 unless it is a finite number of 0 or more.
const ICloudLogic = (() => {
  const { t, count, current } = RidezI18n;
  const { formatSize } = RidezLogic;

  const num = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
  const obj = (v) => (v && typeof v === 'object' ? v : {});
  const text = (v) => (typeof v === 'string' && v !== '' ? v : null);
  const written = (n) => new Intl.NumberFormat(current() === 'en' ? 'en-GB' : 'tr-TR').format(num(n));

  function scanWords(counts) {
    const c = obj(counts);
    return t('icloud.scanning_counts', { files: count('icloud.files', num(c.files)), folders: count('icloud.folders', num(c.folders)) });
  }

  function rootWords(root) {
    const r = obj(root);
    let line = t('icloud.root_line', {
      files: count('icloud.files', num(r.files)), folders: count('icloud.folders', num(r.folders)), size: formatSize(num(r.bytes)),
    });
    if (num(r.cloudBytes) > 0) line += '; ' + t('icloud.root_cloud', { size: formatSize(num(r.cloudBytes)) });
    const notes = [];
    for (const name of Array.isArray(r.skipped) ? r.skipped : []) notes.push(t('icloud.skipped', { name: String(name) }));
    if (num(r.later) > 0) notes.push(count('icloud.later', num(r.later)));
    if (num(r.unknownSize) > 0) notes.push(count('icloud.unknown_size', num(r.unknownSize)));
    if (num(r.unreadable) > 0) notes.push(count('icloud.unreadable', num(r.unreadable)));
    return { line, notes };
  }

  // Halves upward, never past 100.
  const share = (part, whole) => Math.min(100, Math.floor((part * 100) / whole + 0.5));

  function moveWords(status) {
    const s = obj(status);
    const totals = obj(s.totals);
    const files = num(totals.files);
    const copied = num(totals.copied);
    const bytes = num(totals.bytes);
    const copiedBytes = num(totals.copiedBytes);
    const progress = t('icloud.progress', {
      done: written(copied), total: count('icloud.files', files), doneSize: formatSize(copiedBytes), totalSize: formatSize(bytes),
    });
    const phase = text(s.phase) || 'none';
    const going = num(s.going);
    let detail = '';
    if (phase === 'done') detail = t('icloud.done');
    else if (text(s.message)) detail = s.message;
    else if (phase === 'paused') detail = t('icloud.paused');
    else if (phase === 'running' && going > 1) detail = count('icloud.current_many', going);
    else if (phase === 'running' && text(s.current)) detail = t('icloud.current', { name: s.current });
    let percent = 0;
    if (bytes > 0) percent = share(copiedBytes, bytes);
    else if (files > 0) percent = share(copied, files);
    return { progress, detail, percent };
  }

  return Object.freeze({ scanWords, rootWords, moveWords });
})();
