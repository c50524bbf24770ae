// The open invoice of one device, as the sales routes answer it, for the
// sell screen's browser tests. Removing a line asks for the owner's PIN 4321.
const CATALOGUE = {
  622100: { variant_id: 11, description: 'روج مات — أحمر', unit_price: 8500, buying: 5000 },
  622200: { variant_id: 12, description: 'كريم مرطب — 50 مل', unit_price: 12000, buying: 13000 },
};

export function fakeSales() {
  const s = { invoice: null, calls: [], nextLine: 1 };
  const err = (status, code, message) => ({ status, body: { error: { code, message } } });

  function totals(inv) {
    for (const l of inv.lines) {
      l.gross = l.qty * l.unit_price;
      l.net_total = l.gross - l.line_discount;
    }
    inv.subtotal = inv.lines.reduce((a, l) => a + l.gross, 0);
    inv.discount_total = inv.lines.reduce((a, l) => a + l.line_discount, 0);
    inv.total = inv.subtotal - inv.discount_total;
    inv.item_count = inv.lines.reduce((a, l) => a + l.qty, 0);
    return inv;
  }
  function open() {
    s.invoice ??= {
      id: 41, uuid: 'c0ffee', number: 1041, price_tier: 'retail', item_count: 0, subtotal: 0, discount_total: 0,
      invoice_discount: 0, invoice_discount_bps: null, deposit: 0, exchange_credit: 0, total: 0, customer_id: null,
      customer_name: '', customer_phone: '', note: '', lines: [],
    };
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

  async function routes(method, path, body) {
    if (!path.startsWith('/api/sales') && !path.startsWith('/api/products') && path !== '/api/shifts/current') return undefined;
    s.calls.push({ method, path, body });
    if (path === '/api/shifts/current') return { body: { shift: { opened_at: '2026-12-15T07:30:00Z' } } };
    if (path === '/api/products') return { body: { items: [{ variant_id: 11, product_name: 'روج مات', shade: 'أحمر', size: null, on_hand: 14, price: 8500 }], total: 1 } };
    if (path === '/api/sales/current') return { body: s.invoice };
    if (path === `/api/sales/41/profit`) {
      const inv = open();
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
    const line = /^\/api\/sales\/lines\/(\d+)\/(qty|remove)$/.exec(path);
    if (line) {
      const inv = open();
      const l = inv.lines.find((x) => x.id === Number(line[1]));
      if (!l) return err(404, 'not_found', 'السطر ده مش في الفاتورة.');
      if (line[2] === 'qty') l.qty = Number(body.qty);
      else {
        if (body.pin === undefined) return err(403, 'override_required', 'شيل صنف من الفاتورة محتاج موافقة صاحب المحل.');
        if (body.pin !== '4321') return err(403, 'override_required', 'الرقم السري للموافقات غلط.');
        inv.lines = inv.lines.filter((x) => x !== l);
      }
      return { body: totals(inv) };
    }
    if (path === '/api/sales/tier') {
      open().price_tier = body.tier;
      return { body: totals(open()) };
    }
    return undefined;
  }
  return { routes, state: s };
}
