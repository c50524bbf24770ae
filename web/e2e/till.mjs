// Browser tests of the till against the fake API: paying in cash with change
// and rounding, a split payment with an owner-approved discount, receipt
// images sent to the printer at the print head's width, holding and
// resuming, and closing the day. Screenshots land in the run's temporary
// folder (printed).
import { launch, servePage, test, summary, assert, shots, MIN_WINDOW, checkTablesAtMinimum } from './harness.mjs';
import { fakeApi } from './fakeApi.mjs';
import { fakeSales } from './fakeSales.mjs';
import { join } from 'node:path';

const ORIGIN = 'http://shop.test:7319';
const browser = await launch();

async function till(salesOptions = {}, who = 'cashier', contextOptions = {}) {
  const sales = fakeSales(salesOptions);
  const fake = fakeApi({ routes: sales.routes });
  const context = await browser.newContext(contextOptions);
  await servePage(context, ORIGIN, fake.api);
  await context.addInitScript((base) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: base, token: 'main-token' });
  }, ORIGIN);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${ORIGIN}/#/sell`);
  if (who === 'owner') {
    await page.getByRole('radio', { name: /منى هاشم/ }).click();
    await page.getByLabel('كلمة السر', { exact: true }).fill('Sunrise-2025');
  } else {
    await page.getByRole('radio', { name: /كريم/ }).click();
    await page.getByLabel('الرقم السري').fill('1234');
  }
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  return { sales, fake, context, page, errors };
}

async function scan(page, code) {
  const box = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
  await box.fill(code);
  await box.press('Enter');
  await page.getByRole('status').filter({ hasText: 'اتضاف:' }).waitFor();
}

// Nothing of the page sticks out of the window or out of an open dialog.
async function noClipping(page) {
  const m = await page.evaluate(() => {
    const out = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth) out.push(`page ${doc.scrollWidth}>${doc.clientWidth}`);
    for (const d of document.querySelectorAll('.modal')) {
      const r = d.getBoundingClientRect();
      if (r.left < 0 || r.right > window.innerWidth + 0.5) out.push(`dialog ${r.left}..${r.right}`);
      for (const el of d.querySelectorAll('button, input, .pay__amount, img')) {
        const e = el.getBoundingClientRect();
        if (e.width > 0 && (e.left < r.left - 0.5 || e.right > r.right + 0.5)) out.push(`${el.tagName} ${el.textContent?.slice(0, 20)} ${e.left}..${e.right} outside ${r.left}..${r.right}`);
      }
    }
    return { out, dir: doc.dir };
  });
  assert(m.dir === 'rtl', `dir ${m.dir}`);
  assert(m.out.length === 0, m.out.join('\n'));
}

await test('cash payment: price edit, half-pound rounding, quick cash, change, receipt PNG 576 px to the printer with the drawer', async () => {
  const { sales, context, page, errors } = await till();
  await scan(page, '622100');
  await scan(page, '622100');
  // The line's own dialog: a new price, sent once.
  await page.getByRole('button', { name: 'روج مات — أحمر', exact: true }).click();
  const dlg = page.getByRole('dialog', { name: 'تعديل روج مات — أحمر' });
  await dlg.getByLabel('سعر القطعة').fill('84.35');
  await dlg.getByRole('button', { name: 'احفظ التعديل' }).click();
  await dlg.waitFor({ state: 'detached' });
  await page.locator('.sell__amount', { hasText: '168.70' }).waitFor();
  const edits = sales.state.calls.filter((c) => c.path.startsWith('/api/sales/lines/'));
  assert(edits.length === 1 && edits[0].path.endsWith('/price') && edits[0].body.price === '84.35', JSON.stringify(edits));
  await page.keyboard.press('F9');
  const pay = page.getByRole('dialog', { name: 'الدفع' });
  await pay.getByText('168.70').first().waitFor();
  // 168.70 in cash under half-pound rounding is 168.50 (the rule is a
  // read of its own, waited for).
  await pay.locator('.pay__summary', { hasText: '168.50' }).waitFor();
  const summaryText = await pay.locator('.pay__summary').innerText();
  assert(summaryText.includes('168.50') && summaryText.includes('تقريب الكاش') && summaryText.includes('-0.20'), summaryText);
  const tendered = pay.getByLabel('العميل دفع كاش');
  assert(await tendered.evaluate((el) => el === document.activeElement), 'tendered field not focused');
  assert((await tendered.getAttribute('placeholder')) === '168.50', await tendered.getAttribute('placeholder'));
  const chips = await pay.getByRole('group', { name: 'مبالغ سريعة' }).getByRole('button').allInnerTexts();
  assert(JSON.stringify(chips) === JSON.stringify(['مظبوط', '200.00', '500.00', '1,000.00']), JSON.stringify(chips));
  await pay.getByRole('button', { name: '200.00' }).click();
  assert((await tendered.inputValue()) === '200.00', await tendered.inputValue());
  await pay.locator('.pay__change', { hasText: '31.50' }).waitFor();
  await tendered.fill('150');
  await pay.getByText('المبلغ أقل من المطلوب.').waitFor();
  await tendered.fill('200');
  await noClipping(page);
  await page.screenshot({ path: join(shots, 'till-pay-cash.png') });
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  const paid = page.getByRole('dialog', { name: 'اتدفعت — فاتورة رقم 1041' });
  await paid.waitFor();
  await paid.getByText('31.50').first().waitFor();
  const call = sales.state.calls.find((c) => c.path === '/api/sales/pay');
  assert(call.key === 'pay-uuid-41', call.key);
  assert(JSON.stringify(call.body) === JSON.stringify({ payments: [], cash_tendered: '200' }), JSON.stringify(call.body));
  // Printed by itself once: the target prints automatically; cash opens the drawer.
  await paid.getByText('اتبعت للطابعة.').waitFor();
  assert(sales.state.prints.length === 1, `prints ${sales.state.prints.length}`);
  const print = sales.state.prints[0];
  assert(print.width === 576 && print.drawer === true && print.height > 600, JSON.stringify(print));
  const img = paid.getByRole('img', { name: 'شكل الإيصال' });
  await img.waitFor();
  const natural = await img.evaluate((el) => [el.naturalWidth, el.naturalHeight]);
  assert(natural[0] === 576 && natural[1] === print.height, `preview ${natural} print ${JSON.stringify(print)}`);
  await noClipping(page);
  await page.screenshot({ path: join(shots, 'till-paid-receipt.png') });
  // The receipt image itself, as the printer gets it.
  const dataUrl = await img.getAttribute('src');
  const { writeFileSync } = await import('node:fs');
  writeFileSync(join(shots, 'till-receipt-80mm.png'), Buffer.from(dataUrl.split(',')[1], 'base64'));
  // Black on white only after thresholding, with ink in it.
  const ink = await img.evaluate((el) => {
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(el, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    let colour = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] < 128) dark++;
      if (Math.abs(d[i] - d[i + 1]) > 8 || Math.abs(d[i + 1] - d[i + 2]) > 8) colour++;
    }
    return { dark, colour };
  });
  assert(ink.dark > 2000 && ink.colour === 0, JSON.stringify(ink));
  await paid.getByRole('button', { name: 'فاتورة جديدة' }).click();
  await page.getByText('الفاتورة فاضية. امسح أول صنف عشان تبدأ.').waitFor();
  const scanFocused = await page.getByLabel('امسح الباركود أو اكتب اسم الصنف').evaluate((el) => el === document.activeElement);
  assert(scanFocused, 'scan box not focused after the paid dialog');
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('split payment: owner-approved invoice discount, card and wallet, field errors under their fields, the rest in cash', async () => {
  const { sales, context, page, errors } = await till({ cashRounding: 'none', target: { kind: 'none', paper_mm: 80, auto_print: true } });
  await scan(page, '622200');
  await scan(page, '622200');
  await page.keyboard.press('F6');
  const disc = page.getByRole('dialog', { name: 'خصم على الفاتورة كلها' });
  await disc.getByRole('button', { name: 'نسبة (%)' }).click();
  await disc.getByLabel('الخصم', { exact: true }).fill('15');
  await disc.getByRole('button', { name: 'طبّق الخصم' }).click();
  const approve = page.getByRole('dialog', { name: 'موافقة صاحب المحل' }).or(page.getByRole('dialog').filter({ has: page.locator('input[type=password]') }));
  await approve.first().getByText('خصم أكبر من 10% محتاج موافقة صاحب المحل.').waitFor();
  await approve.first().locator('input[type=password]').fill('4321');
  await approve.first().locator('input[type=password]').press('Enter');
  await disc.waitFor({ state: 'detached' });
  // 240.00 less 15% is 204.00.
  await page.locator('.sell__amount', { hasText: '204.00' }).waitFor();
  const discounts = sales.state.calls.filter((c) => c.path === '/api/sales/discount');
  assert(discounts.length === 2 && !('pin' in discounts[0].body) && discounts[1].body.pin === '4321' && discounts[1].body.value === '15', JSON.stringify(discounts));
  await page.getByRole('button', { name: /^ادفع/ }).click();
  const pay = page.getByRole('dialog', { name: 'الدفع' });
  assert((await pay.getByRole('button', { name: 'كله آجل' }).count()) === 0, 'credit offered without an account');
  await pay.getByText('عشان تبيع آجل، اختار العميل الأول من زرار «العميل».').waitFor();
  await pay.getByRole('button', { name: 'تقسيم' }).click();
  await pay.getByLabel('كارت (فيزا)').fill('100');
  await pay.getByLabel('محفظة (فودافون كاش / إنستاباي)').fill('0');
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  await pay.locator('.field__error', { hasText: 'اكتب مبلغ أكبر من صفر أو شيل السطر ده.' }).waitFor();
  const walletError = await pay.getByLabel('محفظة (فودافون كاش / إنستاباي)').getAttribute('aria-invalid');
  assert(walletError === 'true', `wallet field not marked: ${walletError}`);
  await pay.getByLabel('محفظة (فودافون كاش / إنستاباي)').fill('50');
  const summaryText = await pay.locator('.pay__summary').innerText();
  assert(summaryText.includes('54.00'), summaryText);
  await pay.getByLabel('العميل دفع كاش').fill('60');
  await pay.locator('.pay__change', { hasText: '6.00' }).waitFor();
  await noClipping(page);
  await page.screenshot({ path: join(shots, 'till-pay-split.png') });
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  const paid = page.getByRole('dialog', { name: /اتدفعت — فاتورة رقم/ });
  await paid.waitFor();
  const pays = sales.state.calls.filter((c) => c.path === '/api/sales/pay');
  assert(pays.length === 2 && pays[0].key === pays[1].key, 'pay retried under another key');
  assert(
    JSON.stringify(pays[1].body) === JSON.stringify({ payments: [{ method: 'card', amount: '100' }, { method: 'wallet', amount: '50' }], cash_tendered: '60' }),
    JSON.stringify(pays[1].body),
  );
  // No receipt printer: nothing is printed by itself; the button says so.
  await paid.getByRole('button', { name: 'اطبع الإيصال' }).click();
  await paid.getByText('مفيش طابعة إيصالات متظبطة. ظبطها من الإعدادات ← الطابعة.').waitFor();
  assert(sales.state.prints.length === 0, 'printed without a printer');
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('58 mm printer: the receipt is 384 px wide, printed on demand without opening the drawer for a card sale', async () => {
  const { sales, context, page } = await till({ target: { kind: 'system', system_name: 'XP-58', paper_mm: 58, auto_print: false } });
  await scan(page, '622100');
  await page.keyboard.press('F9');
  const pay = page.getByRole('dialog', { name: 'الدفع' });
  await pay.getByRole('button', { name: 'كله كارت' }).click();
  assert((await pay.getByLabel('العميل دفع كاش').count()) === 0, 'cash field shown for an all-card payment');
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  const paid = page.getByRole('dialog', { name: /اتدفعت/ });
  await paid.getByRole('img', { name: 'شكل الإيصال' }).waitFor();
  assert((await paid.getByText('الباقي للعميل').count()) === 0, 'change shown for a card sale');
  const body = sales.state.calls.find((c) => c.path === '/api/sales/pay').body;
  assert(JSON.stringify(body) === JSON.stringify({ payments: [{ method: 'card', amount: '85.00' }], cash_tendered: '' }), JSON.stringify(body));
  assert(sales.state.prints.length === 0, 'printed by itself with auto print off');
  await paid.getByRole('button', { name: 'اطبع الإيصال' }).click();
  await paid.getByText('اتبعت للطابعة.').waitFor();
  assert(sales.state.prints.length === 1 && sales.state.prints[0].width === 384 && !sales.state.prints[0].drawer, JSON.stringify(sales.state.prints));
  const src = await paid.getByRole('img', { name: 'شكل الإيصال' }).getAttribute('src');
  const { writeFileSync } = await import('node:fs');
  writeFileSync(join(shots, 'till-receipt-58mm.png'), Buffer.from(src.split(',')[1], 'base64'));
  await context.close();
});

await test('hold with F8, the held list with F7 and resume; reserve with a deposit needs a name; cancel asks about the deposit', async () => {
  const { sales, context, page, errors } = await till({}, 'owner');
  await scan(page, '622100');
  await page.keyboard.press('F8');
  await page.getByText('الفاتورة فاضية. امسح أول صنف عشان تبدأ.').waitFor();
  await page.getByRole('button', { name: /الفواتير المتعلّقة/ }).locator('.badge', { hasText: '1' }).waitFor();
  await page.keyboard.press('F7');
  const heldDlg = page.getByRole('dialog', { name: 'الفواتير المتعلّقة' });
  await heldDlg.getByText('فاتورة 1041 — 1 قطعة').waitFor();
  await heldDlg.getByRole('button', { name: 'رجّعها' }).click();
  await heldDlg.waitFor({ state: 'detached' });
  await page.locator('.sell__amount', { hasText: '85.00' }).waitFor();
  // Reserving needs a customer name first.
  await page.getByRole('button', { name: 'حجز بعربون' }).click();
  const reserve = page.getByRole('dialog', { name: 'حجز بعربون' });
  await reserve.getByText('الحجز لازم يكون باسم عميل: اقفل ده واختار العميل أو اكتب اسمه الأول.').waitFor();
  assert(await reserve.getByRole('button', { name: 'احجز' }).isDisabled(), 'reserve allowed without a name');
  await reserve.getByRole('button', { name: 'ارجع' }).click();
  await page.getByRole('button', { name: 'بيانات الإيصال' }).click();
  const details = page.getByRole('dialog', { name: 'بيانات العميل' });
  await details.getByLabel('اسم العميل').fill('أم يوسف');
  await details.getByRole('button', { name: 'احفظ' }).click();
  await details.waitFor({ state: 'detached' });
  await page.locator('.sell__facts', { hasText: 'أم يوسف' }).waitFor();
  await page.getByRole('button', { name: 'حجز بعربون' }).click();
  await reserve.getByLabel('العربون (بالجنيه)').fill('30');
  await reserve.getByRole('button', { name: 'احجز' }).click();
  await page.getByText('اتحجزت الفاتورة 1041 بعربون 30.00 ج.م. هتلاقيها في الفواتير المتعلّقة.').waitFor();
  // A reservation offers resume only; after resuming, the big figure is what is left.
  await page.keyboard.press('F7');
  await heldDlg.getByText('عربون').waitFor();
  assert((await heldDlg.getByRole('button', { name: 'الغيها' }).count()) === 0, 'a reservation can be cancelled from the list');
  await heldDlg.getByRole('button', { name: 'رجّعها' }).click();
  await page.locator('.sell__amount', { hasText: '55.00' }).waitFor();
  await page.screenshot({ path: join(shots, 'till-sell-reservation.png') });
  await page.getByRole('button', { name: 'الغي الفاتورة' }).click();
  const cancel = page.getByRole('dialog', { name: 'تلغي الفاتورة رقم 1041؟' });
  await cancel.getByText('العربون 30.00 ج.م:').waitFor();
  assert((await cancel.getByRole('button', { name: 'يترجّع للعميل كاش' }).getAttribute('aria-pressed')) === 'true', 'refund not the default');
  await cancel.getByRole('button', { name: 'المحل يحتفظ بيه' }).click();
  await cancel.getByLabel('السبب (اختياري)').fill('العميل ما جاش');
  await cancel.getByRole('button', { name: 'الغي الفاتورة' }).click();
  await cancel.waitFor({ state: 'detached' });
  await page.getByText('الفاتورة فاضية. امسح أول صنف عشان تبدأ.').waitFor();
  const c = sales.state.calls.find((x) => x.path === '/api/sales/41/cancel');
  assert(c.key === 'cancel-41' && c.body.deposit_action === 'keep' && c.body.reason === 'العميل ما جاش', JSON.stringify(c));
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('F-keys are ignored while a dialog is open; F10 finds a paid invoice for its return', async () => {
  const { sales, context, page } = await till();
  await scan(page, '622100');
  await page.keyboard.press('F9');
  const pay = page.getByRole('dialog', { name: 'الدفع' });
  await pay.waitFor();
  await page.keyboard.press('F8');
  await page.keyboard.press('F7');
  assert((await page.getByRole('dialog').count()) === 1, 'another dialog opened over the payment');
  assert(!sales.state.calls.some((c) => c.path === '/api/sales/hold'), 'F8 held the invoice under the payment dialog');
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  await page.getByRole('dialog', { name: /اتدفعت/ }).getByRole('button', { name: 'فاتورة جديدة' }).click();
  await page.keyboard.press('F10');
  const find = page.getByRole('dialog', { name: 'مرتجع: هات الفاتورة' });
  assert(await find.getByRole('button', { name: 'دوّر' }).isDisabled(), 'search enabled while empty');
  await find.getByLabel('امسح باركود الإيصال أو اكتب رقم الفاتورة').fill('INV9999');
  await find.getByRole('button', { name: 'دوّر' }).click();
  await find.getByText('مفيش فاتورة بالرقم ده.').waitFor();
  await find.getByLabel('امسح باركود الإيصال أو اكتب رقم الفاتورة').fill('INV1041');
  await find.getByRole('button', { name: 'دوّر' }).click();
  await page.waitForFunction(() => location.hash === '#/sell/return/41');
  await context.close();
});

await test('day close by the owner: summary, cashier card with links, close with a counted shortage shown as عجز', async () => {
  const { sales, context, page, errors } = await till({}, 'owner');
  await page.goto(`${ORIGIN}/#/sell/day`);
  await page.getByRole('heading', { name: 'عدّ الدرج واقفل اليوم' }).waitFor();
  await page.getByText('الكاشير — الإلغاء والشيل بعد المسح').count().then((n) => assert(n === 0, 'cashier card on the open day without an id'));
  await page.getByRole('heading', { name: 'حساب الدرج' }).waitFor();
  const drawer = await page.locator('.drawer-sum').first().innerText();
  assert(drawer.includes('الفكّة أول اليوم') && drawer.includes('مصاريف اتدفعت من الدرج') && drawer.includes('-20.00') && drawer.includes('480.00'), drawer);
  // The past days are a read of their own: their rows are waited for.
  const past = page.locator('section.card', { hasText: 'الأيام اللي فاتت' });
  await past.locator('tbody tr').first().waitFor();
  const history = await past.innerText();
  assert(history.includes('عجز 10.00') && history.includes('2,310.00'), history);
  // At the smallest window every column of the past days is in view, the
  // difference too, and each day's opening and closing on one line.
  await checkTablesAtMinimum(page, past.locator('table'), { dates: [0, 1] });
  await checkTablesAtMinimum(page, page.locator('.main table'));
  await page.getByLabel('الفلوس اللي عدّيتها في الدرج').fill('470');
  await page.getByRole('button', { name: 'اقفل اليوم' }).click();
  const result = page.locator('section.card', { hasText: 'اتقفل اليوم' }).first();
  await result.getByText('عجز 10.00').first().waitFor();
  await result.getByRole('heading', { name: 'الكاشير — الإلغاء والشيل بعد المسح' }).waitFor();
  const link = result.getByRole('link', { name: '1' }).first();
  assert((await link.getAttribute('href')) === `#/sell/day/7/signals?user=${encodeURIComponent('كريم')}`, await link.getAttribute('href'));
  const close = sales.state.calls.find((c) => c.path === '/api/shifts/close');
  assert(close.body.counted_cash === '470' && close.body.note === '', JSON.stringify(close.body));
  await page.getByRole('heading', { name: 'افتح اليوم' }).waitFor();
  await noClipping(page);
  await page.screenshot({ path: join(shots, 'till-day-closed.png'), fullPage: true });
  await link.click();
  await page.getByRole('heading', { name: 'الإلغاء والشيل — يوم رقم 7' }).waitFor();
  await page.getByRole('heading', { name: 'كريم' }).waitFor();
  await page.getByText('إلغاء فاتورة').waitFor();
  await page.getByText('شيل صنف').waitFor();
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('blind close: a cashier sees no expected cash or variance anywhere and gets the counted amount back', async () => {
  const { context, page, errors } = await till({ blind: true });
  await page.goto(`${ORIGIN}/#/sell/day`);
  await page.getByRole('heading', { name: 'عدّ الدرج', exact: true }).waitFor();
  await page.getByText('عدّ الفلوس اللي في الدرج واكتب الرقم. صاحب المحل هو اللي بيشوف المفروض والفرق.').waitFor();
  await page.getByText('المفروض والفرق بيظهروا لصاحب المحل بس.').waitFor();
  const body = await page.locator('.main').innerText();
  assert(!body.includes('المفروض في الدرج') && !body.includes('عجز') && !body.includes('حساب الدرج'), body);
  assert((await page.locator('section.card', { hasText: 'الأيام اللي فاتت' }).getByRole('link').count()) === 0, 'day report links under blind close');
  await page.getByLabel('الفلوس اللي عدّيتها في الدرج').fill('470');
  await page.getByRole('button', { name: 'اقفل اليوم' }).click();
  await page.getByText('اتقفل اليوم. الفلوس اللي عدّيتها: 470.00 ج.م').waitFor();
  const after = await page.locator('.main').innerText();
  assert(!after.includes('المفروض في الدرج') && !after.includes('عجز'), after);
  await page.screenshot({ path: join(shots, 'till-day-blind.png'), fullPage: true });
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('sell screen layout: right to left, buttons and cart inside the window, profit columns, screenshot', async () => {
  const { context, page } = await till({}, 'owner');
  await scan(page, '622100');
  await scan(page, '622200');
  await page.getByRole('button', { name: 'زوّد واحد من روج مات — أحمر' }).click();
  await page.locator('.sell__amount', { hasText: '290.00' }).waitFor();
  await page.getByText('اختصارات: F2 البحث · F6 خصم · F7 المتعلّقة · F8 علّق · F9 ادفع · F10 مرتجع').waitFor();
  await noClipping(page);
  const side = await page.locator('.sell__side').evaluate((el) => {
    const r = el.getBoundingClientRect();
    const inside = [...el.querySelectorAll('button')].every((b) => {
      const x = b.getBoundingClientRect();
      return x.left >= r.left - 0.5 && x.right <= r.right + 0.5 && b.scrollWidth <= b.clientWidth + 1;
    });
    const main = document.querySelector('.sell__main').getBoundingClientRect();
    return { inside, sideLeft: r.left, mainRight: main.right, mainLeft: main.left, sideRight: r.right };
  });
  assert(side.inside, 'a side button is clipped');
  assert(side.sideRight <= side.mainLeft + 1, `side panel not on the left of the cart in RTL: ${JSON.stringify(side)}`);
  // A total in the thousands stays one line with its currency, inside its
  // card, at both window sizes.
  const more = page.getByRole('button', { name: 'زوّد واحد من روج مات — أحمر' });
  for (let i = 0; i < 12; i++) await more.click();
  await page.locator('.sell__amount', { hasText: /^\d,\d{3}\.\d{2} ج\.م$/ }).waitFor();
  for (const size of [{ width: 1280, height: 800 }, MIN_WINDOW]) {
    await page.setViewportSize(size);
    const total = await page.locator('.sell__amount').evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top).sort((a, b) => a - b);
      const lines = tops.filter((top, i) => i === 0 || top - tops[i - 1] > 8).length;
      const r = range.getBoundingClientRect(), card = el.parentElement.getBoundingClientRect();
      return { text: el.textContent, lines, inside: r.left >= card.left && r.right <= card.right };
    });
    assert(total.lines === 1 && total.inside, `the total at ${size.width}: ${JSON.stringify(total)}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.screenshot({ path: join(shots, 'till-sell.png') });
  await context.close();
});

// Upright on a tablet, a small window, a laptop's and a wide screen's.
const CART_SIZES = [[{ width: 800, height: 1280 }, true], [{ width: 1024, height: 768 }, false], [{ width: 1280, height: 800 }, false], [{ width: 1366, height: 768 }, false], [{ width: 1920, height: 1080 }, false]];

await test('a 30-line cart at every size: the scan box, the total and «ادفع» stay in the window, the last line uncovered', async () => {
  // Upright the screen is one column; from 1024 up the side column stays beside the cart.
  for (const [size, touch] of CART_SIZES) {
    const oneColumn = size.width < 1000;
    const { context, page, errors } = await till({}, 'cashier', { viewport: size, hasTouch: touch });
    const box = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
    for (let i = 1; i <= 30; i++) {
      await box.fill(String(623000 + i));
      await box.press('Enter');
      await page.locator('.sell__cart tbody tr').nth(i - 1).waitFor();
    }
    await page.locator('.sell__amount', { hasText: '765.00' }).waitFor();
    // Each in the window; in one column the total beside «ادفع» and four
    // action buttons in a row under them.
    const inWindow = () =>
      page.evaluate(() => {
        const rect = (el) => el.getBoundingClientRect();
        const inside = (r) => r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
        const pay = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('ادفع'));
        const found = { scan: document.getElementById('sell-scan'), total: document.querySelector('.sell__total'), pay };
        const out = Object.entries(found).filter(([, el]) => !el || !inside(rect(el))).map(([k, el]) => `${k} ${el ? JSON.stringify(rect(el)) : 'missing'}`);
        return { out, total: rect(found.total), pay: rect(pay) };
      });
    const first = await inWindow();
    assert(first.out.length === 0, `at ${size.width}×${size.height} outside the window: ${first.out.join('; ')}`);
    if (oneColumn) {
      assert(first.pay.top < first.total.bottom && first.total.top < first.pay.bottom && first.pay.right <= first.total.left, `the total and «ادفع» not side by side: ${JSON.stringify(first)}`);
      const tops = await Promise.all(['العميل', 'بيانات الإيصال', 'حجز بعربون', 'الفواتير المتعلّقة'].map((name) =>
        page.getByRole('button', { name, exact: true }).evaluate((el) => Math.round(el.getBoundingClientRect().top))));
      assert(new Set(tops).size === 1 && tops[0] > first.total.bottom, `the action buttons: ${tops}`);
    }
    // The last line scrolled to is the one under its own centre.
    const last = await page.locator('.sell__cart tbody tr').last().evaluate((row) => {
      row.scrollIntoView({ block: 'end' });
      const r = row.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: row.textContent.slice(0, 40), mine: row.contains(hit), hit: hit?.className ?? String(hit), top: r.top, bottom: r.bottom };
    });
    assert(last.mine && last.text.includes('صنف تجربة 30'), `the last line at ${size.width}×${size.height}: ${JSON.stringify(last)}`);
    const after = await inWindow();
    assert(after.out.length === 0, `at ${size.width}×${size.height} after scrolling to the last line: ${after.out.join('; ')}`);
    await page.screenshot({ path: join(shots, `till-sell-${size.width}x${size.height}.png`) });
    assert(errors.length === 0, errors.join('\n'));
    await context.close();
  }
});

await test("a line's quantity buttons act with the focus left in the scan box; the − at one piece faded without an opacity", async () => {
  const { context, page, errors } = await till();
  await scan(page, '622100');
  // At one piece the − is disabled, faded by its colour: an opacity would
  // be an effect for the browser to work out at every frame, one a line.
  const look = await page.getByRole('button', { name: 'قلّل واحد من روج مات — أحمر' }).evaluate((less) => {
    const more = less.parentElement.querySelector('button:not(:disabled)');
    return { disabled: less.disabled, opacity: getComputedStyle(less).opacity, faded: getComputedStyle(less).color !== getComputedStyle(more).color };
  });
  assert(look.disabled && look.opacity === '1' && look.faded, `the disabled − button: ${JSON.stringify(look)}`);
  const box = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
  await box.evaluate((el) => {
    window.__blurs = 0;
    el.addEventListener('blur', () => window.__blurs++);
  });
  await page.getByRole('button', { name: 'زوّد واحد من روج مات — أحمر' }).click();
  await page.locator('.sell__amount', { hasText: '170.00' }).waitFor();
  await page.getByRole('button', { name: 'قلّل واحد من روج مات — أحمر' }).click();
  await page.locator('.sell__amount', { hasText: '85.00' }).waitFor();
  const focus = await box.evaluate((el) => ({ blurs: window.__blurs, focused: el === document.activeElement }));
  assert(focus.blurs === 0 && focus.focused, `the scan box's focus across the clicks: ${JSON.stringify(focus)}`);
  // A code typed right after a click goes into the box.
  await page.keyboard.type('622100');
  await page.keyboard.press('Enter');
  await page.locator('.sell__amount', { hasText: '170.00' }).waitFor();
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('the cart shows the line each scan added or changed wholly in view at every size, the page left where it is', async () => {
  for (const [size, touch] of CART_SIZES) {
    const { context, page, errors } = await till({}, 'cashier', { viewport: size, hasTouch: touch });
    const box = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
    // The line's row inside the cart's area and the window, with the scan
    // box, the total and «ادفع» in the window and the page not scrolled.
    const seen = (name) =>
      page.evaluate((name) => {
        const row = [...document.querySelectorAll('.sell__cart tbody tr')].find((tr) => tr.querySelector('.link-button')?.textContent === name);
        if (!row) return `no row ${name}`;
        const area = row.closest('.table-wrap').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        const out = [];
        if (r.top < area.top - 0.5 || r.bottom > area.bottom + 0.5) out.push(`row ${r.top}..${r.bottom} outside the cart ${area.top}..${area.bottom}`);
        if (r.top < 0 || r.bottom > innerHeight) out.push(`row ${r.top}..${r.bottom} outside the window`);
        const pay = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('ادفع'));
        for (const [what, el] of [['scan box', document.getElementById('sell-scan')], ['total', document.querySelector('.sell__total')], ['«ادفع»', pay]]) {
          const e = el.getBoundingClientRect();
          if (e.top < 0 || e.bottom > innerHeight) out.push(`${what} ${e.top}..${e.bottom} outside the window`);
        }
        if (document.scrollingElement.scrollTop !== 0) out.push(`page scrolled ${document.scrollingElement.scrollTop}`);
        return out.join('; ');
      }, name);
    const scanned = async (code, name, qty) => {
      await box.fill(code);
      await box.press('Enter');
      await page.waitForFunction(([name, qty]) =>
        [...document.querySelectorAll('.sell__cart tbody tr')].some((tr) => tr.querySelector('.link-button')?.textContent === name && tr.querySelector('td:nth-child(2) bdi')?.textContent === String(qty)), [name, qty]);
      // the frame after the answer's, where a row first drawn has its height
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const wrong = await seen(name);
      assert(wrong === '', `at ${size.width}×${size.height}, ${name} ×${qty}: ${wrong}`);
    };
    for (let i = 1; i <= 30; i++) await scanned(String(623000 + i), `صنف تجربة ${i}`, 1);
    // Scanned again, a line far up the cart comes back into view; then one far down.
    await scanned('623002', 'صنف تجربة 2', 2);
    await scanned('623029', 'صنف تجربة 29', 2);
    assert(errors.length === 0, errors.join('\n'));
    await context.close();
  }
});

await browser.close();
process.exit(summary() ? 0 : 1);
