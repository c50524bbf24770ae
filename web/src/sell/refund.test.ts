import { describe, expect, it } from 'vitest';
import { proratedRefund } from './refund';

describe('proratedRefund', () => {
  it.each([
    ['one of three from 10.00', 1000, 3, 0, 1, 333],
    ['the second of three', 1000, 3, 1, 1, 333],
    ['the last of three takes the remainder', 1000, 3, 2, 1, 334],
    ['all three at once is the whole net', 1000, 3, 0, 3, 1000],
    ['two after one', 1000, 3, 1, 2, 667],
    ['an even split', 8500, 2, 0, 1, 4250],
    ['nothing returned now', 1000, 3, 1, 0, 0],
    ['a line with no quantity', 1000, 0, 0, 1, 0],
    ['a negative quantity', 1000, -2, 0, 1, 0],
    ['a free line', 0, 4, 0, 2, 0],
    ['past 2^53 exact where doubles round up', 97_725_501_196, 385_265, 0, 291_224, 73_871_260_976],
  ])('%s', (_n, net, sold, returned, now, out) => expect(proratedRefund(net, sold, returned, now)).toBe(out));

  it('returns one by one never give back more than the net, and add up to it', () => {
    for (const [net, sold] of [[1000, 3], [9999, 7], [1, 6], [14400, 2]]) {
      let total = 0;
      for (let r = 0; r < sold; r++) {
        const part = proratedRefund(net, sold, r, 1);
        expect(part).toBeGreaterThanOrEqual(0);
        total += part;
        expect(total).toBeLessThanOrEqual(net);
      }
      expect(total).toBe(net);
    }
  });
});
