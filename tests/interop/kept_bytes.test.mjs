// The sealed sharing state's plaintext, written here by cborg from the same
// records as the desktop unit test builds (tests/desktop/share/kept_test.cpp):
// both hold these bytes, so the C++ writer and reader agree with cborg.
import { decode, encode } from 'cborg';
import assert from 'node:assert/strict';
import { test } from 'node:test';

const seq = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const m = (pairs) => new Map(pairs);
const inOrder = { mapSorter: () => 0 };
const hex = (b) => Buffer.from(b).toString('hex');

const EMPTY_HEX =
  'a566666f726d6174016d636f6e74616374735f7365656e0068636f6e7461637473f66373657100667368617265' +
  '7380';
const FULL_HEX =
  'a566666f726d6174016d636f6e74616374735f7365656e0768636f6e74616374738205830102036373657119' +
  '012c6673686172657381b7626964900102030405060708090a0b0c0d0e0f10656f776e65729018a018a118a2' +
  '18a318a418a518a618a718a818a918aa18ab18ac18ad18ae18af6a6f776e65725f75756964782461306131' +
  '613261332d613461352d613661372d613861392d61616162616361646165616664726f6f74901840184118' +
  '421843184418451846184718481849184a184b184c184d184e184f64726f6c6566656469746f7264766965' +
  '77686163636570746564657374617465646c69766569617661696c61626c65f56b6b65795f76657273696f' +
  '6e1affffffff69636861696e5f73657106646c6173741903e86c6d656d6265725f636f756e74036a757064' +
  '617465645f617474323032362d31322d31355430333a30303a30305a6a636865636b706f696e7482069820' +
  '00070e15181c1823182a18311838183f1846184d1854185b1862186918701877187e1885188c1893189a18' +
  'a118a818af18b618bd18c418cb18d218d968726f6f745f6b6579982018c818c918ca18cb18cc18cd18ce18' +
  'cf18d018d118d218d318d418d518d618d718d818d918da18db18dc18dd18de18df18e018e118e218e318e4' +
  '18e518e618e76a63617264735f7365656e81829018a018a118a218a318a418a518a618a718a818a918aa18' +
  'ab18ac18ad18ae18af02676d795f63617264016f6d795f636172645f64657669636573819018d018d118d2' +
  '18d318d418d518d618d718d818d918da18db18dc18dd18de18df66696e76697465a66770726f626c656df6' +
  '696f776e65724e616d6567416e6e204c65656c6e616d655665726966696564f5646974656d65506c616e73' +
  '66666f6c646572f564726f6c6566656469746f726666616d696c7982901860186118621863186418651866' +
  '186718681869186a186b186c186d186e186f6663686f73656e6a68656c645f756e74696c1b0000019b1ff3' +
  '57806663686f73656ef56d636c6f73696e675f756e74696cf6';

const invite = m([
  ['problem', null], ['ownerName', 'Ann Lee'], ['nameVerified', true], ['item', 'Plans'],
  ['folder', true], ['role', 'editor'],
]);
const share = m([
  ['id', seq(16, (i) => i + 1)], ['owner', seq(16, (i) => 0xa0 + i)],
  ['owner_uuid', 'a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf'], ['root', seq(16, (i) => 0x40 + i)],
  ['role', 'editor'], ['view', 'accepted'], ['state', 'live'], ['available', true],
  ['key_version', 4294967295], ['chain_seq', 6], ['last', 1000], ['member_count', 3],
  ['updated_at', '2026-12-15T03:00:00Z'], ['checkpoint', [6, seq(32, (i) => (i * 7) % 256)]],
  ['root_key', seq(32, (i) => 200 + i)], ['cards_seen', [[seq(16, (i) => 0xa0 + i), 2]]],
  ['my_card', 1], ['my_card_devices', [seq(16, (i) => 0xd0 + i)]], ['invite', invite],
  ['family', [seq(16, (i) => 0x60 + i), 'chosen']], ['held_until', 1765767600000n],
  ['chosen', true], ['closing_until', null],
]);
const full = m([
  ['format', 1], ['contacts_seen', 7], ['contacts', [5, [1, 2, 3]]], ['seq', 300], ['shares', [share]],
]);
const empty = m([['format', 1], ['contacts_seen', 0], ['contacts', null], ['seq', 0], ['shares', []]]);

test('the sharing state is the CBOR cborg writes for the same records', () => {
  assert.equal(hex(encode(empty, inOrder)), EMPTY_HEX);
  assert.equal(hex(encode(full, inOrder)), FULL_HEX);
});

test('cborg reads the sharing state back to the same entries, in order', () => {
  const read = decode(Buffer.from(FULL_HEX, 'hex'), { useMaps: true });
  assert.deepEqual([...read.keys()], ['format', 'contacts_seen', 'contacts', 'seq', 'shares']);
  const kept = read.get('shares')[0];
  assert.deepEqual([...kept.keys()], [...share.keys()]);
  assert.deepEqual(kept.get('checkpoint'), [6, seq(32, (i) => (i * 7) % 256)]);
  assert.deepEqual(hex(encode(read, inOrder)), FULL_HEX);
});
