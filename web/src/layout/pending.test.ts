// The routes that still have no screen, after every screen module the page
// imports has registered itself. A screen that lands removes its pattern here;
// the list ends empty. The screens fetched when opened register, once their
// module is here, every route their loader stands for.
import { describe, expect, it } from 'vitest';
import '../boot';
import { lazyPatterns, pendingPatterns, resolveRoute } from './routes';

const PENDING: string[] = [];

const pathOf = (pattern: string) => pattern.replace(/:[a-zA-Z]+/g, '7');

describe('routes without a screen', () => {
  it('are exactly these', () => {
    expect(pendingPatterns()).toEqual(PENDING);
  });

  it('the till comes with the page, the back office when opened', () => {
    expect(resolveRoute('/sell')?.screen).toBeDefined();
    expect(lazyPatterns()).toEqual(expect.arrayContaining(['/', '/settings', '/reports', '/help/:id', '/sell/invoices']));
    expect(lazyPatterns()).not.toContain('/sell');
  });

  it('every screen fetched later registers each route its loader names', async () => {
    for (const pattern of lazyPatterns()) {
      const before = resolveRoute(pathOf(pattern));
      expect(before?.pattern).toBe(pattern);
      await before?.load?.();
      const after = resolveRoute(pathOf(pattern));
      expect(after?.load, pattern).toBeUndefined();
      expect(after?.screen, pattern).toBeDefined();
    }
  }, 60_000);
});
