// The till: the device's open invoice lives on the server; every change is
// one request whose answer replaces the screen's copy.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery, isApiError } from '../api/client';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { GuidedTour, SELL_TOUR } from '../ui/GuidedTour';
import { useOverrideGuard } from '../ui/OverrideGuard';
import { anyDialogOpen } from '../ui/Modal';
import { Icon } from '../ui/icons';
import { Badge, Banner, EmptyState, ErrorBanner, Figures, LoadingLine, Money, Num, PageHeader } from '../ui/page';
import { formatDateTime, formatMoney, formatMoneyWithCurrency, variantLabel } from '../ui/format';
import { HandoverDialog } from '../shifts/HandoverDialog';
import '../styles/till.css';
import { PaidDialog, PayDialog, type PaidInvoice } from './PayDialog';
import {
  CancelInvoiceDialog,
  FindInvoiceDialog,
  HELD,
  HeldInvoicesDialog,
  InvoiceDiscountDialog,
  LineEditDialog,
  ReceiptDetailsDialog,
  ReserveDialog,
  SaleCustomerDialog,
  useHeld,
} from './dialogs';
import {
  amountDue,
  buyingPrices,
  isMarkdown,
  keyAllowed,
  lineProfit,
  lineTotal,
  scanStep,
  scannedDescription,
  searchesFor,
  type Invoice,
  type InvoiceLine,
  type Profit,
  type SearchItem,
  type Tier,
} from './cart';

const TIERS: Tier[] = ['retail', 'half_wholesale', 'wholesale'];
const CURRENT = ['sales', 'current'] as const;

type Dialog =
  | { kind: 'line'; line: InvoiceLine }
  | { kind: 'discount' | 'held' | 'details' | 'customer' | 'reserve' | 'cancel' | 'find' | 'pay' }
  | { kind: 'paid'; paid: PaidInvoice };

// What a completed sale or a released exchange changes on other screens.
export const AFTER_SALE = [['invoices'], ['sales', 'held'], ['shifts'], ['returned-items'], ['products'], ['stock'], ['customers']];

interface Feedback {
  tone: 'success' | 'error';
  text: string;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function SellScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const { guard, dialog: overrideDialog } = useOverrideGuard();
  const [text, setText] = useState('');
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [receiving, setReceiving] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const held = useHeld();
  const scanRef = useRef<HTMLInputElement>(null);

  const current = useQuery({ queryKey: CURRENT, queryFn: () => api.get<Invoice | null>('/api/sales/current') });
  const inv = current.data ?? null;
  const profit = useQuery({
    queryKey: ['sales', 'profit', inv?.id, inv?.total, inv?.item_count, inv?.discount_total, inv?.price_tier],
    queryFn: () => api.get<Profit>(`/api/sales/${inv!.id}/profit`),
    enabled: !!inv,
  });
  const shift = useQuery({
    queryKey: ['shifts', 'current'],
    queryFn: () => api.get<{ shift: { opened_at: string } | null }>('/api/shifts/current'),
  });
  const drawer = useQuery({
    queryKey: ['shifts', 'drawer'],
    queryFn: () => api.get<{ must_receive: boolean; holder_name: string | null }>('/api/shifts/drawer'),
  });
  const q = text.trim();
  const searching = searchesFor(text);
  const search = useQuery({
    queryKey: ['sales', 'search', q],
    queryFn: () => api.get<{ items: SearchItem[] }>(`/api/products${buildQuery({ q, per_page: 8, count: false })}`),
    enabled: searching,
  });
  const results = searching ? search.data?.items : undefined;

  const focusScan = useCallback(() => scanRef.current?.focus(), []);
  useEffect(focusScan, [focusScan]);

  const setInvoice = (next: Invoice | null) => qc.setQueryData(CURRENT, next);
  const closeDialog = () => {
    setDialog(null);
    focusScan();
  };
  const afterSale = () => {
    for (const key of AFTER_SALE) void qc.invalidateQueries({ queryKey: key });
  };

  // A quick action: clear the feedback, run, report a failure under the scan
  // box and give the focus back to it.
  const quick = async (run: () => Promise<void>) => {
    setFeedback(null);
    try {
      await run();
    } catch (e) {
      if (!isApiError(e) || e.code !== 'override_required') setFeedback({ tone: 'error', text: message(e) });
    } finally {
      focusScan();
    }
  };

  const guarded = async (send: (pin?: string) => Promise<Invoice>) => {
    const next = await guard((pin) => send(pin));
    if (next !== undefined) setInvoice(next);
    return next;
  };

  const addVariant = (variantId: number) =>
    quick(async () => {
      setText('');
      await guarded((pin) => api.post<Invoice>('/api/sales/items', { variant_id: variantId, pin }));
    });

  const onEnter = () => {
    const step = scanStep(text, results);
    if (step.kind === 'add') return addVariant(step.variantId);
    if (step.kind !== 'scan') return;
    setText('');
    return quick(async () => {
      const next = await guarded((pin) => api.post<Invoice>('/api/sales/scan', { code: step.code, pin }));
      if (next) setFeedback({ tone: 'success', text: t('sell.added', { description: scannedDescription(next, step.code) }) });
    });
  };

  const changeQty = (l: InvoiceLine, qty: number) =>
    quick(async () => {
      await guarded((pin) => api.put<Invoice>(`/api/sales/lines/${l.id}/qty`, { qty: String(qty), pin }));
    });
  const removeLine = (l: InvoiceLine) =>
    quick(async () => {
      await guarded((pin) => api.post<Invoice>(`/api/sales/lines/${l.id}/remove`, { pin }));
    });
  const setTier = (tier: Tier) =>
    quick(async () => {
      setInvoice(await api.put<Invoice>('/api/sales/tier', { tier }));
    });
  const hold = () =>
    quick(async () => {
      await api.post('/api/sales/hold', {});
      setInvoice(null);
      void qc.invalidateQueries({ queryKey: ['sales', 'held'] });
    });
  const releaseExchange = () =>
    quick(async () => {
      setInvoice(await api.post<Invoice | null>('/api/sales/release-exchange', {}));
      afterSale();
    });
  const openDrawer = () =>
    quick(async () => {
      const done = await guard((pin) => api.post('/api/print/drawer', { pin }));
      if (done !== undefined) setFeedback({ tone: 'success', text: t('sell.drawerOpened') });
    });

  const invRef = useRef(inv);
  invRef.current = inv;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!['F2', 'F6', 'F7', 'F8', 'F9', 'F10'].includes(e.key)) return;
      if (dialog || anyDialogOpen() || document.querySelector('dialog[open]')) return;
      e.preventDefault();
      const key = e.key as 'F2' | 'F6' | 'F7' | 'F8' | 'F9' | 'F10';
      if (!keyAllowed(key, invRef.current)) return;
      if (key === 'F2') focusScan();
      else if (key === 'F6') setDialog({ kind: 'discount' });
      else if (key === 'F7') setDialog({ kind: 'held' });
      else if (key === 'F8') void hold();
      else if (key === 'F9') setDialog({ kind: 'pay' });
      else setDialog({ kind: 'find' });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const lines = inv?.lines ?? [];
  const p = profit.data;
  const showProfit = !!inv && p !== undefined && p.profit !== null;
  const buying = buyingPrices(p);
  const tier = inv?.price_tier ?? 'retail';

  return (
    <>
      <PageHeader
        title={t('sell.title')}
        helpId="sell"
        actions={
          <>
            <Link className="btn btn--ghost" to="/sell/invoices">{t('sell.invoices')}</Link>
            <Link className="btn btn--ghost" to="/sell/day">{t('sell.dayClose')}</Link>
            <button type="button" className="btn btn--secondary" onClick={() => void openDrawer()}>{t('sell.openDrawer')}</button>
          </>
        }
      />
      <div className="page-body">
        <GuidedTour id="sell" steps={SELL_TOUR} />
        {drawer.data?.must_receive && (
          <Banner tone="warning">
            <div className="row row--between">
              <span>{t('sell.mustReceive', { holder: drawer.data.holder_name ?? '' })}</span>
              <button type="button" className="btn btn--secondary btn--small" onClick={() => setReceiving(true)}>
                {t('sell.receiveDrawer')}
              </button>
            </div>
          </Banner>
        )}
        <div className="sell">
          <section className="sell__main stack">
            <div className="field" data-tour="scan">
              <label htmlFor="sell-scan">{t('sell.scanLabel')}</label>
              <input
                id="sell-scan"
                ref={scanRef}
                className="input input--big"
                autoComplete="off"
                placeholder={t('sell.scanPlaceholder')}
                value={text}
                onChange={(e) => {
                  setText(e.target.value);
                  setFeedback(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    void onEnter();
                  } else if (e.key === 'Escape') {
                    setText('');
                  }
                }}
              />
            </div>
            {feedback &&
              (feedback.tone === 'success' ? (
                <p className="text-success" role="status">{feedback.text}</p>
              ) : (
                <p className="text-danger" role="alert">{feedback.text}</p>
              ))}
            {searching && results && results.length > 0 && (
              <ul className="sell__results card" role="listbox" aria-label={t('sell.pick')}>
                {results.map((r) => (
                  <li key={r.variant_id} role="option" aria-selected={false} onClick={() => void addVariant(r.variant_id)}>
                    <span>{variantLabel(r)}</span>
                    <span className="muted"><Num>{r.on_hand}</Num> {t('common.pieces')}</span>
                    <span><Money piasters={r.price} currency /></span>
                  </li>
                ))}
              </ul>
            )}
            {searching && results && results.length === 0 && <p className="muted">{t('sell.noResults')}</p>}
            {current.isPending ? (
              <LoadingLine />
            ) : current.isError ? (
              <ErrorBanner error={current.error} onRetry={() => void current.refetch()} />
            ) : lines.length === 0 ? (
              <EmptyState icon="inbox" text={t('sell.empty')} />
            ) : (
              <div className="table-wrap" data-tour="lines">
                <table className="table sell__cart">
                  <thead>
                    <tr>
                      <th>{t('sell.col.item')}</th>
                      <th>{t('sell.col.qty')}</th>
                      {showProfit && <th>{t('sell.col.buying')}</th>}
                      <th>{showProfit ? t('sell.col.selling') : t('sell.col.price')}</th>
                      <th>{t('sell.col.discount')}</th>
                      <th>{t('sell.col.total')}</th>
                      {showProfit && <th>{t('sell.col.profit')}</th>}
                      <th><span className="visually-hidden">{t('sell.col.actions')}</span></th>
                    </tr>
                  </thead>
                  <tbody>
                    {lines.map((l) => {
                      const bp = buying.get(l.id) ?? null;
                      const lp = lineProfit(l, bp);
                      const shortfall = l.stock?.shortfall ?? 0;
                      return (
                        <tr key={l.id}>
                          <td>
                            <button type="button" className="link-button" onClick={() => setDialog({ kind: 'line', line: l })}>{l.description}</button>
                            <div className="muted"><Num>{l.item_code}</Num></div>
                            {shortfall > 0 && <Badge tone="warning">{t('sell.shortfall', { n: shortfall })}</Badge>}
                            {l.allow_expired && <Badge tone="danger">{t('sell.expired', { name: l.expired_approved_by ?? '' })}</Badge>}
                          </td>
                          <td>
                            <div className="row row--nowrap">
                              <button type="button" className="btn btn--ghost btn--small" disabled={l.qty <= 1}
                                aria-label={t('sell.less', { description: l.description })} onClick={() => void changeQty(l, l.qty - 1)}>−</button>
                              <Num>{l.qty}</Num>
                              <button type="button" className="btn btn--ghost btn--small"
                                aria-label={t('sell.more', { description: l.description })} onClick={() => void changeQty(l, l.qty + 1)}>+</button>
                            </div>
                          </td>
                          {showProfit && (
                            <td className={bp !== null && bp > l.unit_price ? 'text-danger' : undefined}>
                              {bp === null ? '—' : <Money piasters={bp} />}
                            </td>
                          )}
                          <td><Money piasters={l.unit_price} /></td>
                          <td>
                            {l.line_discount === 0 ? '—' : <Money piasters={-l.line_discount} />}
                            {isMarkdown(l) && <> <Badge tone="warning">{t('sell.markdown')}</Badge></>}
                          </td>
                          <td><strong><Money piasters={lineTotal(l)} /></strong></td>
                          {showProfit && (
                            <td className={lp === null ? undefined : lp < 0 ? 'text-danger' : 'text-success'}>
                              {lp === null ? '—' : <Money piasters={lp} />}
                            </td>
                          )}
                          <td>
                            <div className="row row--nowrap">
                              {!showProfit && (
                                <button type="button" className="btn btn--ghost btn--small"
                                  aria-label={t('sell.edit', { description: l.description })} title={t('sell.edit', { description: l.description })}
                                  onClick={() => setDialog({ kind: 'line', line: l })}><Icon name="pencil" /></button>
                              )}
                              <button type="button" className="btn btn--ghost btn--small"
                                aria-label={t('sell.remove', { description: l.description })} title={t('sell.remove', { description: l.description })}
                                onClick={() => void removeLine(l)}><Icon name="trash" /></button>
                            </div>
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              </div>
            )}
            <p className="muted sell__keys">{t('sell.keys')}</p>
          </section>
          <aside className="sell__side stack">
            <div className="card sell__total" data-tour="total">
              <div className="muted">{t('sell.due')}</div>
              <div className="sell__amount money" style={{ '--figures': formatMoney(amountDue(inv)).length } as CSSProperties}>
                <Num>{formatMoney(amountDue(inv))}</Num> {t('common.currency')}
              </div>
            </div>
            {inv && (
              <dl className="sell__facts">
                <dt>{t('sell.number', { number: inv.number })}</dt>
                <dd>
                  {t('sell.pieces', { n: inv.item_count })}
                  {inv.price_tier !== 'retail' && <> <Badge tone="brand">{t(`sell.badge.${inv.price_tier}`)}</Badge></>}
                </dd>
                {inv.discount_total > 0 && (
                  <>
                    <dt>{t('sell.beforeDiscount')}</dt>
                    <dd><Money piasters={inv.subtotal} /></dd>
                    <dt>{t('sell.discount')}</dt>
                    <dd><Money piasters={-inv.discount_total} /></dd>
                  </>
                )}
                {inv.deposit > 0 && (
                  <>
                    <dt>{t('sell.deposit')}</dt>
                    <dd><Money piasters={-inv.deposit} /></dd>
                  </>
                )}
                {showProfit && inv.item_count > 0 && (
                  <>
                    <dt>{t('sell.profit')}</dt>
                    <dd className={p!.profit! < 0 ? 'text-danger' : 'text-success'}><Money piasters={p!.profit} /></dd>
                  </>
                )}
                {inv.exchange_credit > 0 && (
                  <>
                    <dt>{t('sell.exchange')}</dt>
                    <dd><Money piasters={-inv.exchange_credit} /></dd>
                  </>
                )}
                {inv.customer_name !== '' && (
                  <>
                    <dt>{inv.customer_id !== null ? t('sell.onAccount') : t('sell.customerName')}</dt>
                    <dd>{inv.customer_id !== null ? <Link to={`/customers/${inv.customer_id}`}>{inv.customer_name}</Link> : inv.customer_name}</dd>
                  </>
                )}
              </dl>
            )}
            <button type="button" className="btn btn--primary btn--big sell__pay" data-tour="pay" disabled={lines.length === 0}
              onClick={() => setDialog({ kind: 'pay' })}>
              {t('sell.pay')} <kbd>F9</kbd>
            </button>
            <div className="sell__buttons">
              <div className="sell__tiers" role="group" title={t('sell.tierHint')}>
                {TIERS.map((x) => (
                  <button key={x} type="button" className={`btn btn--small ${x === tier ? 'btn--primary' : 'btn--secondary'}`}
                    aria-pressed={x === tier} onClick={() => void setTier(x)}>
                    {t(`sell.tier.${x}`)}
                  </button>
                ))}
              </div>
              <button type="button" className="btn btn--secondary" disabled={lines.length === 0} onClick={() => setDialog({ kind: 'discount' })}>
                {t('sell.invoiceDiscount')}
              </button>
              <button type="button" className="btn btn--secondary" disabled={lines.length === 0} onClick={() => void hold()}>
                {t('sell.hold')}
              </button>
              <button type="button" className="btn btn--secondary" disabled={!inv} onClick={() => setDialog({ kind: 'customer' })}>
                {t('sell.customer')}
              </button>
              <button type="button" className="btn btn--secondary" disabled={!inv} onClick={() => setDialog({ kind: 'details' })}>
                {t('sell.details')}
              </button>
              <button type="button" className="btn btn--secondary" disabled={lines.length === 0} onClick={() => setDialog({ kind: 'reserve' })}>
                {t('sell.reserve')}
              </button>
              <button type="button" className="btn btn--secondary" onClick={() => setDialog({ kind: 'held' })}>
                {t('sell.held')}
                {(held.data?.length ?? 0) > 0 && <> <Badge tone="brand">{held.data!.length}</Badge></>}
              </button>
              <button type="button" className="btn btn--secondary" onClick={() => setDialog({ kind: 'find' })}>
                {t('sell.return')}
              </button>
              {inv && inv.exchange_credit > 0 && (
                <button type="button" className="btn btn--secondary" onClick={() => void releaseExchange()}>
                  {t('sell.releaseExchange')}
                </button>
              )}
              <button type="button" className="btn btn--danger" disabled={!inv} onClick={() => setDialog({ kind: 'cancel' })}>
                {t('sell.cancel')}
              </button>
            </div>
            <p className="muted">
              {shift.data?.shift
                ? <Figures text={t('sell.shiftOpen', { time: formatDateTime(shift.data.shift.opened_at) })} />
                : shift.data
                  ? t('sell.shiftClosed')
                  : null}
            </p>
          </aside>
        </div>
        {dialog?.kind === 'line' && <LineEditDialog line={dialog.line} guard={guard} onInvoice={setInvoice} onClose={closeDialog} />}
        {dialog?.kind === 'discount' && inv && <InvoiceDiscountDialog invoice={inv} guard={guard} onInvoice={setInvoice} onClose={closeDialog} />}
        {dialog?.kind === 'held' && (
          <HeldInvoicesDialog guard={guard} onInvoice={setInvoice} onCancelled={() => void current.refetch()} onClose={closeDialog} />
        )}
        {dialog?.kind === 'details' && inv && <ReceiptDetailsDialog invoice={inv} onInvoice={setInvoice} onClose={closeDialog} />}
        {dialog?.kind === 'customer' && inv && <SaleCustomerDialog invoice={inv} onInvoice={setInvoice} onClose={closeDialog} />}
        {dialog?.kind === 'reserve' && inv && (
          <ReserveDialog
            invoice={inv}
            onClose={closeDialog}
            onDone={(r) => {
              setInvoice(null);
              void qc.invalidateQueries({ queryKey: HELD });
              void qc.invalidateQueries({ queryKey: ['shifts'] });
              closeDialog();
              setFeedback({ tone: 'success', text: t('sell.reserved', { number: r.number, deposit: formatMoneyWithCurrency(r.deposit) }) });
            }}
          />
        )}
        {dialog?.kind === 'cancel' && inv && (
          <CancelInvoiceDialog
            invoice={inv}
            guard={guard}
            onClose={closeDialog}
            onDone={() => {
              void current.refetch();
              void qc.invalidateQueries({ queryKey: HELD });
              void qc.invalidateQueries({ queryKey: ['shifts'] });
              closeDialog();
            }}
          />
        )}
        {dialog?.kind === 'find' && <FindInvoiceDialog onClose={closeDialog} />}
        {dialog?.kind === 'pay' && inv && (
          <PayDialog
            invoice={inv}
            guard={guard}
            onClose={closeDialog}
            onPaid={(paid) => {
              setInvoice(null);
              afterSale();
              setDialog({ kind: 'paid', paid });
            }}
          />
        )}
        {dialog?.kind === 'paid' && <PaidDialog paid={dialog.paid} onClose={closeDialog} />}
        {overrideDialog}
        <HandoverDialog
          open={receiving}
          mode="receive"
          holder={drawer.data?.holder_name ?? ''}
          onDone={() => {
            setReceiving(false);
            void drawer.refetch();
            focusScan();
          }}
          onClose={() => {
            setReceiving(false);
            focusScan();
          }}
        />
      </div>
    </>
  );
}

registerScreen('/sell', SellScreen);
