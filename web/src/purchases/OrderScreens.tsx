// Purchase orders: the list by status, the form (new or saved) with its
// actions, and the printable sheet.
import { useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link, navigate, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { DocumentSheet } from '../ui/DocumentSheet';
import { ItemLinesEditor } from '../ui/ItemLinesEditor';
import { Field, IdSelect, SubmitButton, useAction, useRequestKey, useSubmit } from '../ui/form';
import { Badge, Banner, ChoiceChips, EmptyState, FormBanner, Money, Num, PageHeader, QueryState, WaitingPage, When } from '../ui/page';
import { formatDate, formatPlainMoney, variantLabel, type Tone } from '../ui/format';
import { linesTotal, type ItemLine } from '../ui/itemLines';
import type { VariantRow } from '../ui/variant';
import { openLink } from '../receipts/ReceiptPanel';
import { parseItemsPrefill } from './purchaseLogic';
import type { Supplier } from './PurchasesScreen';

export type OrderStatus = 'draft' | 'sent' | 'received' | 'cancelled';

export interface Order {
  id: number;
  number: number | string;
  supplier_id: number;
  supplier_name: string;
  supplier_phone: string | null;
  created_at: string;
  expected_date: string | null;
  note: string;
  status: OrderStatus;
  purchase_id: number | null;
  purchase_number: number | string | null;
  total: number;
  lines: { variant_id: number; description: string; qty: number; unit_cost: number; total: number }[];
}

const STATUS_TONE: Record<OrderStatus, Tone> = { draft: 'neutral', sent: 'brand', received: 'success', cancelled: 'neutral' };
const CHIPS = ['', 'draft', 'sent', 'received', 'cancelled'] as const;

export function editable(status: OrderStatus): boolean {
  return status === 'draft' || status === 'sent';
}

// The invoice that receives an order: its supplier, its id and every line
// as variant:qty:unit cost in piasters.
export function receiveLink(o: Pick<Order, 'id' | 'supplier_id' | 'lines'>): string {
  const items = o.lines.map((l) => `${l.variant_id}:${l.qty}:${l.unit_cost}`).join(',');
  return `/purchases/new?supplier=${o.supplier_id}&order=${o.id}&items=${items}`;
}

function StatusBadge({ status }: { status: OrderStatus }) {
  return <Badge tone={STATUS_TONE[status] ?? 'neutral'}>{t(`orders.status.${status}`)}</Badge>;
}

export function OrdersList() {
  const api = useApi();
  const [status, setStatus] = useState<(typeof CHIPS)[number]>('');
  const list = useQuery({
    queryKey: ['purchase-orders', 'list', status],
    queryFn: () => api.get<Order[]>(`/api/purchase-orders${buildQuery({ status })}`),
  });
  const rows = list.data ?? [];
  return (
    <>
      <PageHeader
        title={t('orders.title')}
        helpId="purchases"
        actions={
          <Link className="btn btn--primary" to="/purchases/orders/new">
            {t('orders.new')}
          </Link>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('orders.intro')}</p>
        <ChoiceChips label={t('orders.chips')} options={CHIPS} value={status} onChange={setStatus} word={(c) => t(`orders.status.${c || 'all'}`)} />
        <QueryState query={list} />
        {list.data && rows.length === 0 && <EmptyState icon="truck" text={t('orders.empty')} />}
        {rows.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('orders.col.number')}</th>
                  <th>{t('orders.col.supplier')}</th>
                  <th>{t('orders.col.date')}</th>
                  <th>{t('orders.col.expected')}</th>
                  <th className="cell-num">{t('orders.col.total')}</th>
                  <th>{t('orders.col.status')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((o) => (
                  <tr key={o.id} className="clickable" onClick={() => navigate(`/purchases/orders/${o.id}`)}>
                    <td>
                      <button type="button" className="link-button" onClick={() => navigate(`/purchases/orders/${o.id}`)}>
                        <Num>{o.number}</Num>
                      </button>
                    </td>
                    <td>{o.supplier_name}</td>
                    <td>
                      <When time={o.created_at} short />
                    </td>
                    <td>
                      <Num>{formatDate(o.expected_date)}</Num>
                    </td>
                    <td className="cell-num">
                      <Money piasters={o.total} />
                    </td>
                    <td>
                      <StatusBadge status={o.status} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </>
  );
}

function lastCost(v: VariantRow): string {
  return v.cost === undefined || v.cost === null ? '' : formatPlainMoney(v.cost);
}

export function OrderForm({ params }: RouteProps) {
  const api = useApi();
  const isNew = params.id === undefined;
  const order = useQuery({
    queryKey: ['purchase-orders', 'one', params.id],
    queryFn: () => api.get<Order>(`/api/purchase-orders/${encodeURIComponent(params.id)}`),
    enabled: !isNew,
  });
  if (!isNew && !order.data) {
    return <WaitingPage title={t('orders.title')} helpId="purchases" query={order} />;
  }
  return <OrderEditor key={order.data ? `${order.data.id}-${order.dataUpdatedAt}` : 'new'} order={order.data ?? null} />;
}

function OrderEditor({ order }: { order: Order | null }) {
  const api = useApi();
  const qc = useQueryClient();
  const loc = useLocation();
  const { key } = useRequestKey();
  const [prefill] = useState(() => {
    const q = new URLSearchParams(loc.search);
    return { supplier: Number(q.get('supplier')) > 0 ? Number(q.get('supplier')) : null, items: order ? [] : parseItemsPrefill(q.get('items')) };
  });
  const suppliers = useQuery({ queryKey: ['suppliers', 'all'], queryFn: () => api.get<Supplier[]>('/api/suppliers') });
  const rows = useQuery({
    queryKey: ['variant-rows', 'order', prefill.items.map((i) => i.variant_id).join(',')],
    queryFn: () => api.post<VariantRow[]>('/api/variants/rows', { ids: prefill.items.map((i) => i.variant_id) }),
    enabled: prefill.items.length > 0,
    staleTime: Infinity,
  });
  const [supplierId, setSupplierId] = useState<number | null>(order?.supplier_id ?? prefill.supplier);
  const [expected, setExpected] = useState(order?.expected_date ?? '');
  const [note, setNote] = useState(order?.note ?? '');
  const [lines, setLines] = useState<ItemLine[]>(() =>
    (order?.lines ?? []).map((l, i) => ({ key: i + 1, variant_id: l.variant_id, label: l.description, qty: String(l.qty), price: formatPlainMoney(l.unit_cost), discount: '' })),
  );
  const loaded = useRef(false);
  useEffect(() => {
    if (loaded.current || !rows.data) return;
    loaded.current = true;
    const byId = new Map(rows.data.map((r) => [r.variant_id, r]));
    const filled: ItemLine[] = [];
    for (const it of prefill.items) {
      const r = byId.get(it.variant_id);
      if (r) filled.push({ key: filled.length + 1, variant_id: r.variant_id, label: variantLabel(r), qty: String(it.qty), price: lastCost(r), discount: '' });
    }
    setLines(filled);
  }, [rows.data, prefill.items]);
  const save = useSubmit();
  const [confirm, setConfirm] = useState(false);
  const { busy, error: actionError, act } = useAction();
  const open = !order || editable(order.status);

  const refresh = () => qc.invalidateQueries({ queryKey: ['purchase-orders'] });
  const submit = save.onSubmit(async () => {
    const body = { supplier_id: supplierId, expected_date: expected, note, lines: lines.map((l) => ({ variant_id: l.variant_id, qty: l.qty, unit_cost: l.price })) };
    if (order) {
      await api.put(`/api/purchase-orders/${order.id}`, body);
      await refresh();
    } else {
      const made = await api.post<Order>('/api/purchase-orders', body, { key });
      await refresh();
      navigate(`/purchases/orders/${made.id}`, { replace: true });
    }
  });

  return (
    <>
      <PageHeader
        title={order ? t('orders.titleOne', { number: order.number }) : t('orders.new')}
        helpId="purchases"
        actions={
          <>
            <Link className="btn btn--ghost" to="/purchases/orders">
              {t('orders.back')}
            </Link>
            {order && open && (
              <button type="button" className="btn btn--danger" disabled={busy} onClick={() => setConfirm(true)}>
                {t('orders.cancel')}
              </button>
            )}
            {order && (
              <Link className="btn btn--secondary" to={`/purchases/orders/${order.id}/print`}>
                {t('orders.print')}
              </Link>
            )}
            {order && open && (
              <button
                type="button"
                className="btn btn--secondary"
                disabled={busy}
                onClick={() =>
                  void act(async () => {
                    const link = await api.post<{ url: string }>(`/api/purchase-orders/${order.id}/whatsapp`, {});
                    await openLink(api, link.url);
                    await refresh();
                  })
                }
              >
                {t('orders.whatsapp')}
              </button>
            )}
            {order && open && (
              <Link className="btn btn--primary" to={receiveLink(order)}>
                {t('orders.toPurchase')}
              </Link>
            )}
          </>
        }
      />
      <div className="page-body">
        <form ref={save.formRef} className="form form--wide stack" onSubmit={submit}>
          {order && (
            <div className="row">
              <StatusBadge status={order.status} />
              {order.status === 'received' && order.purchase_id !== null && (
                <Link to={`/purchases/${order.purchase_id}`}>{t('orders.receivedBy', { number: order.purchase_number ?? '' })}</Link>
              )}
            </div>
          )}
          {!open && <Banner tone="warning">{t('orders.closed')}</Banner>}
          <FormBanner message={actionError} />
          <FormBanner message={save.formMessage} />
          <fieldset className="fieldset stack" disabled={!open}>
            <section className="card form-grid">
              <Field name="supplier_id" label={t('orders.supplier')} error={save.errorFor('supplier_id')}>
                <IdSelect entries={suppliers.data ?? []} value={supplierId} emptyLabel={t('orders.pickSupplier')} onChange={setSupplierId} />
              </Field>
              <Field name="expected_date" label={t('orders.expected')} error={save.errorFor('expected_date')}>
                <input className="input" type="date" value={expected} onChange={(e) => setExpected(e.target.value)} />
              </Field>
              <Field name="order-note" label={t('orders.note')} error={save.errorFor('note')}>
                <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
              </Field>
            </section>
            <section className="card stack" aria-label={t('orders.items')}>
              <h2>{t('orders.items')}</h2>
              <ItemLinesEditor
                id="order-lines"
                lines={lines}
                onChange={setLines}
                priceField="unit_cost"
                priceLabel={t('orders.cost')}
                defaultPrice={lastCost}
                errorFor={save.errorFor}
              />
              <p>
                <strong>
                  {t('orders.total')}: <Money piasters={linesTotal(lines)} currency />
                </strong>
              </p>
            </section>
          </fieldset>
          {open && (
            <div className="form__actions">
              <SubmitButton busy={save.busy} label={t('orders.save')} />
            </div>
          )}
        </form>
        <ConfirmDialog
          open={confirm}
          title={t('orders.cancel')}
          text={t('orders.cancelText')}
          confirmLabel={t('orders.cancel')}
          danger
          busy={busy}
          onConfirm={() =>
            void act(async () => {
              try {
                if (order) await api.post(`/api/purchase-orders/${order.id}/cancel`, {});
                await refresh();
              } finally {
                setConfirm(false);
              }
            })
          }
          onCancel={() => setConfirm(false)}
        />
      </div>
    </>
  );
}

export function OrderPrint({ params }: RouteProps) {
  const api = useApi();
  const order = useQuery({ queryKey: ['purchase-orders', 'one', params.id], queryFn: () => api.get<Order>(`/api/purchase-orders/${encodeURIComponent(params.id)}`) });
  const o = order.data;
  const title = o ? t('orders.titleOne', { number: o.number }) : t('orders.title');
  return (
    <>
      <PageHeader
        title={title}
        helpId="purchases"
        actions={
          <>
            <Link className="link-button no-print" to={`/purchases/orders/${params.id}`}>
              {t('orders.printBack')}
            </Link>
            <button type="button" className="btn btn--primary" disabled={!o} onClick={() => window.print()}>
              {t('orders.print')}
            </button>
          </>
        }
      />
      <style>{'@page { size: A4; margin: 14mm; }'}</style>
      <div className="page-body">
        <QueryState query={order} />
        {o && (
          <DocumentSheet
            title={title}
            party={t('orders.party', { name: o.supplier_name }) + (o.supplier_phone ? ` · ${o.supplier_phone}` : '')}
            date={o.created_at}
            lines={o.lines.map((l) => ({ description: l.description, qty: l.qty, price: l.unit_cost, total: l.total }))}
            totals={[{ label: t('orders.total'), amount: o.total, bold: true }]}
            dated={o.expected_date ? t('orders.expectedLine', { date: formatDate(o.expected_date) }) : undefined}
            note={o.note}
          />
        )}
      </div>
    </>
  );
}

registerScreen('/purchases/orders', OrdersList);
registerScreen('/purchases/orders/new', OrderForm);
registerScreen('/purchases/orders/:id', OrderForm);
registerScreen('/purchases/orders/:id/print', OrderPrint);
