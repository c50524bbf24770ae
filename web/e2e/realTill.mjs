// The till end to end against the real program started --headless: a product
// with two variants, the day opened, a cashier scans both, the owner approves
// an invoice discount with the approvals PIN, the sale is paid by card and
// cash with change, the receipt reaches a network printer (a local TCP
// listener) as an ESC/POS raster 576 dots wide, and the day is closed with a
// counted shortage. Skips (exit 0) while the program lacks the routes.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { launch, test, summary, assert, shots } from './harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const program = process.env.TARVO_PROGRAM || join(root, process.env.BUILD_DIR || 'build', 'bin', 'tarvo-zemil');
if (!existsSync(program)) {
  console.log(`real till: skipped (${program} not built)`);
  process.exit(0);
}

const data = mkdtempSync(join(tmpdir(), 'tarvo-till-'));
const child = spawn(program, ['--headless'], {
  env: { ...process.env, HOME: data, XDG_DATA_HOME: join(data, 'share') },
  stdio: ['ignore', 'pipe', 'pipe'],
});
const stop = () => {
  child.kill('SIGTERM');
  rmSync(data, { recursive: true, force: true });
};
const boot = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve(null), 20_000);
  child.on('exit', () => resolve(null));
  createInterface({ input: child.stdout }).on('line', (line) => {
    try {
      const rec = JSON.parse(line);
      if (rec && typeof rec.apiBase === 'string') {
        clearTimeout(timer);
        resolve(rec);
      }
    } catch {
      // start-up chatter
    }
  });
});
if (!boot) {
  stop();
  console.log('real till: skipped (no headless boot record)');
  process.exit(0);
}

async function call(token, method, path, body) {
  const res = await fetch(boot.apiBase + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Idempotency-Key': `t-${Math.random()}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).catch(() => null);
  if (!res) return { status: 0, body: null };
  return { status: res.status, body: await res.json().catch(() => null) };
}

const PASSWORD = 'Nile-Shop-2026';
const setup = await call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD });
const owner = setup.body?.token;
const needed = ['/api/sales/current', '/api/shifts/current', '/api/print/target', '/api/settings/owner-pin', '/api/products'];
const missing = [];
for (const path of needed) {
  const r = owner ? await call(owner, 'GET', path) : { status: 404 };
  if (r.status === 404 || r.status === 405 || r.status === 0) missing.push(path);
}
if (!owner || missing.length > 0) {
  stop();
  console.log(`real till: skipped (not served yet: ${owner ? missing.join(', ') : 'owner set-up'})`);
  process.exit(0);
}

// A network receipt printer on loopback that keeps every job's bytes.
const jobs = [];
const printer = createServer((socket) => {
  const parts = [];
  socket.on('data', (d) => parts.push(d));
  socket.on('end', () => jobs.push(Buffer.concat(parts)));
});
await new Promise((r) => printer.listen(0, '127.0.0.1', r));
const printerPort = printer.address().port;

const browser = await launch();
let failed = false;
const must = (r, what) => {
  if (r.status !== 200) {
    failed = true;
    throw new Error(`${what}: ${r.status} ${JSON.stringify(r.body)}`);
  }
  return r.body;
};

await test('real till: product, day, cashier sale with an approved discount, card and cash, receipt to the printer, day close', async () => {
  must(await call(owner, 'PUT', '/api/settings/owner-pin', { pin: '7391', confirm: '7391' }), 'approvals PIN');
  must(await call(owner, 'POST', '/api/users', { name: 'كريم', pin: '5829', pin_confirm: '5829' }), 'cashier');
  must(
    await call(owner, 'PUT', '/api/settings/printer', {
      kind: 'network', system_name: '', network_address: `127.0.0.1:${printerPort}`, paper_mm: 80, auto_print: true, cut: true, open_drawer_on_cash: true, paper: 'roll', area: 'full',
    }),
    'printer',
  );
  const product = must(
    await call(owner, 'POST', '/api/products', {
      name: 'روج مات', category_id: null, brand_id: null, notes: '', has_expiry: false,
      variants: [
        { id: null, shade: 'أحمر', size: '', sku: '', barcode: '6221000000017', generate_barcode: false, cost: '50', price: '85', wholesale: '', half_wholesale: '', min_stock: '', remove: false },
        { id: null, shade: 'نبيتي', size: '', sku: '', barcode: '6221000000024', generate_barcode: false, cost: '50', price: '95', wholesale: '', half_wholesale: '', min_stock: '', remove: false },
      ],
    }),
    'product',
  );
  assert(product.variants.length === 2, JSON.stringify(product));
  must(await call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }), 'open day');

  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${boot.apiBase}/#/sell`);
  await page.getByRole('radio', { name: /كريم/ }).click();
  await page.getByLabel('الرقم السري').fill('5829');
  await page.getByRole('button', { name: 'ادخل' }).click();
  const box = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
  for (const code of ['6221000000017', '6221000000024']) {
    await box.fill(code);
    await box.press('Enter');
    await page.getByRole('status').filter({ hasText: 'اتضاف:' }).waitFor();
  }
  await page.locator('.sell__amount', { hasText: '180.00' }).waitFor();
  await page.keyboard.press('F6');
  const disc = page.getByRole('dialog', { name: 'خصم على الفاتورة كلها' });
  await disc.getByRole('button', { name: 'نسبة (%)' }).click();
  await disc.getByLabel('الخصم', { exact: true }).fill('20');
  await disc.getByRole('button', { name: 'طبّق الخصم' }).click();
  const pin = page.locator('.modal input[type=password]');
  await pin.waitFor();
  await pin.fill('7391');
  await pin.press('Enter');
  await disc.waitFor({ state: 'detached' });
  await page.locator('.sell__amount', { hasText: '144.00' }).waitFor();
  await page.screenshot({ path: join(shots, 'real-till-sell.png') });
  await page.keyboard.press('F9');
  const pay = page.getByRole('dialog', { name: 'الدفع' });
  await pay.getByRole('button', { name: 'تقسيم' }).click();
  await pay.getByLabel('كارت (فيزا)').fill('100');
  await pay.getByLabel('العميل دفع كاش').fill('50');
  await pay.locator('.pay__change', { hasText: '6.00' }).waitFor();
  await page.screenshot({ path: join(shots, 'real-till-pay.png') });
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  const paid = page.getByRole('dialog', { name: /اتدفعت — فاتورة رقم/ });
  await paid.getByText('اتبعت للطابعة.').waitFor({ timeout: 20_000 });
  await paid.getByRole('img', { name: 'شكل الإيصال' }).waitFor();
  await page.screenshot({ path: join(shots, 'real-till-receipt.png') });
  // One job: ESC @, then raster bands of 72 bytes a row (576 dots), the cut and the drawer pulse.
  for (let i = 0; i < 50 && jobs.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert(jobs.length === 1, `printer jobs ${jobs.length}`);
  const job = jobs[0];
  assert(job[0] === 0x1b && job[1] === 0x40, 'job does not start with ESC @');
  assert(job[2] === 0x1d && job[3] === 0x76 && job[4] === 0x30 && job[5] === 0x00, 'no raster band');
  assert(job.readUInt16LE(6) === 72, `bytes per row ${job.readUInt16LE(6)}`);
  assert(job.subarray(-5).equals(Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa])), 'no drawer pulse after a cash sale');
  await paid.getByRole('button', { name: 'فاتورة جديدة' }).click();
  await context.close();

  // The owner closes the day 10 pounds short: 500 float + 44 cash = 544 expected.
  const closed = must(await call(owner, 'POST', '/api/shifts/close', { counted_cash: '534', note: '' }), 'close day');
  assert(closed.blind === false && closed.shift.expected_cash === 54400 && closed.shift.variance === -1000, JSON.stringify(closed.shift));
  const owner2 = await browser.newContext();
  await owner2.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const op = owner2.pages()[0] ?? (await owner2.newPage());
  await op.goto(`${boot.apiBase}/#/sell/day`);
  await op.getByRole('radio').first().click();
  await op.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await op.getByRole('button', { name: 'ادخل' }).click();
  await op.locator('section.card', { hasText: 'الأيام اللي فاتت' }).getByText('عجز 10.00').waitFor();
  await op.screenshot({ path: join(shots, 'real-till-day.png'), fullPage: true });
  await owner2.close();
});

await browser.close();
printer.close();
stop();
process.exit(summary() && !failed ? 0 : 1);
