// The administration screens end to end against the real program started
// --headless on a fresh data folder: the owner walks the set-up wizard (shop
// profile, capital, backup folder, online switch, old debts, a test sale
// that touches no sales), fills the printer and security tabs, adds a cashier with
// permissions and reads it in the audit log, pairs a second browser from the
// pairing dialog, sees a code stopped by wrong guesses from the network and
// takes a new one, and runs and restores a backup. Every screen is checked for
// direction, face and overflow and shot in both themes; the help pictures of
// these screens are written beside the help articles.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, test, summary, assert, screenShots, helpShot, checkFieldsWhole, checkTablesAtMinimum, nextRead, MIN_WINDOW } from './harness.mjs';
import { apiCaller, startRun } from './realProgram.mjs';
import { addDays, cairoToday, typedDay } from './cairoDay.mjs';

const { proc, boot, artifacts } = await startRun('real admin', 'real-admin', 'tarvo-admin-');
const { call, must } = apiCaller(boot, 'adm');

const PASSWORD = 'Nile-Shop-2026';
const CASHIER_PIN = '5829';
const browser = await launch();

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));

async function mainDevice() {
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

async function signIn(page, who, field, secret) {
  // With the owner alone there is no one to pick.
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await picker.or(page.getByLabel(field, { exact: true })).first().waitFor();
  if (await picker.isVisible()) await picker.getByRole('radio', { name: who }).click();
  await page.getByLabel(field, { exact: true }).fill(secret);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

const shots = (page, name) => screenShots(page, artifacts, name);
const stepHeading = (page, name) => page.locator('.scard__title', { hasText: name }).first().waitFor();

const { context, page, errors } = await mainDevice();
await page.goto(`${boot.apiBase}/#/`);
await signIn(page, ownerName, 'كلمة السر', PASSWORD);

await test('real admin: the owner is sent to the wizard and walks it to a test sale', async () => {
  // A fresh shop asks for the wizard: home sends the owner there.
  await page.getByRole('heading', { name: 'تجهيز المحل', level: 1 }).waitFor();
  await page.waitForURL(/step=shop/);
  await page.getByLabel('اسم المحل').fill('عطارة النيل');
  await page.getByLabel('رقم التليفون').fill('01012345678');
  await checkFieldsWhole(page, 'input[inputmode="tel"]');
  await page.getByLabel('العنوان').fill('شارع النيل، المنصورة');
  await shots(page, 'wizard-shop');
  await helpShot(page, 'setup-wizard');
  await page.getByRole('button', { name: 'احفظ بيانات المحل' }).click();
  await page.waitForURL(/step=capital/);
  const shop = await must('shop', call(owner, 'GET', '/api/shop'));
  assert(shop.name === 'عطارة النيل' && shop.phone === '01012345678' && shop.address === 'شارع النيل، المنصورة', JSON.stringify(shop));

  // Capital: the owner is the only partner; an empty amount is refused under
  // its field, then the cash and the goods are recorded against one partner.
  await stepHeading(page, 'رأس المال');
  const partnerField = page.getByLabel('اسمك (أول شريك)');
  await partnerField.waitFor();
  assert((await partnerField.inputValue()) === ownerName, `partner ${await partnerField.inputValue()}`);
  assert((await page.getByLabel('نسبتك %').inputValue()) === '100', 'share not 100');
  await page.getByRole('button', { name: 'سجّل رأس المال' }).click();
  await page.locator('#f-amount-error').waitFor();
  // A capital of millions shows whole before the real amounts are typed.
  await page.getByLabel('الفلوس اللي دخلت الخزنة (بالجنيه)').fill('1,250,000.00');
  await page.getByLabel('قيمة بضاعة دخلت المحل كرأس مال (اختياري)').fill('350,000.00');
  await checkFieldsWhole(page, 'input[inputmode="decimal"]');
  await page.getByLabel('الفلوس اللي دخلت الخزنة (بالجنيه)').fill('5000');
  // A refused goods amount: the cash is in, the error stands under the goods
  // field and the step stays open with its retry, never turning done.
  const goodsField = page.getByLabel('قيمة بضاعة دخلت المحل كرأس مال (اختياري)');
  await goodsField.fill('خمسة');
  // The screen's last word on the refused move is its answer: after it the
  // screen reads nothing more, so the step's state is settled once its error shows.
  const refused = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/treasury/moves' && r.status() === 422);
  await page.getByRole('button', { name: 'سجّل رأس المال' }).click();
  await (await refused).finished();
  await page.locator('#f-goods-error').waitFor();
  // The banner above the retry names what was refused, not an empty colon.
  const goodsError = (await page.locator('#f-goods-error').innerText()).trim();
  const banner = page.locator('.banner', { hasText: 'قيمة البضاعة ما اتسجلتش' });
  assert((await banner.innerText()).includes(goodsError), `banner: ${await banner.innerText()}`);
  const retryGoods = page.getByRole('button', { name: 'سجّل قيمة البضاعة تاني' });
  await retryGoods.waitFor();
  assert(/step=capital/.test(page.url()), page.url());
  assert((await page.getByText(/^رأس المال المسجّل/).count()) === 0, 'the capital step turned done after a refused goods move');
  await retryGoods.waitFor();
  await goodsField.fill('1500');
  await shots(page, 'wizard-capital');
  await retryGoods.click();
  await page.waitForURL(/step=backup/);
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Cairo' }).format(new Date());
  const treasury = await must('treasury', call(owner, 'GET', `/api/treasury?from=${today}&to=${today}`));
  assert(treasury.partners.length === 1 && treasury.partners[0].name === ownerName, JSON.stringify(treasury.partners));
  assert(treasury.net_worth.capital_cash === 500000 && treasury.net_worth.capital_goods === 150000, JSON.stringify(treasury.net_worth));
  await page.getByText('المكان دلوقتي').waitFor();
  await shots(page, 'wizard-backup');
  // Started without a credential for the online service: the wizard has
  // no step for online copies, so the backup step leads to the old debts.
  const stepper = page.getByRole('list', { name: 'خطوات التجهيز' });
  assert((await stepper.getByText('النسخ على الإنترنت').count()) === 0, 'the online copies step is offered without a client');
  await page.getByRole('button', { name: 'تمام، المكان ده كويس' }).click();
  await page.waitForURL(/step=openings/);
  await stepper.getByText('4. الديون القديمة').waitFor();

  // Old debts: one customer and one supplier in one batch.
  await page.getByRole('link', { name: 'سجّل الديون القديمة' }).click();
  await page.getByRole('heading', { name: 'عندك ديون متسجلة في كشكول؟' }).waitFor();
  await page.locator('input[name="customers.0.name"]').fill('أم أحمد');
  await page.locator('input[name="customers.0.phone"]').fill('01098765432');
  await page.locator('input[name="customers.0.amount"]').fill('250');
  await page.locator('input[name="suppliers.0.name"]').fill('شركة الورد');
  await page.locator('input[name="suppliers.0.amount"]').fill('1000');
  // The date's example and the eleven digits show whole; a row with only a
  // date is skipped.
  await page.locator('input[name="customers.1.as_of"]').fill('31/12/2025');
  await page.locator('input[name="suppliers.1.as_of"]').fill('31/12/2025');
  await checkFieldsWhole(page, '.opening-table input');
  await shots(page, 'opening-balances');
  await page.getByRole('button', { name: 'احفظ الديون' }).click();
  await page.getByText('اتسجل 1 دين على عملاء و1 رصيد لموردين.', { exact: false }).waitFor();
  await page.getByText('250.00').waitFor();
  await shots(page, 'opening-balances-done');

  // An item made elsewhere makes the products step done.
  const product = await must('product', call(owner, 'POST', '/api/products', { name: 'كريم مرطب', variants: [{ cost: '60', price: '100' }] }));
  assert(product.variants?.[0]?.id, JSON.stringify(product).slice(0, 200));
  await page.goto(`${boot.apiBase}/#/setup?step=products`);
  await page.reload();
  await page.getByText('عندك 1 صنف.').waitFor();
  await page.getByRole('button', { name: 'التالي' }).click();
  await page.waitForURL(/step=test_sale/);

  await page.getByLabel('اختار صنف للتجربة').fill('كريم');
  await page.getByRole('link', { name: /كريم مرطب/ }).first().click();
  await page.getByRole('button', { name: 'اعمل بيع تجريبي' }).click();
  await page.getByText('البيع التجريبي تمام. اطبع إيصاله وجرّب الطابعة.', { exact: false }).waitFor();
  await page.locator('.test-sale').getByText('100.00').first().waitFor();
  await page.locator('img.receipt-preview').waitFor();
  await shots(page, 'wizard-test-sale');
  const invoices = await must('invoices', call(owner, 'GET', '/api/invoices'));
  const listed = Array.isArray(invoices) ? invoices : (invoices.items ?? invoices.invoices ?? []);
  assert(listed.length === 0, `a test sale reached the sales: ${JSON.stringify(invoices).slice(0, 200)}`);
  const tests = await must('test sales', call(owner, 'GET', '/api/setup/test-sales'));
  assert(tests.length === 1 && tests[0].total === 10000, JSON.stringify(tests).slice(0, 200));

  await page.getByRole('button', { name: 'التالي' }).click();
  await page.waitForURL(/step=ready/);
  await page.getByText('المحل جاهز').waitFor();
  await page.getByRole('button', { name: 'الرئيسية' }).click();
  await page.getByRole('heading', { name: 'الرئيسية', level: 1 }).waitFor();
  await page.getByText('أهلًا بيك في عطارة النيل').waitFor();
  await page.getByText(/^نسخة .* · البيانات شغالة ومحدّثة · داخل باسم /).waitFor();
  await page.goto(`${boot.apiBase}/#/setup?step=capital`);
  await page.getByText('رأس المال المسجّل 6,500.00 ج.م. تقدر تضيف شركا أو حركات من صفحة الخزنة.').waitFor();
  await page.getByRole('button', { name: 'التالي' }).waitFor();
  await page.goto(`${boot.apiBase}/#/`);
  await page.getByText('أهلًا بيك في عطارة النيل').waitFor();
  const wizard = await must('wizard', call(owner, 'GET', '/api/setup/wizard'));
  assert(wizard.show_wizard === false, JSON.stringify(wizard));
  await shots(page, 'home');
});

await test('real admin: the home summary, what needs attention and the home tour', async () => {
  const item = (await must('items', call(owner, 'GET', `/api/products?q=${encodeURIComponent('كريم')}`))).items[0];
  const sell = async (tendered) => {
    await must('one item', call(owner, 'POST', '/api/sales/items', { variant_id: item.variant_id, qty: 1 }));
    await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: tendered, pin: null }));
  };
  await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));
  await sell('100');
  const run = await must('backup', call(owner, 'POST', '/api/backup/run', {}));
  assert(run.ok === true, JSON.stringify(run));
  await page.goto(`${boot.apiBase}/#/`);
  await page.reload();
  const summary = page.locator('#summary');
  await summary.getByText('من أول ما الدرج اتفتح النهارده لحد دلوقتي').waitFor();
  const today = await must('dashboard', call(owner, 'GET', '/api/reports/dashboard?range=today'));
  assert(today.period_totals.net_sales === 10000 && today.period_totals.sales_count === 1, JSON.stringify(today.period_totals));
  const net = summary.getByRole('link', { name: /إجمالي المبيعات/ });
  await net.getByText('فاتورة واحدة').waitFor();
  assert((await net.textContent()).includes('100.00'), await net.textContent());
  const position = page.locator('#position');
  await position.getByRole('link', { name: /الكاش اللي المفروض في الدرج/ }).getByText('1 درج مفتوح').waitFor();
  assert((await position.getByRole('link', { name: /الكاش اللي المفروض في الدرج/ }).textContent()).includes('600.00'), 'expected cash');

  // Backed up a moment ago, online copies not offered by this build.
  const rows = page.locator('#attention li');
  const first = await rows.first().textContent();
  assert(first.startsWith('النسخة الاحتياطية تمام') && /نسخة على الجهاز: .* · النسخ على الإنترنت مش متاح في النسخة دي$/.test(first), first);
  const alerts = await must('alerts', call(owner, 'GET', '/api/stock/alerts'));
  const stockFine = alerts.expired_batches + alerts.low_stock + alerts.needs_count + alerts.no_barcode + alerts.expiring.reduce((n, e) => n + e.batches, 0) === 0;
  assert((await page.locator('#attention').getByText('المخزون تمام: مفيش منتهي ولا نواقص.').count()) === (stockFine ? 1 : 0), JSON.stringify(alerts));
  if (alerts.needs_count > 0) await page.locator('#attention').getByRole('link', { name: /أصناف محتاجة جرد/ }).getByText(String(alerts.needs_count)).waitFor();

  // A second sale shows without touching the page: the summary reads itself
  // again every minute, and its next read shows it.
  await sell('100');
  await nextRead(page, '/api/reports/dashboard', 180_000);
  await net.getByText('فاتورتين').waitFor();

  await page.getByRole('button', { name: 'آخر 7 أيام' }).click();
  await summary.getByText(/^من \d\d\/\d\d\/\d{4} لحد \d\d\/\d\d\/\d{4}$/).waitFor();
  const week = await must('week', call(owner, 'GET', '/api/reports/dashboard?range=week'));
  const [y, m, d] = week.period_to.slice(0, 10).split('-');
  await summary.getByText(`لحد ${d}/${m}/${y}`, { exact: false }).waitFor();
  await page.getByRole('button', { name: 'النهارده' }).click();
  await summary.getByText('من أول ما الدرج اتفتح النهارده لحد دلوقتي').waitFor();

  // The tour walks its four steps and is not offered again.
  await page.goto(`${boot.apiBase}/#/?tour=1`);
  for (const [title, next] of [['أرقام النهارده', 'التالي'], ['تنبيهات', 'التالي'], ['القايمة', 'التالي'], ['المساعدة', 'خلصت']]) {
    const card = page.getByRole('dialog', { name: title });
    await card.waitFor();
    await card.getByRole('button', { name: next }).click();
  }
  await page.getByRole('dialog', { name: 'المساعدة' }).waitFor({ state: 'detached' });
  assert(!page.url().includes('tour=1'), page.url());
  await page.reload();
  await summary.getByText('فاتورتين').waitFor();
  assert((await page.getByText('أول مرة هنا؟ خد جولة سريعة على الشاشة دي.').count()) === 0, 'tour offered again');
  await shots(page, 'home-summary');
  await helpShot(page, 'dashboard');
});

await test('real admin: settings tabs, the printer by kind, security', async () => {
  await page.goto(`${boot.apiBase}/#/settings`);
  await page.getByLabel('اسم المحل').waitFor();
  assert((await page.getByLabel('اسم المحل').inputValue()) === 'عطارة النيل', 'profile not loaded');
  const tabs = await page.getByRole('tablist', { name: 'أقسام الإعدادات' }).getByRole('tab').allTextContents();
  assert(tabs.join('|') === 'بيانات المحل|المستخدمين والصلاحيات|الطابعة|الأمان|الأجهزة المربوطة|النسخ الاحتياطي|انقل بياناتك', tabs.join('|'));
  await page.getByLabel('آخر الإيصال').fill('الاستبدال خلال 14 يوم بالإيصال.');
  await page.getByRole('button', { name: 'احفظ الإيصال' }).click();
  await page.getByText('اتحفظت بيانات المحل.').waitFor();
  const shop = await must('shop', call(owner, 'GET', '/api/shop'));
  assert(shop.receipt_footer === 'الاستبدال خلال 14 يوم بالإيصال.' && shop.name === 'عطارة النيل', JSON.stringify(shop));
  await shots(page, 'settings-shop');

  await page.getByRole('tab', { name: 'الطابعة' }).click();
  await page.waitForURL(/tab=printer/);
  await page.getByRole('radio', { name: /أي طابعة/ }).click();
  await page.getByRole('radio', { name: /ورق A5/ }).click();
  await page.getByRole('radio', { name: /ربع الورقة/ }).click();
  assert((await page.getByLabel('عرض الورق').count()) === 0, 'width shown for a sheet');
  await page.getByRole('button', { name: 'احفظ إعدادات الطابعة' }).click();
  await page.getByText('اتحفظت إعدادات الطابعة.').waitFor();
  await shots(page, 'settings-printer');
  await helpShot(page, 'settings-printer-sheet');
  const printer = await must('printer', call(owner, 'GET', '/api/settings/printer'));
  assert(printer.printer.kind === 'driver' && printer.printer.paper === 'a5' && printer.printer.area === 'quarter', JSON.stringify(printer.printer));
  await page.getByRole('radio', { name: /رول إيصالات/ }).click();
  await page.getByLabel('عرض الورق').waitFor();

  await page.getByRole('tab', { name: 'الأمان' }).click();
  const lock = page.getByRole('switch', { name: /اقفل الجهاز لوحده/ });
  await lock.waitFor();
  assert(!(await lock.isChecked()), 'lock on at 0');
  await lock.check();
  await page.getByText('اتحفظ.').waitFor();
  assert((await page.getByLabel('بعد كام دقيقة').inputValue()) === '10', 'lock time not 10');
  await page.getByLabel('بعد كام دقيقة').fill('300');
  await page.getByRole('button', { name: 'احفظ المدة' }).click();
  await page.locator('#f-lock_after_minutes-error').waitFor();
  await shots(page, 'settings-security');
  await lock.uncheck();
  await page.getByText('اتحفظ.').waitFor();
  const sec = await must('security', call(owner, 'GET', '/api/settings/security'));
  assert(sec.lock_after_minutes === 0, JSON.stringify(sec));
});

await test('real admin: a cashier with permissions, read back in the audit log', async () => {
  await page.goto(`${boot.apiBase}/#/users`);
  await page.getByRole('heading', { name: 'المستخدمين', level: 1 }).waitFor();
  await page.getByText('مفيش كاشير لسه.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'ضيف كاشير' }).first().click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('الاسم').fill('كريم');
  await dialog.getByLabel('الرقم السري (4 لـ 8 أرقام)').fill('1234');
  await dialog.getByLabel('اكتبه تاني').fill('1234');
  await dialog.getByRole('button', { name: 'ضيف الكاشير' }).click();
  await dialog.locator('.field__error').first().waitFor();
  await dialog.getByLabel('الرقم السري (4 لـ 8 أرقام)').fill(CASHIER_PIN);
  await dialog.getByLabel('اكتبه تاني').fill(CASHIER_PIN);
  await dialog.getByRole('button', { name: 'ضيف الكاشير' }).click();
  await dialog.waitFor({ state: 'detached' });
  const row = page.locator('table tbody tr', { hasText: 'كريم' });
  // A new cashier takes receipts from customers by default.
  await row.getByText('سند قبض: يقبض من عميل').waitFor();

  await row.getByRole('button', { name: 'الصلاحيات' }).click();
  await page.getByRole('switch', { name: 'المرتجعات' }).check();
  await page.getByRole('switch', { name: 'يعدّل فاتورة بيع بعد ما اتدفعت' }).check();
  await page.getByRole('dialog').getByRole('button', { name: 'احفظ' }).click();
  await row.getByText('المرتجعات، سند قبض: يقبض من عميل، يعدّل فاتورة بيع بعد ما اتدفعت').waitFor();
  const users = await must('users', call(owner, 'GET', '/api/users'));
  const karim = users.find((u) => u.name === 'كريم');
  assert(karim.permissions.includes('process_returns') && karim.permissions.includes('edit_invoices'), JSON.stringify(karim));
  // A second save keeps a grant the old dialog could not show.
  await row.getByRole('button', { name: 'الصلاحيات' }).click();
  assert(await page.getByRole('switch', { name: 'يعدّل فاتورة بيع بعد ما اتدفعت' }).isChecked(), 'edit_invoices not shown as held');
  await page.getByRole('dialog').getByRole('button', { name: 'احفظ' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  const again = (await must('users', call(owner, 'GET', '/api/users'))).find((u) => u.name === 'كريم');
  assert(again.permissions.includes('edit_invoices'), JSON.stringify(again));
  await page.getByLabel('الرقم السري', { exact: true }).fill('8642');
  await page.getByLabel('اكتبه تاني').fill('8642');
  await page.getByRole('button', { name: 'احفظ الرقم السري' }).click();
  await page.getByText('اتحفظ الرقم السري.').waitFor();
  await page.getByText('متسجل', { exact: true }).waitFor();
  await shots(page, 'users');
  await helpShot(page, 'users');

  await page.getByRole('tab', { name: 'سجل العمليات' }).click();
  await page.waitForURL(/tab=audit/);
  const entries = page.locator('table tbody tr');
  await entries.first().waitFor();
  const filtered = page.waitForResponse((r) => r.url().includes('/api/audit?') && r.url().includes('action=user.'));
  await page.getByLabel('نوع العملية').selectOption('user.');
  await page.getByRole('button', { name: 'امسح الفلاتر' }).waitFor();
  const answer = await (await filtered).json();
  assert(answer.entries.length > 0, 'no user entries');
  await page.waitForFunction((n) => document.querySelectorAll('table tbody tr').length === n, answer.entries.length);
  const shown = await entries.allTextContents();
  assert(shown.length > 0 && shown.every((r) => !r.includes(' #')), `user entries show an id: ${shown.join(' | ')}`);
  // The details and every heading of the action filter read in Arabic, no code.
  const details = await page.locator('table tbody tr td:last-child').allTextContents();
  assert(details.every((d) => !/[A-Za-z]/.test(d)), `details in code: ${details.join(' | ')}`);
  const headings = await page.getByLabel('نوع العملية').locator('optgroup').evaluateAll((gs) => gs.map((g) => g.label));
  assert(headings.length > 0 && headings.every((h) => !/[A-Za-z]/.test(h)), `group headings in code: ${headings.join(' | ')}`);
  await shots(page, 'audit-log');
  await helpShot(page, 'audit-log');
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'صدّر Excel' }).click();
  const file = await download;
  assert(file.suggestedFilename().endsWith('.xlsx'), file.suggestedFilename());
  await page.getByText(/^اتحفظ الملف .*\.xlsx\.$/).waitFor();
});

await test('real admin: pairing a second browser from the pairing dialog', async () => {
  await page.goto(`${boot.apiBase}/#/settings?tab=devices`);
  await page.getByText('مفيش أجهزة مربوطة لسه.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'ضيف جهاز' }).click();
  await page.getByLabel('اسم الجهاز').fill('تابلت الكاشير');
  await page.getByLabel('مين اللي هيشتغل عليه').selectOption({ label: 'كريم' });
  await page.getByRole('button', { name: 'اعمل كود ربط' }).click();
  const pairing = page.getByRole('dialog', { name: 'اربط «تابلت الكاشير»' });
  await pairing.waitFor();
  const code = (await pairing.locator('.pair-code').textContent()).replace(/\s/g, '');
  assert(/^\d{6}$/.test(code), `code ${code}`);
  assert((await pairing.locator('svg:not([aria-hidden="true"])').count()) === 0, 'the QR was inserted as markup');
  const qr = await pairing.locator('img.pair-qr').count();
  const noNetwork = await pairing.getByText('الجهاز ده مش متوصل بشبكة محلية.', { exact: false }).count();
  assert(qr + noNetwork === 1, `qr ${qr}, no-network text ${noNetwork}`);
  await shots(page, 'devices-pairing');
  await pairing.getByRole('button', { name: 'خلصت' }).click();
  const row = page.locator('table tbody tr', { hasText: 'تابلت الكاشير' });
  await row.getByText('مستني الربط').waitFor();

  const tablet = await browser.newContext({ hasTouch: true });
  const tpage = tablet.pages()[0] ?? (await tablet.newPage());
  await tpage.goto(`${boot.apiBase}/#/pair/${code}`);
  await tpage.getByRole('button', { name: 'اربط الجهاز' }).click();
  // The cashier's home: the actions allowed to him, the stock list, never the money.
  await signIn(tpage, 'كريم', 'الرقم السري', CASHIER_PIN);
  // A paired till opens on the sell screen.
  await tpage.getByRole('navigation', { name: 'التنقل الرئيسي' }).getByRole('link', { name: 'الرئيسية' }).click();
  await tpage.getByRole('heading', { name: 'الرئيسية', level: 1 }).waitFor();
  await tpage.locator('#attention li').first().waitFor();
  const quick = await tpage.getByRole('group', { name: 'إجراءات سريعة' }).locator('a, button').allTextContents();
  assert(quick.join('|') === 'فاتورة جديدة|سند قبض|عميل جديد|مصروف|قفل اليوم', quick.join('|'));
  await tpage.getByText(/ · داخل باسم كريم · على تابلت الكاشير$/).waitFor();
  assert((await tpage.locator('#summary, #position').count()) === 0, 'a cashier sees the summary');
  assert((await tpage.locator('#setup-card').count()) === 0, 'a cashier sees the set-up card');
  await tablet.close();
  // The list reads itself again every 15 s: its next read shows the device paired.
  await nextRead(page, '/api/devices', 45_000);
  await row.getByText('مربوط', { exact: true }).waitFor();
  await shots(page, 'devices');
  await helpShot(page, 'devices');
});

// A wrong code sent from another loopback address, standing in for a device
// of the shop's network.
function guessFrom(localAddress, code) {
  const url = new URL(boot.apiBase);
  const body = JSON.stringify({ code });
  return new Promise((resolve, reject) => {
    const req = request(
      { host: url.hostname, port: url.port, localAddress, method: 'POST', path: '/api/pair', headers: { Host: url.host, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

await test('real admin: a code stopped by wrong guesses from the network offers a new one', async () => {
  await page.goto(`${boot.apiBase}/#/settings?tab=devices`);
  await page.getByRole('button', { name: 'ضيف جهاز' }).click();
  await page.getByLabel('اسم الجهاز').fill('كمبيوتر الباب');
  await page.getByLabel('مين اللي هيشتغل عليه').selectOption({ label: 'كريم' });
  await page.getByRole('button', { name: 'اعمل كود ربط' }).click();
  const pairing = page.getByRole('dialog', { name: 'اربط «كمبيوتر الباب»' });
  await pairing.waitFor();
  const code = (await pairing.locator('.pair-code').textContent()).replace(/\s/g, '');
  // Four from each of five addresses: none of them is locked, the code takes twenty.
  for (let a = 2; a <= 6; a++)
    for (let i = 0; i < 4; i++) {
      const status = await guessFrom(`127.0.0.${a}`, code === '000000' ? '111111' : '000000');
      assert(status === 422, `wrong code from 127.0.0.${a} answered ${status}`);
    }
  // The dialog reads the list every 3 s: its next read shows the code stopped.
  await nextRead(page, '/api/devices', 30_000);
  await pairing.getByText('الكود ده اتوقف عشان اتكتب كود غلط كتير من أجهزة على الشبكة.', { exact: false }).waitFor();
  await shots(page, 'devices-code-stopped');
  await pairing.getByRole('button', { name: 'كود ربط جديد' }).click();
  await pairing.locator('.pair-code').waitFor();
  const fresh = (await pairing.locator('.pair-code').textContent()).replace(/\s/g, '');
  assert(/^\d{6}$/.test(fresh), `new code ${fresh}`);
  // The new code is shown and stays shown while the list is read again: two
  // reads answered after it showed, so one of them was asked after it too.
  for (let i = 0; i < 2; i++)
    await (await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/devices' && r.request().method() === 'GET')).finished();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert((await pairing.locator('.pair-code').count()) === 1, 'the new code was taken for a stopped one');
  assert((await guessFrom('127.0.0.7', fresh)) === 200, 'the new code did not pair');
  await pairing.getByRole('button', { name: 'خلصت' }).click();
});

await test('real admin: the home card of expiring goods keeps an amount expired already on one line with «ج.م»', async () => {
  const item = (await must('items', call(owner, 'GET', `/api/products?q=${encodeURIComponent('كريم')}`))).items[0];
  // More than the units sold short before, which the first of them settles.
  const gone = typedDay(addDays(cairoToday(), -3));
  await must('receive expired', call(owner, 'POST', `/api/variants/${item.variant_id}/receive`, { qty: '5', cost: '1234', expiry: gone, note: '' }));
  const size = page.viewportSize();
  await page.setViewportSize(MIN_WINDOW);
  await page.goto(`${boot.apiBase}/#/`);
  await page.reload();
  const line = page.locator('#position small', { hasText: 'ومنتهي بالفعل:' });
  await line.waitFor();
  // The amount and the currency are one piece: nothing a line could end at
  // between them, and on the page they share one line.
  const text = await line.textContent();
  assert(/[0-9]\u00a0ج\.م$/.test(text), JSON.stringify(text));
  const tops = await line.evaluate((el) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    const all = el.textContent;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    // From the amount's first digit to the end of the line.
    let seen = 0;
    const start = all.search(/[0-9]/);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (seen + n.textContent.length > start) {
        r.setStart(n, start - seen);
        break;
      }
      seen += n.textContent.length;
    }
    return [...r.getClientRects()].map((x) => Math.round(x.top));
  });
  assert(new Set(tops).size === 1, `the amount and its currency on ${new Set(tops).size} lines`);
  if (size) await page.setViewportSize(size);
});

await test('real admin: a backup run now, then restored, signs everyone out', async () => {
  await page.goto(`${boot.apiBase}/#/settings?tab=backup`);
  await page.getByText('المكان دلوقتي').waitFor();
  await page.getByRole('button', { name: 'اعمل نسخة دلوقتي' }).click();
  await page.getByText('النسخة اتعملت واتراجعت وهي سليمة.').waitFor({ timeout: 60_000 });
  await page.locator('#backup-history').getByText('سليمة', { exact: true }).first().waitFor();
  const restoreCard = page.locator('#backup-restore');
  await restoreCard.getByRole('button', { name: 'استرجع دي' }).first().waitFor();
  await shots(page, 'settings-backup');
  await helpShot(page, 'settings-backup');
  // This build has no credential for the online service: the card says so,
  // lists no copies and offers neither an upload nor a check.
  const cloud = page.locator('#cloud');
  await cloud.locator('.banner--danger').getByText('النسخ على الإنترنت مش متاح في النسخة دي من البرنامج.').waitFor();
  assert((await cloud.getByRole('button', { name: 'اتأكد دلوقتي' }).count()) === 0, 'a check is offered without the service');
  assert((await cloud.getByRole('button', { name: 'ارفع نسخة على الإنترنت دلوقتي' }).count()) === 0, 'an upload is offered without the service');
  assert((await cloud.getByText('النسخ اللي على الإنترنت').count()) === 0, 'copies listed without the service');
  assert((await cloud.locator('.banner').count()) === 1, await cloud.textContent());
  const state = await must('cloud', call(owner, 'GET', '/api/backup/cloud'));
  assert(state.health.status === 'not_configured' && state.state.configured === false, JSON.stringify(state));
  // A customer added after the backup is gone after the restore.
  await must('late customer', call(owner, 'POST', '/api/customers', { name: 'زبون بعد النسخة', phone: '01011112222' }));
  await restoreCard.getByRole('button', { name: 'استرجع دي' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'استرجاع نسخة' });
  await dialog.getByLabel('كلمة السر', { exact: true }).fill('wrong-password-1');
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await dialog.locator('.field__error, .banner--danger').first().waitFor();
  await dialog.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await page.getByText(/^البيانات رجعت زي ما كانت يوم \d\d\/\d\d\/\d{4}\. كل الأجهزة هتسجّل دخول من جديد\.$/).waitFor({ timeout: 60_000 });
  await page.getByText('نسخة الأمان من البيانات اللي كانت قبل الاسترجاع:', { exact: false }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' }).waitFor();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor({ state: 'detached' });
  const login = await must('sign in again', call(boot.token, 'POST', '/api/auth/sign-in', { user_id: (await must('state', call(boot.token, 'GET', '/api/auth/state'))).users.find((u) => u.role === 'owner').id, secret: PASSWORD }));
  const customers = await must('customers', call(login.token, 'GET', '/api/customers'));
  const names = JSON.stringify(customers);
  assert(!names.includes('زبون بعد النسخة') && names.includes('أم أحمد'), names.slice(0, 300));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});

// Where the first character of text inside el is drawn, and the first
// letter after it: a path read left to right has its leading slash on the
// left of the folder's name, on the same line.
function leadingSlash(el, text) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const nodes = [];
  let all = '';
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push({ n, start: all.length });
    all += n.textContent;
  }
  const at = all.indexOf(text);
  if (at < 0) return { shown: all };
  const box = (i) => {
    const { n, start } = nodes.findLast((x) => x.start <= i);
    const r = document.createRange();
    r.setStart(n, i - start);
    r.setEnd(n, i - start + 1);
    const b = r.getBoundingClientRect();
    return { left: Math.round(b.left), top: Math.round(b.top) };
  };
  const letter = at + text.slice(1).search(/[A-Za-z]/) + 1;
  return { slash: box(at), letter: box(letter) };
}

await test('real admin: a long backup folder breaks inside its box, the backup tables fit the smallest window, the audit log shows the path left to right', async () => {
  // A stick as a desktop mounts it, under a temporary folder of any length:
  // the folder is long whatever this machine's folders are called.
  const stick = mkdtempSync(join(tmpdir(), 'tarvo-admin-usb-'));
  const label = 'KINGSTON DataTraveler 3.0 USB Device';
  const folder = join(stick, label.padEnd(Math.max(label.length, 110 - stick.length), '_'), 'Tarvo Backups');
  mkdirSync(folder, { recursive: true });
  try {
    const ownerNow = (await must('sign in', call(boot.token, 'POST', '/api/auth/sign-in', { user_id: (await must('state', call(boot.token, 'GET', '/api/auth/state'))).users.find((u) => u.role === 'owner').id, secret: PASSWORD }))).token;
    await must('the stick as the folder', call(ownerNow, 'PUT', '/api/backup/settings', { folder, interval_hours: '6' }));
    const run = await must('backup on the stick', call(ownerNow, 'POST', '/api/backup/run', {}));
    assert(run.ok === true, JSON.stringify(run));
    await signIn(page, ownerName, 'كلمة السر', PASSWORD);
    await page.goto(`${boot.apiBase}/#/settings?tab=backup`);
    const place = page.locator('#backup-place .info__row', { hasText: 'المكان دلوقتي' }).locator('dd');
    await place.getByText(folder, { exact: true }).waitFor();
    await page.locator('#backup-restore').getByRole('button', { name: 'استرجع دي' }).first().waitFor();
    await page.locator('#backup-history tbody tr').first().waitFor();
    // The path breaks inside its card at the window's size and at the smallest.
    for (const at of [page.viewportSize(), MIN_WINDOW]) {
      await page.setViewportSize(at);
      const fit = await place.evaluate(
        (dd) =>
          new Promise((done) =>
            requestAnimationFrame(() => {
              const card = dd.closest('.scard').getBoundingClientRect();
              const r = dd.getBoundingClientRect();
              done({ scroll: dd.scrollWidth, client: dd.clientWidth, left: r.left, right: r.right, cardLeft: card.left, cardRight: card.right, page: document.documentElement.scrollWidth - document.documentElement.clientWidth });
            }),
          ),
      );
      assert(fit.page <= 0 && fit.scroll <= fit.client && fit.left >= fit.cardLeft && fit.right <= fit.cardRight, `the folder at ${at.width}px: ${JSON.stringify(fit)}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    const drawn = await place.evaluate(leadingSlash, folder);
    assert(drawn.slash && drawn.slash.top === drawn.letter.top && drawn.slash.left < drawn.letter.left, `the folder drawn ${JSON.stringify(drawn)}`);
    await checkTablesAtMinimum(page, page.locator('#backup-history table, #backup-restore table'), { dates: [0] });
    await shots(page, 'settings-backup-long-folder');

    // The change of folder in the audit log: the path isolated, its slashes
    // where they are written, inside the window.
    await page.goto(`${boot.apiBase}/#/users?tab=audit`);
    const filtered = page.waitForResponse((r) => r.url().includes('/api/audit?') && r.url().includes('action=backup.settings'));
    await page.getByLabel('نوع العملية').selectOption('backup.settings');
    await (await filtered).finished();
    const details = page.locator('table tbody tr', { hasText: 'Tarvo Backups' }).first().locator('td').last();
    await details.waitFor();
    const logged = await details.evaluate(leadingSlash, folder);
    assert(logged.slash && logged.slash.top === logged.letter.top && logged.slash.left < logged.letter.left, `the folder in the audit log drawn ${JSON.stringify(logged)}`);
    await checkTablesAtMinimum(page, page.locator('.main table'), { dates: [0] });
    await shots(page, 'audit-log-long-folder');
  } finally {
    rmSync(stick, { recursive: true, force: true });
  }
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});

await context.close();
await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
