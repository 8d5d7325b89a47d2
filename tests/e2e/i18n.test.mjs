// The text tables: counts take their language's plural form (English one,
// other; Czech one, two to four, five and more), and every text that has
// forms has all of its language's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { en, cz, pluralForm } from '../../web/src/i18n.js';
import { sizeText } from '../../web/src/format.js';

const fill = (text, n) => text.split('{n}').join(String(n));

test('Czech and English counts take the plural form of their number', () => {
  const cases = [
    // [lang, key, n, text]
    ['cz', 'nSumMsgs', 1, '1 zpráva'],
    ['cz', 'nSumMsgs', 2, '2 zprávy'],
    ['cz', 'nSumMsgs', 4, '4 zprávy'],
    ['cz', 'nSumMsgs', 5, '5 zpráv'],
    ['cz', 'nSumMsgs', 0, '0 zpráv'],
    ['cz', 'nSumMsgs', 22, '22 zpráv'],
    ['cz', 'nSumReq', 1, '1 změna u přátel'],
    ['cz', 'nSumReq', 3, '3 změny u přátel'],
    ['cz', 'nMoreMsgs', 2, '2 nové zprávy'],
    ['cz', 'clientUpToDate', 1, '1 mod · aktuální'],
    ['cz', 'clientUpToDate', 3, '3 mody · aktuální'],
    ['cz', 'clientUpToDate', 12, '12 modů · aktuální'],
    ['en', 'nSumMsgs', 1, '1 message'],
    ['en', 'nSumMsgs', 2, '2 messages'],
    ['en', 'nSumMsgs', 0, '0 messages'],
    ['en', 'chatUnread', 1, '1 unread message – pick a friend on the left.'],
    ['cz', 'yoursKeptN', 1, '1 tvůj server ponechán'],
    ['cz', 'yoursKeptN', 3, '3 tvé servery ponechány'],
    ['cz', 'yoursKeptN', 5, '5 tvých serverů ponecháno'],
    ['en', 'yoursKeptN', 1, '1 your server kept'],
  ];
  const tables = { en, cz };
  for (const [lang, key, n, want] of cases) assert.equal(fill(pluralForm(lang, tables[lang][key], n), n), want, `${lang} ${key} ${n}`);
});

test('every text with forms has its language\'s forms, each with the count', () => {
  for (const [lang, table, count] of [['en', en, 2], ['cz', cz, 3]])
    for (const [key, value] of Object.entries(table)) {
      if (!Array.isArray(value)) continue;
      assert.equal(value.length, count, `${lang} ${key}`);
      for (const form of value) assert.ok(form.includes('{n}'), `${lang} ${key}: ${form}`);
    }
});

test('download sizes: kB below a megabyte, 0 only for nothing; the unit never goes to a line of its own', () => {
  for (const [bytes, want] of [[0, '0 kB'], [undefined, '0 kB'], [1, '1 kB'], [48_000, '47 kB'], [1_048_575, '1024 kB'],
    [1_048_576, '1.0 MB'], [5_452_595, '5.2 MB']])
    assert.equal(sizeText(bytes), want.replace(' ', '\u00a0'), String(bytes));
});
