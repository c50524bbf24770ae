// The owner-approval guard: const { guard, dialog } = useOverrideGuard();
// const result = await guard((pin) => api.post(path, { ...body, pin }));
// result is undefined when the owner's approval was abandoned.
import { useCallback, useRef, useState } from 'react';
import { t } from '../i18n';
import { OverrideFlow, closedOverride, type OverrideState } from './overrideFlow';
import { Modal } from './Modal';
import { Field } from './form';
import { Icon } from './icons';

export function useOverrideGuard() {
  const [state, setState] = useState<OverrideState>(closedOverride);
  const flowRef = useRef<OverrideFlow<unknown> | null>(null);
  const [pin, setPin] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);

  const guard = useCallback(<T,>(action: (pin?: string) => Promise<T>): Promise<T | undefined> => {
    const flow = new OverrideFlow<T>(action, setState);
    flowRef.current = flow as OverrideFlow<unknown>;
    setPin('');
    return flow.start();
  }, []);

  const submit = async () => {
    const flow = flowRef.current;
    if (!flow) return;
    const ok = await flow.submit(pin);
    if (!ok) {
      setPin('');
      inputRef.current?.focus();
    }
  };

  const dialog = (
    <Modal
      open={state.open}
      title={t('override.title')}
      onClose={() => flowRef.current?.cancel()}
      actions={
        <>
          <button type="submit" form="override-form" className="btn btn--primary" disabled={state.busy || pin === ''}>
            {state.busy ? t('common.saving') : t('override.approve')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={() => flowRef.current?.cancel()}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form
        id="override-form"
        className="stack"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <p className="row row--nowrap align-start">
          <Icon name="shield" size={24} />
          <strong>{state.reason}</strong>
        </p>
        <p className="muted">{t('override.text')}</p>
        <Field name="pin" label={t('override.pin')} hideLabel error={state.error || undefined}>
          <input
            ref={inputRef}
            data-autofocus
            className="input pin-input"
            type="password"
            inputMode="numeric"
            autoComplete="off"
            value={pin}
            onChange={(e) => setPin(e.target.value)}
          />
        </Field>
      </form>
    </Modal>
  );

  return { guard, dialog };
}
