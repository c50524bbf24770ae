import { describe, expect, it } from 'vitest';
import { formFromSettings, inputFromForm, percentText, type SalesSettings } from './salesSettings';

describe('sales settings form', () => {
  it.each([
    [1000, '10'],
    [750, '7.5'],
    [1234, '12.34'],
    [1205, '12.05'],
    [0, '0'],
    [10000, '100'],
  ])('%i basis points show as %s', (bps, text) => expect(percentText(bps)).toBe(text));

  const stored: SalesSettings = {
    cash_rounding: 'half',
    allow_negative_stock: false,
    cashier_max_discount_bps: 750,
    blind_close: false,
    drawer_handover: true,
    default_credit_limit: 150050,
  };

  it('fills absent keys and shows the limit in plain form, null as empty', () => {
    const f = formFromSettings(stored);
    expect(f).toEqual({
      cash_rounding: 'half',
      allow_negative_stock: false,
      cashier_max_discount_percent: '7.5',
      blind_close: false,
      drawer_handover: true,
      default_credit_limit: '1500.50',
      owner_whatsapp: '',
      show_profit_on_sale: false,
    });
    expect(formFromSettings({ ...stored, default_credit_limit: null }).default_credit_limit).toBe('');
    expect(formFromSettings({ ...stored, default_credit_limit: 0 }).default_credit_limit).toBe('0.00');
  });

  it('always sends all eight keys, texts as typed', () => {
    const body = inputFromForm({ ...formFromSettings(stored), default_credit_limit: '', cashier_max_discount_percent: '١٢.٥' });
    expect(Object.keys(body).sort()).toEqual(
      [
        'allow_negative_stock',
        'blind_close',
        'cash_rounding',
        'cashier_max_discount_percent',
        'default_credit_limit',
        'drawer_handover',
        'owner_whatsapp',
        'show_profit_on_sale',
      ].sort(),
    );
    expect(body.default_credit_limit).toBe('');
    expect(body.cashier_max_discount_percent).toBe('١٢.٥');
    expect(body.blind_close).toBe(false);
  });
});
