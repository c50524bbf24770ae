// Debts from before the program, for one customer or one supplier: the
// recorded entries and the form that adds one. Shown only to users with
// opening_balances. One request key serves the form until an entry is
// recorded, so a retried or doubled click records it once.
import { useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Field, useFieldErrors, useRequestKey } from '../ui/form';
import { Badge, FormBanner, Money, Num, QueryState } from '../ui/page';
import { formatDate } from '../ui/format';
import { directionLabel, directionTone, directions, type Direction, type Party } from './customerLogic';

export interface OpeningBalance {
  key: string;
  as_of: string;
  direction: Direction;
  amount: number;
  paid: number;
  note: string;
}

// Everything an opening balance feeds: balances, statements, the set-up card.
const TOUCHED = [['opening-balances'], ['customers'], ['customer-statement'], ['suppliers'], ['supplier-statement'], ['wizard'], ['setup']];

export function OpeningBalanceCard({ party, id }: { party: Party; id: number }) {
  const me = useMe().data;
  if (!hasPermission(me, 'opening_balances')) return null;
  return <OpeningBalances party={party} id={id} />;
}

function OpeningBalances({ party, id }: { party: Party; id: number }) {
  const api = useApi();
  const qc = useQueryClient();
  const listPath = `/api/opening-balances${buildQuery(party === 'customer' ? { customer_id: id } : { supplier_id: id })}`;
  const list = useQuery({ queryKey: ['opening-balances', party, id], queryFn: () => api.get<OpeningBalance[]>(listPath) });
  const first = directions(party)[0];
  const [direction, setDirection] = useState<Direction>(first);
  const [amount, setAmount] = useState('');
  const [asOf, setAsOf] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [removeError, setRemoveError] = useState('');
  const { key, renew } = useRequestKey();
  const formRef = useRef<HTMLFormElement>(null);
  const { errorFor, formMessage } = useFieldErrors(error, formRef);
  const refresh = () => Promise.all(TOUCHED.map((k) => qc.invalidateQueries({ queryKey: k })));

  const add = async () => {
    setBusy(true);
    setError(null);
    try {
      await api.post(`/api/${party === 'customer' ? 'customers' : 'suppliers'}/${id}/opening`, { amount, as_of: asOf, note, direction }, { key });
      renew();
      setDirection(first);
      setAmount('');
      setAsOf('');
      setNote('');
      await refresh();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (entry: OpeningBalance) => {
    setRemoveError('');
    try {
      await api.del(`/api/opening-balances/${encodeURIComponent(entry.key)}`);
      await refresh();
    } catch (e) {
      setRemoveError(e instanceof Error ? e.message : String(e));
    }
  };

  const rows = list.data ?? [];
  return (
    <section className="card stack opening-card">
      <div>
        <h2>{t('opening.title')}</h2>
        <p className="muted">{party === 'customer' ? t('opening.customerText') : t('opening.supplierText')}</p>
      </div>
      <QueryState query={list} />
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('opening.col.asOf')}</th>
                <th>{t('opening.col.direction')}</th>
                <th className="cell-num">{t('opening.col.amount')}</th>
                {party === 'customer' && <th className="cell-num">{t('opening.col.paid')}</th>}
                <th>{t('opening.col.note')}</th>
                <th>
                  <span className="visually-hidden">{t('opening.col.actions')}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.key}>
                  <td>
                    <Num>{formatDate(r.as_of)}</Num>
                  </td>
                  <td>
                    <Badge tone={directionTone(party, r.direction)}>{directionLabel(party, r.direction)}</Badge>
                  </td>
                  <td className="cell-num">
                    <Money piasters={r.amount} />
                  </td>
                  {party === 'customer' && (
                    <td className="cell-num">
                      <Money piasters={r.paid} />
                    </td>
                  )}
                  <td>{r.note}</td>
                  <td>
                    {r.paid === 0 && (
                      <button type="button" className="btn btn--ghost btn--small" onClick={() => void remove(r)}>
                        {t('opening.remove')}
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {removeError && <small className="field__error" role="alert">{removeError}</small>}
      <form
        ref={formRef}
        className="stack"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <FormBanner message={formMessage} />
        <div className="fgrid">
          <Field name="direction" label={t('opening.direction')} error={errorFor('direction')}>
            <select className="input" value={direction} onChange={(e) => setDirection(e.target.value as Direction)}>
              {directions(party).map((d) => (
                <option key={d} value={d}>
                  {directionLabel(party, d)}
                </option>
              ))}
            </select>
          </Field>
          <Field name="amount" label={t('opening.amount')} error={errorFor('amount')}>
            <input className="input input--ltr" dir="ltr" inputMode="decimal" value={amount} onChange={(e) => setAmount(e.target.value)} />
          </Field>
          <Field name="as_of" label={t('opening.asOf')} hint={t('opening.asOfHint')} error={errorFor('as_of')}>
            <input
              className="input input--ltr"
              dir="ltr"
              inputMode="numeric"
              placeholder={t('opening.asOfPlaceholder')}
              value={asOf}
              onChange={(e) => setAsOf(e.target.value)}
            />
          </Field>
          <Field name="note" label={t('opening.note')} error={errorFor('note')}>
            <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
          </Field>
        </div>
        <div className="row">
          <button type="submit" className="btn btn--secondary" disabled={busy}>
            {busy ? t('common.saving') : t('opening.add')}
          </button>
        </div>
      </form>
    </section>
  );
}
