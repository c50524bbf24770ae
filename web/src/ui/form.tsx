// Form pieces: fields bound to their labels and errors, the field-error
// mapping of a server answer, the frame of a form that sends, switches,
// tabs, pager, search box, id select.
import {
  cloneElement,
  isValidElement,
  useEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type ReactElement,
  type ReactNode,
  type RefObject,
} from 'react';
import { t } from '../i18n';
import { fieldErrorView, fieldId, type FieldErrorView } from './fieldErrors';
import { Badge, Mixed } from './page';
import { Icon, type IconName } from './icons';
import { isApiError, newIdempotencyKey } from '../api/client';
import { formatCount } from './format';

export { fieldId };

// errorFor/formMessage of an error; whenever a new error with field errors
// arrives, the first invalid input of the form gets the focus, centred.
export function useFieldErrors(error: unknown, formRef?: RefObject<HTMLElement | null>): FieldErrorView {
  const view = useMemo(() => fieldErrorView(error), [error]);
  useEffect(() => {
    if (!formRef?.current || !isApiError(error) || error.fields.length === 0) return;
    const first = formRef.current.querySelector<HTMLElement>('[aria-invalid="true"]');
    if (first) {
      first.focus();
      first.scrollIntoView?.({ block: 'center' });
    }
  }, [error, formRef]);
  return view;
}

export interface SubmitFrame extends FieldErrorView {
  busy: boolean;
  error: unknown;
  formRef: RefObject<HTMLFormElement | null>;
  // Runs one send: busy while it runs, a second run meanwhile is dropped,
  // and its failure becomes the error split over the form's fields.
  run(work: () => Promise<void>): Promise<void>;
  // The same as a <form onSubmit> handler.
  onSubmit(work: () => Promise<void>): (e: FormEvent) => void;
}

// One request key for the life of a form that moves money or stock: every
// retry or repeated send of the same entry carries it, so the server records
// it once. renew() starts a fresh entry after one was recorded.
export function useRequestKey(): { key: string; renew: () => void } {
  const [key, setKey] = useState(() => newIdempotencyKey());
  return { key, renew: () => setKey(newIdempotencyKey()) };
}

export function useSubmit(): SubmitFrame {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const formRef = useRef<HTMLFormElement>(null);
  // The state lags a render behind a quick double click; the ref does not.
  const running = useRef(false);
  const view = useFieldErrors(error, formRef);
  const run = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(e);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const onSubmit = (work: () => Promise<void>) => (e: FormEvent) => {
    e.preventDefault();
    void run(work);
  };
  return { ...view, busy, error, formRef, run, onSubmit };
}

// A document's own actions beside its form (send, cancel, convert): busy
// while one runs, and its failure as a line of text.
export function useAction(): { busy: boolean; error: string; act: (work: () => Promise<void>) => Promise<void> } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await work();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e ?? ''));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, act };
}

// The big send button of a document's form; while it sends it says so.
export function SubmitButton({ busy, label }: { busy: boolean; label: string }) {
  return (
    <button type="submit" className="btn btn--primary btn--big" disabled={busy}>
      {busy ? t('common.saving') : label}
    </button>
  );
}

interface InputProps {
  id?: string;
  name?: string;
  'aria-invalid'?: boolean | 'true' | 'false';
  'aria-describedby'?: string;
}

export function Field({
  name,
  label,
  hint,
  error,
  hideLabel,
  children,
  className,
}: {
  name: string;
  label: ReactNode;
  hint?: ReactNode;
  error?: string;
  hideLabel?: boolean;
  children: ReactElement<InputProps>;
  className?: string;
}) {
  const id = fieldId(name);
  const describedBy = error ? `${id}-error` : hint ? `${id}-hint` : undefined;
  const input = isValidElement(children)
    ? cloneElement(children, {
        id,
        name,
        'aria-invalid': error ? true : undefined,
        'aria-describedby': describedBy,
      })
    : children;
  return (
    <div className={`field${className ? ' ' + className : ''}`}>
      <label htmlFor={id} className={hideLabel ? 'visually-hidden' : undefined}>
        {label}
      </label>
      {input}
      {hint && !error && (
        <small id={`${id}-hint`} className="field__hint">
          {hint}
        </small>
      )}
      {error && (
        <small id={`${id}-error`} className="field__error">
          <Mixed text={error} />
        </small>
      )}
    </div>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  hint,
  disabled,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  label: ReactNode;
  hint?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <label className={`switch${disabled ? ' switch--disabled' : ''}`}>
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="switch__text">
        <span>{label}</span>
        {hint && <span className="switch__hint">{hint}</span>}
      </span>
    </label>
  );
}

export interface TabDef {
  id: string;
  label: string;
  icon?: IconName;
  count?: number;
}

export function Tabs({
  tabs,
  value,
  onChange,
  label,
  side,
}: {
  tabs: TabDef[];
  value: string;
  onChange: (id: string) => void;
  label: string;
  side?: boolean;
}) {
  return (
    <div className={`tabs${side ? ' tabs--side' : ''}`} role="tablist" aria-label={label} aria-orientation={side ? 'vertical' : 'horizontal'}>
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          className="tab"
          aria-selected={tab.id === value}
          tabIndex={tab.id === value ? 0 : -1}
          onClick={() => onChange(tab.id)}
        >
          {tab.icon && <Icon name={tab.icon} size={18} />}
          {tab.label}
          {tab.count !== undefined && tab.count > 0 && <Badge>{formatCount(tab.count)}</Badge>}
        </button>
      ))}
    </div>
  );
}

export function pagerRange(page: number, perPage: number, total: number) {
  const pages = Math.max(1, Math.ceil(total / perPage));
  const from = total === 0 ? 0 : (page - 1) * perPage + 1;
  const to = total === 0 ? 0 : Math.min(total, page * perPage);
  return { from, to, pages };
}

export function Pager({ page, perPage, total, onPage }: { page: number; perPage: number; total: number; onPage: (p: number) => void }) {
  const { from, to, pages } = pagerRange(page, perPage, total);
  return (
    <nav className="pager">
      <span className="muted">{t('common.range', { from, to, total })}</span>
      <div className="row">
        <button type="button" className="btn btn--secondary btn--small" disabled={page <= 1} onClick={() => onPage(page - 1)}>
          {t('common.prev')}
        </button>
        <span className="num">
          {page} / {pages}
        </span>
        <button type="button" className="btn btn--secondary btn--small" disabled={page >= pages} onClick={() => onPage(page + 1)}>
          {t('common.next')}
        </button>
      </div>
    </nav>
  );
}

export function SearchBox({
  id,
  label,
  placeholder,
  value,
  onChange,
  onEnter,
  autoFocus,
}: {
  id: string;
  label: string;
  placeholder?: string;
  value: string;
  onChange: (v: string) => void;
  onEnter?: (v: string) => void;
  autoFocus?: boolean;
}) {
  return (
    <div className="search-box">
      <label htmlFor={id} className="visually-hidden">
        {label}
      </label>
      <span className="search-box__icon">
        <Icon name="search" />
      </span>
      <input
        id={id}
        className="input"
        type="search"
        value={value}
        placeholder={placeholder}
        autoFocus={autoFocus}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            onEnter?.(e.currentTarget.value);
          }
        }}
      />
    </div>
  );
}

export function IdSelect({
  entries,
  value,
  onChange,
  emptyLabel,
  ...rest
}: {
  entries: { id: number; name: string }[];
  value: number | null;
  onChange: (id: number | null) => void;
  emptyLabel: string;
  id?: string;
  name?: string;
}) {
  return (
    <select
      className="input"
      {...rest}
      value={value === null ? '' : String(value)}
      onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}
    >
      <option value="">{emptyLabel}</option>
      {entries.map((e) => (
        <option key={e.id} value={e.id}>
          {e.name}
        </option>
      ))}
    </select>
  );
}

export function Section({ children }: { children: ReactNode }) {
  return <section className="stack">{children}</section>;
}
