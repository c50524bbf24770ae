// Hash routing: the route is everything after the first "#", so the page is
// always loaded from the same file and a reload keeps the route. Inside it,
// "?" starts the query (tabs, steps) and a second "#" a fragment.
import { useSyncExternalStore, type AnchorHTMLAttributes } from 'react';

export interface Loc {
  pathname: string;
  search: string; // with its "?", or ""
  hash: string; // with its "#", or ""
}

export function parseHash(locationHash: string): Loc {
  let rest = locationHash.startsWith('#') ? locationHash.slice(1) : locationHash;
  let hash = '';
  const h = rest.indexOf('#');
  if (h >= 0) {
    hash = rest.slice(h);
    rest = rest.slice(0, h);
  }
  let search = '';
  const q = rest.indexOf('?');
  if (q >= 0) {
    search = rest.slice(q);
    rest = rest.slice(0, q);
  }
  if (!rest.startsWith('/')) rest = '/' + rest;
  if (rest.length > 1 && rest.endsWith('/')) rest = rest.slice(0, -1);
  return { pathname: rest, search: search === '?' ? '' : search, hash };
}

function subscribe(fn: () => void): () => void {
  window.addEventListener('hashchange', fn);
  window.addEventListener('popstate', fn);
  return () => {
    window.removeEventListener('hashchange', fn);
    window.removeEventListener('popstate', fn);
  };
}

let cached = { raw: '\u0000', loc: parseHash('') };
function snapshot(): Loc {
  const raw = window.location.hash;
  if (raw !== cached.raw) cached = { raw, loc: parseHash(raw) };
  return cached.loc;
}

export function useLocation(): Loc {
  return useSyncExternalStore(subscribe, snapshot);
}

// state travels with the new history entry (a notice for the next screen,
// where to go back to); navState() reads it on arrival.
export function navigate(to: string, opts: { replace?: boolean; state?: Record<string, unknown> } = {}): void {
  const target = '#' + to;
  if (opts.replace) {
    history.replaceState(opts.state ? { nav: opts.state } : history.state, '', target);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  } else if (opts.state) {
    history.pushState({ nav: opts.state }, '', target);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  } else {
    window.location.hash = to;
  }
}

export function navState(): Record<string, unknown> {
  const s: unknown = history.state;
  const nav = s && typeof s === 'object' ? (s as { nav?: unknown }).nav : undefined;
  return nav && typeof nav === 'object' ? (nav as Record<string, unknown>) : {};
}

// Sets one query key of the current route, replacing the history entry
// (tabs and wizard steps live there).
export function setQueryParam(loc: Loc, key: string, value: string | null): void {
  const params = new URLSearchParams(loc.search);
  if (value === null || value === '') params.delete(key);
  else params.set(key, value);
  const qs = params.toString();
  navigate(`${loc.pathname}${qs ? '?' + qs : ''}${loc.hash}`, { replace: true });
}

export function Link({ to, ...rest }: { to: string } & AnchorHTMLAttributes<HTMLAnchorElement>) {
  return <a href={'#' + to} {...rest} />;
}

// Matches "/sell/invoices/:id" against a pathname; answers the parameters.
export function matchRoute(pattern: string, pathname: string): Record<string, string> | null {
  const p = pattern.split('/').filter(Boolean);
  const a = pathname.split('/').filter(Boolean);
  if (p.length !== a.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < p.length; i++) {
    if (p[i].startsWith(':')) {
      try {
        params[p[i].slice(1)] = decodeURIComponent(a[i]);
      } catch {
        return null;
      }
    } else if (p[i] !== a[i]) return null;
  }
  return params;
}
