// One invoice: its facts, lines, payments and credit, the receipt with
// printing and WhatsApp, and the ways on to a return or an edit.
import type { ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useMe } from '../api/query';
import { t } from '../i18n';
import { Link, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { ReceiptPanel } from '../receipts/ReceiptPanel';
import { Badge, Banner, ErrorBanner, LoadingLine, Money, Num, PageHeader, When } from '../ui/page';
import { InfoList, SettingsCard } from '../ui/settings';
import { formatMoneyWithCurrency, formatCount } from '../ui/format';
import { editLine, type InvoiceEdit } from './saleEdit';
import { invoiceTitle, lineDiscount, methodWord, pageActions, statusTone, statusWord, type Invoice } from './invoiceLogic';
import { Isolate, Joined } from '../ui/isolate';

export function InvoicePage({ params }: RouteProps) {
  const api = useApi();
  const loc = useLocation();
  const me = useMe().data;
  const id = Number(params.id);
  const query = new URLSearchParams(loc.search);
  const inv = useQuery({ queryKey: ['invoices', 'one', id], queryFn: () => api.get<Invoice>(`/api/invoices/${id}`) });
  const isSale = inv.data?.kind === 'sale';
  const edits = useQuery({
    queryKey: ['invoices', 'edits', id],
    enabled: isSale,
    queryFn: () => api.get<InvoiceEdit[]>(`/api/invoices/${id}/edits`),
  });

  if (inv.isPending) {
    return (
      <>
        <PageHeader title={t('invoices.list')} helpId="invoices" />
        <div className="page-body">
          <LoadingLine />
        </div>
      </>
    );
  }
  if (inv.isError || !inv.data) {
    return (
      <>
        <PageHeader title={t('invoices.list')} helpId="invoices" />
        <div className="page-body">
          <ErrorBanner error={inv.error ?? ''} onRetry={() => void inv.refetch()} />
        </div>
      </>
    );
  }
  const v = inv.data;
  const actions = pageActions(v);
  const completed = v.status === 'completed';
  const owner = me?.user.role === 'owner';
  return (
    <>
      <PageHeader title={invoiceTitle(v)} helpId="invoices" />
      <div className="page-body stack invoice-page">
        <div className="row">
          <Link className="btn btn--secondary" to="/sell/invoices">
            {t('invoices.back')}
          </Link>
          {actions.ret && (
            <Link className="btn btn--secondary" to={`/sell/return/${v.id}`}>
              {t('invoices.returnThis')}
            </Link>
          )}
          {actions.edit && (
            <Link className="btn btn--secondary" to={`/sell/invoices/${v.id}/edit`}>
              {t('invoices.edit')}
            </Link>
          )}
        </div>
        {query.has('edited') && (
          <Banner tone="success" icon="check">
            {t('invoices.edited')}
          </Banner>
        )}
        <InfoList items={invoiceFacts(v)} />
        {v.status === 'cancelled' && (
          <Banner tone="danger">
            {t('invoices.cancelled')}
            {v.cancel_reason ? `: ${v.cancel_reason}` : ''}.
          </Banner>
        )}
        <SettingsCard title={t('invoices.lines')}>
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('invoices.col.item')}</th>
                  <th className="cell-num">{t('invoices.col.qty')}</th>
                  <th className="cell-num">{t('invoices.col.price')}</th>
                  <th className="cell-num">{t('invoices.col.discount')}</th>
                  <th className="cell-num">{t('invoices.col.total')}</th>
                </tr>
              </thead>
              <tbody>
                {v.lines.map((l) => (
                  <tr key={l.id}>
                    <td>
                      <Isolate text={l.description} />
                      <span className="cell-sub">
                        <Num>{l.item_code}</Num>
                        {l.returned_qty > 0 && <Badge tone="warning">{t('invoices.returnedBefore', { n: l.returned_qty })}</Badge>}
                      </span>
                    </td>
                    <td className="cell-num">
                      <Num>{formatCount(l.qty)}</Num>
                    </td>
                    <td className="cell-num">
                      <Money piasters={l.unit_price} />
                    </td>
                    <td className="cell-num">{lineDiscount(l) === 0 ? '—' : <Money piasters={lineDiscount(l)} />}</td>
                    <td className="cell-num">
                      <Money piasters={l.net_total} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <InfoList items={totals(v, owner)} />
        </SettingsCard>
        {completed && (
          <SettingsCard title={t('invoices.receipt')}>
            <ReceiptPanel invoiceId={v.id} autoPrint={query.get('print') === '1'} openDrawer={false} />
          </SettingsCard>
        )}
        {isSale && edits.data && edits.data.length > 0 && (
          <SettingsCard title={t('invoices.edits')}>
            <ul className="list-plain stack">
              {edits.data.map((e) => (
                <li key={e.id}>{editLine(e)}</li>
              ))}
            </ul>
          </SettingsCard>
        )}
      </div>
    </>
  );
}

// The facts grid, shared with the return page.
export function invoiceFacts(v: Invoice): { label: ReactNode; value: ReactNode }[] {
  const out: { label: ReactNode; value: ReactNode }[] = [
    { label: t('invoices.fact.when'), value: <When time={v.completed_at ?? v.created_at} /> },
    { label: t('invoices.fact.cashier'), value: v.completed_by_name || v.created_by_name },
    { label: t('invoices.fact.device'), value: v.device },
    { label: t('invoices.fact.status'), value: <Badge tone={statusTone(v.status)}>{statusWord(v.status)}</Badge> },
  ];
  if (v.reference_invoice_id != null && v.reference_number != null) {
    out.push({
      label: t('invoices.fact.reference'),
      value: (
        <Link to={`/sell/invoices/${v.reference_invoice_id}`}>
          <Num>{v.reference_number}</Num>
        </Link>
      ),
    });
  }
  const name = v.customer_name.trim();
  const phone = v.customer_phone.trim();
  if (name || phone) {
    out.push({
      label: t('invoices.fact.customer'),
      value:
        v.customer_id != null && name ? (
          <>
            <Link to={`/customers/${v.customer_id}`}>
              <Isolate text={name} />
            </Link>
            {phone && (
              <>
                {'\u00a0— '}
                <Isolate text={phone} />
              </>
            )}
          </>
        ) : (
          <Joined parts={[name, phone]} />
        ),
    });
  }
  if (v.credit_amount > 0) {
    const sale = v.kind === 'sale';
    out.push({
      label: sale ? t('invoices.fact.credit') : t('invoices.fact.refundToAccount'),
      value: (
        <>
          <Money piasters={v.credit_amount} />
          {sale && ` · ${v.credit_due > 0 ? t('invoices.creditDue', { amount: formatMoneyWithCurrency(v.credit_due) }) : t('invoices.creditPaid')}`}
        </>
      ),
    });
  }
  return out;
}

function totals(v: Invoice, owner: boolean): { label: ReactNode; value: ReactNode }[] {
  const out: { label: ReactNode; value: ReactNode }[] = [];
  if (v.discount_total > 0) {
    out.push({ label: t('invoices.beforeDiscount'), value: <Money piasters={v.subtotal} /> });
    out.push({ label: t('invoices.discount'), value: <Money piasters={-v.discount_total} /> });
  }
  out.push({
    label: <strong>{v.kind === 'return' ? t('invoices.refundTotal') : t('invoices.due')}</strong>,
    value: (
      <strong>
        <Money piasters={v.total} />
      </strong>
    ),
  });
  for (const p of v.payments) out.push({ label: methodWord(p.method), value: <Money piasters={p.amount} /> });
  if (v.cash_rounding !== 0) out.push({ label: t('invoices.cashRounding'), value: <Money piasters={v.cash_rounding} /> });
  if (owner && v.status === 'completed') {
    out.push({ label: t('invoices.cost'), value: <Money piasters={v.cost_total} /> });
    if (v.kind === 'sale') out.push({ label: t('invoices.profit'), value: <Money piasters={v.total - v.cost_total} /> });
  }
  return out;
}

registerScreen('/sell/invoices/:id', InvoicePage);
