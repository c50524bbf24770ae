// Taking items of one completed sale back: how many of each line, how the
// money goes back, and the return's receipt once it is made.
import { memo, useCallback, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { ReceiptPanel } from '../receipts/ReceiptPanel';
import { AFTER_SALE } from '../sell/SellScreen';
import { Isolate } from '../ui/isolate';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { Banner, FormBanner, Money, Num, PageHeader, QueryState } from '../ui/page';
import { InfoList, SettingsCard } from '../ui/settings';
import { formatMoneyWithCurrency, formatCount } from '../ui/format';
import { useOverrideGuard } from '../ui/OverrideGuard';
import { invoiceFacts } from './InvoicePage';
import type { Invoice } from './invoiceLogic';
import { forcedMethod, lineRefund, refundMethods, refundTotal, type RefundMethod, type ReturnableLine } from './returnLogic';

interface ReturnView {
  invoice: Invoice;
  lines: ReturnableLine[];
}

interface Made {
  invoice: Invoice;
  method: RefundMethod;
}

export function ReturnScreen({ params }: RouteProps) {
  const api = useApi();
  const saleId = Number(params.saleId);
  const view = useQuery({ queryKey: ['returns', saleId], queryFn: () => api.get<ReturnView>(`/api/returns/${saleId}`) });
  const [made, setMade] = useState<Made | null>(null);
  const sale = view.data?.invoice;
  return (
    <>
      <PageHeader title={sale ? t('return.title', { number: sale.number }) : t('invoices.makeReturn')} helpId="returns" />
      <div className="page-body stack return-page">
        <div className="row">
          <Link className="btn btn--secondary" to={`/sell/invoices/${saleId}`}>
            {t('invoices.back')}
          </Link>
        </div>
        <QueryState query={view} />
        {view.data && <InfoList items={invoiceFacts(view.data.invoice)} />}
        {made ? (
          <ReturnDone made={made} />
        ) : (
          view.data &&
          (view.data.lines.some((l) => l.returnable_qty > 0) ? (
            <ReturnForm view={view.data} onMade={setMade} />
          ) : (
            <Banner tone="warning">{t('return.allBack')}</Banner>
          ))
        )}
      </div>
    </>
  );
}

// One line of the sale: what was sold and returned, the quantity to return
// now and its refund.
const ReturnRow = memo(function ReturnRow({
  line: l,
  index: i,
  typed,
  error,
  onType,
}: {
  line: ReturnableLine;
  index: number;
  typed: string;
  error: string | undefined;
  onType: (lineId: number, qty: string) => void;
}) {
  return (
    <tr>
      <td>
        <Isolate text={l.description} />
        <span className="cell-sub">
          <Num>{l.item_code}</Num>
        </span>
      </td>
      <td className="cell-num">
        <Num>{formatCount(l.qty)}</Num>
      </td>
      <td className="cell-num">
        <Num>{formatCount(l.returned_qty)}</Num>
      </td>
      <td>
        <div className="row row--nowrap">
          <Field name={`lines.${i}.qty`} label={t('return.nowLabel', { description: l.description })} hideLabel error={error}>
            <input
              className="input input--small"
              inputMode="numeric"
              dir="ltr"
              placeholder="0"
              autoComplete="off"
              disabled={l.returnable_qty <= 0}
              value={typed}
              onChange={(e) => onType(l.line_id, e.target.value)}
            />
          </Field>
          <button type="button" className="btn btn--ghost btn--small" disabled={l.returnable_qty <= 0} onClick={() => onType(l.line_id, String(l.returnable_qty))}>
            {t('return.all')}
          </button>
        </div>
      </td>
      <td className="cell-num">
        <Money piasters={lineRefund(l, typed)} />
      </td>
    </tr>
  );
});

function ReturnForm({ view, onMade }: { view: ReturnView; onMade: (m: Made) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const { key } = useRequestKey();
  const { guard, dialog } = useOverrideGuard();
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const sale = view.invoice;
  const hasAccount = sale.customer_id != null;
  const forced = forcedMethod(hasAccount, sale.credit_due);
  const [typed, setTyped] = useState<Record<number, string>>({});
  const [chosen, setChosen] = useState<RefundMethod>('cash');
  const [reason, setReason] = useState('');
  const method = forced ?? chosen;
  // One function for every row: a quantity typed renders its own row only.
  const type = useCallback((lineId: number, qty: string) => setTyped((s) => ({ ...s, [lineId]: qty })), []);

  const submit = onSubmit(async () => {
    const body = {
      sale_id: sale.id,
      lines: view.lines.map((l) => ({ line_id: l.line_id, qty: typed[l.line_id] ?? '' })),
      refund_method: method,
      reason,
    };
    const answer = await guard((pin) => api.post<Invoice>('/api/returns', { ...body, pin: pin ?? null }, { key }));
    if (!answer) return;
    for (const k of [['returns'], ['sales', 'current'], ...AFTER_SALE]) void qc.invalidateQueries({ queryKey: k });
    onMade({ invoice: answer, method });
  });

  return (
    <form ref={formRef} className="stack" onSubmit={submit} noValidate>
      <div className="table-wrap table-wrap--apart">
        <table className="table">
          <thead>
            <tr>
              <th>{t('return.col.item')}</th>
              <th className="cell-num">{t('return.col.sold')}</th>
              <th className="cell-num">{t('return.col.returned')}</th>
              <th>{t('return.col.now')}</th>
              <th className="cell-num">{t('return.col.refund')}</th>
            </tr>
          </thead>
          <tbody>
            {view.lines.map((l, i) => (
              <ReturnRow key={l.line_id} line={l} index={i} typed={typed[l.line_id] ?? ''} error={errorFor(`lines.${i}.qty`)} onType={type} />
            ))}
          </tbody>
        </table>
      </div>
      {errorFor('lines') && <small className="field__error">{errorFor('lines')}</small>}
      <fieldset className="stack">
        <legend>{t('return.how')}</legend>
        <div className="chips" role="group" aria-label={t('return.how')}>
          {refundMethods(sale.customer_name, hasAccount).map((m) => (
            <button
              key={m.id}
              type="button"
              className="chip"
              aria-pressed={method === m.id}
              disabled={forced !== null && m.id !== forced}
              onClick={() => setChosen(m.id)}
            >
              {m.label}
            </button>
          ))}
        </div>
        {forced ? (
          <p className="muted">{t('return.forcedCredit', { amount: formatMoneyWithCurrency(sale.credit_due) })}</p>
        ) : (
          !hasAccount && <p className="muted">{t('return.noAccount')}</p>
        )}
        {errorFor('refund_method') && <small className="field__error">{errorFor('refund_method')}</small>}
      </fieldset>
      <Field name="reason" label={t('return.reason')} error={errorFor('reason')}>
        <input className="input" autoComplete="off" value={reason} onChange={(e) => setReason(e.target.value)} />
      </Field>
      <p className="muted">{t('return.note')}</p>
      <p className="row row--between">
        <strong>{t('return.total')}</strong>
        <strong>
          <Money piasters={refundTotal(view.lines, typed)} currency />
        </strong>
      </p>
      <FormBanner message={formMessage} />
      <button type="submit" className="btn btn--primary btn--big" disabled={busy}>
        {busy ? t('common.saving') : t('return.submit')}
      </button>
      {dialog}
    </form>
  );
}

function ReturnDone({ made }: { made: Made }) {
  const inv = made.invoice;
  return (
    <SettingsCard title={t('return.done', { number: inv.number })}>
      <div className="stack">
        <p className="row row--between">
          <span>{t('return.toCustomer')}</span>
          <strong className="return-page__amount">
            <Money piasters={inv.paid_total} currency />
          </strong>
        </p>
        {made.method === 'exchange' && (
          <Link className="btn btn--primary" to="/sell">
            {t('return.continueExchange')}
          </Link>
        )}
        <ReceiptPanel invoiceId={inv.id} autoPrint openDrawer={made.method === 'cash'} />
      </div>
    </SettingsCard>
  );
}

registerScreen('/sell/return/:saleId', ReturnScreen);
