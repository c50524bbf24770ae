// Figures put into the dictionary's texts: a count or a quantity is grouped
// by thousands, a figure that names something (a document's number, an id,
// a year, a code) is shown as written, and a text is never touched.
import { describe, expect, it } from 'vitest';
import { t } from './index';

describe('figures in the dictionary texts', () => {
  it.each([
    ['a count', t('legacy.done.new', { n: 19999 }), 'اتضاف 19,999 جديد'],
    ['a quantity', t('reports.deadSum', { qty: 20000, value: '5.00' }), '20,000 قطعة — 5.00'],
    ['a small count', t('legacy.done.new', { n: 7 }), 'اتضاف 7 جديد'],
    ['a text given as it is', t('legacy.done.new', { n: '19999' }), 'اتضاف 19999 جديد'],
  ])('%s', (_, shown, expected) => {
    expect(shown).toBe(expected);
  });

  it('keeps a document number without a separator', () => {
    expect(t('purchasePage.title', { number: 20001 })).toContain('20001');
  });
});
