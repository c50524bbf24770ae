// The sign-in gate around the whole application: with a session the
// application shows; otherwise the screen the auth state calls for.
import { useQuery } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { useApi, useSession } from '../api/context';
import { t } from '../i18n';
import { ErrorBanner } from '../ui/page';
import { SignInFrame } from './Frame';
import { RecoveryCodeScreen } from './RecoveryCode';
import { ResetScreen } from './Reset';
import { SetupScreen } from './Setup';
import { SignInScreen } from './SignIn';
import { signIn } from './session';
import type { AuthState } from './types';

export function Gate({ children }: { children: ReactNode }) {
  const token = useSession();
  const [pending, setPending] = useState<{ code: string; token: string; shop: string; logo: string | null } | null>(null);
  if (token) return <>{children}</>;
  if (pending) {
    return (
      <RecoveryCodeScreen
        code={pending.code}
        shopName={pending.shop}
        shopLogo={pending.logo}
        onContinue={() => {
          const tok = pending.token;
          setPending(null);
          signIn(tok);
        }}
      />
    );
  }
  return <Before onSetupDone={setPending} />;
}

function Before({ onSetupDone }: { onSetupDone: (p: { code: string; token: string; shop: string; logo: string | null }) => void }) {
  const api = useApi();
  const [reset, setReset] = useState(false);
  const state = useQuery({
    queryKey: ['auth-state'],
    queryFn: () => api.get<AuthState>('/api/auth/state'),
    staleTime: 0,
    gcTime: 0,
    retry: false,
  });
  if (state.isPending) {
    return (
      <div className="full-screen-state">
        <p className="muted" role="status">
          {t('common.loading')}
        </p>
      </div>
    );
  }
  if (state.isError) {
    return (
      <div className="full-screen-state">
        <ErrorBanner error={state.error} onRetry={() => void state.refetch()} />
      </div>
    );
  }
  const s = state.data;
  if (s.owner_needs_setup) {
    if (s.main_device) {
      return (
        <SetupScreen
          state={s}
          onDone={(r) => onSetupDone({ code: r.recovery_code, token: r.token, shop: s.shop_name, logo: s.shop_logo })}
        />
      );
    }
    return (
      <SignInFrame shopName={s.shop_name} shopLogo={s.shop_logo}>
        <p>{t('gate.waitOwner')}</p>
      </SignInFrame>
    );
  }
  if (reset) return <ResetScreen state={s} onBack={() => { setReset(false); void state.refetch(); }} />;
  return <SignInScreen state={s} onReset={() => setReset(true)} />;
}
