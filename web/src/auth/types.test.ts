import { describe, expect, it } from 'vitest';
import { cardLines, codeGroups, initial, preselectedUser, type AuthUser } from './types';

const u = (id: number, role: 'owner' | 'cashier', can = true): AuthUser => ({ id, name: `u${id}`, role, can_sign_in: can, locked_until: null });

describe('pre-selected user', () => {
  it.each([
    ['owner and a cashier, no usual user: nobody', [u(1, 'owner'), u(2, 'cashier')], null, null],
    ['only the owner can sign in: the owner', [u(1, 'owner'), u(2, 'cashier', false)], null, 1],
    ['the usual user wins', [u(1, 'owner'), u(2, 'cashier')], 2, 2],
    ['a usual user without PIN is skipped', [u(1, 'owner'), u(2, 'cashier', false), u(3, 'cashier')], 2, null],
    ['a usual user without PIN, one other able', [u(1, 'owner'), u(2, 'cashier', false)], 2, 1],
  ])('%s', (_n, users, usual, want) => {
    expect(preselectedUser({ users, usual_user_id: usual })?.id ?? null).toBe(want);
  });
});

describe('recovery code', () => {
  it('splits groups and lays the card out on two lines', () => {
    expect(codeGroups('AB12-CD34--EF56-GH78-JK90-')).toEqual(['AB12', 'CD34', 'EF56', 'GH78', 'JK90']);
    expect(cardLines('AB12-CD34-EF56-GH78-JK90-LM12')).toEqual(['AB12-CD34-EF56-', 'GH78-JK90-LM12']);
  });
  it('takes the first character of the trimmed name', () => {
    expect(initial('  منى')).toBe('م');
    expect(initial(' ')).toBe('؟');
  });
});
