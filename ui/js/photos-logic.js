// The photo screens' rules that need no document: shots and tiles, the filter,
// days, months and years, the words of tiles and notes, sizes, stored choices,
// selection and keyboard moves, deletion, albums and favorites. Storage and the
// current time are handed in; nothing here reads an element or a clock.
const PhotoLogic = (() => {
  const { t, count, current } = RidezI18n;
  const { shownName } = RidezLogic;

  const DASH = '\u2014';
  const KINDS = Object.freeze(['all', 'photos', 'videos']);
  const SORTS = Object.freeze(['taken', 'uploaded']);
  const ORDERS = Object.freeze(['newest', 'oldest']);
  const DEFAULT_FILTER = Object.freeze({ kind: 'all', sort: 'taken', order: 'newest' });
  const ZOOMS = Object.freeze(['years', 'months', 'days']);
  const SIZES = Object.freeze([64, 88, 120, 160, 220, 300]);
  const DEFAULT_SIZE = 2;
  const RAW = Object.freeze(['dng', 'cr2', 'cr3', 'nef', 'arw', 'raf', 'orf', 'rw2']);
  const SCOPES = ['all', 'mine', 'family'];

  const locale = () => (current() === 'en' ? 'en-GB' : 'tr-TR');
  // A formatter costs far more to make than to use, and a grid words
  // thousands of dates: one of each form per locale, kept.
  const formatters = new Map();
  function formatter(form, make) {
    const key = `${locale()}|${form}`;
    let made = formatters.get(key);
    if (!made) {
      made = make(locale());
      formatters.set(key, made);
    }
    return made;
  }
  const number = (n) => formatter('number', (l) => new Intl.NumberFormat(l)).format(n || 0);
  const isVideo = (type) => typeof type === 'string' && type.startsWith('video/');
  const isImage = (type) => typeof type === 'string' && type.startsWith('image/');
  // Ids compare as texts, by UTF-16 code units.
  const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

  // ---- shots ----------------------------------------------------------------

  // The last dot, when it is past the first character, ends the stem.
  function lastDot(name) {
    const at = String(name).lastIndexOf('.');
    return at > 0 ? at : -1;
  }

  function stemOf(name) {
    const text = String(name);
    const at = lastDot(text);
    return at < 0 ? text : text.slice(0, at);
  }

  function extOf(name) {
    const text = String(name);
    const at = lastDot(text);
    return at < 0 ? '' : text.slice(at + 1).toLowerCase();
  }

  const EDITED = /^[-_][eE][dD][iI][tT][eE][dD]$/;
  const COPY_NUMBER = /^([\s\S]+)~(?:[2-9]|[1-9][0-9]{1,2})$/;
  const DIGIT = /^\p{Nd}$/u;
  const PIXEL = /^(PXL_[0-9]{8}_[0-9]{9})(?:\.MP|\.RAW-[0-9]{2}|\.COVER|\.ORIGINAL)+$/;

  // One edit mark at most, the first of the four that applies.
  function unedited(stem) {
    if (stem.length > 7 && EDITED.test(stem.slice(-7))) return stem.slice(0, -7);
    const copy = COPY_NUMBER.exec(stem);
    if (copy) return copy[1];
    if (stem.endsWith('_E')) return stem.slice(0, -2);
    const under = stem.indexOf('_');
    if (under >= 0) {
      const rest = stem.slice(under + 1);
      if (rest.length > 1 && rest[0] === 'E') {
        let digits = true;
        for (let i = 1; i < rest.length && digits; i++) digits = DIGIT.test(rest[i]);
        if (digits) return stem.slice(0, under + 1) + rest.slice(1);
      }
    }
    return stem;
  }

  function base(name) {
    const left = unedited(stemOf(name));
    const pixel = PIXEL.exec(left);
    return pixel ? pixel[1] : left;
  }

  function edited(name) {
    const stem = stemOf(name);
    return unedited(stem) !== stem;
  }

  function rank(name, mediaType) {
    const video = isVideo(mediaType);
    const edit = edited(name);
    if (!video) {
      if (edit) return 0;
      return RAW.includes(extOf(name)) ? 2 : 1;
    }
    return edit ? 3 : 4;
  }

  const moves = (r) => !isVideo(r.mediaType) && (r.motion === 1 || r.motion === 3);
  const rankOf = (r) => rank(r.name, r.mediaType);
  const byRank = (a, b) => rankOf(a) - rankOf(b) || byId(a, b);
  const num = (v) => (Number.isFinite(v) ? v : 0);

  function tiles(records) {
    const groups = new Map();
    for (const r of records || []) {
      if (!r || !(isImage(r.mediaType) || isVideo(r.mediaType))) continue;
      const key = `${r.takenMs}|${base(r.name).toLowerCase()}`;
      const group = groups.get(key);
      if (group) group.push(r);
      else groups.set(key, [r]);
    }
    const out = [];
    for (const group of groups.values()) {
      // Most shots are one file: no ranking to do.
      if (group.length === 1) {
        const only = group[0];
        out.push({ shown: only, companions: [], live: moves(only) });
        continue;
      }
      let shown = group[0];
      for (const r of group) if (byRank(r, shown) < 0) shown = r;
      const companions = group.filter((r) => r !== shown);
      const live = !isVideo(shown.mediaType)
        && (moves(shown) || companions.some((c) => isVideo(c.mediaType) || moves(c)));
      out.push({ shown, companions, live });
    }
    out.sort((a, b) => num(b.shown.takenMs) - num(a.shown.takenMs) || byId(a.shown, b.shown));
    return out;
  }

  function liveVideo(tile) {
    const videos = tile.companions.filter((c) => isVideo(c.mediaType)).sort(byRank);
    return videos.length ? videos[0] : null;
  }

  // ---- the filter -------------------------------------------------------------

  function filterOf(stored) {
    const from = stored !== null && typeof stored === 'object' ? stored : {};
    const pick = (list, value, fallback) => (list.includes(value) ? value : fallback);
    return {
      kind: pick(KINDS, from.kind, DEFAULT_FILTER.kind),
      sort: pick(SORTS, from.sort, DEFAULT_FILTER.sort),
      order: pick(ORDERS, from.order, DEFAULT_FILTER.order),
    };
  }

  function dateOf(record, sort) {
    if (sort === 'uploaded' && Number.isFinite(record.uploadedMs)) return record.uploadedMs;
    return record.takenMs;
  }

  function arrange(list, filter) {
    const f = filterOf(filter);
    const kept = f.kind === 'all'
      ? list.slice()
      : list.filter((tile) => isVideo(tile.shown.mediaType) === (f.kind === 'videos'));
    const sign = f.order === 'oldest' ? 1 : -1;
    kept.sort((a, b) => sign * (num(dateOf(a.shown, f.sort)) - num(dateOf(b.shown, f.sort)))
      || byId(a.shown, b.shown));
    return kept;
  }

  function filterChanged(filter, scope = 'all') {
    if (scope !== 'all') return true;
    const f = filterOf(filter);
    return Object.keys(DEFAULT_FILTER).some((part) => f[part] !== DEFAULT_FILTER[part]);
  }

  function kindEmpty(filter) {
    const { kind } = filterOf(filter);
    if (kind === 'videos') return t('photos.no_videos');
    if (kind === 'photos') return t('photos.no_photos');
    return null;
  }

  // ---- sections ---------------------------------------------------------------

  const two = (n) => String(n).padStart(2, '0');

  function placeOf(ms, zoom) {
    const d = new Date(ms);
    const y = d.getFullYear();
    if (zoom === 'years') return { key: String(y), startMs: new Date(y, 0, 1).getTime() };
    const m = d.getMonth();
    if (zoom === 'months') return { key: `${y}-${two(m + 1)}`, startMs: new Date(y, m, 1).getTime() };
    const day = d.getDate();
    return { key: `${y}-${two(m + 1)}-${two(day)}`, startMs: new Date(y, m, day).getTime() };
  }

  // Where the period that opens at `startMs` ends: the next one's local start.
  function nextStart(startMs, zoom) {
    const d = new Date(startMs);
    if (zoom === 'years') return new Date(d.getFullYear() + 1, 0, 1).getTime();
    if (zoom === 'months') return new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime();
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  }

  function sections(list, zoom, sort = 'taken') {
    const out = [];
    let last = null;
    let end = NaN;
    for (const tile of list) {
      const ms = dateOf(tile.shown, sort);
      // A date within the last section's period has its key: no calendar
      // work for the many tiles that follow their neighbour's day.
      if (last && ms >= last.startMs && ms < end) {
        last.tiles.push(tile);
        continue;
      }
      const place = placeOf(ms, zoom);
      if (last && last.key === place.key) {
        last.tiles.push(tile);
        continue;
      }
      last = { key: place.key, startMs: place.startMs, tiles: [tile] };
      end = nextStart(place.startMs, zoom);
      out.push(last);
    }
    return out;
  }

  const midnight = (ms, back = 0) => {
    const d = new Date(ms);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() - back).getTime();
  };

  const DAY_FORMAT = { day: 'numeric', month: 'long', year: 'numeric' };
  const dayFormat = () => formatter('day', (l) => new Intl.DateTimeFormat(l, DAY_FORMAT));

  function sectionTitle(section, zoom, now = Date.now()) {
    const start = new Date(section.startMs);
    if (zoom === 'years') return String(start.getFullYear());
    if (zoom === 'months') {
      return formatter('month', (l) => new Intl.DateTimeFormat(l, { month: 'long', year: 'numeric' })).format(start);
    }
    if (section.startMs === midnight(now)) return t('photos.today');
    if (section.startMs === midnight(now, 1)) return t('photos.yesterday');
    return dayFormat().format(start);
  }

  // ---- words --------------------------------------------------------------------

  function takenText(ms) {
    if (!Number.isFinite(ms)) return DASH;
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return DASH;
    const day = dayFormat().format(d);
    return `${day} ${two(d.getHours())}:${two(d.getMinutes())}`;
  }

  function durationText(ms) {
    if (!Number.isFinite(ms) || ms < 0) return '';
    const whole = Math.floor(ms / 1000 + 0.5);
    const h = Math.floor(whole / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = whole % 60;
    return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
  }

  function tileLabel(tile, favorite = false) {
    const shown = tile.shown;
    const video = isVideo(shown.mediaType);
    const parts = [video ? t('photos.kind_video') : tile.live ? t('photos.kind_live') : t('photos.kind_photo')];
    if (video && shown.durationMs) parts.push(durationText(shown.durationMs));
    parts.push(takenText(shown.takenMs));
    if (shown.family) parts.push(t('photos.family_mark'));
    if (favorite) parts.push(t('favorites.mark'));
    return parts.join(', ');
  }

  // ---- the library switch, sizes, stored choices ---------------------------------

  function scoped(library, scope) {
    const own = library && Array.isArray(library.own) ? library.own : [];
    const album = library && library.family && Array.isArray(library.family.items) ? library.family.items : [];
    if (scope === 'mine') return own;
    if (scope === 'family') return album;
    return own.concat(album);
  }

  function sizeStep(step, delta) {
    const from = Number.isInteger(step) ? step : DEFAULT_SIZE;
    const by = Number.isInteger(delta) ? delta : 0;
    return Math.min(SIZES.length - 1, Math.max(0, from + by));
  }

  function pinchStep(startStep, scale) {
    const start = sizeStep(startStep, 0);
    if (!Number.isFinite(scale) || scale <= 0) return start;
    const wanted = SIZES[start] * scale;
    let best = 0;
    for (let i = 1; i < SIZES.length; i++) {
      if (Math.abs(SIZES[i] - wanted) < Math.abs(SIZES[best] - wanted)) best = i;
    }
    return best;
  }

  function readPrefs(storage) {
    let saved = {};
    try {
      const text = storage ? storage.getItem('photos') : null;
      const parsed = JSON.parse(text === null || text === undefined ? '{}' : text);
      if (parsed !== null && typeof parsed === 'object') saved = parsed;
    } catch (_) {
      // Unreadable choices fall back to the defaults.
    }
    return {
      zoom: ZOOMS.includes(saved.zoom) ? saved.zoom : 'days',
      size: sizeStep(saved.size, 0),
      scope: SCOPES.includes(saved.scope) ? saved.scope : 'all',
      timeline: filterOf(saved.timeline),
      album: filterOf(saved.album),
    };
  }

  // ---- selection, keys, scrolling ---------------------------------------------------

  function select(selected, anchor, id, order, shift = false, toggle = false) {
    const next = shift || toggle ? new Set(selected) : new Set();
    const from = anchor === null || anchor === undefined ? -1 : order.indexOf(anchor);
    if (shift && from >= 0) {
      if (!toggle) next.clear();
      const to = order.indexOf(id);
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      for (let i = Math.max(0, lo); i <= hi; i++) next.add(order[i]);
      return { selected: next, anchor };
    }
    if (toggle && next.has(id)) next.delete(id);
    else next.add(id);
    return { selected: next, anchor: id };
  }

  function move(centres, index, key) {
    const n = centres.length;
    if (n === 0) return null;
    if (key === 'Home') return 0;
    if (key === 'End') return n - 1;
    const at = Math.min(n - 1, Math.max(0, Number.isInteger(index) ? index : 0));
    if (key === 'ArrowLeft') return Math.max(0, at - 1);
    if (key === 'ArrowRight') return Math.min(n - 1, at + 1);
    if (key !== 'ArrowUp' && key !== 'ArrowDown') return null;
    const here = centres[at];
    const down = key === 'ArrowDown';
    let row = null;
    for (const c of centres) {
      if (down ? c.y > here.y + 1 && (row === null || c.y < row) : c.y < here.y - 1 && (row === null || c.y > row)) {
        row = c.y;
      }
    }
    if (row === null) return at;
    let best = -1;
    for (let i = 0; i < n; i++) {
      if (Math.abs(centres[i].y - row) > 1) continue;
      if (best < 0 || Math.abs(centres[i].x - here.x) < Math.abs(centres[best].x - here.x)) best = i;
    }
    return best;
  }

  function scrollToShow(scrollTop, height, tileTop, tileBottom, head = 0, foot = 0) {
    const top = scrollTop + head;
    const bottom = scrollTop + height - foot;
    if (tileTop < top || tileBottom - tileTop > bottom - top) return Math.max(0, tileTop - head);
    if (tileBottom > bottom) return tileBottom - height + foot;
    return scrollTop;
  }

  // ---- deletion -------------------------------------------------------------------

  const filesOf = (tile) => [tile.shown, ...tile.companions];

  function trashPlan(chosen) {
    const plan = { own: [], family: [], refused: 0, count: 0 };
    for (const tile of chosen) {
      const files = filesOf(tile);
      if (files.some((f) => f.trashable === false)) {
        plan.refused += 1;
        continue;
      }
      plan.count += 1;
      for (const f of files) (f.family ? plan.family : plan.own).push(f.id);
    }
    return plan;
  }

  function trashWords(plan) {
    return {
      title: count('photos.trash_title', plan.count),
      text: t('photos.trash_text'),
      refused: plan.refused > 0 ? count('photos.family_refused', plan.refused) : '',
      done: count('photos.trashed', plan.count),
    };
  }

  // ---- the photo backup's words ------------------------------------------------------

  function backupWords(status) {
    const s = status || {};
    const counts = s.counts || {};
    const done = num(counts.done);
    const total = num(counts.total);
    const failed = num(counts.failed);
    const phase = s.phase || 'off';
    const nums = { done: number(done), total: number(total) };
    let detail = '';
    if (s.message) detail = s.message;
    else if (phase === 'running' && s.cloudPercent !== null && s.cloudPercent !== undefined) {
      detail = t('backup.icloud', { percent: s.cloudPercent });
    } else if (phase === 'running' && s.going > 1) detail = count('backup.sending_many', s.going);
    else if (phase === 'running' && s.current) detail = t('backup.sending', { name: s.current });
    else if (phase === 'scanning') detail = t('backup.scanning');
    else if (phase === 'paused') detail = t('backup.paused');
    else if (phase === 'off') detail = t('backup.off');
    else if (phase === 'done' && failed === 0 && total > 0) detail = t('backup.done');
    let line = '';
    if (phase === 'running' || phase === 'scanning') line = t('backup.line_running', nums);
    else if (failed > 0) line = count('backup.line_failed', failed);
    return {
      progress: t('backup.progress', nums),
      detail,
      percent: total === 0 ? 0 : Math.min(100, Math.round((done / total) * 100)),
      line,
    };
  }

  // ---- albums -----------------------------------------------------------------------

  function albumLabel(album) {
    return t('albums.card', { name: shownName(album.name), count: count('albums.items', album.count) });
  }

  function memberNote(report, tilesCount, adding, name) {
    if (!report) return null;
    const refused = num(report.refused);
    const dropped = Array.isArray(report.dropped) ? report.dropped.length : 0;
    const notes = [];
    const moved = tilesCount - Math.min(refused, tilesCount);
    if (moved > 0 && dropped === 0) {
      notes.push(adding ? count('albums.added', moved, { name: shownName(name) }) : count('albums.removed', moved));
    }
    if (refused > 0) notes.push(adding ? t('albums.family_refused') : t('albums.add_failed'));
    if (dropped > 0) notes.push(t('albums.add_failed'));
    if (num(report.queued) > 0) notes.push(t('albums.queued'));
    if (notes.length === 0) return null;
    return { text: notes.join(' '), tone: refused > 0 || dropped > 0 ? 'warn' : 'info' };
  }

  function addable(records, members) {
    const inside = new Set((members || []).map((m) => m.id));
    return tiles(records || []).filter((tile) => !inside.has(tile.shown.id));
  }

  // ---- favorites --------------------------------------------------------------------

  function tileFiles(list) {
    const seen = new Set();
    for (const tile of list) for (const f of filesOf(tile)) seen.add(f.id);
    return [...seen];
  }

  function favoriteTile(ids, tile) {
    return filesOf(tile).some((f) => ids.has(f.id));
  }

  function favoriteTiles(list, ids) {
    return list.filter((tile) => favoriteTile(ids, tile));
  }

  function favoritePlan(chosen, ids) {
    const marked = favoriteTiles(chosen, ids);
    return {
      add: chosen.length - marked.length,
      remove: marked.length,
      addFiles: tileFiles(chosen),
      removeFiles: tileFiles(marked),
    };
  }

  function favoriteNote(notice, max) {
    if (!notice) return null;
    const n = num(notice.n);
    switch (notice.k) {
      case 'limit': return { text: t('favorites.limit', { max: number(max) }), tone: 'warn' };
      case 'integrity': return { text: t('favorites.integrity'), tone: 'warn' };
      case 'added': return n > 0 ? { text: count('favorites.added', n), tone: 'info' } : null;
      case 'removed': return n > 0 ? { text: count('favorites.removed', n), tone: 'info' } : null;
      default: return null;
    }
  }

  function favoriteWaiting(view) {
    if (!view || !view.pending) return '';
    if (view.waiting === 'offline') return t('favorites.offline');
    if (view.waiting === 'rate') return t('favorites.rate');
    return '';
  }

  return Object.freeze({
    KINDS, SORTS, ORDERS, DEFAULT_FILTER, SIZES, DEFAULT_SIZE, ZOOMS,
    tiles, base, edited, rank, liveVideo, isVideo, filterOf, dateOf, arrange, filterChanged,
    kindEmpty, sections, sectionTitle, takenText, durationText, tileLabel, scoped, sizeStep,
    pinchStep, readPrefs, select, move, scrollToShow, trashPlan, trashWords, backupWords,
    albumLabel, memberNote, addable, tileFiles, favoriteTile, favoriteTiles, favoritePlan,
    favoriteNote, favoriteWaiting,
  });
})();
