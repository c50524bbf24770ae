// The return page's arithmetic: what a typed quantity gives back, the
// refund methods on offer and when the customer's account is forced.
import { proratedRefund } from '../sell/refund';
import { normaliseDigits } from '../ui/format';
import { t } from '../i18n';

export interface ReturnableLine {
  line_id: number;
  description: string;
  item_code: string;
  qty: number;
  returned_qty: number;
  returnable_qty: number;
  net_total: number;
}

export type RefundMethod = 'cash' | 'card' | 'wallet' | 'exchange' | 'credit';

// A whole number from 1 to what is still returnable, else null.
export function typedQty(text: string, returnable: number): number | null {
  const s = normaliseDigits(text.trim());
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= returnable ? n : null;
}

export function lineRefund(l: ReturnableLine, text: string): number {
  const n = typedQty(text, l.returnable_qty);
  return n === null ? 0 : proratedRefund(l.net_total, l.qty, l.returned_qty, n);
}

export function refundTotal(lines: ReturnableLine[], typed: Record<number, string>): number {
  return lines.reduce((sum, l) => sum + lineRefund(l, typed[l.line_id] ?? ''), 0);
}

export function refundMethods(customerName: string | null, hasAccount: boolean): { id: RefundMethod; label: string }[] {
  const out: { id: RefundMethod; label: string }[] = [
    { id: 'cash', label: t('return.method.cash') },
    { id: 'card', label: t('return.method.card') },
    { id: 'wallet', label: t('return.method.wallet') },
    { id: 'exchange', label: t('return.method.exchange') },
  ];
  if (hasAccount) out.push({ id: 'credit', label: t('return.method.credit', { name: customerName ?? '' }) });
  return out;
}

// An unpaid credit sale can only give back onto the customer's account.
export function forcedMethod(hasAccount: boolean, creditDue: number): RefundMethod | null {
  return hasAccount && creditDue > 0 ? 'credit' : null;
}
