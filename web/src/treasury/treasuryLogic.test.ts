import { describe, expect, it } from 'vitest';
import { findHelpArticle } from '../help/articles';
import { changeDate } from '../ui/PeriodToolbar';
import { entryAmount, entryTone, formatShare, holdings, kindWord, partnerFigures, sources, startPartner, type NetWorth } from './treasuryLogic';

const worth: NetWorth = {
  treasury: 100000,
  drawers: 5000,
  stock: 300000,
  customers_owe: 20000,
  suppliers_owed: 40000,
  deposits_held: 1000,
  total: 384000,
  capital_cash: 200000,
  capital_goods: 150000,
  withdrawals: 10000,
  retained_profit: 30000,
  equity: 370000,
  unexplained: 14000,
  partners: [{ id: 2, profit_share: 15000, balance: 180000 }],
};

describe('the treasury', () => {
  it.each([
    [5000, '50%'],
    [2550, '25.5%'],
    [3333, '33.33%'],
    [1205, '12.05%'],
    [10000, '100%'],
    [0, '0%'],
    [1, '0.01%'],
    [10, '0.1%'],
  ])('a share of %i bps reads %s', (bps, text) => expect(formatShare(bps)).toBe(text));

  it('what the shop holds: owed amounts negated, zero or missing optional rows left out', () => {
    expect(holdings(worth)).toEqual([
      { label: 'كاش في الخزنة', amount: 100000 },
      { label: 'كاش في الأدراج المفتوحة', amount: 5000 },
      { label: 'بضاعة بسعر التكلفة', amount: 300000 },
      { label: 'فلوس عند العملاء', amount: 20000 },
      { label: 'فلوس للموردين (تتخصم)', amount: -40000 },
      { label: 'عرابين محجوزة (تتخصم)', amount: -1000 },
    ]);
    const more = holdings({ ...worth, employee_advances: 700, fixed_assets: 0, salaries_owed: 1500 });
    expect(more.map((r) => r.label)).toContain('سلف عند الموظفين');
    expect(more.map((r) => r.label)).not.toContain('فلوس الكروت والمحافظ');
    expect(more.map((r) => r.label)).not.toContain('أصول ثابتة (القيمة الدفترية)');
    expect(more.find((r) => r.label === 'مرتبات وتأمينات مستحقة (تتخصم)')?.amount).toBe(-1500);
  });

  it('the money taken by card and wallet is money held, shown after the cash', () => {
    expect(holdings({ ...worth, cards_wallets: 57000 }).slice(0, 4)).toEqual([
      { label: 'كاش في الخزنة', amount: 100000 },
      { label: 'كاش في الأدراج المفتوحة', amount: 5000 },
      { label: 'فلوس الكروت والمحافظ', amount: 57000 },
      { label: 'بضاعة بسعر التكلفة', amount: 300000 },
    ]);
    // What went back by card or wallet beyond what came in still shows.
    expect(holdings({ ...worth, cards_wallets: -2500 })[2]).toEqual({ label: 'فلوس الكروت والمحافظ', amount: -2500 });
  });

  it('where it came from: withdrawals negated', () => {
    expect(sources(worth).map((r) => r.amount)).toEqual([200000, 150000, -10000, 30000]);
  });

  it('the old debts and the drawers\' differences are lines of where it came from, shown when not 0', () => {
    expect(sources({ ...worth, opening_balances: -75000, drawer_differences: -500 }).slice(4)).toEqual([
      { label: 'أرصدة قديمة اتسجلت في البرنامج', amount: -75000 },
      { label: 'عجز وزيادة الأدراج', amount: -500 },
    ]);
    expect(sources({ ...worth, opening_balances: 0, drawer_differences: 200 }).slice(4)).toEqual([
      { label: 'عجز وزيادة الأدراج', amount: 200 },
    ]);
  });

  it('the other lines of where it came from show when not 0, each named in the help', () => {
    const lines = sources({
      ...worth, goods_without_invoice: 1, opening_assets: 2, deposits_kept: 3, stock_results: 4, treasury_adjustments: 5,
      cash_rounding: -6, stock_revaluation: 7,
    }).slice(4);
    expect(lines.slice(5)).toEqual([
      { label: 'تقريب الكاش في البيع والمرتجع', amount: -6 },
      { label: 'فرق تقييم المخزون بعد تعديل تكلفة', amount: 7 },
    ]);
    expect(sources({ ...worth, cash_rounding: 0, stock_revaluation: 0 })).toHaveLength(4);
    const help = findHelpArticle('treasury')?.body ?? '';
    for (const { label } of lines) expect(help).toContain(`**${label}**`);
  });

  it('a customer in credit is owed after the suppliers, a supplier who owes is held after the customers', () => {
    const rows = holdings({ ...worth, customers_owed: 2000, suppliers_owe: 3000 });
    expect(rows.slice(3, 7)).toEqual([
      { label: 'فلوس عند العملاء', amount: 20000 },
      { label: 'فلوس عند الموردين', amount: 3000 },
      { label: 'فلوس للموردين (تتخصم)', amount: -40000 },
      { label: 'فلوس للعملاء (تتخصم)', amount: -2000 },
    ]);
  });

  it.each([
    [{ amount: 50000, cash_delta: 50000 }, 50000, 'success'],
    [{ amount: 20000, cash_delta: -20000 }, -20000, 'warning'],
    [{ amount: 150000, cash_delta: 0 }, 150000, 'neutral'],
  ])('a cash book entry %o shows %i in %s', (e, amount, tone) => {
    expect(entryAmount(e)).toBe(amount);
    expect(entryTone(e.cash_delta)).toBe(tone);
  });

  it('words a kind, an unknown one as sent; partner figures default to 0', () => {
    expect(kindWord('capital_goods')).toBe('رأس مال بضاعة');
    expect(kindWord('something_new')).toBe('something_new');
    expect(partnerFigures(worth, 2)).toEqual({ profit_share: 15000, balance: 180000 });
    expect(partnerFigures(worth, 9)).toEqual({ profit_share: 0, balance: 0 });
  });

  it('preselects the only partner', () => {
    expect(startPartner([{ id: 4 }])).toBe(4);
    expect(startPartner([{ id: 4 }, { id: 5 }])).toBeNull();
    expect(startPartner([])).toBeNull();
  });

  it('the cash book period ignores an emptied date and keeps a start after the end', () => {
    const p = { from: '2026-03-01', to: '2026-03-18' };
    expect(changeDate(p, 'from', '')).toBe(p);
    expect(changeDate(p, 'from', '2026-03-20')).toEqual({ from: '2026-03-20', to: '2026-03-18' });
  });
});
