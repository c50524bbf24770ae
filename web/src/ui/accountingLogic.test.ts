import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { accountGroups, costCenterOptions, costCenterValue, entryBadges, fiscalYearToDate, sourceLink, type Account, type CostCenter } from './accountingLogic';

describe('fiscal year to date', () => {
  it.each([
    [7, '2025-03-10', '2024-07-01'],
    [7, '2025-07-01', '2025-07-01'],
    [1, '2025-03-10', '2025-01-01'],
    [12, '2025-11-30', '2024-12-01'],
  ])('start month %d on %s', (m, today, from) => expect(fiscalYearToDate(m, today)).toEqual({ from, to: today }));
});

describe('source links', () => {
  it.each([
    ['invoice:12', 'فاتورة', '/sell/invoices/12'],
    ['invoice:12:return', 'فاتورة', '/sell/invoices/12'],
    ['purchase:4', 'فاتورة شراء', '/purchases/4'],
    ['receipt:9', 'إذن استلام', '/purchases/receipts/9'],
    ['shift:3', 'قفل يوم', '/sell/day/3'],
    ['expense:8', 'مصروف', '/expenses'],
    ['treasury:1', 'حركة خزنة', '/treasury'],
    ['stock:count:5', 'الجرد', '/stock/counts/5'],
    ['stock:adjust:5', 'حركة مخزون', null],
    ['customer_payment:2', 'سند قبض', null],
    ['exchange_cash:3', 'استبدال اترجع كاش', null],
    ['cost_change:2', 'تأكيد تكلفة', null],
    ['payroll:7', 'كشف رواتب', '/hr/payroll/7'],
    ['salary_pay:3', 'صرف مرتب', '/hr/salary-payments'],
    ['depreciation:4:2026-11', 'إهلاك أصل', '/accounting/assets/4'],
    ['voucher:6', 'سند', '/vouchers/6'],
    ['advance:2', 'سلفة موظف', null],
  ])('%s', (source, text, link) => expect(sourceLink(source)).toEqual({ text, link }));

  // Every kind of source the books write gets its word, none its code.
  it('names every source kind the books write', () => {
    const rules = readFileSync(join(__dirname, '../../../core/books/rules.cpp'), 'utf8');
    const kinds = new Set([...rules.matchAll(/\bput\(\s*(?:fmt::format\()?"([a-z_]+):/g)].map((m) => m[1]));
    expect(kinds.size).toBeGreaterThan(20);
    const unnamed = [...kinds].filter((k) => sourceLink(`${k}:1`).text === k);
    expect(unnamed).toEqual([]);
  });
});

const centre = (id: number, over: Partial<CostCenter> = {}): CostCenter => ({ id, name: `c${id}`, is_default: false, active: true, ...over });

describe('cost-centre choices', () => {
  it('shows nothing with only the default centre and an inactive one', () => {
    expect(costCenterOptions([centre(1, { is_default: true }), centre(2, { active: false })], null)).toEqual([]);
  });

  it('the default centre stands for null; an inactive current value stays offered', () => {
    const list = [centre(1, { is_default: true }), centre(2), centre(3, { active: false })];
    expect(costCenterOptions(list, null)).toEqual([
      { value: '', label: 'c1' },
      { value: '2', label: 'c2' },
    ]);
    expect(costCenterOptions(list, 3).map((o) => o.value)).toEqual(['', '2', '3']);
    expect(costCenterValue(list, null)).toBe('');
    expect(costCenterValue(list, 1)).toBe('');
    expect(costCenterValue(list, 2)).toBe('2');
  });
});

describe('account choices', () => {
  const acc = (id: number, kind: Account['kind'], over: Partial<Account> = {}): Account => ({
    id,
    code: String(1000 + id),
    name: `a${id}`,
    kind,
    is_group: false,
    active: true,
    ...over,
  });
  it('groups by kind in the fixed order, keeps list order, drops empty headings', () => {
    const list = [acc(1, 'expense'), acc(2, 'asset'), acc(3, 'asset', { active: false }), acc(4, 'asset', { is_group: true }), acc(5, 'revenue')];
    const g = accountGroups(list, 3, false);
    expect(g.map((x) => [x.kind, x.accounts.map((a) => a.id)])).toEqual([
      ['asset', [2, 3]],
      ['revenue', [5]],
      ['expense', [1]],
    ]);
    expect(accountGroups(list, null, true).map((x) => x.accounts.map((a) => a.id))).toEqual([[4]]);
    expect(accountGroups(list, null, false, 'expense').map((x) => x.kind)).toEqual(['expense']);
  });
});

describe('entry badges', () => {
  it.each([
    ['auto', 'posted', false, [['success', 'مترحّل']]],
    ['manual', 'draft', false, [['warning', 'مسودة'], ['neutral', 'يدوي']]],
    ['manual', 'posted', true, [['success', 'مترحّل'], ['neutral', 'يدوي'], ['danger', 'اتعكس']]],
    ['reversal', 'posted', false, [['success', 'مترحّل'], ['neutral', 'قيد عكسي']]],
    ['adjustment', 'posted', true, [['success', 'مترحّل'], ['neutral', 'تسوية عملية'], ['danger', 'اتعكس']]],
  ] as const)('%s %s reversed=%s', (kind, status, reversed, want) => {
    expect(entryBadges(kind, status, reversed).map((b) => [b.tone, b.text])).toEqual(want);
  });
});
