// The navigation menu is one table. Permissions only hide entries here; the
// server decides every right, so a route typed by hand shows what it allows.
import type { TextKey } from '../i18n';
import type { IconName } from '../ui/icons';

export interface NavItem {
  path: string;
  label: TextKey;
  helpId: string;
  needs?: string[];
  soon?: boolean;
}

export interface NavGroup {
  id: string;
  label: TextKey;
  icon: IconName;
  advanced?: boolean;
  items: NavItem[];
}

export const NAV: NavGroup[] = [
  { id: 'home', label: 'nav.group.home', icon: 'home', items: [{ path: '/', label: 'nav.home', helpId: 'dashboard' }] },
  {
    id: 'sales',
    label: 'nav.group.sales',
    icon: 'cart',
    items: [
      { path: '/sell', label: 'nav.sell', helpId: 'sell' },
      { path: '/sell/invoices', label: 'nav.invoices', helpId: 'invoices' },
      { path: '/quotes', label: 'nav.quotes', helpId: 'quotes' },
      { path: '/customers', label: 'nav.customers', helpId: 'customers' },
      { path: '/sell/day', label: 'nav.day', helpId: 'day-close' },
      { path: '/sell/settings', label: 'nav.salesSettings', helpId: 'settings', needs: ['manage_settings'] },
    ],
  },
  {
    id: 'stock',
    label: 'nav.group.stock',
    icon: 'box',
    items: [
      { path: '/products', label: 'nav.products', helpId: 'products' },
      { path: '/stock', label: 'nav.stock', helpId: 'stock' },
      { path: '/stock?tab=counts', label: 'nav.counts', helpId: 'stock-count', needs: ['adjust_stock'] },
      { path: '/products/catalog', label: 'nav.catalog', helpId: 'catalog', needs: ['manage_products'] },
      { path: '/products/prices', label: 'nav.prices', helpId: 'prices', needs: ['edit_prices'] },
      { path: '/stock/settings', label: 'nav.stockSettings', helpId: 'settings', needs: ['manage_settings'] },
    ],
  },
  {
    id: 'purchases',
    label: 'nav.group.purchases',
    icon: 'truck',
    items: [
      { path: '/purchases', label: 'nav.purchases', helpId: 'purchases', needs: ['manage_purchases'] },
      { path: '/purchases/orders', label: 'nav.orders', helpId: 'purchases', needs: ['manage_purchases'] },
      { path: '/purchases?tab=receipts', label: 'nav.receipts', helpId: 'purchases', needs: ['manage_purchases', 'receive_goods'] },
      { path: '/purchases?tab=suppliers', label: 'nav.suppliers', helpId: 'purchases', needs: ['manage_purchases', 'view_suppliers'] },
      { path: '/purchases?tab=returns', label: 'nav.purchaseReturns', helpId: 'purchases', needs: ['manage_purchases'] },
      { path: '/purchases/reorder', label: 'nav.reorder', helpId: 'purchases', needs: ['manage_purchases'] },
    ],
  },
  {
    id: 'finance',
    label: 'nav.group.finance',
    icon: 'wallet',
    items: [
      { path: '/treasury', label: 'nav.treasury', helpId: 'treasury', needs: ['manage_treasury'] },
      {
        path: '/vouchers',
        label: 'nav.vouchers',
        helpId: 'vouchers',
        needs: ['receive_customer_payments', 'pay_customers', 'pay_suppliers', 'manage_purchases'],
      },
      { path: '/expenses', label: 'nav.expenses', helpId: 'expenses', needs: ['view_reports'] },
      { path: '/treasury#partners', label: 'nav.partners', helpId: 'treasury', needs: ['manage_treasury'] },
    ],
  },
  {
    id: 'reports',
    label: 'nav.group.reports',
    icon: 'chart',
    items: [{ path: '/reports', label: 'nav.reports', helpId: 'reports', needs: ['view_reports'] }],
  },
  {
    id: 'accounting',
    label: 'nav.group.accounting',
    icon: 'book',
    advanced: true,
    items: [
      { path: '/accounting/journal', label: 'nav.journal', helpId: 'accounting', needs: ['view_reports'] },
      { path: '/accounting/accounts', label: 'nav.accounts', helpId: 'accounting', needs: ['view_reports'] },
      { path: '/accounting/statements', label: 'nav.statements', helpId: 'accounting', needs: ['view_reports'] },
      { path: '/accounting/cost-centers', label: 'nav.costCenters', helpId: 'accounting', needs: ['view_reports'] },
      { path: '/accounting/assets', label: 'nav.assets', helpId: 'accounting', needs: ['view_reports'] },
      { path: '/accounting/tax', label: 'nav.tax', helpId: 'accounting', needs: ['view_reports'] },
      { path: '/accounting/dunning', label: 'nav.dunning', helpId: 'dunning', needs: ['view_reports'] },
      { path: '/accounting/settings', label: 'nav.accountingSettings', helpId: 'accounting', needs: ['manage_accounting'] },
    ],
  },
  {
    id: 'hr',
    label: 'nav.group.hr',
    icon: 'people',
    advanced: true,
    items: [
      { path: '/hr/employees', label: 'nav.employees', helpId: 'hr', needs: ['manage_hr'] },
      { path: '/hr/attendance', label: 'nav.attendance', helpId: 'hr', needs: ['manage_hr'] },
      { path: '/hr/requests', label: 'nav.requests', helpId: 'hr', needs: ['manage_hr'] },
      { path: '/hr/payroll', label: 'nav.payroll', helpId: 'payroll', needs: ['manage_hr'] },
      { path: '/hr/salary-payments', label: 'nav.salaryPayments', helpId: 'payroll', needs: ['manage_hr'] },
      { path: '/hr/settings', label: 'nav.payrollSettings', helpId: 'payroll', needs: ['manage_hr'] },
    ],
  },
  {
    id: 'settings',
    label: 'nav.group.settings',
    icon: 'gear',
    items: [{ path: '/settings', label: 'nav.settings', helpId: 'settings', needs: ['manage_settings', 'manage_users'] }],
  },
  { id: 'help', label: 'nav.group.help', icon: 'help', items: [{ path: '/help', label: 'nav.help', helpId: 'help' }] },
];

export interface NavUser {
  role: 'owner' | 'cashier' | string;
  permissions: string[];
}

export function canSee(item: NavItem, user: NavUser | null | undefined): boolean {
  if (!user || user.role === 'owner' || !item.needs || item.needs.length === 0) return true;
  return item.needs.some((n) => user.permissions.includes(n));
}

export function visibleNav(user: NavUser | null | undefined, mode: string | undefined, table = NAV): NavGroup[] {
  return table
    .filter((g) => !g.advanced || mode === 'advanced')
    .map((g) => ({ ...g, items: g.items.filter((i) => canSee(i, user)) }))
    .filter((g) => g.items.length > 0);
}

function splitPath(path: string): { route: string; query: string; base: string; fragment: string } {
  const q = path.indexOf('?');
  const route = q >= 0 ? path.slice(0, q) : path;
  const query = q >= 0 ? path.slice(q + 1) : '';
  const h = route.indexOf('#');
  return { route, query, base: h >= 0 ? route.slice(0, h) : route, fragment: h >= 0 ? route.slice(h + 1) : '' };
}

function within(pathname: string, route: string): boolean {
  return pathname === route || pathname.startsWith(route + '/');
}

// Whether a menu item is the current page. search is the query with its "?"
// (or empty), hash the fragment with its "#" (or empty).
export function isActive(item: NavItem, pathname: string, search: string, siblings: NavItem[], hash: string): boolean {
  const { route, query, base, fragment } = splitPath(item.path);
  if (fragment) return pathname === base && hash === `#${fragment}`;
  if (hash && siblings.some((s) => s.path === pathname + hash)) return false;
  if (query) return pathname === route && search.includes(query);
  if (route === '/') return pathname === '/';
  if (!within(pathname, route)) return false;
  for (const s of siblings) {
    if (s === item) continue;
    if (!s.path.includes('?') && !s.path.includes('#') && s.path.length > route.length && within(pathname, s.path)) return false;
    if (s.path.startsWith(route + '?')) {
      const sq = s.path.slice(route.length + 1);
      if (search.includes(sq)) return false;
    }
  }
  return true;
}

export function activeGroup(groups: NavGroup[], pathname: string, search: string, hash: string): NavGroup | undefined {
  return groups.find((g) => g.items.some((i) => isActive(i, pathname, search, g.items, hash)));
}

export const NAV_OPEN_KEY = 'tarvo.nav.open';

export function parseOpenGroups(stored: string | null): string[] {
  if (stored === null) return ['sales'];
  try {
    const v: unknown = JSON.parse(stored);
    if (Array.isArray(v) && v.every((x) => typeof x === 'string')) return v;
  } catch {
    // falls back below
  }
  return ['sales'];
}
