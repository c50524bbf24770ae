// The dialogs the sell screen opens over the device's open invoice. Each
// request goes in the invoice's lane; its answer is the fresh invoice and
// replaces the screen's copy there. "ارجع" closes without a request.
import { useState, type FormEvent, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { navigate } from '../layout/router';
import { Modal } from '../ui/Modal';
import { Field, useSubmit } from '../ui/form';
import { CustomerForm } from '../customers/CustomerForm';
import { Badge, Banner, FormBanner, LoadingLine, Money, Num } from '../ui/page';
import { formatDateTime, formatMoney, formatMoneyWithCurrency } from '../ui/format';
import type { Invoice, InvoiceLine } from './cart';
import { discountPrefill, lineEditSteps, lineFormOf, type DiscountKind, type Guard } from './edits';
import { invoiceLane } from './lane';

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function Actions({ form, label, busy, onClose, extra }: { form: string; label: string; busy: boolean; onClose: () => void; extra?: ReactNode }) {
  return (
    <>
      <button type="submit" form={form} className="btn btn--primary" disabled={busy}>
        {busy ? t('common.saving') : label}
      </button>
      {extra}
      <button type="button" className="btn btn--ghost" onClick={onClose}>
        {t('common.back')}
      </button>
    </>
  );
}

function KindChips({ kind, onChange }: { kind: DiscountKind; onChange: (k: DiscountKind) => void }) {
  return (
    <div className="chips" role="group" aria-label={t('lineEdit.kind')}>
      {(['amount', 'percent'] as const).map((k) => (
        <button key={k} type="button" className="chip" aria-pressed={kind === k} onClick={() => onChange(k)}>
          {k === 'amount' ? t('lineEdit.amount') : t('lineEdit.percent')}
        </button>
      ))}
    </div>
  );
}

export function LineEditDialog({ line, guard, onInvoice, onClose }: { line: InvoiceLine; guard: Guard; onInvoice: (i: Invoice) => void; onClose: () => void }) {
  const api = useApi();
  const [form, setForm] = useState(() => lineFormOf(line));
  const { busy, formRef, errorFor, formMessage, run } = useSubmit();
  const set = (k: keyof typeof form, v: string) => setForm((f) => ({ ...f, [k]: v }));

  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      for (const step of lineEditSteps(line, form)) {
        const next = await guard((pin) => invoiceLane(api)((signal) => api.put<Invoice>(step.path, { ...step.body, pin }, { signal }), onInvoice));
        // The owner gave no approval: the later steps wait and the dialog stays.
        if (next === undefined) return;
      }
      onClose();
    });
  };

  return (
    <Modal open title={t('lineEdit.title', { description: line.description })} onClose={onClose}
      actions={<Actions form="line-edit" label={busy ? t('common.saving') : t('lineEdit.save')} busy={busy} onClose={onClose} />}>
      <form id="line-edit" ref={formRef} className="stack" onSubmit={save} noValidate>
        <FormBanner message={formMessage} />
        <Field name="qty" label={t('lineEdit.qty')} error={errorFor('qty')}>
          <input data-autofocus className="input" inputMode="numeric" autoComplete="off" dir="ltr" value={form.qty} onChange={(e) => set('qty', e.target.value)} />
        </Field>
        <Field name="price" label={t('lineEdit.price')} hint={t('lineEdit.priceHint', { list_price: formatMoney(line.list_price) })} error={errorFor('price')}>
          <input className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={form.price} onChange={(e) => set('price', e.target.value)} />
        </Field>
        <KindChips kind={form.kind} onChange={(k) => set('kind', k)} />
        <Field name="value" label={t('lineEdit.discount')} hint={t('lineEdit.discountHint')} error={errorFor('value')}>
          <input className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={form.value} onChange={(e) => set('value', e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}

export function InvoiceDiscountDialog({ invoice, guard, onInvoice, onClose }: { invoice: Invoice; guard: Guard; onInvoice: (i: Invoice) => void; onClose: () => void }) {
  const api = useApi();
  const [d, setD] = useState(() => discountPrefill(invoice.invoice_discount, invoice.invoice_discount_bps));
  const { busy, formRef, errorFor, formMessage, run } = useSubmit();

  const send = (value: string) =>
    run(async () => {
      const next = await guard((pin) => invoiceLane(api)((signal) => api.put<Invoice>('/api/sales/discount', { kind: d.kind, value, pin }, { signal }), onInvoice));
      if (next === undefined) return;
      onClose();
    });

  return (
    <Modal open title={t('invoiceDiscount.title')} onClose={onClose}
      actions={
        <Actions form="invoice-discount" label={t('invoiceDiscount.apply')} busy={busy} onClose={onClose}
          extra={invoice.invoice_discount > 0 && (
            <button type="button" className="btn btn--danger" disabled={busy} onClick={() => void send('')}>{t('invoiceDiscount.remove')}</button>
          )} />
      }>
      <form id="invoice-discount" ref={formRef} className="stack" noValidate onSubmit={(e) => { e.preventDefault(); void send(d.value); }}>
        <FormBanner message={formMessage} />
        <KindChips kind={d.kind} onChange={(kind) => setD((x) => ({ ...x, kind }))} />
        <Field name="value" label={t('invoiceDiscount.value')} hint={t('invoiceDiscount.hint')} error={errorFor('value')}>
          <input data-autofocus className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={d.value} onChange={(e) => setD((x) => ({ ...x, value: e.target.value }))} />
        </Field>
      </form>
    </Modal>
  );
}

export interface HeldInvoice {
  id: number;
  number: number | string;
  item_count: number;
  created_at: string;
  created_by_name: string;
  customer_name: string;
  deposit: number;
  total: number;
}

export const HELD = ['sales', 'held'] as const;

export function useHeld() {
  const api = useApi();
  return useQuery({ queryKey: HELD, queryFn: () => api.get<HeldInvoice[]>('/api/sales/held') });
}

export function HeldInvoicesDialog({ guard, onInvoice, onCancelled, onClose }: {
  guard: Guard; onInvoice: (i: Invoice) => void; onCancelled: () => void; onClose: () => void;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const held = useHeld();
  const [failure, setFailure] = useState('');
  const [busy, setBusy] = useState<number | null>(null);

  const act = async (id: number, work: () => Promise<void>) => {
    setBusy(id);
    setFailure('');
    try {
      await work();
    } catch (e) {
      setFailure(message(e));
    } finally {
      setBusy(null);
    }
  };
  const resume = (h: HeldInvoice) =>
    act(h.id, async () => {
      await invoiceLane(api)((signal) => api.post<Invoice>(`/api/sales/${h.id}/resume`, {}, { signal }), onInvoice);
      void qc.invalidateQueries({ queryKey: HELD });
      onClose();
    });
  const cancel = (h: HeldInvoice) =>
    act(h.id, async () => {
      const done = await guard((pin) => invoiceLane(api)((signal) => api.post(`/api/sales/${h.id}/cancel`, { reason: '', pin }, { key: `cancel-${h.id}`, signal })));
      if (done === undefined) return;
      await qc.invalidateQueries({ queryKey: HELD });
      onCancelled();
    });

  return (
    <Modal open wide title={t('held.title')} onClose={onClose} actions={<button type="button" className="btn btn--ghost" onClick={onClose}>{t('common.back')}</button>}>
      <div className="stack">
        {failure && <Banner tone="danger">{failure}</Banner>}
        {held.isPending ? (
          <LoadingLine />
        ) : held.isError ? (
          <Banner tone="danger">{message(held.error)}</Banner>
        ) : held.data.length === 0 ? (
          <p className="muted">{t('held.empty')}</p>
        ) : (
          <ul className="held-list">
            {held.data.map((h) => (
              <li key={h.id}>
                <div>
                  <strong>{t('held.row', { number: h.number, item_count: h.item_count })}</strong>
                  <div className="muted">
                    {formatDateTime(h.created_at)} — {h.created_by_name}
                    {h.customer_name && ` — ${h.customer_name}`}
                    {h.deposit > 0 && <> <Badge tone="warning">{t('held.deposit')} <Money piasters={h.deposit} /></Badge></>}
                  </div>
                </div>
                <strong><Money piasters={h.total} currency /></strong>
                <div className="row row--nowrap">
                  <button type="button" className="btn btn--primary btn--small" disabled={busy !== null} onClick={() => void resume(h)}>{t('held.resume')}</button>
                  {h.deposit === 0 && (
                    <button type="button" className="btn btn--ghost btn--small" disabled={busy !== null} onClick={() => void cancel(h)}>{t('held.cancel')}</button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );
}

export function ReceiptDetailsDialog({ invoice, onInvoice, onClose }: { invoice: Invoice; onInvoice: (i: Invoice) => void; onClose: () => void }) {
  const api = useApi();
  const [name, setName] = useState(invoice.customer_name);
  const [phone, setPhone] = useState(invoice.customer_phone);
  const [note, setNote] = useState(invoice.note);
  const { busy, formRef, errorFor, formMessage, run } = useSubmit();
  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      await invoiceLane(api)((signal) => api.put<Invoice>('/api/sales/details', { customer_name: name, customer_phone: phone, note }, { signal }), onInvoice);
      onClose();
    });
  };
  return (
    <Modal open title={t('details.title')} onClose={onClose} actions={<Actions form="details" label={t('common.save')} busy={busy} onClose={onClose} />}>
      <form id="details" ref={formRef} className="stack" onSubmit={save} noValidate>
        <FormBanner message={formMessage} />
        <Field name="customer_name" label={t('details.name')} error={errorFor('customer_name')}>
          <input data-autofocus className="input" autoComplete="off" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field name="customer_phone" label={t('details.phone')} error={errorFor('customer_phone')}>
          <input className="input" type="tel" inputMode="tel" dir="ltr" autoComplete="off" value={phone} onChange={(e) => setPhone(e.target.value)} />
        </Field>
        <Field name="note" label={t('details.note')} error={errorFor('note')}>
          <textarea className="input" rows={2} value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}

interface Customer {
  id: number;
  name: string;
  phone: string;
  balance: number;
}

function BalanceBadge({ balance }: { balance: number }) {
  if (balance > 0) return <Badge tone="warning">{t('saleCustomer.owes', { amount: formatMoney(balance) })}</Badge>;
  if (balance < 0) return <Badge tone="success">{t('saleCustomer.credit', { amount: formatMoney(-balance) })}</Badge>;
  return <Badge>{t('saleCustomer.clear')}</Badge>;
}

export function SaleCustomerDialog({ invoice, onInvoice, onClose }: { invoice: Invoice; onInvoice: (i: Invoice) => void; onClose: () => void }) {
  const api = useApi();
  const [text, setText] = useState(invoice.customer_id === null ? invoice.customer_phone : '');
  const [adding, setAdding] = useState(false);
  const [failure, setFailure] = useState('');
  const q = text.trim();
  const hits = useQuery({
    queryKey: ['customers', 'sale', q],
    enabled: q.length >= 2,
    queryFn: () => api.get<{ items: Customer[] }>(`/api/customers${buildQuery({ q, per_page: 8 })}`),
  });
  const setCustomer = async (id: number | null) => {
    setFailure('');
    try {
      await invoiceLane(api)((signal) => api.put<Invoice>('/api/sales/customer', { customer_id: id }, { signal }), onInvoice);
      onClose();
    } catch (e) {
      setFailure(message(e));
    }
  };
  const items = hits.data?.items.slice(0, 8);
  if (adding) {
    // The shared customer form; the searched text starts it as a phone or a
    // name, and the saved customer becomes the invoice's account.
    return (
      <CustomerForm
        customer={null}
        initialText={text}
        onClose={() => setAdding(false)}
        onSaved={(c) => {
          setAdding(false);
          void setCustomer(c.id);
        }}
      />
    );
  }
  return (
    <Modal open wide title={t('saleCustomer.title')} onClose={onClose} actions={<button type="button" className="btn btn--ghost" onClick={onClose}>{t('common.back')}</button>}>
      <div className="stack">
        {failure && <Banner tone="danger">{failure}</Banner>}
        {invoice.customer_id !== null && (
          <div className="row row--between">
            <span>{t('saleCustomer.current', { name: invoice.customer_name, phone: invoice.customer_phone })}</span>
            <button type="button" className="btn btn--danger btn--small" onClick={() => void setCustomer(null)}>{t('saleCustomer.remove')}</button>
          </div>
        )}
        <Field name="customer_search" label={t('saleCustomer.search')}>
          <input data-autofocus className="input" type="search" autoComplete="off" value={text} onChange={(e) => setText(e.target.value)} />
        </Field>
        {q.length >= 2 && items && items.length > 0 && (
          <ul className="list-plain stack customer-hits" role="listbox" aria-label={t('saleCustomer.search')}>
            {items.map((c) => (
              <li key={c.id}>
                <button type="button" role="option" aria-selected={c.id === invoice.customer_id} className="search-result btn btn--ghost btn--block"
                  onClick={() => void setCustomer(c.id)}>
                  <span className="grow">{c.name}</span>
                  <Num>{c.phone}</Num>
                  <BalanceBadge balance={c.balance} />
                </button>
              </li>
            ))}
          </ul>
        )}
        {q.length >= 2 && items && items.length === 0 && <p className="muted">{t('saleCustomer.none')}</p>}
        <div>
          <button type="button" className="btn btn--secondary" onClick={() => setAdding(true)}>{t('saleCustomer.new')}</button>
        </div>
      </div>
    </Modal>
  );
}

export function ReserveDialog({ invoice, onDone, onClose }: { invoice: Invoice; onDone: (r: { number: number | string; deposit: number }) => void; onClose: () => void }) {
  const api = useApi();
  const [deposit, setDeposit] = useState('');
  const { busy, formRef, errorFor, formMessage, run } = useSubmit();
  const named = invoice.customer_id !== null || invoice.customer_name.trim() !== '';
  const save = (e: FormEvent) => {
    e.preventDefault();
    if (!named) return;
    void run(async () => {
      await invoiceLane(api)((signal) => api.post<{ number: number | string; deposit: number }>('/api/sales/reserve', { deposit }, { signal }), onDone);
    });
  };
  const fieldError = errorFor('deposit') ?? errorFor('customer');
  return (
    <Modal open title={t('reserve.title')} onClose={onClose}
      actions={
        <>
          <button type="submit" form="reserve" className="btn btn--primary" disabled={busy || !named}>{busy ? t('common.saving') : t('reserve.confirm')}</button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>{t('common.back')}</button>
        </>
      }>
      <form id="reserve" ref={formRef} className="stack" onSubmit={save} noValidate>
        <p>{t('reserve.text')}</p>
        {!named && <Banner tone="warning">{t('reserve.needsCustomer')}</Banner>}
        <dl className="pay__summary">
          <dt>{t('reserve.total')}</dt>
          <dd><Money piasters={invoice.total} currency /></dd>
        </dl>
        {!fieldError && <FormBanner message={formMessage} />}
        <Field name="deposit" label={t('reserve.deposit')} error={fieldError}>
          <input data-autofocus className="input" inputMode="decimal" autoComplete="off" dir="ltr" value={deposit} onChange={(e) => setDeposit(e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}

export function CancelInvoiceDialog({ invoice, guard, onDone, onClose }: { invoice: Invoice; guard: Guard; onDone: () => void; onClose: () => void }) {
  const api = useApi();
  const [reason, setReason] = useState('');
  const [action, setAction] = useState<'refund' | 'keep'>('refund');
  const { busy, error, run } = useSubmit();
  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      const body: Record<string, unknown> = { reason };
      if (invoice.deposit > 0) body.deposit_action = action;
      const done = await guard((pin) => invoiceLane(api)((signal) => api.post(`/api/sales/${invoice.id}/cancel`, { ...body, pin }, { key: `cancel-${invoice.id}`, signal })));
      if (done !== undefined) onDone();
    });
  };
  return (
    <Modal open title={t('cancel.title', { number: invoice.number })} onClose={onClose}
      actions={
        <>
          <button type="submit" form="cancel-invoice" className="btn btn--danger" disabled={busy}>{busy ? t('common.saving') : t('cancel.confirm')}</button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>{t('common.back')}</button>
        </>
      }>
      <form id="cancel-invoice" className="stack" onSubmit={save} noValidate>
        <p>{t('cancel.text')}</p>
        {invoice.deposit > 0 && (
          <div className="stack">
            <span>{t('cancel.deposit', { deposit: formatMoneyWithCurrency(invoice.deposit) })}</span>
            <div className="chips" role="group">
              {(['refund', 'keep'] as const).map((a) => (
                <button key={a} type="button" className="chip" aria-pressed={action === a} onClick={() => setAction(a)}>
                  {a === 'refund' ? t('cancel.refund') : t('cancel.keep')}
                </button>
              ))}
            </div>
          </div>
        )}
        <Field name="reason" label={t('cancel.reason')} error={error ? message(error) : undefined}>
          <input className="input" autoComplete="off" value={reason} onChange={(e) => setReason(e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}

export function FindInvoiceDialog({ onClose }: { onClose: () => void }) {
  const api = useApi();
  const [code, setCode] = useState('');
  const { busy, error, run } = useSubmit();
  const find = (e: FormEvent) => {
    e.preventDefault();
    if (code.trim() === '') return;
    void run(async () => {
      const found = await api.get<{ id: number; kind: string; status: string }>(`/api/invoices/find${buildQuery({ code: code.trim() })}`);
      onClose();
      navigate(found.kind === 'sale' && found.status === 'completed' ? `/sell/return/${found.id}` : `/sell/invoices/${found.id}`);
    });
  };
  return (
    <Modal open title={t('find.title')} onClose={onClose}
      actions={
        <>
          <button type="submit" form="find-invoice" className="btn btn--primary" disabled={busy || code.trim() === ''}>{t('find.go')}</button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>{t('common.back')}</button>
        </>
      }>
      <form id="find-invoice" className="stack" onSubmit={find} noValidate>
        <Field name="code" label={t('find.code')} error={error ? message(error) : undefined}>
          <input data-autofocus className="input input--big" dir="ltr" autoComplete="off" value={code} onChange={(e) => setCode(e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}
