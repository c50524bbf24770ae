// Goods that arrive before their invoice: the receive form (no prices, the
// goods sell at once) and the completion of a receipt into a purchase.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { MoneySourceChoice, type MoneySource } from '../ui/MoneySource';
import { Field, IdSelect, SubmitButton, useRequestKey, useSubmit } from '../ui/form';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader, QueryState, When } from '../ui/page';
import { formatDate, variantLabel, formatCount } from '../ui/format';
import { markProductsStale } from '../products/cache';
import { DiscountFields, LineQtyField, LineSearch, NoteField, RemoveLineButton } from './PurchaseForm';
import type { Purchase } from './PurchasePage';
import { addReceiveLine, receiptLineTotal, receiptSubtotal, startingCost, type GoodsReceipt, type ReceiveLine } from './receiptLogic';
import { Joined } from '../ui/isolate';

export function ReceiveScreen() {
  const me = useMe().data;
  const may = hasPermission(me, 'receive_goods') || hasPermission(me, 'manage_purchases');
  return (
    <>
      <PageHeader
        title={t('receive.title')}
        helpId="purchases"
        actions={
          <Link className="btn btn--ghost" to="/stock">
            {t('receive.back')}
          </Link>
        }
      />
      <div className="page-body">
        {!me && <LoadingLine />}
        {me && !may && <EmptyState icon="lock" text={t('receive.noRight')} />}
        {me && may && <ReceiveForm />}
      </div>
    </>
  );
}

function ReceiveForm() {
  const api = useApi();
  const qc = useQueryClient();
  const { key, renew } = useRequestKey();
  const suppliers = useQuery({ queryKey: ['receipts', 'suppliers'], queryFn: () => api.get<{ id: number; name: string }[]>('/api/receipts/suppliers') });
  const [supplierId, setSupplierId] = useState<number | null>(null);
  const [ref, setRef] = useState('');
  const [note, setNote] = useState('');
  const [lines, setLines] = useState<ReceiveLine[]>([]);
  const [done, setDone] = useState<GoodsReceipt | null>(null);
  const save = useSubmit();

  const submit = save.onSubmit(async () => {
    const body = {
      supplier_id: supplierId,
      supplier_ref: ref,
      note,
      lines: lines.map((l) => ({ variant_id: l.row.variant_id, qty: l.qty, expiry: l.expiry, batch_no: l.batch_no })),
    };
    const made = await api.post<GoodsReceipt>('/api/receipts', body, { key });
    await markProductsStale(qc);
    void qc.invalidateQueries({ queryKey: ['receipts'] });
    setDone(made);
  });

  const again = () => {
    setLines([]);
    setRef('');
    setNote('');
    renew();
    setDone(null);
  };

  if (done) {
    return (
      <div className="stack form form--wide">
        <Banner tone="success" icon="check">
          {t('receive.done', { number: done.number })}
        </Banner>
        <div className="form__actions">
          <button type="button" className="btn btn--primary" onClick={again}>
            {t('receive.again')}
          </button>
        </div>
      </div>
    );
  }

  const update = (k: number, patch: Partial<ReceiveLine>) => setLines((ls) => ls.map((l) => (l.key === k ? { ...l, ...patch } : l)));
  return (
    <form ref={save.formRef} className="form form--wide stack" onSubmit={submit}>
      <p className="muted">{t('receive.intro')}</p>
      <FormBanner message={save.formMessage} />
      <section className="card form-grid">
        {suppliers.data && suppliers.data.length === 0 && <Banner tone="warning">{t('receive.noSuppliers')}</Banner>}
        {suppliers.isError && <ErrorBanner error={suppliers.error} onRetry={() => void suppliers.refetch()} />}
        <Field name="supplier_id" label={t('receive.supplier')} error={save.errorFor('supplier_id')}>
          <IdSelect entries={suppliers.data ?? []} value={supplierId} emptyLabel={t('purchaseForm.pickSupplier')} onChange={setSupplierId} />
        </Field>
        <Field name="supplier_ref" label={t('receive.ref')} error={save.errorFor('supplier_ref')}>
          <input className="input input--ltr" dir="ltr" value={ref} onChange={(e) => setRef(e.target.value)} />
        </Field>
      </section>
      <section className="card stack" aria-label={t('receive.items')}>
        <h2>{t('receive.items')}</h2>
        <LineSearch id="receive-line-search" label={t('receive.search')} showCost={false} onAdd={(row) => setLines((ls) => addReceiveLine(ls, row))} />
        {save.errorFor('lines') && <Banner tone="danger">{save.errorFor('lines')}</Banner>}
        {lines.length === 0 ? (
          <p className="muted">{t('receive.noLines')}</p>
        ) : (
          <div className="table-wrap table-wrap--apart">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('receive.col.item')}</th>
                  <th>{t('receive.col.qty')}</th>
                  <th>{t('receive.col.expiry')}</th>
                  <th>{t('receive.col.batch')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {lines.map((l, i) => {
                  const item = variantLabel(l.row);
                  return (
                    <tr key={l.key}>
                      <td>
                        {item}
                        {save.errorFor(`lines.${i}.variant_id`) && <small className="field__error cell-sub">{save.errorFor(`lines.${i}.variant_id`)}</small>}
                      </td>
                      <td>
                        <LineQtyField index={i} item={item} value={l.qty} onChange={(qty) => update(l.key, { qty })} error={save.errorFor(`lines.${i}.qty`)} />
                      </td>
                      <td>
                        <Field name={`lines.${i}.expiry`} label={t('purchaseForm.expiryOf', { item })} hideLabel error={save.errorFor(`lines.${i}.expiry`)}>
                          <input
                            className="input input--date input--ltr"
                            dir="ltr"
                            placeholder={l.row.has_expiry ? '12/2027' : undefined}
                            title={t('receive.expiryHint')}
                            value={l.expiry}
                            onChange={(e) => update(l.key, { expiry: e.target.value })}
                          />
                        </Field>
                      </td>
                      <td>
                        <Field name={`lines.${i}.batch_no`} label={t('receive.batchOf', { item })} hideLabel error={save.errorFor(`lines.${i}.batch_no`)}>
                          <input className="input input--small input--ltr" dir="ltr" value={l.batch_no} onChange={(e) => update(l.key, { batch_no: e.target.value })} />
                        </Field>
                      </td>
                      <td>
                        <RemoveLineButton onClick={() => setLines((ls) => ls.filter((x) => x.key !== l.key))} />
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </section>
      <section className="card stack">
        <NoteField value={note} onChange={setNote} error={save.errorFor('note')} />
      </section>
      <div className="form__actions">
        <SubmitButton busy={save.busy} label={t('receive.submit')} />
      </div>
    </form>
  );
}

// The address of the purchase a receipt became, under that invoice's name.
function PurchaseLink({ id }: { id: number }) {
  const api = useApi();
  const p = useQuery({ queryKey: ['purchases', 'one', String(id)], queryFn: () => api.get<Purchase>(`/api/purchases/${id}`) });
  return (
    <Link className="btn btn--primary" to={`/purchases/${id}`}>
      {p.data ? t('purchasePage.title', { number: p.data.number }) : t('receiptComplete.openPurchase')}
    </Link>
  );
}

export function ReceiptCompleteScreen({ params }: RouteProps) {
  const api = useApi();
  const receipt = useQuery({ queryKey: ['receipts', 'one', params.id], queryFn: () => api.get<GoodsReceipt>(`/api/receipts/${encodeURIComponent(params.id)}`) });
  const g = receipt.data;
  return (
    <>
      <PageHeader
        title={g ? t('receiptComplete.title', { number: g.number }) : t('purchases.tab.receipts')}
        helpId="purchases"
        actions={
          <Link className="btn btn--ghost" to="/purchases?tab=receipts">
            {t('purchaseForm.back')}
          </Link>
        }
      />
      <div className="page-body stack">
        <QueryState query={receipt} />
        {g && (
          <>
            <p className="muted">
              <Joined parts={[g.supplier_name, g.user_name]} />
              {'\u00a0— '}
              <When time={g.received_at} />
            </p>
            <p>{t('receiptComplete.intro')}</p>
            {g.purchase_id !== null ? (
              <div className="form__actions">
                <PurchaseLink id={g.purchase_id} />
              </div>
            ) : (
              <CompleteForm receipt={g} />
            )}
          </>
        )}
      </div>
    </>
  );
}

const TOUCHED = ['receipts', 'purchases', 'suppliers', 'supplier', 'supplier-statement', 'reports', 'drawer', 'shifts'];

function CompleteForm({ receipt }: { receipt: GoodsReceipt }) {
  const api = useApi();
  const qc = useQueryClient();
  const { key } = useRequestKey();
  const [ref, setRef] = useState(receipt.supplier_ref ?? '');
  const [date, setDate] = useState('');
  const [costs, setCosts] = useState<string[]>(() => receipt.lines.map((l) => startingCost(l.cost)));
  const [discountKind, setDiscountKind] = useState<'amount' | 'percent'>('amount');
  const [discount, setDiscount] = useState('');
  const [paid, setPaid] = useState('');
  const [source, setSource] = useState<MoneySource | null>(null);
  const [note, setNote] = useState('');
  const save = useSubmit();

  const submit = save.onSubmit(async () => {
    const body = {
      supplier_ref: ref,
      invoice_date: date,
      unit_costs: costs,
      discount: { kind: discountKind, value: discount },
      paid_now: paid,
      paid_source: paid.trim() === '' ? null : source,
      note,
    };
    const made = await api.post<{ id: number }>(`/api/receipts/${receipt.id}/complete`, body, { key });
    await markProductsStale(qc);
    for (const root of TOUCHED) void qc.invalidateQueries({ queryKey: [root] });
    navigate(`/purchases/${made.id}?saved=1`, { replace: true });
  });

  return (
    <form ref={save.formRef} className="form form--wide stack" onSubmit={submit}>
      <FormBanner message={save.formMessage} />
      <section className="card form-grid">
        <Field name="supplier_ref" label={t('purchaseForm.ref')} error={save.errorFor('supplier_ref')}>
          <input className="input input--ltr" dir="ltr" value={ref} onChange={(e) => setRef(e.target.value)} />
        </Field>
        <Field name="invoice_date" label={t('purchaseForm.date')} hint={t('purchaseForm.dateHint')} error={save.errorFor('invoice_date')}>
          <input className="input" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
        </Field>
      </section>
      <section className="card stack" aria-label={t('purchaseForm.items')}>
        {save.errorFor('lines') && <Banner tone="danger">{save.errorFor('lines')}</Banner>}
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('receive.col.item')}</th>
                <th className="cell-num">{t('receive.col.qty')}</th>
                <th>{t('receive.col.expiry')}</th>
                <th>{t('receive.col.batch')}</th>
                <th>{t('receiptComplete.col.cost')}</th>
                <th className="cell-num">{t('purchaseForm.col.total')}</th>
              </tr>
            </thead>
            <tbody>
              {receipt.lines.map((l, i) => {
                const item = variantLabel(l);
                return (
                  <tr key={l.id}>
                    <td>
                      {item}
                      {l.sold > 0 && (
                        <div className="cell-sub">
                          <Badge tone="warning">{t('receiptComplete.soldBefore', { sold: l.sold })}</Badge>
                        </div>
                      )}
                    </td>
                    <td className="cell-num">
                      <Num>{formatCount(l.qty)}</Num>
                    </td>
                    <td>
                      <Num>{l.expiry_date ? formatDate(l.expiry_date) : '—'}</Num>
                    </td>
                    <td>
                      <Num>{l.batch_no || '—'}</Num>
                    </td>
                    <td>
                      <Field name={`lines.${i}.unit_cost`} label={t('purchaseForm.costOf', { item })} hideLabel error={save.errorFor(`lines.${i}.unit_cost`)}>
                        <input
                          className="input input--small input--ltr"
                          dir="ltr"
                          inputMode="decimal"
                          value={costs[i]}
                          onChange={(e) => setCosts((cs) => cs.map((c, j) => (j === i ? e.target.value : c)))}
                        />
                      </Field>
                    </td>
                    <td className="cell-num">
                      <Money piasters={receiptLineTotal(costs[i], l.qty)} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>
      <section className="card stack">
        <DiscountFields kind={discountKind} onKind={setDiscountKind} value={discount} onValue={setDiscount} error={save.errorFor('discount.value')} />
        <p>
          <strong>{t('purchaseForm.subtotal')}:</strong> <Money piasters={receiptSubtotal(receipt.lines, costs)} currency />
        </p>
      </section>
      <section className="card stack">
        <Field name="paid_now" label={t('purchaseForm.paidNow')} hint={t('purchaseForm.paidNowHint')} error={save.errorFor('paid_now')}>
          <input className="input input--ltr" dir="ltr" inputMode="decimal" value={paid} onChange={(e) => setPaid(e.target.value)} />
        </Field>
        {paid.trim() !== '' && <MoneySourceChoice label={t('purchaseForm.paidFrom')} value={source} onChange={setSource} error={save.errorFor('paid_source')} name="paid_source" />}
        <NoteField value={note} onChange={setNote} error={save.errorFor('note')} />
      </section>
      <div className="form__actions">
        <SubmitButton busy={save.busy} label={t('receiptComplete.submit')} />
      </div>
    </form>
  );
}

registerScreen('/stock/receive', ReceiveScreen);
registerScreen('/purchases/receipts/:id', ReceiptCompleteScreen);
