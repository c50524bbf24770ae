// Signing in and out. Either way every cached read is dropped, so nothing of
// one user's screens survives into the next user's.
import type { ApiClient } from '../api/client';
import { session } from '../api/stores';
import { queryClient } from '../api/query';

export interface SignOutNotice {
  held: number | string | null;
  automatic: boolean;
}

let notice: SignOutNotice | null = null;

// The notice of the last sign-out, handed out once.
export function takeSignOutNotice(): SignOutNotice | null {
  const n = notice;
  notice = null;
  return n;
}

export function signIn(token: string): void {
  queryClient.clear();
  session.set(token);
}

let signingOut = false;

export function isSigningOut(): boolean {
  return signingOut;
}

export async function signOut(api: ApiClient, automatic: boolean): Promise<void> {
  if (signingOut) return;
  signingOut = true;
  let held: SignOutNotice['held'] = null;
  try {
    const r = await api.post<{ held?: { number?: number | string } | null } | null>('/api/auth/sign-out', { automatic });
    held = r?.held?.number ?? null;
  } catch {
    // a failed sign-out still ends the session here; nothing was parked
  } finally {
    notice = { held, automatic };
    session.set(null);
    // Every read of the user goes; the sign-in screen's own read may already
    // be on its way (a 401 of another read ended the session first) and stays.
    queryClient.removeQueries({ predicate: (q) => q.queryKey[0] !== 'auth-state' });
    queryClient.getMutationCache().clear();
    signingOut = false;
  }
}
