// Runs browser suites, each its own node process, E2E_JOBS of them at once
// (default 1, one after another): a suite mostly waits on its browser and
// its program. Each suite's output is printed whole when it ends, with its
// time; the run fails when any suite fails.
//   node e2e/all.mjs [suite ...]   (names without .mjs; default: every suite)
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const suites = [
  'run', 'till', 'products', 'reportPdf', 'help', 'arabicMarks', 'recovery', 'cloud', 'real', 'realWayIn', 'realRecovery',
  'realTill', 'realInvoices', 'realAdmin', 'realBooks', 'realStaff', 'realStock', 'realPurchases',
  'realReceiving', 'realLegacy', 'realCustomers', 'realQuotes', 'realReading', 'realReports',
];

const asked = process.argv.slice(2);
for (const name of asked) if (!suites.includes(name)) throw new Error(`no browser suite ${name}`);
const queue = (asked.length > 0 ? asked : suites).slice();
const jobs = Math.max(1, Math.floor(Number(process.env.E2E_JOBS ?? 1)) || 1);
// Every suite's screenshots and files in one temporary folder of the run.
const left = process.env.E2E_OUT || mkdtempSync(join(tmpdir(), 'tarvo-e2e-'));
console.log(`e2e: screenshots and files in ${left}`);

function runOne(name) {
  return new Promise((resolve) => {
    const start = Date.now();
    const child = spawn(process.execPath, [join(here, `${name}.mjs`)], {
      cwd: join(here, '..'),
      env: { ...process.env, E2E_OUT: left },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => out.push(d));
    child.on('close', (code, signal) => {
      const seconds = Math.round((Date.now() - start) / 1000);
      process.stdout.write(Buffer.concat(out));
      const ok = code === 0;
      console.log(`e2e: ${name} ${ok ? 'passed' : `FAILED (${signal ?? code})`} in ${seconds} s`);
      resolve({ name, ok });
    });
  });
}

const t0 = Date.now();
const results = [];
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    for (let name = queue.shift(); name !== undefined; name = queue.shift()) results.push(await runOne(name));
  }),
);
const failed = results.filter((r) => !r.ok).map((r) => r.name);
console.log(`e2e: ${results.length} suites, ${jobs} at a time, ${Math.round((Date.now() - t0) / 1000)} s`);
if (failed.length > 0) {
  console.log(`e2e: FAILED: ${failed.join(' ')}`);
  process.exit(1);
}
