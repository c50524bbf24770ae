// The home screen's words: the invoice count, the margin, the backup row and
// the stock rows of what needs attention.
import { t } from '../i18n';
import { formatBps, formatDateTime, formatMoneyWithCurrency, type Tone } from '../ui/format';

export function invoiceCountWords(n: number): string {
  if (n === 1) return t('home.invoices.one');
  if (n === 2) return t('home.invoices.two');
  if (n >= 3 && n <= 10) return t('home.invoices.few', { n });
  return t('home.invoices.many', { n });
}

export function marginText(bps: number | null): string | null {
  return bps === null ? null : t('home.margin', { margin: formatBps(bps) });
}

export interface BackupHealth {
  local: 'ok' | 'stale' | 'failed' | 'none' | 'not_enabled' | string;
  last_local_at: string | null;
  cloud: string;
  cloud_message: string;
  cloud_warning: boolean;
  last_cloud_at: string | null;
  cloud_delete_in_days: number | null;
  folder_unavailable: string | null;
}

export interface AttentionRow {
  tone: Tone;
  label: string;
  detail?: string;
  count?: number;
  to: string;
}

const deleting = (b: BackupHealth) => b.cloud_delete_in_days !== null && b.cloud_delete_in_days <= 30;

export function backupRow(b: BackupHealth, time: (s: string) => string = formatDateTime): AttentionRow {
  const local =
    b.local === 'ok'
      ? t('home.backup.ok', { time: time(b.last_local_at ?? '') })
      : b.local === 'stale'
        ? t('home.backup.stale', { time: time(b.last_local_at ?? '') })
        : b.local === 'failed'
          ? t('home.backup.failed')
          : b.local === 'none'
            ? t('home.backup.none')
            : t('home.backup.notEnabled');
  let online: string;
  if (deleting(b)) online = t('home.backup.deleting', { days: b.cloud_delete_in_days ?? 0 });
  else if ((b.cloud === 'paused' || b.cloud === 'failed') && b.cloud_message) online = b.cloud_message;
  else if (b.last_cloud_at && !b.cloud_warning) online = t('home.backup.cloud', { time: time(b.last_cloud_at) });
  else if (b.cloud === 'not_configured') online = t('home.backup.cloudOff');
  else online = t('home.backup.noCloud');
  const configured = b.cloud !== 'not_configured';
  const tone: Tone =
    (configured && b.cloud_warning) || deleting(b) || b.local === 'failed' || b.local === 'not_enabled' ? 'danger' : b.local === 'ok' ? 'success' : 'warning';
  return {
    tone,
    label: tone === 'success' ? t('home.backup.fine') : t('home.backup.label'),
    detail: `${local} · ${online}`,
    to: '/settings?tab=backup',
  };
}

export interface StockAlerts {
  expired_batches: number;
  expired_qty: number;
  expired_value?: number | null;
  expiring: { days: number; batches: number; qty: number; value?: number | null }[];
  low_stock: number;
  needs_count: number;
  no_barcode: number;
}

function qtyDetail(qty: number, value: number | null | undefined): string {
  const pieces = t('home.pieces', { n: qty });
  return value === null || value === undefined ? pieces : `${pieces} · ${formatMoneyWithCurrency(value)}`;
}

export function stockRows(a: StockAlerts): AttentionRow[] {
  const rows: AttentionRow[] = [];
  if (a.expired_batches > 0)
    rows.push({ tone: 'danger', label: t('home.expired'), detail: qtyDetail(a.expired_qty, a.expired_value), count: a.expired_batches, to: '/stock?tab=expiry&scope=expired' });
  a.expiring
    .filter((e) => e.batches > 0)
    .forEach((e) => {
      const first = a.expiring.indexOf(e) === 0;
      rows.push({
        tone: first ? 'warning' : 'neutral',
        label: t('home.expiring', { days: e.days }),
        detail: qtyDetail(e.qty, e.value),
        count: e.batches,
        to: '/stock?tab=expiry&scope=expiring',
      });
    });
  if (a.low_stock > 0) rows.push({ tone: 'warning', label: t('home.low'), count: a.low_stock, to: '/stock?tab=low' });
  if (a.needs_count > 0) rows.push({ tone: 'warning', label: t('home.needsCount'), count: a.needs_count, to: '/stock?tab=needsCount' });
  if (a.no_barcode > 0) rows.push({ tone: 'neutral', label: t('home.noBarcode'), count: a.no_barcode, to: '/products?filter=no_barcode' });
  if (rows.length === 0) rows.push({ tone: 'success', label: t('home.stockFine'), to: '/stock' });
  return rows;
}
