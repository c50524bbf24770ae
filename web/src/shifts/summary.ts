// Records of the drawer shift ("the day") as the shift routes answer them,
// and the rules of showing them. Under blind close the server leaves out
// what the user may not see; the screens show only what arrives.
import { t, type TextKey } from '../i18n';
import { formatMoney, type Tone } from '../ui/format';

export interface DrawerShift {
  id: number;
  device?: string;
  opened_at: string;
  opened_by: string;
  opening_float?: number;
  closed_at: string | null;
  closed_by: string | null;
  expected_cash: number | null;
  counted_cash: number | null;
  variance: number | null;
  cash_rounding?: number | null;
  note?: string;
}

export interface CashierSignals {
  user_name: string;
  sales_count: number;
  sales_total: number;
  cancelled_count: number;
  cancelled_total: number;
  removed_lines: number;
  removed_value: number;
  drawer_variance: number | null;
}

export interface DrawerCount {
  id: number;
  kind: 'close' | 'handover';
  at: string;
  holder_name: string;
  counted_by_name: string;
  expected_cash: number;
  counted_cash: number;
  variance: number;
}

export interface DaySummary {
  sales_total?: number;
  sales_count?: number;
  returns_total?: number;
  returns_count?: number;
  net_sales?: number;
  discount_total?: number;
  gross_profit?: number | null;
  cancelled_count?: number;
  held_count?: number;
  by_method?: { method: string; received: number; refunded: number }[];
  opening_float?: number;
  cash_received?: number;
  cash_refunded?: number;
  customer_cash?: number;
  deposits_cash?: number;
  drawer_expenses?: number;
  drawer_advances?: number;
  drawer_salaries?: number;
  drawer_vouchers?: number;
  edit_cash?: number;
  exchange_cash?: number;
  supplier_cash?: number;
  cash_rounding?: number;
  expected_cash?: number;
  credit_sales?: number;
  customer_payments?: number;
  by_cashier?: CashierSignals[];
  drawer_counts?: DrawerCount[];
}

export interface ShiftAnswer {
  shift: DrawerShift | null;
  summary: DaySummary | null;
  blind: boolean;
}

export interface ShiftEvent {
  at: string;
  user_name: string;
  kind: 'cancelled' | 'line_removed' | 'qty_reduced' | string;
  invoice_id: number;
  invoice_number: number | string;
  detail: string;
  qty: number;
  value: number;
  approved_by: string;
}

export function varianceBadge(v: number): { tone: Tone; text: string } {
  if (v < 0) return { tone: 'danger', text: `${t('day.short')} ${formatMoney(-v)}` };
  if (v > 0) return { tone: 'warning', text: `${t('day.over')} ${formatMoney(v)}` };
  return { tone: 'success', text: t('day.exact') };
}

const METHODS: Record<string, TextKey> = {
  cash: 'summary.method.cash',
  card: 'summary.method.card',
  wallet: 'summary.method.wallet',
  credit: 'summary.method.credit',
  exchange: 'summary.method.exchange',
};

export function methodWord(method: string): string {
  const key = METHODS[method];
  return key ? t(key) : method;
}

export interface DrawerRow {
  label: TextKey;
  amount: number;
  total?: boolean;
}

// The drawer's account in the order a cashier counts it; the optional rows
// only when they moved cash. The last row is the server's expected cash,
// never a sum made here.
export function drawerRows(s: DaySummary): DrawerRow[] {
  const n = (v: number | null | undefined) => v ?? 0;
  const out = (v: number | null | undefined) => 0 - n(v);
  const rows: DrawerRow[] = [
    { label: 'summary.openingFloat', amount: n(s.opening_float) },
    { label: 'summary.cashReceived', amount: n(s.cash_received) },
    { label: 'summary.cashRefunded', amount: out(s.cash_refunded) },
  ];
  const optional: [TextKey, number][] = [
    ['summary.customerCash', n(s.customer_cash)],
    ['summary.depositsCash', n(s.deposits_cash)],
    ['summary.drawerExpenses', out(s.drawer_expenses)],
    ['summary.drawerAdvances', out(s.drawer_advances)],
    ['summary.drawerSalaries', out(s.drawer_salaries)],
    ['summary.drawerVouchers', n(s.drawer_vouchers)],
    ['summary.editCash', n(s.edit_cash)],
    ['summary.exchangeCash', out(s.exchange_cash)],
    ['summary.supplierCash', out(s.supplier_cash)],
    ['summary.cashRounding', n(s.cash_rounding)],
  ];
  for (const [label, amount] of optional) if (amount !== 0) rows.push({ label, amount });
  rows.push({ label: 'summary.expected', amount: n(s.expected_cash), total: true });
  return rows;
}

export function signalsPath(dayId: number | string, user?: string): string {
  return `/sell/day/${dayId}/signals${user ? `?user=${encodeURIComponent(user)}` : ''}`;
}

export function closedShifts(list: DrawerShift[]): DrawerShift[] {
  return list.filter((s) => s.closed_at !== null && s.closed_at !== undefined && s.closed_at !== '');
}
