// Screens that read right, against the real program: worded dates keep
// their words in order with only their figures left to right (read from
// the characters' positions on screen), the statements say their period as
// "من … لحد …", a cashier's refusals come at once without a retry and
// without the owner's buttons, a refused return on a held invoice is not
// asked again, and the owner's own staff page without an employee record
// says so. Each screen is shot at 1280 × 800 and at the window's minimum
// 1024 × 680, in both themes.
import { launch, test, summary, assert } from './harness.mjs';
import { apiCaller, startRun, themeShots, signedInPage } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real reading', 'real-reading', 'tarvo-reading-');
const { call, must } = apiCaller(boot, 'read');

const PASSWORD = 'Nile-Shop-2026';
const CASHIER_PIN = '5829';
const browser = await launch();
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 680 },
];

// The screen at both window sizes, each shot in both themes.
async function shots(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await themeShots(page, artifacts, `${name}-${size.width}`);
  }
  await page.setViewportSize(SIZES[0]);
}

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
await must('cashier', call(owner, 'POST', '/api/users', { name: 'كريم', pin: CASHIER_PIN, pin_confirm: CASHIER_PIN }));
const product = await must('product', call(owner, 'POST', '/api/products', { name: 'كريم مرطب', variants: [{ cost: '60', price: '100' }] }));
const variant = product.variants[0].id;
await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));
await must('item', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 1 }));
const sale = await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '100', pin: null }));
await must('item to hold', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 1 }));
const held = await must('hold', call(owner, 'POST', '/api/sales/hold'));
const heldId = held.id ?? held.sale?.id ?? held.invoice?.id;
assert(Number.isInteger(heldId), `held ${JSON.stringify(held).slice(0, 200)}`);

const pageAs = (path, who, field, secret) => signedInPage(browser, boot, path, [who, field, secret]);

// The on-screen boxes of the pieces of an element's text, found one after
// the other in reading order; each a {left, right, top} or null.
async function boxes(locator, pieces) {
  return locator.evaluate((el, pieces) => {
    const nodes = [];
    let full = '';
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      nodes.push({ node: walker.currentNode, at: full.length });
      full += walker.currentNode.data;
    }
    const where = (i) => {
      for (let k = nodes.length - 1; k >= 0; k--) if (nodes[k].at <= i) return [nodes[k].node, i - nodes[k].at];
      return null;
    };
    let from = 0;
    return pieces.map((p) => {
      const at = full.indexOf(p, from);
      if (at < 0) return null;
      from = at + p.length;
      const r = document.createRange();
      const [sn, so] = where(at);
      const [en, eo] = where(at + p.length - 1);
      r.setStart(sn, so);
      r.setEnd(en, eo + 1);
      const b = r.getBoundingClientRect();
      return { left: b.left, right: b.right, top: b.top };
    });
  }, pieces);
}

// Pieces in reading order stand right to left on one line.
async function readsRightToLeft(locator, pieces, what) {
  const b = await boxes(locator, pieces);
  assert(b.every((x) => x !== null), `${what}: pieces ${JSON.stringify(pieces)} not all in "${await locator.textContent()}"`);
  for (let i = 1; i < b.length; i++) {
    assert(Math.abs(b[i].top - b[0].top) < 4, `${what}: "${pieces[i]}" on another line`);
    assert(b[i].right <= b[i - 1].left + 1, `${what}: "${pieces[i]}" is not left of "${pieces[i - 1]}" in "${await locator.textContent()}" ${JSON.stringify(b)}`);
  }
}

// Figures of one run read left to right.
async function readsLeftToRight(locator, pieces, what) {
  const b = await boxes(locator, pieces);
  assert(b.every((x) => x !== null), `${what}: pieces ${JSON.stringify(pieces)} missing`);
  for (let i = 1; i < b.length; i++) assert(b[i].left >= b[i - 1].right - 1, `${what}: "${pieces[i]}" is not right of "${pieces[i - 1]}"`);
}

// "16 ديسمبر 2026 في 11:47 م": day, month, year, word, clock, then its mark.
async function checkWordedDate(locator, what) {
  const text = (await locator.textContent()).trim();
  const m = /^(\d{1,2}) (\S+) (\d{4}) (\S+) (\d{1,2}):(\d{2}) (\S+)$/.exec(text);
  assert(m, `${what}: not a worded date-time: "${text}"`);
  await readsRightToLeft(locator, [m[1], m[2], m[3], m[4], `${m[5]}:${m[6]}`, m[7]], what);
  // The clock's hour stands left of its minutes (found after the day, so a
  // day of the same figures is not taken for the hour).
  const b = await boxes(locator, [m[1], m[2], m[3], m[4], m[5], m[6]]);
  assert(b[5].left >= b[4].right - 1, `${what}: the clock reads backwards in "${text}"`);
}

await test('real reading: worded dates and periods read in order', async () => {
  const { context, page, errors } = await pageAs('/sell/invoices', ownerName, 'كلمة السر', PASSWORD);
  const rows = page.locator('table tbody tr');
  await rows.first().waitFor();
  // The list's short form: "16/12/2026 11:47 م", the day's figures left to right.
  const cell = rows.first().locator('.when');
  const text = (await cell.textContent()).trim();
  const m = /^(\d{2})\/(\d{2})\/(\d{4}) (\d{1,2}):(\d{2}) (\S+)$/.exec(text);
  assert(m, `list date "${text}"`);
  await readsRightToLeft(cell, [`${m[1]}/${m[2]}/${m[3]}`, `${m[4]}:${m[5]}`, m[6]], 'list date');
  await readsLeftToRight(cell, [m[1], m[2], m[3]], 'list date figures');
  const height = await cell.evaluate((el) => el.getBoundingClientRect().height);
  const line = await cell.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight) || 24);
  assert(height < line * 1.6, `the list date wraps: ${height}px for a ${line}px line`);
  await shots(page, 'invoices');

  await page.goto(`${boot.apiBase}/#/sell/invoices/${sale.id}`);
  await page.getByRole('heading', { name: `فاتورة بيع رقم ${sale.number}` }).waitFor();
  await checkWordedDate(page.locator('.when').first(), 'invoice page');
  await shots(page, 'invoice');

  await page.goto(`${boot.apiBase}/#/accounting/statements`);
  const period = page.locator('.statement-sheet h2 small').first();
  await period.waitFor();
  const p = /^من (\S+) لحد (\S+)$/.exec((await period.textContent()).trim());
  assert(p, `statements period "${await period.textContent()}"`);
  await readsRightToLeft(period, ['من', p[1], 'لحد', p[2]], 'statements period');
  await shots(page, 'statements');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

// The refused answers the page gets, as "METHOD path"; a refusal shown
// while each of its reads has been answered once was not asked again first
// (a read asked again shows its failure only after the second answer).
function refusedAnswers(page) {
  const seen = [];
  page.on('response', (r) => {
    const url = new URL(r.url());
    if (r.status() >= 400 && url.pathname.startsWith('/api/')) seen.push(`${r.request().method()} ${url.pathname}`);
  });
  return {
    clear: () => seen.splice(0),
    askedOnce: (what) => {
      const twice = seen.filter((k, i) => seen.indexOf(k) !== i);
      assert(seen.length > 0 && twice.length === 0, `${what}: refused answers ${seen.join(', ') || 'none'} before the refusal showed`);
    },
  };
}

await test("real reading: a cashier's refusals at once, no retry, no owner buttons", async () => {
  const { context, page, errors } = await pageAs('/sell', 'كريم', 'الرقم السري', CASHIER_PIN);
  const refused = refusedAnswers(page);
  for (const [path, title, button] of [
    ['/treasury', 'الخزنة', 'إيداع رأس مال'],
    ['/accounting/journal', null, null],
    ['/hr/employees', null, null],
    ['/purchases/orders', null, null],
  ]) {
    refused.clear();
    await page.goto(`${boot.apiBase}/#${path}`);
    const refusal = page.locator('.banner--danger[role="alert"]');
    await refusal.waitFor();
    refused.askedOnce(path);
    assert((await refusal.getByRole('button', { name: 'جرّب تاني' }).count()) === 0, `${path}: a retry on a refusal`);
    const actions = await page.locator('.page-header__actions .btn').count();
    assert(actions === 0, `${path}: ${actions} action buttons beside a refusal`);
    if (title) await page.getByRole('heading', { name: title, exact: true }).waitFor();
    if (button) assert((await page.getByRole('button', { name: button }).count()) === 0, `${path}: "${button}" offered`);
    if (path === '/treasury') assert((await page.locator('.page-body input, .page-body select').count()) === 0, `${path}: fields beside a refusal`);
    await shots(page, `refused-${path.replaceAll('/', '-').slice(1)}`);
  }
  // A return of a held invoice: refused once, at once, with nothing to retry.
  refused.clear();
  await page.goto(`${boot.apiBase}/#/sell/return/${heldId}`);
  const refusal = page.locator('.banner--danger[role="alert"]');
  await refusal.waitFor();
  refused.askedOnce('held return');
  assert((await refusal.getByRole('button', { name: 'جرّب تاني' }).count()) === 0, 'a retry on a held return');
  await shots(page, 'refused-held-return');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test("real reading: at the window's smallest size every sale line keeps its buttons in view", async () => {
  const long = await must('long name', call(owner, 'POST', '/api/products', { name: 'كريم ترطيب عميق للبشرة الجافة جداً', variants: [{ cost: '120', price: '1250.50' }] }));
  await must('line 1', call(owner, 'POST', '/api/sales/items', { variant_id: long.variants[0].id, qty: 12 }));
  await must('line 2', call(owner, 'POST', '/api/sales/items', { variant_id: variant, qty: 3 }));
  const { context, page, errors } = await pageAs('/sell', ownerName, 'كلمة السر', PASSWORD);
  await page.setViewportSize({ width: 1024, height: 680 });
  const rows = page.locator('.sell__cart tbody tr');
  await rows.nth(1).waitFor();
  const frame = page.locator('.sell__cart').locator('xpath=..');
  const fit = await frame.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
  assert(fit.scroll <= fit.client, `the lines are ${fit.scroll}px in a ${fit.client}px frame`);
  const box = await frame.boundingBox();
  for (let i = 0; i < 2; i++) {
    const remove = rows.nth(i).getByRole('button', { name: /^شيل/ });
    const b = await remove.boundingBox();
    assert(b && b.x >= box.x - 1 && b.x + b.width <= box.x + box.width + 1, `line ${i + 1}: the remove button is outside the frame`);
  }
  await shots(page, 'sell-lines');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real reading: the owner without an employee record gets the staff page empty state', async () => {
  const { context, page, errors } = await pageAs('/hr/me', ownerName, 'كلمة السر', PASSWORD);
  await page.getByRole('heading', { name: 'صفحتي' }).waitFor();
  await page.getByText('مفيش ملف موظف لحسابك').waitFor();
  assert((await page.getByText('بيحمّل…').count()) === 0, 'still loading');
  await shots(page, 'my-page-empty');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
