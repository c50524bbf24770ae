// Where staff payments come from: the treasury or this device's drawer.
import { useId } from 'react';
import { t } from '../i18n';

export type MoneySource = 'treasury' | 'drawer';

export function MoneySourceSwitch({ label, value, onChange }: { label: string; value: MoneySource; onChange: (v: MoneySource) => void }) {
  const id = useId();
  return (
    <div className="field">
      <span id={id}>{label}</span>
      <div className="segmented" role="group" aria-labelledby={id}>
        {(['treasury', 'drawer'] as const).map((s) => (
          <button key={s} type="button" aria-pressed={value === s} onClick={() => onChange(s)}>
            {s === 'treasury' ? t('moneySource.treasury') : t('moneySource.drawer')}
          </button>
        ))}
      </div>
    </div>
  );
}

// Where a purchase or a supplier payment is paid from. Nothing is chosen at
// first: the user says it every time, and the server's field error (or the
// hint) shows under the two buttons.
export function MoneySourceChoice({
  label,
  value,
  onChange,
  error,
  name = 'source',
}: {
  label: string;
  value: MoneySource | null;
  onChange: (v: MoneySource) => void;
  error?: string;
  name?: string;
}) {
  const id = useId();
  const note = `${id}-note`;
  return (
    <div className="field">
      <span id={id}>{label}</span>
      <div className="segmented" role="group" aria-labelledby={id} aria-describedby={note} data-field={name} aria-invalid={error ? true : undefined} tabIndex={error ? -1 : undefined}>
        {(['treasury', 'drawer'] as const).map((s) => (
          <button key={s} type="button" aria-pressed={value === s} onClick={() => onChange(s)}>
            {s === 'treasury' ? t('moneySource.choiceTreasury') : t('moneySource.choiceDrawer')}
          </button>
        ))}
      </div>
      {error ? (
        <small id={note} className="field__error">
          {error}
        </small>
      ) : (
        <small id={note} className="field__hint">
          {t('moneySource.choiceHint')}
        </small>
      )}
    </div>
  );
}
