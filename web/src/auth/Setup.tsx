// First run on the main device: the owner's password, then the recovery
// code shown once.
import { useState } from 'react';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Field, useSubmit } from '../ui/form';
import { FormBanner } from '../ui/page';
import { SignInFrame } from './Frame';
import type { AuthState } from './types';

export function PasswordPair({
  password,
  confirm,
  onPassword,
  onConfirm,
  errorFor,
}: {
  password: string;
  confirm: string;
  onPassword: (v: string) => void;
  onConfirm: (v: string) => void;
  errorFor: (f: string) => string | undefined;
}) {
  return (
    <>
      <Field name="password" label={t('setup.password')} hint={t('setup.passwordHint')} error={errorFor('password')}>
        <input className="input" type="password" autoComplete="new-password" value={password} onChange={(e) => onPassword(e.target.value)} />
      </Field>
      <Field name="confirm" label={t('setup.confirm')} error={errorFor('confirm')}>
        <input className="input" type="password" autoComplete="new-password" value={confirm} onChange={(e) => onConfirm(e.target.value)} />
      </Field>
    </>
  );
}

export function SetupScreen({ state, onDone }: { state: AuthState; onDone: (r: { recovery_code: string; token: string }) => void }) {
  const api = useApi();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    onDone(await api.post<{ recovery_code: string; token: string }>('/api/auth/setup', { password, confirm }));
  });

  return (
    <SignInFrame shopName={state.shop_name} shopLogo={state.shop_logo} title={t('setup.title')}>
      <form className="signin__step" ref={formRef} onSubmit={submit} noValidate>
        <p>{t('setup.text')}</p>
        <FormBanner message={formMessage} />
        <PasswordPair password={password} confirm={confirm} onPassword={setPassword} onConfirm={setConfirm} errorFor={errorFor} />
        <button type="submit" className="btn btn--primary btn--big" disabled={busy}>
          {busy ? t('common.saving') : t('setup.submit')}
        </button>
      </form>
    </SignInFrame>
  );
}
