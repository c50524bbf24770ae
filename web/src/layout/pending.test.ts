// The routes that still have no screen, after every screen module the page
// imports has registered itself. A screen that lands removes its pattern here;
// the list ends empty.
import { describe, expect, it } from 'vitest';
import '../boot';
import { pendingPatterns } from './routes';

const PENDING = [
  '/sell/invoices/:id/edit',
  '/customers',
  '/customers/:id',
  '/customers/:id/statement',
  '/quotes',
  '/quotes/new',
  '/quotes/:id',
  '/quotes/:id/print',
  '/reports',
  '/products/catalog',
  '/products/prices',
  '/products/prices/review',
  '/products/import',
  '/products/labels',
  '/stock',
  '/stock/settings',
  '/stock/variant/:id',
  '/stock/counts/:id',
  '/stock/receive',
  '/purchases/receipts/:id',
  '/purchases',
  '/purchases/new',
  '/purchases/suppliers/:id',
  '/purchases/returns/new',
  '/purchases/orders',
  '/purchases/orders/new',
  '/purchases/orders/:id',
  '/purchases/orders/:id/print',
  '/purchases/reorder',
  '/purchases/:id',
  '/purchases/:id/edit',
  '/expenses',
  '/treasury',
  '/vouchers',
  '/vouchers/:id',
  '/accounting/journal',
  '/accounting/journal/new',
  '/accounting/journal/:id/edit',
  '/accounting/accounts',
  '/accounting/accounts/:id',
  '/accounting/statements',
  '/accounting/settings',
  '/accounting/cost-centers',
  '/accounting/assets',
  '/accounting/assets/:id',
  '/accounting/tax',
  '/accounting/dunning',
  '/accounting/dunning/letters/:id',
  '/hr/employees',
  '/hr/employees/:id',
  '/hr/me',
  '/hr/attendance',
  '/hr/requests',
  '/hr/payroll',
  '/hr/payroll/:id',
  '/hr/payroll/:id/slip/:employee',
  '/hr/salary-payments',
  '/hr/settings',
];

describe('routes without a screen', () => {
  it('are exactly these', () => {
    expect(pendingPatterns()).toEqual(PENDING);
  });
});
