// A period of Cairo dates with preset chips and two date inputs; clearing an
// input keeps the period's previous date.
import { t, type TextKey } from '../i18n';
import { datePreset, todayCairo, type DatePreset } from './format';
import { Field } from './form';

export interface DatePeriod {
  from: string;
  to: string;
}

const LABELS: Record<DatePreset, TextKey> = {
  today: 'periodBar.today',
  yesterday: 'periodBar.yesterday',
  week: 'periodBar.week',
  month: 'period.thisMonth',
  last_month: 'period.lastMonth',
  last_30: 'periodBar.last30',
};

// The period's next value after a date input changed: an emptied input is ignored.
export function changeDate(p: DatePeriod, side: 'from' | 'to', value: string): DatePeriod {
  return value === '' ? p : { ...p, [side]: value };
}

export function PeriodToolbar({
  id,
  value,
  onChange,
  presets,
}: {
  id: string;
  value: DatePeriod;
  onChange: (p: DatePeriod) => void;
  presets: DatePreset[];
}) {
  const today = todayCairo();
  return (
    <div className="toolbar">
      <div className="chips" role="group" aria-label={t('periodBar.label')}>
        {presets.map((name) => {
          const p = datePreset(name, today);
          return (
            <button key={name} type="button" className="chip" aria-pressed={p.from === value.from && p.to === value.to} onClick={() => onChange(p)}>
              {t(LABELS[name])}
            </button>
          );
        })}
      </div>
      <Field name={`${id}-from`} label={t('period.from')}>
        <input className="input" type="date" value={value.from} onChange={(e) => onChange(changeDate(value, 'from', e.target.value))} />
      </Field>
      <Field name={`${id}-to`} label={t('period.to')}>
        <input className="input" type="date" value={value.to} onChange={(e) => onChange(changeDate(value, 'to', e.target.value))} />
      </Field>
    </div>
  );
}
