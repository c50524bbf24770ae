// Schema versions 1 to 14 on real database files: soundness of a fresh
// database, the append-only ledgers, the constraints that keep bad rows out
// and the data steps that carry existing rows forward.
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/migrations.h"
#include "core/store/sqlite.h"
#include "testing/temp_dir.h"

namespace tarvo {
namespace early_versions_test {

using error::diagnostic;

// Last version these tests treat as early. It also guards the index loop over the list of names
// below, so this number and that list's 14 entries must change together.
constexpr std::int64_t kEarlyLast = 14;

// A database file in a temp folder of its own, configured as the program
// configures its connection, at user_version 0.
class TempDb {
 public:
  // Reports failure by throwing, because gtest's fatal assertions return from the enclosing
  // function and cannot be used in a constructor. The exception ends the test with the diagnostic
  // as its message.
  TempDb() {
    // The folder is new, so the CREATE flag is what makes the file. An empty SQLite file reads as
    // user_version 0, which makes the runner start at version 1.
    auto db = Db::open((dir_ / "tarvo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) throw std::runtime_error(diagnostic(db.error()));
    db_ = std::move(*db);
    // Configured only after the move, on the connection the tests go on using. SQLite keeps
    // foreign key enforcement per connection and normally starts with it off, so the cases about
    // absent parents and rows still in use depend on this call.
    must(db::configure(db_));
  }
  Db& db() { return db_; }

  // Turns a failed Status into an exception, so that setup which did not work ends the test at
  // once. Unlike ASSERT_TRUE it works in constructors and also stops the caller when used inside a
  // helper.
  static void must(const Status& st) {
    if (!st) throw std::runtime_error(diagnostic(st.error()));
  }

 private:
  // Declared before db_ on purpose. Members are destroyed in reverse order, so the connection
  // closes before the folder's destructor runs, and the path is ready when the constructor opens
  // the file.
  testing::TempDir dir_;
  Db db_;
};

std::int64_t user_version(Db& db) {
  return db.one<std::int64_t>("PRAGMA user_version").value().value_or(-1);
}

// Steps the database up to `target` and proves it arrived. run_to alone is not proof: on a
// database at version 5, run_to(db, 4) skips versions 1 to 5, stops at 6 and reports success with
// the version still 5. Calls within a test must therefore go upwards.
void migrate(Db& db, std::int64_t target) {
  TempDb::must(migrations::run_to(db, target));
  // A failure here leaves only this helper; the calling test carries on, though it is already
  // marked as failed.
  ASSERT_EQ(user_version(db), target);
}

// Despite its name it reads the first value of any integer query, such as a single column or a
// sum. No value gives -1, which differs from every number the tests expect.
std::int64_t count(Db& db, const std::string& sql) {
  return db.one<std::int64_t>(sql).value().value_or(-1);
}

// Returns a query error as text instead of throwing, so a failed comparison prints SQLite's own
// message beside the expected string. No value becomes the word NULL, which the tests use as the
// expected result for an absent row.
std::string text(Db& db, const std::string& sql) {
  auto r = db.one<std::string>(sql);
  if (!r) return "error: " + diagnostic(r.error());
  return r->value_or("NULL");
}

// Both checks are needed because integrity_check does not look at foreign keys. The second query
// gives one row per broken reference. The runner counts these only around a rebuild and compares
// before with after, while here the number must be zero outright.
void expect_sound(Db& db) {
  EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// The SQL quotes are part of the text, so the constant is spliced into a script as a finished
// literal and must not be quoted again.
constexpr const char* kAt = "'2026-12-01T10:00:00.000Z'";

// A user, a category, a brand, one product with one variant and one batch,
// and the batch's movement: enough parents for every later table.
void seed_catalogue(Db& db) {
  // Parents come before children because foreign keys are checked as each statement ends. The ids
  // are explicit so that later rows can refer to 1. The stock figures agree with each other: 10 on
  // hand, 10 left in the batch and a movement of +10. Tests call this at versions 4, 5, 6, 9 and
  // 14, so it may name only columns that exist in all of them. The std::string around the first
  // piece is what lets the following + join plain literals.
  TempDb::must(db.exec_script(std::string(R"sql(
    INSERT INTO users (id, name, role, created_at) VALUES (1, 'المالك', 'owner', )sql") + kAt + R"sql();
    INSERT INTO categories (id, name, name_key, created_at) VALUES (1, 'شامبو', 'شامبو', )sql" + kAt + R"sql();
    INSERT INTO brands (id, name, name_key, created_at) VALUES (1, 'نيفيا', 'نيفيا', )sql" + kAt + R"sql();
    INSERT INTO products (id, name, category_id, brand_id, created_at, updated_at)
      VALUES (1, 'شامبو نيفيا', 1, 1, )sql" + kAt + ", " + kAt + R"sql();
    INSERT INTO variants (id, product_id, sku, barcode, cost_piasters, price_piasters, on_hand, created_at, updated_at)
      VALUES (1, 1, 'TZ-000001', '6221234567890', 4000, 5500, 10, )sql" + kAt + ", " + kAt + R"sql();
    INSERT INTO batches (id, variant_id, qty_received, qty_remaining, cost_piasters, expiry_date, received_at, source)
      VALUES (1, 1, 10, 10, 4000, '2027-06-30', )sql" + kAt + R"sql(, 'receive');
    INSERT INTO stock_movements (id, at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind, user_id, user_name, device)
      VALUES (1, )sql" + kAt + R"sql(, 1, 1, 10, 4000, 'receive', 1, 'المالك', 'الجهاز الرئيسي');
  )sql"));
}

// A shift with one completed sale of one line paid in cash.
void seed_sale(Db& db) {
  // Needs seed_catalogue first, for user 1 and variant 1. One amount, 5500, runs through line,
  // subtotal, total and payment. The shift is left open and invoice number 1 is taken, and some
  // row cases rely on both. completed_by is not set because this also runs at versions 4 to 6 and
  // that column is filled by version 7.
  TempDb::must(db.exec_script(std::string(R"sql(
    INSERT INTO shifts (id, device, opened_at, opened_by, opening_float)
      VALUES (1, 'الجهاز الرئيسي', )sql") + kAt + R"sql(, 'المالك', 50000);
    INSERT INTO invoices (id, uuid, number, kind, status, device, shift_id, created_at, created_by, created_by_name, completed_at, completed_by_name, subtotal, total, paid_total)
      VALUES (1, 'u-1', 1, 'sale', 'completed', 'الجهاز الرئيسي', 1, )sql" + kAt + ", 1, 'المالك', " + kAt + R"sql(, 'المالك', 5500, 5500, 5500);
    INSERT INTO invoice_lines (id, invoice_id, line_no, variant_id, item_code, description, qty, unit_price, list_price, net_total)
      VALUES (1, 1, 1, 1, '6221234567890', 'شامبو نيفيا', 1, 5500, 5500, 5500);
    INSERT INTO payments (invoice_id, method, amount, created_at) VALUES (1, 'cash', 5500, )sql" + kAt + R"sql();
  )sql"));
}

TEST(EarlyVersions, ScriptsAreNumberedInOrderWithoutTransactionsOrMarker) {
  const auto& all = migrations::all();
  // Fatal, because the loop below indexes the list without a bounds check.
  ASSERT_GE(all.size(), static_cast<std::size_t>(kEarlyLast));
  // Position i holds the name of version i + 1, so "users_auth" at index 6 is version 7. The order
  // is the order in which the versions run.
  const std::vector<std::string_view> names = {
      "foundation",      "products_stock", "sales",   "lan_devices",   "customers_suppliers",
      "opening_balances", "users_auth",    "drawer_handover", "reports", "goods_receipts",
      "backups",         "",               "cloud_backup", "setup"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Prints the version number with a failure, not the zero-based index.
    SCOPED_TRACE(i + 1);
    // The runner leaves its loop at the first version above the target. With a list of 1, 3, 2 and
    // a target of 2 it would stop at 3 and never reach 2, so the numbering has to rise without
    // gaps or swaps.
    EXPECT_EQ(all[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(all[i].name, names[i]);
    // Without the marker a script runs with foreign keys as the connection has them, and the
    // runner makes no count of broken references. That holds for version 5 too, although it
    // replaces the returned_items table; its own test checks the outcome.
    EXPECT_EQ(migrations::is_rebuild(all[i]), false);
    // The runner owns the transaction; a script's own COMMIT would end it early.
    EXPECT_EQ(all[i].sql.find("COMMIT"), std::string_view::npos);
    // Both searches cover the whole text, SQL comments included, so an early script may not even
    // mention these words in capitals.
    EXPECT_EQ(all[i].sql.find("SAVEPOINT"), std::string_view::npos);
  }
}

// Goes through run_to, which does not run the open scripts, so what is inspected here comes from
// the numbered versions alone.
TEST(EarlyVersions, FreshDatabaseIsSoundStrictAndEmpty) {
  TempDb t;
  migrate(t.db(), kEarlyLast);
  expect_sound(t.db());
  // Every table checks its declared column types (the search index's
  // virtual table and its shadow tables cannot be STRICT).
  EXPECT_EQ(count(t.db(),
                  "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' "
                  "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'variants_search%' "
                  "AND strict = 0"),
            0);
  // The list is exact, so an added table, a dropped one or a temporary table left behind by a
  // rebuild all fail here. The inner SELECT sorts the names before group_concat joins them. The
  // search index's shadow tables are listed because SQLite stores them as ordinary tables.
  EXPECT_EQ(text(t.db(),
                 "SELECT group_concat(name, ' ') FROM (SELECT name FROM pragma_table_list "
                 "WHERE schema = 'main' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "api_idempotency audit_log backup_keys backups batch_cost_changes batches brands "
            "categories cloud_state credit_allocations customer_credits customers deficit_fills "
            "devices drawer_counts goods_receipt_lines goods_receipts invoice_line_stock "
            "invoice_lines invoices opening_allocations opening_balances owner_keys pairing_codes "
            "payments price_history products purchase_lines purchases request_keys returned_items "
            "sale_removals settings shifts shop_profile stock_count_lines stock_counts "
            "stock_deficits stock_movements supplier_payments supplier_return_lines "
            "supplier_returns suppliers test_sales user_permission_overrides users variants "
            "variants_search variants_search_config variants_search_data variants_search_docsize "
            "variants_search_idx");
  // No early version seeds a row into a new, empty shop.
  EXPECT_EQ(count(t.db(), "SELECT count(*) FROM settings"), 0);
  // Users must be empty as well as settings: the first owner is not created by a script. For
  // settings this matches version 14, which writes its key only for a shop that already has data.
  EXPECT_EQ(count(t.db(), "SELECT count(*) FROM users"), 0);
}

// Tries to change and to delete rows in both ledgers, then confirms that the rows are as they
// were.
TEST(EarlyVersions, LedgersAreAppendOnly) {
  TempDb t;
  migrate(t.db(), kEarlyLast);
  seed_catalogue(t.db());
  // The ledger needs a row before the attempts. SQLite triggers fire once per affected row, so an
  // UPDATE or DELETE on an empty table would touch nothing and succeed. The movement ledger
  // already has its row from seed_catalogue.
  TempDb::must(t.db().exec_script(std::string(
      "INSERT INTO audit_log (at, user_id, user_name, device, action) VALUES (") + kAt +
      ", 1, 'المالك', 'الجهاز الرئيسي', 'shop.update')"));
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"UPDATE audit_log SET details = '{\"x\":1}'", "audit_log is append-only"},
      {"DELETE FROM audit_log", "audit_log is append-only"},
      {"UPDATE stock_movements SET qty_delta = 5", "stock_movements is append-only"},
      {"DELETE FROM stock_movements WHERE id = 1", "stock_movements is append-only"},
  };
  // No transaction is opened here, so a statement that got through would commit and show in the
  // final counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = t.db().exec_script(c.sql);
    ASSERT_FALSE(r);
    // The message is compared so that a refusal for another reason, such as a misspelt column or a
    // foreign key, does not count as the ledger's own rule.
    EXPECT_NE(diagnostic(r.error()).find(c.message), std::string::npos) << diagnostic(r.error());
  }
  EXPECT_EQ(count(t.db(), "SELECT count(*) FROM audit_log"), 1);
  // The attempted update would have left 5 here, and the attempted delete would have given -1.
  EXPECT_EQ(count(t.db(), "SELECT qty_delta FROM stock_movements WHERE id = 1"), 10);
}

// Each case runs in its own transaction that is rolled back, on a database
// seeded with a catalogue and one sale. `ok` says whether SQLite must take it.
struct RowCase {
  // Printed with a failure, so it has to tell the case apart from its neighbours.
  const char* what;
  // May hold several statements. Rows they add are visible to the later statements of the same
  // case and to no other case.
  const char* sql;
  // True means the whole script must succeed. False means a constraint must stop it, at whichever
  // statement, so the preparing statements in front of the intended one have to be valid
  // themselves.
  bool ok;
};

// Many cases lean on seeded values: 11 remaining is too much because the batch received 10,
// invoice number 1 and the first sku are taken, and the seeded shift is still open on its device.
// Several come in pairs that pin a rule from both sides: a second open shift is refused, but
// accepted once the first has closed. Two variants without a barcode are accepted because a UNIQUE
// index treats NULLs as distinct, while two equal barcodes collide. The tax limit is 10000 basis
// points, so 10001 is the first value beyond it.
const RowCase kRowCases[] = {
    {"a second shop profile row", "INSERT INTO shop_profile (id, name, updated_at) VALUES (1, 'أ', 'x'); "
                                   "INSERT INTO shop_profile (id, name, updated_at) VALUES (2, 'ب', 'x')", false},
    {"tax rate above 100%", "INSERT INTO shop_profile (id, name, tax_rate_bps, updated_at) VALUES (1, 'أ', 10001, 'x')", false},
    {"unknown role", "INSERT INTO users (name, role, created_at) VALUES ('س', 'manager', 'x')", false},
    {"flag outside 0 and 1", "INSERT INTO users (name, role, active, created_at) VALUES ('س', 'cashier', 2, 'x')", false},
    {"text in an integer column", "INSERT INTO users (name, role, active, created_at) VALUES ('س', 'cashier', 'yes', 'x')", false},
    {"override of a missing user", "INSERT INTO user_permission_overrides VALUES (99, 'sell', 1)", false},
    {"deleting a user takes the overrides",
     "INSERT INTO users (id, name, role, created_at) VALUES (5, 'كاشير', 'cashier', 'x'); "
     "INSERT INTO user_permission_overrides VALUES (5, 'sell', 0); DELETE FROM users WHERE id = 5", true},
    {"two spellings of one category name key",
     "INSERT INTO categories (name, name_key, created_at) VALUES ('شامپو', 'شامبو', 'x')", false},
    {"deleting a category still in use", "DELETE FROM categories WHERE id = 1", false},
    {"deleting a variant with stock rows", "DELETE FROM variants WHERE id = 1", false},
    {"a second variant with the same sku",
     "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, updated_at) "
     "VALUES (1, 'TZ-000001', 0, 0, 'x', 'x')", false},
    {"a second variant with the same barcode",
     "INSERT INTO variants (product_id, sku, barcode, cost_piasters, price_piasters, created_at, updated_at) "
     "VALUES (1, 'TZ-000002', '6221234567890', 0, 0, 'x', 'x')", false},
    {"two variants without barcode",
     "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, updated_at) VALUES (1, 'A', 0, 0, 'x', 'x'); "
     "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, updated_at) VALUES (1, 'B', 0, 0, 'x', 'x')", true},
    {"two variants with the empty barcode",
     "INSERT INTO variants (product_id, sku, barcode, cost_piasters, price_piasters, created_at, updated_at) VALUES (1, 'A', '', 0, 0, 'x', 'x'); "
     "INSERT INTO variants (product_id, sku, barcode, cost_piasters, price_piasters, created_at, updated_at) VALUES (1, 'B', '', 0, 0, 'x', 'x')", false},
    {"negative price", "UPDATE variants SET price_piasters = -1", false},
    {"on hand below zero", "UPDATE variants SET on_hand = -3", true},
    {"batch remaining above received", "UPDATE batches SET qty_remaining = 11", false},
    {"batch remaining below zero", "UPDATE batches SET qty_remaining = -1", false},
    {"batch of unknown source", "UPDATE batches SET source = 'gift'", false},
    {"movement of zero",
     "INSERT INTO stock_movements (at, variant_id, qty_delta, unit_cost_piasters, kind, user_name, device) "
     "VALUES ('x', 1, 0, 0, 'adjust', 'س', 'د')", false},
    {"movement of unknown kind",
     "INSERT INTO stock_movements (at, variant_id, qty_delta, unit_cost_piasters, kind, user_name, device) "
     "VALUES ('x', 1, 1, 0, 'gift', 'س', 'د')", false},
    {"negative counted quantity",
     "INSERT INTO stock_counts (id, status, created_at, created_by) VALUES (1, 'open', 'x', 'س'); "
     "INSERT INTO stock_count_lines VALUES (1, 1, 10, -1)", false},
    {"deficit open above its quantity",
     "INSERT INTO stock_deficits (movement_id, variant_id, qty, qty_open, unit_cost_piasters, created_at) "
     "VALUES (1, 1, 2, 3, 0, 'x')", false},
    {"deleting a deficit that was filled",
     "INSERT INTO stock_deficits (id, movement_id, variant_id, qty, qty_open, unit_cost_piasters, created_at) "
     "VALUES (1, 1, 1, 2, 0, 0, 'x'); INSERT INTO deficit_fills (deficit_id, batch_id, qty, unit_cost_piasters, at) "
     "VALUES (1, 1, 2, 4000, 'x'); DELETE FROM stock_deficits WHERE id = 1", false},
    {"a second open shift on a device",
     "INSERT INTO shifts (device, opened_at, opened_by, opening_float) VALUES ('الجهاز الرئيسي', 'x', 'س', 0)", false},
    {"a new shift once the old one closed",
     "UPDATE shifts SET closed_at = 'x'; "
     "INSERT INTO shifts (device, opened_at, opened_by, opening_float) VALUES ('الجهاز الرئيسي', 'x', 'س', 0)", true},
    {"a second open invoice on a device",
     "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) VALUES ('a', 2, 'sale', 'open', 'د', 'x', 'س'); "
     "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) VALUES ('b', 3, 'sale', 'open', 'د', 'x', 'س')", false},
    {"a new open invoice once the old one is held",
     "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) VALUES ('a', 2, 'sale', 'held', 'د', 'x', 'س'); "
     "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) VALUES ('b', 3, 'sale', 'open', 'د', 'x', 'س')", true},
    {"a reused invoice number",
     "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) VALUES ('a', 1, 'sale', 'held', 'د', 'x', 'س')", false},
    {"payment of zero", "INSERT INTO payments (invoice_id, method, amount, created_at) VALUES (1, 'cash', 0, 'x')", false},
    {"payment by an unknown method", "INSERT INTO payments (invoice_id, method, amount, created_at) VALUES (1, 'cheque', 1, 'x')", false},
    {"return line of a missing sold line",
     "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, unit_price, list_price, source_line_id) "
     "VALUES (1, 2, 1, 'c', 'd', 1, 0, 0, 99)", false},
    {"sale removal of zero units",
     "INSERT INTO sale_removals (invoice_id, variant_id, description, kind, qty, unit_price, value, user_name, device, approved_by, via_pin, at) "
     "VALUES (1, 1, 'd', 'line_removed', 0, 0, 0, 'س', 'د', '', 0, 'x')", false},
    {"two active devices with one name",
     "INSERT INTO devices (name, user_id, created_at) VALUES ('تابلت', 1, 'x'); "
     "INSERT INTO devices (name, user_id, created_at) VALUES ('تابلت', 1, 'x')", false},
    {"a revoked device's name given again",
     "INSERT INTO devices (name, user_id, created_at, revoked_at) VALUES ('تابلت', 1, 'x', 'x'); "
     "INSERT INTO devices (name, user_id, created_at) VALUES ('تابلت', 1, 'x')", true},
    {"paper width of 72 mm", "INSERT INTO devices (name, user_id, created_at, paper_mm) VALUES ('تابلت', 1, 'x', 72)", false},
    {"request key without a key", "INSERT INTO request_keys (key, kind, invoice_id, created_at) VALUES (NULL, 'pay', 1, 'x')", false},
    {"a second customer with one phone",
     "INSERT INTO customers (name, phone, created_at, updated_at) VALUES ('أ', '01012345678', 'x', 'x'); "
     "INSERT INTO customers (name, phone, created_at, updated_at) VALUES ('ب', '01012345678', 'x', 'x')", false},
    {"negative credit limit", "INSERT INTO customers (name, phone, credit_limit, created_at, updated_at) VALUES ('أ', '0', -1, 'x', 'x')", false},
    {"customer return credit without a method",
     "INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES (1, 'أ', '0', 'x', 'x'); "
     "INSERT INTO customer_credits (customer_id, kind, amount, device, user_name, created_at) VALUES (1, 'return', 100, 'د', 'س', 'x')", true},
    {"customer credit paid by 'credit'",
     "INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES (1, 'أ', '0', 'x', 'x'); "
     "INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, created_at) VALUES (1, 'payment', 100, 'credit', 'د', 'س', 'x')", false},
    {"customer credit paid by 'exchange'",
     "INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES (1, 'أ', '0', 'x', 'x'); "
     "INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, created_at) VALUES (1, 'payment', 100, 'exchange', 'د', 'س', 'x')", false},
    {"a second supplier with one name key",
     "INSERT INTO suppliers (name, name_key, created_at, updated_at) VALUES ('أ', 'ا', 'x', 'x'); "
     "INSERT INTO suppliers (name, name_key, created_at, updated_at) VALUES ('إ', 'ا', 'x', 'x')", false},
    {"supplier payment from an unknown source",
     "INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES (1, 'أ', 'ا', 'x', 'x'); "
     "INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, created_at) VALUES (1, 100, 'bank', 'د', 'س', 'x')", false},
    {"returned goods sent back to the supplier",
     "INSERT INTO returned_items (return_line_id, variant_id, qty, unit_cost_piasters, reason, status, created_at) "
     "VALUES (1, 1, 1, 4000, 'no_batch', 'supplier_returned', 'x')", true},
    {"opening balance of both a customer and a supplier",
     "INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES (1, 'أ', '0', 'x', 'x'); "
     "INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES (1, 'أ', 'ا', 'x', 'x'); "
     "INSERT INTO opening_balances (customer_id, supplier_id, amount, as_of, at, created_at, user_name) VALUES (1, 1, 100, 'd', 'x', 'x', 'س')", false},
    {"opening balance of neither party",
     "INSERT INTO opening_balances (amount, as_of, at, created_at, user_name) VALUES (100, 'd', 'x', 'x', 'س')", false},
    {"opening balance of zero",
     "INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES (1, 'أ', '0', 'x', 'x'); "
     "INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name) VALUES (1, 0, 'd', 'x', 'x', 'س')", false},
    {"a second owner key envelope",
     "INSERT INTO owner_keys (id, password_salt, data_key_password, recovery_salt, data_key_recovery, created_at, updated_at) "
     "VALUES (2, x'00', x'00', x'00', x'00', 'x', 'x')", false},
    {"a second backup key pair", "INSERT INTO backup_keys (id, public_key, private_key_wrapped, created_at) VALUES (2, x'00', x'00', 'x')", false},
    {"a second online backup state", "INSERT INTO cloud_state (id) VALUES (2)", false},
    {"goods receipt line of zero units",
     "INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES (1, 'أ', 'ا', 'x', 'x'); "
     "INSERT INTO goods_receipts (id, number, supplier_id, received_at, user_name, device) VALUES (1, 1, 1, 'x', 'س', 'د'); "
     "INSERT INTO goods_receipt_lines (receipt_id, line_no, variant_id, qty) VALUES (1, 1, 1, 0)", false},
    {"drawer count with negative counted cash",
     "INSERT INTO drawer_counts (shift_id, kind, at, holder_name, counted_by_name, expected_cash, counted_cash, variance) "
     "VALUES (1, 'handover', 'x', 'س', 'س', 100, -1, -101)", false},
    {"batch cost change for an unknown reason",
     "INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, at, user_name) VALUES (1, 0, 1, 'guess', 'x', 'س')", false},
    {"backup of an unknown kind",
     "INSERT INTO backups (kind, started_at, finished_at, status, folder) VALUES ('hourly', 'x', 'x', 'ok', '/b')", false},
};

// Seeds once and runs every case against that same state, which works only because each case is
// undone before the next one starts.
TEST(EarlyVersions, ConstraintsRefuseBadRows) {
  TempDb t;
  migrate(t.db(), kEarlyLast);
  seed_catalogue(t.db());
  seed_sale(t.db());
  for (const auto& c : kRowCases) {
    SCOPED_TRACE(c.what);
    // Never committed: the rollback comes when tx goes out of scope at the end of the iteration.
    // Without it the cases would collide, since several insert a customer or supplier with id 1.
    auto tx = t.db().begin();
    // Must be fatal. With no transaction open, each statement of the case would commit by itself
    // and spoil the cases after it.
    ASSERT_TRUE(tx);
    auto r = t.db().exec_script(c.sql);
    if (c.ok) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that succeeded.
      EXPECT_TRUE(r) << diagnostic(r.error());
    } else {
      // Fatal because the next check reads the error, which exists only if the script failed. A
      // bad row that is accepted therefore ends the whole test, not just this case.
      ASSERT_FALSE(r);
      // A typo in the case must not pass for a refusal.
      EXPECT_TRUE(is_constraint(r.error())) << diagnostic(r.error());
    }
  }
  // Only the seed should be left by now, so this also shows that the rollbacks left the file
  // intact.
  expect_sound(t.db());
}

// Checks the data step that works out has_expiry from the batches a product already has.
TEST(EarlyVersions, Version5MarksProductsWithDatedBatches) {
  TempDb t;
  migrate(t.db(), 4);
  seed_catalogue(t.db());  // product 1: a batch with an expiry date
  // Variant 4 gives product 1 an undated, used-up batch beside its dated one. One dated batch
  // under any variant must be enough, so a step that looked at just one variant, or asked for all
  // batches to be dated, could get product 1 wrong.
  TempDb::must(t.db().exec_script(R"sql(
    INSERT INTO products (id, name, created_at, updated_at) VALUES (2, 'مشط', 'x', 'x'), (3, 'فرشاة', 'x', 'x');
    INSERT INTO variants (id, product_id, sku, cost_piasters, price_piasters, created_at, updated_at)
      VALUES (2, 2, 'TZ-000002', 100, 200, 'x', 'x'), (3, 3, 'TZ-000003', 100, 200, 'x', 'x'),
             (4, 1, 'TZ-000004', 100, 200, 'x', 'x');
    INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
      VALUES (2, 5, 5, 100, 'x', 'receive'), (4, 5, 0, 100, 'x', 'receive');
  )sql"));
  // The database is at 4, so this runs version 5 alone, on rows written under the older schema.
  migrate(t.db(), 5);
  // 1: dated batch (beside an undated one); 2: only undated batches; 3: no batch.
  EXPECT_EQ(text(t.db(), "SELECT group_concat(id || ':' || has_expiry, ' ') FROM "
                         "(SELECT id, has_expiry FROM products ORDER BY id)"),
            "1:1 2:0 3:0");
  expect_sound(t.db());
}

// Version 5 replaces the returned_items table, so the rows have to be copied, the index made again
// and references to the table kept working.
TEST(EarlyVersions, Version5RebuildKeepsReturnedItemsAndTheirIds) {
  TempDb t;
  migrate(t.db(), 4);
  seed_catalogue(t.db());
  seed_sale(t.db());
  // Ids 7 and 9 neither start at 1 nor follow each other, so a copy that numbered the rows afresh
  // would show up. One row is pending with its decision fields unset, the other is decided and has
  // no batch, which covers both the filled and the NULL form of those columns.
  TempDb::must(t.db().exec_script(R"sql(
    INSERT INTO invoices (id, uuid, number, kind, status, device, created_at, created_by_name, reference_invoice_id)
      VALUES (2, 'u-2', 2, 'return', 'completed', 'الجهاز الرئيسي', 'x', 'المالك', 1);
    INSERT INTO invoice_lines (id, invoice_id, line_no, variant_id, item_code, description, qty, unit_price, list_price, source_line_id)
      VALUES (2, 2, 1, 1, 'c', 'd', 1, 5500, 5500, 1);
    INSERT INTO returned_items (id, return_line_id, variant_id, batch_id, qty, unit_cost_piasters, reason, status, created_at, decided_at, decided_by, decision_note)
      VALUES (7, 2, 1, 1, 1, 4000, 'expired_batch', 'pending', 'x', NULL, NULL, ''),
             (9, 2, 1, NULL, 2, 3900, 'no_batch', 'disposed', 'x', 'y', 'المالك', 'تالف');
  )sql"));
  // The ifnull calls matter: joining NULL with || gives NULL, and group_concat skips NULLs, so the
  // row would vanish from both dumps unnoticed. Row 9 starts as 9|2|-|2|3900|no_batch|disposed.
  // The inner ORDER BY keeps the two dumps comparable even if the rows are stored in another
  // order.
  const std::string dump_sql =
      "SELECT group_concat(id || '|' || return_line_id || '|' || ifnull(batch_id, '-') || '|' || qty || '|' || "
      "unit_cost_piasters || '|' || reason || '|' || status || '|' || ifnull(decided_by, '-') || '|' || decision_note, ';') "
      "FROM (SELECT * FROM returned_items ORDER BY id)";
  const std::string before = text(t.db(), dump_sql);
  migrate(t.db(), 5);
  EXPECT_EQ(text(t.db(), dump_sql), before);
  // Dropping a table drops its indexes with it, so this one exists only if the script created it
  // again on the new table.
  EXPECT_EQ(count(t.db(), "SELECT count(*) FROM sqlite_schema WHERE name = 'returned_items_pending'"), 1);
  // The working table must have taken over the final name, not stayed beside it.
  EXPECT_EQ(count(t.db(), "SELECT count(*) FROM sqlite_schema WHERE name = 'returned_items_new'"), 0);
  // The kept ids are what supplier return lines point to.
  TempDb::must(t.db().exec_script(R"sql(
    INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES (1, 'أ', 'ا', 'x', 'x');
    INSERT INTO supplier_returns (id, number, supplier_id, total, created_at, created_by_name, device) VALUES (1, 1, 1, 4000, 'x', 'س', 'د');
    INSERT INTO supplier_return_lines (return_id, variant_id, returned_item_id, qty, unit_cost, total) VALUES (1, 1, 7, 1, 4000, 4000);
    UPDATE returned_items SET status = 'supplier_returned' WHERE id = 7;
  )sql"));
  // Covers the new supplier return line, which points to row 7, after that row took the status
  // supplier_returned.
  expect_sound(t.db());
}

// Checks how version 7 fills completed_by for invoices that were there before it.
TEST(EarlyVersions, Version7CompletedByFollowsCreatorOfCompletedSalesOnly) {
  TempDb t;
  migrate(t.db(), 6);
  seed_catalogue(t.db());
  seed_sale(t.db());  // invoice 1, completed, created by user 1
  // Invoices 2 to 5 are all sales with a known creator and differ in status, so the status alone
  // decides between them. Invoice 6 is a completed return with no creator recorded.
  TempDb::must(t.db().exec_script(R"sql(
    INSERT INTO users (id, name, role, created_at) VALUES (2, 'كاشير', 'cashier', 'x');
    INSERT INTO invoices (id, uuid, number, kind, status, device, created_at, created_by, created_by_name, completed_at, cancelled_at)
      VALUES (2, 'u-2', 2, 'sale', 'completed', 'تابلت', 'x', 2, 'كاشير', 'y', NULL),
             (3, 'u-3', 3, 'sale', 'open', 'تابلت ٢', 'x', 2, 'كاشير', NULL, NULL),
             (4, 'u-4', 4, 'sale', 'held', 'تابلت', 'x', 1, 'المالك', NULL, NULL),
             (5, 'u-5', 5, 'sale', 'cancelled', 'تابلت', 'x', 2, 'كاشير', NULL, 'z'),
             (6, 'u-6', 6, 'return', 'completed', 'تابلت', 'x', NULL, 'قديم', 'y', NULL);
  )sql"));
  migrate(t.db(), 7);
  // Invoices 1 and 2 take their creators, users 1 and 2. The open, held and cancelled sales stay
  // NULL although they have a creator, and so does the return. The dash keeps NULL rows visible in
  // the joined text.
  EXPECT_EQ(text(t.db(), "SELECT group_concat(id || ':' || ifnull(completed_by, '-'), ' ') FROM "
                         "(SELECT id, completed_by FROM invoices ORDER BY id)"),
            "1:1 2:2 3:- 4:- 5:- 6:-");
  // The lockout columns start clear for existing users.
  EXPECT_EQ(text(t.db(), "SELECT group_concat(failed_attempts || ifnull(locked_until, '-'), ' ') FROM users"), "0- 0-");
  expect_sound(t.db());
}

// Rows from before version 10 must not turn up as provisional or as lacking a cost, since nothing
// about them is waiting to be confirmed.
TEST(EarlyVersions, Version10LeavesExistingBatchesAndVariantsConfirmed) {
  TempDb t;
  migrate(t.db(), 9);
  seed_catalogue(t.db());
  migrate(t.db(), 10);
  // The closing slash makes an empty batch_no visible. A NULL batch_no would turn the whole
  // expression into NULL and fail the comparison.
  EXPECT_EQ(text(t.db(), "SELECT provisional || '/' || batch_no || '/' FROM batches"), "0//");
  EXPECT_EQ(count(t.db(), "SELECT cost_missing FROM variants"), 0);
  expect_sound(t.db());
}

TEST(EarlyVersions, PendingGoodsReceiptsIndexHoldsOnlyUncompleted) {
  TempDb t;
  migrate(t.db(), kEarlyLast);
  seed_catalogue(t.db());
  // The purchase is inserted before the receipts because receipt 2 refers to it. Receipts 1 and 3
  // have none and count as pending; 3 arrived at 07:00 and 1 at 09:00, so reading by received_at
  // gives 3 before 1, the reverse of their ids.
  TempDb::must(t.db().exec_script(R"sql(
    INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES (1, 'أ', 'ا', 'x', 'x');
    INSERT INTO purchases (id, number, supplier_id, invoice_date, subtotal, total, created_at, created_by_name, device)
      VALUES (1, 1, 1, '2026-12-01', 100, 100, 'x', 'س', 'د');
    INSERT INTO goods_receipts (id, number, supplier_id, received_at, user_name, device, purchase_id, completed_at)
      VALUES (1, 1, 1, '2026-12-01T09:00:00.000Z', 'س', 'د', NULL, NULL),
             (2, 2, 1, '2026-12-01T08:00:00.000Z', 'س', 'د', 1, 'y'),
             (3, 3, 1, '2026-12-01T07:00:00.000Z', 'س', 'د', NULL, NULL);
  )sql"));
  // INDEXED BY fails to plan unless the index's own condition covers the query.
  EXPECT_EQ(text(t.db(), "SELECT group_concat(id, ' ') FROM (SELECT id FROM goods_receipts "
                         "INDEXED BY goods_receipts_pending WHERE purchase_id IS NULL ORDER BY received_at)"),
            "3 1");
}

TEST(EarlyVersions, Version12ChangesNoTable) {
  TempDb t;
  migrate(t.db(), 11);
  // sqlite_schema also holds indexes, triggers and views, so the comparison covers more than
  // tables. Indexes that SQLite makes by itself have no SQL text and are skipped by group_concat.
  const std::string schema_sql = "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_schema ORDER BY name)";
  const std::string before = text(t.db(), schema_sql);
  // This checks that the version number still moves to 12, even though the schema text has to stay
  // the same.
  migrate(t.db(), 12);
  EXPECT_EQ(text(t.db(), schema_sql), before);
}

// A shop that already holds data must not be sent through the setup wizard after an upgrade, while
// a new one must still see it.
TEST(EarlyVersions, Version14FinishesTheWizardOnlyForAShopInUse) {
  struct Case {
    const char* what;
    const char* seed;
    const char* expected;  // value of setup.wizard_finished, or NULL
  };
  // A single product or a single invoice is enough to count as in use, even a cancelled invoice.
  // In the last case the product alone would lead to 1, but the stored 0 has to win: the script
  // may add the key, not overwrite it.
  const Case cases[] = {
      {"new empty shop", "", "NULL"},
      {"a product only", "INSERT INTO products (name, created_at, updated_at) VALUES ('مشط', 'x', 'x')", "1"},
      {"an invoice only",
       "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) "
       "VALUES ('u', 1, 'sale', 'cancelled', 'د', 'x', 'س')", "1"},
      {"the key already set",
       "INSERT INTO products (name, created_at, updated_at) VALUES ('مشط', 'x', 'x');"
       "INSERT INTO settings VALUES ('setup.wizard_finished', '0')", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a database of its own, because version 14 runs only once per file and the
    // runner skips it afterwards.
    TempDb t;
    migrate(t.db(), 13);
    TempDb::must(t.db().exec_script(c.seed));
    migrate(t.db(), 14);
    EXPECT_EQ(text(t.db(), "SELECT value FROM settings WHERE key = 'setup.wizard_finished'"), c.expected);
    // Shows that the script wrote no other setting along the way.
    EXPECT_EQ(count(t.db(), "SELECT count(*) FROM settings WHERE key <> 'setup.wizard_finished'"), 0);
  }
}

// A shop at version 5 with stock, a sale, a return and people, carried to the
// latest version: every row survives and the references still hold.
TEST(EarlyVersions, UpgradeFromVersion5KeepsEveryRow) {
  TempDb t;
  // Version 5 is where the customer and supplier tables come in, so starting here puts rows into
  // tables that later versions rebuild.
  migrate(t.db(), 5);
  seed_catalogue(t.db());
  seed_sale(t.db());
  // The figures fit together: 10 units at 4000 make the purchase of 40000, and the credit payment
  // of 500 is allocated in full to invoice 1. The two supplier payments differ on purpose, one
  // tied to a purchase and a shift, the other with NULL in both. Parents again come before the
  // rows that refer to them.
  TempDb::must(t.db().exec_script(R"sql(
    INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES (1, 'منى', '01012345678', 'x', 'x');
    UPDATE invoices SET customer_id = 1, credit_amount = 500 WHERE id = 1;
    INSERT INTO customer_credits (id, customer_id, kind, amount, method, shift_id, device, user_id, user_name, created_at)
      VALUES (1, 1, 'payment', 500, 'cash', 1, 'الجهاز الرئيسي', 1, 'المالك', 'x');
    INSERT INTO credit_allocations (credit_id, invoice_id, amount, created_at) VALUES (1, 1, 500, 'x');
    INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES (1, 'الشركة', 'الشركه', 'x', 'x');
    INSERT INTO purchases (id, number, supplier_id, invoice_date, subtotal, total, created_at, created_by, created_by_name, device)
      VALUES (1, 1, 1, '2026-12-01', 40000, 40000, 'x', 1, 'المالك', 'الجهاز الرئيسي');
    INSERT INTO purchase_lines (id, purchase_id, line_no, variant_id, qty, unit_cost, net_total) VALUES (1, 1, 1, 1, 10, 4000, 40000);
    UPDATE batches SET supplier_id = 1, purchase_line_id = 1 WHERE id = 1;
    INSERT INTO supplier_payments (id, supplier_id, amount, source, purchase_id, shift_id, device, user_name, created_at)
      VALUES (1, 1, 10000, 'drawer', 1, 1, 'الجهاز الرئيسي', 'المالك', 'x'),
             (2, 1, 20000, 'outside', NULL, NULL, 'الجهاز الرئيسي', 'المالك', 'x');
    INSERT INTO invoices (id, uuid, number, kind, status, device, created_at, created_by, created_by_name, completed_at, reference_invoice_id)
      VALUES (2, 'u-2', 2, 'return', 'completed', 'الجهاز الرئيسي', 'x', 1, 'المالك', 'y', 1);
    INSERT INTO invoice_lines (id, invoice_id, line_no, variant_id, item_code, description, qty, unit_price, list_price, source_line_id)
      VALUES (2, 2, 1, 1, 'c', 'd', 1, 5500, 5500, 1);
    INSERT INTO returned_items (id, return_line_id, variant_id, qty, unit_cost_piasters, reason, status, created_at)
      VALUES (4, 2, 1, 1, 4000, 'no_batch', 'pending', 'x');
    INSERT INTO audit_log (at, user_id, user_name, device, action) VALUES ('x', 1, 'المالك', 'الجهاز الرئيسي', 'shop.update');
  )sql"));
  // Each of these tables has at least one seeded row, so a lost row changes its count. settings is
  // not among them because the upgrade itself adds a row there.
  const std::string counted[] = {"users", "products", "variants", "batches", "stock_movements", "invoices",
                                 "invoice_lines", "payments", "customers", "customer_credits",
                                 "credit_allocations", "suppliers", "purchases", "purchase_lines",
                                 "supplier_payments", "returned_items", "audit_log"};
  std::vector<std::int64_t> before;
  // Kept in the order of `counted`; the loop after the upgrade pairs the two by index.
  for (const auto& table : counted) before.push_back(count(t.db(), "SELECT count(*) FROM " + table));

  // Tables that later versions rebuild: their rows must come through whole.
  const std::string rebuilt_sql =
      "SELECT (SELECT group_concat(id || '|' || name || '|' || phone, ';') FROM customers) || '#' || "
      "(SELECT group_concat(id || '|' || customer_id || '|' || amount || '|' || method || '|' || shift_id, ';') "
      "FROM customer_credits) || '#' || "
      "(SELECT group_concat(id || '|' || amount || '|' || ifnull(purchase_id, '-') || '|' || ifnull(shift_id, '-'), ';') "
      "FROM (SELECT * FROM supplier_payments ORDER BY id)) || '#' || "
      "(SELECT group_concat(id || '|' || return_line_id || '|' || status, ';') FROM returned_items)";
  const std::string rebuilt_before = text(t.db(), rebuilt_sql);
  // Comparing before with after is not enough by itself. A failing query returns error text, and
  // one NULL part turns the whole result into NULL, and either could match itself after the
  // upgrade. The literal proves that the query really reads the rows, for instance 2|20000|-|- for
  // the payment without purchase or shift.
  ASSERT_EQ(rebuilt_before, "1|منى|01012345678#1|1|500|cash|1#1|10000|1|1;2|20000|-|-#4|2|pending");

  // Uses run instead of run_to, so the open scripts are executed too, over tables that already
  // have rows.
  TempDb::must(migrations::run(t.db()));
  EXPECT_EQ(user_version(t.db()), migrations::kLatestSchemaVersion);
  EXPECT_EQ(count(t.db(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(text(t.db(), rebuilt_sql), rebuilt_before);
  expect_sound(t.db());
  for (std::size_t i = 0; i < std::size(counted); ++i) {
    SCOPED_TRACE(counted[i]);
    EXPECT_EQ(count(t.db(), "SELECT count(*) FROM " + counted[i]), before[i]);
  }
  // The column did not exist when the sale was seeded; version 7 filled it from created_by.
  EXPECT_EQ(count(t.db(), "SELECT completed_by FROM invoices WHERE id = 1"), 1);
  // Matching counts do not show that links survived, so this and the customer check below read
  // single references back.
  EXPECT_EQ(count(t.db(), "SELECT purchase_line_id FROM batches WHERE id = 1"), 1);
  // 10000 from the drawer plus 20000 from outside.
  EXPECT_EQ(count(t.db(), "SELECT sum(amount) FROM supplier_payments"), 30000);
  EXPECT_EQ(count(t.db(), "SELECT customer_id FROM invoices WHERE id = 1"), 1);
  // Version 14 found products and invoices on its way up and marked the wizard as finished.
  EXPECT_EQ(text(t.db(), "SELECT value FROM settings WHERE key = 'setup.wizard_finished'"), "1");
}

}  // namespace
}  // namespace tarvo
