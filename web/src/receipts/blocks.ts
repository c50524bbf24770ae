// The receipt of a paid invoice as a list of blocks, in the order they are
// printed. The same blocks are drawn for every printer, so the preview is
// the print.
import { t } from '../i18n';
import { formatMoney } from '../ui/format';

export interface Receipt {
  invoice_id?: number;
  kind: 'sale' | 'return';
  title: string;
  number: number;
  reference_number: number | null;
  date_text: string;
  cashier: string;
  shop_name: string;
  shop_address: string;
  shop_phone: string;
  tax_registration_number: string;
  logo: string | null;
  customer_name: string;
  customer_phone: string;
  lines: { description: string; qty: number; unit_price: number; gross: number; line_discount: number }[];
  item_count: number;
  subtotal: number;
  line_discounts: number;
  invoice_discount: number;
  total: number;
  payments: { label: string; amount: number }[];
  cash_rounding: number;
  cash_tendered: number;
  change_due: number;
  footer: string;
  barcode: string;
  paper_mm: number;
}

export type Size = 'sm' | 'md' | 'lg' | 'xl';

export type ReceiptBlock =
  | { kind: 'logo'; src: string }
  | { kind: 'text'; text: string; align: 'center' | 'start'; size: Size; bold: boolean }
  | { kind: 'pair'; label: string; value: string; size: Size; bold: boolean }
  | { kind: 'rule' }
  | { kind: 'space'; lines: number }
  | { kind: 'barcode'; value: string };

const text = (s: string, over: Partial<{ align: 'center' | 'start'; size: Size; bold: boolean }> = {}): ReceiptBlock => ({
  kind: 'text',
  text: s,
  align: over.align ?? 'center',
  size: over.size ?? 'sm',
  bold: over.bold ?? false,
});
const pair = (label: string, value: string, size: Size = 'sm', bold = false): ReceiptBlock => ({ kind: 'pair', label, value, size, bold });
const rule: ReceiptBlock = { kind: 'rule' };

export function buildReceiptBlocks(r: Receipt): ReceiptBlock[] {
  const out: ReceiptBlock[] = [];
  if (r.logo) out.push({ kind: 'logo', src: r.logo });
  if (r.shop_name) out.push(text(r.shop_name, { size: 'lg', bold: true }));
  if (r.shop_address) out.push(text(r.shop_address));
  if (r.shop_phone) out.push(text(t('receipt.phone', { phone: r.shop_phone })));
  if (r.tax_registration_number) out.push(text(t('receipt.taxNumber', { number: r.tax_registration_number })));
  out.push(rule);
  out.push(text(r.number > 0 ? t('receipt.titleNumber', { title: r.title, number: r.number }) : r.title, { size: 'md', bold: true }));
  if (r.reference_number !== null && r.reference_number !== undefined) out.push(text(t('receipt.reference', { number: r.reference_number })));
  out.push(text(r.date_text));
  out.push(text(t('receipt.cashier', { name: r.cashier })));
  const who = [r.customer_name, r.customer_phone].filter((s) => s !== '');
  if (who.length > 0) out.push(text(t('receipt.customer') + who.join(' — ')));
  out.push(rule);
  for (const l of r.lines) {
    out.push(text(l.description, { align: 'start', size: 'md' }));
    out.push(pair(`${l.qty} × ${formatMoney(l.unit_price)}`, formatMoney(l.gross), 'md'));
    if (l.line_discount > 0) out.push(pair(t('receipt.lineDiscount'), `-${formatMoney(l.line_discount)}`));
  }
  out.push(rule);
  out.push(pair(t('receipt.itemCount'), String(r.item_count)));
  if (r.line_discounts + r.invoice_discount > 0) {
    out.push(pair(t('receipt.beforeDiscount'), formatMoney(r.subtotal)));
    if (r.line_discounts > 0) out.push(pair(t('receipt.lineDiscounts'), `-${formatMoney(r.line_discounts)}`));
    if (r.invoice_discount > 0) out.push(pair(t('receipt.invoiceDiscount'), `-${formatMoney(r.invoice_discount)}`));
  }
  const isReturn = r.kind === 'return';
  out.push(pair(isReturn ? t('receipt.refunded') : t('receipt.total'), `${formatMoney(r.total)} ${t('common.currency')}`, 'xl', true));
  for (const p of r.payments) out.push(pair(p.label, formatMoney(p.amount), 'md'));
  if (r.cash_rounding !== 0) out.push(pair(t('receipt.rounding'), formatMoney(isReturn ? -r.cash_rounding : r.cash_rounding)));
  if (!isReturn && r.change_due > 0) {
    out.push(pair(t('receipt.tendered'), formatMoney(r.cash_tendered), 'md'));
    out.push(pair(t('receipt.change'), formatMoney(r.change_due), 'lg', true));
  }
  const footer = r.footer.trim();
  if (footer !== '') {
    out.push(rule);
    for (const line of footer.split(/\r?\n/)) out.push(text(line));
  }
  out.push({ kind: 'space', lines: 1 });
  const code = r.barcode.trim();
  if (code !== '') {
    out.push({ kind: 'barcode', value: code });
    out.push(text(code));
  }
  return out;
}
