// The shop-wide sales settings the till and the day close obey. Only a user
// who manages settings changes them; others see the values only.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { registerScreen } from '../layout/routes';
import { Field, useSubmit } from '../ui/form';
import { FormBanner, PageHeader, QueryState } from '../ui/page';
import { SaveBar, SettingsCard, SettingsRows, ToggleRow, TwoColumn } from '../ui/settings';
import { ROUNDINGS, formFromSettings, inputFromForm, type SalesSettings, type SalesSettingsForm } from './salesSettings';

const KEY = ['settings', 'sales'];

export function SalesSettingsScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const canEdit = hasPermission(me, 'manage_settings');
  const canLimit = canEdit && hasPermission(me, 'set_credit_limits');
  const settings = useQuery({ queryKey: KEY, queryFn: () => api.get<SalesSettings>('/api/settings/sales') });
  const [form, setForm] = useState<SalesSettingsForm | null>(null);
  const [saved, setSaved] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();

  useEffect(() => {
    if (settings.data && !form) setForm(formFromSettings(settings.data));
  }, [settings.data, form]);

  const set = <K extends keyof SalesSettingsForm>(key: K, value: SalesSettingsForm[K]) => {
    setSaved(false);
    setForm((f) => (f ? { ...f, [key]: value } : f));
  };

  const submit = onSubmit(async () => {
    if (!form) return;
    setSaved(false);
    const answer = await api.put<SalesSettings>('/api/settings/sales', inputFromForm(form));
    qc.setQueryData(KEY, answer);
    setForm(formFromSettings(answer));
    setSaved(true);
  });

  return (
    <>
      <PageHeader title={t('salesSettings.title')} helpId="settings" />
      <div className="page-body settings">
        <QueryState query={settings} />
        {form && (
          <form ref={formRef} onSubmit={submit} noValidate className="stack">
            <TwoColumn
              main={
                <SettingsCard id="sales-selling" icon="cart" title={t('salesSettings.selling')} description={t('salesSettings.sellingText')}>
                  <Field name="cash_rounding" label={t('salesSettings.rounding')} hint={t('salesSettings.roundingText')} error={errorFor('cash_rounding')}>
                    <select className="input" disabled={!canEdit} value={form.cash_rounding} onChange={(e) => set('cash_rounding', e.target.value as SalesSettingsForm['cash_rounding'])}>
                      {ROUNDINGS.map((r) => (
                        <option key={r} value={r}>
                          {t(`salesSettings.rounding.${r}`)}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <Field
                    name="cashier_max_discount_percent"
                    label={t('salesSettings.maxDiscount')}
                    hint={t('salesSettings.maxDiscountText')}
                    error={errorFor('cashier_max_discount_percent')}
                  >
                    <input
                      className="input input--small"
                      inputMode="decimal"
                      dir="ltr"
                      autoComplete="off"
                      disabled={!canEdit}
                      value={form.cashier_max_discount_percent}
                      onChange={(e) => set('cashier_max_discount_percent', e.target.value)}
                    />
                  </Field>
                  <SettingsRows>
                    <ToggleRow
                      label={t('salesSettings.negative')}
                      description={t('salesSettings.negativeText')}
                      checked={form.allow_negative_stock}
                      disabled={!canEdit}
                      onChange={(v) => set('allow_negative_stock', v)}
                    />
                    <ToggleRow
                      label={t('salesSettings.profit')}
                      description={t('salesSettings.profitText')}
                      checked={form.show_profit_on_sale}
                      disabled={!canEdit}
                      onChange={(v) => set('show_profit_on_sale', v)}
                    />
                  </SettingsRows>
                </SettingsCard>
              }
              side={
                <>
                  <SettingsCard id="sales-close" icon="lock" title={t('salesSettings.close')} description={t('salesSettings.closeText')}>
                    <SettingsRows>
                      <ToggleRow
                        label={t('salesSettings.blind')}
                        description={t('salesSettings.blindText')}
                        checked={form.blind_close}
                        disabled={!canEdit}
                        onChange={(v) => set('blind_close', v)}
                      />
                      <ToggleRow
                        label={t('salesSettings.handover')}
                        description={t('salesSettings.handoverText')}
                        checked={form.drawer_handover}
                        disabled={!canEdit}
                        onChange={(v) => set('drawer_handover', v)}
                      />
                    </SettingsRows>
                    <Field name="owner_whatsapp" label={t('salesSettings.whatsapp')} hint={t('salesSettings.whatsappText')} error={errorFor('owner_whatsapp')}>
                      <input
                        className="input"
                        type="tel"
                        dir="ltr"
                        autoComplete="off"
                        disabled={!canEdit}
                        value={form.owner_whatsapp}
                        onChange={(e) => set('owner_whatsapp', e.target.value)}
                      />
                    </Field>
                  </SettingsCard>
                  <SettingsCard id="sales-credit" icon="people" title={t('salesSettings.credit')} description={t('salesSettings.creditText')}>
                    <Field
                      name="default_credit_limit"
                      label={t('salesSettings.creditLimit')}
                      hint={t('salesSettings.creditLimitText')}
                      error={errorFor('default_credit_limit')}
                    >
                      <input
                        className="input input--medium"
                        inputMode="decimal"
                        dir="ltr"
                        autoComplete="off"
                        disabled={!canLimit}
                        value={form.default_credit_limit}
                        onChange={(e) => set('default_credit_limit', e.target.value)}
                      />
                    </Field>
                  </SettingsCard>
                </>
              }
            />
            <FormBanner message={formMessage} />
            {canEdit && (
              <SaveBar
                buttons={
                  <button type="submit" className="btn btn--primary" disabled={busy}>
                    {busy ? t('salesSettings.saving') : t('salesSettings.save')}
                  </button>
                }
                status={saved ? { ok: true, text: t('salesSettings.saved') } : null}
              />
            )}
          </form>
        )}
      </div>
    </>
  );
}

registerScreen('/sell/settings', SalesSettingsScreen);
