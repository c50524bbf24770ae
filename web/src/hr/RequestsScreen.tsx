// Every staff request by status and kind; the manager approves, rejects and
// pays them here.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t, type TextKey } from '../i18n';
import { registerScreen } from '../layout/routes';
import { ChoiceChips, PageHeader, QueryState } from '../ui/page';
import { RequestDialog, RequestsTable } from './requests';
import type { RequestRow } from './staffLogic';

const STATUSES = ['pending', 'approved', 'paid', 'rejected', ''] as const;
const KINDS = ['', 'leave', 'advance', 'expense', 'overtime'] as const;

export function RequestsScreen() {
  const api = useApi();
  const [status, setStatus] = useState<(typeof STATUSES)[number]>('pending');
  const [kind, setKind] = useState<(typeof KINDS)[number]>('');
  const [open, setOpen] = useState(false);
  const path = `/api/hr/requests${buildQuery({ status, kind })}`;
  const list = useQuery({ queryKey: ['hr', 'requests', path], queryFn: () => api.get<RequestRow[]>(path), placeholderData: keepPreviousData });
  return (
    <>
      <PageHeader
        title={t('requests.title')}
        helpId="hr"
        actions={
          <button type="button" className="btn btn--primary" onClick={() => setOpen(true)}>
            {t('requests.new')}
          </button>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('requests.intro')}</p>
        <ChoiceChips label={t('requests.statusFilter')} options={STATUSES} value={status} onChange={setStatus} word={(s) => t(`requests.statusChip.${s || 'all'}` as TextKey)} />
        <ChoiceChips label={t('requests.kindFilter')} options={KINDS} value={kind} onChange={setKind} word={(k) => t(`requests.kindChip.${k || 'all'}` as TextKey)} />
        <QueryState query={list} />
        {list.data && <RequestsTable items={list.data} manage showEmployee />}
      </div>
      {open && <RequestDialog manage employeeId={null} onClose={() => setOpen(false)} />}
    </>
  );
}

registerScreen('/hr/requests', RequestsScreen);
