import { describe, expect, it } from 'vitest';
import { CODE128_WIDTHS, barRuns, ean13CheckDigit, encodeBarcode, encodeCode128B, encodeEan13, isEan13 } from './barcode';

describe('EAN-13', () => {
  it.each([
    ['400638133393', 1],
    ['590123412345', 7],
    ['622100000001', 0],
    ['000000000000', 0],
  ])('check digit of %s is %d', (first, check) => expect(ean13CheckDigit(first)).toBe(check));

  it('encodes the 95 modules with guards and the parity of the first digit', () => {
    const m = encodeEan13('4006381333931');
    expect(m).toHaveLength(95);
    expect(m.slice(0, 3)).toBe('101');
    expect(m.slice(45, 50)).toBe('01010');
    expect(m.slice(92)).toBe('101');
    // First digit 4 gives L G L L G G: the first left digit 0 in L, the second 0 in G.
    expect(m.slice(3, 10)).toBe('0001101');
    expect(m.slice(10, 17)).toBe('0100111');
    // Right digits use R: the last digit 1 is 1100110.
    expect(m.slice(85, 92)).toBe('1100110');
  });

  it.each(['4006381333932', '400638133393', '40063813339311', 'abcdefghijklm'])('refuses %s', (text) => {
    expect(isEan13(text)).toBe(false);
    expect(() => encodeEan13(text)).toThrow(`not a valid EAN-13: ${text}`);
  });
});

describe('Code 128-B', () => {
  it('has 107 distinct symbols of 11 modules, the stop of 13', () => {
    expect(CODE128_WIDTHS).toHaveLength(107);
    expect(new Set(CODE128_WIDTHS).size).toBe(107);
    CODE128_WIDTHS.forEach((w, i) => {
      const total = Array.from(w, Number).reduce((a, b) => a + b, 0);
      expect(total, `symbol ${i}`).toBe(i === 106 ? 13 : 11);
    });
  });

  it.each(['', 'A', 'INV-000123', 'Tarvo 2025!~'])('%j gives 11(n+2)+13 modules between start B and stop', (text) => {
    const m = encodeCode128B(text);
    expect(m).toHaveLength(11 * (text.length + 2) + 13);
    expect(m.slice(0, 11)).toBe('11010010000');
    expect(m.slice(-13)).toBe('1100011101011');
  });

  it('puts the check symbol before the stop', () => {
    // "A": value 33, check (104 + 33) mod 103 = 34 -> widths 131123.
    const m = encodeCode128B('A');
    expect(m.slice(22, 33)).toBe('10001011000');
  });

  it('refuses characters outside printable ASCII', () => {
    expect(() => encodeCode128B('فاتورة')).toThrow('Code 128-B supports printable ASCII only');
    expect(() => encodeCode128B('a\tb')).toThrow('Code 128-B supports printable ASCII only');
  });
});

describe('choosing and drawing', () => {
  it('uses EAN-13 only for a valid 13-digit code', () => {
    expect(encodeBarcode('4006381333931').kind).toBe('ean13');
    expect(encodeBarcode('4006381333932').kind).toBe('code128');
    expect(encodeBarcode('400638133393').kind).toBe('code128');
  });

  it('finds the dark runs', () => {
    expect(barRuns('0110111001')).toEqual([
      { x: 1, w: 2 },
      { x: 4, w: 3 },
      { x: 9, w: 1 },
    ]);
    expect(barRuns('000')).toEqual([]);
  });
});
