import { describe, expect, it } from 'vitest';
import { cardTop, markTourDone, tourDone } from './tour';

describe('guided tour', () => {
  it.each([
    [{ bottom: 100 }, 800, 112],
    [{ bottom: 700 }, 800, 580],
    [{ bottom: -200 }, 800, 16],
    [null, 900, 300],
    [null, 300, 80],
    [{ bottom: 10 }, 200, 16],
  ])('card top for %j in a %d px window', (rect, h, want) => expect(cardTop(rect, h)).toBe(want));

  it('remembers a finished tour; unreadable storage counts as done', () => {
    const m = new Map<string, string>();
    const store = { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
    expect(tourDone('sell', store)).toBe(false);
    markTourDone('sell', store);
    expect(m.get('tarvo.tour.sell')).toBe('1');
    expect(tourDone('sell', store)).toBe(true);
    expect(tourDone('sell', null)).toBe(true);
    expect(tourDone('sell', { getItem: () => { throw new Error('denied'); } })).toBe(true);
  });
});
