// The routes that still have no screen, after every screen module the page
// imports has registered itself. A screen that lands removes its pattern here;
// the list ends empty.
import { describe, expect, it } from 'vitest';
import '../boot';
import { pendingPatterns } from './routes';

const PENDING: string[] = [];

describe('routes without a screen', () => {
  it('are exactly these', () => {
    expect(pendingPatterns()).toEqual(PENDING);
  });
});
