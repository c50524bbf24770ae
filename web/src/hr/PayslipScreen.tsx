// One employee's payslip of one run: a printable sheet, sent by WhatsApp
// when the employee has a mobile number.
import { useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { registerScreen, type RouteProps } from '../layout/routes';
import { openLink } from '../receipts/ReceiptPanel';
import { ShopHeading } from '../ui/DocumentSheet';
import { ErrorBanner, LoadingLine, Money, PageHeader } from '../ui/page';
import { halfDayWords, hoursWords, monthLabel, partMonth, type PayrollLine } from './staffLogic';
import '../styles/staff.css';

interface Payslip {
  line: PayrollLine;
  whatsapp: { url: string } | null;
  month: number;
  year: number;
  department: string;
}

// The rows of the slip, each only when its amount is not 0; the deductions'
// heading only when there is one.
export function payslipRows(l: PayrollLine): { group?: string; label?: string; amount?: number }[] {
  const rows: { group?: string; label?: string; amount?: number }[] = [{ group: t('slip.earnings') }];
  const add = (label: string, amount: number) => amount !== 0 && rows.push({ label, amount });
  add(t('slip.base'), l.base);
  add(t('slip.allowances'), l.allowances);
  add(l.overtime_minutes > 0 ? `${t('payroll.line.overtime')} · ${hoursWords(l.overtime_minutes)}` : t('payroll.line.overtime'), l.overtime_pay);
  add(t('payroll.line.bonus'), l.bonus);
  if (l.absence_deduction > 0 || l.other_deduction > 0 || l.advance_deduction > 0 || l.insurance_employee > 0) {
    rows.push({ group: t('slip.deductions') });
    add(l.absent_halfdays > 0 ? `${t('payroll.line.absence')} · ${halfDayWords(l.absent_halfdays)}` : t('payroll.line.absence'), -l.absence_deduction);
    add(t('payroll.line.deduction'), -l.other_deduction);
    add(t('slip.advance'), -l.advance_deduction);
    add(t('payroll.line.insurance'), -l.insurance_employee);
  }
  return rows;
}

export function PayslipScreen({ params }: RouteProps) {
  const api = useApi();
  const path = `/api/hr/payroll/${params.id}/slip/${params.employee}`;
  const slip = useQuery({ queryKey: ['hr', 'slip', path], queryFn: () => api.get<Payslip>(path) });
  const [sending, setSending] = useState(false);
  if (slip.isError) return <ErrorBanner error={slip.error} onRetry={() => void slip.refetch()} />;
  if (!slip.data) return <LoadingLine />;
  const { line: l, whatsapp, department } = slip.data;
  const who: ReactNode[] = [<strong key="n">{l.employee_name}</strong>];
  if (l.job_title) who.push(` · ${l.job_title}`);
  if (department) who.push(` · ${department}`);
  const send = async () => {
    if (!whatsapp) return;
    setSending(true);
    try {
      await openLink(api, whatsapp.url);
    } finally {
      setSending(false);
    }
  };
  return (
    <>
      <PageHeader
        title={t('slip.titleOf', { name: l.employee_name })}
        helpId="payroll"
        actions={
          <>
            <button type="button" className="btn btn--secondary" disabled={!whatsapp || sending} title={whatsapp ? undefined : t('slip.noPhone')} onClick={() => void send()}>
              {t('slip.whatsapp')}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => window.print()}>
              {t('slip.print')}
            </button>
          </>
        }
      />
      <div className="page-body stack">
        <button type="button" className="link-button back-link no-print" onClick={() => history.back()}>
          {t('common.back')}
        </button>
        <article className="doc-sheet slip stack">
          <ShopHeading />
          <h2 className="doc-sheet__title">
            {t('slip.title')} · {monthLabel(slip.data.month, slip.data.year)}
          </h2>
          <p>{who}</p>
          {partMonth(l) && <p>{t('payroll.worked', { days: l.days_employed, month: l.days_in_month })}</p>}
          <table className="table">
            <tbody>
              {payslipRows(l).map((r, i) =>
                r.group ? (
                  <tr key={i} className="slip__group">
                    <td colSpan={2}>{r.group}</td>
                  </tr>
                ) : (
                  <tr key={i}>
                    <td>{r.label}</td>
                    <td className="cell-num">
                      <Money piasters={r.amount} currency />
                    </td>
                  </tr>
                ),
              )}
            </tbody>
            <tfoot>
              <tr>
                <td>
                  <strong>{t('payroll.line.net')}</strong>
                </td>
                <td className="cell-num">
                  <strong>
                    <Money piasters={l.net} currency />
                  </strong>
                </td>
              </tr>
              {l.paid !== 0 && (
                <tr>
                  <td>{t('payroll.line.paid')}</td>
                  <td className="cell-num">
                    <Money piasters={l.paid} currency />
                  </td>
                </tr>
              )}
            </tfoot>
          </table>
          {l.note && <p>{l.note}</p>}
        </article>
      </div>
    </>
  );
}

registerScreen('/hr/payroll/:id/slip/:employee', PayslipScreen);
