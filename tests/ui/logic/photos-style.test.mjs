// The Photos sheet: every colour is a token of the base sheet but for the
// viewer's own dark ones and the badges' plate; the size property's default.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readUi } from './load.mjs';

const sheet = readUi('css/photos.css').replace(/\/\*[\s\S]*?\*\//g, '');
const base = readUi('css/style.css');

const FIXED = ['#0b0b0e', '#ecebef', '#a3a1ad', '#ffffff', '#ff6b81', 'rgba(255, 255, 255, 0.08)',
  'rgba(255, 255, 255, 0.18)', 'rgba(255, 255, 255, 0.2)', 'rgba(255, 255, 255, 0.4)', 'rgba(255, 255, 255, 0.1)',
  'rgba(0, 0, 0, 0.6)', 'rgba(10, 10, 14, 0.55)', 'rgba(20, 18, 30, 0.12)'];

test('colours of the Photos sheet are tokens or its fixed colours', () => {
  const literal = [...sheet.matchAll(/#[0-9a-fA-F]{3,8}\b|rgba?\([^)]*\)/g)].map((m) => m[0]);
  for (const c of literal) assert.ok(FIXED.includes(c), c);
  const tokens = new Set([...sheet.matchAll(/var\((--[a-z0-9-]+)/g)].map((m) => m[1]));
  for (const token of tokens) {
    // Set by the scripts: a tile's colour, the grid's size, a video's shape.
    if (token === '--tone' || token === '--tile' || token === '--shape') continue;
    assert.ok(base.includes(`${token}:`), token);
  }
});

test('tiles are 120 px wide until a script sets the size', () => {
  assert.match(sheet, /\.photos-pane \{[^}]*--tile: 120px;/);
  assert.match(sheet, /minmax\(var\(--tile\), 1fr\)/);
});
