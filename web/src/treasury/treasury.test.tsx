// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { formatMoney } from '../ui/format';
import { flush } from '../testing/dom';
import { TreasuryScreen } from './TreasuryScreen';
import type { NetWorth, Treasury } from './treasuryLogic';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

const WORTH: NetWorth = {
  treasury: 0,
  drawers: 0,
  stock: 0,
  customers_owe: 0,
  suppliers_owed: 0,
  deposits_held: 0,
  total: 0,
  capital_cash: 0,
  capital_goods: 0,
  withdrawals: 0,
  retained_profit: 0,
  equity: 0,
  unexplained: 0,
  partners: [],
};

async function mount(treasury: Treasury) {
  const fetch = (async (url: RequestInfo | URL) => {
    const path = String(url);
    if (path === '/api/me') return new Response(JSON.stringify({ user: { name: 'x', role: 'owner' }, permissions: [], paired: false, device: 'd' }));
    if (path.startsWith('/api/treasury')) return new Response(JSON.stringify(treasury));
    return new Response(JSON.stringify({ error: { code: 'not_found', message: 'x' } }), { status: 404 });
  }) as typeof globalThis.fetch;
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={qc}>
          <TreasuryScreen />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush(5);
}

// The figure isolated left to right in an element, and what stands after it.
function figure(el: Element) {
  const iso = el.querySelector('bdi[dir="ltr"]');
  return { text: iso?.textContent ?? null, after: iso?.nextSibling?.textContent ?? '' };
}

describe('negative amounts on the treasury', () => {
  // The summary's balance and the cash book's move show a negative amount in
  // the one form of the kit: the sign first inside the left-to-right
  // isolate, so it stands on the digits' left in both, and the currency
  // outside it.
  it.each([
    [-7069776, '-70,697.76'],
    [-25000, '-250.00'],
    [-1, '-0.01'],
    [-100000000, '-1,000,000.00'],
  ])('%d piasters read %s in the summary and in the moves', async (piasters, shown) => {
    expect(formatMoney(piasters)).toBe(shown);
    await mount({
      balance: piasters,
      net_worth: { ...WORTH, treasury: piasters },
      partners: [],
      entries: [{ id: 1, kind: 'withdrawal', at: '2026-12-16T09:47:00Z', party: 'منى', amount: -piasters, cash_delta: piasters, user_name: 'منى', note: '' }],
    });
    const stat = document.querySelector('.stat--danger .stat__value');
    expect(stat).not.toBeNull();
    expect(figure(stat!)).toEqual({ text: shown, after: ' ج.م' });
    const move = document.querySelector('#treasury-ledger tbody td.cell-num');
    expect(move).not.toBeNull();
    expect(figure(move!)).toEqual({ text: shown, after: '' });
    // Nowhere on the screen is a minus left outside an isolate, where a
    // right-to-left line would put it after the digits.
    const loose = [...document.querySelectorAll('.page-body *')].flatMap((el) =>
      [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && /-\d/.test(n.textContent ?? '') && !(el instanceof HTMLElement && el.closest('bdi[dir="ltr"]'))),
    );
    expect(loose.map((n) => n.textContent)).toEqual([]);
  });
});

describe('where the money is', () => {
  it('shows the money taken by card and wallet as a line of its own, and nothing unexplained', async () => {
    await mount({
      balance: 105000,
      net_worth: { ...WORTH, treasury: 105000, cards_wallets: 57000, stock: 6000, customers_owe: 8000, total: 176000, capital_cash: 100000, capital_goods: 20000, retained_profit: 56000, equity: 176000 },
      partners: [],
      entries: [],
    });
    const rows = [...document.querySelectorAll('#treasury-where tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toContainEqual(['فلوس الكروت والمحافظ', '570.00']);
    expect(document.querySelector('.treasury__unexplained')).toBeNull();
  });

  it('shows the old debts, the drawers\' shortage and a customer in credit as lines of their own, and nothing unexplained', async () => {
    await mount({
      balance: 188500,
      net_worth: {
        ...WORTH, treasury: 188500, cards_wallets: 30000, stock: 24000, customers_owe: 23000, customers_owed: 2000,
        suppliers_owed: 93000, total: 170500, capital_cash: 200000, retained_profit: 48000,
        opening_balances: -77000, drawer_differences: -500, equity: 170500,
      },
      partners: [],
      entries: [],
    });
    const rows = [...document.querySelectorAll('#treasury-where tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toContainEqual(['فلوس للعملاء (تتخصم)', '-20.00']);
    expect(rows).toContainEqual(['أرصدة قديمة اتسجلت في البرنامج', '-770.00']);
    expect(rows).toContainEqual(['عجز وزيادة الأدراج', '-5.00']);
    expect(document.querySelector('.treasury__unexplained')).toBeNull();
  });

  it('shows every other operation the program recorded as a line of its own when not 0, and nothing unexplained', async () => {
    await mount({
      balance: 50000,
      net_worth: {
        ...WORTH, treasury: 50000, stock: 40000, fixed_assets: 100000, returned_items: 900, stock_deficit: 800,
        goods_not_invoiced: 3000, exchange_credits: 1200, total: 185900, capital_cash: 50000, retained_profit: 20000,
        goods_without_invoice: 14000, opening_assets: 100000, deposits_kept: 500, stock_results: -1100,
        treasury_adjustments: 2500, cash_rounding: 35, stock_revaluation: -235, equity: 185900,
      },
      partners: [],
      entries: [],
    });
    const rows = [...document.querySelectorAll('#treasury-where tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual(expect.arrayContaining([
      ['مرتجعات مستنية قرار (بالتكلفة)', '9.00'],
      ['بضاعة اتباعت قبل ما تدخل المخزن (تتخصم)', '-8.00'],
      ['بضاعة مستلمة لسه من غير فاتورة (تتخصم)', '-30.00'],
      ['رصيد استبدال للعملاء (يتخصم)', '-12.00'],
      ['بضاعة دخلت من غير فاتورة شراء', '140.00'],
      ['أصول اتسجلت كرصيد افتتاحي', '1,000.00'],
      ['عرابين اتحجزت للمحل', '5.00'],
      ['فرق الجرد وتسويات المخزون', '-11.00'],
      ['تسويات الخزنة', '25.00'],
      ['تقريب الكاش في البيع والمرتجع', '0.35'],
      ['فرق تقييم المخزون بعد تعديل تكلفة', '-2.35'],
    ]));
    expect(document.querySelector('.treasury__unexplained')).toBeNull();
  });

  it('warns of capital goods that never reached the stock, with no line saying goods came in', async () => {
    await mount({
      balance: 500000,
      net_worth: {
        ...WORTH, treasury: 500000, total: 500000, capital_cash: 500000, capital_goods: 200000,
        goods_without_invoice: 0, cash_rounding: 0, stock_revaluation: 0, equity: 700000, unexplained: -200000,
      },
      partners: [],
      entries: [],
    });
    const labels = [...document.querySelectorAll('#treasury-where tbody tr')].map((tr) => tr.querySelector('td')?.textContent);
    expect(labels).toContain('رأس مال بضاعة');
    expect(labels).not.toContain('بضاعة دخلت من غير فاتورة شراء');
    expect(labels).not.toContain('تقريب الكاش في البيع والمرتجع');
    expect(labels).not.toContain('فرق تقييم المخزون بعد تعديل تكلفة');
    const warning = document.querySelector('.treasury__unexplained');
    expect(warning?.textContent).toContain('فرق مش مفسّر');
    expect(warning?.textContent).toContain(formatMoney(-200000));
  });
});
