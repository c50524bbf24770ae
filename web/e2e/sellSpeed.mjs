// The sell screen's speed as a barcode reader drives it, on the real
// program (a fresh shop, started --headless) in Debian's chromium with its
// processor slowed through the DevTools protocol, as on a shop's tablet or
// an old PC. A measurement, not a test: it prints its figures and the load.
//
// Each run types 60 new products into an empty cart as a reader does (13
// digits and Enter sent at once, without waiting for the page), then on the
// 60-line cart: typing with no Enter, a plain field placed on the page,
// quantity changes, removals, F9 to the payment dialog and the pay. Against
// it, a blank field on a blank page typed the same way at the same slowdown,
// and a blank page reading the same 60-line invoice on a click and on an
// Enter: what the browser itself takes from an answer to a figure painted.
// Times are taken in the page: a key's or a click's own timestamp (the
// Enter and F9 from the moment the page takes them, the digits queued
// before them being the first digit's figure), a
// MutationObserver seeing the change, then the next animation frame and
// the task after it (the frame painted); the request's own time from
// Resource Timing; the main thread's task time, layouts and style passes
// per action from the protocol's Performance metrics.
//
//   node e2e/sellSpeed.mjs [RUNS] [PROGRAM ...]   (default: 4, build/bin/tarvo-zemil)
// CPU_SLOWDOWN=1,4,6 (the default) the slowdowns measured in turn;
// VIEWPORT=WIDTHxHEIGHT the window's size (default 1280x800; 800x1280 a
// tablet held upright); PROFIT=1 turns the shop's live profit on; TRACE_FILE=FILE writes a trace
// of the first run (DevTools opens it): of the scans of lines 41-60, or with
// TRACE_OF=qty, remove or f9 of those actions on the 60-line cart, or pay of
// the six pays;
// TRACE_CATEGORIES=A,B,... its categories instead of the default's (whose
// invalidation tracking, a stack taken at each change, slows the page);
// EXTRA_CSS adds a stylesheet to the sell page, to try a change of style
// without a build; SHOT=PREFIX saves the 60-line cart's look in either theme
// (PREFIX-N-light.png and PREFIX-N-dark.png of the Nth build's first run),
// to compare builds; TRACE=1 prints each step. Builds given side by side are
// measured in alternating turns, each on a shop of its own.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { launch } from './harness.mjs';
import { ean13, program, slowedPage, startOwnedPrograms } from './realProgram.mjs';

const runs = Number(process.argv[2] ?? 4) || 4;
const programs = process.argv.length > 3 ? process.argv.slice(3) : [program];
const slowdowns = String(process.env.CPU_SLOWDOWN ?? '1,4,6').split(',').map(Number).filter((n) => n >= 1);
const withProfit = process.env.PROFIT === '1';
const viewport = (() => {
  if (!process.env.VIEWPORT) return undefined;
  const m = /^(\d+)x(\d+)$/.exec(process.env.VIEWPORT);
  if (!m) throw new Error(`VIEWPORT: WIDTHxHEIGHT, not ${process.env.VIEWPORT}`);
  return { width: Number(m[1]), height: Number(m[2]) };
})();
const traceTo = process.env.TRACE_FILE ?? '';
const traceOf = process.env.TRACE_OF ?? 'scans';
if (!['scans', 'qty', 'remove', 'f9', 'pay'].includes(traceOf)) throw new Error(`TRACE_OF: scans, qty, remove, f9 or pay, not ${traceOf}`);
let tracing = traceTo !== '';
const shotTo = process.env.SHOT ?? '';
const PASSWORD = 'Nile-Shop-2026';
const LINES = 60;
// Products: the cart's 60, five more for the small sales paid at the end.
const PRODUCTS = LINES + 5;
const codeOf = (i) => ean13(`62295${String(i).padStart(7, '0')}`);
const nameOf = (i) => `صنف تجربة ${i}`;

const trace = process.env.TRACE === '1' ? (...a) => console.log('   ', ...a) : () => undefined;
const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim().replace(/^.*load average: /, '');

// ---- the shops -------------------------------------------------------------

const builds = [];
for (const shop of await startOwnedPrograms(programs, 'tarvo-sell-', 'sell speed', PASSWORD)) {
  const { must, call, owner } = shop;
  if (withProfit) {
    const s = await must('sales settings', call(owner, 'GET', '/api/settings/sales'));
    await must('profit shown', call(owner, 'PUT', '/api/settings/sales', {
      ...s, cashier_max_discount_percent: String((s.cashier_max_discount_bps ?? 0) / 100), default_credit_limit: '', show_profit_on_sale: true,
    }));
  }
  const variants = [];
  for (let i = 1; i <= PRODUCTS; i++) {
    const p = await must('product', call(owner, 'POST', '/api/products', { name: nameOf(i), variants: [{ barcode: codeOf(i), cost: '40', price: String(50 + i) }] }));
    variants.push(p.variants[0].id);
  }
  const supplier = await must('supplier', call(owner, 'POST', '/api/suppliers', { name: 'مورد', phone: '', note: '' }));
  await must('stock', call(owner, 'POST', '/api/purchases', {
    supplier_id: supplier.id,
    lines: variants.map((v) => ({ variant_id: v, qty: '100000', unit_cost: '40', expiry: '' })),
    discount: { kind: 'amount', value: '' },
    paid_now: '',
    paid_source: 'treasury',
  }));
  builds.push({ ...shop, results: new Map() });
}

// ---- in the page -------------------------------------------------------------

// What the page records: keys, inputs and clicks with their times, the
// requests still being read, and watchers that resolve once a change is on
// screen.
function instrument() {
  const b = (window.__bench = { keys: [], inputs: [], clicks: [], reading: 0, pending: null });
  performance.setResourceTimingBufferSize(100000);
  const text = Response.prototype.text;
  Response.prototype.text = function () {
    b.reading++;
    return text.call(this).finally(() => setTimeout(() => b.reading--, 0));
  };
  addEventListener('keydown', (e) => b.keys.push({ key: e.key, ts: e.timeStamp, at: performance.now() }), true);
  addEventListener('input', (e) => b.inputs.push({ id: e.target.id, at: performance.now() }), true);
  addEventListener('click', (e) => b.clicks.push({ ts: e.timeStamp }), true);
  b.reset = () => {
    b.keys = [];
    b.inputs = [];
    b.clicks = [];
    performance.clearResourceTimings();
  };
  // Resolves once check(records) holds after a mutation under root: seen
  // (the observer's turn), frame (the next animation frame) and painted
  // (the task after it). Checks look at the changed nodes only, so the
  // watching costs the page little.
  b.when = (root, options, check) => {
    b.pending = new Promise((resolve) => {
      const done = () => {
        mo.disconnect();
        removeEventListener('focusin', onFocus, true);
        const seen = performance.now();
        requestAnimationFrame(() => {
          const frame = performance.now();
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve({ seen, frame, painted: performance.now() });
          ch.port2.postMessage(0);
        });
      };
      const mo = new MutationObserver((records) => check(records) && done());
      // A dialog is ready once its field has the focus, which follows its mutation.
      const onFocus = () => check([]) && done();
      addEventListener('focusin', onFocus, true);
      mo.observe(root, options);
    });
  };
  const added = (records, test) => records.some((r) => [...r.addedNodes].some((n) => n.nodeType === 1 && test(n)));
  const codeOfRow = (tr) => tr.querySelector('td .muted bdi')?.textContent;
  const row = (code) => [...document.querySelectorAll('table.sell__cart tbody tr')].find((tr) => codeOfRow(tr) === code);
  const tree = { subtree: true, childList: true };
  b.line = (code) =>
    b.when(document.body, tree, (records) =>
      added(records, (n) => (n.tagName === 'TR' ? codeOfRow(n) === code : n.querySelector?.('tbody tr') && !!row(code))),
    );
  b.qty = (code, qty) => {
    const tr = row(code);
    const cell = () => tr.querySelector('td:nth-child(2) bdi')?.textContent === String(qty);
    b.when(tr, { subtree: true, childList: true, characterData: true }, cell);
  };
  b.gone = (code) => {
    const tr = row(code);
    b.when(tr.parentNode, { childList: true }, () => !tr.isConnected);
  };
  const modal = (title) => [...document.querySelectorAll('.modal')].find((el) => el.querySelector('h2')?.textContent.startsWith(title));
  b.dialog = (title) =>
    b.when(document.body, tree, () => {
      const m = modal(title);
      return !!m && m.contains(document.activeElement);
    });
  // Closed once no dialog is shown (a dialog kept on the page while closed
  // is no dialog to its readers).
  b.closed = () =>
    b.when(document.body, { ...tree, attributes: true, attributeFilter: ['role'] }, () => !document.querySelector('[role="dialog"], [role="alertdialog"]'));
  // Every answer read and the page idle.
  b.idle = async () => {
    for (let i = 0; i < 3; i++) {
      while (b.reading > 0) await new Promise((r) => setTimeout(r, 5));
      await new Promise((r) => requestIdleCallback(r, { timeout: 2000 }));
    }
  };
  b.requests = (path) =>
    performance
      .getEntriesByType('resource')
      .filter((e) => new URL(e.name).pathname.match(path))
      .map((e) => ({ start: e.startTime, end: e.responseEnd }));
}

// ---- driving it ----------------------------------------------------------------

const DIGIT = (d) => ({ key: d, code: `Digit${d}`, text: d, unmodifiedText: d, windowsVirtualKeyCode: 48 + Number(d) });
const SPECIAL = {
  Enter: { key: 'Enter', code: 'Enter', text: '\r', unmodifiedText: '\r', windowsVirtualKeyCode: 13 },
  Escape: { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 },
  F9: { key: 'F9', code: 'F9', windowsVirtualKeyCode: 120 },
};

// A reader's keys: all sent at once, the page takes them as fast as it can.
async function send(cdp, digits, last) {
  const keys = [...digits].map(DIGIT);
  if (last) keys.push(SPECIAL[last]);
  const sent = [];
  for (const k of keys) {
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: k.text ? 'keyDown' : 'rawKeyDown', ...k }));
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: k.key, code: k.code, windowsVirtualKeyCode: k.windowsVirtualKeyCode }));
  }
  await Promise.all(sent);
}

const TRACED = process.env.TRACE_CATEGORIES?.split(',') ?? ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'disabled-by-default-devtools.timeline.invalidationTracking', 'blink', 'cc', 'v8.execute', 'disabled-by-default-v8.cpu_profiler'];
async function startTrace(cdp) {
  await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', traceConfig: { includedCategories: TRACED } });
}
async function stopTrace(cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  return text;
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(list.map((x) => [x.name, x.value]));
  return {
    task: m.TaskDuration * 1000, script: m.ScriptDuration * 1000, layout: m.LayoutDuration * 1000, style: m.RecalcStyleDuration * 1000,
    layouts: m.LayoutCount, styles: m.RecalcStyleCount,
  };
}
const cost = (a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, b[k] - a[k]]));

// One measured action: arm the watcher, act, wait for the change on screen
// and for the page to settle; gives the page's records with the times.
async function measure(page, cdp, arm, act, path) {
  trace(arm.slice(0, 60));
  await page.evaluate(() => window.__bench.reset());
  // The armed promise is not awaited here: the action comes first.
  await page.evaluate(`${arm}; 0`);
  const m0 = await metrics(cdp);
  await act();
  const times = await page.evaluate(() => window.__bench.pending);
  await page.evaluate(() => window.__bench.idle());
  const m1 = await metrics(cdp);
  const rec = await page.evaluate((p) => ({ keys: window.__bench.keys, inputs: window.__bench.inputs, clicks: window.__bench.clicks, requests: p ? window.__bench.requests(p) : [] }), path);
  return { ...times, ...rec, cost: cost(m0, m1) };
}

// Armed for typing alone: resolves at the frame after the last key.
const afterKey = (key) =>
  `window.__bench.pending = new Promise((r) => { const on = (e) => { if (e.key === '${key}') { removeEventListener('keydown', on, true); requestAnimationFrame(() => r({})); } }; addEventListener('keydown', on, true); })`;

// A code typed into the focused field and the key after it, with nothing
// else to wait for: the gaps between the field's inputs and the cost.
async function typed(page, cdp, code, last, field) {
  const r = await measure(page, cdp, afterKey(last), () => send(cdp, code, last));
  return { gaps: gaps(r.inputs, field), cost: r.cost };
}

const gaps = (inputs, id) => {
  const at = inputs.filter((x) => x.id === id).map((x) => x.at);
  return at.slice(1).map((t, i) => t - at[i]);
};

async function openSell(context, build, slowdown) {
  const { page, cdp } = await slowedPage(context, build.boot, build.owner, instrument, slowdown);
  await cdp.send('Performance.enable');
  await page.bringToFront();
  await page.goto(`${build.boot.apiBase}/#/sell`);
  await page.waitForFunction(() => document.activeElement?.id === 'sell-scan', null, { timeout: 60_000 });
  await page.getByText('الفاتورة فاضية. امسح أول صنف عشان تبدأ.').waitFor({ timeout: 60_000 });
  if (process.env.EXTRA_CSS) await page.addStyleTag({ content: process.env.EXTRA_CSS });
  return { page, cdp };
}

// A blank page of the given body, in front, recorded and slowed as the sell
// page is; at origin (a page of it) when given, to read the program's API.
async function blankPage(context, slowdown, body, origin) {
  const page = await context.newPage();
  // A page in the background gets no animation frames.
  await page.bringToFront();
  if (origin) await page.goto(origin);
  await page.setContent(`<!doctype html><html dir="rtl"><body>${body}</body></html>`);
  await page.evaluate(instrument);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  if (slowdown > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  return { page, cdp };
}

// A blank field on a blank page, typed as the scan box is.
async function blankField(context, slowdown, out) {
  const { page, cdp } = await blankPage(context, slowdown, '<input id="blank" autocomplete="off">');
  await page.focus('#blank');
  for (let i = 0; i < 20; i++) {
    const r = await typed(page, cdp, codeOf(900 + i), 'Enter', 'blank');
    out.blankGap.push(...r.gaps);
    out.blankTask.push(r.cost.task);
    out.blankCost.push(r.cost);
    await page.evaluate(() => (document.getElementById('blank').value = ''));
  }
  await page.close();
}

// The browser's own floor for an answer: on a blank page of the program's
// origin, a button's click and a field's Enter each read the open invoice
// (the 60-line cart's answer, as big as a quantity's) and put one figure of
// it on the page; the same watchers time it.
async function blankAnswer(context, build, slowdown, out) {
  const { page, cdp } = await blankPage(context, slowdown, '<input id="blank" autocomplete="off"> <button id="read">+</button> <span id="figure">0</span>',
    `${build.boot.apiBase}/api/health`);
  await page.evaluate((token) => {
    const figure = document.getElementById('figure');
    const read = () =>
      fetch('/api/sales/current', { headers: { Authorization: `Bearer ${token}` } })
        .then((r) => r.json())
        // the same invoice each time: a random figure beside it changes the text
        .then((inv) => (figure.textContent = `${inv.lines.length} · ${inv.total} · ${Math.random()}`));
    document.getElementById('read').addEventListener('click', read);
    document.getElementById('blank').addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.target.value = '';
      read();
    });
  }, build.owner);
  const arm = `window.__bench.when(document.getElementById('figure'), { childList: true, characterData: true, subtree: true }, () => true)`;
  for (let k = 0; k < 10; k++) {
    const r = await measure(page, cdp, arm, () => page.click('#read'), '/api/sales/current$');
    out.blankClick.push(r.painted - r.requests[0].end);
  }
  await page.focus('#blank');
  for (let k = 0; k < 10; k++) {
    const r = await measure(page, cdp, arm, () => send(cdp, codeOf(900 + k), 'Enter'), '/api/sales/current$');
    out.blankEnter.push(r.painted - r.keys.find((x) => x.key === 'Enter').at);
    out.blankRequest.push(r.requests[0].end - r.requests[0].start);
  }
  await page.close();
}

async function run(build, slowdown, out) {
  const context = await browser.newContext(viewport ? { viewport } : {});
  try {
    await blankField(context, slowdown, out);
    const { page, cdp } = await openSell(context, build, slowdown);
    const scan = async (i, record) => {
      const code = codeOf(i);
      const r = await measure(page, cdp, `window.__bench.line(${JSON.stringify(code)})`, () => send(cdp, code, 'Enter'), '/api/sales/scan$');
      if (!record) return;
      const digits = r.keys.filter((k) => k.key !== 'Enter');
      const enter = r.keys.find((k) => k.key === 'Enter');
      const req = r.requests[0];
      out.scans.push({
        line: i,
        // From the Enter as the page takes it: the digits queued before it
        // are the first digit's figure.
        enterToLine: r.painted - enter.at,
        request: req.end - req.start,
        answerToLine: r.painted - req.end,
        firstDigitToLine: r.painted - digits[0].ts,
        gaps: gaps(r.inputs, 'sell-scan'),
        ...r.cost,
      });
    };
    // Typing a code and taking it back with Escape: the box's own cost.
    const typing = async (into) => {
      for (let k = 0; k < 10; k++) into.push(...(await typed(page, cdp, codeOf(800 + k), 'Escape', 'sell-scan')).gaps);
    };

    await scan(1, true);
    await typing(out.typing1);
    // The first run's trace of one kind of action.
    const traced = async (what, act) => {
      if (!tracing || traceOf !== what) return act();
      await startTrace(cdp);
      await act();
      writeFileSync(traceTo, await stopTrace(cdp));
      tracing = false;
    };
    for (let i = 2; i <= 40; i++) await scan(i, true);
    await traced('scans', async () => {
      for (let i = 41; i <= LINES; i++) await scan(i, true);
    });
    // The cart's look, the pointer off it, in either theme.
    if (shotTo && !build.shot) {
      build.shot = true;
      await page.mouse.move(0, 0);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((th) => (document.documentElement.dataset.theme = th), theme);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await page.screenshot({ path: `${shotTo}-${builds.indexOf(build) + 1}-${theme}.png` });
      }
      await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    }
    await typing(out.typing60);

    // A plain field on the sell page above the cart: what typing costs the
    // page's paint with 60 lines shown.
    await page.evaluate(() => {
      const el = document.createElement('input');
      el.id = 'plain';
      el.autocomplete = 'off';
      document.querySelector('.sell__main').prepend(el);
      el.focus();
    });
    for (let k = 0; k < 10; k++) {
      out.plain60.push(...(await typed(page, cdp, codeOf(700 + k), 'Enter', 'plain')).gaps);
      await page.evaluate(() => (document.getElementById('plain').value = ''));
    }
    await page.evaluate(() => document.getElementById('plain').remove());

    // Quantity changes and removals on the 60-line cart, spread over it. A
    // cashier scrolls to the line, then taps: its button is brought into
    // view and the rows that came with it drawn before the tap, so the
    // scroll's own frames are not the action's.
    const reach = async (button) => {
      await button.scrollIntoViewIfNeeded();
      await page.evaluate(() => window.__bench.idle());
      return button;
    };
    await traced('qty', async () => {
      for (let k = 0; k < 10; k++) {
        const i = 3 + k * 6;
        const name = nameOf(i);
        const button = await reach(page.getByRole('button', { name: `زوّد واحد من ${name}`, exact: true }));
        const r = await measure(page, cdp, `window.__bench.qty(${JSON.stringify(codeOf(i))}, 2)`, () => button.click(), '/qty$');
        out.qty.push({ answerToRow: r.painted - r.requests[0].end, clickToRow: r.painted - r.clicks[0].ts, request: r.requests[0].end - r.requests[0].start, ...r.cost });
      }
    });
    await traced('remove', async () => {
      for (let k = 0; k < 10; k++) {
        const i = 5 + k * 6;
        const name = nameOf(i);
        const button = await reach(page.getByRole('button', { name: `شيل ${name} من الفاتورة`, exact: true }));
        const r = await measure(page, cdp, `window.__bench.gone(${JSON.stringify(codeOf(i))})`, () => button.click(), '/remove$');
        out.remove.push({ answerToRow: r.painted - r.requests[0].end, clickToRow: r.painted - r.clicks[0].ts, request: r.requests[0].end - r.requests[0].start, ...r.cost });
        await page.getByRole('textbox', { name: 'امسح الباركود أو اكتب اسم الصنف' }).focus();
        await scan(i, false);
      }
    });

    await blankAnswer(context, build, slowdown, out);
    await page.bringToFront();

    // F9 to the payment dialog ready (shown, its field focused), and back.
    await traced('f9', async () => {
      for (let k = 0; k < 10; k++) {
        const r = await measure(page, cdp, `window.__bench.dialog('الدفع')`, () => send(cdp, '', 'F9'));
        out.f9.push({ f9ToDialog: r.painted - r.keys.find((x) => x.key === 'F9').at, ...r.cost });
        await measure(page, cdp, `window.__bench.closed()`, () => send(cdp, '', 'Escape'));
      }
    });

    // The pay: the 60-line cart, then small sales of three lines.
    const pay = async () => {
      await measure(page, cdp, `window.__bench.dialog('الدفع')`, () => send(cdp, '', 'F9'));
      const r = await measure(page, cdp, `window.__bench.dialog('اتدفعت')`, () => send(cdp, '', 'Enter'), '/api/sales/pay$');
      const enter = r.keys.find((x) => x.key === 'Enter').at;
      out.pay.push({ answerToPaid: r.painted - r.requests[0].end, enterToPaid: r.painted - enter, request: r.requests[0].end - r.requests[0].start, enterToSent: r.requests[0].start - enter });
      await measure(page, cdp, `window.__bench.closed()`, () => page.getByRole('button', { name: 'فاتورة جديدة' }).click());
    };
    await traced('pay', async () => {
      await pay();
      for (let k = 0; k < 5; k++) {
        for (let j = 0; j < 3; j++) await scan(LINES + 1 + ((k + j) % 5), false);
        await pay();
      }
    });
  } finally {
    await context.close();
  }
}

// ---- figures -------------------------------------------------------------------

const pct = (xs, p) => {
  if (xs.length === 0) return NaN;
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const f = (x) => (Number.isNaN(x) ? '—' : x >= 100 ? x.toFixed(0) : x.toFixed(1));
const pp = (xs) => `${f(pct(xs, 50))} / ${f(pct(xs, 95))}`;

function report(out) {
  const s = out.scans;
  const of = (lo, hi) => s.filter((x) => x.line >= lo && x.line <= hi);
  const col = (xs, k) => xs.map((x) => x[k]);
  const rows = [
    ['Enter (as the page takes it) to the line painted, lines 1-60', pp(col(s, 'enterToLine'))],
    ['  lines 1-10', pp(col(of(1, 10), 'enterToLine'))],
    ['  lines 41-60', pp(col(of(41, 60), 'enterToLine'))],
    ['the scan request itself', pp(col(s, 'request'))],
    ['the answer to the line painted', pp(col(s, 'answerToLine'))],
    ['the first digit to the line painted', `${pp(col(s, 'firstDigitToLine'))} (max ${f(Math.max(...col(s, 'firstDigitToLine')))})`],
    ['keystroke gap: scan box, 1 line / 60 lines', `${pp(out.typing1)} · ${pp(out.typing60)}`],
    ['keystroke gap: a blank field / a plain field over 60 lines', `${pp(out.blankGap)} · ${pp(out.plain60)}`],
    ['keystroke gap while scanning, lines 1-10 / 41-60', `${pp(of(1, 10).flatMap((x) => x.gaps))} · ${pp(of(41, 60).flatMap((x) => x.gaps))}`],
    ['main-thread task per scan, lines 1-10 / 41-60', `${pp(col(of(1, 10), 'task'))} · ${pp(col(of(41, 60), 'task'))}`],
    ['  a blank field\'s 13 digits and Enter', pp(out.blankTask)],
    ['  of it script / style / layout (p50), lines 41-60', ['script', 'style', 'layout'].map((k) => f(pct(col(of(41, 60), k), 50))).join(' / ')],
    ['  a blank field\'s script / style / layout (p50)', ['script', 'style', 'layout'].map((k) => f(pct(col(out.blankCost, k), 50))).join(' / ')],
    ['layouts / style passes per scan (p50), lines 41-60; a blank field\'s', `${f(pct(col(of(41, 60), 'layouts'), 50))} / ${f(pct(col(of(41, 60), 'styles'), 50))} · ${f(pct(col(out.blankCost, 'layouts'), 50))} / ${f(pct(col(out.blankCost, 'styles'), 50))}`],
    ['quantity +1 on 60 lines: answer to the row / click to the row', `${pp(col(out.qty, 'answerToRow'))} · ${pp(col(out.qty, 'clickToRow'))}`],
    ['  its request; its task time', `${pp(col(out.qty, 'request'))} · ${pp(col(out.qty, 'task'))}`],
    ['removal on 60 lines: answer to the row gone / click to it', `${pp(col(out.remove, 'answerToRow'))} · ${pp(col(out.remove, 'clickToRow'))}`],
    ['  its request; its task time', `${pp(col(out.remove, 'request'))} · ${pp(col(out.remove, 'task'))}`],
    ['a blank page reading the 60-line invoice: answer to the figure after a click / Enter to it (its request)', `${pp(out.blankClick)} · ${pp(out.blankEnter)} (${pp(out.blankRequest)})`],
    ['F9 to the payment dialog ready', pp(col(out.f9, 'f9ToDialog'))],
    ['the pay: answer to the paid dialog / Enter to it', `${pp(col(out.pay, 'answerToPaid'))} · ${pp(col(out.pay, 'enterToPaid'))}`],
    ['  its request', pp(col(out.pay, 'request'))],
    ['  Enter to its request sent', pp(col(out.pay, 'enterToSent'))],
  ];
  return rows;
}

const browser = await launch();
console.log(`sell speed: ${runs} runs, CPU slowdown ${slowdowns.join(', ')}, profit ${withProfit ? 'shown' : 'off'}, window ${viewport ? `${viewport.width}x${viewport.height}` : 'default'}, load ${load()}`);
try {
  for (const slowdown of slowdowns) {
    for (const b of builds) {
      b.results.set(slowdown, { scans: [], typing1: [], typing60: [], plain60: [], blankGap: [], blankTask: [], blankCost: [], qty: [], remove: [], blankClick: [], blankEnter: [], blankRequest: [], f9: [], pay: [], loads: [] });
    }
    for (let i = 0; i < runs; i++) {
      const order = i % 2 === 0 ? builds : builds.slice().reverse();
      for (const b of order) {
        const out = b.results.get(slowdown);
        out.loads.push(load());
        await run(b, slowdown, out);
        console.log(`  ${slowdown}x ${b.bin} run ${i + 1}: Enter to line p50 ${f(pct(out.scans.map((x) => x.enterToLine), 50))} ms, load ${load()}`);
      }
    }
    console.log(`\nCPU slowdown ${slowdown}x, ${runs} runs, milliseconds p50 / p95:`);
    const tables = builds.map((b) => report(b.results.get(slowdown)));
    console.log(`| | ${builds.map((b) => b.bin).join(' | ')} |`);
    console.log(`|---|${builds.map(() => '---').join('|')}|`);
    for (let r = 0; r < tables[0].length; r++) console.log(`| ${tables[0][r][0]} | ${tables.map((t) => t[r][1]).join(' | ')} |`);
    console.log(`| load (1 min) at the runs | ${builds.map((b) => b.results.get(slowdown).loads.map((l) => l.split(',')[0]).join(', ')).join(' | ')} |\n`);
  }
} finally {
  await browser.close();
  for (const b of builds) await b.proc.stop();
}
console.log(`sell speed: done, load ${load()}`);
