// @vitest-environment jsdom
import { describe, expect, it, beforeEach } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider, useQuery } from '@tanstack/react-query';
import { ApiError } from '../api/client';
import { createQueryClient, retryRead } from '../api/query';
import { PageHeader, QueryState } from './page';
import { flush } from '../testing/dom';

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  document.body.innerHTML = '';
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

describe('final refusals', () => {
  it.each([
    [new ApiError(401, 'unauthenticated', 'x'), false],
    [new ApiError(403, 'permission_denied', 'x'), false],
    [new ApiError(404, 'not_found', 'x'), false],
    [new ApiError(409, 'conflict', 'x'), false],
    [new ApiError(422, 'validation', 'x'), false],
    [new ApiError(0, 'network', 'x'), true],
    [new ApiError(500, 'internal', 'x'), true],
    [new ApiError(503, 'busy', 'x'), true],
    [new Error('thrown'), true],
  ])('a first failure %s is asked again: %s', (error, again) => {
    expect(retryRead(0, error)).toBe(again);
    expect(retryRead(1, error)).toBe(false);
  });

  // The screen of a read refused at once: one request, the server's words,
  // no retry button and none of the screen's actions.
  it.each([
    [new ApiError(403, 'permission_denied', 'مش مسموح لك تشوف الخزنة.'), 1, false, false],
    [new ApiError(409, 'conflict', 'الفاتورة متعلّقة.'), 1, false, true],
    [new ApiError(503, 'busy', 'البرنامج مشغول.'), 2, true, true],
  ])('%s', async (error, calls, retry, actions) => {
    const qc = createQueryClient();
    qc.setDefaultOptions({ queries: { ...qc.getDefaultOptions().queries, retryDelay: 0 } });
    let asked = 0;
    function Screen() {
      const q = useQuery({
        queryKey: ['screen'],
        queryFn: async () => {
          asked++;
          throw error;
        },
      });
      return (
        <>
          <PageHeader title="الخزنة" actions={<button id="deposit">ضيف فلوس</button>} />
          <QueryState query={q} />
        </>
      );
    }
    await act(async () => root.render(<QueryClientProvider client={qc}><Screen /></QueryClientProvider>));
    for (let i = 0; i < 10 && !host.querySelector('[role="alert"]'); i++) await act(flush);
    expect(host.querySelector('[role="alert"]')?.textContent).toContain(error.message);
    expect(asked).toBe(calls);
    expect(host.querySelector('.banner button') !== null).toBe(retry);
    expect(host.querySelector('#deposit') !== null).toBe(actions);
  });
});
