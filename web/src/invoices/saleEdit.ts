// The sale edit form kept as typed texts, and what it derives from them: the
// new total, the paid sum with what an exchange or a deposit already settled,
// and the cash the drawer gains or gives back. The server checks again.
import { t } from '../i18n';
import { formatDateTime, formatMoneyWithCurrency, formatPlainMoney, parseMoney } from '../ui/format';
import { linesTotal, type ItemLine } from '../ui/itemLines';

export const EDIT_METHODS = ['cash', 'card', 'wallet', 'credit'] as const;
export type EditMethod = (typeof EDIT_METHODS)[number];

export interface EditableInvoice {
  id: number;
  number: number;
  total: number;
  customer_id: number | null;
  customer_name: string;
  customer_phone: string;
  invoice_discount: number;
  exchange_credit: number;
  deposit: number;
  payments: { method: string; amount: number }[];
  lines: { variant_id: number; description: string; qty: number; unit_price: number; line_discount: number }[];
}

export interface EditForm {
  lines: ItemLine[];
  invoiceDiscount: string;
  account: { id: number; name: string } | null;
  name: string;
  phone: string;
  payments: Record<EditMethod, string>;
  reason: string;
}

const plainIfAbove0 = (p: number) => (p > 0 ? formatPlainMoney(p) : '');
const amount = (text: string) => parseMoney(text) ?? 0;

export function paidBy(inv: Pick<EditableInvoice, 'payments'>, method: string): number {
  return inv.payments.filter((p) => p.method === method).reduce((s, p) => s + p.amount, 0);
}

export function startEdit(inv: EditableInvoice): EditForm {
  return {
    lines: inv.lines.map((l, i) => ({
      key: i + 1,
      variant_id: l.variant_id,
      label: l.description,
      qty: String(l.qty),
      price: formatPlainMoney(l.unit_price),
      discount: plainIfAbove0(l.line_discount),
    })),
    invoiceDiscount: plainIfAbove0(inv.invoice_discount),
    account: inv.customer_id != null ? { id: inv.customer_id, name: inv.customer_name } : null,
    name: inv.customer_name,
    phone: inv.customer_phone,
    payments: { cash: plainIfAbove0(paidBy(inv, 'cash')), card: plainIfAbove0(paidBy(inv, 'card')), wallet: plainIfAbove0(paidBy(inv, 'wallet')), credit: plainIfAbove0(paidBy(inv, 'credit')) },
    reason: '',
  };
}

export function prepaid(inv: Pick<EditableInvoice, 'exchange_credit' | 'deposit'>): number {
  return inv.exchange_credit + inv.deposit;
}

export function newTotal(f: Pick<EditForm, 'lines' | 'invoiceDiscount'>): number {
  return linesTotal(f.lines) - amount(f.invoiceDiscount);
}

export function paidSum(f: Pick<EditForm, 'payments'>, inv: Pick<EditableInvoice, 'exchange_credit' | 'deposit'>): number {
  return EDIT_METHODS.reduce((s, m) => s + amount(f.payments[m]), 0) + prepaid(inv);
}

// Above 0 the customer hands over cash; below 0 the drawer gives some back.
export function cashDifference(f: Pick<EditForm, 'payments'>, inv: Pick<EditableInvoice, 'payments'>): number {
  return amount(f.payments.cash) - paidBy(inv, 'cash');
}

// "الباقي كاش": what is not paid otherwise, in cash.
export function restInCash(f: EditForm, inv: Pick<EditableInvoice, 'exchange_credit' | 'deposit'>): string {
  const rest = newTotal(f) - prepaid(inv) - amount(f.payments.card) - amount(f.payments.wallet) - amount(f.payments.credit);
  return formatPlainMoney(Math.max(0, rest));
}

export function editBody(f: EditForm) {
  return {
    lines: f.lines.map((l) => ({ variant_id: l.variant_id, qty: l.qty, unit_price: l.price, discount: l.discount })),
    invoice_discount: f.invoiceDiscount,
    customer_id: f.account ? f.account.id : null,
    customer_name: f.account ? '' : f.name,
    customer_phone: f.account ? '' : f.phone,
    payments: { ...f.payments },
    reason: f.reason,
  };
}

export interface InvoiceEdit {
  id: number;
  at: string;
  user_name: string;
  total_before: number;
  total_after: number;
  cash: number;
  reason: string;
}

// One line of the invoice page's edit history.
export function editLine(e: InvoiceEdit): string {
  let s = t('invoices.editLine', {
    time: formatDateTime(e.at),
    user: e.user_name,
    before: formatMoneyWithCurrency(e.total_before),
    after: formatMoneyWithCurrency(e.total_after),
  });
  if (e.cash !== 0) s += ` · ${t('invoices.editCash', { amount: formatMoneyWithCurrency(e.cash) })}`;
  if (e.reason.trim()) s += ` · ${e.reason.trim()}`;
  return s;
}
