// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { ApiError, type ApiClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { flush, setValue } from '../testing/dom';
import { STEPS } from './wizardLogic';
import { WizardScreen } from './Wizard';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

const wizard = (capital: string) => ({
  steps: STEPS.map((id) => ({ id, state: id === 'shop' ? 'done' : id === 'capital' ? capital : 'todo' })),
  next: capital === 'done' ? 'backup' : 'capital',
  show_wizard: true,
  show_card: true,
  cloud_enabled: false,
});

describe('capital step', () => {
  it('a failed goods move shows its error and stays; the retry sends only the goods move, with its key', async () => {
    window.location.hash = '#/setup?step=capital';
    const posts: { path: string; body: Record<string, unknown>; key?: string }[] = [];
    let goodsTries = 0;
    const api = {
      get: async (path: string) => {
        if (path.startsWith('/api/setup/wizard')) return wizard('todo');
        if (path.startsWith('/api/treasury')) return { partners: [], net_worth: { capital_cash: 0, capital_goods: 0 } };
        if (path.startsWith('/api/products')) return { items: [], total: 0 };
        if (path.startsWith('/api/setup/test-sales')) return [];
        if (path === '/api/me') return { user: { name: 'منى', role: 'owner' }, permissions: [], paired: false, device: 'd' };
        throw new Error(path);
      },
      post: async (path: string, body: Record<string, unknown>, opts?: { key?: string }) => {
        posts.push({ path, body, key: opts?.key });
        if (path === '/api/treasury/partners') return { id: 7 };
        if (path === '/api/treasury/moves' && body.kind === 'capital_goods' && goodsTries++ === 0)
          throw new ApiError(422, 'validation', 'المبلغ غلط.', [{ field: 'amount', message: 'اكتب مبلغ صحيح.' }]);
        if (path === '/api/setup/wizard/capital/done') return wizard('done');
        return { ok: true };
      },
      put: async () => ({}),
    } as unknown as ApiClient;
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () =>
      root!.render(
        <ApiProvider client={api}>
          <QueryClientProvider client={createQueryClient()}>
            <WizardScreen />
          </QueryClientProvider>
        </ApiProvider>,
      ),
    );
    await flush(3);
    const input = (id: string) => document.getElementById(id) as HTMLInputElement;
    expect(input('f-name').value).toBe('منى');
    await act(async () => setValue(input('f-amount'), '5000'));
    await act(async () => setValue(input('f-goods'), '2000'));
    await act(async () => document.querySelector('form')!.requestSubmit());
    await flush(3);
    expect(posts.map((p) => [p.path, p.body.kind])).toEqual([
      ['/api/treasury/partners', undefined],
      ['/api/treasury/moves', 'capital_cash'],
      ['/api/treasury/moves', 'capital_goods'],
    ]);
    expect(posts[0].body).toMatchObject({ name: 'منى', share: '100' });
    expect(posts[1].body).toMatchObject({ amount: '5000', partner_id: 7 });
    expect(window.location.hash).toBe('#/setup?step=capital');
    expect(document.body.textContent).toContain('اكتب مبلغ صحيح.');
    const retry = [...document.querySelectorAll('button')].find((b) => b.textContent === 'سجّل قيمة البضاعة تاني')!;
    await act(async () => retry.click());
    await flush(3);
    expect(posts.slice(3).map((p) => [p.path, p.body.kind])).toEqual([
      ['/api/treasury/moves', 'capital_goods'],
      ['/api/setup/wizard/capital/done', undefined],
    ]);
    expect(posts[3].key).toBe(posts[2].key);
    expect(window.location.hash).toBe('#/setup?step=backup');
  });
});

describe('cloud step', () => {
  const render = async (available: boolean, posts: string[]) => {
    window.location.hash = '#/setup?step=cloud';
    // A program without an online backup client is answered without the step.
    const state = (cloud: string) => ({
      steps: STEPS.filter((id) => available || id !== 'cloud').map((id) => ({ id, state: id === 'cloud' ? cloud : id === 'shop' || id === 'capital' || id === 'backup' ? 'done' : 'todo' })),
      next: available && cloud === 'todo' ? 'cloud' : 'openings',
      show_wizard: true,
      show_card: true,
      cloud_enabled: false,
      cloud_available: available,
    });
    const api = {
      get: async (path: string) => {
        if (path.startsWith('/api/setup/wizard')) return state('todo');
        if (path.startsWith('/api/products')) return { items: [], total: 0 };
        if (path.startsWith('/api/setup/test-sales')) return [];
        if (path === '/api/me') return { user: { name: 'منى', role: 'owner' }, permissions: [], paired: false, device: 'd' };
        throw new Error(path);
      },
      post: async (path: string) => {
        posts.push(path);
        return state('skipped');
      },
      put: async (path: string) => {
        posts.push(path);
        return state('done');
      },
    } as unknown as ApiClient;
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () =>
      root!.render(
        <ApiProvider client={api}>
          <QueryClientProvider client={createQueryClient()}>
            <WizardScreen />
          </QueryClientProvider>
        </ApiProvider>,
      ),
    );
    await flush(3);
  };
  const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name);

  const stepper = () => [...document.querySelectorAll('.stepper li')].map((li) => li.textContent);

  it('without an online client the step is left out: an address naming it opens the next step', async () => {
    const posts: string[] = [];
    await render(false, posts);
    expect(stepper()).toEqual(['1. بيانات المحلخلصت', '2. رأس المالخلصت', '3. مكان النسخ الاحتياطيخلصت', '4. الديون القديمةلسه', '5. أول صنفلسه', '6. بيع تجريبيلسه']);
    expect(document.getElementById('wizard-openings')).not.toBeNull();
    expect(document.getElementById('wizard-cloud')).toBeNull();
    expect(document.body.textContent).not.toContain('مش متاح في النسخة دي');
    expect(button('شغّل النسخ على الإنترنت')).toBeUndefined();
    expect(posts).toEqual([]);
  });

  it('with a client offers the step and its switch', async () => {
    await render(true, []);
    expect(stepper()[3]).toBe('4. النسخ على الإنترنتلسه');
    expect(button('شغّل النسخ على الإنترنت')).toBeDefined();
  });
});
