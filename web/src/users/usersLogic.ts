// The users table's words and actions, and the permissions dialog's table.
// The dialog lists every permission a cashier may hold (the owner-only ones
// never), so saving it keeps every grant the owner can see.
import { t, type TextKey } from '../i18n';
import type { Tone } from '../ui/format';

export interface User {
  id: number;
  name: string;
  role: 'owner' | 'cashier';
  active: boolean;
  can_sign_in: boolean;
  locked_until: string | null;
  created_at: string;
  permissions: string[];
}

export const PERMISSION_GROUPS: { label: TextKey; keys: string[] }[] = [
  {
    label: 'perm.group.sales',
    keys: ['discount_above_limit', 'delete_scanned_line', 'process_returns', 'edit_prices', 'open_drawer_without_sale', 'override_expiry', 'view_profit_on_sale', 'edit_invoices'],
  },
  { label: 'perm.group.customers', keys: ['manage_customers', 'receive_customer_payments', 'pay_customers', 'credit_beyond_limit'] },
  { label: 'perm.group.suppliers', keys: ['view_suppliers', 'pay_suppliers', 'receive_goods'] },
  { label: 'perm.group.stock', keys: ['manage_products', 'adjust_stock'] },
  { label: 'perm.group.admin', keys: ['manage_settings'] },
];

export const GRANTABLE: string[] = PERMISSION_GROUPS.flatMap((g) => g.keys);

const LABELED = new Set([
  ...GRANTABLE,
  'manage_users',
  'view_audit_log',
  'export_customers',
  'manage_purchases',
  'set_credit_limits',
  'opening_balances',
  'view_reports',
  'manage_treasury',
  'manage_accounting',
  'manage_hr',
]);

export function permissionLabel(key: string): string {
  return LABELED.has(key) ? t(`perm.${key}` as TextKey) : key;
}

// Exactly the switched-on grantable keys, in the dialog's order.
export function permissionsPayload(on: ReadonlySet<string>): string[] {
  return GRANTABLE.filter((k) => on.has(k));
}

export function permissionsCell(u: User): string {
  if (u.role === 'owner') return t('common.all');
  if (u.permissions.length === 0) return t('common.none');
  return u.permissions.map(permissionLabel).join('، ');
}

export function isLocked(u: User, now: Date): boolean {
  return !!u.locked_until && new Date(u.locked_until).getTime() > now.getTime();
}

export interface UserBadge {
  tone: Tone;
  text: string;
}

export function userBadges(u: User, now: Date, time: (s: string) => string): UserBadge[] {
  const out: UserBadge[] = [];
  if (u.name !== t('users.ownerWord'))
    out.push(u.role === 'owner' ? { tone: 'brand', text: t('users.ownerWord') } : { tone: 'neutral', text: t('users.cashierWord') });
  if (!u.active) out.push({ tone: 'danger', text: t('users.stopped') });
  else if (!u.can_sign_in) out.push({ tone: 'warning', text: t('users.noPin') });
  if (isLocked(u, now)) out.push({ tone: 'danger', text: t('users.lockedUntil', { time: time(u.locked_until!) }) });
  return out;
}

export type UserAction = 'permissions' | 'pin' | 'rename' | 'stop' | 'restore' | 'unlock';

export function userActions(u: User, now: Date): UserAction[] {
  const out: UserAction[] = [];
  if (u.role === 'cashier') out.push('permissions', 'pin', 'rename', u.active ? 'stop' : 'restore');
  if (isLocked(u, now)) out.push('unlock');
  return out;
}
