import { describe, expect, it } from 'vitest';
import { actionGroups, auditQuery, detailParts, entityRef, mayHaveMore } from './auditLogic';
import { GRANTABLE, permissionLabel, permissionsCell, permissionsPayload, userActions, userBadges, type User } from './usersLogic';

const now = new Date('2026-03-01T10:00:00Z');
const user = (over: Partial<User>): User => ({
  id: 2,
  name: 'كريم',
  role: 'cashier',
  active: true,
  can_sign_in: true,
  locked_until: null,
  created_at: '2026-01-01T00:00:00Z',
  permissions: [],
  ...over,
});

describe('permissions dialog', () => {
  it('offers every permission a cashier may hold, so a save never drops one', () => {
    expect(GRANTABLE).toHaveLength(18);
    expect(GRANTABLE).toContain('pay_customers');
    expect(GRANTABLE).toContain('edit_invoices');
    expect(GRANTABLE).not.toContain('manage_users');
  });

  it.each([
    ['table order, not switch order', ['manage_settings', 'discount_above_limit', 'pay_suppliers'], ['discount_above_limit', 'pay_suppliers', 'manage_settings']],
    ['an owner-only key held by other means goes', ['view_reports', 'adjust_stock'], ['adjust_stock']],
    ['the two keys once missing stay', ['edit_invoices', 'pay_customers'], ['edit_invoices', 'pay_customers']],
    ['nothing switched on', [], []],
  ])('%s', (_, on, sent) => {
    expect(permissionsPayload(new Set(on))).toEqual(sent);
  });

  it('a key without a label is shown as the key', () => {
    expect(permissionLabel('manage_hr')).toBe('الموظفين والحضور والطلبات');
    expect(permissionLabel('fly_drones')).toBe('fly_drones');
  });
});

describe('users table', () => {
  const time = (s: string) => s.slice(11, 16);
  it.each([
    ['owner', user({ role: 'owner', name: 'منى' }), ['صاحب المحل'], 'الكل'],
    ['owner named like the role', user({ role: 'owner', name: 'صاحب المحل' }), [], 'الكل'],
    ['cashier named كاشير', user({ name: 'كاشير' }), ['كاشير'], 'من غير'],
    ['stopped', user({ active: false }), ['كاشير', 'موقوف'], 'من غير'],
    ['no PIN', user({ can_sign_in: false, permissions: ['process_returns', 'edit_prices'] }), ['كاشير', 'مالوش رقم سري'], 'المرتجعات، تعديل الأسعار'],
    ['locked', user({ locked_until: '2026-03-01T10:15:00Z' }), ['كاشير', 'مقفول لحد 10:15'], 'من غير'],
    ['lock passed', user({ locked_until: '2026-03-01T09:15:00Z' }), ['كاشير'], 'من غير'],
  ])('%s', (_, u, badges, cell) => {
    expect(userBadges(u, now, time).map((b) => b.text)).toEqual(badges);
    expect(permissionsCell(u)).toBe(cell);
  });

  it.each([
    ['active cashier', user({}), ['permissions', 'pin', 'rename', 'stop']],
    ['stopped cashier', user({ active: false }), ['permissions', 'pin', 'rename', 'restore']],
    ['locked owner', user({ role: 'owner', locked_until: '2026-03-01T11:00:00Z' }), ['unlock']],
    ['owner', user({ role: 'owner' }), []],
  ])('%s actions', (_, u, actions) => {
    expect(userActions(u, now)).toEqual(actions);
  });
});

describe('audit log', () => {
  it.each([
    [{ entity: 'treasury_move', entity_id: '5', entity_text: 'حركة خزنة 5' }, 'حركة خزنة 5'],
    [{ entity: 'user', entity_id: 3, entity_text: 'مستخدم 3' }, ''],
    [{ entity: 'settings', entity_id: 'sales', entity_text: 'إعدادات البيع' }, ''],
    [{ entity: 'shop_profile', entity_id: '1', entity_text: 'بيانات المحل' }, ''],
    [{ entity: 'invoice', entity_id: null, entity_text: 'الفواتير' }, ''],
  ])('entity %o shows %s', (e, ref) => {
    expect(entityRef(e)).toBe(ref);
  });

  it('groups actions under the headings the server gives, never a code', () => {
    const groups = actionGroups([
      ['sale.pay', 'دفع', 'البيع'],
      ['auth.sign_in', 'دخول', 'الدخول والخروج'],
      ['sale.cancel', 'إلغاء', 'البيع'],
      ['attendance.mark', 'تسجيل حضور', 'الحضور'],
      ['zzz.thing', 'حاجة'],
    ]);
    expect(groups.map((g) => g.prefix)).toEqual(['sale.', 'attendance.', 'auth.', 'zzz.']);
    expect(groups[0]).toMatchObject({ label: 'البيع', actions: [{ code: 'sale.cancel' }, { code: 'sale.pay' }] });
    expect(groups[1].label).toBe('الحضور');
    expect(groups[3].label).toBe('عمليات تانية');
    for (const g of groups) expect(g.label).not.toMatch(/[A-Za-z]/);
  });

  it('cuts the details into their parts, a path whole with its Arabic folder names', () => {
    expect(detailParts('الفولدر: /home/منى/نسخ المحل · كل كام ساعة: 6')).toEqual([
      { label: 'الفولدر', value: '/home/منى/نسخ المحل', path: true },
      { label: 'كل كام ساعة', value: '6', path: false },
    ]);
    expect(detailParts('اتعملت في: 2026-07-11 01:30:00')).toEqual([{ label: 'اتعملت في', value: '2026-07-11 01:30:00', path: false }]);
    expect(detailParts('اتقفل')).toEqual([{ label: '', value: 'اتقفل', path: false }]);
    expect(detailParts('')).toEqual([]);
  });

  it('pages by before_id, leaving unset filters out', () => {
    expect(auditQuery({ action: 'sale.' })).toBe('?action=sale.&limit=100');
    expect(auditQuery({ user_id: 2, from: '2026-01-01' }, 900)).toBe('?user_id=2&from=2026-01-01&before_id=900&limit=100');
    expect(mayHaveMore(100)).toBe(true);
    expect(mayHaveMore(99)).toBe(false);
  });
});
