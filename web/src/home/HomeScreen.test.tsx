// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { mountScreen, unmountScreens } from '../testing/screen';
import { HomeScreen } from './HomeScreen';

afterEach(unmountScreens);

const dashboard = {
  period_from: '2026-12-30',
  period_to: '2026-12-30',
  period_totals: { net_sales: 0, sales_count: 12345, cost: 0, gross_profit: 0, margin_bps: null },
  period_expenses: 0,
  period_net_profit: 0,
  today_unconfirmed: { lines: 0, qty: 0 },
  open_invoices: 1200,
  held_invoices: 0,
  new_customers_today: 20001,
  pending_receipts: 0,
  low_stock: 0,
  price_reviews: 0,
  cost_missing_items: 0,
  treasury: 0,
  expected_cash: 0,
  open_drawers: [],
  stock_value: 0,
  customers_owe: 0,
  customers_owing: 1500,
  suppliers_owed: 0,
  expiring_days: 30,
  expiring_value: 0,
  expired_value: 0,
  backup: { local: 'not_enabled', last_local_at: null, cloud: 'off', cloud_message: '', cloud_warning: false, last_cloud_at: null, cloud_delete_in_days: null, folder_unavailable: null },
};

describe('the home summary', () => {
  it('groups its counts by thousands as its amounts are', async () => {
    const host = await mountScreen(<HomeScreen />, {
      '/api/shop': { name: 'محل منى' },
      '/api/reports/dashboard': dashboard,
      '/api/stock/alerts': { low: [], expired_qty: 0, expiring: [] },
    });
    const counter = [...host.querySelectorAll('.chain__step')].find((e) => e.textContent?.startsWith('عملاء جداد النهارده'));
    expect(counter?.textContent).toBe('عملاء جداد النهارده20,001');
    expect(host.textContent).toContain('1,500');
    expect(host.textContent).not.toContain('20001');
  });
});
