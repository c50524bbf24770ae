import { describe, expect, it } from 'vitest';
import { createElement, Fragment } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { convertible, editable, formTotals, partyLine, printTotals, quoteBody, shownStatus, statusBadge } from './quoteLogic';

const line = (qty: string, price: string, key = 1) => ({ key, variant_id: key, label: 'x', qty, price, discount: '' });

describe('a quote', () => {
  it.each([
    [{ status: 'draft' as const, expired: false }, 'draft', 'مسودة', 'neutral', true, true],
    [{ status: 'sent' as const, expired: false }, 'sent', 'اتبعت', 'brand', true, true],
    [{ status: 'sent' as const, expired: true }, 'expired', 'انتهى', 'warning', true, false],
    [{ status: 'converted' as const, expired: false }, 'converted', 'اتحوّل لفاتورة', 'success', false, false],
    [{ status: 'cancelled' as const, expired: true }, 'expired', 'انتهى', 'warning', false, false],
  ])('%o shows %s', (q, shown, text, tone, canEdit, canConvert) => {
    expect(shownStatus(q)).toBe(shown);
    expect(statusBadge(q)).toEqual({ text, tone });
    expect(editable(q)).toBe(canEdit);
    expect(convertible(q)).toBe(canConvert);
  });

  it('a new quote is editable', () => expect(editable(null)).toBe(true));

  it('the form totals read whole quantities and the parsed discount', () => {
    expect(formTotals([line('2', '15.50'), line('1.5', '10', 2), line('3', 'x', 3)], '1')).toEqual({ subtotal: 3100, total: 3000 });
    expect(formTotals([], '')).toEqual({ subtotal: 0, total: 0 });
  });

  it('a corrected phone after a pick keeps no account', () => {
    const body = quoteBody({ account: null, name: 'منى', phone: '0100', validUntil: '', discount: '', note: '', lines: [line('2', '5.00')] });
    expect(body).toEqual({ customer_id: null, customer_name: 'منى', customer_phone: '0100', valid_until: '', discount: '', note: '', lines: [{ variant_id: 1, qty: '2', unit_price: '5.00' }] });
  });

  it.each([
    [{ customer_name: '', customer_phone: '0100' }, undefined],
    [{ customer_name: 'منى', customer_phone: '' }, 'العميل: منى'],
    [{ customer_name: 'منى', customer_phone: '0100' }, 'العميل: منى · 0100'],
  ])('the sheet party line of %o', (q, party) => {
    const line = partyLine(q);
    expect(line === undefined ? undefined : renderToStaticMarkup(createElement(Fragment, null, line)).replace(/<[^>]+>/g, '')).toBe(party);
  });

  it('the sheet totals show the discount only when there is one', () => {
    expect(printTotals({ subtotal: 5000, discount: 0, total: 5000 })).toEqual([{ label: 'الإجمالي', amount: 5000, bold: true }]);
    expect(printTotals({ subtotal: 5000, discount: 500, total: 4500 })).toEqual([
      { label: 'الإجمالي قبل الخصم', amount: 5000 },
      { label: 'خصم على العرض', amount: -500 },
      { label: 'الإجمالي', amount: 4500, bold: true },
    ]);
  });
});
