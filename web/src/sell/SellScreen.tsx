// The till: the device's open invoice lives on the server; every change is
// one request whose answer replaces the screen's copy, the requests going
// one after another in the invoice's lane (lane.ts). The screen is split
// where its state changes: the scan box owns the typed text, the cart's rows
// and the side panel render only when what they show changed.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { flushSync } from 'react-dom';
import { keepPreviousData, notifyManager, useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { isApiError } from '../api/client';
import { createValueStore, type ValueStore } from '../api/stores';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { GuidedTour, SELL_TOUR } from '../ui/GuidedTour';
import { useOverrideGuard } from '../ui/OverrideGuard';
import { anyDialogOpen } from '../ui/Modal';
import { afterPaint } from '../ui/afterPaint';
import { Badge, Banner, EmptyState, ErrorBanner, Figures, LoadingLine, Money, Num, PageHeader } from '../ui/page';
import { formatDateTime, formatMoney, formatMoneyWithCurrency } from '../ui/format';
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
import { CartTable, type RowActions } from './CartTable';
import type { Guard } from './edits';
import { ScanBox, createFeedback } from './ScanBox';
import { invoiceLane } from './lane';
import {
  amountDue,
  buyingPrices,
  keyAllowed,
  scannedDescription,
  touchedLine,
  type Invoice,
  type InvoiceLine,
  type Profit,
  type SellKey,
  type Tier,
} from './cart';

const TIERS: Tier[] = ['retail', 'half_wholesale', 'wholesale'];
const CURRENT = ['sales', 'current'] as const;
const F_KEYS: string[] = ['F2', 'F6', 'F7', 'F8', 'F9', 'F10'] satisfies SellKey[];

type Dialog =
  | { kind: 'line'; line: InvoiceLine }
  | { kind: 'discount' | 'held' | 'details' | 'customer' | 'reserve' | 'cancel' | 'find' | 'pay' }
  | { kind: 'paid'; paid: PaidInvoice };

// What a completed sale or a released exchange changes on other screens.
export const AFTER_SALE = [['invoices'], ['sales', 'held'], ['shifts'], ['returned-items'], ['products'], ['stock'], ['customers']];

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Functions that keep their identity for the component's life and call the
// latest render's code: memoised children are handed them as props.
function useStable<T extends Record<string, (...args: never[]) => unknown>>(fns: T): T {
  const latest = useRef(fns);
  latest.current = fns;
  return useMemo(() => {
    const out = {} as Record<string, (...args: never[]) => unknown>;
    for (const k of Object.keys(latest.current)) out[k] = (...args: never[]) => latest.current[k](...args);
    return out as T;
  }, []);
}

const SellHeader = memo(function SellHeader({ onOpenDrawer }: { onOpenDrawer: () => void }) {
  return (
    <PageHeader
      title={t('sell.title')}
      helpId="sell"
      actions={
        <>
          <Link className="btn btn--ghost" to="/sell/invoices">{t('sell.invoices')}</Link>
          <Link className="btn btn--ghost" to="/sell/day">{t('sell.dayClose')}</Link>
          <button type="button" className="btn btn--secondary" onClick={onOpenDrawer}>{t('sell.openDrawer')}</button>
        </>
      }
    />
  );
});

const SellTour = memo(function SellTour() {
  return <GuidedTour id="sell" steps={SELL_TOUR} />;
});

// The open invoice as the server last answered it. Each part of the screen
// that shows it reads it here, so an answer renders those parts alone; a part
// that need not follow it (`follow` false) reads it as it stands whenever it
// renders for another cause.
function useInvoice(follow = true) {
  const api = useApi();
  return useQuery({ ...currentInvoice(api), notifyOnChangeProps: follow ? undefined : [] });
}
const readCurrent = (api: ReturnType<typeof useApi>) => (signal: AbortSignal) => api.get<Invoice | null>('/api/sales/current', { signal });
const currentInvoice = (api: ReturnType<typeof useApi>) => ({
  queryKey: CURRENT,
  queryFn: () => invoiceLane(api)(readCurrent(api)),
});

const hasLines = (inv: Invoice | null) => (inv?.lines.length ?? 0) > 0;
const invoiceId = (inv: Invoice | null) => inv?.id ?? null;

// Work the screen can do when the page has nothing else to do; without the
// browser's idle callbacks it is not done.
function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback !== 'function') return () => undefined;
  const id = requestIdleCallback(run, { timeout: 2000 });
  return () => cancelIdleCallback(id);
}

// The key given, once the page has been idle since it was given (null
// while none is): what a part kept on the page is put there for.
function useWhenIdle<K>(key: K | null): K | null {
  const [kept, setKept] = useState<K | null>(null);
  useEffect(() => {
    if (key === null) {
      setKept(null);
      return;
    }
    if (kept !== key) return whenIdle(() => setKept(key));
  }, [key, kept]);
  return kept === key ? kept : null;
}

// The payment dialog, kept on the page while the invoice has lines: F9 opens
// one laid out already (its texts shaped), on a slow tablet most of the
// time F9 took. Closed, it follows neither the invoice nor the keys; it is
// put on the page once the screen is idle, never in a scan's frame, and
// taken off with the paid sale (`done`).
const KeptPayDialog = memo(function KeptPayDialog({
  open,
  done,
  guard,
  onClose,
  onPaid,
}: {
  open: boolean;
  done: boolean;
  guard: Guard;
  onClose: () => void;
  onPaid: (paid: PaidInvoice) => void;
}) {
  const api = useApi();
  const lines = useQuery({ ...currentInvoice(api), select: hasLines }).data === true;
  const inv = useInvoice(open).data ?? null;
  const kept = useWhenIdle(lines || null) !== null;
  if (!inv || done || !(open || kept)) return null;
  return <PayDialog open={open} invoice={inv} guard={guard} onClose={onClose} onPaid={onPaid} />;
});

// The paid dialog, put on the page hidden once the payment dialog is open
// and the screen idle (the invoice it is for as its key): the pay's answer
// shows it laid out already, its texts shaped, on a slow tablet most of the
// time the answer took. Hidden, it reads nothing; it goes with the payment
// dialog when that closes unpaid, and with the new invoice once shown.
const KeptPaidDialog = memo(function KeptPaidDialog({
  paying,
  paid,
  onClose,
}: {
  paying: boolean;
  paid: PaidInvoice | null;
  onClose: () => void;
}) {
  const api = useApi();
  const id = useQuery({ ...currentInvoice(api), select: invoiceId }).data ?? null;
  const kept = useWhenIdle(paying ? id : null);
  if (paid) return <PaidDialog key={paid.id} invoiceId={paid.id} paid={paid} onClose={onClose} />;
  if (kept !== null) return <PaidDialog key={kept} invoiceId={kept} paid={null} onClose={onClose} />;
  return null;
});

function useShift() {
  const api = useApi();
  return useQuery({
    queryKey: ['shifts', 'current'],
    queryFn: () => api.get<{ shift: { opened_at: string } | null }>('/api/shifts/current'),
  });
}

// The live profit, asked for only where it can be shown: with the shop's
// setting on and the user's right the server answers it, else null. The
// last figures stay until the next arrive (for the same invoice), so the
// columns do not leave and come back at every scan.
function useLiveProfit(inv: Invoice | null) {
  const api = useApi();
  const me = useMe();
  const settings = useQuery({
    queryKey: ['settings', 'sales'],
    queryFn: () => api.get<{ show_profit_on_sale?: boolean }>('/api/settings/sales'),
  });
  const shown = settings.data?.show_profit_on_sale === true && hasPermission(me.data, 'view_profit_on_sale');
  // Keyed by the invoice's figures only while shown: else every answer would
  // file a query of its own, never run.
  const query = useQuery({
    queryKey: shown && inv ? ['sales', 'profit', inv.id, inv.total, inv.item_count, inv.discount_total, inv.price_tier] : ['sales', 'profit', null],
    queryFn: () => api.get<Profit>(`/api/sales/${inv!.id}/profit`),
    enabled: !!inv && shown,
    placeholderData: (prev, prevQuery) => (prevQuery?.queryKey[2] === inv?.id ? keepPreviousData(prev) : undefined),
  });
  const p = shown && inv ? query.data : undefined;
  return { data: p?.profit !== null ? p : undefined, profit: p?.profit ?? null };
}

// The cart, or its loading line, failure or empty state.
const CartArea = memo(function CartArea({ actions, reveal }: { actions: RowActions; reveal: ValueStore<number | null> }) {
  const current = useInvoice();
  const inv = current.data ?? null;
  const { data } = useLiveProfit(inv);
  const buying = useMemo(() => buyingPrices(data), [data]);
  const lines = inv?.lines ?? [];
  if (current.isPending) return <LoadingLine />;
  if (current.isError) return <ErrorBanner error={current.error} onRetry={() => void current.refetch()} />;
  if (lines.length === 0) return <EmptyState icon="inbox" text={t('sell.empty')} />;
  return <CartTable lines={lines} buying={buying} showProfit={data !== undefined} actions={actions} reveal={reveal} />;
});

interface SideActions {
  open(kind: 'discount' | 'held' | 'details' | 'customer' | 'reserve' | 'cancel' | 'find' | 'pay'): void;
  tier(tier: Tier): void;
  hold(): void;
  releaseExchange(): void;
}

// The total and the facts: render when the invoice or its profit changed.
// The buttons and the shift line beside them render apart, when what they
// show changed, not at every answer.
const SidePanel = memo(function SidePanel({ act }: { act: SideActions }) {
  const inv = useInvoice().data ?? null;
  const { profit } = useLiveProfit(inv);
  const due = formatMoney(amountDue(inv));
  return (
    <aside className="sell__side stack">
      <div className="card sell__total" data-tour="total">
        <div className="muted">{t('sell.due')}</div>
        <div className="sell__amount money" style={{ '--figures': due.length } as CSSProperties}>
          <Num>{due}</Num> {t('common.currency')}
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
          {profit !== null && inv.item_count > 0 && (
            <>
              <dt>{t('sell.profit')}</dt>
              <dd className={profit < 0 ? 'text-danger' : 'text-success'}><Money piasters={profit} /></dd>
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
      <SideButtons
        act={act}
        invoice={inv !== null}
        lines={hasLines(inv)}
        tier={inv?.price_tier ?? 'retail'}
        exchange={(inv?.exchange_credit ?? 0) > 0}
      />
      <ShiftLine />
    </aside>
  );
});

const SideButtons = memo(function SideButtons({
  act,
  invoice,
  lines,
  tier,
  exchange,
}: {
  act: SideActions;
  invoice: boolean;
  lines: boolean;
  tier: Tier;
  exchange: boolean;
}) {
  const heldCount = useHeld().data?.length ?? 0;
  return (
    <>
      <button type="button" className="btn btn--primary btn--big sell__pay" data-tour="pay" disabled={!lines}
        onClick={() => act.open('pay')}>
        {t('sell.pay')} <kbd>F9</kbd>
      </button>
      <div className="sell__buttons">
        <div className="sell__tiers" role="group" title={t('sell.tierHint')}>
          {TIERS.map((x) => (
            <button key={x} type="button" className={`btn btn--small ${x === tier ? 'btn--primary' : 'btn--secondary'}`}
              aria-pressed={x === tier} onClick={() => act.tier(x)}>
              {t(`sell.tier.${x}`)}
            </button>
          ))}
        </div>
        <button type="button" className="btn btn--secondary" disabled={!lines} onClick={() => act.open('discount')}>
          {t('sell.invoiceDiscount')}
        </button>
        <button type="button" className="btn btn--secondary" disabled={!lines} onClick={() => act.hold()}>
          {t('sell.hold')}
        </button>
        <button type="button" className="btn btn--secondary" disabled={!invoice} onClick={() => act.open('customer')}>
          {t('sell.customer')}
        </button>
        <button type="button" className="btn btn--secondary" disabled={!invoice} onClick={() => act.open('details')}>
          {t('sell.details')}
        </button>
        <button type="button" className="btn btn--secondary" disabled={!lines} onClick={() => act.open('reserve')}>
          {t('sell.reserve')}
        </button>
        <button type="button" className="btn btn--secondary" onClick={() => act.open('held')}>
          {t('sell.held')}
          {heldCount > 0 && <> <Badge tone="brand">{heldCount}</Badge></>}
        </button>
        <button type="button" className="btn btn--secondary" onClick={() => act.open('find')}>
          {t('sell.return')}
        </button>
        {exchange && (
          <button type="button" className="btn btn--secondary" onClick={() => act.releaseExchange()}>
            {t('sell.releaseExchange')}
          </button>
        )}
        <button type="button" className="btn btn--danger" disabled={!invoice} onClick={() => act.open('cancel')}>
          {t('sell.cancel')}
        </button>
      </div>
    </>
  );
});

const ShiftLine = memo(function ShiftLine() {
  const shift = useShift().data;
  return (
    <p className="muted">
      {shift?.shift
        ? <Figures text={t('sell.shiftOpen', { time: formatDateTime(shift.shift.opened_at) })} />
        : shift
          ? t('sell.shiftClosed')
          : null}
    </p>
  );
});

export function SellScreen() {
  const api = useApi();
  const lane = invoiceLane(api);
  const qc = useQueryClient();
  const { guard, dialog: overrideDialog } = useOverrideGuard();
  const [feedback] = useState(createFeedback);
  // The line the last answer added or changed, for the cart to show.
  const [reveal] = useState(() => createValueStore<number | null>(null));
  const [receiving, setReceiving] = useState(false);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const scanRef = useRef<HTMLInputElement>(null);
  const drawer = useQuery({
    queryKey: ['shifts', 'drawer'],
    queryFn: () => api.get<{ must_receive: boolean; holder_name: string | null }>('/api/shifts/drawer'),
  });

  // The focus goes back to the scan box without scrolling to it: a change on
  // a row far down the cart leaves that row in view (and the page's layout
  // as it is); the next key typed brings the box into view.
  // Focusing a field that has the focus still brings the page's layout up to
  // date: it is skipped then.
  const focusScan = useCallback(() => {
    const box = scanRef.current;
    if (box && document.activeElement !== box) box.focus({ preventScroll: true });
  }, []);
  // Focused as the screen is put on the page, before the reads it starts:
  // a reader's first code is taken from then on.
  useLayoutEffect(focusScan, [focusScan]);
  // The scan box is the reader's ear: whatever held the focus and went
  // away (the tour's offer or card, a banner, a dialog) gives it back, so a
  // reader's keys never fall on the page's body. A modal dialog keeps it
  // (the tour's card is none: it leaves the keys to the box).
  useEffect(() => {
    const gone = new MutationObserver(() => {
      const now = document.activeElement;
      if ((now === null || now === document.body) && !document.querySelector('[aria-modal="true"]')) focusScan();
    });
    gone.observe(document.body, { childList: true, subtree: true });
    return () => gone.disconnect();
  }, [focusScan]);

  // The screen itself does not follow the invoice (its parts do): the keys
  // read it from the cache when pressed.
  const invoiceNow = () => qc.getQueryData<Invoice | null>(CURRENT) ?? null;
  const lineNow = (l: InvoiceLine) => invoiceNow()?.lines.find((x) => x.id === l.id);
  const setInvoice = useCallback((next: Invoice | null) => qc.setQueryData(CURRENT, next), [qc]);
  const takeChange = (next: Invoice) => {
    reveal.set(touchedLine(invoiceNow(), next));
    setInvoice(next);
  };
  // A request given up leaves the page unsure of the invoice: the lane
  // reads it again before the next change is worked out.
  useLayoutEffect(() => lane.readAgain(readCurrent(api), setInvoice), [lane, api, setInvoice]);
  const reloadInvoice = useCallback(() => void qc.refetchQueries({ queryKey: CURRENT }), [qc]);
  const closeDialog = useCallback(() => {
    setDialog(null);
    focusScan();
  }, [focusScan]);
  // A new invoice starts with nothing said about the one before.
  const newInvoice = useCallback(() => {
    feedback.set(null);
    closeDialog();
  }, [feedback, closeDialog]);
  const resumed = useCallback(
    (next: Invoice) => {
      feedback.set(null);
      setInvoice(next);
    },
    [feedback, setInvoice],
  );
  const afterSale = useCallback(() => {
    for (const key of AFTER_SALE) void qc.invalidateQueries({ queryKey: key });
  }, [qc]);
  const onPaid = useCallback(
    (paid: PaidInvoice) => {
      // The paid dialog first, on its own; the cart behind it empties and
      // the lists a sale changes are read again once it is on screen, so a
      // long cart's removal does not hold it back.
      flushSync(() => setDialog({ kind: 'paid', paid }));
      afterPaint(() => {
        setInvoice(null);
        afterSale();
      });
    },
    [setInvoice, afterSale],
  );

  // A quick action: clear the feedback, give the focus back to the scan box
  // (while the request is out, not after its answer: the answer renders
  // alone), run, and report a failure under the box.
  const quick = async (run: () => Promise<void>) => {
    feedback.set(null);
    focusScan();
    try {
      await run();
    } catch (e) {
      if (!isApiError(e) || e.code !== 'override_required') feedback.set({ tone: 'error', text: message(e) });
    } finally {
      focusScan();
    }
  };

  // A change of the invoice through the guard, in the lane; its answer
  // (none when nothing was sent) replaces the copy there.
  const guarded = (send: (signal: AbortSignal, pin?: string) => Promise<Invoice | undefined>) =>
    guard((pin) =>
      lane(
        (signal) => send(signal, pin),
        (next) => {
          if (next !== undefined) takeChange(next);
        },
      ),
    );

  // A message of the last scan would stand over the empty cart: it goes
  // with the invoice, once the hold is answered.
  const hold = () =>
    quick(async () => {
      await lane(
        (signal) => api.post('/api/sales/hold', {}, { signal }),
        () => {
          setInvoice(null);
          feedback.set(null);
        },
      );
      void qc.invalidateQueries({ queryKey: ['sales', 'held'] });
    });

  const scan = useStable({
    code: (code: string) =>
      void quick(async () => {
        // The new line and the message naming it in one render: the feedback
        // is told in the same batch as the invoice's readers.
        const take = (next: Invoice) =>
          notifyManager.batch(() => {
            takeChange(next);
            notifyManager.schedule(() =>
              feedback.set({ tone: 'success', text: t('sell.added', { description: scannedDescription(next, code) }) }),
            );
          });
        await guard((pin) => lane((signal) => api.post<Invoice>('/api/sales/scan', { code, pin }, { signal }), take));
      }),
    add: (variantId: number) =>
      void quick(async () => {
        await guarded((signal, pin) => api.post<Invoice>('/api/sales/items', { variant_id: variantId, pin }, { signal }));
      }),
    openDrawer: () =>
      void quick(async () => {
        const done = await guard((pin) => api.post('/api/print/drawer', { pin }));
        if (done !== undefined) feedback.set({ tone: 'success', text: t('sell.drawerOpened') });
      }),
  });

  const rowActions: RowActions = useStable({
    edit: (line: InvoiceLine) => setDialog({ kind: 'line', line }),
    step: (l: InvoiceLine, by: 1 | -1) =>
      void quick(async () => {
        // The quantity as the last answer has it when the request goes, not
        // as the row was drawn: a second press before the first's answer
        // counts. A line gone meanwhile, or one that would fall under one,
        // is sent nothing.
        await guarded((signal, pin) => {
          const now = lineNow(l);
          if (!now || now.qty + by < 1) return Promise.resolve(undefined);
          return api.put<Invoice>(`/api/sales/lines/${l.id}/qty`, { qty: String(now.qty + by), pin }, { signal });
        });
      }),
    // A second tap before the first's answer finds the line gone.
    remove: (l: InvoiceLine) =>
      void quick(async () => {
        await guarded((signal, pin) => (lineNow(l) ? api.post<Invoice>(`/api/sales/lines/${l.id}/remove`, { pin }, { signal }) : Promise.resolve(undefined)));
      }),
  });

  const side: SideActions = useStable({
    open: (kind: 'discount' | 'held' | 'details' | 'customer' | 'reserve' | 'cancel' | 'find' | 'pay') => setDialog({ kind }),
    tier: (tier: Tier) =>
      void quick(async () => {
        await lane((signal) => api.put<Invoice>('/api/sales/tier', { tier }, { signal }), setInvoice);
      }),
    hold: () => void hold(),
    releaseExchange: () =>
      void quick(async () => {
        await lane((signal) => api.post<Invoice | null>('/api/sales/release-exchange', {}, { signal }), setInvoice);
        afterSale();
      }),
  });

  // One listener for the screen's life; it reads the state as it stands.
  const keyState = useRef({ dialog, hold });
  keyState.current = { dialog, hold };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!F_KEYS.includes(e.key)) return;
      const now = keyState.current;
      if (now.dialog || anyDialogOpen() || document.querySelector('dialog[open]')) return;
      e.preventDefault();
      const key = e.key as SellKey;
      if (!keyAllowed(key, invoiceNow())) return;
      if (key === 'F2') scanRef.current?.focus();
      else if (key === 'F6') setDialog({ kind: 'discount' });
      else if (key === 'F7') setDialog({ kind: 'held' });
      else if (key === 'F8') void now.hold();
      else if (key === 'F9') setDialog({ kind: 'pay' });
      else setDialog({ kind: 'find' });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [focusScan]);

  return (
    <div className="sell-screen">
      <SellHeader onOpenDrawer={scan.openDrawer} />
      <div className="page-body">
        <SellTour />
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
            <ScanBox inputRef={scanRef} feedback={feedback} onScan={scan.code} onAdd={scan.add} />
            <CartArea actions={rowActions} reveal={reveal} />
            <p className="muted sell__keys">{t('sell.keys')}</p>
          </section>
          <SidePanel act={side} />
        </div>
        <KeptPayDialog open={dialog?.kind === 'pay'} done={dialog?.kind === 'paid'} guard={guard} onClose={closeDialog} onPaid={onPaid} />
        <KeptPaidDialog paying={dialog?.kind === 'pay'} paid={dialog?.kind === 'paid' ? dialog.paid : null} onClose={newInvoice} />
        {dialog && (
          <SellDialog
            dialog={dialog}
            guard={guard}
            setInvoice={setInvoice}
            resumed={resumed}
            reloadInvoice={reloadInvoice}
            onClose={closeDialog}
            onReserved={(r) => {
              setInvoice(null);
              void qc.invalidateQueries({ queryKey: HELD });
              void qc.invalidateQueries({ queryKey: ['shifts'] });
              closeDialog();
              feedback.set({ tone: 'success', text: t('sell.reserved', { number: r.number, deposit: formatMoneyWithCurrency(r.deposit) }) });
            }}
            onCancelled={() => {
              feedback.set(null);
              reloadInvoice();
              void qc.invalidateQueries({ queryKey: HELD });
              void qc.invalidateQueries({ queryKey: ['shifts'] });
              closeDialog();
            }}
          />
        )}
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
    </div>
  );
}

// The open dialog of the screen, with the invoice as it stands.
function SellDialog({
  dialog,
  guard,
  setInvoice,
  resumed,
  reloadInvoice,
  onClose,
  onReserved,
  onCancelled,
}: {
  dialog: Dialog;
  guard: Guard;
  setInvoice: (i: Invoice | null) => void;
  resumed: (i: Invoice) => void;
  reloadInvoice: () => void;
  onClose: () => void;
  onReserved: (r: { number: number | string; deposit: number }) => void;
  onCancelled: () => void;
}) {
  const inv = useInvoice().data ?? null;
  switch (dialog.kind) {
    case 'line':
      return <LineEditDialog line={dialog.line} guard={guard} onInvoice={setInvoice} onClose={onClose} />;
    case 'held':
      return <HeldInvoicesDialog guard={guard} onInvoice={resumed} onCancelled={reloadInvoice} onClose={onClose} />;
    case 'find':
      return <FindInvoiceDialog onClose={onClose} />;
    case 'paid':
      // KeptPaidDialog shows it
      return null;
  }
  if (!inv) return null;
  switch (dialog.kind) {
    case 'discount':
      return <InvoiceDiscountDialog invoice={inv} guard={guard} onInvoice={setInvoice} onClose={onClose} />;
    case 'details':
      return <ReceiptDetailsDialog invoice={inv} onInvoice={setInvoice} onClose={onClose} />;
    case 'customer':
      return <SaleCustomerDialog invoice={inv} onInvoice={setInvoice} onClose={onClose} />;
    case 'reserve':
      return <ReserveDialog invoice={inv} onClose={onClose} onDone={onReserved} />;
    case 'cancel':
      return <CancelInvoiceDialog invoice={inv} guard={guard} onClose={onClose} onDone={onCancelled} />;
    case 'pay':
      // KeptPayDialog shows it
      return null;
  }
}

registerScreen('/sell', SellScreen);
