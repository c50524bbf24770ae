// A cashier changes their own PIN.
import { useState } from 'react';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { pinText } from '../ui/format';
import { Modal } from '../ui/Modal';
import { Field, useSubmit } from '../ui/form';
import { Banner, FormBanner } from '../ui/page';

export function OwnPinDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const api = useApi();
  const [current, setCurrent] = useState('');
  const [pin, setPin] = useState('');
  const [confirm, setConfirm] = useState('');
  const [done, setDone] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    await api.put('/api/me/pin', { current, pin, pin_confirm: confirm });
    setDone(true);
  });

  const pinInput = (value: string, set: (v: string) => void) => (
    <input className="input pin-input" type="password" inputMode="numeric" autoComplete="off" value={value} onChange={(e) => set(pinText(e.target.value))} />
  );

  return (
    <Modal
      open={open}
      title={t('ownPin.title')}
      onClose={onClose}
      actions={
        done ? (
          <button type="button" className="btn btn--primary" onClick={onClose}>
            {t('common.close')}
          </button>
        ) : (
          <>
            <button type="submit" form="own-pin-form" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('common.save')}
            </button>
            <button type="button" className="btn btn--ghost" onClick={onClose}>
              {t('common.back')}
            </button>
          </>
        )
      }
    >
      {done ? (
        <Banner tone="success" icon="check">
          {t('ownPin.done')}
        </Banner>
      ) : (
        <form id="own-pin-form" ref={formRef} className="stack" onSubmit={submit} noValidate>
          <FormBanner message={formMessage} />
          <Field name="current" label={t('ownPin.current')} error={errorFor('current')}>
            {pinInput(current, setCurrent)}
          </Field>
          <Field name="pin" label={t('ownPin.pin')} hint={t('ownPin.pinHint')} error={errorFor('pin')}>
            {pinInput(pin, setPin)}
          </Field>
          <Field name="pin_confirm" label={t('ownPin.confirm')} error={errorFor('pin_confirm')}>
            {pinInput(confirm, setConfirm)}
          </Field>
        </form>
      )}
    </Modal>
  );
}
