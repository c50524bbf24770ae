// The four numbers the payroll lines are computed from, and the rules the
// computation follows beside them.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { t } from '../i18n';
import { registerScreen } from '../layout/routes';
import { Field, useSubmit } from '../ui/form';
import { formatRate } from '../ui/format';
import { ErrorBanner, FormBanner, LoadingLine, PageHeader } from '../ui/page';
import { SaveBar, SettingsCard, TwoColumn } from '../ui/settings';

interface PayrollSettings {
  overtime_rate_bps: number;
  hours_per_day: number;
  insurance_employee_bps: number;
  insurance_employer_bps: number;
}

type Form = { overtime_rate: string; hours_per_day: string; insurance_employee: string; insurance_employer: string };

export function PayrollSettingsScreen() {
  const api = useApi();
  const stale = useInvalidate(['hr', 'shifts', 'treasury']);
  const settings = useQuery({ queryKey: ['hr', 'payroll-settings'], queryFn: () => api.get<PayrollSettings>('/api/hr/payroll/settings') });
  const [form, setForm] = useState<Form | null>(null);
  const [saved, setSaved] = useState(false);
  const submit = useSubmit();
  useEffect(() => {
    if (form || !settings.data) return;
    const s = settings.data;
    setForm({
      overtime_rate: formatRate(s.overtime_rate_bps),
      hours_per_day: String(s.hours_per_day),
      insurance_employee: formatRate(s.insurance_employee_bps),
      insurance_employer: formatRate(s.insurance_employer_bps),
    });
  }, [settings.data, form]);
  if (settings.isError) return <ErrorBanner error={settings.error} onRetry={() => void settings.refetch()} />;
  if (!form) return <LoadingLine />;
  const set = (k: keyof Form) => (e: React.ChangeEvent<HTMLInputElement>) => {
    setSaved(false);
    setForm({ ...form, [k]: e.target.value });
  };
  const input = (k: keyof Form, label: string, hint?: string) => (
    <Field name={k} label={label} hint={hint} error={submit.errorFor(k)}>
      <input className="input input--ltr" dir="ltr" inputMode="decimal" value={form[k]} onChange={set(k)} />
    </Field>
  );
  const save = async () => {
    setSaved(false);
    await api.put('/api/hr/payroll/settings', form);
    stale();
    setSaved(true);
  };
  return (
    <>
      <PageHeader title={t('payrollSettings.title')} helpId="payroll" />
      <form className="page-body stack" ref={submit.formRef} onSubmit={submit.onSubmit(save)} noValidate>
        <TwoColumn
          main={
            <>
              <SettingsCard title={t('payrollSettings.overtime')} description={t('payrollSettings.overtimeDesc')}>
                {input('overtime_rate', t('payrollSettings.overtimeRate'), t('payrollSettings.overtimeHint'))}
                {input('hours_per_day', t('payrollSettings.hours'))}
              </SettingsCard>
              <SettingsCard title={t('payrollSettings.insurance')} description={t('payrollSettings.insuranceDesc')}>
                {input('insurance_employee', t('payrollSettings.employee'))}
                {input('insurance_employer', t('payrollSettings.employer'))}
              </SettingsCard>
            </>
          }
          side={
            <SettingsCard title={t('payrollSettings.rules')}>
              <ol className="muted stack">
                <li>{t('payrollSettings.rule1')}</li>
                <li>{t('payrollSettings.rule2')}</li>
                <li>{t('payrollSettings.rule3')}</li>
                <li>{t('payrollSettings.rule4')}</li>
              </ol>
            </SettingsCard>
          }
        />
        <FormBanner message={submit.formMessage} />
        <SaveBar
          buttons={
            <button type="submit" className="btn btn--primary" disabled={submit.busy}>
              {submit.busy ? t('vouchers.saving') : t('payrollSettings.save')}
            </button>
          }
          status={saved ? { ok: true, text: t('payrollSettings.saved') } : null}
        />
      </form>
    </>
  );
}

registerScreen('/hr/settings', PayrollSettingsScreen);
