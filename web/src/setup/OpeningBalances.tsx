// The one-time page of debts from before the program: customers who owe the
// shop and suppliers the shop owes, typed in two tables and saved as one
// batch. Rows are sent as typed; the server creates the missing parties.
import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t, type TextKey } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Icon } from '../ui/icons';
import { fieldId, useRequestKey, useSubmit } from '../ui/form';
import { Banner, FormBanner, Money, PageHeader } from '../ui/page';
import { SettingsCard } from '../ui/settings';

type Row = Record<string, string>;

export const CUSTOMER_COLUMNS = ['name', 'phone', 'amount', 'as_of', 'note'] as const;
export const SUPPLIER_COLUMNS = ['name', 'amount', 'as_of', 'note'] as const;
const LTR = new Set(['phone', 'amount', 'as_of']);
// Each column as wide as what it holds: a mobile number's eleven digits and
// the date's example stay whole.
const WIDTH: Record<string, string> = { phone: 'input--phone', amount: 'input--small', as_of: 'input--dmy', name: 'opening-table__name' };

export function emptyRows(columns: readonly string[], n: number): Row[] {
  return Array.from({ length: n }, () => Object.fromEntries(columns.map((c) => [c, ''])));
}

interface BatchAnswer {
  customers: number;
  suppliers: number;
  new_customers: number;
  new_suppliers: number;
  total_customers: number;
  total_suppliers: number;
}

const TOUCHED = [['opening-balances'], ['customers'], ['customer-statement'], ['suppliers'], ['supplier-statement'], ['setup'], ['wizard']];

function Table({
  list,
  columns,
  rows,
  setRows,
  errorFor,
}: {
  list: 'customers' | 'suppliers';
  columns: readonly string[];
  rows: Row[];
  setRows: (r: Row[]) => void;
  errorFor: (f: string) => string | undefined;
}) {
  return (
    <div className="stack">
      <div className="table-wrap">
        <table className="table opening-table">
          <thead>
            <tr>
              {columns.map((c) => (
                <th key={c} id={`${list}-col-${c}`}>
                  {t(`openings.col.${c}` as TextKey)}
                </th>
              ))}
              <th>
                <span className="visually-hidden">{t('openings.remove')}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={i}>
                {columns.map((c) => {
                  const name = `${list}.${i}.${c}`;
                  const error = errorFor(name);
                  return (
                    <td key={c}>
                      <input
                        id={fieldId(name)}
                        name={name}
                        className={`input ${WIDTH[c] ?? ''}`}
                        aria-labelledby={`${list}-col-${c}`}
                        aria-invalid={error ? true : undefined}
                        aria-describedby={error ? `${fieldId(name)}-error` : undefined}
                        dir={LTR.has(c) ? 'ltr' : undefined}
                        inputMode={c === 'amount' ? 'decimal' : c === 'phone' ? 'tel' : undefined}
                        placeholder={c === 'as_of' ? t('opening.asOfPlaceholder') : undefined}
                        value={row[c]}
                        onChange={(e) => setRows(rows.map((r, j) => (j === i ? { ...r, [c]: e.target.value } : r)))}
                      />
                      {error && (
                        <small id={`${fieldId(name)}-error`} className="field__error">
                          {error}
                        </small>
                      )}
                    </td>
                  );
                })}
                <td>
                  <button
                    type="button"
                    className="icon-btn icon-btn--small"
                    aria-label={t('openings.remove')}
                    title={t('openings.remove')}
                    onClick={() => setRows(rows.filter((_, j) => j !== i))}
                  >
                    <Icon name="trash" size={16} />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="row">
        <button type="button" className="btn btn--secondary btn--small" onClick={() => setRows([...rows, ...emptyRows(columns, 1)])}>
          {t('openings.addRow')}
        </button>
      </div>
    </div>
  );
}

export function OpeningBalancesScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const [customers, setCustomers] = useState(() => emptyRows(CUSTOMER_COLUMNS, 3));
  const [suppliers, setSuppliers] = useState(() => emptyRows(SUPPLIER_COLUMNS, 2));
  const [done, setDone] = useState<BatchAnswer | null>(null);
  const { key } = useRequestKey();
  const { busy, run, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const save = onSubmit(async () => {
    const answer = await api.post<BatchAnswer>('/api/opening-balances/batch', { customers, suppliers }, { key });
    await Promise.all(TOUCHED.map((k) => qc.invalidateQueries({ queryKey: k })));
    setDone(answer);
  });
  const skip = () =>
    run(async () => {
      await api.post('/api/opening-balances/skip', {});
      await Promise.all([qc.invalidateQueries({ queryKey: ['setup'] }), qc.invalidateQueries({ queryKey: ['wizard'] })]);
      navigate('/');
    });
  return (
    <>
      <PageHeader title={t('openings.title')} helpId="customers" />
      <div className="page-body stack">
        <Link to="/">{t('openings.home')}</Link>
        {done ? (
          <>
            <Banner tone="success" icon="check">
              {t('openings.done', { customers: done.customers, suppliers: done.suppliers })}{' '}
              {t('openings.doneNew', { new_customers: done.new_customers, new_suppliers: done.new_suppliers })} (
              <Money piasters={done.total_customers} currency /> / <Money piasters={done.total_suppliers} currency />)
            </Banner>
            <div className="row">
              <Link to="/customers">{t('openings.customersLink')}</Link>
              <Link to="/">{t('openings.home')}</Link>
            </div>
          </>
        ) : (
          <form ref={formRef} noValidate onSubmit={save} className="stack">
            <p className="muted">{t('openings.text')}</p>
            <FormBanner message={formMessage} />
            <SettingsCard id="opening-customers" icon="people" title={t('openings.customers')}>
              {errorFor('customers') && <Banner tone="danger">{errorFor('customers')}</Banner>}
              <Table list="customers" columns={CUSTOMER_COLUMNS} rows={customers} setRows={setCustomers} errorFor={errorFor} />
            </SettingsCard>
            <SettingsCard id="opening-suppliers" icon="truck" title={t('openings.suppliers')}>
              {errorFor('suppliers') && <Banner tone="danger">{errorFor('suppliers')}</Banner>}
              <Table list="suppliers" columns={SUPPLIER_COLUMNS} rows={suppliers} setRows={setSuppliers} errorFor={errorFor} />
            </SettingsCard>
            <div className="row">
              <button type="submit" className="btn btn--primary btn--big" disabled={busy}>
                {busy ? t('common.saving') : t('openings.save')}
              </button>
              <button type="button" className="btn btn--ghost" disabled={busy} onClick={() => void skip()}>
                {t('openings.skip')}
              </button>
            </div>
          </form>
        )}
      </div>
    </>
  );
}

registerScreen('/setup/opening', OpeningBalancesScreen);
