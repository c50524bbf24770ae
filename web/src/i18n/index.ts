// One dictionary of dotted keys holds every text the user sees. A name in
// braces ({n}, {name}) marks where a value goes.
import { ar, type TextKey } from './ar';

export type { TextKey };

function lookup(key: string): string | undefined {
  for (const part of ar) {
    const text = (part as Record<string, string>)[key];
    if (text !== undefined) return text;
  }
  return undefined;
}

export function t(key: TextKey, vars?: Record<string, string | number>): string {
  const text = lookup(key);
  if (text === undefined) throw new Error(`missing text ${key}`);
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}
