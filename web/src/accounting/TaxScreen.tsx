// Sales tax is prepared, not switched on: the rates, the status and the
// registration number, and the tax the period's net sales would hold.
import { useEffect, useState } from 'react';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { registerScreen } from '../layout/routes';
import { FiscalPeriodPicker, useFiscalStartMonth } from '../ui/accounting';
import { Field, fieldId, useSubmit } from '../ui/form';
import { formatRate } from '../ui/format';
import { Badge, ErrorBanner, FormBanner, LoadingLine, Money, PageHeader, QueryState } from '../ui/page';
import { InfoList, SaveBar, SettingsCard, TwoColumn } from '../ui/settings';
import { usePeriod } from './JournalScreen';
import { taxBody, taxForm, type TaxForm, type TaxSetup } from './erpLogic';
import { tx } from '../ui/isolate';

interface Estimate {
  rows: { category: string; net_sales: number; rate_bps: number; tax: number }[];
  net_sales: number;
  tax: number;
}

export function TaxScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe();
  const canWrite = hasPermission(me.data, 'manage_accounting');
  const startMonth = useFiscalStartMonth();
  const [period, setPeriod] = usePeriod();
  const setup = useQuery({ queryKey: ['tax', 'setup'], queryFn: () => api.get<TaxSetup>('/api/tax') });
  const path = `/api/tax/estimate${buildQuery({ from: period.from, to: period.to })}`;
  const estimate = useQuery({ queryKey: ['tax', 'estimate', path], queryFn: () => api.get<Estimate>(path), placeholderData: keepPreviousData });
  const [form, setForm] = useState<TaxForm | null>(null);
  const [saved, setSaved] = useState(false);
  const submit = useSubmit();
  useEffect(() => {
    if (!form && setup.data) setForm(taxForm(setup.data));
  }, [setup.data, form]);
  if (setup.isError) return <ErrorBanner error={setup.error} onRetry={() => void setup.refetch()} />;
  if (!form || !setup.data) return <LoadingLine />;
  const s = setup.data;
  const change = (f: TaxForm) => {
    setSaved(false);
    setForm(f);
  };
  const save = async () => {
    setSaved(false);
    await api.put('/api/tax', taxBody(s, form));
    void qc.invalidateQueries({ queryKey: ['tax'] });
    setSaved(true);
  };
  const e = estimate.data;
  return (
    <>
      <PageHeader title={t('tax.title')} helpId="accounting" />
      <form className="page-body stack" ref={submit.formRef} onSubmit={submit.onSubmit(save)} noValidate>
        <p className="muted">{t('tax.intro')}</p>
        <TwoColumn
          main={
            <SettingsCard title={t('tax.rates')} description={t('tax.ratesDesc')}>
              <Field name="default_rate" label={t('tax.defaultRate')} error={submit.errorFor('default_rate')}>
                <input className="input input--ltr" dir="ltr" inputMode="decimal" disabled={!canWrite} value={form.default_rate} onChange={(ev) => change({ ...form, default_rate: ev.target.value })} />
              </Field>
              {s.categories.length === 0 ? (
                <p className="muted">{t('tax.noCategories')}</p>
              ) : (
                <div className="table-wrap">
                  <table className="table">
                    <thead>
                      <tr>
                        <th>{t('tax.col.category')}</th>
                        <th>{t('tax.col.rate')}</th>
                      </tr>
                    </thead>
                    <tbody>
                      {s.categories.map((c, i) => {
                        const name = `categories.${i}.rate`;
                        const error = submit.errorFor(name);
                        return (
                          <tr key={c.id}>
                            <td>{c.name}</td>
                            <td>
                              <label htmlFor={fieldId(name)} className="visually-hidden">
                                {tx('tax.categoryRate', { name: c.name })}
                              </label>
                              <input
                                id={fieldId(name)}
                                name={name}
                                className="input input--small input--ltr"
                                dir="ltr"
                                inputMode="decimal"
                                placeholder={t('tax.followsDefault')}
                                disabled={!canWrite}
                                aria-invalid={error ? true : undefined}
                                value={form.rates[i]}
                                onChange={(ev) => change({ ...form, rates: form.rates.map((r, j) => (j === i ? ev.target.value : r)) })}
                              />
                              {error && <small className="field__error">{error}</small>}
                            </td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                </div>
              )}
            </SettingsCard>
          }
          side={
            <>
              <SettingsCard title={t('tax.status')}>
                <InfoList
                  items={[
                    { label: t('tax.status'), value: <Badge>{t('tax.off')}</Badge> },
                    { label: t('tax.registration'), value: s.registration_number || t('tax.unregistered') },
                  ]}
                />
                <p className="muted">{t('tax.note1')}</p>
                <p className="muted">{t('tax.note2')}</p>
              </SettingsCard>
              <SettingsCard id="tax-estimate" title={t('tax.estimate')} description={t('tax.estimateDesc')}>
                <FiscalPeriodPicker value={period} startMonth={startMonth} onChange={setPeriod} />
                <QueryState query={estimate} />
                {e && (
                  <div className="table-wrap">
                    <table className="table">
                      <thead>
                        <tr>
                          <th>{t('tax.col.category')}</th>
                          <th className="cell-num">{t('tax.col.netSales')}</th>
                          <th className="cell-num">{t('tax.col.estRate')}</th>
                          <th className="cell-num">{t('tax.col.tax')}</th>
                        </tr>
                      </thead>
                      <tbody>
                        {e.rows.map((r, i) => (
                          <tr key={i}>
                            <td>{r.category}</td>
                            <td className="cell-num">
                              <Money piasters={r.net_sales} />
                            </td>
                            <td className="cell-num num">{formatRate(r.rate_bps)}%</td>
                            <td className="cell-num">
                              <Money piasters={r.tax} />
                            </td>
                          </tr>
                        ))}
                      </tbody>
                      <tfoot>
                        <tr>
                          <td>
                            <strong>{t('tax.total')}</strong>
                          </td>
                          <td className="cell-num">
                            <Money piasters={e.net_sales} />
                          </td>
                          <td />
                          <td className="cell-num">
                            <strong>
                              <Money piasters={e.tax} currency />
                            </strong>
                          </td>
                        </tr>
                      </tfoot>
                    </table>
                  </div>
                )}
              </SettingsCard>
            </>
          }
        />
        <FormBanner message={submit.formMessage} />
        {canWrite && (
          <SaveBar
            buttons={
              <button type="submit" className="btn btn--primary" disabled={submit.busy}>
                {submit.busy ? t('common.saving') : t('tax.save')}
              </button>
            }
            status={saved ? { ok: true, text: t('tax.saved') } : null}
          />
        )}
      </form>
    </>
  );
}

registerScreen('/accounting/tax', TaxScreen);
