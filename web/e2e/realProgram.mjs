// Starts the real program --headless on a fresh data folder and waits for
// its boot record; shared by the runs against the real program.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { assert, checkNoOverflow, checkNoOverflowAtMinimum, out, shotInBothThemes } from './harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const program = process.env.TARVO_PROGRAM || join(root, process.env.BUILD_DIR || 'build', 'bin', 'tarvo-zemil');

// The environment of a program run on the data folder: every folder it reads
// lies in the run's own, whatever this process's environment names, as for
// the C++ tests' child_environment.
export function programEnv(data) {
  const runtime = join(data, 'run');
  const temp = join(data, 'tmp');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  mkdirSync(temp, { recursive: true });
  return {
    ...process.env,
    HOME: data,
    XDG_DATA_HOME: join(data, 'share'),
    XDG_CONFIG_HOME: join(data, 'config'),
    XDG_CACHE_HOME: join(data, 'cache'),
    XDG_STATE_HOME: join(data, 'state'),
    XDG_RUNTIME_DIR: runtime,
    XDG_DOWNLOAD_DIR: join(data, 'Downloads'),
    TMPDIR: temp,
  };
}

// boot resolves to {apiBase, token, mode}, or null when the program exits or
// prints no boot record within 20 s; notice to the line of standard error
// that names the main device's address (null likewise). The program's
// standard error is kept for a failing run to show.
export function startProgram(prefix = 'tarvo-e2e-', bin = program) {
  const data = mkdtempSync(join(tmpdir(), prefix));
  const child = spawn(bin, ['--headless'], {
    env: programEnv(data),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const errors = [];
  child.stderr.on('data', (d) => errors.push(d));
  const boot = new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 20_000);
    child.on('exit', () => resolve(null));
    createInterface({ input: child.stdout }).on('line', (line) => {
      try {
        const rec = JSON.parse(line);
        if (rec && typeof rec.apiBase === 'string' && typeof rec.token === 'string') {
          clearTimeout(timer);
          resolve(rec);
        }
      } catch {
        // start-up chatter
      }
    });
  });
  const notice = new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 20_000);
    child.on('exit', () => resolve(null));
    createInterface({ input: child.stderr }).on('line', (line) => {
      if (line.includes('#main=')) {
        clearTimeout(timer);
        resolve(line);
      }
    });
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(data, { recursive: true, force: true });
  };
  const stderr = () => Buffer.concat(errors).toString('utf8');
  return { boot, notice, stop, stderr };
}

// The start of a run against the real program: a built program, a fresh
// artifacts folder, the program started and its boot record. Any of them
// missing ends the run as a failure.
export async function startRun(label, folder, prefix) {
  if (!existsSync(program)) {
    console.error(`${label}: ${program} is not built`);
    process.exit(1);
  }
  const artifacts = join(out, 'artifacts', folder);
  rmSync(artifacts, { recursive: true, force: true });
  mkdirSync(artifacts, { recursive: true });
  console.log(`${label}: artifacts in ${artifacts}`);
  const proc = startProgram(prefix);
  const boot = await proc.boot;
  if (!boot) {
    await proc.stop();
    console.log(`${label}: FAIL, no headless boot record\n${proc.stderr()}`);
    process.exit(1);
  }
  return { proc, boot, artifacts };
}

// The EAN-13 check digit of twelve digits: weights 3 and 1 alternating from
// the rightmost, which weighs 3.
export function ean13(twelve) {
  if (!/^\d{12}$/.test(twelve)) throw new Error(`not twelve digits: ${twelve}`);
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(twelve[11 - i]) * (i % 2 === 0 ? 3 : 1);
  return twelve + String((10 - (sum % 10)) % 10);
}

// The benchmarks' start: each program on a fresh shop of its own, its owner
// set up and no idle lock. Resolves to [{bin, proc, boot, owner, call,
// must}]; a program that gives no boot record stops them all and exits.
export async function startOwnedPrograms(bins, prefix, label, password) {
  const started = [];
  for (const bin of bins) {
    const proc = startProgram(prefix, bin);
    const boot = await proc.boot;
    if (!boot) {
      for (const s of started) await s.proc.stop();
      await proc.stop();
      console.error(`${label}: ${bin} gave no boot record\n${proc.stderr()}`);
      process.exit(1);
    }
    const { call, must } = apiCaller(boot, prefix);
    const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password, confirm: password }));
    await must('no idle lock', call(setup.token, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
    started.push({ bin, proc, boot, owner: setup.token, call, must });
  }
  return started;
}

// call(token, method, path, body) against the started program, each write
// with its own request key; must(what, pending) takes a 200 or throws.
export function apiCaller(boot, prefix) {
  const call = async (token, method, path, body) => {
    const res = await fetch(boot.apiBase + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Idempotency-Key': `${prefix}-${crypto.randomUUID()}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json().catch(() => null) };
  };
  const must = async (what, pending) => {
    const r = await pending;
    if (r.status !== 200) throw new Error(`${what}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  };
  return { call, must };
}

// A page of the program in a browser of its own (options of
// launch().newContext), opened at route and signed in as who with field's
// secret (from the picker, when there is one); the page's errors are kept
// in errors.
export async function signedInPage(browser, boot, route, [who, field, secret], options = {}) {
  const context = await browser.newContext(options);
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${boot.apiBase}/#${route}`);
  await signInAlone(page, who, field, secret);
  return { context, page, errors };
}

// A page of a started program in `context`, its session `session` (a
// signed-in session's stored value), `instrument` run before the page's
// own scripts, the processor slowed `slowdown` times through the DevTools
// protocol (as a shop's tablet); the page and its protocol session.
export async function slowedPage(context, boot, session, instrument, slowdown) {
  await context.addInitScript(({ boot, session }) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: boot.apiBase, token: boot.token });
    sessionStorage.setItem('tarvo.session', session);
  }, { boot, session });
  await context.addInitScript(instrument);
  const page = context.pages()[0] ?? (await context.newPage());
  const cdp = await context.newCDPSession(page);
  if (slowdown > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  return { page, cdp };
}

// Signs in from the user picker with the user's password or PIN.
export async function signIn(page, who, field, secret) {
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await picker.waitFor();
  await picker.getByRole('radio', { name: who }).click();
  await page.getByLabel(field, { exact: true }).fill(secret);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

// The same where the owner may be the only user, with no picker shown.
export async function signInAlone(page, who, field, secret) {
  // With the owner alone there is no picker, only the owner's password.
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await page.locator('[role="radiogroup"], input[type="password"]').first().waitFor();
  if ((await picker.count()) > 0) await picker.getByRole('radio', { name: who }).click();
  await page.getByLabel(field, { exact: true }).fill(secret);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

// The page checked for overflow (at its size and at the window's smallest)
// and direction, then shot in both themes.
export async function themeShots(page, artifacts, name) {
  await checkNoOverflow(page);
  await checkNoOverflowAtMinimum(page);
  assert((await page.evaluate(() => document.documentElement.dir)) === 'rtl', `${name} is not right to left`);
  await shotInBothThemes(page, artifacts, name);
}
