// One dictionary of dotted keys holds every text the user sees. A name in
// braces ({n}, {name}) marks where a value goes.
import { ar, type TextKey } from './ar';
import { formatCount } from '../ui/count';

export type { TextKey };

function lookup(key: string): string | undefined {
  for (const part of ar) {
    const text = (part as Record<string, string>)[key];
    if (text !== undefined) return text;
  }
  return undefined;
}

// A document's number, an id, a code, a phone or a year names something and
// is shown as written; every other figure given as a number is a count or a
// quantity, grouped by thousands as amounts are ("20,001"). A text is kept.
const NAMING = /(?:^|_)(?:number|id|year|code|phone|version)$/;

function shown(name: string, value: string | number): string {
  if (typeof value === 'string' || NAMING.test(name)) return String(value);
  return formatCount(value);
}

export function t(key: TextKey, vars?: Record<string, string | number>): string {
  const text = lookup(key);
  if (text === undefined) throw new Error(`missing text ${key}`);
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? shown(name, vars[name]) : whole,
  );
}
