// Recording one running cost, from the drawer of this device or from the
// treasury. The server checks everything; the dialog sends what was typed.
import { useRef, useState, type FormEvent } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { mayStand } from '../api/query';
import { useApi } from '../api/context';
import { t, type TextKey } from '../i18n';
import { Modal } from '../ui/Modal';
import { Field, useFieldErrors, useRequestKey } from '../ui/form';
import { FormBanner } from '../ui/page';
import { CostCenterField } from '../ui/accounting';
import { todayCairo } from '../ui/format';

export type ExpenseSource = 'drawer' | 'treasury';

export const EXPENSE_PRESETS: TextKey[] = [
  'expense.preset.rent',
  'expense.preset.power',
  'expense.preset.water',
  'expense.preset.internet',
  'expense.preset.wages',
  'expense.preset.cleaning',
  'expense.preset.shipping',
  'expense.preset.repairs',
];

export interface Expense {
  id: number;
  at: string;
  category: string;
  amount: number;
  source: ExpenseSource;
  user_name: string;
  note: string;
}

export function ExpenseDialog({
  defaultSource = 'drawer',
  onClose,
  onSaved,
}: {
  defaultSource?: ExpenseSource;
  onClose: () => void;
  onSaved: (e: Expense) => void;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const [amount, setAmount] = useState('');
  const [category, setCategory] = useState('');
  const [other, setOther] = useState(false);
  const [source, setSource] = useState<ExpenseSource>(defaultSource);
  const [date, setDate] = useState(todayCairo);
  const [centre, setCentre] = useState<number | null>(null);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  // One request key for the life of the form, so a retried save never books twice.
  const { key } = useRequestKey();
  const formRef = useRef<HTMLFormElement>(null);
  const { errorFor, formMessage } = useFieldErrors(error, formRef);
  const presets = EXPENSE_PRESETS.map((k) => t(k));

  const readAgain = () => {
    for (const root of ['expenses', 'shifts', 'treasury']) void qc.invalidateQueries({ queryKey: [root] });
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const saved = await api.post<Expense>(
        '/api/expenses',
        { amount, category, source, note, date: source === 'drawer' ? todayCairo() : date, cost_center_id: centre },
        { key },
      );
      readAgain();
      onSaved(saved);
    } catch (err) {
      // Answered with a failure, it may stand all the same: the lists
      // behind read again show it if it does.
      if (mayStand(err)) readAgain();
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open
      title={t('expense.title')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="expense-form" className="btn btn--primary" disabled={busy}>
            {busy ? t('common.saving') : t('expense.submit')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="expense-form" ref={formRef} className="form" onSubmit={submit} noValidate>
        <Field name="amount" label={t('expense.amount')} error={errorFor('amount')}>
          <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" autoComplete="off" data-autofocus value={amount} onChange={(e) => setAmount(e.target.value)} />
        </Field>
        <div className="field">
          <span id="expense-category-label">{t('expense.category')}</span>
          <div className="chips" role="group" aria-labelledby="expense-category-label">
            {presets.map((p) => (
              <button
                key={p}
                type="button"
                className="chip"
                aria-pressed={!other && category === p}
                onClick={() => {
                  setOther(false);
                  setCategory(p);
                }}
              >
                {p}
              </button>
            ))}
            <button
              type="button"
              className="chip"
              aria-pressed={other}
              onClick={() => {
                setOther(true);
                setCategory('');
              }}
            >
              {t('expense.other')}
            </button>
          </div>
          {!other && errorFor('category') && <small className="field__error">{errorFor('category')}</small>}
        </div>
        {other && (
          <Field name="category" label={t('expense.category')} error={errorFor('category')}>
            <input className="input" value={category} onChange={(e) => setCategory(e.target.value)} />
          </Field>
        )}
        <div className="field">
          <span id="expense-source-label">{t('expense.source')}</span>
          <div className="segmented" role="group" aria-labelledby="expense-source-label">
            <button type="button" aria-pressed={source === 'drawer'} onClick={() => setSource('drawer')}>
              {t('expense.fromDrawer')}
            </button>
            <button type="button" aria-pressed={source === 'treasury'} onClick={() => setSource('treasury')}>
              {t('expense.fromTreasury')}
            </button>
          </div>
          {errorFor('source') ? <small className="field__error">{errorFor('source')}</small> : <small className="field__hint">{t('expense.sourceHint')}</small>}
        </div>
        {source === 'treasury' && (
          <Field name="date" label={t('expense.date')} error={errorFor('date')}>
            <input className="input" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
          </Field>
        )}
        <CostCenterField value={centre} onChange={setCentre} error={errorFor('cost_center_id')} />
        <Field name="note" label={t('expense.note')} error={errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={formMessage} />
      </form>
    </Modal>
  );
}
