// The customer dialog shared by the customers screens and the sell screen.
// A new customer waits for the sales settings, whose default credit limit
// fills the limit (or the sentence shown to those who may not set one).
import { useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Modal } from '../ui/Modal';
import { Field, useFieldErrors } from '../ui/form';
import { FormBanner, LoadingLine } from '../ui/page';
import {
  TIERS,
  initialLimit,
  limitLine,
  sentLimit,
  startFromText,
  type Customer,
  type CustomerInput,
  type PriceTier,
} from './customerLogic';

export function CustomerForm({
  customer,
  initialText,
  onSaved,
  onClose,
}: {
  customer: Customer | null;
  initialText?: string;
  onSaved: (c: Customer) => void;
  onClose: () => void;
}) {
  const api = useApi();
  const settings = useQuery({
    queryKey: ['settings', 'sales'],
    queryFn: () => api.get<{ default_credit_limit: number | null }>('/api/settings/sales'),
    enabled: customer === null,
  });
  const ready = customer !== null || settings.data !== undefined;
  return (
    <Modal open title={customer ? t('customerForm.editTitle') : t('customerForm.newTitle')} onClose={onClose}>
      {ready ? (
        <CustomerFields
          customer={customer}
          initialText={initialText}
          defaultLimit={customer ? null : (settings.data?.default_credit_limit ?? null)}
          onSaved={onSaved}
          onClose={onClose}
        />
      ) : settings.isError ? (
        <FormBanner message={settings.error.message} />
      ) : (
        <LoadingLine />
      )}
    </Modal>
  );
}

function CustomerFields({
  customer,
  initialText,
  defaultLimit,
  onSaved,
  onClose,
}: {
  customer: Customer | null;
  initialText?: string;
  defaultLimit: number | null;
  onSaved: (c: Customer) => void;
  onClose: () => void;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const canSetLimit = hasPermission(me, 'set_credit_limits');
  const start = startFromText(initialText);
  const [name, setName] = useState(customer?.name ?? start.name);
  const [phone, setPhone] = useState(customer?.phone ?? start.phone);
  const [limit, setLimit] = useState(() => initialLimit(customer, defaultLimit));
  const [tier, setTier] = useState<PriceTier>(customer?.price_tier ?? 'retail');
  const [note, setNote] = useState(customer?.note ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const { errorFor, formMessage } = useFieldErrors(error, formRef);

  const save = async () => {
    setBusy(true);
    setError(null);
    const body: CustomerInput = { name, phone, credit_limit: sentLimit(canSetLimit, limit, customer), note, price_tier: tier };
    try {
      const saved = customer
        ? await api.put<Customer>(`/api/customers/${customer.id}`, body)
        : await api.post<Customer>('/api/customers', body);
      void qc.invalidateQueries({ queryKey: ['customers'] });
      onSaved(saved);
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      ref={formRef}
      className="stack"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <FormBanner message={formMessage} />
      <Field name="name" label={t('customerForm.name')} error={errorFor('name')}>
        <input className="input" data-autofocus autoFocus value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field name="phone" label={t('customerForm.phone')} hint={t('customerForm.phoneHint')} error={errorFor('phone')}>
        <input className="input input--ltr" dir="ltr" inputMode="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
      </Field>
      {canSetLimit ? (
        <Field name="credit_limit" label={t('customerForm.limit')} hint={t('customerForm.limitHint')} error={errorFor('credit_limit')}>
          <input className="input input--ltr" dir="ltr" inputMode="decimal" value={limit} onChange={(e) => setLimit(e.target.value)} />
        </Field>
      ) : (
        <p className="muted">
          {limitLine(customer, defaultLimit)}
          {errorFor('credit_limit') && <small className="field__error">{errorFor('credit_limit')}</small>}
        </p>
      )}
      <div className="field">
        <span id="customer-tier-label">{t('customerForm.tier')}</span>
        <div
          className="segmented"
          role="group"
          aria-labelledby="customer-tier-label"
          aria-invalid={errorFor('price_tier') ? true : undefined}
          tabIndex={errorFor('price_tier') ? -1 : undefined}
        >
          {TIERS.map((x) => (
            <button key={x} type="button" aria-pressed={tier === x} onClick={() => setTier(x)}>
              {t(`customerForm.tier.${x}`)}
            </button>
          ))}
        </div>
        {errorFor('price_tier') ? (
          <small className="field__error">{errorFor('price_tier')}</small>
        ) : (
          <small className="field__hint">{t('customerForm.tierHint')}</small>
        )}
      </div>
      <Field name="note" label={t('customerForm.note')} error={errorFor('note')}>
        <textarea className="input" value={note} onChange={(e) => setNote(e.target.value)} />
      </Field>
      <div className="row modal__actions">
        <button type="submit" className="btn btn--primary" disabled={busy}>
          {busy ? t('common.saving') : t('customerForm.save')}
        </button>
        <button type="button" className="btn btn--ghost" onClick={onClose}>
          {t('common.back')}
        </button>
      </div>
    </form>
  );
}
