// The invoices screens end to end against the real program started
// --headless: a cash sale of three items made through the API is found in
// the invoices list, opened on its page (lines, payment, cost and profit),
// one item of it is returned on the return page with the prorated refund,
// and the owner changes the sales settings (a refused percent, then a good
// one) while a cashier sees them without being able to save; at the
// window's smallest, with scrollbars, a shop's list of invoices (customers,
// a return) and the old debts' form fit. Screenshots of every screen in
// both themes land in the folder printed at the start.
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot, checkTablesAtMinimum, WITH_SCROLLBARS } from './harness.mjs';
import { apiCaller, startRun, signIn, signedInPage, themeShots } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real invoices', 'real-invoices', 'tarvo-invoices-');

const { call, must } = apiCaller(boot, 'inv');

const PASSWORD = 'Nile-Shop-2026';
const CASHIER_PIN = '5829';
const browser = await launch();


const shots = (page, name) => themeShots(page, artifacts, name);

// The owner signed in at route, in a browser made with options.
const ownerPage = (route, options) => signedInPage(browser, boot, route, [ownerName, 'كلمة السر', PASSWORD], options);

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
await must('cashier', call(owner, 'POST', '/api/users', { name: 'كريم', pin: CASHIER_PIN, pin_confirm: CASHIER_PIN }));

// A sale of 3 at 100 (cost 60) paid in cash.
const product = await must('product', call(owner, 'POST', '/api/products', { name: 'كريم مرطب', variants: [{ cost: '60', price: '100' }] }));
const variant = product.variants[0].id;
await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));
await must('three items', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 3 }));
const sale = await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '300', pin: null }));
assert(sale.status === 'completed' && sale.total === 30000, `sale ${JSON.stringify(sale).slice(0, 300)}`);

await test('real invoices: the list, the invoice page, a partial return', async () => {
  const { context, page, errors } = await ownerPage('/sell/invoices');

  await page.getByRole('heading', { name: 'الفواتير' }).waitFor();
  const rows = page.locator('table tbody tr');
  await rows.first().waitFor();
  assert((await rows.count()) === 1, `rows ${await rows.count()}`);
  await rows.first().getByText('مدفوعة').waitFor();
  await rows.first().getByText('300.00').waitFor();
  await shots(page, 'invoices');
  // The return chip finds nothing yet.
  await page.getByRole('button', { name: 'مرتجع', exact: true }).click();
  await page.getByText('مفيش فواتير بالبحث ده.').waitFor();
  assert(page.url().includes('chip=return'), page.url());
  await page.getByRole('button', { name: 'الكل', exact: true }).click();

  // A click on the row opens the invoice page.
  await rows.first().locator('td').nth(4).click();
  await page.getByRole('heading', { name: `فاتورة بيع رقم ${sale.number}` }).waitFor();
  const info = page.locator('.info').last();
  for (const [label, value] of [['المطلوب', '300.00'], ['كاش', '300.00'], ['التكلفة', '180.00'], ['المكسب', '120.00']]) {
    await info.locator('.info__row', { hasText: label }).getByText(value).waitFor();
  }
  await page.getByRole('link', { name: 'عدّل الفاتورة' }).waitFor();
  await page.locator('.receipt-panel').waitFor();
  await shots(page, 'invoice');

  // One of three back in cash: 100.00 of the 300.00.
  await page.getByRole('link', { name: 'اعمل مرتجع من الفاتورة دي' }).click();
  await page.getByRole('heading', { name: `مرتجع من فاتورة ${sale.number}` }).waitFor();
  const qty = page.getByLabel('راجع دلوقتي من كريم مرطب');
  await qty.fill('5');
  await page.locator('.return-page p', { hasText: 'إجمالي اللي يرجع' }).getByText('0.00').waitFor();
  await qty.fill('1');
  await page.locator('.return-page p', { hasText: 'إجمالي اللي يرجع' }).getByText('100.00').waitFor();
  assert(await page.getByRole('button', { name: 'كاش', exact: true }).getAttribute('aria-pressed') === 'true', 'cash is not the default');
  assert((await page.getByRole('button', { name: /^على حساب/ }).count()) === 0, 'account offered without a customer');
  await page.getByText('الفاتورة مش على اسم عميل، فمينفعش ترجع الفلوس على حساب.').waitFor();
  await page.getByLabel('سبب المرتجع').fill('مقاس غلط');
  await shots(page, 'return');
  await helpShot(page, 'return');
  await page.getByRole('button', { name: 'اعمل المرتجع' }).click();
  await page.getByText(/^اتعمل المرتجع — رقم \d+$/).waitFor();
  await page.locator('.return-page__amount', { hasText: '100.00' }).waitFor();
  await shots(page, 'return-done');
  const after = await must('returnable', call(owner, 'GET', `/api/returns/${sale.id}`));
  assert(after.lines[0].returned_qty === 1 && after.lines[0].returnable_qty === 2, JSON.stringify(after.lines));

  // Back on the sale: the returned badge, a further return, no edit.
  await page.getByRole('link', { name: 'ارجع للفواتير' }).click();
  await page.getByRole('heading', { name: `فاتورة بيع رقم ${sale.number}` }).waitFor();
  await page.getByText('رجع قبل كده: 1').waitFor();
  // The badge stands apart from the item's code on their line: to its left,
  // with a gap.
  const gap = await page.locator('.cell-sub', { hasText: 'رجع قبل كده: 1' }).evaluate((sub) => {
    const num = sub.querySelector('.num');
    const code = num.getBoundingClientRect();
    const badge = sub.querySelector('.badge').getBoundingClientRect();
    return { code: num.textContent, gap: code.left - badge.right, sameLine: Math.abs(code.top - badge.top) < code.height };
  });
  assert(/^TZ-\d+$/.test(gap.code), `the item's code: ${JSON.stringify(gap)}`);
  assert(!gap.sameLine || gap.gap >= 6, `the returned badge touches the item's code: ${JSON.stringify(gap)}`);
  await page.getByRole('link', { name: 'اعمل مرتجع من الفاتورة دي' }).waitFor();
  assert((await page.getByRole('link', { name: 'عدّل الفاتورة' }).count()) === 0, 'edit offered after a return');
  // The return in the list points at its sale and offers no edit or return.
  await page.goto(`${boot.apiBase}/#/sell/invoices?chip=return`);
  const ret = page.locator('table tbody tr');
  await ret.first().getByText(`← ${sale.number}`).waitFor();
  assert((await ret.count()) === 1, `return rows ${await ret.count()}`);
  assert((await ret.first().getByRole('link', { name: 'اعمل مرتجع' }).count()) === 0, 'return offered on a return');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real invoices: sales settings saved with all eight keys; a cashier only reads them', async () => {
  const { context, page, errors } = await ownerPage('/sell/settings');
  const percent = page.getByLabel('أقصى خصم للكاشير من غير موافقة (%)');
  await percent.waitFor();
  assert((await percent.inputValue()) === '10', `percent ${await percent.inputValue()}`);
  assert((await page.getByLabel('حد الآجل للعملاء الجداد (بالجنيه)').inputValue()) === '0.00', 'credit limit');
  await percent.fill('150');
  await page.getByRole('button', { name: 'احفظ إعدادات البيع' }).click();
  await page.getByText('النسبة لازم تكون بين 0% و 100%.').waitFor();
  await percent.fill('7.5');
  await page.getByLabel('القفل الأعمى').uncheck();
  await page.getByLabel('رقم واتساب صاحب المحل').fill('01012345678');
  await page.getByRole('button', { name: 'احفظ إعدادات البيع' }).click();
  await page.getByText('اتحفظت إعدادات البيع.').waitFor();
  await shots(page, 'sales-settings');
  const s = await must('settings', call(owner, 'GET', '/api/settings/sales'));
  assert(
    s.cashier_max_discount_bps === 750 && s.blind_close === false && s.default_credit_limit === 0 && s.drawer_handover === false &&
      s.allow_negative_stock === true && s.cash_rounding === 'none' && s.owner_whatsapp !== '',
    JSON.stringify(s),
  );
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();

  const cashier = await browser.newContext();
  await cashier.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const cpage = cashier.pages()[0] ?? (await cashier.newPage());
  await cpage.goto(`${boot.apiBase}/#/sell/settings`);
  await signIn(cpage, 'كريم', 'الرقم السري', CASHIER_PIN);
  const seen = cpage.getByLabel('أقصى خصم للكاشير من غير موافقة (%)');
  await seen.waitFor();
  assert((await seen.inputValue()) === '7.5' && (await seen.isDisabled()), 'cashier can change the percent');
  assert(await cpage.getByLabel('القفل الأعمى').isDisabled(), 'cashier can switch blind close');
  assert((await cpage.getByRole('button', { name: 'احفظ إعدادات البيع' }).count()) === 0, 'cashier has a save button');
  await shots(cpage, 'sales-settings-cashier');
  await cashier.close();
});

await test("real invoices: at the window's smallest, with scrollbars, a shop's list of invoices fits", async () => {
  // Sales as a shop makes them: customers with names and phones, walk-ins,
  // a return of a later sale (a number such as «14 ← 11»).
  const people = [];
  for (const [name, phone] of [['أم أحمد', '01098765432'], ['أبو يوسف', '01222222222'], ['محمد عبد الرحمن', '01112345678']])
    people.push(await must('customer', call(owner, 'POST', '/api/customers', { name, phone, credit_limit: '5000', note: '', price_tier: 'retail' })));
  const sales = [];
  for (let i = 0; i < 12; i++) {
    await must('items', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 1 + (i % 3) }));
    if (i % 4 !== 3) await must('customer on the sale', call(owner, 'PUT', '/api/sales/customer', { customer_id: people[i % 3].id }));
    sales.push(await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '1000', pin: null })));
  }
  const back = sales[8];
  await must('return', call(owner, 'POST', '/api/returns', { sale_id: back.id, lines: [{ line_id: back.lines[0].id, qty: '1' }], refund_method: 'cash', reason: '' }));

  // Scrollbars as a browser on another of the shop's devices draws them:
  // a page that scrolls gives up their width.
  const { context, page, errors } = await ownerPage('/sell/invoices', WITH_SCROLLBARS);
  const rows = page.locator('.invoices table tbody tr');
  await rows.first().getByText(`← ${back.number}`).waitFor();
  assert((await rows.count()) >= 14, `rows ${await rows.count()}`);
  await rows.filter({ hasText: 'أبو يوسف' }).first().getByText('01222222222').waitFor();
  // Every cell whole and in its frame, the actions too; the number (with a
  // return's sale) and the time each on one line.
  await checkTablesAtMinimum(page, page.locator('.invoices table'), { dates: [0, 1] });
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test("real invoices: at the window's smallest, with scrollbars, the old debts' customers fit their card", async () => {
  const { context, page, errors } = await ownerPage('/setup/opening', WITH_SCROLLBARS);
  for (const [field, value] of [['name', 'محمد عبد الرحمن'], ['phone', '01112345678'], ['amount', '1,250.50'], ['as_of', '31/12/2025'], ['note', 'الكشكول القديم']])
    await page.locator(`input[name="customers.0.${field}"]`).fill(value);
  await checkTablesAtMinimum(page, page.locator('.opening-table'));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
