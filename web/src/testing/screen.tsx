// A screen mounted over a fake server for a jsdom test: a path asked that
// starts with a key of `answers` gets that key's answer, any other a 404;
// the owner is signed in. unmountScreens() ends every screen mounted.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { flush } from './dom';

const roots: Root[] = [];

export async function mountScreen(screen: ReactNode, answers: Record<string, unknown> = {}): Promise<HTMLElement> {
  const fetch = (async (url: RequestInfo | URL) => {
    const path = String(url);
    if (path === '/api/me') return new Response(JSON.stringify({ user: { id: 1, name: 'منى', role: 'owner' }, permissions: [], paired: false, device: 'd' }));
    const key = Object.keys(answers).find((k) => path.startsWith(k));
    if (key === undefined) return new Response(JSON.stringify({ error: { code: 'not_found', message: 'مش موجود.' } }), { status: 404 });
    return new Response(JSON.stringify(answers[key]));
  }) as typeof globalThis.fetch;
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  roots.push(root);
  await act(async () =>
    root.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={createQueryClient()}>{screen}</QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush(10);
  return host;
}

export function unmountScreens(): void {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = '';
}
