// The application: the client and the read cache around the sign-in gate and
// the layout.
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { ApiProvider } from './api/context';
import type { ApiClient } from './api/client';
import { queryClient } from './api/query';
import { Gate } from './auth/Gate';
import { Layout } from './layout/Layout';

export function Providers({ client, children }: { client: ApiClient; children: ReactNode }) {
  return (
    <ApiProvider client={client}>
      <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
    </ApiProvider>
  );
}

export function App({ client }: { client: ApiClient }) {
  return (
    <Providers client={client}>
      <Gate>
        <Layout />
      </Gate>
    </Providers>
  );
}
