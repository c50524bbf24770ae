import { describe, expect, it } from 'vitest';
import { NAV, activeGroup, isActive, parseOpenGroups, visibleNav, type NavItem } from './nav';

function group(id: string) {
  return NAV.find((g) => g.id === id)!;
}
function item(groupId: string, path: string): NavItem {
  return group(groupId).items.find((i) => i.path === path)!;
}
function active(groupId: string, pathname: string, search = '', hash = ''): string[] {
  const g = group(groupId);
  return g.items.filter((i) => isActive(i, pathname, search, g.items, hash)).map((i) => i.path);
}

describe('active menu item', () => {
  it.each([
    ['stock', '/stock', '?tab=counts', '', ['/stock?tab=counts']],
    ['stock', '/stock', '', '', ['/stock']],
    ['stock', '/stock/variant/12', '', '', ['/stock']],
    ['stock', '/stock/settings', '', '', ['/stock/settings']],
    ['finance', '/treasury', '', '#partners', ['/treasury#partners']],
    ['finance', '/treasury', '', '', ['/treasury']],
    ['purchases', '/purchases/orders/7', '', '', ['/purchases/orders']],
    ['purchases', '/purchases/12', '', '', ['/purchases']],
    ['purchases', '/purchases', '?tab=suppliers', '', ['/purchases?tab=suppliers']],
    ['sales', '/sell/invoices/4', '', '', ['/sell/invoices']],
    ['sales', '/sell', '', '', ['/sell']],
    ['sales', '/sellers', '', '', []],
    ['home', '/', '', '', ['/']],
    ['home', '/sell', '', '', []],
  ])('%s at %s%s%s', (g, pathname, search, hash, want) => {
    expect(active(g, pathname, search, hash)).toEqual(want);
  });

  it('finds the group of the active item', () => {
    expect(activeGroup(NAV, '/purchases/orders/3', '', '')?.id).toBe('purchases');
    expect(activeGroup(NAV, '/nowhere', '', '')).toBeUndefined();
  });
});

describe('menu visibility', () => {
  const cashier = { role: 'cashier', permissions: [] as string[] };
  const paths = (groups: ReturnType<typeof visibleNav>) => groups.flatMap((g) => g.items.map((i) => i.path));

  it('a cashier with no permissions sees the open items only', () => {
    expect(paths(visibleNav(cashier, 'advanced'))).toEqual([
      '/',
      '/sell',
      '/sell/invoices',
      '/quotes',
      '/customers',
      '/sell/day',
      '/products',
      '/stock',
      '/help',
    ]);
  });

  it('one of the needs is enough', () => {
    const p = paths(visibleNav({ role: 'cashier', permissions: ['receive_goods', 'pay_suppliers'] }, 'simple'));
    expect(p).toContain('/purchases?tab=receipts');
    expect(p).toContain('/vouchers');
    expect(p).not.toContain('/purchases');
  });

  it('simple mode hides the accounting and staff groups even from the owner', () => {
    const ids = visibleNav({ role: 'owner', permissions: [] }, 'simple').map((g) => g.id);
    expect(ids).not.toContain('accounting');
    expect(ids).not.toContain('hr');
    expect(visibleNav({ role: 'owner', permissions: [] }, 'advanced').map((g) => g.id)).toContain('hr');
  });

  it('everything shows while no user is known yet', () => {
    expect(paths(visibleNav(null, 'simple'))).toContain('/settings');
    expect(item('settings', '/settings').needs).toEqual(['manage_settings', 'manage_users']);
  });

  it('stored open groups fall back to sales', () => {
    expect(parseOpenGroups(null)).toEqual(['sales']);
    expect(parseOpenGroups('{oops')).toEqual(['sales']);
    expect(parseOpenGroups('{"a":1}')).toEqual(['sales']);
    expect(parseOpenGroups('["stock","hr"]')).toEqual(['stock', 'hr']);
  });
});
