// The vouchers and books screens end to end against the real program started
// --headless: a receipt voucher issued from the dialog (saved twice quickly,
// made once) and printed from its sheet; a manual entry drafted, posted and
// reversed in the journal; the statements with the cash flow; the accounting
// settings, a cost centre with its report, an asset disposed, the tax rates. Screenshots of every screen in both themes land
// in the folder printed at the start.
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot, checkDialogActionsInView, checkFiguresWhole } from './harness.mjs';
import { apiCaller, startRun, signIn, themeShots } from './realProgram.mjs';
import { addDays, cairoToday } from './cairoDay.mjs';

const { proc, boot, artifacts } = await startRun('real books', 'real-books', 'tarvo-books-');
const { call, must } = apiCaller(boot, 'books');

const PASSWORD = 'Nile-Shop-2026';
const browser = await launch();


const shots = (page, name) => themeShots(page, artifacts, name);

async function ownerPage() {
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
    window.__printed = 0;
    window.print = () => {
      window.__printed += 1;
    };
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
// A new shop's books are posted before the program answers: its first read
// of them is answered, never told they are being brought up to date.
await must('the first books read', call(owner, 'GET', '/api/accounting/trial-balance'));
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
await must('shop', call(owner, 'PUT', '/api/shop', { name: 'محل النيل', phone: '01011112222', address: 'شارع التحرير', receipt_footer: '', tax_enabled: false, tax_rate_bps: 0, tax_registration_number: '' }));
await must('cashier', call(owner, 'POST', '/api/users', { name: 'كريم', pin: '5829', pin_confirm: '5829' }));
const customer = await must('customer', call(owner, 'POST', '/api/customers', { name: 'منى سامي', phone: '01055556666' }));
await must('old debt', call(owner, 'POST', `/api/customers/${customer.id ?? customer.customer?.id}/opening`, { amount: '200', note: 'كشكول' }));
await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));

await test('real books: a receipt voucher issued once and printed', async () => {
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/vouchers`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'السندات', level: 1 }).waitFor();
  await page.getByText('مفيش سندات لسه.', { exact: false }).waitFor();
  await shots(page, 'vouchers-empty');

  await page.getByRole('button', { name: 'سند قبض', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  // Nothing typed: the server's field errors show under the inputs.
  await dialog.getByRole('button', { name: 'احفظ السند' }).click();
  await dialog.locator('.field__error').first().waitFor();
  await dialog.getByLabel('اختار العميل').fill('منى');
  await dialog.getByRole('option', { name: /منى سامي/ }).click();
  await dialog.getByText('منى سامي — عليه 200.00 ج.م').waitFor();
  await dialog.getByLabel('المبلغ').fill('50');
  await dialog.getByRole('button', { name: 'كارت' }).click();
  await shots(page, 'voucher-dialog');
  await dialog.getByRole('button', { name: 'احفظ السند' }).dblclick();

  await page.getByRole('heading', { name: 'سند قبض رقم 1', level: 1 }).waitFor();
  await page.getByText('عليه 150.00 ج.م').waitFor();
  await page.getByText('درج الكاشير · كارت').waitFor();
  await page.getByText('توقيع المستلم').waitFor();
  await page.locator('.voucher-sheet').getByText('محل النيل').waitFor();
  await shots(page, 'voucher-sheet');
  await page.getByRole('button', { name: 'اطبع السند' }).click();
  assert((await page.evaluate(() => window.__printed)) === 1, 'the print dialog was not asked for');

  const list = await must('vouchers', call(owner, 'GET', '/api/vouchers'));
  assert(list.total === 1 && list.items[0].amount === 5000 && list.items[0].method === 'card', `vouchers ${JSON.stringify(list)}`);

  await page.getByRole('link', { name: 'السندات' }).first().click();
  const rows = page.locator('table tbody tr');
  await rows.first().waitFor();
  assert((await rows.count()) === 1, `rows ${await rows.count()}`);
  await rows.first().getByText('منى سامي').waitFor();
  await page.getByRole('group', { name: 'نوع السند' }).getByRole('button', { name: 'صرف' }).click();
  await page.getByText('مفيش سندات لسه.', { exact: false }).waitFor();
  await page.getByRole('group', { name: 'نوع السند' }).getByRole('button', { name: 'الكل' }).click();
  await rows.first().waitFor();
  await shots(page, 'vouchers');
  await helpShot(page, 'vouchers');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: a manual entry drafted, posted and reversed', async () => {
  const accounts = await must('accounts', call(owner, 'GET', '/api/accounting/accounts'));
  const posting = (kind) => accounts.find((a) => a.kind === kind && !a.is_group && a.active);
  const cash = posting('asset');
  const capital = posting('equity');
  assert(cash && capital, `accounts ${JSON.stringify(accounts).slice(0, 300)}`);
  const label = (a) => `${a.code} — ${a.name}`;

  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/journal/new`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'قيد يدوي', level: 1 }).waitFor();
  // A memo long enough that the journal's other columns are squeezed at 1024.
  await page.getByLabel('البيان', { exact: true }).fill('تسوية عهدة الكاشير عن الأسبوع الأول من الشهر بعد مراجعة الدفتر مع المحاسب وتسليم الفرق للخزنة');
  await page.getByLabel('الحساب 1').selectOption({ label: label(cash) });
  await page.getByLabel('مدين 1').fill('100');
  await page.getByLabel('الحساب 2').selectOption({ label: label(capital) });
  await page.getByLabel('دائن 2').fill('90');
  await page.getByText('الفرق 10.00 ج.م').waitFor();
  await page.getByLabel('دائن 2').fill('100.00');
  await page.getByText('متوازن', { exact: true }).waitFor();
  assert(await page.getByRole('button', { name: 'شيل السطر' }).first().isDisabled(), 'a line can go below two');
  await shots(page, 'manual-entry');
  await page.getByRole('button', { name: 'احفظ مسودة' }).click();

  await page.getByRole('heading', { name: 'قيود اليومية', level: 1 }).waitFor();
  const row = page.locator('table tbody tr', { hasText: 'تسوية عهدة' });
  await row.getByText('مسودة').waitFor();
  await checkFiguresWhole(page, 'table');
  await shots(page, 'journal');
  await helpShot(page, 'accounting-journal');
  await row.click();
  let dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'عدّل المسودة' }).click();
  await page.getByRole('heading', { name: 'قيد يدوي', level: 1 }).waitFor();
  assert((await page.getByLabel('مدين 1').inputValue()) === '100.00', 'the draft was not filled');
  await page.getByRole('button', { name: 'رحّل القيد' }).click();

  await page.getByRole('heading', { name: 'قيود اليومية', level: 1 }).waitFor();
  await row.getByText('مترحّل').waitFor();
  await row.click();
  dialog = page.getByRole('dialog');
  await dialog.getByText('الإجمالي').waitFor();
  await checkDialogActionsInView(page, dialog);
  await shots(page, 'journal-entry');
  await dialog.getByRole('button', { name: 'اعكس القيد' }).click();
  const confirm = page.getByRole('dialog', { name: 'تعكس القيد ده؟' });
  await confirm.getByRole('button', { name: 'اعكس القيد' }).click();
  dialog = page.getByRole('dialog');
  await dialog.getByText('قيد عكسي').waitFor();
  assert((await dialog.getByRole('button', { name: 'اعكس القيد' }).count()) === 0, 'a reversal offers a reverse');
  await dialog.getByRole('button', { name: 'القيد ←' }).click();
  await dialog.getByText('اتعكس').waitFor();
  await dialog.getByText('تسوية عهدة').first().waitFor();
  assert((await dialog.getByRole('button', { name: 'اعكس القيد' }).count()) === 0, 'the reversed entry still offers a reverse');

  const journal = await must('journal', call(owner, 'GET', '/api/accounting/journal'));
  const manual = journal.items.filter((e) => e.kind === 'manual');
  assert(manual.length === 1 && manual[0].status === 'posted' && manual[0].reversed_by !== null, `manual ${JSON.stringify(manual)}`);
  const reversal = journal.items.find((e) => e.id === manual[0].reversed_by);
  assert(reversal && reversal.kind === 'reversal' && reversal.total === 10000, `reversal ${JSON.stringify(reversal)}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: the chart tree, an account added under a group and a system account edited', async () => {
  const accounts = await must('accounts', call(owner, 'GET', '/api/accounting/accounts'));
  const root = accounts.find((a) => a.parent_id === null && a.kind === 'expense');
  const system = accounts.find((a) => a.system_key && !a.is_group);
  assert(root && system, 'no expense root or system account');
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/accounts`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'شجرة الحسابات', level: 1 }).waitFor();
  const rows = page.locator('table tbody tr');
  await rows.first().waitFor();
  const all = await rows.count();
  assert(all === accounts.length, `rows ${all} of ${accounts.length}`);
  await shots(page, 'accounts');
  await helpShot(page, 'accounting-accounts');
  await page.getByRole('button', { name: 'اقفل الكل' }).click();
  assert((await rows.count()) === accounts.filter((a) => a.parent_id === null).length, `collapsed rows ${await rows.count()}`);
  await page.getByRole('button', { name: 'افتح الكل' }).click();
  assert((await rows.count()) === all, 'expand all');

  const rootRow = rows.filter({ has: page.getByRole('button', { name: root.name, exact: true }) });
  await rootRow.getByRole('button', { name: 'ضيف حساب' }).click();
  const dialog = page.getByRole('dialog', { name: 'حساب جديد' });
  assert((await dialog.getByLabel('تحت مجموعة').inputValue()) === String(root.id), 'the parent is not the row');
  await dialog.getByLabel('اسم الحساب').fill('مصاريف تغليف');
  await dialog.getByRole('button', { name: 'ضيف حساب' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('link', { name: 'مصاريف تغليف' }).waitFor();

  await page.getByRole('button', { name: `عدّل الحساب ${system.code}` }).click();
  const edit = page.getByRole('dialog', { name: `عدّل الحساب ${system.code}` });
  await edit.getByLabel('اسم الحساب').waitFor();
  assert((await edit.getByText('الحساب شغال').count()) === 0, 'a system account offers the active switch');
  await edit.getByRole('button', { name: 'ارجع' }).click();
  // The ledger of the account the manual entry and its reversal moved.
  const cash = accounts.find((a) => a.kind === 'asset' && !a.is_group && a.active);
  await page.getByRole('link', { name: cash.name, exact: true }).click();
  await page.getByRole('heading', { name: `دفتر الأستاذ: ${cash.code} ${cash.name}`, level: 1 }).waitFor();
  const lines = page.locator('table tbody tr');
  await lines.first().getByText('رصيد أول المدة').waitFor();
  const moved = lines.filter({ hasText: '100.00' });
  assert((await moved.count()) >= 2, `ledger lines ${await lines.count()}`);
  await shots(page, 'account-ledger');
  const after = await must('accounts', call(owner, 'GET', '/api/accounting/accounts'));
  const added = after.find((a) => a.name === 'مصاريف تغليف');
  assert(added && added.parent_id === root.id && !added.is_group && added.code !== '', `added ${JSON.stringify(added)}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: the trial balance balancing after a day of sales', async () => {
  const product = await must('product', call(owner, 'POST', '/api/products', { name: 'كريم مرطب', variants: [{ cost: '60', price: '100' }] }));
  await must('two items', call(owner, 'POST', '/api/sales/items', { variant_id: product.variants[0].id, qty: 2 }));
  const sale = await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '200', pin: null }));
  assert(sale.status === 'completed', `sale ${JSON.stringify(sale).slice(0, 200)}`);
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/statements`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'القوائم المالية', level: 1 }).waitFor();
  await page.getByText('الميزان متوازن').waitFor();
  const tb = await must('trial balance', call(owner, 'GET', `/api/accounting/trial-balance?from=2000-01-01&to=2100-01-01`));
  assert(tb.total_debit === tb.total_credit && tb.total_debit > 0, `trial ${JSON.stringify(tb).slice(0, 300)}`);
  await shots(page, 'statements-trial');
  await page.getByRole('tab', { name: 'قائمة الدخل' }).click();
  await page.getByText('صافي المبيعات').waitFor();
  await page.getByText('مجمل الربح').waitFor();
  await shots(page, 'statements-income');
  await page.getByRole('tab', { name: 'المركز المالي' }).click();
  await page.getByText('إجمالي الأصول').waitFor();
  assert((await page.getByLabel('من يوم').count()) === 0 && (await page.getByLabel('في يوم').count()) === 1, 'the position tab shows a period');
  assert(page.url().includes('tab=position'), page.url());
  await shots(page, 'statements-position');
  await page.getByRole('tab', { name: 'التدفق النقدي' }).click();
  await page.getByText('الكاش أول المدة').waitFor();
  await page.getByText('من النشاط', { exact: true }).waitFor();
  await page.getByText('الكاش آخر المدة').waitFor();
  const cf = await must('cash flow', call(owner, 'GET', '/api/accounting/cash-flow'));
  assert(cf.closing - cf.opening === cf.net_change, `cash flow ${JSON.stringify(cf).slice(0, 300)}`);
  await shots(page, 'statements-cashflow');
  await helpShot(page, 'accounting-statements');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: the accounting settings saved with the lock and cleared again', async () => {
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/settings`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'إعدادات المحاسبة', level: 1 }).waitFor();
  const lock = page.getByLabel('الدفاتر مقفولة لحد يوم');
  const today = cairoToday();
  // A lock that is not before today comes back under its input; nothing is saved.
  await lock.fill(today);
  await page.getByRole('button', { name: 'احفظ إعدادات المحاسبة' }).click();
  await page.locator('.field__error').first().waitFor();
  const y = addDays(today, -3);
  await lock.fill(y);
  await page.getByLabel('أول شهر في السنة المالية').selectOption({ label: 'يوليو' });
  await page.getByRole('button', { name: 'احفظ إعدادات المحاسبة' }).click();
  await page.getByText('اتحفظت إعدادات المحاسبة.').waitFor();
  await shots(page, 'accounting-settings');
  let s = (await must('settings', call(owner, 'GET', '/api/accounting/settings'))).settings;
  assert(s.locked_through === y && s.fiscal_start_month === 7, JSON.stringify(s));
  // Changing the month clears the status; the lock emptied is sent as "" and removed.
  await page.getByLabel('أول شهر في السنة المالية').selectOption({ label: 'يناير' });
  await page.getByText('اتحفظت إعدادات المحاسبة.').waitFor({ state: 'detached' });
  await lock.fill('');
  await page.getByRole('button', { name: 'احفظ إعدادات المحاسبة' }).click();
  await page.getByText('اتحفظت إعدادات المحاسبة.').waitFor();
  s = (await must('settings', call(owner, 'GET', '/api/accounting/settings'))).settings;
  assert(s.locked_through === null && s.fiscal_start_month === 1, JSON.stringify(s));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: a cost centre added, an expense reported under it, the centre stopped', async () => {
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/cost-centers`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'مراكز التكلفة', level: 1 }).waitFor();
  await page.getByRole('button', { name: 'مركز جديد' }).click();
  const dialog = page.getByRole('dialog', { name: 'مركز جديد' });
  assert((await dialog.getByRole('switch').count()) === 0, 'a new centre offers the active switch');
  await dialog.getByLabel('اسم المركز').fill('التوصيل');
  await dialog.getByRole('button', { name: 'احفظ' }).click();
  await dialog.waitFor({ state: 'detached' });
  const list = page.getByRole('region', { name: 'مراكز التكلفة' });
  await list.getByText('التوصيل').waitFor();
  const centres = await must('centres', call(owner, 'GET', '/api/cost-centers'));
  const delivery = centres.find((c) => c.name === 'التوصيل');
  const main = centres.find((c) => c.is_default);
  await list.getByRole('button', { name: `تعديل ${main.name}` }).click();
  const edit = page.getByRole('dialog', { name: `تعديل: ${main.name}` });
  assert((await edit.getByRole('switch').count()) === 0, 'the default centre can be stopped');
  await edit.getByRole('button', { name: 'ارجع' }).click();
  await must('expense', call(owner, 'POST', '/api/expenses', { amount: '75', category: 'شحن وتوصيل', source: 'drawer', note: 'طيار', date: cairoToday(), cost_center_id: delivery.id }));
  // The screen holds the report it read at its start for half a minute, and
  // in January with the year starting then, this month is the year so far:
  // the same report. A reload reads it afresh, the expense in it.
  await page.reload();
  await page.getByRole('heading', { name: 'مراكز التكلفة', level: 1 }).waitFor();
  await page.getByRole('button', { name: 'الشهر ده' }).click();
  const report = page.getByRole('region', { name: 'المصاريف حسب المركز' });
  await report.locator('tr', { hasText: 'التوصيل' }).first().waitFor();
  await report.getByText('75.00 ج.م').waitFor();
  await shots(page, 'cost-centers');
  await helpShot(page, 'cost-centers');
  await list.getByRole('button', { name: 'تعديل التوصيل' }).click();
  const stop = page.getByRole('dialog', { name: 'تعديل: التوصيل' });
  await stop.getByRole('switch', { name: 'شغال' }).uncheck();
  await stop.getByRole('button', { name: 'احفظ' }).click();
  await stop.waitFor({ state: 'detached' });
  await list.getByText('متوقف').waitFor();
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: an asset bought, its schedule shown, then disposed', async () => {
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/assets`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'الأصول الثابتة', level: 1 }).waitFor();
  await page.getByText('مفيش أصول متسجلة. دوس «أصل جديد».').waitFor();
  await page.getByRole('button', { name: 'أصل جديد' }).click();
  const dialog = page.getByRole('dialog', { name: 'أصل جديد' });
  assert((await dialog.getByLabel('العمر بالشهور').inputValue()) === '36', 'life does not start at 36');
  await dialog.getByLabel('اسم الأصل').fill('تلاجة العرض');
  await dialog.getByLabel('التمن').fill('3600');
  await dialog.getByRole('button', { name: 'كان عندي قبل البرنامج' }).click();
  await dialog.getByRole('button', { name: 'احفظ الأصل' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'تلاجة العرض', level: 1 }).waitFor();
  const schedule = page.getByRole('region', { name: 'جدول الإهلاك' });
  await schedule.locator('tbody tr').first().waitFor();
  assert((await schedule.locator('tbody tr').count()) === 36, 'a schedule of 36 months');
  assert((await schedule.getByText('اتقيّد').count()) === 0, 'a month of an asset bought today is posted');
  await schedule.locator('tbody tr').first().getByText('100.00').first().waitFor();
  await shots(page, 'asset');
  await page.getByRole('button', { name: 'باع / شال الأصل' }).click();
  const dispose = page.getByRole('dialog', { name: 'استبعاد: تلاجة العرض' });
  await dispose.getByText('3,600.00 ج.م').waitFor();
  await dispose.getByLabel('اتباع بكام').fill('3000');
  await dispose.getByRole('button', { name: 'باع / شال الأصل' }).click();
  await dispose.waitFor({ state: 'detached' });
  await page.getByText(/^اتشال يوم /).waitFor();
  await page.getByText('3,000.00 ج.م').waitFor();
  assert((await page.getByRole('button', { name: 'تعديل الأصل' }).count()) === 0, 'a disposed asset can be edited');
  await page.getByRole('button', { name: 'امسح' }).waitFor();
  await page.getByRole('link', { name: 'رجوع للأصول' }).click();
  await page.locator('tbody tr', { hasText: 'تلاجة العرض' }).getByText('اتباع / اتشال').waitFor();
  await shots(page, 'assets');
  await helpShot(page, 'fixed-assets');
  const a = (await must('assets', call(owner, 'GET', '/api/fixed-assets'))).items[0];
  assert(a.status === 'disposed' && a.cost === 360000, JSON.stringify(a));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real books: the tax rates saved, a category following the default', async () => {
  await must('category', call(owner, 'POST', '/api/categories', { name: 'مكياج' }));
  const { context, page, errors } = await ownerPage();
  await page.goto(`${boot.apiBase}/#/accounting/tax`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'الضريبة', level: 1 }).waitFor();
  await page.getByText('مش مفعّلة', { exact: true }).waitFor();
  await page.getByText('مش متسجّل').waitFor();
  const base = page.getByLabel('النسبة الأساسية (%)');
  assert((await base.inputValue()) === '14', `default rate ${await base.inputValue()}`);
  const makeup = page.getByLabel('النسبة (%) مكياج');
  assert((await makeup.inputValue()) === '', 'a category without a rate shows one');
  await makeup.fill('5');
  await base.fill('12.5');
  await page.getByRole('button', { name: 'احفظ النسب' }).click();
  await page.getByText('اتحفظت.').waitFor();
  await makeup.fill('');
  await page.getByText('اتحفظت.').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'احفظ النسب' }).click();
  await page.getByText('اتحفظت.').waitFor();
  // The day's sales of items without a category hold 200 at the new default 12.5%.
  const estimate = page.getByRole('region', { name: 'تقدير الضريبة جوه مبيعاتك' });
  await estimate.locator('tfoot', { hasText: '22.22 ج.م' }).waitFor();
  await estimate.getByText('12.5%').waitFor();
  const s = await must('tax', call(owner, 'GET', '/api/tax'));
  const cat = s.categories.find((c) => c.name === 'مكياج');
  assert(s.default_rate_bps === 1250 && cat.rate_bps === null, JSON.stringify(s));
  await shots(page, 'tax');
  await helpShot(page, 'tax');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
