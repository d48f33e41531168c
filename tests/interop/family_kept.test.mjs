// The sealed family state's plaintext against cborg: the fixed bytes of a
// fresh and of a full state are what cborg writes for the same records (the
// desktop unit test tests/desktop/family/kept_test.cpp holds the same texts),
// and states that cborg writes in the forms a reader must take (keys in
// another order, unknown keys, absent values left out or undefined, defaults
// left out) come back through the harness as cborg writes them in the one
// written form: every key in order, absent values null, ids as arrays of
// integers.
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hex, needOps, rand, randInt, useHarness } from './lib/harness.mjs';

const harness = useHarness(before, after);
const CASES = 120;
const seq = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const m = (pairs) => new Map(pairs);
const inOrder = { mapSorter: () => 0 };
const pick = (xs) => xs[randInt(0, xs.length - 1)];
const coin = () => Math.random() < 0.5;
const bytesOf = (n) => [...rand(n)];

const FRESH_HEX =
  'a566666f726d61740163736571006b636865636b706f696e74738066616e73776572f66668696464656e80';
const FULL_HEX =
  'a566666f726d61740163736571182a6b636865636b706f696e7473828290101112131415161718181819181a' +
  '181b181c181d181e181f82079820000306090c0f12151818181b181e182118241827182a182d183018331836' +
  '1839183c183f184218451848184b184e185118541857185a185d829018201821182218231824182518261827' +
  '18281829182a182b182c182d182e182f8202982001060b1015181a181f18241829182e18331838183d184218' +
  '47184c18511856185b18601865186a186f18741879187e18831888188d18921897189c66616e73776572a363' +
  '736571182a6666616d696c79ab6269647645424553457851564668635947526f62484230654877656f776e65' +
  '72782461306131613261332d613461352d613661372d613861392d61616162616361646165616664726f6c65' +
  '666d656d6265726573746174656661637469766564706c616ea364636f64656a66616d696c795f3274626573' +
  '746174656661637469766566656e64734174f668636861696e5365710766737061636573a265616c62756da2' +
  '657368617265765155464251554642515546425155464251554642515164726f6f7476556c4a53556c4a5355' +
  '6c4a53556c4a53556c4a53556766666f6c646572a265736861726576526b5a47526b5a47526b5a47526b5a47' +
  '526b5a47526764726f6f747655314e5455314e5455314e5455314e5455314e54557764706f6f6ca4656c696d' +
  '69741b000001d1a94a20006475736564190352687265736572766564183268726561644f6e6c79f4676d656d' +
  '6265727382a8676163636f756e74782461306131613261332d613461352d613661372d613861392d61616162' +
  '6163616461656166657374617465656f776e6572656c696d6974f664757365640a687265736572766564056a' +
  '7370616365735573656403686a6f696e6564417474323032362d30312d30325430333a30343a30355a6c6c65' +
  '6176696e67556e74696cf6a8676163636f756e74782462306231623262332d623462352d623662372d623862' +
  '392d62616262626362646265626665737461746567696e7669746564656c696d6974f66475736564f6687265' +
  '736572766564f66a73706163657355736564f6686a6f696e65644174f66c6c656176696e67556e74696cf662' +
  '6d65a6657374617465666d656d626572656c696d69741903e8647573656401687265736572766564026a7370' +
  '6163657355736564006c6c656176696e67556e74696cf669637265617465644174f66b696e7669746174696f' +
  '6e7381a36666616d696c7976494345694979516c4a69636f4b536f724c4330754c77656f776e657278246330' +
  '6331633263332d633463352d633663372d633863392d63616362636363646365636669696e76697465644174' +
  '76323032362d31322d30315430303a30303a30302e355a6668696464656e8190183018311832183318341835' +
  '1836183718381839183a183b183c183d183e183f';

// ---- records in the written form: every key, in order, absent values null ----

const member = (account, state, f = {}) => m([
  ['account', account], ['state', state], ['limit', f.limit ?? null], ['used', f.used ?? null],
  ['reserved', f.reserved ?? null], ['spacesUsed', f.spacesUsed ?? null],
  ['joinedAt', f.joinedAt ?? null], ['leavingUntil', f.leavingUntil ?? null],
]);

const fullState = () => m([
  ['format', 1], ['seq', 42],
  ['checkpoints', [
    [seq(16, (i) => 0x10 + i), [7, seq(32, (i) => i * 3)]],
    [seq(16, (i) => 0x20 + i), [2, seq(32, (i) => 1 + i * 5)]],
  ]],
  ['answer', m([['seq', 42], ['family', m([
    ['id', 'EBESExQVFhcYGRobHB0eHw'], ['owner', 'a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf'],
    ['role', 'member'], ['state', 'active'],
    ['plan', m([['code', 'family_2tb'], ['state', 'active'], ['endsAt', null]])],
    ['chainSeq', 7],
    ['spaces', m([
      ['album', m([['share', 'QUFBQUFBQUFBQUFBQUFBQQ'], ['root', 'UlJSUlJSUlJSUlJSUlJSUg']])],
      ['folder', m([['share', 'RkZGRkZGRkZGRkZGRkZGRg'], ['root', 'U1NTU1NTU1NTU1NTU1NTUw']])],
    ])],
    ['pool', m([['limit', 2000000000000], ['used', 850], ['reserved', 50], ['readOnly', false]])],
    ['members', [
      member('a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf', 'owner',
        { used: 10, reserved: 5, spacesUsed: 3, joinedAt: '2026-01-02T03:04:05Z' }),
      member('b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf', 'invited'),
    ]],
    ['me', m([['state', 'member'], ['limit', 1000], ['used', 1], ['reserved', 2],
      ['spacesUsed', 0], ['leavingUntil', null]])],
    ['createdAt', null],
  ])], ['invitations', [m([['family', 'ICEiIyQlJicoKSorLC0uLw'],
    ['owner', 'c0c1c2c3-c4c5-c6c7-c8c9-cacbcccdcecf'], ['invitedAt', '2026-12-01T00:00:00.5Z']])]]])],
  ['hidden', [seq(16, (i) => 0x30 + i)]],
]);

const freshState = () =>
  m([['format', 1], ['seq', 0], ['checkpoints', []], ['answer', null], ['hidden', []]]);

// ---- random states ----------------------------------------------------------

function text() {
  const chars = ['a', 'Z', '-', ':', '\u00e7', '\u6c34', '\u{1f600}'];
  let s = '';
  for (let i = randInt(0, 12); i > 0; i--) s += pick(chars);
  return s;
}
const u64 = () => pick([0, 1, 23, 24, 255, 256, 65536, 2 ** 32, 2 ** 53 - 1, 2n ** 64n - 1n]);
const maybe = (f) => (coin() ? f() : null);

function randomFamily() {
  const members = seq(randInt(0, 3), () => member(text(), text(), {
    limit: maybe(u64), used: maybe(u64), reserved: maybe(u64), spacesUsed: maybe(u64),
    joinedAt: maybe(text), leavingUntil: maybe(text),
  }));
  const me = maybe(() => m([['state', text()], ['limit', maybe(u64)], ['used', u64()],
    ['reserved', u64()], ['spacesUsed', u64()], ['leavingUntil', maybe(text)]]));
  return m([
    ['id', text()], ['owner', text()], ['role', text()], ['state', text()],
    ['plan', m([['code', maybe(text)], ['state', text()], ['endsAt', maybe(text)]])],
    ['chainSeq', u64()],
    ['spaces', m([['album', m([['share', text()], ['root', text()]])],
      ['folder', m([['share', text()], ['root', text()]])]])],
    ['pool', m([['limit', u64()], ['used', u64()], ['reserved', u64()], ['readOnly', coin()]])],
    ['members', members], ['me', me], ['createdAt', maybe(text)],
  ]);
}

function randomState() {
  const answer = maybe(() => m([
    ['seq', u64()], ['family', maybe(randomFamily)],
    ['invitations', seq(randInt(0, 2), () =>
      m([['family', text()], ['owner', text()], ['invitedAt', maybe(text)]]))],
  ]));
  return m([
    ['format', randInt(0, 255)], ['seq', u64()],
    ['checkpoints', seq(randInt(0, 3), () => [bytesOf(16), [u64(), bytesOf(32)]])],
    ['answer', answer], ['hidden', seq(randInt(0, 3), () => bytesOf(16))],
  ]);
}

// Keys whose absence gives a default rather than an absent value, by a key
// only that record holds.
const DEFAULTS = [
  ['readOnly', { reserved: 0, readOnly: false }],  // the pool
  ['spacesUsed', { used: 0, reserved: 0, spacesUsed: 0 }],  // "me", not a member
  ['chainSeq', { members: [] }],
  ['invitations', { invitations: [] }],
  ['hidden', { hidden: [] }],
];
const shuffled = (xs) => xs.map((x) => [Math.random(), x]).sort((a, b) => a[0] - b[0]).map((p) => p[1]);
const isEmpty = (x) => (Array.isArray(x) ? x.length === 0 : x === 0 || x === false);

function defaultsOf(v) {
  if (v.has('account')) return {};
  for (const [key, defaults] of DEFAULTS) if (v.has(key)) return defaults;
  return {};
}

// The same state as a reader must take it: nulls left out or undefined,
// defaults left out, unknown keys, keys in another order.
function variant(v) {
  if (Array.isArray(v)) return v.map(variant);
  if (!(v instanceof Map)) return v;
  const defaults = defaultsOf(v);
  const entries = [];
  for (const [k, x] of v) {
    if (x === null) {
      if (coin()) entries.push([k, coin() ? undefined : null]);
      continue;
    }
    if (k in defaults && isEmpty(x) && coin()) continue;
    entries.push([k, variant(x)]);
  }
  if (coin()) entries.push([`x${randInt(0, 9)}`, pick([1, 'later', [1, 2], null, m([['a', 1]])])]);
  return new Map(shuffled(entries));
}

const written = (s) => hex(encode(s, inOrder));

test('a fresh and a full state are the bytes cborg writes', () => {
  assert.equal(written(freshState()), FRESH_HEX);
  assert.equal(FRESH_HEX.length / 2, 43);
  assert.equal(written(fullState()), FULL_HEX);
  const hidden = freshState();
  hidden.set('hidden', [seq(16, () => 1)]);
  assert.ok(written(hidden).endsWith('8190' + '01'.repeat(16)));
});

test('cborg reads the written state to the same entries, in order', () => {
  const read = decode(Buffer.from(FULL_HEX, 'hex'), { useMaps: true });
  assert.deepEqual([...read.keys()], ['format', 'seq', 'checkpoints', 'answer', 'hidden']);
  assert.deepEqual([...read.get('answer').get('family').keys()], [
    'id', 'owner', 'role', 'state', 'plan', 'chainSeq', 'spaces', 'pool', 'members', 'me',
    'createdAt']);
  assert.equal(written(read), FULL_HEX);
});

test('the harness writes back what it reads of cborg\'s states in the one written form', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'family_kept_roundtrip'))) return;
  for (const s of [freshState(), fullState()]) {
    const back = await h.ok('family_kept_roundtrip', { bytes: written(s) });
    assert.equal(back.bytes, written(s));
  }
  const cases = Array.from({ length: CASES }, randomState);
  const answers = await Promise.all(cases.map((s) =>
    h.call('family_kept_roundtrip', { bytes: hex(encode(variant(s), { mapSorter: null })) })));
  cases.forEach((s, i) => {
    assert.deepEqual(answers[i], { ok: { bytes: written(s) } }, `case ${i}`);
  });
});

test('a state the reader must refuse is unreadable', async (t) => {
  const h = harness();
  if (!(await needOps(t, h, 'family_kept_roundtrip'))) return;
  const noCheckpoints = fullState();
  noCheckpoints.delete('checkpoints');
  const doubled = [...fullState()];
  doubled.push(['seq', 1]);
  const byteString = fullState();
  byteString.set('hidden', [new Uint8Array(16)]);
  const noPool = fullState();
  noPool.get('answer').get('family').delete('pool');
  for (const [what, s] of [['no checkpoints', noCheckpoints], ['seq twice', doubled],
    ['an id as a byte string', byteString], ['a family without its pool', noPool]]) {
    const bytes = Array.isArray(s) ? encodeEntries(s) : hex(encode(s, inOrder));
    assert.deepEqual(await h.call('family_kept_roundtrip', { bytes }), { err: 'Format' }, what);
  }
});

// A map with a key given twice, which a Map cannot hold: its head, then each
// entry as cborg writes it.
function encodeEntries(entries) {
  const head = (0xa0 + entries.length).toString(16);
  return head + entries.map(([k, v]) => hex(encode(k)) + hex(encode(v, inOrder))).join('');
}
