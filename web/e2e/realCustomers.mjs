// The sale edit, the customers and the statement end to end against the real
// program started --headless: a cash sale loses one item on the edit page and
// gives its value back from the drawer; a credit sale to a customer shows on
// the customer page, is paid there and leaves the payment in the banner; the
// statement is printed as A4 and sent by WhatsApp from a paired tablet, whose
// page opens the link itself. Screenshots of every screen in both themes land
// in the folder printed at the start; the help pictures of these screens are
// written beside the help articles.
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot, checkFieldsWhole } from './harness.mjs';
import { apiCaller, startRun, themeShots, signedInPage } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real customers', 'real-customers', 'tarvo-customers-');
const { call, must } = apiCaller(boot, 'cust');

const PASSWORD = 'Nile-Shop-2026';
const CASHIER_PIN = '5829';
const browser = await launch();


const shots = (page, name) => themeShots(page, artifacts, name);

const ownerPage = (route) => signedInPage(browser, boot, route, [ownerName, 'كلمة السر', PASSWORD]);

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
const cashier = await must('cashier', call(owner, 'POST', '/api/users', { name: 'كريم', pin: CASHIER_PIN, pin_confirm: CASHIER_PIN }));

const product = await must('product', call(owner, 'POST', '/api/products', { name: 'كريم مرطب', variants: [{ cost: '60', price: '100' }] }));
const variant = product.variants[0].id;
await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));

// A cash sale of 3 at 100.
await must('three items', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 3 }));
const cashSale = await must('pay cash', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '300', pin: null }));

// A credit sale of 2 to a customer with a limit.
const customer = await must('customer', call(owner, 'POST', '/api/customers', { name: 'أم أحمد', phone: '01012345678', credit_limit: '1000', note: '', price_tier: 'retail' }));
await must('two items', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 2 }));
await must('sale customer', call(owner, 'PUT', '/api/sales/customer', { customer_id: customer.id }));
const creditSale = await must('pay on credit', call(owner, 'POST', '/api/sales/pay', { payments: [{ method: 'credit', amount: '200' }], pin: null }));
assert(creditSale.credit_amount === 20000, `credit sale ${JSON.stringify(creditSale).slice(0, 300)}`);

await test('real customers: a cash sale edited down by one item gives its value back', async () => {
  const { context, page, errors } = await ownerPage(`/sell/invoices/${cashSale.id}/edit`);
  await page.getByRole('heading', { name: `تعديل فاتورة البيع رقم ${cashSale.number}` }).waitFor();
  const qty = page.getByRole('textbox', { name: 'الكمية' });
  await qty.waitFor();
  assert((await qty.inputValue()) === '3', `qty ${await qty.inputValue()}`);
  assert((await page.getByLabel('كاش', { exact: true }).inputValue()) === '300.00', 'cash not prefilled');
  await qty.fill('2');
  await page.locator('.info__row', { hasText: 'الإجمالي الجديد' }).getByText('200.00').waitFor();
  await page.getByRole('button', { name: 'الباقي كاش' }).click();
  assert((await page.getByLabel('كاش', { exact: true }).inputValue()) === '200.00', 'rest in cash');
  await page.getByText('هترجّع للزبون 100.00 ج.م كاش من الدرج').waitFor();
  await page.getByLabel('سبب التعديل (اختياري)').fill('الزبون رجّع واحدة قبل ما يمشي');
  await shots(page, 'sale-edit');
  await page.getByRole('button', { name: 'احفظ التعديل' }).click();
  const approval = page.getByRole('dialog', { name: /موافقة/ });
  await page.getByText('الفاتورة اتعدّلت.').or(approval).first().waitFor();
  assert((await approval.count()) === 0, 'the owner was asked for an approval');
  assert(page.url().includes(`/sell/invoices/${cashSale.id}?edited=1`), page.url());
  await page.getByRole('heading', { name: 'التعديلات اللي حصلت' }).waitFor();
  await page.getByText(/: من 300\.00\u00a0ج\.م لـ 200\.00\u00a0ج\.م · فرق كاش -100\.00\u00a0ج\.م · الزبون رجّع واحدة قبل ما يمشي$/).waitFor();
  await shots(page, 'invoice-edited');
  const after = await must('edited sale', call(owner, 'GET', `/api/invoices/${cashSale.id}`));
  assert(after.total === 20000 && after.number === cashSale.number, JSON.stringify(after).slice(0, 300));
  await page.goto(`${boot.apiBase}/#/sell/invoices`);
  await page.locator('table tbody tr').first().waitFor();
  await helpShot(page, 'invoices');
  // A row opened from the list moves on to the other invoice from the pager.
  await page.locator('table tbody tr').first().locator('td').nth(4).click();
  await page.locator('.record-pager').waitFor();
  await helpShot(page, 'record-pager');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real customers: the list, the overdue tab, the customer page and a payment', async () => {
  const { context, page, errors } = await ownerPage('/customers');
  await page.getByRole('heading', { name: 'العملاء', level: 1 }).waitFor();
  const row = page.locator('table tbody tr', { hasText: 'أم أحمد' });
  await row.locator('.badge', { hasText: 'عليه' }).getByText('200.00').waitFor();
  await row.getByText('1,000.00').waitFor();
  await shots(page, 'customers');
  await helpShot(page, 'customers');
  await page.getByLabel('دوّر بالاسم أو رقم التليفون').fill('مفيش حد كده');
  await page.getByText('مفيش عميل بالاسم أو الرقم ده.').waitFor();
  await page.getByRole('tab', { name: 'المتأخرات' }).click();
  assert(page.url().includes('tab=overdue'), page.url());
  const late = page.locator('table tbody tr', { hasText: 'أم أحمد' });
  await late.getByText('أقدم فاتورة من 0 يوم', { exact: false }).waitFor();
  await shots(page, 'customers-overdue');

  await page.getByRole('tab', { name: 'كل العملاء' }).click();
  await page.getByLabel('دوّر بالاسم أو رقم التليفون').fill('');
  await page.locator('table tbody tr', { hasText: 'أم أحمد' }).locator('td').nth(1).click();
  await page.getByRole('heading', { name: 'أم أحمد', level: 1 }).waitFor();
  await page.getByText('متاح آجل: 800.00 ج.م', { exact: false }).waitFor();
  const open = page.getByRole('region', { name: 'فواتير آجل لسه عليها فلوس' });
  await open.getByRole('link', { name: String(creditSale.number) }).waitFor();
  await open.locator('.badge', { hasText: '0 يوم' }).waitFor();
  await page.getByRole('region', { name: 'مشترياته' }).getByText('200.00').first().waitFor();
  await shots(page, 'customer');
  // The old-balance date takes its example whole (typed, not saved).
  const asOf = page.locator('.opening-card').getByLabel('من تاريخ');
  await asOf.fill('31/12/2025');
  await checkFieldsWhole(page, '.opening-card input');
  await asOf.fill('');
  await page.getByRole('button', { name: 'استلم دفعة' }).click();
  const dialog = page.getByRole('dialog', { name: 'استلام دفعة من العميل' });
  await dialog.getByRole('button', { name: 'سجّل الدفعة' }).click();
  await dialog.locator('.field__error, .banner--danger').first().waitFor();
  await dialog.getByRole('button', { name: 'كل المبلغ (200.00 ج.م)' }).click();
  assert((await dialog.getByLabel('المبلغ').inputValue()) === '200.00', 'all of it');
  await shots(page, 'customer-payment');
  await dialog.getByRole('button', { name: 'سجّل الدفعة' }).click();
  await page.getByText(`اتسجلت دفعة 200.00 ج.م. الباقي على العميل 0.00 ج.م. الفواتير اللي اتدفعت: ${creditSale.number} (200.00 ج.م)`).waitFor();
  await page.locator('.badge', { hasText: 'خالص' }).waitFor();
  assert(await page.getByRole('button', { name: 'استلم دفعة' }).isDisabled(), 'payment offered on a settled account');
  await page.getByText('كل فواتير الآجل اتدفعت.').waitFor();
  const c = await must('customer after', call(owner, 'GET', `/api/customers/${customer.id}`));
  assert(c.customer.balance === 0, JSON.stringify(c.customer));
  // The payment's receipt: the credit sale reads as paid in full.
  const inv = await must('credit sale after', call(owner, 'GET', `/api/invoices/${creditSale.id}`));
  assert(inv.credit_due === 0, JSON.stringify(inv).slice(0, 300));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real customers: the A4 statement, and sent by WhatsApp from a paired tablet', async () => {
  const { context, page, errors } = await ownerPage(`/customers/${customer.id}/statement`);
  await page.getByRole('heading', { name: 'كشف حساب', level: 1 }).waitFor();
  const doc = page.locator('.statement-doc');
  await doc.getByText(`فاتورة رقم ${creditSale.number} (آجل)`).waitFor();
  await doc.getByText('دفعة كاش').waitFor();
  await doc.getByText('المتبقي على العميل', { exact: false }).waitFor();
  assert((await doc.getByText('رصيد أول المدة').count()) === 0, 'opening row without dates');
  // A shop without a name shows the program's name, never the greeting.
  await doc.locator('.doc-sheet__head strong', { hasText: 'تارفو زيميل' }).waitFor();
  assert((await doc.getByText('أهلًا', { exact: false }).count()) === 0, 'the greeting on the statement');
  await page.getByLabel('من', { exact: true }).fill('2020-01-01');
  await doc.getByText('رصيد أول المدة').waitFor();
  await doc.getByText('من 01/01/2020 لـ —').waitFor();
  await shots(page, 'statement');
  await page.emulateMedia({ media: 'print' });
  assert(!(await page.locator('.sidebar').isVisible()) && !(await page.getByRole('button', { name: 'اطبع (A4)' }).isVisible()), 'the toolbar prints');
  await page.screenshot({ path: join(artifacts, 'statement-print.png'), fullPage: true });
  await page.emulateMedia({ media: 'screen' });
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();

  const device = await must('tablet', call(owner, 'POST', '/api/devices', { name: 'تابلت الكاشير', user_id: cashier.id }));
  const tablet = await browser.newContext({ hasTouch: true });
  await tablet.route('https://wa.me/**', (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<p>wa</p>' }));
  const tpage = tablet.pages()[0] ?? (await tablet.newPage());
  const terrors = [];
  tpage.on('pageerror', (e) => terrors.push(String(e)));
  await tpage.goto(`${boot.apiBase}/#/pair/${device.pairing.code}`);
  await tpage.getByRole('button', { name: 'اربط الجهاز' }).click();
  await tpage.getByLabel('الرقم السري', { exact: true }).waitFor();
  await tpage.getByLabel('الرقم السري', { exact: true }).fill(CASHIER_PIN);
  await tpage.getByRole('button', { name: 'ادخل' }).click();
  await tpage.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  await tpage.goto(`${boot.apiBase}/#/customers/${customer.id}/statement`);
  await tpage.locator('.statement-doc').getByText(`فاتورة رقم ${creditSale.number} (آجل)`).waitFor();
  const popup = tablet.waitForEvent('page', { timeout: 10_000 });
  await tpage.getByRole('button', { name: 'ابعته واتساب' }).click();
  const opened = await popup;
  assert(opened.url().startsWith('https://wa.me/201012345678?text='), `opened ${opened.url()}`);
  await tpage.getByText('اتفتح الواتساب بالرسالة. دوس إرسال من هناك.').waitFor();
  await shots(tpage, 'statement-tablet');
  assert(terrors.length === 0, `page errors: ${terrors.join(' | ')}`);
  await tablet.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
