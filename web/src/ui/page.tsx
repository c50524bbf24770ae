// Page and state pieces every screen shares.
import { Component, Fragment, lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { t } from '../i18n';
import { isBooksUpdating, isFinalRefusal, useScreenRefused } from '../api/query';
import { figureRuns, formatDateTime, formatMoney, formatShortDateTime, ltrRuns } from './format';
import type { Tone } from './format';
import { Icon, type IconName } from './icons';

export function PageHeader({ title, helpId, actions }: { title: string; helpId?: string; actions?: ReactNode }) {
  const refused = useScreenRefused();
  return (
    <header className="page-header">
      <h1>{title}</h1>
      <div className="page-header__actions">
        {!refused && actions}
        {helpId && <HelpButton id={helpId} />}
      </div>
    </header>
  );
}

// The help drawer's articles come with their own fetch, at the first open.
const HelpDrawer = lazy(() => import('../help/HelpDrawer'));

export function HelpButton({ id }: { id: string }) {
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  return (
    <>
      <button
        type="button"
        className="icon-btn"
        title={t('common.help')}
        aria-label={t('common.help')}
        data-tour="help"
        onClick={() => setOpen(true)}
      >
        ؟
      </button>
      {open && (
        <FetchBoundary
          failed={
            <DrawerShell title={t('help.drawerTitle')} onClose={close}>
              <FetchFailed />
            </DrawerShell>
          }
        >
          <Suspense
            fallback={
              <DrawerShell title={t('help.drawerTitle')} onClose={close}>
                <LoadingLine />
              </DrawerShell>
            }
          >
            <HelpDrawer id={id} onClose={close} />
          </Suspense>
        </FetchBoundary>
      )}
    </>
  );
}

// The side drawer: Escape or a click beside it closes it; it opens with the
// focus on its close button.
export function DrawerShell({ title, onClose, children, footer }: { title: string; onClose: () => void; children: ReactNode; footer?: ReactNode }) {
  const drawerRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && closeRef.current();
    window.addEventListener('keydown', onKey);
    drawerRef.current?.querySelector<HTMLElement>('button')?.focus();
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="drawer-layer" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="drawer" role="dialog" aria-modal="true" aria-labelledby="help-drawer-title" ref={drawerRef}>
        <div className="drawer__header">
          <h2 id="help-drawer-title">{title}</h2>
          <button type="button" className="icon-btn drawer__close" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="drawer__body">{children}</div>
        {footer && <div className="drawer__footer">{footer}</div>}
      </div>
    </div>
  );
}

// A part of the page fetched later did not arrive: most often the program
// was updated since the page was loaded, so the files it names are gone.
export function FetchFailed() {
  return (
    <EmptyState
      icon="alert"
      title={t('lazy.failedTitle')}
      text={t('lazy.failedText')}
      action={
        <button type="button" className="btn btn--primary" onClick={() => location.reload()}>
          {t('lazy.reload')}
        </button>
      }
    />
  );
}

// Shows `failed` in place of children whose fetch failed.
export class FetchBoundary extends Component<{ children: ReactNode; failed: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.error('part of the page did not load', error);
  }
  render() {
    return this.state.failed ? this.props.failed : this.props.children;
  }
}

export function LoadingLine() {
  return <p className="muted" role="status">{t('common.loading')}</p>;
}

// A failure with its retry; a final refusal (not allowed, not found, a
// state that refuses it) offers none, as asking again cannot change it.
// The books being brought up to date are no failure: the read asks again
// by itself (the query's interval) and the screen shows it when it ends.
export function ErrorBanner({ error, onRetry }: { error: unknown; onRetry?: () => void }) {
  const message = error instanceof Error ? error.message : String(error ?? '');
  if (isBooksUpdating(error))
    return (
      <div className="banner banner--warning" role="status" aria-busy="true">
        <Icon name="book" />
        <div className="banner__body"><Mixed text={message} /></div>
      </div>
    );
  if (isFinalRefusal(error)) onRetry = undefined;
  return (
    <div className="banner banner--danger" role="alert">
      <Icon name="alert" />
      <div className="banner__body"><Mixed text={message} /></div>
      {onRetry && (
        <button type="button" className="btn btn--secondary btn--small" onClick={onRetry}>
          {t('common.retry')}
        </button>
      )}
    </div>
  );
}

export function Banner({ tone, icon = 'alert', children }: { tone: 'success' | 'warning' | 'danger'; icon?: IconName; children: ReactNode }) {
  return (
    <div className={`banner banner--${tone}`} role={tone === 'danger' ? 'alert' : 'status'}>
      <Icon name={icon} />
      <div className="banner__body">{typeof children === 'string' ? <Mixed text={children} /> : children}</div>
    </div>
  );
}

export function EmptyState({ icon = 'inbox', title, text, action }: { icon?: IconName; title?: string; text?: ReactNode; action?: ReactNode }) {
  return (
    <section className="empty-state">
      <div className="empty-state__icon">
        <Icon name={icon} size={48} />
      </div>
      {title && <h2>{title}</h2>}
      {text && <p>{text}</p>}
      {action}
    </section>
  );
}

export function FormBanner({ message }: { message: string | undefined | null }) {
  if (!message) return null;
  return (
    <div className="banner banner--danger" role="alert">
      <Icon name="alert" />
      <div className="banner__body"><Mixed text={message} /></div>
    </div>
  );
}

export function Badge({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) {
  return <span className={`badge badge--${tone}`}>{children}</span>;
}

export function Num({ children, className }: { children: ReactNode; className?: string }) {
  return <bdi className={`num${className ? ' ' + className : ''}`} dir="ltr">{children}</bdi>;
}

// A left-to-right run in Arabic text (a folder's path, a file's name, a
// code): isolated, so its slashes and dots stay where they are written, and
// broken anywhere once it is longer than its box.
export function Ltr({ children }: { children: ReactNode }) {
  return (
    <bdi className="ltr" dir="ltr">
      {children}
    </bdi>
  );
}

// A text that may carry left-to-right runs (a server's message naming a
// folder, a file or a code), each of them isolated.
export function Mixed({ text }: { text: string }) {
  const runs = ltrRuns(text);
  if (!runs.some((r) => r.ltr)) return <>{text}</>;
  return <>{runs.map((r, i) => (r.ltr ? <Ltr key={i}>{r.text}</Ltr> : r.text))}</>;
}

// A text of the dictionary with some of its values as pieces of the page
// (a file's name isolated left to right): each "{name}" of the text is the
// piece of that name.
export function TextWith({ text, values }: { text: string; values: Record<string, ReactNode> }) {
  return (
    <>
      {text.split(/\{(\w+)\}/).map((piece, i) => (i % 2 === 1 ? <Fragment key={i}>{values[piece] ?? `{${piece}}`}</Fragment> : piece))}
    </>
  );
}

// A text of words and figures (a worded date, a leave's days): each run of
// figures is isolated, the words stay in the line's direction. Never wrap
// such a text whole in Num: its words would then read backwards.
export function Figures({ text, className }: { text: string; className?: string }) {
  return (
    <span className={className}>
      {figureRuns(text).map((r, i) => (r.figures ? <Num key={i}>{r.text}</Num> : r.text))}
    </span>
  );
}

// A moment in Cairo time; `short` for list cells ("16/12/2026 11:47 م").
export function When({ time, short }: { time: string | null | undefined; short?: boolean }) {
  return <Figures className="when" text={short ? formatShortDateTime(time) : formatDateTime(time)} />;
}

// Table cells of a figure and of an amount, aligned as figures.
export function NumCell({ children }: { children: ReactNode }) {
  return (
    <td className="cell-num">
      <Num>{children}</Num>
    </td>
  );
}

export function MoneyCell({ piasters }: { piasters: number | null | undefined }) {
  return (
    <td className="cell-num">
      <Money piasters={piasters} />
    </td>
  );
}

// With its currency the amount is one unbreakable piece: a narrow card never
// puts "ج.م" on a line of its own.
export function Money({ piasters, currency }: { piasters: number | null | undefined; currency?: boolean }) {
  if (piasters === null || piasters === undefined) return null;
  if (!currency) return <Num>{formatMoney(piasters)}</Num>;
  return (
    <span className="money">
      <Num>{formatMoney(piasters)}</Num>
      {` ${t('common.currency')}`}
    </span>
  );
}

// One figure of a row of figures, with its label and an optional line under it.
// A row of chips of which the one matching the value is pressed: a list's
// filter or a choice of kind.
export function ChoiceChips<T extends string>({
  label,
  options,
  value,
  onChange,
  word,
}: {
  label: string;
  options: readonly T[];
  value: T;
  onChange: (v: T) => void;
  word: (v: T) => string;
}) {
  return (
    <div className="chips" role="group" aria-label={label}>
      {options.map((v) => (
        <button key={v || 'all'} type="button" className="chip" aria-pressed={value === v} onClick={() => onChange(v)}>
          {word(v)}
        </button>
      ))}
    </div>
  );
}

interface Pending {
  isError: boolean;
  error: unknown;
  refetch: () => unknown;
}

// What stands in for a record not yet loaded: its failure with a retry, or the
// loading line.
export function Waiting({ query }: { query: Pending }) {
  return query.isError ? <QueryError query={query} /> : <LoadingLine />;
}

function QueryError({ query }: { query: Pending }) {
  return <ErrorBanner error={query.error} onRetry={() => void query.refetch()} />;
}

// A query's state above what it shows: its failure with a retry while it
// failed, the loading line while it loads, else nothing.
export function QueryState({ query }: { query: Pending & { isPending: boolean } }) {
  if (query.isError) return <QueryError query={query} />;
  return query.isPending ? <LoadingLine /> : null;
}

// A record's page until the record is there.
export function WaitingPage({ title, helpId, actions, query }: { title: string; helpId: string; actions?: ReactNode; query: Pending }) {
  return (
    <>
      <PageHeader title={title} helpId={helpId} actions={actions} />
      <div className="page-body">
        <Waiting query={query} />
      </div>
    </>
  );
}

// The name in the first cell of a list row that opens its record: the row
// opens it too, so the click stops here rather than open it twice.
export function RowOpener({ onOpen, children }: { onOpen: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="link-button"
      onClick={(ev) => {
        ev.stopPropagation();
        onOpen();
      }}
    >
      <strong>{children}</strong>
    </button>
  );
}

export function Stat({ label, value, sub, tone }: { label: string; value: ReactNode; sub?: ReactNode; tone?: 'warning' | 'danger' }) {
  return (
    <div className={`stat${tone ? ` stat--${tone}` : ''}`}>
      <span className="muted">{label}</span>
      <span className="stat__value">{value}</span>
      {sub !== undefined && sub !== '' && <span className="muted">{sub}</span>}
    </div>
  );
}
