// The customers list's search as a person types into it, on the real
// program (a fresh shop of 120 customers, started --headless) in Debian's
// chromium with its processor slowed through the DevTools protocol. A
// measurement, not a test: it prints its figures and the load.
//
// Each run types a name a key at a time into the search above the list's
// 50 rows; per key, the key's own timestamp to the next frame painted (the
// typing's cost), and from the last key to the list showing its matches.
//
//   node e2e/customersSpeed.mjs [RUNS] [PROGRAM ...]   (default: 4, build/bin/tarvo-zemil)
// CPU_SLOWDOWN=4 (the default; a list such as 1,4) the slowdowns in turn.
// Builds given side by side are measured in alternating turns, each on a
// shop of its own.
import { execFileSync } from 'node:child_process';
import { launch } from './harness.mjs';
import { program, slowedPage, startOwnedPrograms } from './realProgram.mjs';

const runs = Number(process.argv[2] ?? 4) || 4;
const programs = process.argv.length > 3 ? process.argv.slice(3) : [program];
const slowdowns = String(process.env.CPU_SLOWDOWN ?? '4').split(',').map(Number).filter((n) => n >= 1);
const PASSWORD = 'Nile-Shop-2026';
const CUSTOMERS = 120;
const TYPED = 'زبون تجربة 11';
// The names that hold what is typed: 11 and 110-119.
const MATCHES = 11;

const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim().replace(/^.*load average: /, '');
const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN;
};
const pp = (xs) => `${pct(xs, 50).toFixed(1)} / ${pct(xs, 95).toFixed(1)}`;

const builds = [];
for (const shop of await startOwnedPrograms(programs, 'tarvo-customers-', 'customers speed', PASSWORD)) {
  const { must, call, owner } = shop;
  for (let i = 1; i <= CUSTOMERS; i++) {
    await must('customer', call(owner, 'POST', '/api/customers', { name: `زبون تجربة ${i}`, phone: `010${String(i).padStart(8, '0')}` }));
  }
  builds.push({ ...shop, results: new Map() });
}

// In the page: each input event's timestamp and the frame after it.
function instrument() {
  const b = (window.__bench = { keys: [] });
  document.addEventListener('input', (e) => {
    const key = { at: e.timeStamp, painted: 0 };
    b.keys.push(key);
    requestAnimationFrame(() => setTimeout(() => { key.painted = performance.now(); }, 0));
  }, true);
}

async function run(build, slowdown, out) {
  const context = await browser.newContext();
  const { page } = await slowedPage(context, build.boot, build.owner, instrument, slowdown);
  await page.bringToFront();
  await page.goto(`${build.boot.apiBase}/#/customers`);
  const rows = page.locator('.customers tbody tr');
  await rows.nth(49).waitFor({ timeout: 60_000 });
  const box = page.locator('#customers-search');
  await box.click();
  for (const ch of TYPED) {
    await page.keyboard.type(ch);
    await page.waitForFunction(() => window.__bench.keys.at(-1)?.painted > 0);
  }
  const lastKey = await page.evaluate(() => window.__bench.keys.at(-1).at);
  await page.waitForFunction((n) => document.querySelectorAll('.customers tbody tr').length === n, MATCHES, { timeout: 60_000 });
  const shown = await page.evaluate(() => performance.now());
  const keys = await page.evaluate(() => window.__bench.keys.map((k) => k.painted - k.at));
  out.keys.push(...keys);
  out.toList.push(shown - lastKey);
  await context.close();
}

const browser = await launch();
console.log(`customers speed: ${runs} runs, CPU slowdown ${slowdowns.join(', ')}, load ${load()}`);
try {
  for (const slowdown of slowdowns) {
    for (const b of builds) b.results.set(slowdown, { keys: [], toList: [], loads: [] });
    for (let i = 0; i < runs; i++) {
      for (const b of i % 2 === 0 ? builds : builds.slice().reverse()) {
        const out = b.results.get(slowdown);
        out.loads.push(load().split(',')[0]);
        await run(b, slowdown, out);
      }
    }
    console.log(`\nCPU slowdown ${slowdown}x, ${runs} runs, milliseconds p50 / p95:`);
    console.log(`| | ${builds.map((b) => b.bin).join(' | ')} |`);
    console.log(`|---|${builds.map(() => '---').join('|')}|`);
    console.log(`| a key to its frame painted | ${builds.map((b) => pp(b.results.get(slowdown).keys)).join(' | ')} |`);
    console.log(`| the last key to the matches shown | ${builds.map((b) => pp(b.results.get(slowdown).toList)).join(' | ')} |`);
    console.log(`| load (1 min) at the runs | ${builds.map((b) => b.results.get(slowdown).loads.join(', ')).join(' | ')} |\n`);
  }
} finally {
  await browser.close();
  for (const b of builds) await b.proc.stop();
}
console.log(`customers speed: done, load ${load()}`);
