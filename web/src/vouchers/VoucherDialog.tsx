// Issuing one voucher. The page checks nothing: the server's field errors
// show under the inputs, and the one request key of the dialog makes a
// repeated save answer with the same voucher.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, useInvalidate } from '../api/query';
import { t } from '../i18n';
import { navigate } from '../layout/router';
import { Modal } from '../ui/Modal';
import { CustomerPicker, type CustomerHit } from '../ui/CustomerPicker';
import { Field, IdSelect, useRequestKey, useSubmit } from '../ui/form';
import { FormBanner } from '../ui/page';
import { balanceWords, type Party } from '../ui/balances';
import {
  SUPPLIER_PERMISSIONS,
  VOUCHER_STALE,
  effectText,
  kindWord,
  partyWord,
  sourceWord,
  voucherBody,
  type VoucherForm,
  type VoucherKind,
  type VoucherSource,
} from './voucherLogic';

interface SupplierEntry {
  id: number;
  name: string;
  balance: number;
}

function Segmented<T extends string>({
  label,
  value,
  options,
  onChange,
  error,
  name,
}: {
  label: string;
  value: T | null;
  options: [T, string][];
  onChange: (v: T) => void;
  error?: string;
  name: string;
}) {
  const id = `voucher-${name}`;
  return (
    <div className="field">
      <span id={id}>{label}</span>
      <div className="segmented" role="group" aria-labelledby={id} data-field={name} aria-invalid={error ? true : undefined} tabIndex={error ? -1 : undefined}>
        {options.map(([v, word]) => (
          <button key={v} type="button" aria-pressed={value === v} onClick={() => onChange(v)}>
            {word}
          </button>
        ))}
      </div>
      {error && <small className="field__error">{error}</small>}
    </div>
  );
}

export function VoucherDialog({ kind: opened, onClose }: { kind: VoucherKind; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(VOUCHER_STALE);
  const me = useMe();
  const { key } = useRequestKey();
  const submit = useSubmit();
  const mayPickSupplier = SUPPLIER_PERMISSIONS.some((p) => hasPermission(me.data, p));
  const [form, setForm] = useState<VoucherForm>({ kind: opened, party: 'customer', partyId: null, amount: '', method: 'cash', source: null, note: '' });
  const [customer, setCustomer] = useState<(CustomerHit & { balance?: number }) | null>(null);
  const suppliers = useQuery({
    queryKey: ['suppliers', 'list'],
    enabled: mayPickSupplier,
    queryFn: async () => {
      const r = await api.get<SupplierEntry[] | { items: SupplierEntry[] }>('/api/suppliers');
      return Array.isArray(r) ? r : r.items;
    },
  });
  const set = (c: Partial<VoucherForm>) => setForm((f) => ({ ...f, ...c }));
  const party: Party = mayPickSupplier ? form.party : 'customer';
  const customerReceipt = form.kind === 'receipt' && party === 'customer';
  const supplier = suppliers.data?.find((s) => s.id === form.partyId);
  const { errorFor, formMessage } = submit;

  const save = async () => {
      const body = voucherBody({ ...form, party, partyId: party === 'customer' ? (customer?.id ?? null) : form.partyId });
      const made = await api.post<{ id: number }>('/api/vouchers', body, { key });
      stale();
      onClose();
      navigate(`/vouchers/${made.id}`);
  };

  return (
    <Modal
      open
      title={t(form.kind === 'receipt' ? 'vouchers.newReceipt' : 'vouchers.newPayment')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="voucher-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('vouchers.saving') : t('vouchers.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="voucher-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(save)} noValidate>
        <Segmented
          name="kind"
          label={t('vouchers.kindFilter')}
          value={form.kind}
          onChange={(kind) => set({ kind })}
          options={[
            ['receipt', `${kindWord('receipt')} — ${t('vouchers.kindHint.receipt')}`],
            ['payment', `${kindWord('payment')} — ${t('vouchers.kindHint.payment')}`],
          ]}
        />
        {mayPickSupplier && (
          <Segmented
            name="party"
            label={t('vouchers.partyFilter')}
            value={form.party}
            onChange={(p) => set({ party: p, partyId: null })}
            options={[
              ['customer', partyWord('customer')],
              ['supplier', partyWord('supplier')],
            ]}
          />
        )}
        {party === 'customer' ? (
          <div className="stack">
            <Field name="party_id" label={t('vouchers.pickCustomer')} error={errorFor('party_id')}>
              <CustomerPicker placeholder={t('vouchers.pickCustomerPlaceholder')} onPick={(c) => setCustomer(c)} />
            </Field>
            {customer && <small className="field__hint">{`${customer.name} — ${balanceWords('customer', customer.balance ?? 0)}`}</small>}
          </div>
        ) : (
          <div className="stack">
            <Field name="party_id" label={t('vouchers.pickSupplier')} error={errorFor('party_id')}>
              <IdSelect entries={suppliers.data ?? []} value={form.partyId} onChange={(partyId) => set({ partyId })} emptyLabel={t('vouchers.pickSupplier')} />
            </Field>
            {supplier && <small className="field__hint">{balanceWords('supplier', supplier.balance)}</small>}
          </div>
        )}
        <p className="muted">{effectText(form.kind, party)}</p>
        <Field name="amount" label={t('vouchers.amount')} error={errorFor('amount')}>
          <input className="input input--ltr" dir="ltr" inputMode="decimal" autoComplete="off" value={form.amount} onChange={(e) => set({ amount: e.target.value })} />
        </Field>
        {customerReceipt ? (
          <div className="stack">
            <Segmented
              name="method"
              label={t('vouchers.method')}
              value={form.method}
              onChange={(method) => set({ method })}
              options={[
                ['cash', t('vouchers.method.cash')],
                ['card', t('vouchers.method.card')],
                ['wallet', t('vouchers.method.wallet')],
              ]}
            />
            <small className="field__hint">{t('vouchers.methodHint')}</small>
          </div>
        ) : (
          <Segmented<VoucherSource>
            name="source"
            label={t(form.kind === 'receipt' ? 'vouchers.sourceIn' : 'vouchers.sourceOut')}
            value={form.source}
            onChange={(source) => set({ source })}
            error={errorFor('source')}
            options={[
              ['drawer', sourceWord('drawer')],
              ['treasury', sourceWord('treasury')],
            ]}
          />
        )}
        <Field name="note" label={t('vouchers.note')} error={errorFor('note')}>
          <input className="input" value={form.note} onChange={(e) => set({ note: e.target.value })} />
        </Field>
        <FormBanner message={formMessage || errorFor('kind') || errorFor('party')} />
      </form>
    </Modal>
  );
}
