// Writing a manual entry, new or a draft being edited, saved as a draft or
// posted. The indicator only informs: the server decides on the balance.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { AccountPicker, CostCenterSelect } from '../ui/accounting';
import type { Account } from '../ui/accountingLogic';
import { Field, fieldId, useSubmit } from '../ui/form';
import { todayCairo } from '../ui/format';
import { Banner, ErrorBanner, FormBanner, LoadingLine, Money, PageHeader } from '../ui/page';
import { CardFoot, SettingsCard } from '../ui/settings';
import { balanceIndicator, emptyLine, linesFromEntry, typeAmount, type EntryDetail, type ManualLine } from './journalLogic';

export function ManualEntryScreen({ params }: RouteProps) {
  const api = useApi();
  const qc = useQueryClient();
  const editing = params.id !== undefined;
  const accounts = useQuery({ queryKey: ['accounting', 'accounts'], queryFn: () => api.get<Account[]>('/api/accounting/accounts') });
  const entry = useQuery({
    queryKey: ['accounting', 'entry', Number(params.id)],
    enabled: editing,
    queryFn: () => api.get<EntryDetail>(`/api/accounting/journal/${params.id}`),
  });
  const [date, setDate] = useState(todayCairo);
  const [memo, setMemo] = useState('');
  const [lines, setLines] = useState<ManualLine[]>(() => [emptyLine(), emptyLine()]);
  const [filled, setFilled] = useState(!editing);
  const submit = useSubmit();
  const { errorFor, formMessage } = submit;

  // Filled from the draft once; later reads never overwrite what is typed.
  useEffect(() => {
    if (filled || !entry.data) return;
    setDate(entry.data.entry.date);
    setMemo(entry.data.entry.memo);
    setLines(linesFromEntry(entry.data.lines));
    setFilled(true);
  }, [entry.data, filled]);

  const failed = accounts.isError ? accounts : entry.isError ? entry : null;
  if (failed) return <ErrorBanner error={failed.error} onRetry={() => void failed.refetch()} />;
  if (!accounts.data || !filled) return <LoadingLine />;
  const byId = new Map(accounts.data.map((a) => [a.id, a]));
  const indicator = balanceIndicator(lines);
  const setLine = (i: number, l: ManualLine) => setLines((ls) => ls.map((x, j) => (j === i ? l : x)));

  const send = (post: boolean) => async () => {
    const body = { date, memo, lines, post };
    if (editing) await api.put(`/api/accounting/journal/${params.id}`, body);
    else await api.post('/api/accounting/journal', body);
    void qc.invalidateQueries({ queryKey: ['accounting'] });
    navigate('/accounting/journal');
  };

  return (
    <>
      <PageHeader title={t('manual.title')} helpId="accounting" />
      <div className="page-body stack">
        <Link to="/accounting/journal" className="btn btn--ghost">
          {t('journal.title')}
        </Link>
        <form ref={submit.formRef} onSubmit={submit.onSubmit(send(true))} noValidate>
          <SettingsCard title={t('manual.title')} description={t('manual.desc')}>
            <div className="form-grid">
              <Field name="date" label={t('manual.date')} error={errorFor('date')}>
                <input className="input" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
              </Field>
              <Field name="memo" label={t('manual.memo')} hint={t('manual.memoHint')} error={errorFor('memo')}>
                <input className="input" value={memo} onChange={(e) => setMemo(e.target.value)} />
              </Field>
            </div>
            <div className="table-wrap">
              <table className="table entry-lines">
                <thead>
                  <tr>
                    <th>{t('journal.col.account')}</th>
                    <th>{t('journal.col.debit')}</th>
                    <th>{t('journal.col.credit')}</th>
                    <th>{t('journal.col.lineMemo')}</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {lines.map((l, i) => {
                    const err = (f: string) => errorFor(`lines.${i}.${f}`);
                    const cell = (f: string, input: React.ReactElement<Record<string, unknown>>) => (
                      <div className="field">
                        {input}
                        {err(f) && (
                          <small id={`${fieldId(`lines.${i}.${f}`)}-error`} className="field__error">
                            {err(f)}
                          </small>
                        )}
                      </div>
                    );
                    const aria = (f: string, label: string) => ({
                      id: fieldId(`lines.${i}.${f}`),
                      'aria-label': `${label} ${i + 1}`,
                      'aria-invalid': err(f) ? true : undefined,
                      'aria-describedby': err(f) ? `${fieldId(`lines.${i}.${f}`)}-error` : undefined,
                    });
                    return (
                      <tr key={i}>
                        <td>
                          {cell(
                            'account_id',
                            <AccountPicker accounts={accounts.data} value={l.account_id} onChange={(account_id) => setLine(i, { ...l, account_id })} {...aria('account_id', t('journal.col.account'))} />,
                          )}
                        </td>
                        <td>
                          {cell(
                            'debit',
                            <input className="input input--ltr" dir="ltr" inputMode="decimal" value={l.debit} onChange={(e) => setLine(i, typeAmount(l, 'debit', e.target.value))} {...aria('debit', t('journal.col.debit'))} />,
                          )}
                        </td>
                        <td>
                          {cell(
                            'credit',
                            <input className="input input--ltr" dir="ltr" inputMode="decimal" value={l.credit} onChange={(e) => setLine(i, typeAmount(l, 'credit', e.target.value))} {...aria('credit', t('journal.col.credit'))} />,
                          )}
                        </td>
                        <td>
                          {cell('memo', <input className="input" value={l.memo} onChange={(e) => setLine(i, { ...l, memo: e.target.value })} {...aria('memo', t('journal.col.lineMemo'))} />)}
                          {l.account_id !== null && byId.get(l.account_id)?.kind === 'expense' && (
                            <CostCenterSelect value={l.cost_center_id} onChange={(cost_center_id) => setLine(i, { ...l, cost_center_id })} error={err('cost_center_id')} />
                          )}
                        </td>
                        <td>
                          <button type="button" className="btn btn--ghost btn--small" disabled={lines.length <= 2} onClick={() => setLines((ls) => ls.filter((_, j) => j !== i))}>
                            {t('manual.removeLine')}
                          </button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
                <tfoot>
                  <tr>
                    <td>
                      <strong>{t('journal.total')}</strong>{' '}
                      <strong className={indicator.balanced ? 'text-success' : 'text-danger'} role="status">
                        {indicator.text}
                      </strong>
                    </td>
                    <td>
                      <strong>
                        <Money piasters={indicator.debit} />
                      </strong>
                    </td>
                    <td>
                      <strong>
                        <Money piasters={indicator.credit} />
                      </strong>
                    </td>
                    <td colSpan={2} />
                  </tr>
                </tfoot>
              </table>
            </div>
            <div>
              <button type="button" className="btn btn--secondary" onClick={() => setLines((ls) => [...ls, emptyLine()])}>
                {t('manual.addLine')}
              </button>
            </div>
            {errorFor('lines') && <Banner tone="danger">{errorFor('lines')}</Banner>}
            <FormBanner message={formMessage} />
            <CardFoot
              buttons={
                <>
                  <button type="submit" className="btn btn--primary" disabled={submit.busy}>
                    {t('manual.post')}
                  </button>
                  <button type="button" className="btn btn--secondary" disabled={submit.busy} onClick={() => void submit.run(send(false))}>
                    {t('manual.draft')}
                  </button>
                </>
              }
            />
          </SettingsCard>
        </form>
      </div>
    </>
  );
}

registerScreen('/accounting/journal/new', ManualEntryScreen);
registerScreen('/accounting/journal/:id/edit', ManualEntryScreen);
