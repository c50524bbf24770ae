import { describe, expect, it } from 'vitest';
import { resolveRoute, screenKey } from './routes';
import { parseHash } from './router';

describe('routes', () => {
  it.each([
    ['/', '/', {}],
    ['/products/new', '/products/new', {}],
    ['/products/42', '/products/:id', { id: '42' }],
    ['/purchases/orders/7', '/purchases/orders/:id', { id: '7' }],
    ['/purchases/suppliers/3', '/purchases/suppliers/:id', { id: '3' }],
    ['/purchases/9/edit', '/purchases/:id/edit', { id: '9' }],
    ['/hr/payroll/2/slip/5', '/hr/payroll/:id/slip/:employee', { id: '2', employee: '5' }],
    ['/help/faq', '/help/faq', {}],
    ['/help/sell', '/help/:id', { id: 'sell' }],
  ])('%s -> %s', (path, pattern, params) => {
    expect(resolveRoute(path)).toMatchObject({ pattern, params });
  });

  it('unknown routes resolve to nothing', () => {
    expect(resolveRoute('/nowhere/at/all')).toBeNull();
  });

  it('a new id gives a new screen key', () => {
    expect(screenKey(resolveRoute('/customers/1')!)).not.toBe(screenKey(resolveRoute('/customers/2')!));
  });

  it.each([
    ['', { pathname: '/', search: '', hash: '' }],
    ['#/stock?tab=counts', { pathname: '/stock', search: '?tab=counts', hash: '' }],
    ['#/treasury#partners', { pathname: '/treasury', search: '', hash: '#partners' }],
    ['#/sell/invoices/', { pathname: '/sell/invoices', search: '', hash: '' }],
    ['#sell', { pathname: '/sell', search: '', hash: '' }],
  ])('parses the location hash %j', (hash, want) => expect(parseHash(hash)).toEqual(want));
});

describe('screens fetched when opened', () => {
  it('one fetch serves every route of the module, a failed one is asked again, the screen shows when it is done', async () => {
    const { lazyScreens, registerScreen, screensVersion } = await import('./routes');
    let calls = 0;
    lazyScreens(async () => {
      calls++;
      if (calls === 1) throw new Error('gone');
      registerScreen('/quotes', () => null);
      registerScreen('/quotes/new', () => null);
    }, ['/quotes', '/quotes/new']);
    const first = resolveRoute('/quotes')!;
    expect(first.screen).toBeUndefined();
    await expect(first.load!()).rejects.toThrow('gone');
    expect(resolveRoute('/quotes')!.load).toBeDefined();
    const seen = screensVersion();
    await Promise.all([resolveRoute('/quotes')!.load!(), resolveRoute('/quotes/new')!.load!()]);
    expect(calls).toBe(2);
    expect(screensVersion()).toBeGreaterThan(seen);
    expect(resolveRoute('/quotes')!.screen).toBeDefined();
    expect(resolveRoute('/quotes/new')!.load).toBeUndefined();
  });
});
