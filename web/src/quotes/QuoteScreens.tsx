// Quotations: the list by status, the editor (new or saved) that sends,
// cancels or converts a quote into the device's open sale, and the A4 sheet.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { openLink } from '../receipts/ReceiptPanel';
import { CustomerPicker } from '../ui/CustomerPicker';
import { DocumentSheet } from '../ui/DocumentSheet';
import { ItemLinesEditor } from '../ui/ItemLinesEditor';
import { ConfirmDialog } from '../ui/Modal';
import { Field, SubmitButton, useAction, useRequestKey, useSubmit } from '../ui/form';
import { formatDate, formatPlainMoney } from '../ui/format';
import { Badge, Banner, ChoiceChips, EmptyState, FormBanner, Money, Num, PageHeader, QueryState, WaitingPage, When } from '../ui/page';
import { InfoList, SettingsCard } from '../ui/settings';
import { QUOTE_CHIPS, convertible, editable, formTotals, partyLine, printTotals, quoteBody, statusBadge, type Quote, type QuoteForm } from './quoteLogic';
import { tx } from '../ui/isolate';

function StatusBadge({ q }: { q: Pick<Quote, 'status' | 'expired'> }) {
  const b = statusBadge(q);
  return <Badge tone={b.tone}>{b.text}</Badge>;
}

export function QuotesScreen() {
  const api = useApi();
  const [status, setStatus] = useState<(typeof QUOTE_CHIPS)[number]>('');
  const list = useQuery({ queryKey: ['quotes', 'list', status], queryFn: () => api.get<Quote[]>(`/api/quotes${buildQuery({ status })}`) });
  const rows = list.data ?? [];
  return (
    <>
      <PageHeader
        title={t('quotes.title')}
        helpId="quotes"
        actions={
          <Link className="btn btn--primary" to="/quotes/new">
            {t('quotes.new')}
          </Link>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('quotes.intro')}</p>
        <ChoiceChips label={t('quotes.chips')} options={QUOTE_CHIPS} value={status} onChange={setStatus} word={(c) => (c ? t(`quotes.status.${c}`) : t('quotes.all'))} />
        <QueryState query={list} />
        {list.data && rows.length === 0 && <EmptyState icon="text" title={t('quotes.empty')} />}
        {rows.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('quotes.col.number')}</th>
                  <th>{t('quotes.col.customer')}</th>
                  <th>{t('quotes.col.date')}</th>
                  <th>{t('quotes.col.valid')}</th>
                  <th className="cell-num">{t('quotes.col.total')}</th>
                  <th>{t('quotes.col.status')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((q) => (
                  <tr key={q.id} className="row--link" onClick={() => navigate(`/quotes/${q.id}`)}>
                    <td>
                      <button type="button" className="link-button" onClick={() => navigate(`/quotes/${q.id}`)}>
                        <Num>{q.number}</Num>
                      </button>
                    </td>
                    <td>{q.customer_name.trim() || '—'}</td>
                    <td>
                      <When time={q.created_at} short />
                    </td>
                    <td>
                      <Num>{formatDate(q.valid_until)}</Num>
                    </td>
                    <td className="cell-num">
                      <Money piasters={q.total} />
                    </td>
                    <td>
                      <StatusBadge q={q} />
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

export function QuoteEditorScreen({ params }: RouteProps) {
  const api = useApi();
  const isNew = params.id === undefined;
  const quote = useQuery({
    queryKey: ['quotes', 'one', params.id],
    queryFn: () => api.get<Quote>(`/api/quotes/${encodeURIComponent(params.id)}`),
    enabled: !isNew,
  });
  if (!isNew && !quote.data) {
    return <WaitingPage title={t('quotes.title')} helpId="quotes" query={quote} />;
  }
  return <QuoteEditor key={quote.data ? `${quote.data.id}-${quote.dataUpdatedAt}` : 'new'} quote={quote.data ?? null} />;
}

function startForm(q: Quote | null): QuoteForm {
  return {
    account: q && q.customer_id != null ? { id: q.customer_id, name: q.customer_name, phone: q.customer_phone } : null,
    name: q?.customer_name ?? '',
    phone: q?.customer_phone ?? '',
    validUntil: q?.valid_until ?? '',
    discount: q && q.discount > 0 ? formatPlainMoney(q.discount) : '',
    note: q?.note ?? '',
    lines: (q?.lines ?? []).map((l, i) => ({ key: i + 1, variant_id: l.variant_id, label: l.description, qty: String(l.qty), price: formatPlainMoney(l.unit_price), discount: '' })),
  };
}

function QuoteEditor({ quote }: { quote: Quote | null }) {
  const api = useApi();
  const qc = useQueryClient();
  const { key } = useRequestKey();
  const save = useSubmit();
  const [f, setF] = useState<QuoteForm>(() => startForm(quote));
  const [saved, setSaved] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const { busy, error: actionError, act } = useAction();
  const open = editable(quote);
  const totals = formTotals(f.lines, f.discount);
  const set = (patch: Partial<QuoteForm>) => {
    setSaved(false);
    setF((x) => ({ ...x, ...patch }));
  };
  const refresh = () => qc.invalidateQueries({ queryKey: ['quotes'] });

  const submit = save.onSubmit(async () => {
    const body = quoteBody(f);
    if (quote) {
      await api.put(`/api/quotes/${quote.id}`, body);
      await refresh();
      setSaved(true);
    } else {
      const made = await api.post<Quote>('/api/quotes', body, { key });
      await refresh();
      navigate(`/quotes/${made.id}`, { replace: true });
    }
  });

  return (
    <>
      <PageHeader
        title={quote ? t('quotes.titleOne', { number: quote.number }) : t('quotes.new')}
        helpId="quotes"
        actions={
          quote && (
            <>
              {open && (
                <button type="button" className="btn btn--danger" disabled={busy} onClick={() => setConfirm(true)}>
                  {t('quotes.cancel')}
                </button>
              )}
              <Link className="btn btn--secondary" to={`/quotes/${quote.id}/print`}>
                {t('quotes.print')}
              </Link>
              {open && (
                <button
                  type="button"
                  className="btn btn--secondary"
                  disabled={busy}
                  onClick={() =>
                    void act(async () => {
                      const link = await api.post<{ url: string }>(`/api/quotes/${quote.id}/whatsapp`, {});
                      await openLink(api, link.url);
                      await refresh();
                    })
                  }
                >
                  {t('quotes.whatsapp')}
                </button>
              )}
              {convertible(quote) && (
                <button
                  type="button"
                  className="btn btn--primary"
                  title={t('quotes.convertHint')}
                  disabled={busy}
                  onClick={() =>
                    void act(async () => {
                      await api.post(`/api/quotes/${quote.id}/convert`, {});
                      await refresh();
                      await qc.invalidateQueries({ queryKey: ['sales', 'current'] });
                      navigate('/sell');
                    })
                  }
                >
                  {t('quotes.convert')}
                </button>
              )}
            </>
          )
        }
      />
      <div className="page-body">
        <form ref={save.formRef} className="form form--wide stack" onSubmit={submit} noValidate>
          <div className="row">
            <Link className="btn btn--ghost" to="/quotes">
              {t('quotes.back')}
            </Link>
            {quote && <StatusBadge q={quote} />}
            {quote?.invoice_id != null && <Link to={`/sell/invoices/${quote.invoice_id}`}>{t('quotes.convertedTo', { number: quote.invoice_number ?? '' })}</Link>}
          </div>
          <FormBanner message={actionError} />
          {!open && <Banner tone="warning">{t('quotes.closed')}</Banner>}
          <fieldset className="fieldset stack" disabled={!open}>
            <SettingsCard id="quote-customer" title={t('quotes.customer')}>
              <div className="stack">
                <Field name="customer_id" label={t('quotes.registered')} error={save.errorFor('customer_id')}>
                  <CustomerPicker placeholder={t('customerPicker.placeholder')} onPick={(c) => set({ account: c, name: c.name, phone: c.phone })} />
                </Field>
                {f.account && (
                  <p>
                    <Badge tone="brand">{tx('quotes.picked', { name: f.account.name })}</Badge>
                  </p>
                )}
                <div className="form-grid">
                  <Field name="customer_name" label={t('quotes.name')} error={save.errorFor('customer_name')}>
                    <input className="input" value={f.name} onChange={(e) => set({ name: e.target.value, account: null })} />
                  </Field>
                  <Field name="customer_phone" label={t('quotes.phone')} error={save.errorFor('customer_phone')}>
                    <input className="input input--ltr" dir="ltr" inputMode="tel" value={f.phone} onChange={(e) => set({ phone: e.target.value, account: null })} />
                  </Field>
                  <Field name="valid_until" label={t('quotes.validUntil')} error={save.errorFor('valid_until')}>
                    <input className="input" type="date" value={f.validUntil} onChange={(e) => set({ validUntil: e.target.value })} />
                  </Field>
                </div>
              </div>
            </SettingsCard>
            <SettingsCard id="quote-lines" title={t('quotes.lines')}>
              <div className="stack">
                <ItemLinesEditor
                  id="quote-lines"
                  lines={f.lines}
                  onChange={(lines) => set({ lines })}
                  priceField="unit_price"
                  priceLabel={t('quotes.price')}
                  defaultPrice={(v) => formatPlainMoney(v.price)}
                  errorFor={save.errorFor}
                />
                <div className="form-grid">
                  <Field name="discount" label={t('quotes.discount')} error={save.errorFor('discount')}>
                    <input className="input input--ltr" dir="ltr" inputMode="decimal" value={f.discount} onChange={(e) => set({ discount: e.target.value })} />
                  </Field>
                  <Field name="note" label={t('quotes.note')} error={save.errorFor('note')}>
                    <input className="input" value={f.note} onChange={(e) => set({ note: e.target.value })} />
                  </Field>
                </div>
                <InfoList
                  items={[
                    { label: t('quotes.subtotal'), value: <Money piasters={totals.subtotal} currency /> },
                    { label: <strong>{t('quotes.total')}</strong>, value: <strong><Money piasters={totals.total} currency /></strong> },
                  ]}
                />
              </div>
            </SettingsCard>
          </fieldset>
          <FormBanner message={save.formMessage} />
          {open && (
            <div className="form__actions row">
              <SubmitButton busy={save.busy} label={t('quotes.save')} />
              {saved && <span className="text-success">{t('quotes.saved')}</span>}
            </div>
          )}
        </form>
        <ConfirmDialog
          open={confirm}
          title={t('quotes.cancel')}
          text={t('quotes.cancelText')}
          confirmLabel={t('quotes.cancel')}
          danger
          busy={busy}
          onConfirm={() =>
            void act(async () => {
              try {
                if (quote) await api.post(`/api/quotes/${quote.id}/cancel`, {});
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

export function QuotePrintScreen({ params }: RouteProps) {
  const api = useApi();
  const quote = useQuery({ queryKey: ['quotes', 'one', params.id], queryFn: () => api.get<Quote>(`/api/quotes/${encodeURIComponent(params.id)}`) });
  const q = quote.data;
  const title = q ? t('quotes.titleOne', { number: q.number }) : t('quotes.title');
  return (
    <>
      <PageHeader
        title={title}
        helpId="quotes"
        actions={
          <button type="button" className="btn btn--primary" disabled={!q} onClick={() => window.print()}>
            {t('quotes.print')}
          </button>
        }
      />
      <style>{'@page { size: A4; margin: 14mm; }'}</style>
      <div className="page-body stack">
        <div className="no-print">
          <Link className="link-button back-link" to={`/quotes/${params.id}`}>
            {t('quotes.printBack')}
          </Link>
        </div>
        <QueryState query={quote} />
        {q && (
          <DocumentSheet
            title={title}
            party={partyLine(q)}
            date={q.created_at}
            lines={q.lines.map((l) => ({ description: l.description, qty: l.qty, price: l.unit_price, total: l.total }))}
            totals={printTotals(q)}
            dated={q.valid_until ? t('quotes.validLine', { date: formatDate(q.valid_until) }) : undefined}
            note={q.note}
          />
        )}
      </div>
    </>
  );
}

registerScreen('/quotes', QuotesScreen);
registerScreen('/quotes/new', QuoteEditorScreen);
registerScreen('/quotes/:id', QuoteEditorScreen);
registerScreen('/quotes/:id/print', QuotePrintScreen);
