/*
 * Extends the plain shop with an owner, a clerk and rows for stock tests, and with the queries
 * that check stock figures against each other. There are two ways to write stock: receive_batch
 * and sell_from_batches go through the stock code, while batch_row, sold and bought insert bare
 * rows. seq_ is shared by the generated names, SKUs and document numbers, so each kind rises with
 * gaps: in a new shop a first cashier_with takes 1, the next item T-2 and the next sale number 3.
 */
#include "testing/stock_shop.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/stock/stock.h"

namespace tarvo::testing {

namespace {
void check(const Status& st, const char* what) {
  if (!st) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(st.error()));
}
}  // namespace

// Shop's constructor has run by now, so the database is open. This owner is separate from the one
// Shop::owner() keeps: calling that on a StockShop adds a second owner row.
StockShop::StockShop() {
  owner_ = {add_user("صاحب المحل", "owner"), "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  cashier_ = {add_user("منى", "cashier"), "منى", Role::Cashier, "كاشير 1"};
}

std::int64_t StockShop::add_user(const std::string& name, const std::string& role) {
  check(db().exec("INSERT INTO users (name, role, created_at) VALUES (?1, ?2, ?3)", name, role,
                  time::now_rfc3339()),
        "user");
  return db().last_insert_rowid();
}

Actor StockShop::cashier_with(const std::string& permission) {
  std::string name = "كاشير " + std::to_string(++seq_);
  Actor a{add_user(name, "cashier"), name, Role::Cashier, "كاشير 2"};
  check(db().exec("INSERT INTO user_permission_overrides (user_id, permission, granted) "
                  "VALUES (?1, ?2, 1)",
                  a.user_id, permission),
        "grant");
  return a;
}

// name_key is the name as typed here, whereas add_supplier passes it through text::name_key.
std::int64_t StockShop::add_category(const std::string& name) {
  check(db().exec("INSERT INTO categories (name, name_key, created_at) VALUES (?1, ?1, ?2)", name,
                  time::now_rfc3339()),
        "category");
  return db().last_insert_rowid();
}

std::int64_t StockShop::add_brand(const std::string& name) {
  check(db().exec("INSERT INTO brands (name, name_key, created_at) VALUES (?1, ?1, ?2)", name,
                  time::now_rfc3339()),
        "brand");
  return db().last_insert_rowid();
}

std::int64_t StockShop::add_supplier(const std::string& name, const std::string& phone) {
  check(db().exec("INSERT INTO suppliers (name, name_key, phone, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?4)",
                  name, text::name_key(name), phone, time::now_rfc3339()),
        "supplier");
  return db().last_insert_rowid();
}

std::int64_t StockShop::item(const StockItem& s) {
  const std::string now = time::now_rfc3339();
  check(db().exec("INSERT INTO products (name, category_id, brand_id, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?4)",
                  s.product, s.category_id, s.brand_id, now),
        "product");
  std::int64_t product = db().last_insert_rowid();
  // value_or works out its argument even when a SKU is given, so seq_ rises for every item.
  std::string sku = s.sku.value_or("T-" + std::to_string(++seq_));
  // ?6 fills both cost columns. on_hand is not listed, so it starts at the column's default and
  // stock has to be received separately.
  check(db().exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                  "price_piasters, min_stock, active, cost_missing, price_cost_piasters, created_at, "
                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?6, ?11, ?11)",
                  product, s.shade, s.size, sku, s.barcode, s.cost, s.price, s.min_stock, s.active,
                  s.cost_missing, now),
        "variant");
  return db().last_insert_rowid();
}

std::int64_t StockShop::receive_batch(std::int64_t variant_id, std::int64_t qty,
                                      std::int64_t cost, std::optional<std::string> expiry,
                                      std::string received_at) {
  stock::NewBatch b;
  b.qty = qty;
  b.cost_piasters = cost;
  if (expiry) b.expiry = time::parse_date(*expiry);
  b.received_at = std::move(received_at);
  b.source = "receive";
  // Booked under the owner made in the constructor; a refusal becomes an exception with its
  // diagnostic.
  auto id = stock::insert_batch(db(), owner_, variant_id, b);
  if (!id) throw std::runtime_error("received batch: " + error::diagnostic(id.error()));
  return *id;
}

std::int64_t StockShop::batch_row(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                                  std::optional<std::string> expiry, std::string received_at,
                                  std::optional<std::int64_t> supplier_id) {
  check(db().exec("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
                  "expiry_date, received_at, source, supplier_id) VALUES (?1, ?2, ?2, ?3, ?4, ?5, "
                  "'receive', ?6)",
                  variant_id, qty, cost, expiry, received_at, supplier_id),
        "batch");
  return db().last_insert_rowid();
}

void StockShop::sold(std::int64_t variant_id, std::int64_t qty, const std::string& completed_at,
                     const std::string& kind, const std::string& status) {
  std::int64_t n = ++seq_;
  // Only a completed invoice gets completed_at; created_at takes the given time whatever the
  // status. The uuid and device differ for each invoice because they carry n.
  check(db().exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                  "created_by_name, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'x', ?7)",
                  "u-" + std::to_string(n), n, kind, status, "d-" + std::to_string(n), completed_at,
                  status == "completed" ? std::optional<std::string>(completed_at) : std::nullopt),
        "invoice");
  std::int64_t invoice = db().last_insert_rowid();
  // Has to stay the last insert: sell_from_batches reads this line's id from last_insert_rowid
  // right after the call.
  check(db().exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                  "description, qty, unit_price, list_price) VALUES (?1, 1, ?2, 'c', 'd', ?3, 100, 100)",
                  invoice, variant_id, qty),
        "line");
}

void StockShop::sell_from_batches(std::int64_t variant_id, std::int64_t qty) {
  sold(variant_id, qty, time::now_rfc3339());
  const std::int64_t line = db().last_insert_rowid();
  auto batches = stock::load_batches(db(), variant_id);
  if (!batches) throw std::runtime_error("batches: " + error::diagnostic(batches.error()));
  const auto plan = stock::plan_take(*batches, qty, time::today(), true);
  // The plan is checked before it is applied, so nothing is taken from the batches when they
  // cannot cover qty.
  if (plan.shortfall > 0) throw std::runtime_error("sell_from_batches: not enough stock");
  auto variant = products::get_variant(db(), variant_id);
  if (!variant) throw std::runtime_error("variant: " + error::diagnostic(variant.error()));
  auto took = stock::apply_take(db(), owner_, *variant, plan, stock::MovementKind::Sale, "sale",
                                "", "invoice:test");
  if (!took) throw std::runtime_error("take: " + error::diagnostic(took.error()));
  // One row for each source of the take: 5 units met by 3 from one batch and 2 from another give
  // two rows, each with its own unit cost.
  for (const auto& s : took->sources) {
    check(db().exec("INSERT INTO invoice_line_stock (line_id, batch_id, qty, unit_cost_piasters) "
                    "VALUES (?1, ?2, ?3, ?4)",
                    line, s.batch_id, s.qty, s.unit_cost_piasters),
          "line stock");
  }
}

// The purchase has header totals of 0 and no batch is written for it: it records only that the
// supplier sold the variant on that date.
void StockShop::bought(std::int64_t supplier_id, std::int64_t variant_id,
                       const std::string& invoice_date) {
  std::int64_t n = ++seq_;
  check(db().exec("INSERT INTO purchases (number, supplier_id, invoice_date, subtotal, total, "
                  "created_at, created_by_name, device) VALUES (?1, ?2, ?3, 0, 0, ?4, 'x', 'd')",
                  n, supplier_id, invoice_date, time::now_rfc3339()),
        "purchase");
  std::int64_t purchase = db().last_insert_rowid();
  check(db().exec("INSERT INTO purchase_lines (purchase_id, line_no, variant_id, qty, unit_cost, "
                  "net_total) VALUES (?1, 1, ?2, 1, 100, 100)",
                  purchase, variant_id),
        "purchase line");
}

std::int64_t StockShop::scalar(const std::string& sql) {
  auto r = db().one<std::int64_t>(sql);
  if (!r) throw std::runtime_error("scalar: " + error::diagnostic(r.error()));
  // No row reads as 0, so on_hand of an unknown variant is 0 and not an error.
  return r->value_or(0);
}

std::int64_t StockShop::count_rows(const std::string& sql) {
  // The text becomes a subquery, so it must be one SELECT without a closing semicolon.
  return scalar("SELECT count(*) FROM (" + sql + ")");
}

std::int64_t StockShop::on_hand(std::int64_t v) {
  return scalar("SELECT on_hand FROM variants WHERE id = " + std::to_string(v));
}
std::int64_t StockShop::movement_sum(std::int64_t v) {
  // SUM over no rows is NULL; COALESCE makes it 0 for a variant that never moved.
  return scalar("SELECT COALESCE(SUM(qty_delta), 0) FROM stock_movements WHERE variant_id = " +
                std::to_string(v));
}
std::int64_t StockShop::batch_sum(std::int64_t v) {
  return scalar("SELECT COALESCE(SUM(qty_remaining), 0) FROM batches WHERE variant_id = " +
                std::to_string(v));
}
std::int64_t StockShop::open_deficit(std::int64_t v) {
  return scalar("SELECT COALESCE(SUM(qty_open), 0) FROM stock_deficits WHERE variant_id = " +
                std::to_string(v));
}

// With 5 received and 7 sold, movements sum to -2, batches hold 0 and the open deficit is 2, so
// on_hand must be -2 both ways. EXPECT rather than ASSERT lets both comparisons report.
void StockShop::expect_stock_balanced(std::int64_t v) {
  EXPECT_EQ(on_hand(v), movement_sum(v)) << "variant " << v;
  EXPECT_EQ(on_hand(v), batch_sum(v) - open_deficit(v)) << "variant " << v;
}

LineBatches purchase_line_batches(Db& db, std::int64_t line_id) {
  LineBatches out;
  // Ordered by id so a test can compare the whole vector; a line without batches gives an empty
  // one.
  check(db.each("SELECT qty_received, qty_remaining, cost_piasters FROM batches WHERE "
                "purchase_line_id = ?1 ORDER BY id",
                [&](const Stmt& st) { out.emplace_back(st.i64(0), st.i64(1), st.i64(2)); }, line_id),
        "batches");
  return out;
}

}  // namespace tarvo::testing
