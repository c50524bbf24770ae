// A new purchase invoice: supplier, lines with cost and expiry, discount and
// what was paid. The address may pre-fill the supplier, the lines
// (items=id:qty[:cost]) and the purchase order it receives.
import { useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link, navigate, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { MoneySourceChoice, type MoneySource } from '../ui/MoneySource';
import { Field, IdSelect, SearchBox, useRequestKey, useSubmit } from '../ui/form';
import { Badge, Banner, FormBanner, LoadingLine, Money, Num, PageHeader } from '../ui/page';
import { formatPlainMoney, variantLabel } from '../ui/format';
import { Icon } from '../ui/icons';
import type { VariantRow } from '../ui/variant';
import { markProductsStale } from '../products/cache';
import { parseItemsPrefill, purchaseLineTotal, type PrefillItem } from './purchaseLogic';
import type { Supplier } from './PurchasesScreen';

export interface FormLine {
  key: number;
  row: VariantRow;
  qty: string;
  unit_cost: string;
  expiry: string;
}

function lastCost(v: VariantRow): string {
  return v.cost === undefined || v.cost === null ? '' : formatPlainMoney(v.cost);
}

// Lines of the items= prefill: the given quantity and cost (else the last
// cost), in the address's order, for the rows the server found.
export function prefillLines(items: PrefillItem[], rows: VariantRow[]): FormLine[] {
  const byId = new Map(rows.map((r) => [r.variant_id, r]));
  const out: FormLine[] = [];
  for (const it of items) {
    const row = byId.get(it.variant_id);
    if (!row) continue;
    out.push({ key: out.length + 1, row, qty: String(it.qty), unit_cost: it.cost === null ? lastCost(row) : formatPlainMoney(it.cost), expiry: '' });
  }
  return out;
}

// Everything a purchase feeds.
const TOUCHED = ['purchases', 'suppliers', 'supplier', 'supplier-statement', 'supplier-returns', 'stock-returned', 'drawer', 'shifts', 'receipts', 'purchase-orders'];

export function PurchaseForm() {
  const api = useApi();
  const qc = useQueryClient();
  const loc = useLocation();
  const params = new URLSearchParams(loc.search);
  const [prefill] = useState(() => ({
    supplier: Number(params.get('supplier')) > 0 ? Number(params.get('supplier')) : null,
    items: parseItemsPrefill(params.get('items')),
    order: Number(params.get('order')) > 0 ? Number(params.get('order')) : null,
  }));
  const { key } = useRequestKey();
  const suppliers = useQuery({ queryKey: ['suppliers', 'all'], queryFn: () => api.get<Supplier[]>('/api/suppliers') });
  const prefillRows = useQuery({
    queryKey: ['variant-rows', 'prefill', prefill.items.map((i) => i.variant_id).join(',')],
    queryFn: () => api.post<VariantRow[]>('/api/variants/rows', { ids: prefill.items.map((i) => i.variant_id) }),
    enabled: prefill.items.length > 0,
    staleTime: Infinity,
  });
  const [supplierId, setSupplierId] = useState<number | null>(prefill.supplier);
  const [ref, setRef] = useState('');
  const [date, setDate] = useState('');
  const [lines, setLines] = useState<FormLine[]>([]);
  const loaded = useRef(false);
  useEffect(() => {
    if (loaded.current || !prefillRows.data) return;
    loaded.current = true;
    setLines(prefillLines(prefill.items, prefillRows.data));
  }, [prefillRows.data, prefill.items]);
  const [discountKind, setDiscountKind] = useState<'amount' | 'percent'>('amount');
  const [discount, setDiscount] = useState('');
  const [paid, setPaid] = useState('');
  const [source, setSource] = useState<MoneySource | null>(null);
  const [note, setNote] = useState('');
  const save = useSubmit();

  const submit = save.onSubmit(async () => {
    const body = {
      supplier_id: supplierId,
      supplier_ref: ref,
      invoice_date: date,
      lines: lines.map((l) => ({ variant_id: l.row.variant_id, qty: l.qty, unit_cost: l.unit_cost, expiry: l.expiry })),
      discount: { kind: discountKind, value: discount },
      paid_now: paid,
      paid_source: paid.trim() === '' ? null : source,
      note,
      purchase_order_id: prefill.order,
    };
    const made = await api.post<{ id: number }>('/api/purchases', body, { key });
    await markProductsStale(qc);
    for (const root of TOUCHED) void qc.invalidateQueries({ queryKey: [root] });
    navigate(`/purchases/${made.id}?saved=1`, { replace: true });
  });

  const subtotal = lines.reduce((s, l) => s + purchaseLineTotal(l.qty, l.unit_cost), 0);
  const update = (k: number, patch: Partial<FormLine>) => setLines((ls) => ls.map((l) => (l.key === k ? { ...l, ...patch } : l)));
  return (
    <>
      <PageHeader
        title={t('purchaseForm.newTitle')}
        helpId="purchases"
        actions={
          <Link className="btn btn--ghost" to="/purchases">
            {t('purchaseForm.back')}
          </Link>
        }
      />
      <div className="page-body">
        <form ref={save.formRef} className="form form--wide stack" onSubmit={submit}>
          <FormBanner message={save.formMessage} />
          <section className="card form-grid">
            <Field name="supplier_id" label={t('purchaseForm.supplier')} error={save.errorFor('supplier_id')}>
              <IdSelect entries={suppliers.data ?? []} value={supplierId} emptyLabel={t('purchaseForm.pickSupplier')} onChange={setSupplierId} />
            </Field>
            <Field name="supplier_ref" label={t('purchaseForm.ref')} error={save.errorFor('supplier_ref')}>
              <input className="input input--ltr" dir="ltr" value={ref} onChange={(e) => setRef(e.target.value)} />
            </Field>
            <Field name="invoice_date" label={t('purchaseForm.date')} hint={t('purchaseForm.dateHint')} error={save.errorFor('invoice_date')}>
              <input className="input" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
            </Field>
          </section>
          <section className="card stack" aria-label={t('purchaseForm.items')}>
            <h2>{t('purchaseForm.items')}</h2>
            <LineSearch
              onAdd={(row) =>
                setLines((ls) => [...ls, { key: ls.reduce((m, l) => Math.max(m, l.key), 0) + 1, row, qty: '1', unit_cost: lastCost(row), expiry: '' }])
              }
            />
            {save.errorFor('lines') && <Banner tone="danger">{save.errorFor('lines')}</Banner>}
            {prefill.items.length > 0 && prefillRows.isPending && <LoadingLine />}
            {lines.length === 0 ? (
              <p className="muted">{t('purchaseForm.noLines')}</p>
            ) : (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('purchaseForm.col.item')}</th>
                      <th>{t('purchaseForm.col.qty')}</th>
                      <th>{t('purchaseForm.col.cost')}</th>
                      <th>{t('purchaseForm.col.expiry')}</th>
                      <th className="cell-num">{t('purchaseForm.col.total')}</th>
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
                            <div className="cell-sub muted">
                              <Num>{l.row.barcode ?? l.row.sku ?? ''}</Num>
                            </div>
                            {save.errorFor(`lines.${i}.variant_id`) && <small className="field__error">{save.errorFor(`lines.${i}.variant_id`)}</small>}
                          </td>
                          <td>
                            <Field name={`lines.${i}.qty`} label={t('purchaseForm.qtyOf', { item })} hideLabel error={save.errorFor(`lines.${i}.qty`)}>
                              <input className="input input--small input--ltr" dir="ltr" inputMode="numeric" value={l.qty} onChange={(e) => update(l.key, { qty: e.target.value })} />
                            </Field>
                          </td>
                          <td>
                            <Field name={`lines.${i}.unit_cost`} label={t('purchaseForm.costOf', { item })} hideLabel error={save.errorFor(`lines.${i}.unit_cost`)}>
                              <input className="input input--small input--ltr" dir="ltr" inputMode="decimal" value={l.unit_cost} onChange={(e) => update(l.key, { unit_cost: e.target.value })} />
                            </Field>
                          </td>
                          <td>
                            <div className="row row--nowrap align-start">
                              <Field name={`lines.${i}.expiry`} label={t('purchaseForm.expiryOf', { item })} hideLabel error={save.errorFor(`lines.${i}.expiry`)}>
                                <input className="input input--small input--ltr" dir="ltr" placeholder="12/2027" value={l.expiry} onChange={(e) => update(l.key, { expiry: e.target.value })} />
                              </Field>
                              {l.row.has_expiry && <Badge tone="warning">{t('purchaseForm.needsExpiry')}</Badge>}
                            </div>
                          </td>
                          <td className="cell-num">
                            <Money piasters={purchaseLineTotal(l.qty, l.unit_cost)} />
                          </td>
                          <td>
                            <button
                              type="button"
                              className="icon-btn icon-btn--small icon-btn--danger"
                              aria-label={t('purchaseForm.remove')}
                              title={t('purchaseForm.remove')}
                              onClick={() => setLines((ls) => ls.filter((x) => x.key !== l.key))}
                            >
                              <Icon name="trash" size={16} />
                            </button>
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
            <div className="field">
              <span id="purchase-discount-kind">{t('purchaseForm.discountKind')}</span>
              <div className="segmented" role="group" aria-labelledby="purchase-discount-kind">
                {(['amount', 'percent'] as const).map((k) => (
                  <button key={k} type="button" aria-pressed={discountKind === k} onClick={() => setDiscountKind(k)}>
                    {t(`purchaseForm.discount.${k}`)}
                  </button>
                ))}
              </div>
            </div>
            <Field name="discount.value" label={t('purchaseForm.discount')} hint={t('purchaseForm.discountHint')} error={save.errorFor('discount.value')}>
              <input className="input input--ltr" dir="ltr" inputMode="decimal" value={discount} onChange={(e) => setDiscount(e.target.value)} />
            </Field>
            <p>
              <strong>{t('purchaseForm.subtotal')}:</strong> <Money piasters={subtotal} currency />
            </p>
          </section>
          <section className="card stack">
            <Field name="paid_now" label={t('purchaseForm.paidNow')} hint={t('purchaseForm.paidNowHint')} error={save.errorFor('paid_now')}>
              <input className="input input--ltr" dir="ltr" inputMode="decimal" value={paid} onChange={(e) => setPaid(e.target.value)} />
            </Field>
            {paid.trim() !== '' && <MoneySourceChoice label={t('purchaseForm.paidFrom')} value={source} onChange={setSource} error={save.errorFor('paid_source')} name="paid_source" />}
            <Field name="note" label={t('purchaseForm.note')} error={save.errorFor('note')}>
              <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
            </Field>
          </section>
          <div className="form__actions">
            <button type="submit" className="btn btn--primary btn--big" disabled={save.busy}>
              {save.busy ? t('common.saving') : t('purchaseForm.submit')}
            </button>
          </div>
        </form>
      </div>
    </>
  );
}

function LineSearch({ onAdd }: { onAdd: (row: VariantRow) => void }) {
  const api = useApi();
  const [q, setQ] = useState('');
  const term = q.trim();
  const results = useQuery({
    queryKey: ['products', 'purchase-lines', term],
    enabled: term.length >= 2,
    queryFn: () => api.get<{ items: VariantRow[] }>(`/api/products${buildQuery({ q: term, per_page: 8 })}`).then((r) => r.items),
  });
  const found = term.length >= 2 ? (results.data ?? []) : [];
  const add = (row: VariantRow) => {
    onAdd(row);
    setQ('');
  };
  return (
    <div className="stack">
      <SearchBox
        id="purchase-line-search"
        label={t('purchaseForm.search')}
        placeholder={t('purchaseForm.search')}
        value={q}
        onChange={setQ}
        onEnter={() => {
          if (found.length === 1) add(found[0]);
        }}
      />
      {found.length > 0 && (
        <ul className="plain-list link-list">
          {found.map((r) => (
            <li key={r.variant_id}>
              <button type="button" className="link-button" onClick={() => add(r)}>
                {variantLabel(r)} <Num>{r.barcode ?? r.sku ?? ''}</Num> {r.cost !== undefined && r.cost !== null && <Money piasters={r.cost} currency />}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

registerScreen('/purchases/new', PurchaseForm);
