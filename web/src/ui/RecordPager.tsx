// The bar under every screen that moves between the rows of the table last
// clicked. Typing marks the screen as changed; moving then asks first.
import { useEffect, useRef, useState } from 'react';
import { t } from '../i18n';
import { navigate, useLocation } from '../layout/router';
import { ConfirmDialog, anyDialogOpen } from './Modal';
import { loadRecords, positionIn, recordList, storeRecords } from './records';

const BUSY_ROLES = new Set(['tablist', 'listbox', 'group', 'radiogroup']);

function typingTarget(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if ((el as HTMLElement).isContentEditable) return true;
  for (let n: Element | null = el; n; n = n.parentElement) {
    const role = n.getAttribute('role');
    if (role && BUSY_ROLES.has(role)) return true;
  }
  return false;
}

export function RecordPager() {
  const loc = useLocation();
  const [list, setList] = useState<string[]>(loadRecords);
  const dirty = useRef(false);
  const [pending, setPending] = useState<string | null>(null);

  useEffect(() => {
    dirty.current = false;
  }, [loc.pathname, loc.search]);

  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      const target = e.target as Element | null;
      const body = target?.closest('tbody');
      if (!body) return;
      const clicked = target?.closest('a')?.getAttribute('href') ?? null;
      const rows = Array.from(body.rows).map((r) =>
        Array.from(r.querySelectorAll('a')).map((a) => a.getAttribute('href') ?? ''),
      );
      const next = recordList(rows, clicked);
      if (next.length >= 2) {
        storeRecords(next);
        setList(next);
      }
    };
    const onInput = () => {
      dirty.current = true;
    };
    const onSubmit = () => {
      dirty.current = false;
    };
    document.addEventListener('click', onClick, true);
    document.addEventListener('input', onInput, true);
    document.addEventListener('submit', onSubmit, true);
    return () => {
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('input', onInput, true);
      document.removeEventListener('submit', onSubmit, true);
    };
  }, []);

  const pos = positionIn(list, loc.pathname);

  const go = (to: string | null) => {
    if (!to) return;
    if (dirty.current) setPending(to);
    else navigate(to);
  };

  useEffect(() => {
    if (!pos) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if (typingTarget(document.activeElement) || anyDialogOpen()) return;
      e.preventDefault();
      go(e.key === 'ArrowLeft' ? pos.next : pos.prev);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (!pos) return null;
  return (
    <>
      <nav className="record-pager no-print" aria-label={t('records.label')}>
        <button type="button" className="btn btn--ghost btn--small" title={t('records.prevTip')} disabled={!pos.prev} onClick={() => go(pos.prev)}>
          {t('records.prev')}
        </button>
        <span className="record-pager__at">{t('records.of', { at: pos.at, total: list.length })}</span>
        <button type="button" className="btn btn--ghost btn--small" title={t('records.nextTip')} disabled={!pos.next} onClick={() => go(pos.next)}>
          {t('records.next')}
        </button>
      </nav>
      <ConfirmDialog
        open={pending !== null}
        title={t('records.leaveTitle')}
        text={t('records.leaveText')}
        confirmLabel={t('records.leave')}
        danger
        onConfirm={() => {
          const to = pending;
          setPending(null);
          dirty.current = false;
          if (to) navigate(to);
        }}
        onCancel={() => setPending(null)}
      />
    </>
  );
}
