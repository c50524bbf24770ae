// The read-only audit log: facet filters, pages of 100 read by before_id,
// the details of each entry in a short line, and the Excel export.
import { Fragment, useEffect, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { FileName, Isolate, tx } from '../ui/isolate';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Banner, EmptyState, ErrorBanner, Figures, Ltr, Mixed, QueryState, When } from '../ui/page';
import { formatDayText } from '../ui/format';
import { actionGroups, anyFilter, auditQuery, detailParts, entityRef, exportQuery, mayHaveMore, type AuditEntry, type AuditFilters } from './auditLogic';

interface Facets {
  users: { id: number; name: string }[];
  // Code, label and the heading of its group.
  actions: [string, string, string?][];
  devices: string[];
}

// An entry's details with each value an isolate of its own (a path left to
// right, a file's name with its extension at its end), and each date in the
// lists' form.
function Details({ text }: { text: string }) {
  return (
    <>
      {detailParts(text).map((p, i) => {
        const day = formatDayText(p.value);
        return (
          <Fragment key={i}>
            {i > 0 && ' · '}
            {p.label !== '' && `${p.label}: `}
            {p.path ? <Ltr>{p.value}</Ltr> : day !== p.value ? <Figures className="when" text={day} /> : <Isolate text={p.value} />}
          </Fragment>
        );
      })}
    </>
  );
}

export function AuditLog() {
  const api = useApi();
  const [filters, setFilters] = useState<AuditFilters>({});
  const facets = useQuery({ queryKey: ['audit', 'facets'], queryFn: () => api.get<Facets>('/api/audit/facets') });
  const first = useQuery({
    queryKey: ['audit', 'list', filters],
    queryFn: () => api.get<{ entries: AuditEntry[] }>(`/api/audit${auditQuery(filters)}`),
    placeholderData: (prev) => prev,
  });
  const [older, setOlder] = useState<AuditEntry[]>([]);
  const [lastSize, setLastSize] = useState<number | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [moreError, setMoreError] = useState<unknown>(null);
  const [exported, setExported] = useState<{ ok: boolean; text: ReactNode } | null>(null);

  // A new first page starts the list again.
  useEffect(() => {
    setOlder([]);
    setLastSize(null);
    setMoreError(null);
  }, [first.data]);

  const set = (patch: AuditFilters) => setFilters((f) => ({ ...f, ...patch }));
  const entries = [...(first.data?.entries ?? []), ...older];
  const size = lastSize ?? first.data?.entries.length ?? 0;

  const more = async () => {
    const last = entries[entries.length - 1];
    if (!last) return;
    setLoadingMore(true);
    setMoreError(null);
    try {
      const page = await api.get<{ entries: AuditEntry[] }>(`/api/audit${auditQuery(filters, last.id)}`);
      setOlder((o) => [...o, ...page.entries]);
      setLastSize(page.entries.length);
    } catch (e) {
      setMoreError(e);
    } finally {
      setLoadingMore(false);
    }
  };

  const doExport = async () => {
    setExported(null);
    try {
      const name = await api.download(`/api/audit/export${exportQuery(filters)}`, 'audit.xlsx');
      setExported({ ok: true, text: tx('audit.exported', { name: <FileName name={name} /> }) });
    } catch (e) {
      setExported({ ok: false, text: e instanceof Error ? e.message : String(e) });
    }
  };

  const groups = actionGroups(facets.data?.actions ?? []);
  return (
    <div className="stack">
      <p className="muted">{t('audit.text')}</p>
      <div className="toolbar row">
        <label className="field">
          <span>{t('audit.user')}</span>
          <select className="input" value={filters.user_id ?? ''} onChange={(e) => set({ user_id: e.target.value ? Number(e.target.value) : undefined })}>
            <option value="">{t('common.all')}</option>
            {facets.data?.users.map((u) => (
              <option key={u.id} value={u.id}>
                {u.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t('audit.action')}</span>
          <select className="input" value={filters.action ?? ''} onChange={(e) => set({ action: e.target.value || undefined })}>
            <option value="">{t('common.all')}</option>
            {groups.map((g) => (
              <optgroup key={g.prefix} label={g.label}>
                <option value={g.prefix}>{t('audit.groupAll', { group: g.label })}</option>
                {g.actions.map((a) => (
                  <option key={a.code} value={a.code}>
                    {a.label}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t('audit.device')}</span>
          <select className="input" value={filters.device ?? ''} onChange={(e) => set({ device: e.target.value || undefined })}>
            <option value="">{t('common.all')}</option>
            {facets.data?.devices.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{t('audit.from')}</span>
          <input className="input" type="date" value={filters.from ?? ''} onChange={(e) => set({ from: e.target.value || undefined })} />
        </label>
        <label className="field">
          <span>{t('audit.to')}</span>
          <input className="input" type="date" value={filters.to ?? ''} onChange={(e) => set({ to: e.target.value || undefined })} />
        </label>
        {anyFilter(filters) && (
          <button type="button" className="btn btn--ghost" onClick={() => setFilters({})}>
            {t('audit.clear')}
          </button>
        )}
        <button type="button" className="btn btn--secondary" onClick={() => void doExport()}>
          {t('audit.export')}
        </button>
      </div>
      {exported && (exported.ok ? <Banner tone="success" icon="check">{exported.text}</Banner> : <Banner tone="danger">{exported.text}</Banner>)}
      <QueryState query={first} />
      {first.data && entries.length === 0 && <EmptyState icon="search" text={t('audit.empty')} />}
      {entries.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('audit.col.at')}</th>
                <th>{t('audit.col.user')}</th>
                <th>{t('audit.col.device')}</th>
                <th>{t('audit.col.action')}</th>
                <th>{t('audit.col.details')}</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((e) => (
                <tr key={e.id}>
                  <td>
                    <When time={e.at} short />
                  </td>
                  <td>{e.user_name}</td>
                  <td>{e.device}</td>
                  <td>
                    {e.label}
                    {entityRef(e) && (
                      <>
                        {' '}
                        <span className="muted">
                          <Mixed text={entityRef(e)} />
                        </span>
                      </>
                    )}
                  </td>
                  <td>
                    <Details text={e.details_text} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {moreError !== null && <ErrorBanner error={moreError} />}
      {entries.length > 0 && mayHaveMore(size) && (
        <button type="button" className="btn btn--secondary" disabled={loadingMore} onClick={() => void more()}>
          {loadingMore ? t('common.loading') : t('audit.more')}
        </button>
      )}
    </div>
  );
}
