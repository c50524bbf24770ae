// The dictionary is joined from several files; a key written in two
// of them would silently show the other file's text.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

describe('dictionary', () => {
  it('defines every key once across its files', () => {
    const seen = new Map<string, string>();
    const twice: string[] = [];
    for (const file of ['ar_till.ts', 'ar_sales.ts', 'ar_admin.ts', 'ar_books.ts', 'ar_staff.ts', 'ar_stock.ts', 'ar_purchases.ts', 'ar_legacy.ts', 'ar_customers.ts', 'ar_money.ts', 'ar.ts']) {
      const text = readFileSync(join(__dirname, file), 'utf8');
      for (const m of text.matchAll(/^\s+'([\w.]+)':/gm)) {
        if (seen.has(m[1])) twice.push(`${m[1]} (${seen.get(m[1])}, ${file})`);
        else seen.set(m[1], file);
      }
    }
    expect(twice).toEqual([]);
  });
});
