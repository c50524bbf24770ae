// One journal entry: its lines and totals, the operation it came from, and
// for a manual entry the edit, delete and reverse actions.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { EntryBadges, SourceLink } from '../ui/accounting';
import { ConfirmDialog, Modal } from '../ui/Modal';
import { Banner, Money, Num, QueryState, When } from '../ui/page';
import { formatDate } from '../ui/format';
import { lineTotals, type EntryDetail } from './journalLogic';
import { tx } from '../ui/isolate';

export function JournalEntryDialog({ id: first, canWrite, onClose }: { id: number; canWrite: boolean; onClose: () => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const [id, setId] = useState(first);
  const [ask, setAsk] = useState<'delete' | 'reverse' | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  const entry = useQuery({ queryKey: ['accounting', 'entry', id], queryFn: () => api.get<EntryDetail>(`/api/accounting/journal/${id}`) });
  const d = entry.data;
  const e = d?.entry;
  const manual = e && (e.kind === 'manual');
  const totals = d ? lineTotals(d.lines) : { debit: 0, credit: 0 };

  const act = async () => {
    if (!ask || busy) return;
    setBusy(true);
    setFailure('');
    try {
      if (ask === 'delete') {
        await api.del(`/api/accounting/journal/${id}`);
        void qc.invalidateQueries({ queryKey: ['accounting'] });
        onClose();
        return;
      }
      const made = await api.post<{ entry: { id: number } }>(`/api/accounting/journal/${id}/reverse`, {});
      void qc.invalidateQueries({ queryKey: ['accounting'] });
      setId(made.entry.id);
    } catch (err) {
      setFailure(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
      setAsk(null);
    }
  };

  const actions =
    canWrite && manual && e ? (
      e.status === 'draft' ? (
        <>
          <button type="button" className="btn btn--secondary" onClick={() => navigate(`/accounting/journal/${e.id}/edit`)}>
            {t('journal.editDraft')}
          </button>
          <button type="button" className="btn btn--danger" onClick={() => setAsk('delete')}>
            {t('journal.deleteDraft')}
          </button>
        </>
      ) : e.reversed_by === null ? (
        <button type="button" className="btn btn--secondary" onClick={() => setAsk('reverse')}>
          {t('journal.reverse')}
        </button>
      ) : undefined
    ) : undefined;

  return (
    <>
      <Modal open wide title={e ? t('journal.entryTitle', { number: e.number }) : t('journal.title')} onClose={onClose} actions={actions}>
        <QueryState query={entry} />
        {d && e && (
          <div className="stack">
            <div className="row row--between align-start">
              <div className="stack">
                <strong>{e.memo}</strong>
                <span className="muted">
                  <Num>{formatDate(e.date)}</Num>
                  {' · '}
                  {tx('journal.createdBy', { name: d.created_by_name })}
                  {' · '}
                  <When time={d.created_at} />
                </span>
              </div>
              <EntryBadges kind={e.kind} status={e.status} reversed={e.reversed_by !== null} />
            </div>
            {e.source && <SourceLink source={e.source} />}
            <div className="table-wrap">
              <table className="table entry-lines">
                <thead>
                  <tr>
                    <th>{t('journal.col.account')}</th>
                    <th>{t('journal.col.lineMemo')}</th>
                    <th className="cell-num">{t('journal.col.debit')}</th>
                    <th className="cell-num">{t('journal.col.credit')}</th>
                  </tr>
                </thead>
                <tbody>
                  {d.lines.map((l) => (
                    <tr key={l.id}>
                      <td>
                        <Link to={`/accounting/accounts/${l.account_id}`} onClick={onClose}>
                          <Num>{l.account_code}</Num> {l.account_name}
                        </Link>
                      </td>
                      <td>{l.memo}</td>
                      <td className="cell-num">{l.debit > 0 && <Money piasters={l.debit} />}</td>
                      <td className="cell-num">{l.credit > 0 && <Money piasters={l.credit} />}</td>
                    </tr>
                  ))}
                </tbody>
                <tfoot>
                  <tr>
                    <td colSpan={2}>
                      <strong>{t('journal.total')}</strong>
                    </td>
                    <td className="cell-num">
                      <strong>
                        <Money piasters={totals.debit} />
                      </strong>
                    </td>
                    <td className="cell-num">
                      <strong>
                        <Money piasters={totals.credit} />
                      </strong>
                    </td>
                  </tr>
                </tfoot>
              </table>
            </div>
            {(e.kind === 'auto' || e.kind === 'adjustment') && <p className="muted">{t('journal.autoHint')}</p>}
            {e.reverses_id !== null && (
              <button type="button" className="link-button" onClick={() => setId(e.reverses_id as number)}>
                {t('journal.reversesLink')} ←
              </button>
            )}
            {failure && <Banner tone="danger">{failure}</Banner>}
          </div>
        )}
      </Modal>
      <ConfirmDialog
        open={ask === 'delete'}
        title={t('journal.deleteDraft')}
        confirmLabel={t('journal.deleteDraft')}
        danger
        busy={busy}
        onConfirm={() => void act()}
        onCancel={() => setAsk(null)}
      />
      <ConfirmDialog
        open={ask === 'reverse'}
        title={t('journal.reverseTitle')}
        text={t('journal.reverseText')}
        confirmLabel={t('journal.reverse')}
        busy={busy}
        onConfirm={() => void act()}
        onCancel={() => setAsk(null)}
      />
    </>
  );
}
