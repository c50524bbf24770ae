// The printer form's rules: which inputs a kind shows, and the test receipt
// that goes through the same printing path as a real sale.
import type { Shop } from '../api/query';
import { t } from '../i18n';
import type { Receipt } from '../receipts/blocks';

export type PrinterKind = 'none' | 'system' | 'network' | 'driver';
export type Paper = 'roll' | 'a4' | 'a5';
export type Area = 'full' | 'half' | 'quarter';

export interface Printer {
  kind: PrinterKind;
  system_name: string;
  network_address: string;
  paper_mm: number;
  paper?: Paper;
  area?: Area;
  auto_print: boolean;
  cut: boolean;
  open_drawer_on_cash: boolean;
}

export function printerFields(p: Printer) {
  const paper = p.paper ?? 'roll';
  const sheet = p.kind === 'driver' && paper !== 'roll';
  return {
    systemName: p.kind === 'system',
    address: p.kind === 'network',
    width: p.kind !== 'none' && !sheet,
    paper: p.kind === 'driver',
    area: sheet,
    autoPrint: p.kind !== 'none',
    cutAndDrawer: p.kind !== 'none' && p.kind !== 'driver',
    test: p.kind !== 'none',
  };
}

// Roll sets the area back to full; a sheet keeps it.
export function withPaper(p: Printer, paper: Paper): Printer {
  return { ...p, paper, area: paper === 'roll' ? 'full' : (p.area ?? 'full') };
}

export function withWidth(p: Printer, value: string): Printer {
  return { ...p, paper_mm: value === '58' ? 58 : 80 };
}

const shortDateTime = new Intl.DateTimeFormat('ar-EG-u-nu-latn', {
  timeZone: 'Africa/Cairo',
  dateStyle: 'short',
  timeStyle: 'short',
});

export function testReceipt(shop: Shop | undefined, logo: string | null, paperMm: number, now: Date = new Date()): Receipt {
  return {
    invoice_id: 0,
    kind: 'sale',
    title: t('printer.testTitle'),
    number: 0,
    barcode: 'TEST',
    date_text: shortDateTime.format(now),
    cashier: t('printer.testCashier'),
    reference_number: null,
    shop_name: shop?.name || t('app.name'),
    shop_phone: shop?.phone ?? '',
    shop_address: shop?.address ?? '',
    tax_registration_number: '',
    footer: shop?.receipt_footer ?? '',
    customer_name: '',
    customer_phone: '',
    lines: [
      { description: t('printer.testLine1'), qty: 2, unit_price: 8550, gross: 17100, line_discount: 0 },
      { description: t('printer.testLine2'), qty: 1, unit_price: 12000, gross: 12000, line_discount: 1000 },
    ],
    item_count: 3,
    subtotal: 29100,
    line_discounts: 1000,
    invoice_discount: 0,
    total: 28100,
    payments: [{ label: t('printer.cash'), amount: 28100 }],
    cash_tendered: 30000,
    change_due: 1900,
    cash_rounding: 0,
    logo,
    paper_mm: paperMm,
  };
}
