// A count or a quantity as a person reads it: grouped by thousands as amounts
// are ("20,001"), Latin digits; a fraction keeps its decimals as given, and a
// text that is not a plain figure is shown as it is. Apart from format.ts,
// which reads the dictionary: the dictionary groups with it too.
export function formatCount(n: number | string | null | undefined): string {
  if (n === null || n === undefined) return '';
  if (typeof n === 'number' && !Number.isFinite(n)) return '';
  const text = String(n);
  const m = /^(-?)(\d+)(\.\d+)?$/.exec(text);
  if (!m) return text;
  return `${m[1]}${m[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',')}${m[3] ?? ''}`;
}
