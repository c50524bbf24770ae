// Counting the drawer when one cashier leaves it to the next (leave), or
// when a cashier takes over a drawer left uncounted (receive).
import { useRef, useState, type FormEvent } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Modal } from '../ui/Modal';
import { Field, useFieldErrors } from '../ui/form';
import { FormBanner } from '../ui/page';
import { tx } from '../ui/isolate';

export function HandoverDialog({
  open,
  mode,
  holder,
  onDone,
  onSkip,
  onClose,
}: {
  open: boolean;
  mode: 'leave' | 'receive';
  holder: string;
  onDone: () => void;
  onSkip?: () => void;
  onClose: () => void;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const [counted, setCounted] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [key] = useState(() => `handover-${crypto.getRandomValues(new Uint32Array(2)).join('')}`);
  const formRef = useRef<HTMLFormElement>(null);
  const { errorFor, formMessage } = useFieldErrors(error, formRef);
  const leave = mode === 'leave';

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await api.post('/api/shifts/handover', { counted_cash: counted }, { key });
      void qc.invalidateQueries({ queryKey: ['drawer'] });
      void qc.invalidateQueries({ queryKey: ['shifts'] });
      onDone();
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open={open}
      title={leave ? t('handover.leaveTitle') : t('handover.receiveTitle')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="handover-form" className="btn btn--primary" disabled={busy}>
            {busy ? t('common.saving') : leave ? t('handover.leaveSubmit') : t('handover.receiveSubmit')}
          </button>
          {leave && onSkip && (
            <button type="button" className="btn btn--ghost" onClick={onSkip}>
              {t('handover.skip')}
            </button>
          )}
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="handover-form" ref={formRef} className="stack" onSubmit={submit} noValidate>
        <p>{tx(leave ? 'handover.leaveText' : 'handover.receiveText', { name: holder })}</p>
        <FormBanner message={formMessage} />
        <Field name="counted_cash" label={t('handover.counted')} error={errorFor('counted_cash')}>
          <input className="input input--big" inputMode="decimal" autoComplete="off" value={counted} onChange={(e) => setCounted(e.target.value)} />
        </Field>
      </form>
    </Modal>
  );
}
