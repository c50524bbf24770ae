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
