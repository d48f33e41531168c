// The base style sheet's themes: the dark theme replaces every token and only
// tokens, and colours outside the token blocks come from tokens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readUi } from './load.mjs';

const sheet = readUi('css/style.css').replace(/\/\*[\s\S]*?\*\//g, '');

// The body of the first block that follows `start`, braces balanced.
function block(text, start) {
  const open = text.indexOf('{', text.indexOf(start));
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '{') depth++;
    if (text[i] === '}' && --depth === 0) return { body: text.slice(open + 1, i), end: i + 1 };
  }
  throw new Error(`no block after ${start}`);
}

const declarations = (body) =>
  Object.fromEntries([...body.matchAll(/(--[a-z0-9-]+|color-scheme)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));

const light = block(sheet, ':root');
const darkMedia = block(sheet, '@media (prefers-color-scheme: dark)');
const dark = block(darkMedia.body, ':root');

test('the dark theme sets every token of the light theme again, and nothing else', () => {
  const l = declarations(light.body), d = declarations(dark.body);
  assert.deepEqual(Object.keys(d).sort(), Object.keys(l).sort());
  assert.equal(l['color-scheme'], 'light');
  assert.equal(d['color-scheme'], 'dark');
  assert.equal(dark.body.replace(/\s/g, '').length,
    Object.entries(d).map(([k, v]) => `${k}:${v};`).join('').replace(/\s/g, '').length,
    'the dark block holds declarations of tokens only');
});

test('the select arrow is stroked in each theme\'s muted colour', () => {
  const l = declarations(light.body), d = declarations(dark.body);
  assert.ok(l['--select-arrow'].includes('%23' + l['--muted'].slice(1)));
  assert.ok(d['--select-arrow'].includes('%23' + d['--muted'].slice(1)));
});

test('outside the themes, colours are tokens or the fixed ones', () => {
  const fixed = new Set(['#ffffff', '#f3a59e', '#f0d58f', '#2c2b33', '#7cc4d8', '#8fd0e3']);
  const rest = sheet.slice(0, sheet.indexOf(':root')) + sheet.slice(light.end, sheet.indexOf('@media (prefers-color-scheme: dark)')) +
    sheet.slice(darkMedia.end);
  for (const [colour] of rest.matchAll(/#[0-9a-fA-F]{3,8}\b/g)) assert.ok(fixed.has(colour), colour);
  const rgba = [...rest.matchAll(/rgba\([^)]*\)/g)].map((m) => m[0].replace(/\s/g, ''));
  for (const c of rgba) assert.ok(['rgba(10,10,14,0.35)', 'rgba(20,18,30,0.12)', 'rgba(20,18,30,0.06)'].includes(c), c);
});

// The document and the base sheet agree: every class the markup or the
// scripts give an element has a rule, and the document links only sheets
// that exist and carries no style of its own.
const page = readUi('index.html');

function selectorClasses(text) {
  const out = new Set();
  for (const [, selectors] of text.matchAll(/([^{}]+)\{/g)) {
    for (const [, name] of selectors.matchAll(/\.([a-zA-Z][\w-]*)/g)) out.add(name);
  }
  return out;
}

// Both sheets style the document: the base one and the Photos pane's.
const sheets = sheet + readUi('css/photos.css').replace(/\/\*[\s\S]*?\*\//g, '');

test('every class of the document has a rule in the style sheets', () => {
  const styled = selectorClasses(sheets);
  const used = new Set();
  for (const [, list] of page.matchAll(/\sclass="([^"]*)"/g)) for (const c of list.split(/\s+/)) if (c) used.add(c);
  const missing = [...used].filter((c) => !styled.has(c));
  assert.deepEqual(missing, []);
});

test('classes that the pre-window screens set from their script have rules', () => {
  const styled = selectorClasses(sheet);
  const script = readUi('js/setup.js');
  const set = [...script.matchAll(/classList\.(?:add|remove|toggle)\("([\w-]+)"/g)].map((m) => m[1]);
  assert.ok(set.includes('expired'));
  for (const c of set) assert.ok(styled.has(c), c);
});

test('the document links only the sheets that exist, and has no style of its own', () => {
  const links = [...page.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(links, ['css/style.css', 'css/photos.css']);
  for (const href of links) assert.ok(readUi(href).length > 0);
  assert.doesNotMatch(page, /<style|\sstyle="/);
});

test('the screens are hidden by the attribute that always wins', () => {
  assert.match(sheet, /\[hidden\]\s*\{[^}]*display:\s*none\s*!important/);
  for (const id of ['signin', 'words', 'confirm', 'pairing', 'recover', 'notice', 'ridez']) {
    assert.match(page, new RegExp(`id="${id}"[^>]*\\shidden>`), id);
  }
});
