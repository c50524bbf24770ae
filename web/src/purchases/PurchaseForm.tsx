// A purchase invoice, new or the edit of a posted one: supplier, lines with
// cost and expiry, discount and what was paid. A new one's address may
// pre-fill the supplier, the lines (items=id:qty[:cost]) and the purchase
// order it receives.
import { useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link, navigate, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { MoneySourceChoice, type MoneySource } from '../ui/MoneySource';
import { Field, IdSelect, SearchBox, SubmitButton, useRequestKey, useSubmit } from '../ui/form';
import { Badge, Banner, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader } from '../ui/page';
import { formatPlainMoney, parseMoney, variantLabel } from '../ui/format';
import { Icon } from '../ui/icons';
import type { VariantRow } from '../ui/variant';
import { markProductsStale } from '../products/cache';
import { parseItemsPrefill, purchaseLineTotal, type PrefillItem } from './purchaseLogic';
import type { Supplier } from './PurchasesScreen';
import type { Purchase } from './PurchasePage';

export interface FormLine {
  key: number;
  row: VariantRow;
  // the posted line's id, in an edit
  line_id?: number | null;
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

// "2027-12-31" as typed in the form: "31/12/2027".
function dayMonthYear(date: string | null): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '');
  return m ? `${m[3]}/${m[2]}/${m[1]}` : '';
}

export interface EditStart {
  lines: FormLine[];
  discountKind: 'amount' | 'percent';
  discount: string;
  paid: string;
}

// A posted invoice as the edit form starts: its lines whose rows were found,
// the discount as it was given (a percentage stays one), the paid amount.
export function editStart(p: Purchase, rows: VariantRow[]): EditStart {
  const byId = new Map(rows.map((r) => [r.variant_id, r]));
  const lines: FormLine[] = [];
  for (const l of p.lines) {
    const row = byId.get(l.variant_id);
    if (!row) continue;
    lines.push({ key: lines.length + 1, row, line_id: l.id, qty: String(l.qty), unit_cost: formatPlainMoney(l.unit_cost), expiry: dayMonthYear(l.expiry_date) });
  }
  const percent = p.discount_bps !== null && p.discount_bps !== undefined;
  return {
    lines,
    discountKind: percent ? 'percent' : 'amount',
    discount: percent ? String(p.discount_bps! / 100) : p.discount > 0 ? formatPlainMoney(p.discount) : '',
    paid: formatPlainMoney(p.paid),
  };
}

// The edit's title, numberless while the invoice is not known (loading, or
// refused: a missing invoice or a user who may not see it).
export function editTitle(number: number | string | undefined): string {
  return number === undefined ? t('purchaseForm.editTitleUnknown') : t('purchaseForm.editTitle', { number });
}

// In an edit the source is asked only when the paid total changes: more
// paid goes out of a source, less comes back into one.
export function paidChange(typed: string, stored: number): 'more' | 'less' | null {
  const v = parseMoney(typed.trim() === '' ? '0' : typed);
  if (v === null || v === stored) return null;
  return v > stored ? 'more' : 'less';
}

// Everything a purchase feeds; an edit also moves vouchers, the treasury and reports.
const TOUCHED = ['purchases', 'suppliers', 'supplier', 'supplier-statement', 'supplier-returns', 'stock-returned', 'drawer', 'shifts', 'receipts', 'purchase-orders'];
const EDIT_TOUCHED = [...TOUCHED, 'vouchers', 'treasury', 'reports'];

export function PurchaseForm() {
  const api = useApi();
  const loc = useLocation();
  const params = new URLSearchParams(loc.search);
  const [prefill] = useState(() => ({
    supplier: Number(params.get('supplier')) > 0 ? Number(params.get('supplier')) : null,
    items: parseItemsPrefill(params.get('items')),
    order: Number(params.get('order')) > 0 ? Number(params.get('order')) : null,
  }));
  const prefillRows = useQuery({
    queryKey: ['variant-rows', 'prefill', prefill.items.map((i) => i.variant_id).join(',')],
    queryFn: () => api.post<VariantRow[]>('/api/variants/rows', { ids: prefill.items.map((i) => i.variant_id) }),
    enabled: prefill.items.length > 0,
    staleTime: Infinity,
  });
  return (
    <PurchaseFormBody
      supplier={prefill.supplier}
      order={prefill.order}
      lateLines={prefill.items.length === 0 ? [] : prefillRows.data ? prefillLines(prefill.items, prefillRows.data) : undefined}
    />
  );
}

export function PurchaseEditScreen({ params }: RouteProps) {
  const api = useApi();
  const purchase = useQuery({ queryKey: ['purchases', 'one', params.id], queryFn: () => api.get<Purchase>(`/api/purchases/${encodeURIComponent(params.id)}`) });
  const ids = purchase.data ? [...new Set(purchase.data.lines.map((l) => l.variant_id))] : [];
  const rows = useQuery({
    queryKey: ['variant-rows', 'edit', params.id, ids.join(',')],
    queryFn: () => api.post<VariantRow[]>('/api/variants/rows', { ids }),
    enabled: !!purchase.data,
  });
  const [start, setStart] = useState<EditStart | null>(null);
  useEffect(() => {
    if (!start && purchase.data && rows.data) setStart(editStart(purchase.data, rows.data));
  }, [start, purchase.data, rows.data]);
  const failed = purchase.isError ? purchase : rows.isError ? rows : null;
  if (!purchase.data || !start) {
    return (
      <>
        <PageHeader title={editTitle(purchase.data?.number)} helpId="purchases" />
        <div className="page-body">{failed ? <ErrorBanner error={failed.error} onRetry={() => void failed.refetch()} /> : <LoadingLine />}</div>
      </>
    );
  }
  return <PurchaseFormBody edit={purchase.data} start={start} supplier={purchase.data.supplier_id} order={null} lateLines={start.lines} />;
}

function PurchaseFormBody({
  edit,
  start,
  supplier,
  order,
  lateLines,
}: {
  edit?: Purchase;
  start?: EditStart;
  supplier: number | null;
  order: number | null;
  // the starting lines, once their rows arrived
  lateLines: FormLine[] | undefined;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const { key } = useRequestKey();
  const suppliers = useQuery({ queryKey: ['suppliers', 'all'], queryFn: () => api.get<Supplier[]>('/api/suppliers') });
  const [supplierId, setSupplierId] = useState<number | null>(supplier);
  const [ref, setRef] = useState(edit?.supplier_ref ?? '');
  const [date, setDate] = useState(edit?.invoice_date ?? '');
  const [lines, setLines] = useState<FormLine[]>([]);
  const loaded = useRef(false);
  useEffect(() => {
    if (loaded.current || !lateLines) return;
    loaded.current = true;
    setLines(lateLines);
  }, [lateLines]);
  const [discountKind, setDiscountKind] = useState<'amount' | 'percent'>(start?.discountKind ?? 'amount');
  const [discount, setDiscount] = useState(start?.discount ?? '');
  const [paid, setPaid] = useState(start?.paid ?? '');
  const [source, setSource] = useState<MoneySource | null>(null);
  const [note, setNote] = useState(edit?.note ?? '');
  const [reason, setReason] = useState('');
  const save = useSubmit();
  const change = edit ? paidChange(paid, edit.paid) : paid.trim() === '' ? null : 'more';

  const submit = save.onSubmit(async () => {
    const common = {
      supplier_id: supplierId,
      supplier_ref: ref,
      invoice_date: date,
      discount: { kind: discountKind, value: discount },
      note,
    };
    if (edit) {
      const body = {
        ...common,
        lines: lines.map((l) => ({ line_id: l.line_id ?? null, variant_id: l.row.variant_id, qty: l.qty, unit_cost: l.unit_cost, expiry: l.expiry })),
        paid,
        paid_source: change === null ? null : source,
        reason,
      };
      await api.put(`/api/purchases/${edit.id}/edit`, body, { key });
      await markProductsStale(qc);
      for (const root of EDIT_TOUCHED) void qc.invalidateQueries({ queryKey: [root] });
      navigate(`/purchases/${edit.id}?edited=1`, { replace: true });
      return;
    }
    const body = {
      ...common,
      lines: lines.map((l) => ({ variant_id: l.row.variant_id, qty: l.qty, unit_cost: l.unit_cost, expiry: l.expiry })),
      paid_now: paid,
      paid_source: paid.trim() === '' ? null : source,
      purchase_order_id: order,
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
        title={edit ? editTitle(edit.number) : t('purchaseForm.newTitle')}
        helpId="purchases"
        actions={
          <Link className="btn btn--ghost" to={edit ? `/purchases/${edit.id}` : '/purchases'}>
            {t('purchaseForm.back')}
          </Link>
        }
      />
      <div className="page-body">
        <form ref={save.formRef} className="form form--wide stack" onSubmit={submit}>
          {edit && <p className="muted">{t('purchaseForm.editIntro')}</p>}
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
            {!lateLines && <LoadingLine />}
            {lines.length === 0 ? (
              <p className="muted">{t('purchaseForm.noLines')}</p>
            ) : (
              <div className="table-wrap table-wrap--apart">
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
                            <LineQtyField index={i} item={item} value={l.qty} onChange={(qty) => update(l.key, { qty })} error={save.errorFor(`lines.${i}.qty`)} />
                          </td>
                          <td>
                            <Field name={`lines.${i}.unit_cost`} label={t('purchaseForm.costOf', { item })} hideLabel error={save.errorFor(`lines.${i}.unit_cost`)}>
                              <input className="input input--small input--ltr" dir="ltr" inputMode="decimal" value={l.unit_cost} onChange={(e) => update(l.key, { unit_cost: e.target.value })} />
                            </Field>
                          </td>
                          <td>
                            <div className="row row--nowrap align-start">
                              <Field name={`lines.${i}.expiry`} label={t('purchaseForm.expiryOf', { item })} hideLabel error={save.errorFor(`lines.${i}.expiry`)}>
                                <input className="input input--date input--ltr" dir="ltr" placeholder="12/2027" value={l.expiry} onChange={(e) => update(l.key, { expiry: e.target.value })} />
                              </Field>
                              {l.row.has_expiry && <Badge tone="warning">{t('purchaseForm.needsExpiry')}</Badge>}
                            </div>
                          </td>
                          <td className="cell-num">
                            <Money piasters={purchaseLineTotal(l.qty, l.unit_cost)} />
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
            <DiscountFields kind={discountKind} onKind={setDiscountKind} value={discount} onValue={setDiscount} error={save.errorFor('discount.value')} />
            <p>
              <strong>{t('purchaseForm.subtotal')}:</strong> <Money piasters={subtotal} currency />
            </p>
          </section>
          <section className="card stack">
            {edit ? (
              <>
                <Field name="paid" label={t('purchaseForm.paidTotal')} hint={t('purchaseForm.paidTotalHint')} error={save.errorFor('paid')}>
                  <input className="input input--ltr" dir="ltr" inputMode="decimal" value={paid} onChange={(e) => setPaid(e.target.value)} />
                </Field>
                {change && (
                  <MoneySourceChoice
                    label={change === 'more' ? t('purchaseForm.moreFrom') : t('purchaseForm.lessInto')}
                    value={source}
                    onChange={setSource}
                    error={save.errorFor('paid_source')}
                    name="paid_source"
                  />
                )}
                <Field name="reason" label={t('purchaseForm.reason')} error={save.errorFor('reason')}>
                  <input className="input" value={reason} onChange={(e) => setReason(e.target.value)} />
                </Field>
              </>
            ) : (
              <>
                <Field name="paid_now" label={t('purchaseForm.paidNow')} hint={t('purchaseForm.paidNowHint')} error={save.errorFor('paid_now')}>
                  <input className="input input--ltr" dir="ltr" inputMode="decimal" value={paid} onChange={(e) => setPaid(e.target.value)} />
                </Field>
                {paid.trim() !== '' && <MoneySourceChoice label={t('purchaseForm.paidFrom')} value={source} onChange={setSource} error={save.errorFor('paid_source')} name="paid_source" />}
              </>
            )}
            <NoteField value={note} onChange={setNote} error={save.errorFor('note')} />
          </section>
          <div className="form__actions">
            <SubmitButton busy={save.busy} label={edit ? t('purchaseForm.saveEdit') : t('purchaseForm.submit')} />
          </div>
        </form>
      </div>
    </>
  );
}

// The item search of the purchase and goods receipt forms: from two typed
// characters, up to 8 matches; Enter adds only a single match (a scan).
export function LineSearch({ id = 'purchase-line-search', label = t('purchaseForm.search'), showCost = true, onAdd }: { id?: string; label?: string; showCost?: boolean; onAdd: (row: VariantRow) => void }) {
  const api = useApi();
  const [q, setQ] = useState('');
  const term = q.trim();
  const results = useQuery({
    queryKey: ['products', 'purchase-lines', term],
    enabled: term.length >= 2,
    queryFn: () => api.get<{ items: VariantRow[] }>(`/api/products${buildQuery({ q: term, per_page: 8, count: false })}`).then((r) => r.items),
  });
  const found = term.length >= 2 ? (results.data ?? []) : [];
  const add = (row: VariantRow) => {
    onAdd(row);
    setQ('');
  };
  return (
    <div className="stack">
      <SearchBox
        id={id}
        label={label}
        placeholder={label}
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
                {variantLabel(r)} <Num>{r.barcode ?? r.sku ?? ''}</Num> {showCost && r.cost !== undefined && r.cost !== null && <Money piasters={r.cost} currency />}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The quantity cell of a line of the purchase and goods receipt forms.
export function LineQtyField({ index, item, value, onChange, error }: { index: number; item: string; value: string; onChange: (v: string) => void; error?: string }) {
  return (
    <Field name={`lines.${index}.qty`} label={t('purchaseForm.qtyOf', { item })} hideLabel error={error}>
      <input className="input input--small input--ltr" dir="ltr" inputMode="numeric" value={value} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

export function RemoveLineButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="icon-btn icon-btn--small icon-btn--danger" aria-label={t('purchaseForm.remove')} title={t('purchaseForm.remove')} onClick={onClick}>
      <Icon name="trash" size={16} />
    </button>
  );
}

// The free note of a purchase, a goods receipt or a supplier return.
export function NoteField({ value, onChange, error }: { value: string; onChange: (v: string) => void; error?: string }) {
  return (
    <Field name="note" label={t('purchaseForm.note')} error={error}>
      <input className="input" value={value} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

// The invoice discount as a kind and a typed value; the server spreads it.
export function DiscountFields({
  kind,
  onKind,
  value,
  onValue,
  error,
}: {
  kind: 'amount' | 'percent';
  onKind: (k: 'amount' | 'percent') => void;
  value: string;
  onValue: (v: string) => void;
  error?: string;
}) {
  return (
    <>
      <div className="field">
        <span id="purchase-discount-kind">{t('purchaseForm.discountKind')}</span>
        <div className="segmented" role="group" aria-labelledby="purchase-discount-kind">
          {(['amount', 'percent'] as const).map((k) => (
            <button key={k} type="button" aria-pressed={kind === k} onClick={() => onKind(k)}>
              {t(`purchaseForm.discount.${k}`)}
            </button>
          ))}
        </div>
      </div>
      <Field name="discount.value" label={t('purchaseForm.discount')} hint={t('purchaseForm.discountHint')} error={error}>
        <input className="input input--ltr" dir="ltr" inputMode="decimal" value={value} onChange={(e) => onValue(e.target.value)} />
      </Field>
    </>
  );
}

registerScreen('/purchases/new', PurchaseForm);
registerScreen('/purchases/:id/edit', PurchaseEditScreen);
