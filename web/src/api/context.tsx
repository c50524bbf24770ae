// The client reaches every screen through one context; a screen rendered
// outside it fails at once.
import { createContext, useContext, useSyncExternalStore, type ReactNode } from 'react';
import type { ApiClient } from './client';
import { online, session } from './stores';

const ApiContext = createContext<ApiClient | null>(null);

export function ApiProvider({ client, children }: { client: ApiClient; children: ReactNode }) {
  return <ApiContext.Provider value={client}>{children}</ApiContext.Provider>;
}

export function useApi(): ApiClient {
  const client = useContext(ApiContext);
  if (!client) throw new Error('ApiContext missing');
  return client;
}

export function useSession(): string | null {
  return useSyncExternalStore(session.subscribe, session.get);
}

export function useOnline(): boolean {
  return useSyncExternalStore(online.subscribe, online.get);
}
