// The shop's running costs of a period with their total; recording one goes
// through the shared expense dialog, deleting one is the owner's.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { useMe } from '../api/query';
import { t } from '../i18n';
import { registerScreen } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { PeriodToolbar, type DatePeriod } from '../ui/PeriodToolbar';
import { datePreset, formatMoneyWithCurrency, todayCairo } from '../ui/format';
import { Icon } from '../ui/icons';
import { Badge, Banner, EmptyState, Money, PageHeader, QueryState, Stat, When } from '../ui/page';
import { ExpenseDialog, type Expense } from './ExpenseDialog';

// What an added or deleted expense changes.
export const AFTER_EXPENSE = ['expenses', 'shifts', 'drawer', 'reports', 'dashboard', 'treasury'];

export function sourceBadge(source: string): { text: string; tone: 'warning' | 'neutral' } {
  return source === 'drawer' ? { text: t('expenses.source.drawer'), tone: 'warning' } : { text: t('expenses.source.treasury'), tone: 'neutral' };
}

export function ExpensesScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const owner = useMe().data?.user.role === 'owner';
  const [period, setPeriod] = useState<DatePeriod>(() => datePreset('month', todayCairo()));
  const [adding, setAdding] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const [deleting, setDeleting] = useState<Expense | null>(null);
  const [busy, setBusy] = useState(false);
  const list = useQuery({
    queryKey: ['expenses', period.from, period.to],
    queryFn: () => api.get<{ items: Expense[]; total: number }>(`/api/expenses${buildQuery({ from: period.from, to: period.to })}`),
  });
  const refresh = () => Promise.all(AFTER_EXPENSE.map((k) => qc.invalidateQueries({ queryKey: [k] })));
  const remove = async (e: Expense) => {
    setBusy(true);
    try {
      await api.del(`/api/expenses/${e.id}`);
      setStatus(null);
      await refresh();
    } catch (err) {
      setStatus({ ok: false, text: err instanceof Error ? err.message : String(err) });
    } finally {
      setBusy(false);
      setDeleting(null);
    }
  };
  const rows = list.data?.items ?? [];
  const addButton = (
    <button type="button" className="btn btn--primary" onClick={() => setAdding(true)}>
      {t('expenses.add')}
    </button>
  );
  return (
    <>
      <PageHeader title={t('expenses.title')} helpId="expenses" actions={addButton} />
      <div className="page-body stack expenses">
        <p className="muted">{t('expenses.intro')}</p>
        <PeriodToolbar id="expenses" value={period} onChange={setPeriod} presets={['month', 'last_month', 'last_30']} />
        {status && <Banner tone={status.ok ? 'success' : 'danger'} icon={status.ok ? 'check' : 'alert'}>{status.text}</Banner>}
        <QueryState query={list} />
        {list.data && (
          <div className="stats">
            <Stat label={t('expenses.total')} value={<Money piasters={list.data.total} currency />} />
          </div>
        )}
        {list.data && rows.length === 0 && <EmptyState icon="wallet" title={t('expenses.empty')} action={addButton} />}
        {rows.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('expenses.col.when')}</th>
                  <th>{t('expenses.col.category')}</th>
                  <th className="cell-num">{t('expenses.col.amount')}</th>
                  <th>{t('expenses.col.source')}</th>
                  <th>{t('expenses.col.user')}</th>
                  <th>{t('expenses.col.note')}</th>
                  {owner && <th />}
                </tr>
              </thead>
              <tbody>
                {rows.map((e) => {
                  const b = sourceBadge(e.source);
                  return (
                    <tr key={e.id}>
                      <td>
                        <When time={e.at} short />
                      </td>
                      <td>
                        <strong>{e.category}</strong>
                      </td>
                      <td className="cell-num">
                        <Money piasters={e.amount} />
                      </td>
                      <td>
                        <Badge tone={b.tone}>{b.text}</Badge>
                      </td>
                      <td>{e.user_name}</td>
                      <td>{e.note}</td>
                      {owner && (
                        <td className="cell-actions">
                          <button type="button" className="icon-btn icon-btn--danger" aria-label={t('expenses.delete')} title={t('expenses.delete')} onClick={() => setDeleting(e)}>
                            <Icon name="trash" size={18} />
                          </button>
                        </td>
                      )}
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {adding && (
        <ExpenseDialog
          defaultSource="treasury"
          onClose={() => setAdding(false)}
          onSaved={(e) => {
            setAdding(false);
            setStatus({ ok: true, text: t('expenses.added', { amount: formatMoneyWithCurrency(e.amount) }) });
            void refresh();
          }}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        title={t('expenses.deleteTitle')}
        text={t('expenses.deleteText')}
        confirmLabel={t('expenses.delete')}
        danger
        busy={busy}
        onConfirm={() => deleting && void remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </>
  );
}

registerScreen('/expenses', ExpensesScreen);
