// The stock card of one variant: figures, batches in sale order, receiving
// and adjusting outside a purchase, movements and price history.
import { useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t, type TextKey } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader, When } from '../ui/page';
import { expiryTone, expiryWords, formatDate, formatPlainMoney, stockTone, variantLabel, formatCount } from '../ui/format';
import { markProductsStale } from '../products/cache';
import { ALL_REASONS, REASONS, type Direction } from './stockLogic';

interface Batch {
  id: number;
  expiry_date: string | null;
  days_left: number | null;
  expired: boolean;
  qty_remaining: number;
  qty_received: number;
  cost?: number | null;
  received_at: string;
}

interface StockCard {
  variant: {
    variant_id: number;
    product_id: number;
    product_name: string;
    shade: string;
    size: string;
    on_hand: number;
    min_stock: number;
    needs_count: boolean;
    price: number;
    cost?: number | null;
    barcode: string | null;
    sku: string | null;
  };
  batches: Batch[];
  movements: { id: number; at: string; kind: string; reason: string | null; note: string | null; qty_delta: number; user_name: string }[];
  price_history: { at: string; old_price: number; new_price: number; old_cost: number | null; new_cost: number | null; source: string; user_name: string }[];
}

const KINDS = new Set(['receive', 'adjust', 'count', 'import', 'sale', 'return', 'purchase']);
const SOURCES = new Set(['edit', 'bulk', 'import', 'receive']);

function kindLabel(kind: string): string {
  return KINDS.has(kind) ? t(`variantStock.kind.${kind}` as TextKey) : kind;
}

function reasonLabel(reason: string): string {
  return t(`variantStock.reason.${reason}` as TextKey);
}

export interface AdjustState {
  direction: Direction;
  qty: string;
  reason: string | null;
  note: string;
  batch_id: number | null;
  cost: string;
  expiry: string;
}

export const FRESH_ADJUST: AdjustState = { direction: 'remove', qty: '', reason: null, note: '', batch_id: null, cost: '', expiry: '' };

// "Take from this batch": remove from that batch, the reason preset to
// expired for an expired batch.
export function adjustFromBatch(b: { id: number; expired: boolean }): AdjustState {
  return { ...FRESH_ADJUST, batch_id: b.id, reason: b.expired ? 'expired' : null };
}

function batchExpiry(b: Batch): string {
  return b.expiry_date ? formatDate(b.expiry_date) : t('variantStock.undated');
}

export function VariantStockScreen({ params }: RouteProps) {
  const api = useApi();
  const me = useMe().data;
  const seesCosts = hasPermission(me, 'view_reports');
  const id = params.id;
  const card = useQuery({ queryKey: ['variant-stock', id], queryFn: () => api.get<StockCard>(`/api/variants/${encodeURIComponent(id)}/stock`) });
  const [adjust, setAdjust] = useState<{ state: AdjustState; gen: number }>({ state: FRESH_ADJUST, gen: 0 });
  const adjustRef = useRef<HTMLElement>(null);

  if (card.isPending) {
    return (
      <>
        <PageHeader title={t('stock.title')} helpId="variant-stock" />
        <div className="page-body">
          <LoadingLine />
        </div>
      </>
    );
  }
  if (card.isError || !card.data) {
    return (
      <>
        <PageHeader title={t('stock.title')} helpId="variant-stock" />
        <div className="page-body">
          <ErrorBanner error={card.error ?? ''} onRetry={() => void card.refetch()} />
        </div>
      </>
    );
  }
  const { variant: v, batches, movements, price_history: history } = card.data;
  const onHandTone = stockTone(v.on_hand, v.min_stock);
  const hasCost = v.cost !== undefined && v.cost !== null;
  return (
    <>
      <PageHeader
        title={variantLabel(v)}
        helpId="variant-stock"
        actions={
          <>
            <button type="button" className="btn btn--ghost" onClick={() => history_back()}>
              {t('variantStock.back')}
            </button>
            <Link className="btn btn--secondary" to={`/products/${v.product_id}`}>
              {t('variantStock.editProduct')}
            </Link>
            {v.barcode && (
              <Link className="btn btn--secondary" to={`/products/labels?ids=${v.variant_id}`}>
                {t('variantStock.label')}
              </Link>
            )}
          </>
        }
      />
      <div className="page-body stack">
        <div className="figures">
          <div className={`card figure${onHandTone === 'neutral' ? '' : ' figure--' + onHandTone}`}>
            <span className="muted">{t('variantStock.onHand')}</span>
            <Num className="figure__value">{formatCount(v.on_hand)}</Num>
            {v.needs_count && <Badge tone="warning">{t('variantStock.needsCount')}</Badge>}
          </div>
          <div className="card figure">
            <span className="muted">{t('variantStock.min')}</span>
            <Num className="figure__value">{formatCount(v.min_stock)}</Num>
          </div>
          <div className="card figure">
            <span className="muted">{t('variantStock.price')}</span>
            <span className="figure__value">
              <Money piasters={v.price} currency />
            </span>
            {hasCost && <small className="muted">{t('variantStock.lastCost', { cost: formatPlainMoney(v.cost!) })}</small>}
          </div>
          <div className="card figure">
            <span className="muted">{t('variantStock.barcode')}</span>
            <Num className="figure__value">{v.barcode ?? '—'}</Num>
            {v.sku && <small className="muted">{t('variantStock.sku', { sku: v.sku })}</small>}
          </div>
        </div>

        <section className="card stack" aria-label={t('variantStock.batches')}>
          <h2>{t('variantStock.batches')}</h2>
          <p className="muted">{t('variantStock.batchesHint')}</p>
          {batches.length === 0 ? (
            <EmptyState text={t('variantStock.noBatches')} />
          ) : (
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('variantStock.col.expiry')}</th>
                    <th>{t('variantStock.col.status')}</th>
                    <th className="cell-num">{t('variantStock.col.remaining')}</th>
                    <th className="cell-num">{t('variantStock.col.received')}</th>
                    {seesCosts && <th className="cell-num">{t('variantStock.col.cost')}</th>}
                    <th>{t('variantStock.col.receivedAt')}</th>
                    <th>{t('variantStock.col.actions')}</th>
                  </tr>
                </thead>
                <tbody>
                  {batches.map((b) => (
                    <tr key={b.id}>
                      <td>
                        <Num>{batchExpiry(b)}</Num>
                      </td>
                      <td>{b.expiry_date && b.days_left !== null && <Badge tone={expiryTone(b.days_left)}>{expiryWords(b.days_left)}</Badge>}</td>
                      <td className="cell-num">
                        <Num>{b.qty_remaining}</Num>
                      </td>
                      <td className="cell-num">
                        <Num>{b.qty_received}</Num>
                      </td>
                      {seesCosts && (
                        <td className="cell-num">
                          <Money piasters={b.cost} />
                        </td>
                      )}
                      <td>
                        <When time={b.received_at} short />
                      </td>
                      <td>
                        <button
                          type="button"
                          className="btn btn--secondary btn--small"
                          onClick={() => {
                            setAdjust((a) => ({ state: adjustFromBatch(b), gen: a.gen + 1 }));
                            adjustRef.current?.scrollIntoView?.({ block: 'start' });
                          }}
                        >
                          {t('variantStock.takeFrom')}
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </section>

        <div className="split">
          <ReceiveCard variantId={v.variant_id} seesCosts={seesCosts} lastCost={hasCost ? v.cost! : 0} />
          <section className="card" ref={adjustRef} aria-label={t('variantStock.adjust')}>
            <AdjustCard key={adjust.gen} variantId={v.variant_id} start={adjust.state} batches={batches} seesCosts={seesCosts} />
          </section>
        </div>

        <section className="card stack" aria-label={t('variantStock.movements')}>
          <h2>{t('variantStock.movements')}</h2>
          {movements.length === 0 ? (
            <EmptyState text={t('variantStock.noMovements')} />
          ) : (
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('variantStock.col.when')}</th>
                    <th>{t('variantStock.col.move')}</th>
                    <th className="cell-num">{t('variantStock.col.qty')}</th>
                    <th>{t('variantStock.col.who')}</th>
                  </tr>
                </thead>
                <tbody>
                  {movements.map((m) => (
                    <tr key={m.id}>
                      <td>
                        <When time={m.at} short />
                      </td>
                      <td>
                        {kindLabel(m.kind)}
                        {m.reason && ALL_REASONS.has(m.reason) && ` — ${reasonLabel(m.reason)}`}
                        {m.note && <div className="cell-sub muted">{m.note}</div>}
                      </td>
                      <td className="cell-num">
                        <Badge tone={m.qty_delta > 0 ? 'brand' : 'neutral'}>
                          <Num>{m.qty_delta > 0 ? `+${m.qty_delta}` : m.qty_delta}</Num>
                        </Badge>
                      </td>
                      <td>{m.user_name}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </section>

        <section className="card stack" aria-label={t('variantStock.prices')}>
          <h2>{t('variantStock.prices')}</h2>
          {history.length === 0 ? (
            <EmptyState text={t('variantStock.noPrices')} />
          ) : (
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('variantStock.col.when')}</th>
                    <th className="cell-num">{t('variantStock.col.before')}</th>
                    <th className="cell-num">{t('variantStock.col.after')}</th>
                    <th>{t('variantStock.col.how')}</th>
                  </tr>
                </thead>
                <tbody>
                  {history.map((h, i) => {
                    const costChanged = h.old_cost !== h.new_cost;
                    return (
                      <tr key={i}>
                        <td>
                          <When time={h.at} short />
                        </td>
                        <td className="cell-num">
                          <Money piasters={h.old_price} />
                          {costChanged && h.old_cost !== null && (
                            <div className="cell-sub muted">
                              <Money piasters={h.old_cost} />
                            </div>
                          )}
                        </td>
                        <td className="cell-num">
                          <Money piasters={h.new_price} />
                          {costChanged && h.new_cost !== null && (
                            <div className="cell-sub muted">
                              <Money piasters={h.new_cost} />
                            </div>
                          )}
                        </td>
                        <td>
                          {SOURCES.has(h.source) ? t(`variantStock.source.${h.source}` as TextKey) : h.source} — {h.user_name}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
        </section>
      </div>
    </>
  );
}

function history_back(): void {
  window.history.back();
}

function ReceiveCard({ variantId, seesCosts, lastCost }: { variantId: number; seesCosts: boolean; lastCost: number }) {
  const api = useApi();
  const qc = useQueryClient();
  const { key, renew } = useRequestKey();
  const [form, setForm] = useState({ qty: '', cost: '', expiry: '', note: '' });
  const [done, setDone] = useState(false);
  const send = useSubmit();
  const set = (c: Partial<typeof form>) => {
    setDone(false);
    setForm((f) => ({ ...f, ...c }));
  };
  return (
    <form
      ref={send.formRef}
      className="card form stack"
      aria-label={t('variantStock.receive')}
      onSubmit={send.onSubmit(async () => {
        // A user who may not see costs sends no cost at all: the server keeps the last one.
        const body: Partial<typeof form> = { ...form };
        if (!seesCosts) delete body.cost;
        await api.post(`/api/variants/${variantId}/receive`, body, { key });
        setForm({ qty: '', cost: '', expiry: '', note: '' });
        renew();
        setDone(true);
        await markProductsStale(qc);
      })}
    >
      <h2>{t('variantStock.receive')}</h2>
      {done && <Banner tone="success" icon="check">{t('variantStock.received')}</Banner>}
      <FormBanner message={send.formMessage} />
      <Field name="qty" label={t('variantStock.qty')} error={send.errorFor('qty')}>
        <input className="input input--ltr" dir="ltr" inputMode="numeric" value={form.qty} onChange={(e) => set({ qty: e.target.value })} />
      </Field>
      {seesCosts && (
        <Field name="cost" label={t('variantStock.cost')} hint={t('variantStock.costHint', { cost: formatPlainMoney(lastCost) })} error={send.errorFor('cost')}>
          <input className="input input--ltr" dir="ltr" inputMode="decimal" value={form.cost} onChange={(e) => set({ cost: e.target.value })} />
        </Field>
      )}
      <Field name="expiry" label={t('variantStock.expiry')} hint={t('variantStock.expiryHint')} error={send.errorFor('expiry')}>
        <input className="input input--ltr" dir="ltr" placeholder="31/12/2027" value={form.expiry} onChange={(e) => set({ expiry: e.target.value })} />
      </Field>
      <Field name="note" label={t('variantStock.note')} error={send.errorFor('note')}>
        <input className="input" value={form.note} onChange={(e) => set({ note: e.target.value })} />
      </Field>
      <div className="form__actions">
        <button type="submit" className="btn btn--primary" disabled={send.busy}>
          {send.busy ? t('common.saving') : t('variantStock.saveReceive')}
        </button>
      </div>
    </form>
  );
}

function AdjustCard({ variantId, start, batches, seesCosts }: { variantId: number; start: AdjustState; batches: Batch[]; seesCosts: boolean }) {
  const api = useApi();
  const qc = useQueryClient();
  const { key, renew } = useRequestKey();
  const [form, setForm] = useState<AdjustState>(start);
  const [done, setDone] = useState(false);
  const send = useSubmit();
  const set = (c: Partial<AdjustState>) => {
    setDone(false);
    setForm((f) => ({ ...f, ...c }));
  };
  const setDirection = (d: Direction) => set({ direction: d, reason: null, batch_id: d === 'add' ? null : form.batch_id });
  return (
    <form
      ref={send.formRef}
      className="form stack"
      onSubmit={send.onSubmit(async () => {
        const body = {
          direction: form.direction,
          qty: form.qty,
          reason: form.reason,
          note: form.note,
          batch_id: form.direction === 'remove' ? form.batch_id : null,
          expiry: form.direction === 'add' ? form.expiry : '',
          ...(form.direction === 'add' && seesCosts ? { cost: form.cost } : {}),
        };
        await api.post(`/api/variants/${variantId}/adjust`, body, { key });
        setForm(FRESH_ADJUST);
        renew();
        setDone(true);
        await markProductsStale(qc);
      })}
    >
      <h2>{t('variantStock.adjust')}</h2>
      {done && <Banner tone="success" icon="check">{t('variantStock.adjusted')}</Banner>}
      <FormBanner message={send.formMessage} />
      <div className="field">
        <span id="adjust-direction">{t('variantStock.direction')}</span>
        <div className="segmented" role="group" aria-labelledby="adjust-direction">
          {(['remove', 'add'] as const).map((d) => (
            <button key={d} type="button" aria-pressed={form.direction === d} onClick={() => setDirection(d)}>
              {t(`variantStock.${d}`)}
            </button>
          ))}
        </div>
      </div>
      <Field name="adjust-qty" label={t('variantStock.qty')} error={send.errorFor('qty')}>
        <input className="input input--ltr" dir="ltr" inputMode="numeric" value={form.qty} onChange={(e) => set({ qty: e.target.value })} />
      </Field>
      <Field name="reason" label={t('variantStock.reason')} error={send.errorFor('reason')}>
        <select className="input" value={form.reason ?? ''} onChange={(e) => set({ reason: e.target.value === '' ? null : e.target.value })}>
          <option value="">{t('variantStock.pickReason')}</option>
          {REASONS[form.direction].map((r) => (
            <option key={r} value={r}>
              {reasonLabel(r)}
            </option>
          ))}
        </select>
      </Field>
      {form.direction === 'remove' ? (
        <Field name="batch_id" label={t('variantStock.fromBatch')} error={send.errorFor('batch_id')}>
          <select className="input" value={form.batch_id === null ? '' : String(form.batch_id)} onChange={(e) => set({ batch_id: e.target.value === '' ? null : Number(e.target.value) })}>
            <option value="">{t('variantStock.autoBatch')}</option>
            {batches.map((b) => (
              <option key={b.id} value={b.id}>
                {t('variantStock.batchOption', { expiry: batchExpiry(b), qty: b.qty_remaining })}
              </option>
            ))}
          </select>
        </Field>
      ) : (
        <>
          {seesCosts && (
            <Field name="adjust-cost" label={t('variantStock.cost')} error={send.errorFor('cost')}>
              <input className="input input--ltr" dir="ltr" inputMode="decimal" value={form.cost} onChange={(e) => set({ cost: e.target.value })} />
            </Field>
          )}
          <Field name="adjust-expiry" label={t('variantStock.expiry')} error={send.errorFor('expiry')}>
            <input className="input input--ltr" dir="ltr" placeholder="31/12/2027" value={form.expiry} onChange={(e) => set({ expiry: e.target.value })} />
          </Field>
        </>
      )}
      <Field name="adjust-note" label={t('variantStock.note')} error={send.errorFor('note')}>
        <input className="input" value={form.note} onChange={(e) => set({ note: e.target.value })} />
      </Field>
      <div className="form__actions">
        <button type="submit" className="btn btn--primary" disabled={send.busy}>
          {send.busy ? t('common.saving') : t('variantStock.saveAdjust')}
        </button>
      </div>
    </form>
  );
}

registerScreen('/stock/variant/:id', VariantStockScreen);
