// One supplier's account: balance, statement, old balances, their invoices
// and returns, and the actions to edit, pay, buy from or return to them.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { Modal } from '../ui/Modal';
import { MoneySourceChoice, type MoneySource } from '../ui/MoneySource';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { Badge, EmptyState, FormBanner, Money, Num, PageHeader, QueryState, WaitingPage, When } from '../ui/page';
import { formatMoneyWithCurrency, formatPlainMoney } from '../ui/format';
import { OpeningBalanceCard } from '../customers/OpeningBalanceCard';
import { PurchasesBlock, ReturnsBlock, SupplierDialog, type Supplier } from './PurchasesScreen';
import { balanceBadge, statementText, type StatementEntry } from './purchaseLogic';
import { tx } from '../ui/isolate';

export function SupplierPage({ params }: RouteProps) {
  const api = useApi();
  const me = useMe().data;
  const id = Number(params.id);
  const supplier = useQuery({ queryKey: ['supplier', params.id], queryFn: () => api.get<Supplier>(`/api/suppliers/${encodeURIComponent(params.id)}`) });
  const statement = useQuery({
    queryKey: ['supplier-statement', params.id],
    queryFn: () => api.get<{ entries: StatementEntry[] }>(`/api/suppliers/${encodeURIComponent(params.id)}/statement`),
  });
  const [editing, setEditing] = useState(false);
  const [paying, setPaying] = useState(false);
  const manages = hasPermission(me, 'manage_purchases');
  const mayPay = manages || hasPermission(me, 'pay_suppliers');
  const s = supplier.data;
  const back = (
    <Link className="btn btn--ghost" to="/purchases?tab=suppliers">
      {t('supplierPage.back')}
    </Link>
  );
  if (!s) {
    return <WaitingPage title={t('purchases.tab.suppliers')} helpId="purchases" actions={back} query={supplier} />;
  }
  const badge = balanceBadge(s.balance);
  const entries = statement.data?.entries ?? [];
  return (
    <>
      <PageHeader
        title={s.name}
        helpId="purchases"
        actions={
          <>
            {back}
            {manages && (
              <>
                <button type="button" className="btn btn--secondary" onClick={() => setEditing(true)}>
                  {t('supplierPage.edit')}
                </button>
                <Link className="btn btn--secondary" to={`/purchases/returns/new?supplier=${s.id}`}>
                  {t('supplierPage.returnGoods')}
                </Link>
                <Link className="btn btn--secondary" to={`/purchases/new?supplier=${s.id}`}>
                  {t('supplierPage.buy')}
                </Link>
              </>
            )}
            {mayPay && (
              <button type="button" className="btn btn--primary" disabled={s.balance <= 0} onClick={() => setPaying(true)}>
                {t('supplierPage.pay')}
              </button>
            )}
          </>
        }
      />
      <div className="page-body stack">
        <div className="cols cols--narrow-side">
          <section className="card stack" aria-label={t('supplierPage.statement')}>
            <h2>{t('supplierPage.statement')}</h2>
            <QueryState query={statement} />
            {statement.data && entries.length === 0 && <EmptyState text={t('supplierPage.noEntries')} />}
            {entries.length > 0 && (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('supplierPage.col.date')}</th>
                      <th>{t('supplierPage.col.what')}</th>
                      <th className="cell-num">{t('supplierPage.col.debit')}</th>
                      <th className="cell-num">{t('supplierPage.col.credit')}</th>
                      <th className="cell-num">{t('supplierPage.col.balance')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {entries.map((e, i) => (
                      <tr key={i}>
                        <td>
                          <When time={e.at} short />
                        </td>
                        <td>{e.kind === 'purchase' && e.ref_id ? <Link to={`/purchases/${e.ref_id}`}>{statementText(e)}</Link> : statementText(e)}</td>
                        <td className="cell-num">{e.debit !== 0 && <Money piasters={e.debit} />}</td>
                        <td className="cell-num">{e.credit !== 0 && <Money piasters={e.credit} />}</td>
                        <td className="cell-num">
                          <Money piasters={e.balance} />
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </section>
          <aside className="card stack">
            <div>
              <div className="muted">{t('supplierPage.balance')}</div>
              <Badge tone={badge.tone}>{badge.text}</Badge>
            </div>
            {s.phone && (
              <div>
                <div className="muted">{t('supplierPage.phone')}</div>
                <Num>{s.phone}</Num>
              </div>
            )}
            {s.note && (
              <div>
                <div className="muted">{t('supplierPage.note')}</div>
                <p className="pre-line">{s.note}</p>
              </div>
            )}
          </aside>
        </div>
        <OpeningBalanceCard party="supplier" id={id} />
        <h2>{t('supplierPage.purchases')}</h2>
        <PurchasesBlock supplierId={id} />
        <h2>{t('supplierPage.returns')}</h2>
        <ReturnsBlock supplierId={id} />
      </div>
      <SupplierDialog open={editing} supplier={s} onClose={() => setEditing(false)} />
      {paying && <PaymentDialog supplier={s} onClose={() => setPaying(false)} />}
    </>
  );
}

function PaymentDialog({ supplier, onClose }: { supplier: Supplier; onClose: () => void }) {
  const api = useApi();
  const qc = useQueryClient();
  // One key while the dialog is open: a doubled press pays once.
  const { key } = useRequestKey();
  const [amount, setAmount] = useState('');
  const [source, setSource] = useState<MoneySource | null>(null);
  const [note, setNote] = useState('');
  const save = useSubmit();
  const submit = save.onSubmit(async () => {
    await api.post(`/api/suppliers/${supplier.id}/payments`, { amount, source, note }, { key });
    for (const root of ['suppliers', 'supplier', 'supplier-statement', 'drawer', 'shifts', 'treasury']) await qc.invalidateQueries({ queryKey: [root] });
    onClose();
  });
  return (
    <Modal
      open
      title={t('supplierPay.title')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="supplier-pay" className="btn btn--primary" disabled={save.busy}>
            {save.busy ? t('common.saving') : t('supplierPay.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="supplier-pay" ref={save.formRef} className="form stack" onSubmit={submit}>
        <p>
          {tx('supplierPay.due', { name: supplier.name })} <Money piasters={supplier.balance} currency />
        </p>
        <FormBanner message={save.formMessage} />
        <Field name="supplier-pay-amount" label={t('supplierPay.amount')} error={save.errorFor('amount')}>
          <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={amount} onChange={(e) => setAmount(e.target.value)} />
        </Field>
        <div>
          <button type="button" className="chip" onClick={() => setAmount(formatPlainMoney(supplier.balance))}>
            {t('supplierPay.all', { amount: formatMoneyWithCurrency(supplier.balance) })}
          </button>
        </div>
        <MoneySourceChoice label={t('supplierPay.from')} value={source} onChange={setSource} error={save.errorFor('source')} />
        <Field name="supplier-pay-note" label={t('supplierPay.note')} error={save.errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}

registerScreen('/purchases/suppliers/:id', SupplierPage);
