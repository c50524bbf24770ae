import { t } from '../i18n';

export interface AuthUser {
  id: number;
  name: string;
  role: 'owner' | 'cashier';
  can_sign_in: boolean;
  locked_until: string | null;
}

export interface AuthState {
  owner_needs_setup: boolean;
  main_device: boolean;
  shop_name: string;
  shop_logo: string | null;
  usual_user_id: number | null;
  users: AuthUser[];
}

// Who is chosen when the sign-in screen opens: the usual user of this device
// when that user can sign in, else the only one who can, else nobody.
export function preselectedUser(state: Pick<AuthState, 'usual_user_id' | 'users'>): AuthUser | null {
  const able = state.users.filter((u) => u.can_sign_in);
  const usual = able.find((u) => u.id === state.usual_user_id);
  if (usual) return usual;
  return able.length === 1 ? able[0] : null;
}

export function roleWord(role: string): string {
  return role === 'owner' ? t('role.owner') : t('role.cashier');
}

export function initial(name: string): string {
  return Array.from(name.trim())[0] ?? '؟';
}

// The recovery code's groups, empty parts dropped; the printed card puts the
// first three on one line and the rest on the next.
export function codeGroups(code: string): string[] {
  return code.split('-').filter((g) => g !== '');
}

export function cardLines(code: string): [string, string] {
  const g = codeGroups(code);
  return [g.slice(0, 3).join('-') + '-', g.slice(3).join('-')];
}
