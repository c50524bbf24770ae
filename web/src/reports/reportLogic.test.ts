import { describe, expect, it } from 'vitest';
import { chooseDate, choosePreset, excelFallback, exportPath, firstRows, pdfName, percent, readTab, startPeriod, tablePath } from './reportLogic';

// Wednesday 2026-03-18.
const today = '2026-03-18';

describe('the report period', () => {
  it.each([
    ['today', { from: today, to: today }],
    ['yesterday', { from: '2026-03-17', to: '2026-03-17' }],
    ['week', { from: '2026-03-14', to: today }],
    ['month', { from: '2026-03-01', to: today }],
    ['last_month', { from: '2026-02-01', to: '2026-02-28' }],
    ['last_30', { from: '2026-02-17', to: today }],
  ] as const)('%s', (preset, dates) => expect(choosePreset(startPeriod(today), preset, today)).toMatchObject({ preset, ...dates }));

  it('custom keeps the dates shown, the basis keeps the preset, an emptied date is ignored', () => {
    const month = choosePreset(startPeriod(today), 'month', today);
    expect(choosePreset(month, 'custom', today)).toEqual({ ...month, preset: 'custom' });
    expect({ ...month, basis: 'calendar' }.preset).toBe('month');
    expect(chooseDate(month, 'from', '')).toBe(month);
    expect(chooseDate(month, 'to', '2026-03-10').to).toBe('2026-03-10');
  });

  it('paths carry the kind and the report parameters, empty ones left out', () => {
    expect(exportPath('items', { from: '2026-03-01', to: today, basis: 'calendar', sort: 'qty', limit: 100 })).toBe(
      '/api/reports/export?kind=items&from=2026-03-01&to=2026-03-18&basis=calendar&sort=qty&limit=100',
    );
    expect(tablePath('dead_stock', { days: 90, from: undefined })).toBe('/api/reports/table?kind=dead_stock&days=90');
  });

  it('names the files and the percentages', () => {
    expect(excelFallback('customer_debts')).toBe('report-customer_debts.xlsx');
    expect(pdfName('best-sellers', today)).toBe('best-sellers-2026-03-18.pdf');
    expect([percent(1234), percent(0), percent(null), percent(-550)]).toEqual(['12.34%', '0.00%', '—', '-5.50%']);
  });

  it('reads the tab, sales by default, and cuts long tables', () => {
    expect([readTab(''), readTab('?tab=debts'), readTab('?tab=nope')]).toEqual(['sales', 'debts', 'sales']);
    expect(firstRows([1, 2, 3, 4], 3)).toEqual([1, 2, 3]);
  });
});
