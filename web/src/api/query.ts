// One read cache per page: reads count as fresh for 30 s, are retried once
// unless finally refused, and
// are not read again on window focus. Every successful write marks the set-up
// wizard's read stale.
import { MutationCache, QueryClient, QueryClientContext, useQuery, useQueryClient, type Query, type QueryCache } from '@tanstack/react-query';
import { useContext, useSyncExternalStore } from 'react';
import { isApiError } from './client';
import { useApi } from './context';

// Answers asking again cannot change: not signed in, not allowed, no such
// record, a state that refuses it, input that is wrong. They show at once.
const FINAL_STATUSES = new Set([401, 403, 404, 409, 422]);

export function isFinalRefusal(error: unknown): boolean {
  return isApiError(error) && FINAL_STATUSES.has(error.status);
}

// The server's words while the books are posted in parts: a read refused
// with them is asked again every BOOKS_RECHECK_MS until the posting ends,
// and its screen says the books are being brought up to date meanwhile.
export const BOOKS_UPDATING = 'الدفاتر بتتحدّث دلوقتي… الصفحة هتفتح لوحدها أول ما تخلص.';
export const BOOKS_RECHECK_MS = 3000;

export function isBooksUpdating(error: unknown): boolean {
  return isApiError(error) && error.status === 409 && error.message === BOOKS_UPDATING;
}

// A write the server did not answer as done (its commit or the disk's sync
// failed, or writes are refused after a failed sync) may stand all the
// same: the page then reads back what stands and shows it.
export function mayStand(error: unknown): boolean {
  return isApiError(error) && error.status >= 500;
}

// A read is asked once more after a failure that may pass (the network, a
// busy server), never after a final refusal.
export function retryRead(failures: number, error: unknown): boolean {
  return failures < 1 && !isFinalRefusal(error);
}

// Whether a read the shown screen waits on was refused for want of a
// permission: the screen then offers none of its actions.
export function useScreenRefused(): boolean {
  const qc = useContext(QueryClientContext);
  const store = qc ? refusalStore(qc.getQueryCache()) : null;
  return useSyncExternalStore(store?.subscribe ?? noSubscription, store?.get ?? noRefusal);
}

const noSubscription = () => () => undefined;
const noRefusal = () => false;

function refusedForPermission(q: Query): boolean {
  const e = q.state.error;
  return isApiError(e) && e.status === 403 && e.code === 'permission_denied';
}

// The refused reads of a cache, kept from its events as they come: a page
// header asks for one flag, not for a walk over every cached read at every
// event of every read.
interface RefusalStore {
  get(): boolean;
  subscribe(fn: () => void): () => void;
}
const refusalStores = new WeakMap<QueryCache, RefusalStore>();

function refusalStore(cache: QueryCache): RefusalStore {
  const known = refusalStores.get(cache);
  if (known) return known;
  const refused = new Set<Query>(cache.getAll().filter(refusedForPermission));
  const listeners = new Set<() => void>();
  const shown = () => [...refused].some((q) => q.getObserversCount() > 0);
  let value = shown();
  const recheck = () => {
    const next = shown();
    if (next === value) return;
    value = next;
    listeners.forEach((l) => l());
  };
  cache.subscribe((event) => {
    const q = event.query;
    if (event.type === 'removed') {
      if (refused.delete(q)) recheck();
    } else if (event.type === 'added' || event.type === 'updated') {
      const now = refusedForPermission(q);
      if (now === refused.has(q)) return;
      if (now) refused.add(q);
      else refused.delete(q);
      recheck();
    } else if ((event.type === 'observerAdded' || event.type === 'observerRemoved') && refused.has(q)) {
      recheck();
    }
  });
  const store: RefusalStore = {
    get: () => value,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
  refusalStores.set(cache, store);
  return store;
}

export function createQueryClient(): QueryClient {
  const qc: QueryClient = new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        retry: retryRead,
        refetchOnWindowFocus: false,
        refetchInterval: (q) => (isBooksUpdating(q.state.error) ? BOOKS_RECHECK_MS : false),
      },
      mutations: { retry: 0 },
    },
    mutationCache: new MutationCache({
      onSuccess: () => {
        void qc.invalidateQueries({ queryKey: ['wizard'] });
      },
    }),
  });
  return qc;
}

export const queryClient = createQueryClient();

export interface Me {
  user: { name: string; role: 'owner' | 'cashier' };
  permissions: string[];
  paired: boolean;
  device: string;
  lock_after_minutes?: number | null;
}

export interface Shop {
  name: string;
  activity: string;
  phone: string;
  phone2: string;
  address: string;
  commercial_register: string;
  tax_registration_number: string;
  receipt_footer: string;
  mode: 'simple' | 'advanced';
}

export function useMe() {
  const api = useApi();
  return useQuery({ queryKey: ['me'], queryFn: () => api.get<Me>('/api/me') });
}

export function useShop() {
  const api = useApi();
  return useQuery({ queryKey: ['shop'], queryFn: () => api.get<Shop>('/api/shop') });
}

export function hasPermission(me: Me | undefined, key: string): boolean {
  return !!me && (me.user.role === 'owner' || me.permissions.includes(key));
}

// Marks stale every query under each of these first keys: what a change on
// one screen makes the others show afresh.
export function useInvalidate(keys: readonly string[]): () => void {
  const qc = useQueryClient();
  return () => {
    for (const k of keys) void qc.invalidateQueries({ queryKey: [k] });
  };
}
