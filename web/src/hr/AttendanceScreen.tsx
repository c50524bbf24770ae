// One day's attendance of the active employees, marked by hand where the
// automatic status is wrong.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { CAIRO, todayCairo } from '../ui/format';
import { Badge, EmptyState, FormBanner, Num, PageHeader, QueryState } from '../ui/page';
import { HR_STALE, dayStatusTone, dayStatusWord, leaveTypeWord, shiftWord, sourceWord } from './staffLogic';

interface DayRow {
  employee_id: number;
  name: string;
  scheduled: string;
  status: string;
  leave_type: string | null;
  source: string;
  check_in: string | null;
  check_out: string | null;
}

const clock = new Intl.DateTimeFormat('en-GB', { timeZone: CAIRO, hour: 'numeric', minute: '2-digit', hour12: false });
export function checkTimes(inAt: string | null, outAt: string | null): string {
  if (!inAt) return '—';
  return `${clock.format(new Date(inAt))} – ${outAt ? clock.format(new Date(outAt)) : '—'}`;
}

const MARKS = ['present', 'half', 'absent', 'off'] as const;

export function AttendanceScreen() {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const today = todayCairo();
  const [date, setDate] = useState(today);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  const day = useQuery({
    queryKey: ['hr', 'attendance', date],
    queryFn: () => api.get<DayRow[]>(`/api/hr/attendance?date=${date}`),
    placeholderData: keepPreviousData,
  });
  const rows = day.data ?? [];
  const count = (s: string) => rows.filter((r) => r.status === s).length;

  const mark = async (employee_id: number, status: string) => {
    if (busy) return;
    setBusy(true);
    setFailure('');
    try {
      await api.put('/api/hr/attendance', { employee_id, date, status, note: '' });
      stale();
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <PageHeader title={t('attendance.title')} helpId="hr" />
      <div className="page-body stack">
        <p className="muted">{t('attendance.intro')}</p>
        <div className="toolbar">
          <div className="field">
            <label htmlFor="attendance-day">{t('attendance.day')}</label>
            <input id="attendance-day" className="input" type="date" max={today} value={date} onChange={(e) => e.target.value && e.target.value <= today && setDate(e.target.value)} />
          </div>
          {date !== today && (
            <button type="button" className="btn btn--ghost" onClick={() => setDate(today)}>
              {t('attendance.today')}
            </button>
          )}
        </div>
        {rows.length > 0 && <p>{t('attendance.counts', { a: count('present'), b: count('half'), c: count('absent'), d: count('leave') })}</p>}
        <QueryState query={day} />
        <FormBanner message={failure} />
        {day.data && rows.length === 0 && (
          <EmptyState
            title={t('attendance.empty')}
            action={
              <Link className="btn btn--primary" to="/hr/employees">
                {t('hr.employees')}
              </Link>
            }
          />
        )}
        {rows.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('attendance.col.employee')}</th>
                  <th>{t('attendance.col.shift')}</th>
                  <th>{t('attendance.col.status')}</th>
                  <th>{t('attendance.col.times')}</th>
                  <th>{t('attendance.col.mark')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => {
                  const manual = r.source === 'manual';
                  return (
                    <tr key={r.employee_id}>
                      <td>
                        <Link to={`/hr/employees/${r.employee_id}`}>
                          <strong>{r.name}</strong>
                        </Link>
                      </td>
                      <td>{shiftWord(r.scheduled)}</td>
                      <td>
                        <Badge tone={dayStatusTone(r.status)}>{r.status === 'leave' && r.leave_type ? `${dayStatusWord('leave')} ${leaveTypeWord(r.leave_type)}` : dayStatusWord(r.status)}</Badge>
                        {sourceWord(r.source) && <div className="muted">{sourceWord(r.source)}</div>}
                      </td>
                      <td>
                        <Num>{checkTimes(r.check_in, r.check_out)}</Num>
                      </td>
                      <td>
                        <div className="chips" role="group" aria-label={t('attendance.markGroup', { name: r.name })}>
                          {MARKS.map((m) => (
                            <button key={m} type="button" className="chip" disabled={busy} aria-pressed={manual && r.status === m} onClick={() => void mark(r.employee_id, m)}>
                              {dayStatusWord(m)}
                            </button>
                          ))}
                          {manual && (
                            <button type="button" className="chip" disabled={busy} title={t('attendance.autoTip')} onClick={() => void mark(r.employee_id, '')}>
                              {t('attendance.auto')}
                            </button>
                          )}
                        </div>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </>
  );
}

registerScreen('/hr/attendance', AttendanceScreen);
