// Barcode encoders of the receipt and the item labels, as module strings:
// "1" a dark module, "0" a light one.

const L = ['0001101', '0011001', '0010011', '0111101', '0100011', '0110001', '0101111', '0111011', '0110111', '0001011'];
const G = ['0100111', '0110011', '0011011', '0100001', '0011101', '0111001', '0000101', '0010001', '0001001', '0010111'];
const R = L.map((p) => p.replace(/[01]/g, (b) => (b === '0' ? '1' : '0')));
const PARITY = ['LLLLLL', 'LLGLGG', 'LLGGLG', 'LLGGGL', 'LGLLGG', 'LGGLLG', 'LGGGLL', 'LGLGLG', 'LGLGGL', 'LGGLGL'];

export function ean13CheckDigit(first12: string): number {
  let sum = 0;
  for (let i = 0; i < 12; i++) {
    // From the rightmost of the twelve, weights 3, 1, 3, ...
    const weight = (11 - i) % 2 === 0 ? 3 : 1;
    sum += Number(first12[i]) * weight;
  }
  return (10 - (sum % 10)) % 10;
}

export function isEan13(text: string): boolean {
  return /^\d{13}$/.test(text) && ean13CheckDigit(text.slice(0, 12)) === Number(text[12]);
}

export function encodeEan13(text: string): string {
  if (!isEan13(text)) throw new Error(`not a valid EAN-13: ${text}`);
  const d = Array.from(text, Number);
  const parity = PARITY[d[0]];
  let out = '101';
  for (let i = 1; i <= 6; i++) out += (parity[i - 1] === 'L' ? L : G)[d[i]];
  out += '01010';
  for (let i = 7; i <= 12; i++) out += R[d[i]];
  return out + '101';
}

// Bar and space widths of the 107 Code 128 symbols (value 0..106).
export const CODE128_WIDTHS = [
  '212222', '222122', '222221', '121223', '121322', '131222', '122213', '122312', '132212', '221213',
  '221312', '231212', '112232', '122132', '122231', '113222', '123122', '123221', '223211', '221132',
  '221231', '213212', '223112', '312131', '311222', '321122', '321221', '312212', '322112', '322211',
  '212123', '212321', '232121', '111323', '131123', '131321', '112313', '132113', '132311', '211313',
  '231113', '231311', '112133', '112331', '132131', '113123', '113321', '133121', '313121', '211331',
  '231131', '213113', '213311', '213131', '311123', '311321', '331121', '312113', '312311', '332111',
  '314111', '221411', '431111', '111224', '111422', '121124', '121421', '141122', '141221', '112214',
  '112412', '122114', '122411', '142112', '142211', '241211', '221114', '413111', '241112', '134111',
  '111242', '121142', '121241', '114212', '124112', '124211', '411212', '421112', '421211', '212141',
  '214121', '412121', '111143', '111341', '131141', '114113', '114311', '411113', '411311', '113141',
  '114131', '311141', '411131', '211412', '211214', '211232', '2331112',
];

function symbol(value: number): string {
  let out = '';
  let dark = true;
  for (const w of CODE128_WIDTHS[value]) {
    out += (dark ? '1' : '0').repeat(Number(w));
    dark = !dark;
  }
  return out;
}

export function encodeCode128B(text: string): string {
  const values: number[] = [];
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c < 0x20 || c > 0x7e) throw new Error('Code 128-B supports printable ASCII only');
    values.push(c - 32);
  }
  const START_B = 104;
  const check = values.reduce((s, v, i) => s + (i + 1) * v, START_B) % 103;
  return [START_B, ...values, check, 106].map(symbol).join('');
}

export function encodeBarcode(text: string): { kind: 'ean13' | 'code128'; modules: string } {
  return isEan13(text) ? { kind: 'ean13', modules: encodeEan13(text) } : { kind: 'code128', modules: encodeCode128B(text) };
}

export function barRuns(modules: string): { x: number; w: number }[] {
  const runs: { x: number; w: number }[] = [];
  for (let i = 0; i < modules.length; i++) {
    if (modules[i] !== '1') continue;
    const x = i;
    while (i < modules.length && modules[i] === '1') i++;
    runs.push({ x, w: i - x });
  }
  return runs;
}
