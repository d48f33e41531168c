// The key list of the page's text tables (i18n-keys.txt, written from the
// list of keys): "= file" starts a table file's keys, "#" lines are comments.
import { readFileSync } from 'node:fs';

export const TABLE_FILES = ['i18n.js', 'i18n-photos.js', 'i18n-backup.js', 'i18n-icloud.js',
  'i18n-albums.js', 'i18n-favorites.js'];

export function keyList() {
  const text = readFileSync(new URL('./i18n-keys.txt', import.meta.url), 'utf8');
  const keys = {};
  let file = null;
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    if (line.startsWith('= ')) keys[(file = line.slice(2))] = [];
    else keys[file].push(line);
  }
  return keys;
}
