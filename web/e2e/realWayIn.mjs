// The way in as the README gives it on a machine without a display: the
// real program started --headless on a fresh data folder writes one line to
// standard error with the main device's address; that address, opened in a
// browser of the same machine, is the main device (the owner's set-up, not
// a tablet's pairing), keeps the token for its tab alone and clears it from
// the address bar. The owner is set up there and walks into the wizard:
// no online copies step on a program without them, the backup folder's
// Linux example, an empty folder field that says where the copies stay,
// and old debts left for later.
import { launch, test, summary, assert, screenShots } from './harness.mjs';
import { startRun } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real way in', 'real-way-in', 'tarvo-wayin-');
const notice = await proc.notice;
if (!notice) {
  await proc.stop();
  console.log(`real way in: FAIL, no address on standard error\n${proc.stderr()}`);
  process.exit(1);
}

const PASSWORD = 'Nile-Shop-2026';
const TAB_KEY = 'tarvo.mainDeviceTab';
const browser = await launch();
const context = await browser.newContext();
const page = context.pages()[0] ?? (await context.newPage());
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
const shots = (name) => screenShots(page, artifacts, name);
const address = notice.trim().split(/\s+/).pop();
const storage = (p) => p.evaluate((key) => ({ tab: sessionStorage.getItem(key), device: localStorage.getItem('tarvo.deviceToken') }), TAB_KEY);

await test('real way in: one line on standard error names the address of the boot record with its token in the fragment', async () => {
  const lines = proc.stderr().split('\n').filter((l) => l.includes('#main='));
  assert(lines.length === 1, `address lines: ${JSON.stringify(lines)}`);
  const url = new URL(address);
  assert(url.origin === boot.apiBase, `${url.origin} is not the boot record's ${boot.apiBase}`);
  assert(url.pathname === '/' && url.search === '', address);
  assert(url.hash === `#main=${boot.token}`, `the fragment holds no main token: ${url.hash.slice(0, 12)}…`);
});

await test('real way in: the address opens the owner set-up, keeps the token for the tab and clears the address bar', async () => {
  await page.goto(address);
  await page.getByRole('heading', { name: 'أهلًا بيك في تارفو زيميل' }).waitFor();
  assert((await page.getByText('اربط الجهاز ده بالمحل').count()) === 0, 'the main device was offered the pairing');
  assert(!page.url().includes(boot.token) && !page.url().includes('main='), `the token stayed in the address: ${page.url()}`);
  const kept = await storage(page);
  assert(kept.tab === boot.token, 'the tab did not keep the main token');
  assert(kept.device === null, 'the main token was stored as a device token');
  await shots('owner-set-up');
});

await test('real way in: the owner is set up there and lands in the wizard', async () => {
  await page.getByLabel('كلمة السر الجديدة').fill(PASSWORD);
  await page.getByLabel('اكتبها تاني').fill(PASSWORD);
  await page.getByRole('button', { name: 'احفظ كلمة السر' }).click();
  await page.getByRole('heading', { name: 'كود الاسترجاع بتاعك' }).waitFor();
  await page.getByLabel('كتبت الكود وشيلته في مكان أمين').check();
  await page.getByRole('button', { name: 'كمّل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  await page.getByRole('heading', { name: 'تجهيز المحل', level: 1 }).waitFor();
  // A reload keeps the tab the main device.
  await page.reload();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  assert((await storage(page)).tab === boot.token, 'the reload lost the main token');
});

await test('real way in: another tab, or the address at another origin, is no main device', async () => {
  const other = await context.newPage();
  await other.goto(`${boot.apiBase}/`);
  await other.getByRole('heading', { name: 'اربط الجهاز ده بالمحل' }).waitFor();
  assert((await storage(other)).tab === null, 'a new tab shares the main token');
  // 127.0.0.2 reaches the same program but is not one of the loopback names.
  const port = new URL(boot.apiBase).port;
  await other.goto(`http://127.0.0.2:${port}/#main=${boot.token}`);
  await other.getByRole('heading', { name: 'اربط الجهاز ده بالمحل' }).waitFor();
  assert(!other.url().includes(boot.token), `the token stayed in the address: ${other.url()}`);
  const kept = await storage(other);
  assert(kept.tab === null && kept.device === null, `another origin took the token: ${JSON.stringify(kept)}`);
  await other.close();
});

// After a restart the main device's tab shows the pairing screen; the new
// boot line's address pasted into it changes its fragment alone, which the
// browser does not load again: the tab signs in where it is.
await test('real way in: the address pasted into an open tab on the pairing screen makes it the main device without a reload', async () => {
  const tab = await context.newPage();
  await tab.goto(`${boot.apiBase}/`);
  await tab.getByRole('heading', { name: 'اربط الجهاز ده بالمحل' }).waitFor();
  await tab.evaluate(() => (window.__sameDocument = true));
  await tab.evaluate((hash) => (location.hash = hash), new URL(address).hash);
  await tab.getByRole('button', { name: 'ادخل' }).waitFor();
  assert((await tab.evaluate(() => window.__sameDocument)) === true, 'the tab was loaded again');
  assert((await tab.getByText('اربط الجهاز ده بالمحل').count()) === 0, 'the pairing screen stayed');
  assert(!tab.url().includes(boot.token), `the token stayed in the address: ${tab.url()}`);
  assert((await storage(tab)).tab === boot.token, 'the tab did not keep the main token');
  await tab.close();
});

const stepper = page.getByRole('list', { name: 'خطوات التجهيز' });
const stepWords = async () => (await stepper.locator('li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());

await test('real way in: without online copies the wizard offers six steps', async () => {
  await page.goto(`${boot.apiBase}/#/setup?step=cloud`);
  await stepper.waitFor();
  const words = await stepWords();
  assert(words.length === 6, JSON.stringify(words));
  assert(!words.some((w) => w.includes('النسخ على الإنترنت')), JSON.stringify(words));
  assert(words[3].startsWith('4. الديون القديمة'), JSON.stringify(words));
  // An address naming the left-out step opens the next one.
  await page.locator('#wizard-shop').waitFor();
  assert((await page.getByText('مش متاح في النسخة دي من البرنامج.').count()) === 0, 'the unavailable step is shown');
});

await test('real way in: the backup step shows a Linux example, refuses a relative folder and says where an empty field keeps the copies', async () => {
  await page.goto(`${boot.apiBase}/#/setup?step=backup`);
  const card = page.locator('#wizard-backup');
  await card.getByText('المكان دلوقتي').waitFor();
  const hint = card.locator('#f-folder-hint');
  assert((await hint.locator('bdi').innerText()) === '/media/usb/Tarvo Backups', await hint.innerText());
  assert(!(await hint.innerText()).includes('E:'), await hint.innerText());
  // The path reads left to right inside the right-to-left hint: its "/" is
  // left of the "m" after it, and the whole path left of the word before it.
  const order = await hint.locator('bdi').evaluate((bdi) => {
    const at = (node, i) => {
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      return r.getBoundingClientRect().left;
    };
    const path = bdi.firstChild;
    const before = bdi.previousSibling;
    return { slash: at(path, 0), m: at(path, 1), end: at(path, path.length - 1), wordBefore: at(before, before.length - 2) };
  });
  assert(order.slash < order.m && order.end < order.wordBefore, JSON.stringify(order));
  const field = card.getByLabel('فولدر النسخ');
  await field.fill('Tarvo Backups');
  await card.getByRole('button', { name: 'احفظ مكان النسخ' }).click();
  await card.locator('#f-folder-error').getByText('اكتب مكان الفولدر كامل، زي \u2066/media/usb/Tarvo Backups\u2069.').waitFor();
  await field.fill('');
  await card.getByRole('button', { name: 'احفظ مكان النسخ' }).click();
  await card.locator('.scard__status').getByText('اتحفظ. الخانة فاضية، فالنسخ هتتحفظ جوه فولدر البيانات.').waitFor();
  const now = await card.locator('dl.info').first().innerText();
  assert(now.includes('/TarvoZemil/'), `the folder in force is not in the data folder: ${now}`);
  await shots('wizard-backup-empty');
  await card.getByRole('button', { name: 'تمام، المكان ده كويس' }).click();
  await page.waitForURL(/step=openings/);
});

await test('real way in: old debts left for later read «بعدين», not «خلصت»', async () => {
  await page.locator('#wizard-openings').getByRole('button', { name: 'اعمل الخطوة دي بعدين' }).click();
  await page.waitForURL(/step=products/);
  const words = await stepWords();
  assert(words[3] === '4. الديون القديمة بعدين', JSON.stringify(words));
  assert(words[2] === '3. مكان النسخ الاحتياطي خلصت', JSON.stringify(words));
  await shots('wizard-openings-later');
  assert(errors.length === 0, errors.join('\n'));
});

await context.close();
await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
