// The viewer's video starter: played once it can play through, and loaded
// again from where it stood when its time stands still while it plays with
// the bytes ahead loaded, and only then. Timers and the clock are the test's
// own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadPageWith } from './load.mjs';

function page() {
  const timers = new Map();
  let next = 1;
  const get = loadPageWith({
    listen: () => {},
    setInterval: (f) => { timers.set(next, f); return next++; },
    clearInterval: (id) => timers.delete(id),
  }, 'js/viewer.js');
  let now = 1000;
  get('Date').now = () => now;
  const advance = (ms) => {
    for (let left = ms; left > 0; left -= 100) {
      now += 100;
      for (const f of [...timers.values()]) f();
    }
  };
  return { playWhenReady: get('playWhenReady'), advance, timers };
}

// A video element as the starter sees it: `seeks` holds every time set,
// `loads` counts the loads, which pause it as the element does.
function video(state) {
  return {
    paused: false, ended: false, seeking: false, error: null, duration: 10, time: 0.14,
    loaded: [[0, 10]], plays: 0, loads: 0, seeks: [],
    get currentTime() { return this.time; },
    set currentTime(t) { this.seeks.push(t); },
    get buffered() {
      const r = this.loaded;
      return { length: r.length, start: (i) => r[i][0], end: (i) => r[i][1] };
    },
    play() { this.plays += 1; this.paused = false; return Promise.resolve(); },
    load() { this.loads += 1; this.paused = true; },
    ...state,
  };
}

test('a video that can play through is played once', () => {
  const { playWhenReady } = page();
  const v = video({ paused: true });
  playWhenReady(v, () => true);
  v.oncanplaythrough();
  assert.equal(v.plays, 1);
  assert.equal(v.oncanplaythrough, null);

  const gone = video({ paused: true });
  playWhenReady(gone, () => false);
  gone.oncanplaythrough();
  assert.equal(gone.plays, 0);
});

test('a playing video whose time stands with its bytes loaded is loaded again, and only that one', () => {
  const cases = [
    { name: 'stalled with the whole file', state: {}, loads: 1 },
    { name: 'stalled near its end', state: { time: 9.5 }, loads: 1 },
    { name: 'paused', state: { paused: true }, loads: 0 },
    { name: 'ended', state: { ended: true }, loads: 0 },
    { name: 'seeking', state: { seeking: true }, loads: 0 },
    { name: 'failed', state: { error: { code: 4 } }, loads: 0 },
    { name: 'waiting for bytes not yet loaded', state: { loaded: [[0, 0.5]] }, loads: 0 },
    { name: 'loaded elsewhere only', state: { loaded: [[0, 0.1], [3, 10]] }, loads: 0 },
  ];
  for (const c of cases) {
    const { playWhenReady, advance } = page();
    const v = video(c.state);
    playWhenReady(v, () => true);
    advance(1900);
    assert.equal(v.loads, 0, `${c.name}: too early`);
    advance(1000);
    assert.equal(v.loads, c.loads, c.name);
  }
});

test('a reloaded video goes on from where it stood, and the watch ends with the video', () => {
  const { playWhenReady, advance, timers } = page();
  const v = video({});
  let shown = true;
  playWhenReady(v, () => shown);
  v.oncanplaythrough();
  for (let i = 0; i < 30; i++) {
    v.time += 0.1;
    advance(500);
  }
  assert.equal(v.loads, 0, 'a video that moves on is left alone');

  const stood = v.time;
  advance(2600);
  assert.equal(v.loads, 1);
  v.time = 0;
  v.onloadedmetadata();
  assert.deepEqual(v.seeks, [stood]);
  advance(5000);
  assert.equal(v.loads, 1, 'paused until it can play through again');
  v.oncanplaythrough();
  assert.equal(v.plays, 2);

  shown = false;
  advance(500);
  assert.equal(timers.size, 0);
});
