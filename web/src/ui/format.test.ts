import { describe, expect, it } from 'vitest';
import {
  addDays,
  datePreset,
  expiryTone,
  expiryWords,
  formatBps,
  formatCount,
  formatRate,
  formatBytes,
  formatDate,
  figureRuns,
  formatDateTime,
  formatDayText,
  formatShortDateTime,
  formatMoney,
  formatMoneyWithCurrency,
  formatPlainMoney,
  greeting,
  ltrRuns,
  normaliseDigits,
  parseMoney,
  pinText,
  searchKey,
  searchWords,
  stockTone,
  todayCairo,
  variantLabel,
} from './format';

describe('parseMoney', () => {
  const cases: [string, number | null][] = [
    ['1,250.5', 125050],
    ['١٢٫٥', 1250],
    ['۱۲٫۵۰', 1250],
    ['0', 0],
    [' 7 ', 700],
    ['12.', 1200],
    ['999999999.99', 99999999999],
    ['-5', null],
    ['+5', null],
    ['1.234', null],
    ['1234567890', null],
    ['', null],
    ['abc', null],
    ['.5', null],
    ['1٬250', 125000],
    ['12,345.50', 1234550],
    ['1,5', null],
    ['12,50', null],
    ['1,2345', null],
    [',500', null],
    ['1.500,5', null],
  ];
  it.each(cases)('%j -> %j', (text, want) => expect(parseMoney(text)).toBe(want));
});

describe('money formatting', () => {
  const cases: [number, string, string][] = [
    [123456, '1,234.56', '1234.56'],
    [-123456, '-1,234.56', '-1234.56'],
    [-5, '-0.05', '-0.05'],
    [5, '0.05', '0.05'],
    [0, '0.00', '0.00'],
    [100000000, '1,000,000.00', '1000000.00'],
    [99999, '999.99', '999.99'],
  ];
  it.each(cases)('%d', (p, money, plain) => {
    expect(formatMoney(p)).toBe(money);
    expect(formatPlainMoney(p)).toBe(plain);
  });
  it('joins the currency with a no-break space', () => expect(formatMoneyWithCurrency(-123450)).toBe('-1,234.50\u00a0ج.م'));
  it('refuses a non-integer amount', () => expect(() => formatMoney(1.5)).toThrow());
});

describe('formatBps', () => {
  it.each([
    [1250, '12.50%'],
    [0, '0.00%'],
    [10000, '100.00%'],
    [5, '0.05%'],
    [-1250, '-12.50%'],
  ])('%d -> %s', (bps, want) => expect(formatBps(bps)).toBe(want));
});

describe('digits and search keys', () => {
  it('normalises Arabic-Indic and Persian digits and signs', () => {
    expect(normaliseDigits('٠١٢٣٤٥٦٧٨٩ ۰۱۲۳۴۵۶۷۸۹ ٫٬')).toBe('0123456789 0123456789 .,');
  });
  it.each([
    ['أحمد إبراهيم', 'احمد ابراهيم'],
    ['مصطفى', 'مصطفي'],
    ['فاطمة', 'فاطمه'],
    ['مُحَمَّد', 'محمد'],
    ['جـــميل', 'جميل'],
    ['مؤمن  -- قائد', 'مومن قايد'],
    ['Shampoo ٥٠٠ml', 'shampoo 500ml'],
    ['  ,, ', ''],
    ['ﻻ', 'لا'],
  ])('%s -> %s', (text, key) => expect(searchKey(text)).toBe(key));
  it('splits keys into words, none for an empty key', () => {
    expect(searchWords('  آمال  عادل ')).toEqual(['امال', 'عادل']);
    expect(searchWords('—')).toEqual([]);
  });
  it('keeps at most eight PIN digits of any script', () => {
    expect(pinText('١٢٣٤')).toBe('1234');
    expect(pinText('12a3 4-5۶78 9')).toBe('12345678');
  });
});

describe('dates in Cairo time', () => {
  it.each([
    ['2025-12-31', '31/12/2025'],
    ['2025-12-31T10:00:00Z', '31/12/2025'],
    // 23:30 UTC on New Year's Eve is already 01:30 in Cairo.
    ['2025-12-31T23:30:00Z', '01/01/2026'],
    // Summer time: UTC+3, so 21:30Z is past midnight.
    ['2025-07-10T21:30:00Z', '11/07/2025'],
    ['2025-07-10T20:59:59Z', '10/07/2025'],
    ['2025-07-10T23:30:00+02:00', '11/07/2025'],
    ['', '—'],
    [null, '—'],
    ['غير معروف', 'غير معروف'],
  ])('formatDate(%j) -> %s', (text, want) => expect(formatDate(text)).toBe(want));

  it('shows date-times in Cairo with Latin digits', () => {
    const s = formatDateTime('2025-07-01T10:05:00Z');
    expect(s).toContain('2025');
    expect(s).toContain('1:05');
    expect(s).toContain('يوليو');
    expect(s).not.toMatch(/[٠-٩]/);
    expect(formatDateTime('2025-01-01T10:05:00Z')).toContain('12:05');
    expect(formatDateTime('not a time')).toBe('—');
    expect(formatDateTime(undefined)).toBe('—');
  });

  it.each([
    ['2026-11-30', '30/11/2026'],
    // A Cairo wall time as the server words it keeps its clock.
    ['2026-12-29 03:06:26', '29/12/2026 3:06 ص'],
    ['2026-12-29 15:06', '29/12/2026 3:06 م'],
    ['2026-07-11T01:30:00', '11/07/2026 1:30 ص'],
    // An instant is moved to Cairo first.
    ['2026-12-29T01:06:26Z', '29/12/2026 3:06 ص'],
    ['عملاء.csv', 'عملاء.csv'],
    ['2026-12-29 بالليل', '2026-12-29 بالليل'],
    ['12', '12'],
  ])('formatDayText(%j) -> %s', (text, want) => expect(formatDayText(text)).toBe(want));

  it('gives list cells a short form: the Cairo day then the clock', () => {
    expect(formatShortDateTime('2026-12-16T21:47:00Z')).toBe('16/12/2026 11:47 م');
    // Just past midnight in Cairo is already the next day.
    expect(formatShortDateTime('2026-12-31T22:10:00Z')).toBe('01/01/2027 12:10 ص');
    expect(formatShortDateTime(null)).toBe('—');
  });

  it.each([
    ['16 ديسمبر 2026 في 11:47 م', [['16', true], [' ديسمبر ', false], ['2026', true], [' في ', false], ['11:47', true], [' م', false]]],
    ['16/12/2026 11:47 م', [['16/12/2026', true], [' ', false], ['11:47', true], [' م', false]]],
    ['سنوية: من 21/12/2026 لحد 22/12/2026 (يومين)', [['سنوية: من ', false], ['21/12/2026', true], [' لحد ', false], ['22/12/2026', true], [' (يومين)', false]]],
    ['1,500.00 ج.م', [['1,500.00', true], [' ج.م', false]]],
    ['مفيش أرقام', [['مفيش أرقام', false]]],
    ['—', [['—', false]]],
  ])('figureRuns(%j) isolates only the figures', (text, want) =>
    expect(figureRuns(text).map((r) => [r.text, r.figures])).toEqual(want),
  );

  // [text, its left-to-right runs]; what lies between them stays in the
  // line's own direction, and the runs and the rest put together are the text.
  it.each([
    ['الفولدر: /media/mona/KINGSTON DataTraveler 3.0 USB/Tarvo Backups · كل كام ساعة: 6', ['/media/mona/KINGSTON DataTraveler 3.0 USB/Tarvo Backups']],
    ['الفولدر: /home/منى/Tarvo Backups/', ['/home/منى/Tarvo Backups/']],
    ['اتحفظ الملف audit-2026-12-28.xlsx.', ['audit-2026-12-28.xlsx']],
    ['اتحفظ الملف "products.xlsx" في فولدر التنزيلات.', ['products.xlsx']],
    ['مش قادرين نكتب النسخة في /mnt/usb/Tarvo Backups (No space left on device). اتأكد إن الفلاشة متركّبة.', ['/mnt/usb/Tarvo Backups', 'No space left on device']],
    ['نسخة احتياطية tarvo-zemil-20261228-0211-manual.vorlx', ['tarvo-zemil-20261228-0211-manual.vorlx']],
    ['الفولدر: D:\\Tarvo Backups · القديم: /mnt/a', ['D:\\Tarvo Backups', '/mnt/a']],
    ['السبب: other', ['other']],
    ['نسخة USB 2', ['USB']],
    ['المبلغ: 10% · الطريقة: نسبة · العدد: 1', []],
    ['16/12/2026 11:47 م', []],
  ])('ltrRuns(%j) isolates the paths, names and codes', (text, want) => {
    const runs = ltrRuns(text);
    expect(runs.filter((r) => r.ltr).map((r) => r.text)).toEqual(want);
    expect(runs.map((r) => r.text).join('')).toBe(text);
  });

  it('keeps every worded date-time\'s words outside its figure runs', () => {
    for (const time of ['2026-12-16T09:47:00Z', '2026-07-01T20:05:00Z', '2027-01-01T00:00:00Z']) {
      const runs = figureRuns(formatDateTime(time));
      expect(runs.filter((r) => r.figures).every((r) => !/[\u0600-\u06ff]/.test(r.text))).toBe(true);
      expect(runs.map((r) => r.text).join('')).toBe(formatDateTime(time));
    }
  });

  it('takes today from the Cairo calendar, summer start included', () => {
    expect(todayCairo(new Date('2026-04-23T21:59:59Z'))).toBe('2026-04-23');
    expect(todayCairo(new Date('2026-04-23T22:00:00Z'))).toBe('2026-04-24');
    expect(todayCairo(new Date('2026-01-10T22:30:00Z'))).toBe('2026-01-11');
  });

  it('adds days across months and leap years', () => {
    expect(addDays('2024-02-28', 1)).toBe('2024-02-29');
    expect(addDays('2025-03-01', -1)).toBe('2025-02-28');
    expect(addDays('2025-12-31', 1)).toBe('2026-01-01');
  });

  it.each([
    ['today', '2025-06-14', '2025-06-14', '2025-06-14'],
    ['yesterday', '2025-03-01', '2025-02-28', '2025-02-28'],
    // 2025-06-14 is a Saturday: the week starts today.
    ['week', '2025-06-14', '2025-06-14', '2025-06-14'],
    // A Friday goes back six days to Saturday.
    ['week', '2025-06-20', '2025-06-14', '2025-06-20'],
    ['week', '2025-06-15', '2025-06-14', '2025-06-15'],
    ['month', '2025-06-20', '2025-06-01', '2025-06-20'],
    ['last_month', '2025-03-15', '2025-02-01', '2025-02-28'],
    ['last_month', '2025-01-05', '2024-12-01', '2024-12-31'],
    ['last_30', '2025-03-01', '2025-01-31', '2025-03-01'],
  ] as const)('%s on %s', (preset, today, from, to) => {
    expect(datePreset(preset, today)).toEqual({ from, to });
  });

  it('greets by the hour in Cairo', () => {
    expect(greeting(new Date('2025-01-15T03:00:00Z'))).toBe('صباح الخير'); // 05:00
    expect(greeting(new Date('2025-01-15T02:59:00Z'))).toBe('مساء الخير'); // 04:59
    expect(greeting(new Date('2025-07-15T09:00:00Z'))).toBe('نهارك سعيد'); // 12:00
    expect(greeting(new Date('2025-07-15T14:00:00Z'))).toBe('مساء الخير'); // 17:00
  });
});

describe('other formats', () => {
  it.each([
    [-1, 'خلصت امبارح'],
    [-5, 'خلصت من 5 يوم'],
    [0, 'آخر يوم النهارده'],
    [1, 'فاضل يوم واحد'],
    [12, 'فاضل 12 يوم'],
  ])('expiryWords(%d)', (days, words) => expect(expiryWords(days)).toBe(words));

  it('tones stock and expiry', () => {
    expect(stockTone(0, 5)).toBe('danger');
    expect(stockTone(-2, null)).toBe('danger');
    expect(stockTone(3, 5)).toBe('warning');
    expect(stockTone(3, 0)).toBe('neutral');
    expect(stockTone(5, 5)).toBe('neutral');
    expect(expiryTone(-1)).toBe('danger');
    expect(expiryTone(30)).toBe('warning');
    expect(expiryTone(31)).toBe('neutral');
    expect(expiryTone(8, 7)).toBe('neutral');
  });

  it('labels variants and sizes', () => {
    expect(variantLabel({ product_name: 'روج', shade: ' 12 ', size: '' })).toBe('روج — 12');
    expect(formatBytes(1023)).toBe('1023 B');
    expect(formatBytes(1536)).toBe('2 KB');
    expect(formatBytes(5 * 1024 * 1024 + 100000)).toBe('5.1 MB');
    expect(formatBytes(3 * 1024 ** 3)).toBe('3.00 GB');
  });
});

describe('formatRate', () => {
  it.each([
    [1400, '14'],
    [13500, '135'],
    [1100, '11'],
    [1875, '18.75'],
    [1250, '12.5'],
    [1234, '12.34'],
    [5, '0.05'],
    [0, '0'],
  ])('%d', (bps, text) => expect(formatRate(bps)).toBe(text));
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [20001, '20,001'],
    [1234567, '1,234,567'],
    [-1500, '-1,500'],
    [1500.5, '1,500.5'],
    ['20000', '20,000'],
    ['12a', '12a'],
    [null, ''],
  ] as const)('%s reads %s', (n, shown) => {
    expect(formatCount(n)).toBe(shown);
  });
});
