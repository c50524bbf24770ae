// Dialogs: Escape and a click on the backdrop close; on opening, the element
// marked for autofocus, else the first input of the body, takes the focus.
// A dialog opened again and again on a slow tablet can be kept: closed, it
// stays on the page laid out but skipped, neither drawn nor reachable nor
// read out, and opening it lays out only what changed.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { t } from '../i18n';
import { Icon } from './icons';

export function Modal({
  open,
  title,
  onClose,
  actions,
  wide,
  children,
  role = 'dialog',
  kept = false,
}: {
  open: boolean;
  kept?: boolean;
  title: ReactNode;
  onClose: () => void;
  actions?: ReactNode;
  wide?: boolean;
  children?: ReactNode;
  role?: 'dialog' | 'alertdialog';
}) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        closeRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    const body = ref.current;
    const target =
      body?.querySelector<HTMLElement>('[data-autofocus]') ??
      body?.querySelector<HTMLElement>('.modal__body input, .modal__body select, .modal__body textarea');
    target?.focus();
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
  if (!open && !kept) return null;
  return (
    <div
      className={`modal-layer${open ? '' : ' modal-layer--kept'}`}
      aria-hidden={open ? undefined : true}
      inert={!open}
      onMouseDown={(e) => open && e.target === e.currentTarget && onClose()}
    >
      <div ref={ref} className={`modal${wide ? ' modal--wide' : ''}`} role={open ? role : undefined} aria-modal={open ? true : undefined}
        aria-labelledby={open ? titleId : undefined}>
        <div className="modal__head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-btn icon-btn--small" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
            <Icon name="close" size={16} />
          </button>
        </div>
        <div className="modal__body">{children}</div>
        {actions && <div className="modal__actions">{actions}</div>}
      </div>
    </div>
  );
}

export function ConfirmDialog({
  open,
  title,
  text,
  confirmLabel,
  danger,
  busy,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  title: string;
  text?: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      open={open}
      title={title}
      onClose={onCancel}
      actions={
        <>
          <button type="button" data-autofocus className={`btn ${danger ? 'btn--danger' : 'btn--primary'}`} disabled={busy} onClick={onConfirm}>
            {busy ? t('common.saving') : confirmLabel}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onCancel}>
            {t('common.back')}
          </button>
        </>
      }
    >
      {text && <p>{text}</p>}
    </Modal>
  );
}

export function anyDialogOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="alertdialog"]') !== null;
}
