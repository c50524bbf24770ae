// Every route of the page and the screen that shows it. Screens not yet in
// this build show their page header and a short notice.
import type { ComponentType } from 'react';
import { matchRoute } from './router';

export interface RouteProps {
  params: Record<string, string>;
}

export interface RouteDef {
  pattern: string;
  screen?: ComponentType<RouteProps>;
}

const PATTERNS = [
  '/',
  '/settings',
  '/settings/devices',
  '/users',
  '/setup',
  '/setup/opening',
  '/sell',
  '/sell/invoices',
  '/sell/invoices/:id',
  '/sell/invoices/:id/edit',
  '/sell/return/:saleId',
  '/sell/day',
  '/sell/day/:id',
  '/sell/day/:id/signals',
  '/sell/settings',
  '/customers',
  '/customers/:id',
  '/customers/:id/statement',
  '/quotes',
  '/quotes/new',
  '/quotes/:id',
  '/quotes/:id/print',
  '/reports',
  '/products',
  '/products/new',
  '/products/catalog',
  '/products/prices',
  '/products/prices/review',
  '/products/import',
  '/products/labels',
  '/products/:id',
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
  '/help',
  '/help/faq',
  '/help/:id',
];

const screens = new Map<string, ComponentType<RouteProps>>();

// Screens plug themselves in by pattern.
export function registerScreen(pattern: string, screen: ComponentType<RouteProps>): void {
  if (!PATTERNS.includes(pattern)) throw new Error(`unknown route ${pattern}`);
  screens.set(pattern, screen);
}

// The patterns that still show the being-prepared notice.
export function pendingPatterns(): string[] {
  return PATTERNS.filter((p) => !screens.has(p));
}

export interface Resolved {
  pattern: string;
  params: Record<string, string>;
  screen?: ComponentType<RouteProps>;
}

// Static segments win over parameters ("/products/new" before "/products/:id").
export function resolveRoute(pathname: string): Resolved | null {
  let best: Resolved | null = null;
  let bestScore = -1;
  for (const pattern of PATTERNS) {
    const params = matchRoute(pattern, pathname);
    if (!params) continue;
    const score = pattern.split('/').filter((s) => s && !s.startsWith(':')).length;
    if (score > bestScore) {
      best = { pattern, params, screen: screens.get(pattern) };
      bestScore = score;
    }
  }
  return best;
}

// The key under which a screen is mounted: a new id makes a fresh screen,
// so moving between records never keeps typed state.
export function screenKey(r: Resolved): string {
  return `${r.pattern}|${Object.values(r.params).join('|')}`;
}
