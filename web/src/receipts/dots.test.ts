import { describe, expect, it } from 'vitest';
import { paperGrey, printsDot, toPrinterDots } from './dots';

// A colour logo in three bands of 60 × 40: navy, gold letters' colour,
// and an orange mid-tone; plus a transparent band.
const W = 60;
const H = 40;
const BANDS: [number, number, number, number][] = [
  [20, 30, 90, 255],
  [212, 175, 55, 255],
  [230, 90, 40, 255],
  [230, 90, 40, 0],
];

function logo(): Uint8ClampedArray {
  const px = new Uint8ClampedArray(W * H * BANDS.length * 4);
  BANDS.forEach((c, band) => {
    for (let i = band * W * H; i < (band + 1) * W * H; i++) px.set(c, 4 * i);
  });
  return px;
}

function blackShare(px: Uint8ClampedArray, band: number): number {
  let black = 0;
  for (let i = band * W * H; i < (band + 1) * W * H; i++) if (px[4 * i] === 0) black++;
  return black / (W * H);
}

describe('the logo as the printer prints it', () => {
  const px = logo();
  toPrinterDots(px, W, H * BANDS.length);

  it('is opaque black dots on white, each a dot the printer prints as it is', () => {
    const odd: number[] = [];
    for (let i = 0; i < px.length; i += 4) {
      const bw = (px[i] === 0 || px[i] === 255) && px[i + 1] === px[i] && px[i + 2] === px[i] && px[i + 3] === 255;
      if (!bw || printsDot(px[i], px[i + 1], px[i + 2], px[i + 3]) !== (px[i] === 0)) odd.push(i / 4);
    }
    expect(odd).toEqual([]);
  });

  it('keeps mid-tones and shapes: the share of dots follows each colour grey', () => {
    for (const band of [0, 1, 2]) {
      const [r, g, b, a] = BANDS[band];
      expect(blackShare(px, band)).toBeCloseTo(1 - paperGrey(r, g, b, a) / 255, 1);
    }
    // The orange is below the printer cut: printed as it is it would be all dots.
    expect(printsDot(...BANDS[2])).toBe(true);
    expect(blackShare(px, 2)).toBeGreaterThan(0.35);
    expect(blackShare(px, 2)).toBeLessThan(0.65);
    expect(blackShare(px, 3)).toBe(0);
  });
});
