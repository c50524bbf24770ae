// Accounting pieces shared by the journal, ledger, statements, cost-centre,
// asset, tax and payroll screens.
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t, type TextKey } from '../i18n';
import { Link } from '../layout/router';
import { datePreset, todayCairo } from './format';
import { Field } from './form';
import { Badge } from './page';
import {
  accountGroups,
  entryBadges,
  type EntryKind,
  type EntryStatus,
  costCenterOptions,
  costCenterValue,
  fiscalYearToDate,
  sourceLink,
  type Account,
  type AccountKind,
  type CostCenter,
} from './accountingLogic';

export interface Period {
  from: string;
  to: string;
}

export function FiscalPeriodPicker({
  value,
  onChange,
  startMonth,
  single,
}: {
  value: Period;
  onChange: (p: Period) => void;
  startMonth: number;
  single?: boolean;
}) {
  const today = todayCairo();
  if (single) {
    return (
      <div className="toolbar">
        <Field name="period_at" label={t('period.at')}>
          <input className="input" type="date" value={value.to} onChange={(e) => e.target.value && onChange({ ...value, to: e.target.value })} />
        </Field>
      </div>
    );
  }
  const chips: [string, Period][] = [
    [t('period.fiscalYear'), fiscalYearToDate(startMonth, today)],
    [t('period.thisMonth'), datePreset('month', today)],
    [t('period.lastMonth'), datePreset('last_month', today)],
  ];
  return (
    <div className="toolbar">
      <div className="chips">
        {chips.map(([label, p]) => (
          <button key={label} type="button" className="chip" aria-pressed={p.from === value.from && p.to === value.to} onClick={() => onChange(p)}>
            {label}
          </button>
        ))}
      </div>
      <Field name="period_from" label={t('period.from')}>
        <input className="input" type="date" value={value.from} onChange={(e) => e.target.value && onChange({ ...value, from: e.target.value })} />
      </Field>
      <Field name="period_to" label={t('period.to')}>
        <input className="input" type="date" value={value.to} onChange={(e) => e.target.value && onChange({ ...value, to: e.target.value })} />
      </Field>
    </div>
  );
}

export function AccountPicker({
  accounts,
  value,
  onChange,
  groups = false,
  kind,
  ...rest
}: {
  accounts: Account[];
  value: number | null;
  onChange: (id: number | null) => void;
  groups?: boolean;
  kind?: AccountKind;
  id?: string;
  name?: string;
  'aria-invalid'?: boolean | 'true' | 'false';
  'aria-describedby'?: string;
  'aria-label'?: string;
}) {
  return (
    <select className="input" {...rest} value={value === null ? '' : String(value)} onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}>
      <option value="">{groups ? t('account.pickGroup') : t('account.pick')}</option>
      {accountGroups(accounts, value, groups, kind).map((g) => (
        <optgroup key={g.kind} label={t(`account.kind.${g.kind}` as TextKey)}>
          {g.accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.code} — {a.name}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

export function SourceLink({ source }: { source: string }) {
  const { text, link } = sourceLink(source);
  return link ? <Link to={link}>{text}</Link> : <span>{text}</span>;
}

export function EntryBadges({ kind, status, reversed }: { kind: EntryKind; status: EntryStatus; reversed: boolean }) {
  return (
    <span className="row row--nowrap">
      {entryBadges(kind, status, reversed).map((b) => (
        <Badge key={b.text} tone={b.tone}>
          {b.text}
        </Badge>
      ))}
    </span>
  );
}

// The shop's fiscal start month; 1 until the answer arrives.
export function useFiscalStartMonth(): number {
  const api = useApi();
  const q = useQuery({ queryKey: ['accounting', 'settings'], queryFn: () => api.get<{ settings: { fiscal_start_month: number } }>('/api/accounting/settings') });
  return q.data?.settings.fiscal_start_month ?? 1;
}

// The centre list every centre field reads, kept for a minute.
export function useCostCenters() {
  const api = useApi();
  return useQuery({ queryKey: ['cost-centers'], queryFn: () => api.get<CostCenter[]>('/api/cost-centers'), staleTime: 60_000 });
}

function CentreSelect({
  centres,
  value,
  onChange,
  ...rest
}: {
  centres: CostCenter[];
  value: number | null;
  onChange: (id: number | null) => void;
  id?: string;
  name?: string;
  'aria-label'?: string;
  'aria-invalid'?: boolean | 'true' | 'false';
  'aria-describedby'?: string;
}) {
  const options = costCenterOptions(centres, value);
  return (
    <select className="input" {...rest} value={costCenterValue(centres, value)} onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function CostCenterField({
  value,
  onChange,
  error,
  name = 'cost_center_id',
}: {
  value: number | null;
  onChange: (id: number | null) => void;
  error?: string;
  name?: string;
}) {
  const centres = useCostCenters();
  if (!centres.data || costCenterOptions(centres.data, value).length === 0) return null;
  return (
    <Field name={name} label={t('costCenter.label')} error={error}>
      <CentreSelect centres={centres.data} value={value} onChange={onChange} />
    </Field>
  );
}

export function CostCenterSelect({ value, onChange, error }: { value: number | null; onChange: (id: number | null) => void; error?: string }) {
  const centres = useCostCenters();
  if (!centres.data || costCenterOptions(centres.data, value).length === 0) return null;
  return (
    <div className="field">
      <CentreSelect centres={centres.data} value={value} onChange={onChange} aria-label={t('costCenter.label')} aria-invalid={error ? true : undefined} />
      {error && <small className="field__error">{error}</small>}
    </div>
  );
}
