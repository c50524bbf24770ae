// One read cache per page: reads count as fresh for 30 s, are retried once and
// are not read again on window focus. Every successful write marks the set-up
// wizard's read stale.
import { MutationCache, QueryClient, useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from './context';

export function createQueryClient(): QueryClient {
  const qc: QueryClient = new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, retry: 1, refetchOnWindowFocus: false },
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
