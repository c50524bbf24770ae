// The staff screens end to end against the real program started --headless:
// an employee linked to a cashier whose leave request the owner approves on
// the requests screen, a day of attendance marked by hand and back to
// automatic, and the payroll settings saved. Screenshots of every screen in
// both themes land in the folder printed at the start.
import { join } from 'node:path';
import { launch, test, summary, assert, checkNoOverflow } from './harness.mjs';
import { apiCaller, startRun } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real staff', 'real-staff', 'tarvo-staff-');
const { call, must } = apiCaller(boot, 'staff');

const PASSWORD = 'Nile-Shop-2026';
const CASHIER_PIN = '5829';
const browser = await launch();

async function signIn(page, who, field, secret) {
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await picker.waitFor();
  await picker.getByRole('radio', { name: who }).click();
  await page.getByLabel(field, { exact: true }).fill(secret);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

async function shots(page, name) {
  await checkNoOverflow(page);
  assert((await page.evaluate(() => document.documentElement.dir)) === 'rtl', `${name} is not right to left`);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((th) => {
      document.documentElement.dataset.theme = th;
    }, theme);
    await page.screenshot({ path: join(artifacts, `${name}-${theme}.png`), fullPage: true });
  }
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'light';
  });
}

async function ownerPage(path) {
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${boot.apiBase}/#${path}`);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  return { context, page, errors };
}

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
await must('cashier', call(owner, 'POST', '/api/users', { name: 'كريم', pin: CASHIER_PIN, pin_confirm: CASHIER_PIN }));
const users = await must('users', call(owner, 'GET', '/api/users'));
const cashierUser = (Array.isArray(users) ? users : users.items).find((u) => u.name === 'كريم');
const employee = await must(
  'employee',
  call(owner, 'POST', '/api/hr/employees', { name: 'كريم عادل', job_title: 'كاشير', hire_date: '2024-01-01', contract: 'full', pay_method: 'cash', base_salary: '6000', allowances: '0', annual_leave_days: '21', user_id: cashierUser.id, status: 'active' }),
);
const employeeId = employee.id ?? employee.employee?.id;
const cashier = (await must('cashier sign-in', call(boot.token, 'POST', '/api/auth/sign-in', { user_id: cashierUser.id, secret: CASHIER_PIN }))).token;
// The cashier files a leave from its own record (no employee id).
const tomorrow = new Date(Date.now() + 86400000).toISOString().slice(0, 10);
await must('leave request', call(cashier, 'POST', '/api/hr/requests', { employee_id: null, kind: 'leave', leave_type: 'annual', from_date: tomorrow, to_date: tomorrow, amount: '', installments: '1', hours: '', category: '', reason: 'فرح أخويا' }));

await test('real staff: the owner approves the cashier\'s leave request', async () => {
  const { context, page, errors } = await ownerPage('/hr/requests');
  await page.getByRole('heading', { name: 'طلبات الموظفين', level: 1 }).waitFor();
  const row = page.locator('table tbody tr', { hasText: 'كريم عادل' });
  await row.getByText('مستني').waitFor();
  await row.getByText('(يوم)').waitFor();
  await shots(page, 'requests');
  await row.getByRole('button', { name: 'وافق' }).click();
  await page.getByText('مفيش طلبات.').waitFor();
  await page.getByRole('group', { name: 'حالة الطلب' }).getByRole('button', { name: 'اتوافق عليها' }).click();
  await row.getByText('موافق عليه').waitFor();
  assert((await row.getByRole('button', { name: 'اصرف' }).count()) === 0, 'an approved leave offers a payment');

  // A new advance filed by the owner for the employee, rejected with a note.
  await page.getByRole('button', { name: 'طلب جديد' }).click();
  const dialog = page.getByRole('dialog', { name: 'طلب جديد' });
  await dialog.getByLabel('الموظف').selectOption({ label: 'كريم عادل' });
  await dialog.getByRole('button', { name: 'سلفة' }).click();
  await dialog.getByLabel('المبلغ').fill('1500');
  await dialog.getByLabel('هيتخصم على كام شهر').fill('3');
  await shots(page, 'request-dialog');
  await dialog.getByRole('button', { name: 'ابعت الطلب' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('group', { name: 'حالة الطلب' }).getByRole('button', { name: 'مستنية ردك' }).click();
  const advance = page.locator('table tbody tr', { hasText: 'سلفة' });
  await advance.getByText('1,500.00 ج.م على 3 شهور').waitFor();
  await advance.getByRole('button', { name: 'ارفض' }).click();
  const reject = page.getByRole('dialog', { name: 'رفض الطلب: كريم عادل' });
  await reject.getByLabel('سبب الرفض').fill('مش الشهر ده');
  await reject.getByRole('button', { name: 'ارفض' }).click();
  await reject.waitFor({ state: 'detached' });

  const all = await must('requests', call(owner, 'GET', '/api/hr/requests'));
  const statuses = all.map((r) => `${r.kind}:${r.status}:${r.decision_note}`).sort();
  assert(JSON.stringify(statuses) === JSON.stringify(['advance:rejected:مش الشهر ده', 'leave:approved:']), `requests ${JSON.stringify(statuses)}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real staff: a day marked by hand and back to automatic', async () => {
  const { context, page, errors } = await ownerPage('/hr/attendance');
  await page.getByRole('heading', { name: 'الحضور والإجازات', level: 1 }).waitFor();
  const row = page.locator('table tbody tr', { hasText: 'كريم عادل' });
  await row.waitFor();
  const marks = page.getByRole('group', { name: 'علّم: كريم عادل' });
  assert((await marks.locator('[aria-pressed="true"]').count()) === 0, 'a chip is pressed before any mark');
  await marks.getByRole('button', { name: 'غايب' }).click();
  await row.locator('.badge', { hasText: 'غايب' }).waitFor();
  await row.getByText('بإيدك').waitFor();
  assert((await marks.getByRole('button', { name: 'غايب' }).getAttribute('aria-pressed')) === 'true', 'the mark is not pressed');
  await shots(page, 'attendance');
  await marks.getByRole('button', { name: 'تلقائي' }).click();
  await row.getByText('بإيدك').waitFor({ state: 'detached' });
  assert((await marks.getByRole('button', { name: 'تلقائي' }).count()) === 0, 'automatic still offered');
  // Yesterday shows the way back to today; no day after today is offered.
  const day = page.getByLabel('اليوم', { exact: true });
  const today = await day.inputValue();
  assert((await day.getAttribute('max')) === today, 'a day after today is offered');
  const y = new Date(`${today}T12:00:00Z`);
  y.setUTCDate(y.getUTCDate() - 1);
  await day.fill(y.toISOString().slice(0, 10));
  await page.getByRole('button', { name: 'النهارده' }).click();
  assert((await day.inputValue()) === today, 'back to today');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real staff: the payroll settings saved', async () => {
  const { context, page, errors } = await ownerPage('/hr/settings');
  await page.getByRole('heading', { name: 'إعدادات الرواتب', level: 1 }).waitFor();
  const rate = page.getByLabel('أجر الساعة الإضافية (%)');
  await rate.waitFor();
  await rate.fill('abc');
  await page.getByRole('button', { name: 'احفظ الإعدادات' }).click();
  await page.locator('.field__error').first().waitFor();
  await rate.fill('170');
  await page.getByLabel('حصة الموظف (%)').fill('11');
  await page.getByLabel('حصة المحل (%)').fill('18.75');
  await page.getByRole('button', { name: 'احفظ الإعدادات' }).click();
  await page.getByText('اتحفظت.').waitFor();
  await shots(page, 'payroll-settings');
  await page.getByLabel('ساعات الشغل في اليوم').press('End');
  await page.getByLabel('ساعات الشغل في اليوم').type('0');
  await page.getByText('اتحفظت.').waitFor({ state: 'detached' });
  const s = await must('settings', call(owner, 'GET', '/api/hr/payroll/settings'));
  assert(s.overtime_rate_bps === 17000 && s.insurance_employee_bps === 1100 && s.insurance_employer_bps === 1875, JSON.stringify(s));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
