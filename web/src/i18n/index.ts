// One dictionary of dotted keys holds every text the user sees. A name in
// braces ({n}, {name}) marks where a value goes.
import { ar, type TextKey } from './ar';

export type { TextKey };

export function t(key: TextKey, vars?: Record<string, string | number>): string {
  const text: string = ar[key];
  if (text === undefined) throw new Error(`missing text ${key}`);
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}
