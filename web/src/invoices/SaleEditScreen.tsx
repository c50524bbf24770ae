// Changing a completed sale after the fact: lines, discount, customer and how
// it was paid. The server decides the right (owner approval) and books only
// the cash difference into today's drawer.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { CustomerPicker } from '../ui/CustomerPicker';
import { ItemLinesEditor } from '../ui/ItemLinesEditor';
import { useOverrideGuard } from '../ui/OverrideGuard';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { formatMoneyWithCurrency, formatPlainMoney } from '../ui/format';
import { Banner, FormBanner, Money, PageHeader, QueryState } from '../ui/page';
import { InfoList, SettingsCard } from '../ui/settings';
import { EDIT_METHODS, cashDifference, editBody, newTotal, paidSum, prepaid, restInCash, startEdit, type EditForm, type EditableInvoice } from './saleEdit';

// What a changed sale touches, read again after a save.
const AFTER_EDIT = [
  'vouchers', 'customers', 'customer', 'customer-statement', 'suppliers', 'supplier-statement', 'treasury', 'shifts', 'drawer',
  'dashboard', 'invoices', 'products', 'variant-stock', 'stock', 'stock-alerts', 'expiry', 'reports',
];

export function SaleEditScreen({ params }: RouteProps) {
  const api = useApi();
  const id = Number(params.id);
  const inv = useQuery({ queryKey: ['invoices', 'one', id], queryFn: () => api.get<EditableInvoice>(`/api/invoices/${id}`) });
  const v = inv.data;
  return (
    <>
      <PageHeader title={v ? t('saleEdit.title', { number: v.number }) : t('invoices.edit')} helpId="invoices" />
      <div className="page-body stack sale-edit">
        <div className="row">
          <Link className="btn btn--secondary" to={`/sell/invoices/${id}`}>
            {t('invoices.back')}
          </Link>
        </div>
        <p className="muted">{t('saleEdit.intro')}</p>
        <QueryState query={inv} />
        {v && <EditFormView inv={v} />}
      </div>
    </>
  );
}

function EditFormView({ inv }: { inv: EditableInvoice }) {
  const api = useApi();
  const qc = useQueryClient();
  const { guard, dialog } = useOverrideGuard();
  // One key for the page: a repeated save books the cash difference once.
  const { key } = useRequestKey();
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const [f, setF] = useState<EditForm>(() => startEdit(inv));
  const set = (patch: Partial<EditForm>) => setF((x) => ({ ...x, ...patch }));
  const total = newTotal(f);
  const paid = paidSum(f, inv);
  const diff = cashDifference(f, inv);
  const before = prepaid(inv);

  const submit = onSubmit(async () => {
    const body = editBody(f);
    const done = await guard((pin) => api.put(`/api/invoices/${inv.id}/edit`, { ...body, pin: pin ?? null }, { key }));
    if (done === undefined) return;
    for (const root of AFTER_EDIT) void qc.invalidateQueries({ queryKey: [root] });
    navigate(`/sell/invoices/${inv.id}?edited=1`, { replace: true });
  });

  const methodLabel = { cash: t('saleEdit.cash'), card: t('saleEdit.card'), wallet: t('saleEdit.wallet'), credit: t('saleEdit.credit') };
  return (
    <form ref={formRef} className="stack" onSubmit={submit} noValidate>
      <SettingsCard title={t('saleEdit.customer')}>
        {f.account ? (
          <div className="row">
            <strong>{f.account.name}</strong>
            <button type="button" className="btn btn--secondary btn--small" onClick={() => set({ account: null })}>
              {t('saleEdit.dropCustomer')}
            </button>
            {errorFor('customer_id') && <small className="field__error">{errorFor('customer_id')}</small>}
          </div>
        ) : (
          <div className="stack">
            <Field name="customer_id" label={t('saleEdit.pick')} hint={t('saleEdit.walkIn')} error={errorFor('customer_id')}>
              <CustomerPicker onPick={(c) => set({ account: { id: c.id, name: c.name }, name: '', phone: '' })} />
            </Field>
            <div className="form-grid">
              <Field name="customer_name" label={t('saleEdit.name')} error={errorFor('customer_name')}>
                <input className="input" value={f.name} onChange={(e) => set({ name: e.target.value })} />
              </Field>
              <Field name="customer_phone" label={t('saleEdit.phone')} error={errorFor('customer_phone')}>
                <input className="input input--ltr" dir="ltr" inputMode="tel" value={f.phone} onChange={(e) => set({ phone: e.target.value })} />
              </Field>
            </div>
          </div>
        )}
      </SettingsCard>
      <SettingsCard title={t('saleEdit.lines')}>
        <ItemLinesEditor
          id="sale-edit"
          lines={f.lines}
          onChange={(lines) => set({ lines })}
          priceField="unit_price"
          priceLabel={t('saleEdit.price')}
          discountLabel={t('saleEdit.lineDiscount')}
          defaultPrice={(v) => formatPlainMoney(v.price)}
          errorFor={errorFor}
        />
        <Field name="invoice_discount" label={t('saleEdit.invoiceDiscount')} error={errorFor('invoice_discount')}>
          <input className="input input--small input--ltr" dir="ltr" inputMode="decimal" value={f.invoiceDiscount} onChange={(e) => set({ invoiceDiscount: e.target.value })} />
        </Field>
        <InfoList
          items={[
            { label: t('saleEdit.totalBefore'), value: <Money piasters={inv.total} currency /> },
            { label: <strong>{t('saleEdit.totalAfter')}</strong>, value: <strong><Money piasters={total} currency /></strong> },
          ]}
        />
      </SettingsCard>
      <SettingsCard title={t('saleEdit.paid')} description={t('saleEdit.paidHint')}>
        <div className="stack">
          {errorFor('payments') && <Banner tone="danger">{errorFor('payments')}</Banner>}
          <div className="form-grid">
            {EDIT_METHODS.map((m) => (
              <Field key={m} name={`payments.${m}`} label={methodLabel[m]} error={errorFor(`payments.${m}`)}>
                <input
                  className="input input--ltr"
                  dir="ltr"
                  inputMode="decimal"
                  value={f.payments[m]}
                  onChange={(e) => set({ payments: { ...f.payments, [m]: e.target.value } })}
                />
              </Field>
            ))}
          </div>
          <div>
            <button type="button" className="btn btn--secondary btn--small" onClick={() => set({ payments: { ...f.payments, cash: restInCash(f, inv) } })}>
              {t('saleEdit.restCash')}
            </button>
          </div>
          <InfoList
            items={[
              ...(before > 0 ? [{ label: t('saleEdit.prepaid'), value: <Money piasters={before} currency /> }] : []),
              {
                label: t('saleEdit.paidSum'),
                value: (
                  <span className={paid === total ? 'text-success' : undefined}>
                    <Money piasters={paid} currency />
                  </span>
                ),
              },
            ]}
          />
          {diff > 0 && <Banner tone="success">{t('saleEdit.take', { amount: formatMoneyWithCurrency(diff) })}</Banner>}
          {diff < 0 && <Banner tone="warning">{t('saleEdit.giveBack', { amount: formatMoneyWithCurrency(-diff) })}</Banner>}
          <Field name="reason" label={t('saleEdit.reason')} error={errorFor('reason')}>
            <input className="input" value={f.reason} onChange={(e) => set({ reason: e.target.value })} />
          </Field>
        </div>
      </SettingsCard>
      <FormBanner message={formMessage} />
      <div>
        <button type="submit" className="btn btn--primary btn--big" disabled={busy}>
          {busy ? t('common.saving') : t('saleEdit.save')}
        </button>
      </div>
      {dialog}
    </form>
  );
}

registerScreen('/sell/invoices/:id/edit', SaleEditScreen);
