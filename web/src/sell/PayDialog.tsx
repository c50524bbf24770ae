// Taking the payment of the device's open invoice, then the paid dialog with
// the change and the receipt. The server completes the sale and checks every
// amount; this dialog prepares the request and shows what the cash will be.
import { useMemo, useRef, useState, type FormEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { isApiError } from '../api/client';
import { mayStand } from '../api/query';
import { t } from '../i18n';
import { Modal } from '../ui/Modal';
import { Field } from '../ui/form';
import { Banner, FormBanner, Money, Num } from '../ui/page';
import { formatMoney, formatPlainMoney } from '../ui/format';
import { ReceiptPanel } from '../receipts/ReceiptPanel';
import { usePainted } from '../ui/afterPaint';
import { cashDue, nonCashTexts, payBody, payField, quickCashAmounts, roundingStep, type NonCashMethod, type PayMode, type SplitTexts } from './pay';
import type { Invoice } from './cart';
import type { Guard } from './edits';
import { invoiceLane } from './lane';

export interface PaidInvoice {
  id: number;
  number: number | string;
  change_due: number;
  payments: { method: string; amount?: number }[];
  // The server's words when the pay was answered with a failure but stands.
  notice?: string;
}

const NOTHING_SPLIT: SplitTexts = { card: '', wallet: '', credit: '' };

// Kept on the screen while closed (`open` false), it starts each opening as
// a fresh one: cash, nothing typed, no error.
export function PayDialog({
  invoice,
  guard,
  onClose,
  onPaid,
  open = true,
}: {
  invoice: Invoice;
  guard: Guard;
  onClose: () => void;
  onPaid: (paid: PaidInvoice) => void;
  open?: boolean;
}) {
  const api = useApi();
  // The setting as last read shows at once; a read again of a stale one
  // starts once the dialog is on screen.
  const painted = usePainted(open);
  const settings = useQuery({ queryKey: ['settings', 'sales'], queryFn: () => api.get<{ cash_rounding: string }>('/api/settings/sales'), enabled: painted });
  const step = roundingStep(settings.data?.cash_rounding ?? 'none');
  const [mode, setMode] = useState<PayMode>('cash');
  const [typed, setTyped] = useState<SplitTexts>(NOTHING_SPLIT);
  const [tendered, setTendered] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [sent, setSent] = useState<NonCashMethod[]>([]);
  const tenderedRef = useRef<HTMLInputElement>(null);
  const account = invoice.customer_id !== null;
  const [wasOpen, setWasOpen] = useState(open);
  if (wasOpen !== open) {
    setWasOpen(open);
    if (!open) {
      setMode('cash');
      setTyped(NOTHING_SPLIT);
      setTendered('');
      setBusy(false);
      setError(null);
      setSent([]);
    }
  }

  const texts = nonCashTexts(mode, typed, invoice);
  const view = cashDue(invoice, texts, step, tendered);
  const quick = quickCashAmounts(view.cash);

  // Server field errors under the dialog's own fields.
  const errors = useMemo(() => {
    const out: Partial<Record<NonCashMethod | 'cash_tendered', string>> = {};
    let rest = '';
    if (isApiError(error)) {
      for (const f of error.fields) {
        const at = payField(f.field, sent);
        if (at && !out[at]) out[at] = f.message;
        else if (!at) rest ||= f.message;
      }
      if (error.fields.length === 0 || (rest === '' && Object.keys(out).length === 0)) rest = error.message;
    } else if (error) {
      rest = error instanceof Error ? error.message : String(error);
    }
    return { ...out, form: rest };
  }, [error, sent]);

  const paidAfterAll = async (signal?: AbortSignal): Promise<PaidInvoice | null> => {
    try {
      const now = await api.get<PaidInvoice & { status: string }>(`/api/invoices/${invoice.id}`, { signal });
      return now.status === 'completed' ? now : null;
    } catch {
      return null;
    }
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const { body, sent: order } = payBody(texts, view.cash, tendered);
    setSent(order);
    setBusy(true);
    setError(null);
    // A pay given up unanswered is read back in the lane, before anything
    // else is sent.
    let readBack: Promise<PaidInvoice | null> | null = null;
    try {
      const paid = await guard((pin) =>
        invoiceLane(api)(
          (signal) => api.post<PaidInvoice>('/api/sales/pay', { ...body, pin }, { key: `pay-${invoice.uuid}`, signal }),
          undefined,
          (signal) => (readBack = paidAfterAll(signal)),
        ),
      );
      if (paid !== undefined) onPaid(paid);
    } catch (err) {
      // A pay the server could not answer as done may have been made: a
      // sale that stands as paid is shown paid, never left to be rung again.
      const stands = readBack ? await readBack : mayStand(err) ? await paidAfterAll() : null;
      if (stands) onPaid({ ...stands, notice: err instanceof Error ? err.message : undefined });
      else setError(err);
    } finally {
      setBusy(false);
    }
  };

  const chips: [PayMode, string][] = [
    ['cash', t('pay.cash')],
    ['card', t('pay.allCard')],
    ['wallet', t('pay.allWallet')],
    ...(account ? ([['credit', t('pay.allCredit')]] as [PayMode, string][]) : []),
    ['split', t('pay.split')],
  ];
  // A changed amount makes the server's last answer about it stale.
  const setText = (m: NonCashMethod, v: string) => {
    setTyped((x) => ({ ...x, [m]: v }));
    setError(null);
  };

  return (
    <Modal
      open={open}
      kept
      wide
      title={t('pay.title')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="pay-form" className="btn btn--primary btn--big" disabled={busy}>
            {busy ? t('pay.busy') : t('pay.submit')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="pay-form" className="stack pay" onSubmit={submit} noValidate>
        <div className="pay__due">
          <span className="muted">{t('pay.due')}</span>
          <strong className="pay__amount money"><Num>{formatMoney(view.due)}</Num> {t('common.currency')}</strong>
        </div>
        <div className="row" role="group" aria-label={t('pay.methods')}>
          {chips.map(([m, label]) => (
            <button key={m} type="button" className={`chip${mode === m ? ' chip--on' : ''}`} aria-pressed={mode === m} onClick={() => {
              setMode(m);
              setError(null);
            }}>
              {label}
            </button>
          ))}
        </div>
        {mode === 'split' && (
          <div className="pay__split">
            <Field name="pay_card" label={t('pay.card')} error={errors.card}>
              <input className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={typed.card} onChange={(e) => setText('card', e.target.value)} />
            </Field>
            <Field name="pay_wallet" label={t('pay.wallet')} error={errors.wallet}>
              <input className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={typed.wallet} onChange={(e) => setText('wallet', e.target.value)} />
            </Field>
            {account && (
              <Field name="pay_credit" label={t('pay.creditOn', { customer_name: invoice.customer_name })} error={errors.credit}>
                <input className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={typed.credit} onChange={(e) => setText('credit', e.target.value)} />
              </Field>
            )}
          </div>
        )}
        {mode !== 'split' && (errors.card || errors.wallet) && <p className="field__error">{errors.card ?? errors.wallet}</p>}
        {mode === 'credit' && (
          <p className="muted">
            {t('pay.creditOn', { customer_name: invoice.customer_name })}
            {errors.credit && <> <span className="text-danger">{errors.credit}</span></>}
          </p>
        )}
        {!account && <p className="muted">{t('pay.needsCustomer')}</p>}
        {view.overpaid && <p className="text-warning" role="status">{t('pay.overpaid')}</p>}
        {view.cash > 0 && (
          <div className="stack pay__cash">
            <Field name="cash_tendered" label={t('pay.tendered')} hint={t('pay.tenderedHint')} error={errors.cash_tendered}>
              <input
                ref={tenderedRef}
                data-autofocus
                className="input input--big"
                inputMode="decimal"
                autoComplete="off"
                dir="ltr"
                placeholder={formatPlainMoney(view.cash)}
                value={tendered}
                onChange={(e) => {
                  setTendered(e.target.value);
                  setError(null);
                }}
              />
            </Field>
            <div className="row" role="group" aria-label={t('pay.quick')}>
              {quick.map((amount, i) => (
                <button
                  key={amount}
                  type="button"
                  className="chip"
                  onClick={() => {
                    setTendered(i === 0 ? '' : formatPlainMoney(amount));
                    tenderedRef.current?.focus();
                  }}
                >
                  {i === 0 ? t('pay.exact') : <Num>{formatMoney(amount)}</Num>}
                </button>
              ))}
            </div>
            <dl className="pay__summary">
              <dt>{t('pay.cashDue')}</dt>
              <dd><Money piasters={view.cash} currency /></dd>
              {view.rounding !== 0 && (
                <>
                  <dt>{t('pay.rounding')}</dt>
                  <dd><Money piasters={view.rounding} /></dd>
                </>
              )}
              <dt>{t('pay.change')}</dt>
              <dd className={view.change === null ? 'text-danger' : 'pay__change'}>
                {view.change === null ? t('pay.tooLittle') : <Money piasters={view.change} currency />}
              </dd>
            </dl>
          </div>
        )}
        <FormBanner message={errors.form} />
      </form>
    </Modal>
  );
}

// Put on the page hidden before the pay is answered (`paid` null, kept
// while the payment dialog is open), it shows laid out already when the
// answer comes; its receipt is read once it is shown.
export function PaidDialog({ invoiceId, paid, onClose }: { invoiceId: number; paid: PaidInvoice | null; onClose: () => void }) {
  const cash = paid?.payments.some((p) => p.method === 'cash') ?? false;
  return (
    <Modal
      open={paid !== null}
      kept
      wide
      title={t('paid.title', { number: paid?.number ?? '' })}
      onClose={onClose}
      actions={
        <button type="button" data-autofocus className="btn btn--primary" onClick={onClose}>
          {t('paid.new')}
        </button>
      }
    >
      <div className="stack">
        {paid?.notice && <Banner tone="warning">{paid.notice}</Banner>}
        {paid && paid.change_due > 0 && (
          <div className="pay__due">
            <span className="muted">{t('paid.change')}</span>
            <strong className="pay__amount money"><Num>{formatMoney(paid.change_due)}</Num> {t('common.currency')}</strong>
          </div>
        )}
        <ReceiptPanel invoiceId={invoiceId} shown={paid !== null} autoPrint openDrawer={cash} />
      </div>
    </Modal>
  );
}
