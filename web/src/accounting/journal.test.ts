import { describe, expect, it } from 'vitest';
import { balanceIndicator, emptyLine, journalPath, linesFromEntry, typeAmount, type ManualLine } from './journalLogic';

const line = (debit: string, credit: string): ManualLine => ({ ...emptyLine(), debit, credit });

describe('balance indicator', () => {
  it.each([
    ['equal texts in two spellings', [line('100', ''), line('', '100.00')], true, 'متوازن', 10000, 10000],
    ['a difference', [line('100', ''), line('', '90')], false, 'الفرق 10.00\u00a0ج.م', 10000, 9000],
    ['empty lines count 0', [line('', ''), line('', '')], false, 'الفرق 0.00\u00a0ج.م', 0, 0],
    ['text that does not parse counts 0', [line('abc', ''), line('', '5'), line('5', '')], true, 'متوازن', 500, 500],
    ['Arabic digits', [line('٢٥٠', ''), line('', '250')], true, 'متوازن', 25000, 25000],
  ])('%s', (_, lines, balanced, text, debit, credit) => {
    expect(balanceIndicator(lines)).toEqual({ balanced, text, debit, credit });
  });
});

describe('manual lines', () => {
  it('typing one side empties the other, an emptied side leaves the other', () => {
    expect(typeAmount(line('', '40'), 'debit', '40')).toMatchObject({ debit: '40', credit: '' });
    expect(typeAmount(line('40', ''), 'credit', '7')).toMatchObject({ debit: '', credit: '7' });
    expect(typeAmount(line('', '40'), 'debit', '')).toMatchObject({ debit: '', credit: '40' });
  });
  it('fills a draft with plain amounts and empty zero sides', () => {
    const [a] = linesFromEntry([{ id: 1, account_id: 5, account_code: '1101', account_name: 'x', memo: 'm', debit: 123456, credit: 0, cost_center_id: 3 }]);
    expect(a).toEqual({ account_id: 5, debit: '1234.56', credit: '', memo: 'm', cost_center_id: 3 });
  });
  it('sends the filter and encodes the search', () => {
    expect(journalPath({ from: '2025-07-01', to: '2025-07-31', filter: '', q: 'قيد 5', page: 2 })).toBe(
      `/api/accounting/journal?from=2025-07-01&to=2025-07-31&q=${encodeURIComponent('قيد 5')}&page=2`,
    );
  });
});
