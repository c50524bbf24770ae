// The staff screens end to end against the real program started --headless:
// an employee linked to a cashier whose leave request the owner approves on
// the requests screen, a day of attendance marked by hand and back to
// automatic, and the payroll settings saved. Screenshots of every screen in
// both themes land in the folder printed at the start.
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot, checkTableWhole, checkBackLink } from './harness.mjs';
import { apiCaller, startRun, themeShots, signedInPage } from './realProgram.mjs';
import { addDays, cairoToday, weekday } from './cairoDay.mjs';

const { proc, boot, artifacts } = await startRun('real staff', 'real-staff', 'tarvo-staff-');
const { call, must } = apiCaller(boot, 'staff');

const PASSWORD = 'Nile-Shop-2026';
const CASHIER_PIN = '5829';
const browser = await launch();


const shots = (page, name) => themeShots(page, artifacts, name);

async function ownerPage(path) {
  return pageAs(path, ownerName, 'كلمة السر', PASSWORD);
}

const pageAs = (path, who, field, secret) => signedInPage(browser, boot, path, [who, field, secret]);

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
// Leaves fall on working days: Friday is the employee's rest day.
function workingDayAfter(day) {
  const next = addDays(day, 1);
  return weekday(next) === 5 ? addDays(next, 1) : next;
}
// The cashier files a leave from its own record (no employee id).
const tomorrow = workingDayAfter(cairoToday());
await must('leave request', call(cashier, 'POST', '/api/hr/requests', { employee_id: null, kind: 'leave', leave_type: 'annual', from_date: tomorrow, to_date: tomorrow, amount: '', installments: '1', hours: '', category: '', reason: 'فرح أخويا' }));

await test('real staff: the owner approves the cashier\'s leave request', async () => {
  const { context, page, errors } = await ownerPage('/hr/requests');
  await page.getByRole('heading', { name: 'طلبات الموظفين', level: 1 }).waitFor();
  const row = page.locator('table tbody tr', { hasText: 'كريم عادل' });
  await row.getByText('مستني').waitFor();
  await row.getByText('(يوم)').waitFor();
  await shots(page, 'requests');
  await helpShot(page, 'hr-requests');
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
  await helpShot(page, 'hr-attendance');
  await marks.getByRole('button', { name: 'تلقائي' }).click();
  await row.getByText('بإيدك').waitFor({ state: 'detached' });
  assert((await marks.getByRole('button', { name: 'تلقائي' }).count()) === 0, 'automatic still offered');
  // Yesterday shows the way back to today; no day after today is offered.
  const day = page.getByLabel('اليوم', { exact: true });
  const today = await day.inputValue();
  assert((await day.getAttribute('max')) === today, 'a day after today is offered');
  assert(today === cairoToday(), `the day shown is ${today}, not today in Cairo`);
  await day.fill(addDays(today, -1));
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

await test('real staff: an employee added from the list, the week saved, the month browsed', async () => {
  const { context, page, errors } = await ownerPage('/hr/employees');
  await page.getByRole('heading', { name: 'الموظفون', level: 1 }).waitFor();
  await page.locator('table tbody tr', { hasText: 'كريم عادل' }).waitFor();
  await shots(page, 'employees');
  await helpShot(page, 'hr-employees');
  await page.getByRole('button', { name: 'موظف جديد' }).click();
  const dialog = page.getByRole('dialog', { name: 'موظف جديد' });
  assert((await dialog.getByLabel('أيام الإجازة السنوية').inputValue()) === '21', 'leave days do not start at 21');
  assert((await dialog.getByLabel('الحالة', { exact: true }).count()) === 0, 'a new employee offers a status');
  await dialog.getByLabel('الاسم', { exact: true }).fill('سارة محمود');
  await dialog.getByLabel('الموبايل').fill('01001234567');
  await dialog.getByLabel('الوظيفة').fill('مسؤولة مخزن');
  await dialog.getByLabel('تاريخ التعيين').fill('2025-01-01');
  await dialog.getByLabel('المرتب الأساسي في الشهر').fill('abc');
  await dialog.getByRole('button', { name: 'احفظ الموظف' }).click();
  await dialog.locator('.field__error').first().waitFor();
  await dialog.getByLabel('المرتب الأساسي في الشهر').fill('5000');
  await dialog.getByLabel('البدلات في الشهر').fill('500');
  await dialog.getByRole('switch', { name: /عليه تأمينات اجتماعية/ }).check();
  await dialog.getByLabel('الأجر التأميني').fill('4000');
  await shots(page, 'employee-dialog');
  await dialog.getByRole('button', { name: 'احفظ الموظف' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'سارة محمود', level: 1 }).waitFor();
  // The profile: the total salary and its split, the cashier link missing.
  await page.getByText('5,500.00 ج.م').first().waitFor();
  await page.getByText('من غير حساب').waitFor();
  await page.getByText('مفيش سلف عليه.').waitFor();
  // The week: an evening shift on Thursday saved, then the button waits for a change.
  const save = page.getByRole('button', { name: 'احفظ الجدول' });
  assert(await save.isDisabled(), 'the schedule can be saved unchanged');
  await page.getByLabel('الخميس', { exact: true }).selectOption({ label: 'مسائي' });
  await save.click();
  await page.getByText('الجدول اتحفظ.').waitFor();
  assert(await save.isDisabled(), 'the saved week can be saved again');
  // The month card cannot go past this month; stepping back and forth works.
  const next = page.getByRole('button', { name: 'الشهر اللي بعده' });
  assert(await next.isDisabled(), 'the month card steps past this month');
  const heading = page.getByRole('heading', { name: /^حضور الشهر: / });
  const thisMonth = await heading.innerText();
  await page.getByRole('button', { name: 'الشهر اللي فات' }).click();
  await page.waitForFunction((h) => [...document.querySelectorAll('h2')].some((e) => e.textContent.startsWith('حضور الشهر: ') && e.textContent !== h), thisMonth);
  assert(!(await next.isDisabled()), 'the next month is not offered from the last one');
  // Last month came before the shop's first day: its words show whole.
  await page.locator('.month-grid__day .badge', { hasText: 'قبل البرنامج' }).first().waitFor();
  const cut = await page.locator('.month-grid__day .badge').evaluateAll((bs) => bs.filter((b) => b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight).map((b) => b.textContent));
  assert(cut.length === 0, `day words cut: ${cut.slice(0, 3).join(', ')}`);
  await next.click();
  await heading.filter({ hasText: thisMonth }).waitFor();
  await checkBackLink(page.getByRole('link', { name: 'رجوع للموظفين' }));
  const cells = await page.locator('.month-grid__day').count();
  assert(cells >= 28 && cells <= 31, `month cells ${cells}`);
  await shots(page, 'employee');
  await helpShot(page, 'hr-employee');
  const emp = (await must('list', call(owner, 'GET', '/api/hr/employees?status=active'))).items.find((e) => e.name === 'سارة محمود');
  assert(emp && emp.insured && emp.insurance_wage === 400000 && emp.base_salary === 500000, JSON.stringify(emp));
  const d = await must('detail', call(owner, 'GET', `/api/hr/employees/${emp.id}`));
  assert(d.schedule[5] === 'evening', JSON.stringify(d.schedule));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real staff: the cashier files a leave on its own page, the owner approves it on the employee page', async () => {
  const me = await pageAs('/hr/me', 'كريم', 'الرقم السري', CASHIER_PIN);
  await me.page.getByRole('heading', { name: 'صفحتي', level: 1 }).waitFor();
  await me.page.getByText('حضورك وإجازاتك وطلباتك.').waitFor();
  assert((await me.page.getByRole('button', { name: 'تعديل بيانات الموظف' }).count()) === 0, 'the own page offers an edit');
  assert((await me.page.getByRole('combobox', { name: 'السبت' }).count()) === 0, 'the own week is editable');
  await me.page.getByRole('button', { name: 'طلب جديد' }).click();
  const dialog = me.page.getByRole('dialog', { name: 'طلب جديد' });
  assert((await dialog.getByLabel('الموظف').count()) === 0, 'the own request asks for the employee');
  await dialog.getByRole('button', { name: 'مرضي' }).click();
  // Today may be a Friday; the day after the first leave never is.
  const sickDay = workingDayAfter(tomorrow);
  await dialog.getByLabel('من يوم').fill(sickDay);
  await dialog.getByLabel('لحد يوم').fill(sickDay);
  await dialog.getByLabel('السبب').fill('برد');
  await dialog.getByRole('button', { name: 'ابعت الطلب' }).click();
  await dialog.waitFor({ state: 'detached' });
  const mine = me.page.getByRole('region', { name: 'طلباتي' }).locator('tbody tr', { hasText: 'برد' });
  await mine.getByText('مستني').waitFor();
  await mine.getByRole('button', { name: 'الغي الطلب' }).waitFor();
  assert((await mine.getByRole('button', { name: 'وافق' }).count()) === 0, 'the cashier may approve');
  await shots(me.page, 'my-hr');
  await me.context.close();

  const { context, page, errors } = await ownerPage(`/hr/employees/${employeeId}`);
  await page.getByRole('heading', { name: 'كريم عادل', level: 1 }).waitFor();
  const row = page.getByRole('region', { name: 'طلبات الموظفين' }).locator('tbody tr', { hasText: 'برد' });
  await row.getByRole('button', { name: 'وافق' }).click();
  await row.getByText('موافق عليه').waitFor();
  const reqs = await must('requests', call(owner, 'GET', '/api/hr/requests?kind=leave&status=approved'));
  assert(reqs.some((r) => r.reason === 'برد' && r.leave_type === 'sick' && r.employee_id === employeeId), JSON.stringify(reqs));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real staff: a payroll run created, a line edited, approved and paid; the cashier opens the payslip', async () => {
  const { context, page, errors } = await ownerPage('/hr/payroll');
  await page.getByRole('heading', { name: 'كشوف الرواتب', level: 1 }).waitFor();
  await page.getByText('مفيش كشوف لسه. دوس «كشف شهر جديد».').waitFor();
  const suggested = (await must('runs', call(owner, 'GET', '/api/hr/payroll'))).suggested;
  await page.getByRole('button', { name: 'كشف شهر جديد' }).click();
  const dialog = page.getByRole('dialog', { name: 'كشف رواتب جديد' });
  assert((await dialog.getByLabel('الشهر').inputValue()) === suggested, 'the new run does not start at the suggested month');
  // The suggestion is last month, wholly before the shop's first day, which
  // pays nothing: the run is of this month, which the employees work in.
  await dialog.getByLabel('الشهر').fill(cairoToday().slice(0, 7));
  await dialog.getByRole('button', { name: 'اعمل الكشف' }).click();
  await page.getByRole('heading', { name: /^كشوف الرواتب: / }).waitFor();
  await page.getByText('مسودة').first().waitFor();
  assert((await page.getByText('الباقي', { exact: true }).count()) === 0, 'a draft shows what remains');
  const kareem = page.locator('table tbody tr', { hasText: 'كريم عادل' });
  await kareem.getByRole('button', { name: 'عدّل' }).click();
  const edit = page.getByRole('dialog', { name: 'تعديل مرتب كريم عادل' });
  await edit.getByLabel('مكافأة').fill('250');
  await edit.getByLabel('ملاحظة').fill('شغل العيد');
  await edit.getByRole('button', { name: 'احفظ' }).click();
  await edit.waitFor({ state: 'detached' });
  await kareem.getByText('شغل العيد').waitFor();
  await kareem.locator('td.col-full').getByText('250.00', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'اعتمد الكشف' }).click();
  const confirm = page.getByRole('dialog', { name: 'اعتمد الكشف' });
  await confirm.getByRole('button', { name: 'اعتمد الكشف' }).click();
  await confirm.waitFor({ state: 'detached' });
  await page.getByText(/^اتعتمد واتقيّد في الدفاتر بتاريخ /).waitFor();
  await page.getByRole('button', { name: 'رجّعه مسودة' }).waitFor();
  // One line paid partly from the treasury: it keeps its pay button. Days
  // before the shop's first day cost nothing, so the net depends on the
  // day of the month the run is made: half of it is always a part (the
  // bonus alone makes it at least 250).
  const runId = Number(/payroll\/(\d+)/.exec(page.url())[1]);
  const approved = await must('run', call(owner, 'GET', `/api/hr/payroll/${runId}`));
  const net = approved.lines.find((l) => l.employee_id === employeeId).net;
  const part = Math.floor(net / 200) * 100;
  assert(part > 0 && part < net, `net ${net}`);
  const partText = `${Math.floor(part / 100).toLocaleString('en-US')}.00`;
  await kareem.getByRole('button', { name: 'اصرف' }).click();
  const pay = page.getByRole('dialog', { name: 'صرف مرتب كريم عادل' });
  await pay.getByLabel('المبلغ').fill(String(part / 100));
  await pay.getByRole('button', { name: 'اصرف' }).click();
  await pay.waitFor({ state: 'detached' });
  await kareem.getByText(partText, { exact: true }).first().waitFor();
  await kareem.getByRole('button', { name: 'اصرف' }).waitFor();
  assert((await page.getByRole('button', { name: 'رجّعه مسودة' }).count()) === 0, 'a run with a payment can be reopened');
  // The paid column and the payslip links are in view at both window sizes.
  await checkTableWhole(page, '.payroll-sheet');
  await shots(page, 'payroll-run');
  await helpShot(page, 'payroll-run');
  await page.getByRole('button', { name: 'اصرف الباقي للكل' }).click();
  const all = page.getByRole('dialog', { name: 'صرف الباقي لكل الموظفين' });
  // Every line with a net left to pay: a line of nothing owed counts none.
  const unpaid = approved.lines.filter((l) => l.net > l.paid).length;
  await all.getByText(new RegExp(`لـ ${unpaid} موظف\\.$`)).waitFor();
  await all.getByRole('button', { name: 'اصرف' }).click();
  await all.waitFor({ state: 'detached' });
  await page.locator('.badge', { hasText: 'اتصرف' }).first().waitFor();
  await checkTableWhole(page, '.payroll-sheet');
  assert((await page.getByRole('button', { name: 'اصرف الباقي للكل' }).count()) === 0, 'a paid run offers paying the rest');
  const runs = await must('runs', call(owner, 'GET', '/api/hr/payroll'));
  const run = runs.items[0];
  assert(run.status === 'paid' && run.remaining === 0 && run.paid === run.total_net, JSON.stringify(run));
  await page.getByRole('link', { name: 'رجوع للكشوف' }).click();
  await page.locator('table tbody tr .badge', { hasText: 'اتصرف' }).waitFor();
  await shots(page, 'payroll-runs');
  await helpShot(page, 'payroll-runs');

  // The salary payments of this month and the insurance owed for the insured employee.
  await page.goto(`${boot.apiBase}/#/hr/salary-payments`);
  await page.getByRole('heading', { name: 'صرف الرواتب', level: 1 }).waitFor();
  await page.locator('table tbody tr', { hasText: 'كريم عادل' }).first().waitFor();
  // The part paid first, then one payment for each line the rest was paid to.
  const payments = await page.locator('table tbody tr').count();
  assert(payments === 1 + unpaid, `${payments} salary payments, not ${1 + unpaid}`);
  const owed = (await must('insurance', call(owner, 'GET', '/api/hr/payroll/insurance'))).owed;
  assert(owed > 0, `insurance owed ${owed}`);
  await page.getByRole('button', { name: 'سدّد التأمينات' }).click();
  const ins = page.getByRole('dialog', { name: 'سداد التأمينات' });
  const half = Math.floor(owed / 2);
  await ins.getByLabel('المبلغ').fill((half / 100).toFixed(2));
  await ins.getByLabel('ملاحظة').fill('دفعة أولى');
  await ins.getByRole('button', { name: 'سدّد التأمينات' }).click();
  await ins.waitFor({ state: 'detached' });
  await page.getByText('دفعة أولى', { exact: false }).waitFor();
  const after = await must('insurance', call(owner, 'GET', '/api/hr/payroll/insurance'));
  assert(after.owed === owed - half && after.payments.length === 1, JSON.stringify(after));
  await shots(page, 'salary-payments');
  await helpShot(page, 'payroll-payments');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();

  const me = await pageAs('/hr/me', 'كريم', 'الرقم السري', CASHIER_PIN);
  await me.page.getByRole('heading', { name: 'صفحتي', level: 1 }).waitFor();
  const slip = me.page.getByRole('region', { name: 'قسايم المرتب' }).getByRole('link').first();
  await slip.click();
  await me.page.getByRole('heading', { name: 'قسيمة مرتب: كريم عادل', level: 1 }).waitFor();
  await me.page.getByText('المستحقات').waitFor();
  await me.page.getByText('مكافأة').waitFor();
  await me.page.getByText('شغل العيد').waitFor();
  await checkBackLink(me.page.getByRole('button', { name: 'ارجع' }));
  const wa = me.page.getByRole('button', { name: 'ابعتها واتساب' });
  assert(await wa.isDisabled(), 'WhatsApp offered without a mobile number');
  assert((await wa.getAttribute('title')) === 'مفيش رقم موبايل للموظف. ضيفه من بياناته عشان تبعتها واتساب.', 'no tooltip');
  await shots(me.page, 'payslip');
  await helpShot(me.page, 'payroll-slip');
  assert(me.errors.length === 0, `page errors: ${me.errors.join(' | ')}`);
  await me.context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
