import { describe, expect, it } from 'vitest';
import { reportRows, setMapping, taxBody, taxForm, type TaxSetup } from './erpLogic';
import { formatRate } from '../ui/format';

describe('formatRate', () => {
  it.each([
    [1400, '14'],
    [1250, '12.5'],
    [1234, '12.34'],
    [0, '0'],
    [13500, '135'],
    [1875, '18.75'],
  ])('%d bps', (bps, text) => expect(formatRate(bps)).toBe(text));
});

describe('the tax form', () => {
  const setup: TaxSetup = {
    default_rate_bps: 1400,
    registration_number: '',
    categories: [
      { id: 3, name: 'مكياج', rate_bps: 500 },
      { id: 1, name: 'عطور', rate_bps: null },
    ],
  };
  it('fills a category that follows the default as empty', () => {
    expect(taxForm(setup)).toEqual({ default_rate: '14', rates: ['5', ''] });
  });
  it('sends every category in the setup order, an emptied rate as ""', () => {
    expect(taxBody(setup, { default_rate: '12.5', rates: ['', '10'] })).toEqual({
      default_rate: '12.5',
      categories: [
        { id: 3, rate: '' },
        { id: 1, rate: '10' },
      ],
    });
  });
});

describe('the cost-centre report', () => {
  it('leaves out centres without items in the period', () => {
    const rows = reportRows({
      total: 7500,
      rows: [
        { center: { id: 1, name: 'الأساسي' }, items: [], total: 0 },
        { center: { id: 2, name: 'التوصيل' }, items: [{ kind: 'expense', label: 'طيار', amount: 7500 }], total: 7500 },
      ],
    });
    expect(rows.map((r) => r.center.name)).toEqual(['التوصيل']);
  });
});

describe('the expense map', () => {
  const map = [
    { category: 'إيجار', account_id: 51 },
    { category: 'كهربا', account_id: 52 },
  ];
  it('changes one mapping and keeps the others', () => expect(setMapping(map, 1, 55)).toEqual([map[0], { category: 'كهربا', account_id: 55 }]));
  it('never clears a mapping with the empty option', () => expect(setMapping(map, 0, null)).toBe(map));
});
