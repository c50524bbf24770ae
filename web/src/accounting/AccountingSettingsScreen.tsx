// The three settings of the books: the expense map, the period lock and the
// first month of the fiscal year. The lock always travels with the month, so
// a save never reopens closed books by leaving it out.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t, type TextKey } from '../i18n';
import { registerScreen } from '../layout/routes';
import { AccountPicker } from '../ui/accounting';
import type { Account } from '../ui/accountingLogic';
import { Field, fieldId, useSubmit } from '../ui/form';
import { ErrorBanner, FormBanner, LoadingLine, PageHeader } from '../ui/page';
import { SaveBar, SettingsCard, SettingsRow, SettingsRows, TwoColumn } from '../ui/settings';
import { setMapping, type ExpenseMapping } from './erpLogic';

interface Settings {
  settings: { locked_through: string | null; fiscal_start_month: number; expense_map: ExpenseMapping[] };
}

interface Form {
  locked_through: string;
  fiscal_start_month: number;
  expense_map: ExpenseMapping[];
}

export function AccountingSettingsScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const settings = useQuery({ queryKey: ['accounting', 'settings'], queryFn: () => api.get<Settings>('/api/accounting/settings') });
  const accounts = useQuery({ queryKey: ['accounting', 'accounts'], queryFn: () => api.get<Account[]>('/api/accounting/accounts') });
  const [form, setForm] = useState<Form | null>(null);
  const [saved, setSaved] = useState(false);
  const submit = useSubmit();
  useEffect(() => {
    if (form || !settings.data) return;
    const s = settings.data.settings;
    setForm({ locked_through: s.locked_through ?? '', fiscal_start_month: s.fiscal_start_month, expense_map: s.expense_map });
  }, [settings.data, form]);
  if (settings.isError) return <ErrorBanner error={settings.error} onRetry={() => void settings.refetch()} />;
  if (accounts.isError) return <ErrorBanner error={accounts.error} onRetry={() => void accounts.refetch()} />;
  if (!form || !accounts.data) return <LoadingLine />;
  const change = (f: Form) => {
    setSaved(false);
    setForm(f);
  };
  const save = async () => {
    setSaved(false);
    await api.put('/api/accounting/settings', form);
    void qc.invalidateQueries({ queryKey: ['accounting'] });
    setSaved(true);
  };
  return (
    <>
      <PageHeader title={t('acctSettings.title')} helpId="accounting" />
      <form className="page-body stack" ref={submit.formRef} onSubmit={submit.onSubmit(save)} noValidate>
        <TwoColumn
          main={
            <SettingsCard title={t('acctSettings.expenses')} description={t('acctSettings.expensesDesc')}>
              <SettingsRows>
                {form.expense_map.map((m, i) => {
                  const name = `expense_map.${i}`;
                  const error = submit.errorFor(name);
                  return (
                    <SettingsRow
                      key={m.category}
                      label={<label htmlFor={fieldId(name)}>{m.category}</label>}
                      control={
                        <div className="field">
                          <AccountPicker
                            id={fieldId(name)}
                            name={name}
                            accounts={accounts.data}
                            kind="expense"
                            value={m.account_id}
                            aria-invalid={error ? true : undefined}
                            onChange={(id) => change({ ...form, expense_map: setMapping(form.expense_map, i, id) })}
                          />
                          {error && <small className="field__error">{error}</small>}
                        </div>
                      }
                    />
                  );
                })}
              </SettingsRows>
            </SettingsCard>
          }
          side={
            <>
              <SettingsCard title={t('acctSettings.lock')} description={t('acctSettings.lockDesc')}>
                <Field name="locked_through" label={t('acctSettings.lockedThrough')} hint={t('acctSettings.lockHint')} error={submit.errorFor('locked_through')}>
                  <input className="input" type="date" value={form.locked_through} onChange={(e) => change({ ...form, locked_through: e.target.value })} />
                </Field>
              </SettingsCard>
              <SettingsCard title={t('acctSettings.year')} description={t('acctSettings.yearDesc')}>
                <Field name="fiscal_start_month" label={t('acctSettings.startMonth')} error={submit.errorFor('fiscal_start_month')}>
                  <select className="input" value={form.fiscal_start_month} onChange={(e) => change({ ...form, fiscal_start_month: Number(e.target.value) })}>
                    {Array.from({ length: 12 }, (_, i) => (
                      <option key={i + 1} value={i + 1}>
                        {t(`hr.month.${i + 1}` as TextKey)}
                      </option>
                    ))}
                  </select>
                </Field>
              </SettingsCard>
            </>
          }
        />
        <FormBanner message={submit.formMessage} />
        <SaveBar
          buttons={
            <button type="submit" className="btn btn--primary" disabled={submit.busy}>
              {submit.busy ? t('common.saving') : t('acctSettings.save')}
            </button>
          }
          status={saved ? { ok: true, text: t('acctSettings.saved') } : null}
        />
      </form>
    </>
  );
}

registerScreen('/accounting/settings', AccountingSettingsScreen);
