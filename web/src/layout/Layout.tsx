// The application layout: the right-hand sidebar (shop, menu, look switches,
// signed-in user) and the main column with the current route's screen.
import { Component, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ErrorInfo, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useMe, useShop, type Me } from '../api/query';
import { t } from '../i18n';
import { Icon } from '../ui/icons';
import { EmptyState, FetchFailed, PageHeader } from '../ui/page';
import { RecordPager } from '../ui/RecordPager';
import { MainDeviceOffline } from '../ui/MainDeviceOffline';
import { ThemeSwitch } from '../auth/Frame';
import { OwnPinDialog } from '../auth/OwnPinDialog';
import { isSigningOut, signOut } from '../auth/session';
import { initial, roleWord } from '../auth/types';
import { HandoverDialog } from '../shifts/HandoverDialog';
import { NAV, activeGroup, isActive, parseOpenGroups, visibleNav, NAV_OPEN_KEY, type NavGroup, type NavItem } from './nav';
import { FONT_KEY, setFont, storedFont } from './prefs';
import { Link, navigate, useLocation, type Loc } from './router';
import { resolveRoute, screenKey, screensVersion, subscribeScreens } from './routes';
import { useIdleLock } from './idleLock';
import { readStorage, writeStorage } from '../api/stores';

interface DrawerStatus {
  handover_on: boolean;
  mine: boolean;
}

function subscribeLook(fn: () => void) {
  window.addEventListener('tarvo-look', fn);
  return () => window.removeEventListener('tarvo-look', fn);
}

const NARROW = '(max-width: 960px)';

function NavMenu({ groups, loc, onPeek, peek }: { groups: NavGroup[]; loc: Loc; onPeek: () => void; peek: boolean }) {
  const [open, setOpen] = useState<string[]>(() => parseOpenGroups(readStorage('local', NAV_OPEN_KEY)));
  const current = activeGroup(groups, loc.pathname, loc.search, loc.hash);
  const lastActive = useRef<string | undefined>(undefined);

  useEffect(() => {
    if (current && current.id !== lastActive.current && current.items.length > 1) {
      setOpen((o) => (o.includes(current.id) ? o : [...o, current.id]));
    }
    lastActive.current = current?.id;
  }, [current]);

  const store = (next: string[]) => {
    setOpen(next);
    writeStorage('local', NAV_OPEN_KEY, JSON.stringify(next));
  };

  const clickGroup = (g: NavGroup) => {
    const narrow = typeof matchMedia === 'function' && matchMedia(NARROW).matches;
    if (narrow && !peek) {
      onPeek();
      store(open.includes(g.id) ? open : [...open, g.id]);
      return;
    }
    if (open.includes(g.id)) {
      store(open.filter((x) => x !== g.id));
    } else {
      store([...open, g.id]);
      if (current?.id !== g.id) navigate(g.items[0].path);
    }
  };

  const itemLink = (item: NavItem, siblings: NavItem[], icon?: NavGroup['icon'], label?: string) => {
    const active = isActive(item, loc.pathname, loc.search, siblings, loc.hash);
    return (
      <Link to={item.path} className="nav-link" aria-current={active ? 'page' : undefined} title={label ?? t(item.label)}>
        {icon && <Icon name={icon} size={22} />}
        <span className="nav-link__label">{label ?? t(item.label)}</span>
        {item.soon && <span className="nav-link__soon">{t('nav.soon')}</span>}
      </Link>
    );
  };

  return (
    <ul className="sidebar__nav">
      {groups.map((g) => {
        if (g.items.length === 1) return <li key={g.id}>{itemLink(g.items[0], g.items, g.icon, t(g.label))}</li>;
        const isOpen = open.includes(g.id);
        const isCurrent = current?.id === g.id;
        return (
          <li key={g.id} className={`nav-group${isOpen ? ' nav-group--open' : ''}${isCurrent ? ' nav-group--active' : ''}`}>
            <button type="button" className="nav-group__head" aria-expanded={isOpen} title={t(g.label)} onClick={() => clickGroup(g)}>
              <Icon name={g.icon} size={22} />
              <span className="nav-group__label">{t(g.label)}</span>
              <Icon name="chevron" size={16} className="nav-group__chev" />
            </button>
            {isOpen && (
              <ul className="nav-group__items">
                {g.items.map((i) => (
                  <li key={i.path}>{itemLink(i, g.items)}</li>
                ))}
              </ul>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function Sidebar({
  me,
  loc,
  onOwnPin,
  onChangeCashier,
  switching,
}: {
  me: Me | undefined;
  loc: Loc;
  onOwnPin: () => void;
  onChangeCashier: () => void;
  switching: boolean;
}) {
  const api = useApi();
  const shop = useShop();
  const branding = useQuery({
    queryKey: ['branding'],
    queryFn: () => api.get<{ logo: string | null }>('/api/settings/branding'),
  });
  const mode = shop.data?.mode;
  const cashierAdvanced = me?.user.role === 'cashier' && mode === 'advanced';
  const hrMe = useQuery({
    queryKey: ['hr-me'],
    enabled: cashierAdvanced,
    retry: false,
    queryFn: () => api.get<unknown>('/api/hr/me'),
  });
  const font = useSyncExternalStore(subscribeLook, storedFont);
  const [peek, setPeek] = useState(false);
  const groups = useMemo(() => visibleNav(me ? { role: me.user.role, permissions: me.permissions } : null, mode), [me, mode]);

  useEffect(() => setPeek(false), [loc.pathname, loc.search, loc.hash]);
  useEffect(() => {
    if (!peek) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setPeek(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [peek]);

  const shopName = shop.data?.name?.trim() || t('app.name');
  const logo = branding.data?.logo;
  const name = me?.user.name.trim() ?? '';
  const role = me ? roleWord(me.user.role) : '';
  const sub = [role !== name ? role : '', me?.paired ? me.device : ''].filter(Boolean).join(' · ');

  return (
    <>
      {peek && <div className="sidebar-backdrop" onClick={() => setPeek(false)} />}
      <nav className={`sidebar${peek ? ' sidebar--peek' : ''}`} aria-label={t('nav.label')} data-tour="nav">
        <div className="sidebar__brand" title={shopName}>
          <img className={`sidebar__logo${logo ? ' sidebar__logo--shop' : ''}`} src={logo || '/logo.svg'} alt="" />
          <span className="sidebar__name">{shopName}</span>
          <ThemeSwitch className="sidebar__tool" />
        </div>
        <NavMenu groups={groups} loc={loc} peek={peek} onPeek={() => setPeek(true)} />
        <div className="sidebar__account">
          <span className="sidebar__tools-title">{t('layout.appearance')}</span>
          <div className="sidebar__tools" role="group" aria-label={t('layout.appearance')}>
            <button
              type="button"
              className="sidebar__tool sidebar__tool--wide"
              aria-pressed={font === 'large'}
              title={t('layout.largeFont')}
              onClick={() => setFont(font === 'large' ? 'normal' : 'large')}
            >
              <Icon name="text" />
              <span className="sidebar__tool-label">{t('layout.largeFont')}</span>
            </button>
            {cashierAdvanced && hrMe.isSuccess && hrMe.data !== null && (
              <Link to="/hr/me" className="sidebar__tool sidebar__tool--wide" title={t('layout.myPage')}>
                <Icon name="user" />
                <span className="sidebar__tool-label">{t('layout.myPage')}</span>
              </Link>
            )}
            {me?.user.role === 'cashier' && (
              <button type="button" className="sidebar__tool sidebar__tool--wide" title={t('layout.changeMyPin')} onClick={onOwnPin}>
                <Icon name="key" />
                <span className="sidebar__tool-label">{t('layout.changeMyPin')}</span>
              </button>
            )}
          </div>
          {me && (
            <div className="sidebar__me">
              <span className="sidebar__avatar">{initial(name)}</span>
              <span className="sidebar__who">
                <strong>{name}</strong>
                {sub && <small>{sub}</small>}
              </span>
            </div>
          )}
          <button type="button" className="btn btn--secondary btn--small sidebar__switch" disabled={switching} title={t('layout.changeCashier')} onClick={onChangeCashier}>
            <Icon name="lock" size={18} />
            <span className="sidebar__switch-label">{switching ? t('layout.locking') : t('layout.changeCashier')}</span>
          </button>
        </div>
      </nav>
    </>
  );
}

class ErrorBoundary extends Component<{ children: ReactNode; resetKey: string }, { failed: boolean; key: string }> {
  state = { failed: false, key: this.props.resetKey };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  static getDerivedStateFromProps(props: { resetKey: string }, state: { failed: boolean; key: string }) {
    return props.resetKey !== state.key ? { failed: false, key: props.resetKey } : null;
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('screen failed', error, info.componentStack);
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="page-body">
        <EmptyState
          icon="alert"
          title={t('boundary.title')}
          text={t('boundary.text')}
          action={
            <Link to="/" className="btn btn--primary" onClick={() => this.setState({ failed: false })}>
              {t('boundary.home')}
            </Link>
          }
        />
      </div>
    );
  }
}

function navItemFor(pathname: string): NavItem | undefined {
  let best: NavItem | undefined;
  for (const g of NAV) {
    for (const i of g.items) {
      const route = i.path.split(/[?#]/)[0];
      const inside = route === '/' ? pathname === '/' : pathname === route || pathname.startsWith(route + '/');
      if (inside && (!best || route.length > best.path.split(/[?#]/)[0].length)) best = i;
    }
  }
  return best;
}

function PendingScreen({ pathname }: { pathname: string }) {
  const item = navItemFor(pathname);
  return (
    <>
      <PageHeader title={item ? t(item.label) : t('app.name')} helpId={item?.helpId} />
      <div className="page-body">
        <EmptyState icon="box" text={t('pending.text')} />
      </div>
    </>
  );
}

function NotFound() {
  return (
    <div className="page-body">
      <EmptyState
        icon="search"
        title={t('notFound.title')}
        text={t('notFound.text')}
        action={
          <Link to="/" className="btn btn--primary">
            {t('boundary.home')}
          </Link>
        }
      />
    </div>
  );
}

// A screen fetched when first opened: a loading line meanwhile, and where
// the fetch fails the way out is a reload.
function LoadingScreen({ load }: { load: () => Promise<void> }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    load().catch((e: unknown) => {
      console.error('screen did not load', e);
      if (live) setFailed(true);
    });
    return () => {
      live = false;
    };
  }, [load]);
  return (
    <div className="page-body">
      {failed ? (
        <FetchFailed />
      ) : (
        <p className="muted" role="status">
          {t('lazy.loading')}
        </p>
      )}
    </div>
  );
}

function Screen({ loc }: { loc: Loc }) {
  useSyncExternalStore(subscribeScreens, screensVersion);
  const r = resolveRoute(loc.pathname);
  if (!r) return <NotFound />;
  if (r.load) return <LoadingScreen key={r.pattern} load={r.load} />;
  const S = r.screen;
  return S ? <S key={screenKey(r)} params={r.params} /> : <PendingScreen key={r.pattern} pathname={loc.pathname} />;
}

export function Layout() {
  const api = useApi();
  const loc = useLocation();
  const me = useMe();
  const [ownPin, setOwnPin] = useState(false);
  const [handover, setHandover] = useState(false);
  const [switching, setSwitching] = useState(false);

  const leave = async (automatic: boolean) => {
    if (isSigningOut()) return;
    setSwitching(true);
    await signOut(api, automatic);
  };

  useIdleLock(me.data?.lock_after_minutes, () => void leave(true));

  const changeCashier = async () => {
    setSwitching(true);
    let drawer: DrawerStatus | null = null;
    try {
      drawer = await api.get<DrawerStatus>('/api/shifts/drawer');
    } catch {
      drawer = null;
    }
    if (drawer?.handover_on && drawer.mine) {
      setSwitching(false);
      setHandover(true);
      return;
    }
    await leave(false);
  };

  useEffect(() => {
    // The font switch stores its own key; keep the root attribute in step
    // when another tab changes it.
    const onStorage = (e: StorageEvent) => {
      if (e.key === FONT_KEY) document.documentElement.dataset.font = storedFont();
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  return (
    <div className="shell">
      <Sidebar me={me.data} loc={loc} onOwnPin={() => setOwnPin(true)} onChangeCashier={() => void changeCashier()} switching={switching} />
      <main className="main">
        <ErrorBoundary resetKey={loc.pathname}>
          <Screen loc={loc} />
        </ErrorBoundary>
        <RecordPager />
      </main>
      <MainDeviceOffline />
      {ownPin && <OwnPinDialog open onClose={() => setOwnPin(false)} />}
      {handover && (
        <HandoverDialog
          open
          mode="leave"
          holder={me.data?.user.name ?? ''}
          onDone={() => {
            setHandover(false);
            void leave(false);
          }}
          onSkip={() => {
            setHandover(false);
            void leave(false);
          }}
          onClose={() => setHandover(false)}
        />
      )}
    </div>
  );
}
