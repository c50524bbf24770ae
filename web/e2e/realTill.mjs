// The till end to end against the real program started --headless, in the
// page as the owner and a cashier use it: the owner adds a product with two
// shades (one typed EAN-13, one barcode the server makes), opens the day with
// the float and opens the drawer; the cashier scans both, the owner approves
// a discount above the cashier's limit with the approvals PIN, the sale is
// paid by card and cash with change, the receipt reaches a network printer
// (a TCP listener on loopback) as an ESC/POS raster 576 dots wide, and the
// owner closes the day with a counted shortage. Screenshots, the receipt PNG
// and the printed bytes land in the folder printed at the start.
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { launch, test, summary, assert, helpShot, checkDialogActionsInView } from './harness.mjs';
import { apiCaller, ean13, startRun, signIn } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real till', 'real-till', 'tarvo-till-');

const { call, must } = apiCaller(boot, 'till');

// A network receipt printer on loopback: every connection is one job.
const jobs = [];
const jobWaiters = [];
const printer = createServer((socket) => {
  const parts = [];
  socket.on('data', (d) => parts.push(d));
  socket.on('end', () => {
    jobs.push(Buffer.concat(parts));
    for (const w of jobWaiters.splice(0)) w();
  });
});
await new Promise((r) => printer.listen(0, '127.0.0.1', r));
function jobCount(n, timeout = 15_000) {
  if (jobs.length >= n) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`printer got ${jobs.length} jobs, waited for ${n}`)), timeout);
    const check = () => {
      if (jobs.length >= n) {
        clearTimeout(timer);
        resolve();
      } else jobWaiters.push(check);
    };
    jobWaiters.push(check);
  });
}

// A job of the receipt: ESC @, GS v 0 bands of 72 bytes a row and at most
// 128 rows, the cut, and the drawer pulse when asked for.
function readJob(job) {
  assert(job[0] === 0x1b && job[1] === 0x40, 'job does not start with ESC @');
  let at = 2;
  let rows = 0;
  let bands = 0;
  while (at + 8 <= job.length && job[at] === 0x1d && job[at + 1] === 0x76 && job[at + 2] === 0x30) {
    assert(job[at + 3] === 0x00, `band ${bands} mode ${job[at + 3]}`);
    const rowBytes = job.readUInt16LE(at + 4);
    const height = job.readUInt16LE(at + 6);
    assert(rowBytes === 72, `band ${bands} has ${rowBytes} bytes a row, not 72 (576 dots)`);
    assert(height >= 1 && height <= 128, `band ${bands} is ${height} rows high`);
    at += 8 + rowBytes * height;
    rows += height;
    bands++;
  }
  assert(bands > 0, 'no raster band');
  const rest = job.subarray(at);
  return { rows, bands, rest };
}

// The dots of a job: dot(x, y) is true where the printer prints one.
function jobDots(job) {
  const rows = [];
  let at = 2;
  while (at + 8 <= job.length && job[at] === 0x1d && job[at + 1] === 0x76 && job[at + 2] === 0x30) {
    const rowBytes = job.readUInt16LE(at + 4);
    const height = job.readUInt16LE(at + 6);
    for (let r = 0; r < height; r++) rows.push(job.subarray(at + 8 + r * rowBytes, at + 8 + (r + 1) * rowBytes));
    at += 8 + rowBytes * height;
  }
  return (x, y) => (rows[y][x >> 3] & (0x80 >> (x & 7))) !== 0;
}

// An RGBA PNG of width × height from colour(x, y) -> [r, g, b, a].
function makePng(width, height, colour) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) raw.set(colour(x, y), y * (width * 4 + 1) + 1 + x * 4);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', head), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A colour logo of 240 × 120: navy with a block of gold "letters" on its
// right half and an orange mid-tone block on its left, each 80 × 60.
const LOGO = { w: 240, h: 120, gold: { x: 140, y: 30 }, orange: { x: 20, y: 30 }, block: { w: 80, h: 60 } };
const inBlock = (x, y, at) => x >= at.x && x < at.x + LOGO.block.w && y >= at.y && y < at.y + LOGO.block.h;
const logoPng = makePng(LOGO.w, LOGO.h, (x, y) =>
  inBlock(x, y, LOGO.gold) ? [212, 175, 55, 255] : inBlock(x, y, LOGO.orange) ? [230, 90, 40, 255] : [20, 30, 90, 255],
);

function pngSize(png) {
  assert(png.subarray(1, 4).toString('latin1') === 'PNG', 'receipt preview is not a PNG');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// The preview's logo is what the printer prints: black dots on white only,
// the orange mid-tone about half dots (not the solid block the printer's cut
// makes of it), the gold letters lighter than the navy around them, and the
// job's dots exactly the preview's black pixels.
async function checkLogoAsPrinted(page, src, dot, width) {
  // One letter a pixel: b black, w white, g anything else.
  const shades = await page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let out = '';
    for (let i = 0; i < d.length; i += 4) {
      const same = d[i] === d[i + 1] && d[i] === d[i + 2] && d[i + 3] === 255;
      out += same && d[i] === 0 ? 'b' : same && d[i] === 255 ? 'w' : 'g';
    }
    return out;
  }, src);
  const at = (x, y) => shades[y * width + x];
  // The logo is the receipt's first block: its rows are the first marked ones.
  let top = 0;
  while (!/[bg]/.test(shades.slice(top * width, (top + 1) * width))) top++;
  let left = width;
  for (let y = top; y < top + 10; y++) {
    const first = shades.slice(y * width, (y + 1) * width).search(/[bg]/);
    if (first >= 0) left = Math.min(left, first);
  }
  const box = { x: left, y: top, w: LOGO.w, h: LOGO.h };
  let grey = 0;
  let differ = 0;
  for (let y = box.y; y < box.y + box.h; y++)
    for (let x = box.x; x < box.x + box.w; x++) {
      if (at(x, y) === 'g') grey++;
      if (dot(x, y) !== (at(x, y) === 'b')) differ++;
    }
  // The share of dots inside an area of the logo, 4 pixels in from its edges.
  const share = (a, w, h) => {
    let n = 0;
    for (let y = a.y + 4; y < a.y + h - 4; y++) for (let x = a.x + 4; x < a.x + w - 4; x++) n += at(box.x + x, box.y + y) === 'b' ? 1 : 0;
    return n / ((w - 8) * (h - 8));
  };
  const navy = share({ x: 0, y: 90 }, LOGO.w, 30);
  const orange = share(LOGO.orange, LOGO.block.w, LOGO.block.h);
  const gold = share(LOGO.gold, LOGO.block.w, LOGO.block.h);
  assert(grey === 0, `${grey} logo pixels are neither black nor white`);
  assert(differ === 0, `${differ} logo pixels differ between the preview and the printed job`);
  assert(orange > 0.35 && orange < 0.65, `orange mid-tone: ${orange.toFixed(2)} of its pixels are dots`);
  assert(gold < navy - 0.3, `gold letters ${gold.toFixed(2)} against navy ${navy.toFixed(2)}: the shapes are lost`);
}

const PASSWORD = 'Nile-Shop-2026';
const APPROVALS_PIN = '7391';
const CASHIER_PIN = '5829';
const TYPED_CODE = ean13('622458100137');

const browser = await launch();

// secret goes in the owner's password field or a cashier's PIN field.
async function signOut(page) {
  await page.getByRole('button', { name: 'تغيير الكاشير' }).click();
  await page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' }).waitFor();
}

await test('real till: product, day, cashier sale with an approved discount, card and cash, receipt to the printer, day close', async () => {
  // Fixtures the owner would set in the settings screens.
  const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
  const owner = setup.token;
  const me = await must('me', call(owner, 'GET', '/api/me'));
  const ownerName = me.user?.name;
  assert(typeof ownerName === 'string' && ownerName !== '', `owner name ${JSON.stringify(me)}`);
  await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
  await must('approvals PIN', call(owner, 'PUT', '/api/settings/owner-pin', { pin: APPROVALS_PIN, confirm: APPROVALS_PIN }));
  await must('cashier', call(owner, 'POST', '/api/users', { name: 'كريم', pin: CASHIER_PIN, pin_confirm: CASHIER_PIN }));
  await must(
    'printer',
    call(owner, 'PUT', '/api/settings/printer', {
      kind: 'network', system_name: '', network_address: `127.0.0.1:${printer.address().port}`, paper_mm: 80,
      auto_print: true, cut: true, open_drawer_on_cash: true, paper: 'roll', area: 'full',
    }),
  );
  await must('colour logo', call(owner, 'PUT', '/api/settings/receipt-logo', { logo: `data:image/png;base64,${logoPng.toString('base64')}` }));

  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${boot.apiBase}/#/products/new`);
  await page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' }).waitFor();
  await helpShot(page, 'sign-in');
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);

  // The owner adds the product: two shades, one typed EAN-13, one made here.
  await page.getByLabel('اسم المنتج').fill('روج مات');
  await page.getByRole('button', { name: 'أضف درجات كتير مرة واحدة' }).click();
  await page.getByLabel('اكتب كل لون أو درجة في سطر').fill('101 أحمر\n102 نبيتي');
  await page.getByRole('button', { name: 'أضف السطور دي' }).click();
  await page.getByLabel('الباركود — النوع 1').fill(TYPED_CODE);
  await page.getByLabel('سعر الشراء — النوع 1').fill('50');
  await page.getByLabel('سعر البيع — النوع 1').fill('85');
  await page.getByRole('button', { name: 'اعمل باركود' }).click();
  await page.getByLabel('سعر الشراء — النوع 2').fill('50');
  await page.getByLabel('سعر البيع — النوع 2').fill('95');
  await helpShot(page, 'product-edit');
  await page.getByRole('button', { name: 'احفظ المنتج' }).click();
  await page.getByText('اتحفظ «روج مات». اكتب المنتج اللي بعده.').waitFor();
  await page.goto(`${boot.apiBase}/#/products`);
  await page.locator('table tbody tr', { hasText: '102 نبيتي' }).waitFor();
  await helpShot(page, 'products');
  const list = await must('product list', call(owner, 'GET', `/api/products?q=${encodeURIComponent('روج')}`));
  assert(list.total === 2, JSON.stringify(list));
  const red = list.items.find((r) => r.shade === '101 أحمر');
  const wine = list.items.find((r) => r.shade === '102 نبيتي');
  assert(red?.barcode === TYPED_CODE && red.barcode_internal === false, `typed barcode ${JSON.stringify(red)}`);
  assert(wine?.barcode && wine.barcode_internal === true, `internal barcode ${JSON.stringify(wine)}`);

  // The owner opens the day with 500 in the drawer.
  await page.goto(`${boot.apiBase}/#/sell/day`);
  await page.getByLabel('الفلوس اللي في الدرج').fill('500');
  await page.getByRole('button', { name: 'افتح اليوم' }).click();
  await page.getByText(/^مفتوح من /).waitFor();
  await page.getByRole('link', { name: 'البيع' }).first().click();
  await page.getByText(/^اليوم مفتوح من /).waitFor();
  // The drawer button sends the pulse alone: ESC @ ESC p 0 25 250.
  await page.getByRole('button', { name: 'افتح الدرج' }).click();
  await page.getByRole('status').filter({ hasText: 'الدرج اتفتح.' }).waitFor();
  await jobCount(1);
  assert(jobs[0].equals(Buffer.from([0x1b, 0x40, 0x1b, 0x70, 0x00, 0x19, 0xfa])), `drawer job ${jobs[0].toString('hex')}`);

  // The cashier takes the till and scans both shades.
  await signOut(page);
  await signIn(page, 'كريم', 'الرقم السري', CASHIER_PIN);
  const box = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
  await box.waitFor();
  const rows = page.locator('table.sell__cart tbody tr');
  for (const [i, code] of [TYPED_CODE, wine.barcode].entries()) {
    await box.fill(code);
    await box.press('Enter');
    await page.getByRole('status').filter({ hasText: /^اتضاف: روج مات/ }).waitFor();
    await rows.nth(i).waitFor();
  }
  assert((await rows.count()) === 2, `cart rows ${await rows.count()}`);
  await page.locator('.sell__amount', { hasText: '180.00' }).waitFor();

  // 20 % is above the cashier's 10 %: the owner approves with the PIN.
  await page.keyboard.press('F6');
  const disc = page.getByRole('dialog', { name: 'خصم على الفاتورة كلها' });
  await disc.getByRole('button', { name: 'نسبة (%)' }).click();
  await disc.getByLabel('الخصم', { exact: true }).fill('20');
  await disc.getByRole('button', { name: 'طبّق الخصم' }).click();
  const approval = page.getByRole('dialog', { name: 'موافقة صاحب المحل' });
  await approval.getByLabel('الرقم السري لصاحب المحل').fill(APPROVALS_PIN);
  await approval.getByRole('button', { name: 'وافق' }).click();
  await disc.waitFor({ state: 'detached' });
  await approval.waitFor({ state: 'detached' });
  await page.locator('.sell__amount', { hasText: '144.00' }).waitFor();
  await page.locator('.sell__facts').getByText('-36.00').waitFor();
  await page.screenshot({ path: join(artifacts, 'sell.png') });
  await helpShot(page, 'sell-cart');

  // 100 by card, the customer hands 50 for the 44 left: 6 change.
  await page.keyboard.press('F9');
  const pay = page.getByRole('dialog', { name: 'الدفع' });
  await pay.getByRole('button', { name: 'تقسيم' }).click();
  await pay.getByLabel('كارت (فيزا)').fill('100');
  await pay.locator('.pay__summary', { hasText: '44.00' }).waitFor();
  await pay.getByLabel('العميل دفع كاش').fill('50');
  await pay.locator('.pay__change', { hasText: '6.00' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'payment.png') });
  await pay.getByRole('button', { name: 'تمّ الدفع — اقفل الفاتورة' }).click();
  const paid = page.getByRole('dialog', { name: /^اتدفعت — فاتورة رقم / });
  await paid.locator('.pay__due', { hasText: '6.00' }).waitFor();
  await paid.getByText('اتبعت للطابعة.').waitFor({ timeout: 20_000 });
  const preview = paid.getByRole('img', { name: 'شكل الإيصال' });
  await preview.waitFor();
  const src = await preview.getAttribute('src');
  assert(src?.startsWith('data:image/png;base64,'), `preview ${src?.slice(0, 40)}`);
  const png = Buffer.from(src.slice('data:image/png;base64,'.length), 'base64');
  writeFileSync(join(artifacts, 'receipt.png'), png);
  await page.screenshot({ path: join(artifacts, 'paid-receipt.png') });

  // The printer got the receipt picture: 576 dots wide, every row of it.
  await jobCount(2);
  const size = pngSize(png);
  assert(size.width === 576, `receipt ${size.width} px wide`);
  const job = readJob(jobs[1]);
  assert(job.rows === size.height, `printed ${job.rows} rows of a ${size.height} px receipt`);
  assert(job.rest.equals(Buffer.from([0x1d, 0x56, 0x42, 0x04, 0x1b, 0x70, 0x00, 0x19, 0xfa])), `after the bands: ${job.rest.toString('hex')}`);
  writeFileSync(join(artifacts, 'receipt.escpos'), jobs[1]);
  await checkLogoAsPrinted(page, src, jobDots(jobs[1]), size.width);
  await checkDialogActionsInView(page, paid);
  await paid.getByRole('button', { name: 'فاتورة جديدة' }).click();
  await paid.waitFor({ state: 'detached' });
  await page.getByText('الفاتورة فاضية. امسح أول صنف عشان تبدأ.').waitFor();

  const sale = await must('the sale', call(owner, 'GET', '/api/invoices?per_page=5'));
  const done = (sale.items ?? sale).find((i) => i.status === 'completed');
  assert(done && done.total === 14400, `completed sale ${JSON.stringify(sale)}`);

  // The owner counts 534: 500 float + 44 cash = 544 expected, 10 short.
  await signOut(page);
  await signIn(page, ownerName, 'كلمة السر', PASSWORD);
  await page.goto(`${boot.apiBase}/#/sell/day`);
  await page.getByLabel('الفلوس اللي عدّيتها في الدرج').fill('534');
  await page.getByLabel('ملاحظة').fill('ناقص عشرة جنيه');
  await page.getByRole('button', { name: 'اقفل اليوم' }).click();
  const result = page.locator('section.card', { has: page.getByRole('heading', { name: 'اتقفل اليوم' }) });
  const facts = result.locator('.drawer-sum').first();
  await facts.getByText('544.00').waitFor();
  await facts.getByText('534.00').waitFor();
  await facts.getByText('عجز 10.00').waitFor();
  await page.locator('section.card', { hasText: 'الأيام اللي فاتت' }).getByText('عجز 10.00').waitFor();
  await page.screenshot({ path: join(artifacts, 'day-close.png'), fullPage: true });
  await helpShot(page, 'day-close');
  const shifts = await must('shifts', call(owner, 'GET', '/api/shifts'));
  const closed = shifts.filter((s) => s.closed_at);
  assert(closed.length === 1 && closed[0].expected_cash === 54400 && closed[0].counted_cash === 53400 && closed[0].variance === -1000, JSON.stringify(shifts));
  assert(jobs.length === 2, `printer jobs ${jobs.length}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
printer.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
