// One customer: balance and limit, the credit invoices still owing with their
// age, old balances, purchase history, and receiving a payment.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, mayStand, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { FIRST_PAGE, kindTone, kindWord, movePage, pageQuery } from '../invoices/invoiceLogic';
import { Modal } from '../ui/Modal';
import { Field, Pager, useRequestKey, useSubmit } from '../ui/form';
import { formatMoneyWithCurrency, formatPlainMoney } from '../ui/format';
import { Badge, Banner, FormBanner, Money, Num, PageHeader, QueryState, WaitingPage, When } from '../ui/page';
import { InfoList, SettingsCard } from '../ui/settings';
import { CustomerForm } from './CustomerForm';
import { OpeningBalanceCard } from './OpeningBalanceCard';
import { AgingStats, BalanceBadge, ReminderButton, type Aging } from './CustomersScreen';
import { ageTone, availableCredit, balanceEntryWord, paymentDoneText, type Allocation, type Customer } from './customerLogic';
import { tx } from '../ui/isolate';

interface Card {
  customer: Customer;
  aging: Aging;
  open_invoices: { invoice_id: number | null; opening_id: number | null; number: number | null; completed_at: string; amount: number; paid: number; due: number; age_days: number; kind?: string }[];
}

interface PaymentDone {
  amount: number;
  balance_after: number;
  allocations: Allocation[];
}

export function CustomerScreen({ params }: RouteProps) {
  const api = useApi();
  const me = useMe().data;
  const id = Number(params.id);
  const card = useQuery({ queryKey: ['customer', id], queryFn: () => api.get<Card>(`/api/customers/${id}`) });
  const [editing, setEditing] = useState(false);
  const [paying, setPaying] = useState(false);
  const [done, setDone] = useState<PaymentDone | null>(null);
  const c = card.data?.customer;
  if (!card.data || !c) {
    return <WaitingPage title={t('customers.title')} helpId="customers" query={card} />;
  }
  const available = availableCredit(c.credit_limit, c.balance);
  const side = [
    { label: t('customerPage.phone'), value: <Num>{c.phone || '—'}</Num> },
    { label: t('customerPage.balance'), value: <BalanceBadge balance={c.balance} /> },
    {
      label: t('customerPage.limit'),
      value:
        c.credit_limit === null ? (
          t('customers.noLimit')
        ) : (
          <>
            <Money piasters={c.credit_limit} currency />
            {` · ${t('customerPage.available', { amount: formatMoneyWithCurrency(available ?? 0) })}`}
          </>
        ),
    },
    ...(c.note ? [{ label: t('customerPage.note'), value: <span className="pre-line">{c.note}</span> }] : []),
  ];
  const open = card.data.open_invoices;
  return (
    <>
      <PageHeader
        title={c.name}
        helpId="customers"
        actions={
          <>
            {hasPermission(me, 'manage_customers') && (
              <button type="button" className="btn btn--secondary" onClick={() => setEditing(true)}>
                {t('customerPage.edit')}
              </button>
            )}
            <Link className="btn btn--secondary" to={`/customers/${c.id}/statement`}>
              {t('customerPage.statement')}
            </Link>
            {hasPermission(me, 'receive_customer_payments') && (
              <button type="button" className="btn btn--primary" disabled={c.balance <= 0} onClick={() => setPaying(true)}>
                {t('customerPage.receive')}
              </button>
            )}
          </>
        }
      />
      <div className="page-body stack customer-page">
        <div className="row">
          <Link className="link-button back-link" to="/customers">
            {t('customerPage.all')}
          </Link>
        </div>
        {done && (
          <Banner tone="success" icon="check">
            {paymentDoneText(done)}
          </Banner>
        )}
        <div className="cols cols--narrow-side">
          <div className="stack">
            <SettingsCard id="customer-open" title={t('customerPage.open')}>
              {open.length === 0 ? (
                <p className="muted">{t('customerPage.allPaid')}</p>
              ) : (
                <div className="stack">
                  <AgingStats aging={card.data.aging} />
                  <div className="table-wrap">
                    <table className="table">
                      <thead>
                        <tr>
                          <th>{t('customerPage.col.invoice')}</th>
                          <th>{t('customerPage.col.date')}</th>
                          <th className="cell-num">{t('customerPage.col.credit')}</th>
                          <th className="cell-num">{t('customerPage.col.paid')}</th>
                          <th className="cell-num">{t('customerPage.col.due')}</th>
                          <th>{t('customerPage.col.age')}</th>
                        </tr>
                      </thead>
                      <tbody>
                        {open.map((d, i) => (
                          <tr key={i}>
                            <td>
                              {d.invoice_id != null ? (
                                <Link to={`/sell/invoices/${d.invoice_id}`}>
                                  <Num>{d.number}</Num>
                                </Link>
                              ) : (
                                balanceEntryWord(d.kind)
                              )}
                            </td>
                            <td>
                              <When time={d.completed_at} short />
                            </td>
                            <td className="cell-num">
                              <Money piasters={d.amount} />
                            </td>
                            <td className="cell-num">
                              <Money piasters={d.paid} />
                            </td>
                            <td className="cell-num">
                              <Money piasters={d.due} />
                            </td>
                            <td>
                              <Badge tone={ageTone(d.age_days)}>{t('customerPage.days', { n: d.age_days })}</Badge>
                            </td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                </div>
              )}
            </SettingsCard>
            <OpeningBalanceCard party="customer" id={c.id} />
            <Purchases customerId={c.id} />
          </div>
          <aside className="card stack">
            <InfoList items={side} />
            {c.balance > 0 && <ReminderButton customerId={c.id} />}
          </aside>
        </div>
      </div>
      {editing && <CustomerForm customer={c} onClose={() => setEditing(false)} onSaved={() => setEditing(false)} />}
      {paying && (
        <PaymentDialog
          customer={c}
          onClose={() => setPaying(false)}
          onDone={(p) => {
            setPaying(false);
            setDone(p);
          }}
        />
      )}
    </>
  );
}

function Purchases({ customerId }: { customerId: number }) {
  const api = useApi();
  const [page, setPage] = useState(FIRST_PAGE);
  const list = useQuery({
    queryKey: ['invoices', 'customer', customerId, page.page, page.before, page.after],
    queryFn: () =>
      api.get<{ items: { id: number; number: number; completed_at: string | null; created_at: string; kind: string; total: number; credit_amount: number }[]; page: number; per_page: number; total: number }>(
        `/api/invoices${buildQuery({ customer_id: customerId, ...pageQuery(page), per_page: 20 })}`,
      ),
  });
  const rows = list.data?.items ?? [];
  return (
    <SettingsCard id="customer-purchases" title={t('customerPage.purchases')}>
      <QueryState query={list} />
      {list.data && rows.length === 0 && <p className="muted">{t('customerPage.noPurchases')}</p>}
      {list.data && rows.length > 0 && (
        <>
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('customerPage.col.invoice')}</th>
                  <th>{t('customerPage.col.date')}</th>
                  <th>{t('customerPage.col.kind')}</th>
                  <th className="cell-num">{t('customerPage.col.total')}</th>
                  <th className="cell-num">{t('customerPage.col.credit')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <tr key={r.id} className="row--link" onClick={() => navigate(`/sell/invoices/${r.id}`)}>
                    <td>
                      <Link to={`/sell/invoices/${r.id}`} onClick={(e) => e.stopPropagation()}>
                        <Num>{r.number}</Num>
                      </Link>
                    </td>
                    <td>
                      <When time={r.completed_at ?? r.created_at} short />
                    </td>
                    <td>
                      <Badge tone={kindTone(r.kind)}>{kindWord(r.kind)}</Badge>
                    </td>
                    <td className="cell-num">
                      <Money piasters={r.total} />
                    </td>
                    <td className="cell-num">{r.credit_amount === 0 ? '—' : <Money piasters={r.credit_amount} />}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <Pager page={list.data.page} perPage={list.data.per_page || 20} total={list.data.total} onPage={(p) => setPage(movePage(list.data.page, p, rows))} />
        </>
      )}
    </SettingsCard>
  );
}

const PAY_METHODS = ['cash', 'card', 'wallet'] as const;

export function PaymentDialog({ customer, onClose, onDone }: { customer: Customer; onClose: () => void; onDone: (p: PaymentDone) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  // One key while the dialog is open: a doubled press records one payment.
  const { key } = useRequestKey();
  const [amount, setAmount] = useState('');
  const [method, setMethod] = useState<(typeof PAY_METHODS)[number]>('cash');
  const [note, setNote] = useState('');
  const save = useSubmit();
  const readAgain = () => {
    for (const root of ['customers', 'customer', 'invoices', 'shifts', 'drawer', 'customer-statement']) void qc.invalidateQueries({ queryKey: [root] });
  };
  const submit = save.onSubmit(async () => {
    let p: PaymentDone;
    try {
      p = await api.post<PaymentDone>(`/api/customers/${customer.id}/payments`, { amount, method, note }, { key });
    } catch (e) {
      // Answered with a failure, it may stand all the same: the customer's
      // balance and payments read again show it if it does.
      if (mayStand(e)) readAgain();
      throw e;
    }
    readAgain();
    onDone(p);
  });
  return (
    <Modal
      open
      title={t('customerPay.title')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="customer-pay" className="btn btn--primary" disabled={save.busy}>
            {save.busy ? t('common.saving') : t('customerPay.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="customer-pay" ref={save.formRef} className="form stack" onSubmit={submit} noValidate>
        <p>
          <span>{tx('customerPay.owes', { name: customer.name })}</span> <strong><Money piasters={customer.balance} currency /></strong>
        </p>
        <Field name="customer-pay-amount" label={t('customerPay.amount')} hint={t('customerPay.hint')} error={save.errorFor('amount')}>
          <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={amount} onChange={(e) => setAmount(e.target.value)} />
        </Field>
        <div>
          <button type="button" className="chip" onClick={() => setAmount(formatPlainMoney(customer.balance))}>
            {t('customerPay.all', { amount: formatMoneyWithCurrency(customer.balance) })}
          </button>
        </div>
        <div className="field">
          <span id="customer-pay-method">{t('customerPay.how')}</span>
          <div className="segmented" role="group" aria-labelledby="customer-pay-method">
            {PAY_METHODS.map((m) => (
              <button key={m} type="button" aria-pressed={method === m} onClick={() => setMethod(m)}>
                {t(`statement.method.${m}`)}
              </button>
            ))}
          </div>
          {save.errorFor('method') && <small className="field__error">{save.errorFor('method')}</small>}
        </div>
        <Field name="customer-pay-note" label={t('customerPay.note')} error={save.errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={save.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/customers/:id', CustomerScreen);
