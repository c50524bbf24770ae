// The till of one device as the sales, shift and print routes answer it, for
// the sell screen's browser tests. Removing a line and a discount above 10%
// ask for the owner's PIN 4321. Receipt images sent to the printer are kept
// with their PNG width.
const CATALOGUE = {
  622100: { variant_id: 11, description: 'روج مات — أحمر', unit_price: 8500, buying: 5000 },
  622200: { variant_id: 12, description: 'كريم مرطب — 50 مل', unit_price: 12000, buying: 13000 },
};
// Thirty more for a long cart: 623001 to 623030.
for (let i = 1; i <= 30; i++) CATALOGUE[623000 + i] = { variant_id: 100 + i, description: `صنف تجربة ${i}`, unit_price: 1000 + 100 * i, buying: 800 };
const STEPS = { none: 0, quarter: 25, half: 50, pound: 100 };
const PIN = '4321';

function parseMoney(text) {
  const m = /^\s*([0-9]{1,9})(?:\.([0-9]{0,2}))?\s*$/.exec(String(text ?? ''));
  if (!m) return null;
  return Number(m[1]) * 100 + Number((m[2] ?? '').padEnd(2, '0'));
}
const pounds = (p) => (p / 100).toFixed(2);

export function fakeSales(options = {}) {
  const s = {
    invoice: null,
    calls: [],
    nextLine: 1,
    nextId: 41,
    nextNumber: 1041,
    held: [],
    completed: new Map(),
    prints: [],
    cashRounding: options.cashRounding ?? 'half',
    target: options.target ?? { kind: 'network', system_name: '', network_address: '192.168.1.50:9100', paper_mm: 80, auto_print: true, cut: true, open_drawer_on_cash: true, paper: 'roll', area: 'full' },
    blind: options.blind ?? false,
    shift: options.shiftOpen === false ? null : { id: 7, device: 'الجهاز الرئيسي', opened_at: '2026-12-15T07:30:00Z', opened_by: 'منى هاشم', opening_float: 50000, closed_at: null, closed_by: null, expected_cash: null, counted_cash: null, variance: null, cash_rounding: null, note: '' },
    closedShifts: [
      { id: 6, device: 'الجهاز الرئيسي', opened_at: '2026-12-14T07:00:00Z', opened_by: 'منى هاشم', opening_float: 50000, closed_at: '2026-12-14T20:10:00Z', closed_by: 'كريم', expected_cash: 231000, counted_cash: 230000, variance: -1000, cash_rounding: 25, note: '' },
    ],
    cashIn: 0,
    customers: [{ id: 5, name: 'سها إبراهيم', phone: '01012345678', balance: 15000 }],
  };
  const err = (status, code, message, fields) => ({ status, body: { error: fields ? { code, message, fields } : { code, message } } });

  function totals(inv) {
    for (const l of inv.lines) {
      l.gross = l.qty * l.unit_price;
      l.line_discount = l.line_discount_bps !== null ? Math.round((l.gross * l.line_discount_bps) / 10000) : l.line_discount;
    }
    const afterLines = inv.lines.reduce((a, l) => a + l.gross - l.line_discount, 0);
    inv.invoice_discount = inv.invoice_discount_bps !== null ? Math.round((afterLines * inv.invoice_discount_bps) / 10000) : inv.invoice_discount;
    for (const l of inv.lines) l.net_total = l.gross - l.line_discount;
    inv.subtotal = inv.lines.reduce((a, l) => a + l.gross, 0);
    inv.discount_total = inv.lines.reduce((a, l) => a + l.line_discount, 0) + inv.invoice_discount;
    inv.total = inv.subtotal - inv.discount_total;
    inv.item_count = inv.lines.reduce((a, l) => a + l.qty, 0);
    return inv;
  }
  function open() {
    if (!s.invoice) {
      const id = s.nextId++;
      s.invoice = {
        id, uuid: `uuid-${id}`, number: s.nextNumber++, price_tier: 'retail', item_count: 0, subtotal: 0, discount_total: 0,
        invoice_discount: 0, invoice_discount_bps: null, deposit: 0, exchange_credit: 0, total: 0, customer_id: null,
        customer_name: '', customer_phone: '', note: '', lines: [], created_at: '2026-12-15T09:00:00Z', created_by_name: 'كريم',
      };
    }
    return s.invoice;
  }
  function add(code) {
    const item = CATALOGUE[code];
    const inv = open();
    const same = inv.lines.find((l) => l.item_code === String(code));
    if (same) same.qty += 1;
    else
      inv.lines.push({
        id: s.nextLine++, description: item.description, item_code: String(code), qty: 1, unit_price: item.unit_price,
        list_price: item.unit_price, gross: 0, line_discount: 0, line_discount_bps: null, markdown: 0, net_total: 0,
        allow_expired: false, expired_approved_by: null, stock: { shortfall: code === 622200 ? 1 : 0 },
      });
    return { body: totals(inv) };
  }
  const summaryOf = (inv) => ({
    id: inv.id, number: inv.number, item_count: inv.item_count, created_at: inv.created_at, created_by_name: inv.created_by_name,
    customer_name: inv.customer_name, deposit: inv.deposit, total: inv.total, status: 'held',
  });
  function daySummary() {
    const expected = 50000 + s.cashIn;
    return {
      sales_count: s.completed.size, sales_total: [...s.completed.values()].reduce((a, c) => a + c.total, 0), discount_total: 0,
      returns_count: 0, returns_total: 0, net_sales: [...s.completed.values()].reduce((a, c) => a + c.total, 0), cost_total: 0,
      gross_profit: 4000, cancelled_count: 1, held_count: s.held.length,
      by_method: [{ method: 'cash', received: s.cashIn, refunded: 0 }, { method: 'card', received: 10000, refunded: 0 }],
      opening_float: 50000, cash_received: s.cashIn, cash_refunded: 0, cash_rounding: 0, credit_sales: 0, customer_payments: 0,
      customer_cash: 0, supplier_cash: 0, drawer_expenses: 2000, deposits_cash: 0, drawer_advances: 0, drawer_salaries: 0,
      drawer_vouchers: 0, edit_cash: 0, expected_cash: expected - 2000,
      by_cashier: [
        { user_id: 2, user_name: 'كريم', sales_count: 3, sales_total: 45000, cancelled_count: 1, cancelled_total: 8500, removed_lines: 2, removed_qty: 2, removed_value: 20500, drawer_variance: null },
        { user_id: 1, user_name: 'منى هاشم', sales_count: 1, sales_total: 12000, cancelled_count: 0, cancelled_total: 0, removed_lines: 0, removed_qty: 0, removed_value: 0, drawer_variance: null },
      ],
      drawer_counts: [],
    };
  }
  function receiptOf(c) {
    return {
      invoice_id: c.id, kind: 'sale', title: 'فاتورة بيع', number: c.number, barcode: `INV${c.number}`, date_text: '15/12/2026 - 11:05 ص',
      cashier: 'كريم', reference_number: null, shop_name: 'محل أم هاشم للتجميل', shop_phone: '0223456789', shop_address: 'شارع النيل، الدقي',
      tax_registration_number: '', footer: 'شكرًا لزيارتكم\nالاستبدال خلال 14 يوم بالفاتورة', customer_name: c.customer_name, customer_phone: c.customer_phone,
      lines: c.lines.map((l) => ({ description: l.description, item_code: l.item_code, qty: l.qty, unit_price: l.unit_price, gross: l.gross, line_discount: l.line_discount })),
      item_count: c.item_count, subtotal: c.subtotal, line_discounts: c.discount_total - c.invoice_discount, invoice_discount: c.invoice_discount,
      total: c.total, payments: c.payments.map((p) => ({ method: p.method, label: { cash: 'كاش', card: 'كارت', wallet: 'محفظة', credit: 'آجل' }[p.method], amount: p.amount })),
      cash_tendered: c.cash_tendered, change_due: c.change_due, cash_rounding: c.cash_rounding, paid_total: c.total, logo: null, paper_mm: s.target.paper_mm,
    };
  }

  function pay(body) {
    const inv = s.invoice;
    if (!inv) return err(409, 'conflict', 'مفيش فاتورة مفتوحة. امسح أول صنف الأول.');
    const due = Math.max(0, inv.total - inv.exchange_credit - inv.deposit);
    const fields = [];
    let other = 0;
    (body.payments ?? []).forEach((p, i) => {
      const a = parseMoney(p.amount);
      if (!['card', 'wallet', 'credit'].includes(p.method)) fields.push({ field: `payments.${i}.method`, message: 'اختار كارت أو محفظة هنا؛ الكاش بيتحسب لوحده.' });
      else if (a === null || a === 0) fields.push({ field: `payments.${i}.amount`, message: 'اكتب مبلغ أكبر من صفر أو شيل السطر ده.' });
      else other += a;
    });
    if (other > due) fields.push({ field: 'payments', message: `المدفوع بالكارت والمحفظة والآجل أكبر من المطلوب (${pounds(due)} ج.م). صلّح المبلغ.` });
    const step = STEPS[s.cashRounding];
    const exact = Math.max(0, due - other);
    const cash = step ? Math.floor((exact + step / 2) / step) * step : exact;
    const tendered = (body.cash_tendered ?? '').trim() === '' ? cash : parseMoney(body.cash_tendered);
    if (tendered === null) fields.push({ field: 'cash_tendered', message: 'المبلغ اللي العميل دفعه مش مكتوب صح.' });
    else if (tendered < cash) fields.push({ field: 'cash_tendered', message: `المبلغ أقل من المطلوب بـ ${pounds(cash - tendered)} ج.م. اكتب المبلغ اللي العميل دفعه كاش.` });
    if (fields.length) return err(422, 'validation', fields[0].message, fields);
    const payments = (body.payments ?? []).map((p) => ({ method: p.method, amount: parseMoney(p.amount) }));
    if (cash > 0) payments.push({ method: 'cash', amount: cash });
    const done = { ...inv, status: 'completed', payments, change_due: tendered - cash, cash_tendered: tendered, cash_rounding: cash - exact };
    s.completed.set(done.id, done);
    s.cashIn += cash;
    s.invoice = null;
    return { body: done };
  }

  async function routes(method, path, body, full, extra) {
    const owner = extra?.user?.role === 'owner';
    const blind = s.blind && !owner;
    if (!/^\/api\/(sales|products|shifts|invoices|print|settings\/sales|customers|open-url)/.test(path)) return undefined;
    s.calls.push({ method, path, body, full, key: extra?.headers?.['idempotency-key'] });
    if (path === '/api/products') return { body: { items: [{ variant_id: 11, product_name: 'روج مات', shade: 'أحمر', size: null, on_hand: 14, price: 8500 }], total: 1 } };
    if (path === '/api/settings/sales') return { body: { cash_rounding: s.cashRounding, allow_negative_stock: true, cashier_max_discount_bps: 1000, blind_close: s.blind, drawer_handover: false, default_credit_limit: 0, owner_whatsapp: '01000000000', show_profit_on_sale: true } };
    if (path === '/api/print/target') return { body: s.target };
    if (path === '/api/print/receipt') {
      const raw = extra.raw;
      const png = raw && raw.length > 24 && raw.toString('latin1', 1, 4) === 'PNG';
      if (!png) return err(422, 'validation', 'صورة الإيصال مش سليمة. جرّب تطبع تاني.', [{ field: 'image', message: 'صورة الإيصال مش سليمة. جرّب تطبع تاني.' }]);
      const width = raw.readUInt32BE(16);
      const height = raw.readUInt32BE(20);
      const head = s.target.paper_mm < 59 ? 384 : 576;
      if (width > head) return err(422, 'validation', `عرض صورة الإيصال لازم يكون ${head} نقطة بالكتير.`);
      s.prints.push({ width, height, drawer: full.includes('open_drawer=true'), bytes: raw.length });
      return { body: { ok: true } };
    }
    if (path === '/api/print/drawer') {
      if (!owner && body.pin === undefined) return err(403, 'override_required', 'فتح الدرج من غير بيع محتاج موافقة صاحب المحل.');
      if (!owner && body.pin !== PIN) return err(403, 'override_required', 'الرقم السري للموافقات غلط.');
      return { body: { ok: true } };
    }
    if (path === '/api/open-url') return { body: { ok: true } };
    if (path === '/api/customers') {
      const q = new URL(`http://x${full}`).searchParams.get('q') ?? '';
      return { body: { items: s.customers.filter((c) => c.name.includes(q) || c.phone.includes(q)), page: 1, per_page: 8, total: 1 } };
    }

    // Shifts.
    if (path === '/api/shifts/current') {
      if (!s.shift) return { body: { shift: null, summary: null, blind } };
      return blind
        ? { body: { shift: { ...s.shift, expected_cash: null, variance: null, cash_rounding: null }, summary: null, blind: true } }
        : { body: { shift: s.shift, summary: daySummary(), blind: false } };
    }
    if (path === '/api/shifts') {
      const list = [...(s.shift ? [s.shift] : []), ...s.closedShifts];
      return { body: blind ? list.map((x) => ({ ...x, expected_cash: null, variance: null, cash_rounding: null })) : list };
    }
    if (path === '/api/shifts/open') {
      if (s.shift) return err(409, 'conflict', 'فيه وردية مفتوحة على الجهاز ده بالفعل. اقفلها الأول.');
      s.shift = { id: 8, device: 'الجهاز الرئيسي', opened_at: '2026-12-15T12:00:00Z', opened_by: extra.user.name, opening_float: parseMoney(body.opening_float || '0') ?? 0, closed_at: null, closed_by: null, expected_cash: null, counted_cash: null, variance: null, cash_rounding: null, note: '' };
      return { body: s.shift };
    }
    if (path === '/api/shifts/close') {
      const counted = parseMoney(body.counted_cash);
      if (counted === null) return err(422, 'validation', 'اكتب الفلوس اللي عدّيتها في الدرج.', [{ field: 'counted_cash', message: 'اكتب الفلوس اللي عدّيتها في الدرج.' }]);
      if (s.invoice && s.invoice.lines.length) return err(409, 'conflict', `فيه فاتورة مفتوحة (رقم ${s.invoice.number}). ادفعها أو علّقها أو الغيها الأول، وبعدين اقفل اليوم.`);
      const summary = daySummary();
      const closed = { ...s.shift, closed_at: '2026-12-15T20:00:00Z', closed_by: extra.user.name, expected_cash: summary.expected_cash, counted_cash: counted, variance: counted - summary.expected_cash, cash_rounding: 0, note: body.note ?? '' };
      s.closedShifts.unshift(closed);
      s.shift = null;
      return blind
        ? { body: { shift: { ...closed, expected_cash: null, variance: null, cash_rounding: null }, summary: null, blind: true } }
        : { body: { shift: closed, summary, blind: false } };
    }
    const day = /^\/api\/shifts\/(\d+)(\/signals|\/whatsapp)?$/.exec(path);
    if (day) {
      const shift = [s.shift, ...s.closedShifts].find((x) => x && x.id === Number(day[1]));
      if (!shift) return err(404, 'not_found', 'الوردية دي مش موجودة.');
      if (day[2] === '/whatsapp') return { body: { url: 'https://wa.me/201000000000?text=x' } };
      if (day[2] === '/signals') {
        const user = new URL(`http://x${full}`).searchParams.get('user');
        const all = [
          { at: '2026-12-14T15:00:00Z', user_name: 'كريم', kind: 'cancelled', invoice_id: 30, invoice_number: 1030, detail: 'العميل غيّر رأيه', qty: 1, value: 8500, approved_by: '' },
          { at: '2026-12-14T13:00:00Z', user_name: 'كريم', kind: 'line_removed', invoice_id: 28, invoice_number: 1028, detail: 'كريم مرطب — 50 مل', qty: 1, value: 12000, approved_by: 'منى هاشم' },
        ];
        return { body: user ? all.filter((e) => e.user_name === user) : all };
      }
      return { body: { shift, summary: daySummary(), blind: false } };
    }

    // Invoices.
    const receipt = /^\/api\/invoices\/(\d+)\/(receipt|whatsapp)$/.exec(path);
    if (receipt) {
      const c = s.completed.get(Number(receipt[1]));
      if (!c) return err(409, 'conflict', 'الإيصال بيتطبع للفواتير المدفوعة بس.');
      if (receipt[2] === 'whatsapp') return { body: { url: 'https://wa.me/201012345678?text=x' } };
      return { body: receiptOf(c) };
    }
    if (path === '/api/invoices/find') {
      const code = new URL(`http://x${full}`).searchParams.get('code');
      const n = Number(String(code).replace(/^INV/, ''));
      const c = [...s.completed.values()].find((x) => x.number === n);
      if (!c) return err(404, 'not_found', 'مفيش فاتورة بالرقم ده.');
      return { body: { id: c.id, kind: 'sale', status: 'completed' } };
    }

    // The open invoice.
    if (path === '/api/sales/current') return { body: s.invoice };
    const profit = /^\/api\/sales\/(\d+)\/profit$/.exec(path);
    if (profit) {
      const inv = s.invoice ?? { lines: [] };
      const lines = inv.lines.map((l) => ({ line_id: l.id, buying_price: CATALOGUE[l.item_code].buying }));
      return { body: { profit: inv.lines.reduce((a, l) => a + l.net_total - l.qty * CATALOGUE[l.item_code].buying, 0), lines } };
    }
    if (path === '/api/sales/scan') {
      if (!CATALOGUE[body.code]) return err(404, 'not_found', `مفيش صنف بالكود ${body.code}.`);
      return add(Number(body.code));
    }
    if (path === '/api/sales/items') {
      const code = Object.keys(CATALOGUE).find((c) => CATALOGUE[c].variant_id === body.variant_id);
      return add(Number(code));
    }
    const line = /^\/api\/sales\/lines\/(\d+)\/(qty|remove|price|discount)$/.exec(path);
    if (line) {
      const inv = open();
      const l = inv.lines.find((x) => x.id === Number(line[1]));
      if (!l) return err(404, 'not_found', 'السطر ده مش في الفاتورة.');
      if (line[2] === 'qty') l.qty = Number(body.qty);
      else if (line[2] === 'price') {
        const p = parseMoney(body.price);
        if (p === null) return err(422, 'validation', 'السعر مش مكتوب صح.', [{ field: 'price', message: 'السعر مش مكتوب صح.' }]);
        l.unit_price = p;
      } else if (line[2] === 'discount') {
        if (body.kind === 'percent') {
          l.line_discount_bps = body.value === '' ? null : Math.round(Number(body.value) * 100);
          if (body.value === '') l.line_discount = 0;
        } else {
          l.line_discount_bps = null;
          l.line_discount = body.value === '' ? 0 : parseMoney(body.value);
        }
      } else {
        if (body.pin === undefined) return err(403, 'override_required', 'شيل صنف من الفاتورة محتاج موافقة صاحب المحل.');
        if (body.pin !== PIN) return err(403, 'override_required', 'الرقم السري للموافقات غلط.');
        inv.lines = inv.lines.filter((x) => x !== l);
      }
      return { body: totals(inv) };
    }
    if (path === '/api/sales/discount') {
      const inv = open();
      const bps = body.kind === 'percent' && body.value !== '' ? Math.round(Number(body.value) * 100) : null;
      if (bps !== null && bps > 1000 && !owner) {
        if (body.pin === undefined) return err(403, 'override_required', 'خصم أكبر من 10% محتاج موافقة صاحب المحل.');
        if (body.pin !== PIN) return err(403, 'override_required', 'الرقم السري للموافقات غلط.');
      }
      inv.invoice_discount_bps = bps;
      inv.invoice_discount = bps === null ? (body.value === '' ? 0 : parseMoney(body.value)) : 0;
      return { body: totals(inv) };
    }
    if (path === '/api/sales/tier') {
      open().price_tier = body.tier;
      return { body: totals(open()) };
    }
    if (path === '/api/sales/details') {
      const inv = open();
      Object.assign(inv, { customer_name: body.customer_name, customer_phone: body.customer_phone, note: body.note });
      return { body: totals(inv) };
    }
    if (path === '/api/sales/customer') {
      const inv = open();
      const c = s.customers.find((x) => x.id === body.customer_id);
      Object.assign(inv, c ? { customer_id: c.id, customer_name: c.name, customer_phone: c.phone } : { customer_id: null });
      return { body: totals(inv) };
    }
    if (path === '/api/sales/held') return { body: s.held.map(summaryOf) };
    if (path === '/api/sales/hold') {
      if (!s.invoice) return err(409, 'conflict', 'مفيش فاتورة مفتوحة. امسح أول صنف الأول.');
      s.held.push(s.invoice);
      s.invoice = null;
      return { body: summaryOf(s.held.at(-1)) };
    }
    if (path === '/api/sales/reserve') {
      const inv = s.invoice;
      const d = parseMoney(body.deposit);
      if (!inv.customer_id && !inv.customer_name.trim()) return err(422, 'validation', 'الحجز لازم يكون باسم عميل. اختار العميل أو اكتب اسمه الأول.', [{ field: 'customer', message: 'الحجز لازم يكون باسم عميل. اختار العميل أو اكتب اسمه الأول.' }]);
      if (!d) return err(422, 'validation', 'اكتب العربون اللي العميل دفعه.', [{ field: 'deposit', message: 'اكتب العربون اللي العميل دفعه.' }]);
      inv.deposit += d;
      s.held.push(inv);
      s.invoice = null;
      return { body: summaryOf(inv) };
    }
    const held = /^\/api\/sales\/(\d+)\/(resume|cancel)$/.exec(path);
    if (held) {
      const id = Number(held[1]);
      if (held[2] === 'resume') {
        const h = s.held.find((x) => x.id === id);
        if (!h) return err(409, 'conflict', 'الفاتورة دي مش متعلّقة. يمكن حد رجّعها على جهاز تاني.');
        s.held = s.held.filter((x) => x !== h);
        if (s.invoice) s.held.push(s.invoice);
        s.invoice = h;
        return { body: totals(h) };
      }
      const inv = s.invoice?.id === id ? s.invoice : s.held.find((x) => x.id === id);
      if (!inv) return err(404, 'not_found', 'الفاتورة دي مش موجودة.');
      if (inv.deposit > 0 && !body.deposit_action) return err(422, 'validation', 'الفاتورة دي محجوزة بعربون: اختار ترجّعه للعميل كاش ولا المحل يحتفظ بيه.', [{ field: 'deposit_action', message: 'الفاتورة دي محجوزة بعربون: اختار ترجّعه للعميل كاش ولا المحل يحتفظ بيه.' }]);
      if (inv.lines.length && !owner) {
        if (body.pin === undefined) return err(403, 'override_required', `إلغاء الفاتورة رقم ${inv.number} محتاج موافقة صاحب المحل بالرقم السري.`);
        if (body.pin !== PIN) return err(403, 'override_required', 'الرقم السري للموافقات غلط.');
      }
      if (s.invoice === inv) s.invoice = null;
      s.held = s.held.filter((x) => x !== inv);
      return { body: { ...summaryOf(inv), status: 'cancelled' } };
    }
    if (path === '/api/sales/pay') return pay(body);
    if (path === '/api/sales/release-exchange') return err(409, 'conflict', 'مفيش استبدال على الفاتورة المفتوحة.');
    return undefined;
  }
  return { routes, state: s };
}
