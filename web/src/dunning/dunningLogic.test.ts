import { describe, expect, it } from 'vitest';
import { canSend, channelWord, levelName, levelTexts, levelTone, startLevel } from './dunningLogic';

describe('dunning', () => {
  it.each([
    [1, 'تذكير ودّي', 'neutral'],
    [2, 'مطالبة', 'warning'],
    [3, 'إنذار', 'danger'],
  ])('level %i is %s in %s', (n, name, tone) => {
    expect(levelName(n)).toBe(name);
    expect(levelTone(n)).toBe(tone);
  });

  it.each([
    ['a due level wins', { due: 2, reached: 3 }, 2],
    ['already sent: the level reached', { due: null, reached: 3 }, 3],
    ['nothing reached yet starts at the first', { due: null, reached: 0 }, 1],
  ])('the send dialog starts: %s', (_n, row, level) => expect(startLevel(row)).toBe(level));

  it.each([
    ['', false, false],
    ['  \n ', false, false],
    ['ادفع', false, true],
    ['ادفع', true, false],
  ])('text %j while busy %s may be sent: %s', (text, busy, ok) => expect(canSend(text, busy)).toBe(ok));

  it('the levels form holds days as text and no fee as empty', () => {
    expect(levelTexts([{ days: 30, fee: 0, text: 'أ' }, { days: 60, fee: 2550, text: 'ب' }])).toEqual([
      { days: '30', fee: '', text: 'أ' },
      { days: '60', fee: '25.50', text: 'ب' },
    ]);
    expect([channelWord('whatsapp'), channelWord('print')]).toEqual(['واتساب', 'مطبوع']);
  });
});
