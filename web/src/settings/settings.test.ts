import { describe, expect, it } from 'vitest';
import type { Me } from '../api/query';
import { printerFields, testReceipt, withPaper, withWidth, type Printer } from './printer';
import { profileToSend } from './ShopTab';
import { REDIRECTS, activeTab, visibleTabs } from './tabs';

const me = (role: 'owner' | 'cashier', paired: boolean): Me => ({ user: { name: 'x', role }, permissions: ['manage_settings'], paired, device: 'd' });

describe('settings tabs', () => {
  it.each([
    ['owner on the main device', me('owner', false), ['shop', 'users', 'printer', 'security', 'devices', 'backup', 'move']],
    ['owner on a paired device', me('owner', true), ['shop', 'users', 'printer', 'security', 'backup']],
    ['cashier with manage_settings', me('cashier', false), ['shop', 'printer', 'security', 'backup']],
    ['cashier on a tablet', me('cashier', true), ['shop', 'printer', 'security', 'backup']],
  ])('%s', (_, user, tabs) => {
    expect(visibleTabs(user)).toEqual(tabs);
  });

  it.each([
    ['?tab=printer', '', 'printer'],
    ['?tab=nonsense', '', 'shop'],
    ['', '#cloud', 'backup'],
    ['', '#backup', 'backup'],
    ['?tab=users', '#cloud', 'users'],
    ['', '', 'shop'],
  ])('search %s hash %s opens %s', (search, hash, tab) => {
    expect(activeTab(search, hash)).toBe(tab);
  });
});

const printer = (over: Partial<Printer>): Printer => ({
  kind: 'system',
  system_name: 'POS-80',
  network_address: '10.0.0.9',
  paper_mm: 80,
  auto_print: true,
  cut: true,
  open_drawer_on_cash: false,
  ...over,
});

describe('printer form', () => {
  it.each([
    ['none', printer({ kind: 'none' }), { systemName: false, address: false, width: false, paper: false, area: false, autoPrint: false, cutAndDrawer: false, test: false }],
    ['system', printer({}), { systemName: true, address: false, width: true, paper: false, area: false, autoPrint: true, cutAndDrawer: true, test: true }],
    ['network', printer({ kind: 'network' }), { systemName: false, address: true, width: true, paper: false, area: false, autoPrint: true, cutAndDrawer: true, test: true }],
    ['driver roll', printer({ kind: 'driver' }), { systemName: false, address: false, width: true, paper: true, area: false, autoPrint: true, cutAndDrawer: false, test: true }],
    ['driver A5', printer({ kind: 'driver', paper: 'a5' }), { systemName: false, address: false, width: false, paper: true, area: true, autoPrint: true, cutAndDrawer: false, test: true }],
  ])('kind %s shows its inputs', (_, p, shown) => {
    expect(printerFields(p)).toEqual(shown);
  });

  it('a sheet keeps its area, a roll goes back to full and the width returns', () => {
    const quarter = { ...withPaper(printer({ kind: 'driver' }), 'a5'), area: 'quarter' as const };
    expect(withPaper(quarter, 'a4').area).toBe('quarter');
    const roll = withPaper(quarter, 'roll');
    expect(roll.area).toBe('full');
    expect(printerFields(roll).width).toBe(true);
  });

  it('switching to none keeps the other fields as they were', () => {
    const p = { ...printer({}), kind: 'none' as const };
    expect(p.system_name).toBe('POS-80');
    expect(withWidth(p, '58').paper_mm).toBe(58);
    expect(withWidth(p, '57').paper_mm).toBe(80);
  });

  it('the test receipt adds up and names the shop', () => {
    const r = testReceipt({ name: '', phone: '0100', address: 'شارع', receipt_footer: 'شكرًا' } as never, null, 58);
    expect(r.shop_name).toBe('تارفو زيميل');
    expect(r.lines.reduce((s, l) => s + l.gross - l.line_discount, 0)).toBe(r.total);
    expect(r.cash_tendered - r.total).toBe(r.change_due);
    expect(r.paper_mm).toBe(58);
    expect(r.footer).toBe('شكرًا');
  });
});

describe('shop profile', () => {
  it('sends the whole profile with the edits over it, an unknown mode as simple', () => {
    const shop = { name: 'أ', activity: '', phone: '1', phone2: '', address: '', commercial_register: '', tax_registration_number: '', receipt_footer: 'f', mode: 'weird' as never };
    expect(profileToSend(shop, { name: 'ب' })).toEqual({ ...shop, name: 'ب', mode: 'simple' });
    expect(profileToSend(shop, { mode: 'advanced' }).mode).toBe('advanced');
  });
});

describe('old settings addresses', () => {
  it('sends the sales and stock tabs to their own screens', () => {
    expect(REDIRECTS.stock).toBe('/stock/settings');
    expect(REDIRECTS.sales).toBe('/sell/settings');
    expect(REDIRECTS.shop).toBeUndefined();
  });
});
