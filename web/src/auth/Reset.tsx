// A forgotten owner password, reset with the recovery code.
import { useState } from 'react';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Field, useSubmit } from '../ui/form';
import { Banner, FormBanner } from '../ui/page';
import { SignInFrame } from './Frame';
import { PasswordPair } from './Setup';
import type { AuthState } from './types';

export function ResetScreen({ state, onBack }: { state: AuthState; onBack: () => void }) {
  const api = useApi();
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [done, setDone] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    await api.post('/api/auth/reset', { code, password, confirm });
    setDone(true);
  });

  return (
    <SignInFrame shopName={state.shop_name} shopLogo={state.shop_logo} title={t('reset.title')}>
      {done ? (
        <div className="signin__step">
          <Banner tone="success" icon="check">
            {t('reset.done')}
          </Banner>
          <button type="button" className="btn btn--primary btn--big" onClick={onBack}>
            {t('reset.backToSignIn')}
          </button>
        </div>
      ) : (
        <form className="signin__step" ref={formRef} onSubmit={submit} noValidate>
          <p>{t('reset.text')}</p>
          <p className="muted">{t('reset.muted')}</p>
          <FormBanner message={formMessage} />
          <Field name="code" label={t('reset.code')} error={errorFor('code')}>
            <input
              className="input input--ltr"
              dir="ltr"
              autoCapitalize="characters"
              autoComplete="off"
              spellCheck={false}
              value={code}
              onChange={(e) => setCode(e.target.value)}
            />
          </Field>
          <PasswordPair password={password} confirm={confirm} onPassword={setPassword} onConfirm={setConfirm} errorFor={errorFor} />
          <button type="submit" className="btn btn--primary btn--big" disabled={busy}>
            {busy ? t('common.saving') : t('reset.submit')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onBack}>
            {t('reset.backToSignIn')}
          </button>
        </form>
      )}
    </SignInFrame>
  );
}
