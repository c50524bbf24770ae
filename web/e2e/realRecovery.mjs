// A damaged shop without a display, as the README teaches it: the real
// program started --headless on a data folder whose database is broken runs
// in recovery mode and writes one line to standard error with the loopback
// address of the recovery page. That address, opened in a browser of the same
// machine, shows the page (the token kept for the tab, cleared from the
// address bar); the backup made before the damage is listed and restored,
// and the restart brings up the normal program with its own address.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, readdirSync, rmSync, writeSync, closeSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launch, test, summary, assert } from './harness.mjs';
import { apiCaller, program, programEnv, signInAlone } from './realProgram.mjs';

if (!existsSync(program)) {
  console.error(`real recovery: ${program} is not built`);
  process.exit(1);
}

const PASSWORD = 'Nile-Shop-2026';
const data = mkdtempSync(join(tmpdir(), 'tarvo-recovery-'));
const shop = join(data, 'share', 'TarvoZemil');

// One run of the program on the data folder; line(stream, match) waits for
// the first line of standard output ('out') or error ('err') that matches,
// among those already written too.
function start() {
  const child = spawn(program, ['--headless'], {
    env: programEnv(data),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const seen = { out: [], err: [] };
  const waiters = [];
  for (const [name, stream] of [['out', child.stdout], ['err', child.stderr]])
    createInterface({ input: stream }).on('line', (l) => {
      seen[name].push(l);
      for (const w of waiters.splice(0)) w();
    });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const line = (name, match, timeout = 20_000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} line of the kind: ${seen.err.join('\n')}`)), timeout);
      const look = () => {
        const found = seen[name].find(match);
        if (found !== undefined) {
          clearTimeout(timer);
          resolve(found);
        } else waiters.push(look);
      };
      exited.then(() => {
        clearTimeout(timer);
        reject(new Error(`the program ended (code ${child.exitCode}, signal ${child.signalCode}); its last lines: ${seen.err.slice(-3).reverse().join(' | ')}`));
      });
      look();
    });
  const boot = (recovery) =>
    line('out', (l) => {
      try {
        const r = JSON.parse(l);
        return typeof r.apiBase === 'string' && (r.mode === 'recovery') === recovery;
      } catch {
        return false;
      }
    }).then((l) => JSON.parse(l));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
  };
  return { line, boot, stop, seen };
}

// A shop with an owner and one backup, then its database broken.
const first = start();
const boot1 = await first.boot(false);
const { call, must } = apiCaller(boot1, 'recovery');
const owner = (await must('owner set-up', call(boot1.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }))).token;
await must('shop', call(owner, 'PUT', '/api/shop', { name: 'عطارة النيل', phone: '01011112222', address: 'شارع التحرير', receipt_footer: '', tax_enabled: false, tax_rate_bps: 0, tax_registration_number: '' }));
await must('backup', call(owner, 'POST', '/api/backup/run', {}));
await first.stop();
const dbFile = readdirSync(shop).find((f) => f.endsWith('.db') || f.endsWith('.sqlite'));
assert(dbFile, `no database in ${readdirSync(shop).join(', ')}`);
const fd = openSync(join(shop, dbFile), 'r+');
writeSync(fd, Buffer.alloc(Math.min(4096, statSync(join(shop, dbFile)).size), 0x5a), 0, undefined, 0);
closeSync(fd);

const second = start();
const boot2 = await second.boot(true);
const notice = await second.line('err', (l) => l.includes('#recovery='));
const address = notice.trim().split(/\s+/).pop();

const browser = await launch();
const context = await browser.newContext();
const page = context.pages()[0] ?? (await context.newPage());
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));

await test('real recovery: one line on standard error names the recovery page with its token in the fragment', async () => {
  const lines = second.seen.err.filter((l) => l.includes('#recovery=') || l.includes('#main='));
  assert(lines.length === 1, `address lines: ${JSON.stringify(lines)}`);
  const url = new URL(address);
  assert(url.origin === boot2.apiBase, `${url.origin} is not the boot record's ${boot2.apiBase}`);
  assert(url.pathname === '/' && url.hash === `#recovery=${boot2.token}`, `the address: ${url.pathname}${url.hash.slice(0, 12)}…`);
});

await test('real recovery: the address opens the page, keeps the token for the tab and clears the address bar', async () => {
  await page.goto(address);
  await page.getByRole('heading', { name: 'استرجاع من نسخة احتياطية' }).waitFor();
  assert(!page.url().includes(boot2.token), `the token stayed in the address: ${page.url()}`);
  const kept = await page.evaluate(() => ({ tab: sessionStorage.getItem('tarvo.recoveryTab'), main: sessionStorage.getItem('tarvo.mainDeviceTab') }));
  assert(kept.tab === boot2.token && kept.main === null, JSON.stringify({ tab: kept.tab === boot2.token, main: kept.main }));
  await page.reload();
  await page.getByRole('heading', { name: 'استرجاع من نسخة احتياطية' }).waitFor();
});

await test('real recovery: the backup is listed and restored, and the restart brings up the normal program', async () => {
  await page.getByRole('button', { name: 'استرجع دي' }).first().click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('هترجّع بيانات «عطارة النيل»', { exact: false }).waitFor();
  await dialog.getByLabel('كلمة السر').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await page.getByText(/^البيانات رجعت زي ما كانت يوم /).waitFor();
  await page.getByRole('button', { name: 'شغّل البرنامج' }).click();
  await page.getByText('لما البرنامج يشتغل هيكتب عنوان جديد', { exact: false }).waitFor();
  // The same process, started again in place, writes its normal boot record and address.
  const boot3 = await second.boot(false);
  const main = await second.line('err', (l) => l.includes('#main='));
  const next = main.trim().split(/\s+/).pop();
  assert(new URL(next).origin === boot3.apiBase, next);
  await page.goto(next);
  // The restored shop: its name on the sign-in, its owner's password.
  await page.getByText('عطارة النيل').first().waitFor();
  await signInAlone(page, 'صاحب المحل', 'كلمة السر', PASSWORD);
  assert(errors.length === 0, errors.join('\n'));
});

await context.close();
await browser.close();
await second.stop();
rmSync(data, { recursive: true, force: true });
process.exit(summary() ? 0 : 1);
