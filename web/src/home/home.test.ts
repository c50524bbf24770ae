import { describe, expect, it } from 'vitest';
import type { Me } from '../api/query';
import { quickActions } from './HomeScreen';
import { backupRow, invoiceCountWords, marginText, stockRows, type BackupHealth } from './homeLogic';

describe('home summary', () => {
  it.each([
    [0, '0 فاتورة'],
    [1, 'فاتورة واحدة'],
    [2, 'فاتورتين'],
    [3, '3 فواتير'],
    [10, '10 فواتير'],
    [11, '11 فاتورة'],
    [101, '101 فاتورة'],
  ])('%i invoices: %s', (n, words) => {
    expect(invoiceCountWords(n)).toBe(words);
  });

  it('writes the margin from basis points, none without sales', () => {
    expect(marginText(2550)).toBe('هامش 25.50%');
    expect(marginText(null)).toBeNull();
  });
});

const health = (over: Partial<BackupHealth>): BackupHealth => ({
  local: 'ok',
  last_local_at: '2026-03-01T08:00:00Z',
  cloud: 'ok',
  cloud_message: '',
  cloud_warning: false,
  last_cloud_at: '2026-03-01T09:00:00Z',
  cloud_delete_in_days: null,
  folder_unavailable: null,
  ...over,
});
const time = (s: string) => s.slice(11, 16);

describe('backup row', () => {
  it.each([
    ['all fine', health({}), 'success', 'النسخة الاحتياطية تمام', 'نسخة على الجهاز: 08:00 · نسخة على الإنترنت: 09:00'],
    ['a stale local copy', health({ local: 'stale' }), 'warning', 'النسخة الاحتياطية', 'آخر نسخة على الجهاز قديمة: 08:00 · نسخة على الإنترنت: 09:00'],
    ['failed', health({ local: 'failed' }), 'danger', 'النسخة الاحتياطية', 'آخر نسخة على الجهاز فشلت · نسخة على الإنترنت: 09:00'],
    ['not enabled', health({ local: 'not_enabled' }), 'danger', 'النسخة الاحتياطية', 'النسخ الاحتياطي مش متفعّل · نسخة على الإنترنت: 09:00'],
    ['deletion close', health({ cloud_delete_in_days: 12 }), 'danger', 'النسخة الاحتياطية', 'نسخة على الجهاز: 08:00 · نسخك على الإنترنت هتتمسح بعد 12 يوم. نزّل آخر نسخة على الجهاز.'],
    ['paused with a message', health({ cloud: 'paused', cloud_message: 'السيرفر واقف' }), 'success', 'النسخة الاحتياطية تمام', 'نسخة على الجهاز: 08:00 · السيرفر واقف'],
    ['online warning', health({ cloud_warning: true }), 'danger', 'النسخة الاحتياطية', 'نسخة على الجهاز: 08:00 · مفيش نسخة على الإنترنت من يومين. لو الجهاز اتسرق أو اتحرق، البيانات هتضيع.'],
    ['online not configured', health({ cloud: 'not_configured', cloud_warning: true, last_cloud_at: null }), 'success', 'النسخة الاحتياطية تمام', 'نسخة على الجهاز: 08:00 · النسخ على الإنترنت مش متاح في النسخة دي'],
  ])('%s', (_, b, tone, label, detail) => {
    expect(backupRow(b, time)).toMatchObject({ tone, label, detail });
  });
});

describe('attention list', () => {
  const none = { expired_batches: 0, expired_qty: 0, expiring: [], low_stock: 0, needs_count: 0, no_barcode: 0 };
  it('says the stock is fine when no stock row applies', () => {
    expect(stockRows(none)).toEqual([{ tone: 'success', label: 'المخزون تمام: مفيش منتهي ولا نواقص.', to: '/stock' }]);
  });

  it('lists expired, each expiry window (the first in warning), low, needs count and no barcode', () => {
    const rows = stockRows({
      expired_batches: 2,
      expired_qty: 5,
      expired_value: 12550,
      expiring: [
        { days: 30, batches: 1, qty: 3 },
        { days: 60, batches: 0, qty: 0 },
        { days: 90, batches: 4, qty: 9, value: 100 },
      ],
      low_stock: 3,
      needs_count: 1,
      no_barcode: 7,
    });
    expect(rows.map((r) => [r.tone, r.label, r.detail, r.count])).toEqual([
      ['danger', 'بضاعة منتهية الصلاحية', '5 قطعة · 125.50\u00a0ج.م', 2],
      ['warning', 'بضاعة هتنتهي خلال 30 يوم', '3 قطعة', 1],
      ['neutral', 'بضاعة هتنتهي خلال 90 يوم', '9 قطعة · 1.00\u00a0ج.م', 4],
      ['warning', 'أصناف أقل من الحد الأدنى', undefined, 3],
      ['warning', 'أصناف محتاجة جرد', undefined, 1],
      ['neutral', 'أصناف من غير باركود', undefined, 7],
    ]);
  });
});

describe('quick actions', () => {
  const me = (role: 'owner' | 'cashier', permissions: string[]): Me => ({ user: { name: 'x', role }, permissions, paired: false, device: 'd' });
  it.each([
    ['owner', me('owner', []), ['home.q.sale', 'home.q.receipt', 'home.q.payment', 'home.q.purchase', 'home.q.product', 'home.q.customer', 'home.q.expense', 'home.q.close']],
    ['plain cashier', me('cashier', []), ['home.q.sale', 'home.q.customer', 'home.q.expense', 'home.q.close']],
    ['cashier who pays suppliers', me('cashier', ['pay_suppliers']), ['home.q.sale', 'home.q.payment', 'home.q.customer', 'home.q.expense', 'home.q.close']],
  ])('%s', (_, user, labels) => {
    expect(quickActions(user).map((q) => q.label)).toEqual(labels);
  });
});
