// Every route of the page and the screen that shows it. Screens not yet in
// this build show their page header and a short notice. A screen loaded
// with the page registers itself when imported; the others are named here
// with the loader of their module, which registers them when it arrives.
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
interface Lazy {
  load: () => Promise<void>;
  done: boolean;
}
const loaders = new Map<string, Lazy>();
let version = 0;
const listeners = new Set<() => void>();

// Screens plug themselves in by pattern.
export function registerScreen(pattern: string, screen: ComponentType<RouteProps>): void {
  if (!PATTERNS.includes(pattern)) throw new Error(`unknown route ${pattern}`);
  screens.set(pattern, screen);
  changed();
}

// The module that registers these patterns, fetched the first time one of
// them is opened. One fetch serves every pattern of the module; a failed
// one is asked again at the next try. Its screens show once the whole
// loader is done (a screen may wait for the modules of its tabs).
export function lazyScreens(load: () => Promise<unknown>, patterns: string[]): void {
  let pending: Promise<void> | null = null;
  const lazy: Lazy = {
    done: false,
    load: () =>
      (pending ??= load().then(
        () => {
          lazy.done = true;
          changed();
        },
        (e: unknown) => {
          pending = null;
          throw e;
        },
      )),
  };
  for (const pattern of patterns) {
    if (!PATTERNS.includes(pattern)) throw new Error(`unknown route ${pattern}`);
    loaders.set(pattern, lazy);
  }
}

function changed(): void {
  version++;
  listeners.forEach((l) => l());
}

// Changes whenever a screen registers or a loader is done.
export function screensVersion(): number {
  return version;
}

export function subscribeScreens(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// The patterns that still show the being-prepared notice.
export function pendingPatterns(): string[] {
  return PATTERNS.filter((p) => !screens.has(p) && !loaders.has(p));
}

// The patterns whose screens come with a later fetch.
export function lazyPatterns(): string[] {
  return PATTERNS.filter((p) => loaders.has(p));
}

export interface Resolved {
  pattern: string;
  params: Record<string, string>;
  screen?: ComponentType<RouteProps>;
  // Fetches the screen's module; set while the screen is not yet here.
  load?: () => Promise<void>;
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
      const lazy = loaders.get(pattern);
      best = lazy && !lazy.done ? { pattern, params, load: lazy.load } : { pattern, params, screen: screens.get(pattern) };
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
