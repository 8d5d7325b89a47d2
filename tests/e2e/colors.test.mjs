// The client page's colours: the files' #AARRGGBB and the defaults' #RRGGBB
// name the same colour, and the page writes each one in one form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sameColor, colorText, PALETTE } from '../../web/src/pages/clientModules.js';

test('a colour in either form matches its swatch and is written as #RRGGBB', () => {
  assert.ok(sameColor('#00E5FF', '#FF00E5FF'), 'the default accent is the cyan swatch');
  assert.ok(sameColor('#ff00e5ff', '#FF00E5FF'));
  assert.ok(!sameColor('#8000E5FF', '#FF00E5FF'), 'a translucent colour is another one');
  assert.ok(!sameColor('cyan', 'cyan'), 'only colours in the files\' forms compare');
  const cases = [['#FF00E5FF', '#00E5FF'], ['#00E5FF', '#00E5FF'], ['#80050D10', '#050D1080'], ['#e4f7fa', '#E4F7FA'], ['red', 'red'], [5, '']];
  for (const [value, shown] of cases) assert.equal(colorText(value), shown, String(value));
  assert.equal(PALETTE.filter((c) => sameColor(c, '#00E5FF')).length, 1);
});
