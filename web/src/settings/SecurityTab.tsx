// The owner's security settings: the idle lock, the password change and a
// new recovery code that replaces the old one.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useShop } from '../api/query';
import { RecoveryCodeCard } from '../auth/RecoveryCode';
import { t } from '../i18n';
import { Modal } from '../ui/Modal';
import { Field, useSubmit } from '../ui/form';
import { ErrorBanner, FormBanner, LoadingLine } from '../ui/page';
import { CardFoot, SettingsCard, SettingsRow, SettingsRows, ToggleRow, TwoColumn } from '../ui/settings';

const KEY = ['settings', 'security'];

export function lockIsOn(field: string): boolean {
  return field.trim() !== '' && field.trim() !== '0';
}

function LockCard() {
  const api = useApi();
  const qc = useQueryClient();
  const settings = useQuery({ queryKey: KEY, queryFn: () => api.get<{ lock_after_minutes: number }>('/api/settings/security') });
  const [field, setField] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const { busy, run, formRef, errorFor, formMessage } = useSubmit();
  useEffect(() => {
    if (settings.data && field === null) setField(String(settings.data.lock_after_minutes));
  }, [settings.data, field]);
  if (settings.isError) return <ErrorBanner error={settings.error} onRetry={() => void settings.refetch()} />;
  if (field === null) return <LoadingLine />;
  const save = (value: string) =>
    run(async () => {
      setSaved(false);
      const answer = await api.put<{ lock_after_minutes: number }>('/api/settings/security', { lock_after_minutes: value });
      setField(String(answer.lock_after_minutes));
      qc.setQueryData(KEY, answer);
      await qc.invalidateQueries({ queryKey: ['me'] });
      setSaved(true);
    });
  const on = lockIsOn(field);
  return (
    <form ref={formRef} noValidate onSubmit={(e) => (e.preventDefault(), void save(field))}>
      <SettingsCard id="security-lock" icon="lock" title={t('security.lock')} description={t('security.lockText')}>
        <FormBanner message={formMessage} />
        <SettingsRows>
          <ToggleRow
            label={t('security.lockOn')}
            checked={on}
            disabled={busy}
            onChange={(v) => {
              const next = v ? '10' : '0';
              setField(next);
              void save(next);
            }}
          />
          {on && (
            <SettingsRow
              label={t('security.minutes')}
              description={t('security.minutesText')}
              control={
                <div className="row">
                  <Field name="lock_after_minutes" label={t('security.minutes')} hideLabel error={errorFor('lock_after_minutes')}>
                    <input
                      className="input input--small"
                      inputMode="numeric"
                      dir="ltr"
                      value={field}
                      onChange={(e) => {
                        setSaved(false);
                        setField(e.target.value);
                      }}
                    />
                  </Field>
                  <button type="submit" className="btn btn--secondary" disabled={busy}>
                    {busy ? t('common.saving') : t('security.saveMinutes')}
                  </button>
                </div>
              }
            />
          )}
        </SettingsRows>
        <CardFoot status={saved ? { ok: true, text: t('security.saved') } : null} />
      </SettingsCard>
    </form>
  );
}

function PasswordCard() {
  const api = useApi();
  const [current, setCurrent] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [done, setDone] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const typing = (set: (v: string) => void) => (e: { target: { value: string } }) => {
    setDone(false);
    set(e.target.value);
  };
  const submit = onSubmit(async () => {
    setDone(false);
    await api.put('/api/auth/password', { current, password, confirm });
    setCurrent('');
    setPassword('');
    setConfirm('');
    setDone(true);
  });
  return (
    <form ref={formRef} noValidate onSubmit={submit}>
      <SettingsCard id="security-password" icon="key" title={t('security.password')} description={t('security.passwordText')}>
        <FormBanner message={formMessage} />
        <Field name="current" label={t('security.current')} error={errorFor('current')}>
          <input className="input" type="password" autoComplete="current-password" value={current} onChange={typing(setCurrent)} />
        </Field>
        <Field name="password" label={t('security.new')} hint={t('security.newHint')} error={errorFor('password')}>
          <input className="input" type="password" autoComplete="new-password" value={password} onChange={typing(setPassword)} />
        </Field>
        <Field name="confirm" label={t('security.confirm')} error={errorFor('confirm')}>
          <input className="input" type="password" autoComplete="new-password" value={confirm} onChange={typing(setConfirm)} />
        </Field>
        <CardFoot
          buttons={
            <button type="submit" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('security.change')}
            </button>
          }
          status={done ? { ok: true, text: t('security.changed') } : null}
        />
      </SettingsCard>
    </form>
  );
}

function RecoveryCard() {
  const api = useApi();
  const shop = useShop().data;
  const [current, setCurrent] = useState('');
  const [code, setCode] = useState<string | null>(null);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    const answer = await api.post<{ recovery_code: string }>('/api/auth/recovery-code', { current });
    setCurrent('');
    setCode(answer.recovery_code);
  });
  return (
    <>
    <form ref={formRef} noValidate onSubmit={submit}>
      <SettingsCard id="security-code" icon="shield" title={t('security.code')} description={t('security.codeText')}>
        <FormBanner message={formMessage} />
        <Field name="recovery-current" label={t('security.current')} error={errorFor('current')}>
          <input className="input" type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </Field>
        <CardFoot
          buttons={
            <button type="submit" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('security.makeCode')}
            </button>
          }
        />
      </SettingsCard>
    </form>
      <Modal
        open={code !== null}
        title={t('security.codeTitle')}
        onClose={() => setCode(null)}
        wide
        actions={
          <button type="button" className="btn btn--primary" data-autofocus onClick={() => setCode(null)}>
            {t('security.codeKept')}
          </button>
        }
      >
        {code && <RecoveryCodeCard code={code} shopName={shop?.name ?? ''} />}
      </Modal>
    </>
  );
}

export function SecurityTab() {
  return (
    <TwoColumn
      main={
        <>
          <PasswordCard />
          <RecoveryCard />
        </>
      }
      side={<LockCard />}
    />
  );
}
