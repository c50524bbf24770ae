// Schema versions 15 on: a fresh database, upgrades of filled databases
// through the data steps and the table rebuilds, and the constraints the
// later code relies on. Every test works on a real database file.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/migrations.h"
#include "core/store/sqlite.h"
#include "testing/temp_dir.h"

namespace tarvo {
namespace late_versions_test {

// Compared with == against the second line of each late script, so the text must match a rebuild
// script's line character for character, a trailing space included.
constexpr std::string_view kMarkerLine =
    "-- tarvo: rebuilds tables (runs with foreign keys off, checked before commit)";

// A database file of its own, configured as the program configures it, at
// whatever version a test brings it to.
class TempDb {
 public:
  // Failures throw instead of asserting, because googletest's fatal ASSERT macros return from the
  // function they stand in and so cannot be used in a constructor. An exception that leaves a test
  // body is reported as that test's failure, with the diagnostic as its message.
  TempDb() {
    auto db = Db::open((dir_ / "tarvo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) throw std::runtime_error(error::diagnostic(db.error()));
    db_ = std::move(*db);
    must(db::configure(db_));
  }
  Db& db() { return db_; }

  // Tests call this several times on one database: up to an old version, then seed rows, then up
  // again, so the later scripts meet filled tables instead of empty ones.
  void to(std::int64_t version) { must(migrations::run_to(db_, version)); }

  // For statements that have to succeed: a failure ends the test with an exception. Where a
  // refusal is the expected result, the tests call exec_script through db() and look at the
  // returned status instead.
  void run(std::string_view sql) { must(db_.exec_script(sql)); }

  // A failed query throws with the SQL in the message, while a query that yields no value gives
  // -1. No test expects -1, so a missing value fails its comparison instead of passing for a count
  // of 0.
  std::int64_t num(std::string_view sql) {
    auto r = db_.one<std::int64_t>(sql);
    if (!r) throw std::runtime_error(error::diagnostic(r.error()) + " in " + std::string(sql));
    return r->value_or(-1);
  }
  // Works as num does, with "<null>" standing for no value. SQL's || yields NULL as soon as one
  // operand is NULL, so a concatenation over several columns also comes back as "<null>" when one
  // of them is unexpectedly null. The queries wrap nullable columns in ifnull for that reason.
  std::string text(std::string_view sql) {
    auto r = db_.one<std::string>(sql);
    if (!r) throw std::runtime_error(error::diagnostic(r.error()) + " in " + std::string(sql));
    return r->value_or("<null>");
  }
  // Every row of a one-column query, joined by "|".
  std::string column(std::string_view sql) {
    // Three rows 1, 2, 3 become "1|2|3" and no rows become "", which some tests use to say that
    // nothing was found. The rows are joined in the order SQLite delivers them, so a query that
    // may return several needs an ORDER BY for a stable comparison.
    std::string out;
    Status st = db_.each(sql, [&](const Stmt& s) {
      if (!out.empty()) out += "|";
      out += s.is_null(0) ? "<null>" : s.text(0);
    });
    if (!st) throw std::runtime_error(error::diagnostic(st.error()) + " in " + std::string(sql));
    return out;
  }

  // The three checks cover different damage. integrity_check looks at the file and its indexes but
  // not at foreign keys, so dangling references need the second query. The last one proves that
  // the connection enforces foreign keys again after rebuilds that ran with them off; switching
  // them back on does not by itself check rows already stored.
  void expect_sound() {
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(num("SELECT count(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(num("PRAGMA foreign_keys"), 1);
  }

 private:
  static void must(const Status& st) {
    if (!st) throw std::runtime_error(error::diagnostic(st.error()));
  }
  // Has to stay above db_. Members are built in this order, and the constructor body needs the
  // directory before it opens the file. They are destroyed in reverse, so the connection is closed
  // before the directory object goes away.
  testing::TempDir dir_;
  Db db_;
};

// The SQL quotes are part of the value, so it is pasted into a statement as it stands. Adding
// quotes around it would break the statement.
constexpr const char* kT = "'2026-11-01T10:00:00.000Z'";

// The base rows the later seeds point at: a user, a shift, two customers, two
// suppliers and a purchase. Valid from version 14 on.
void seed_parties(TempDb& t) {
  // Foreign keys are on, so the supplier goes in before the purchase that names it. Later tests
  // lean on these exact ids and values: purchase 1 belongs to supplier 1 with a total of 10000,
  // and the phone of customer 1 is reused to provoke a duplicate.
  t.run(R"sql(
    INSERT INTO users (id, name, role, active, created_at)
      VALUES (1, 'المالك', 'owner', 1, '2026-11-01T09:00:00.000Z');
    INSERT INTO shifts (id, device, opened_at, opened_by, opening_float)
      VALUES (1, 'الجهاز الرئيسي', '2026-11-01T09:00:00.000Z', 'المالك', 0);
    INSERT INTO customers (id, name, phone, created_at, updated_at) VALUES
      (1, 'منى', '01012345678', '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z'),
      (2, 'هاني', '01198765432', '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z');
    INSERT INTO suppliers (id, name, name_key, created_at, updated_at) VALUES
      (1, 'مورد أ', 'مورد أ', '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z'),
      (2, 'مورد ب', 'مورد ب', '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z');
    INSERT INTO purchases (id, number, supplier_id, invoice_date, subtotal, total, created_at,
                           created_by_name, device)
      VALUES (1, 1, 1, '2026-11-01', 10000, 10000, '2026-11-01T09:30:00.000Z', 'المالك', 'الجهاز الرئيسي');
  )sql");
}

// The id also supplies the uuid, the number and the device name, so invoices with different ids
// differ in all of them. Both extras are appended to lists that already have entries, so each must
// begin with a comma and name the same number of items, as in ", price_tier" with ", 'wholesale'".
void insert_invoice(TempDb& t, int id, std::string_view extra_cols = "", std::string_view extra_vals = "") {
  t.run("INSERT INTO invoices (id, uuid, number, kind, status, device, created_at, created_by_name" +
        std::string(extra_cols) + ") VALUES (" + std::to_string(id) + ", 'u-" + std::to_string(id) +
        "', " + std::to_string(id) + ", 'sale', 'completed', 'جهاز " + std::to_string(id) + "', " + kT +
        ", 'المالك'" + std::string(extra_vals) + ")");
}

TEST(LateMigrations, ScriptsCarryTheirNamesAndOnlyTwentyEightToThirtyRebuild) {
  // Position 0 is version 15, so version v is found at v - 15: "vouchers_edits" at position 13 is
  // version 28. A name inserted in the middle would shift all the later ones, so new names go at
  // the end.
  const std::vector<std::string> names = {
      "price_review", "expenses",     "wholesale",  "markdown",       "deposits",
      "treasury",     "price_tiers",  "shop_identity", "ledger",      "hr",
      "payroll",      "erp_extras",   "fixed_assets_tax", "vouchers_edits",
      "customer_phone_optional", "opening_direction_imports", "kept_totals",
      "pairing_guards", "exchange_releases", "cash_flow_totals", "sales_year_groups", "line_cost_fixes",
      "sales_span_groups", "variant_last_sales", "lean_cart_indexes", "journal_month_counts",
      "sales_span_pending", "stock_category_value", "sales_hour_totals", "sales_hour_pending",
      "variant_product_name", "search_grams", "lean_sale_indexes", "request_key_devices"};
  // A set counts distinct versions. Since versions below 15 are skipped and those above the latest
  // fail, a set as large as the list of names can leave no gap in the range.
  std::set<std::int64_t> seen;
  for (const auto& m : migrations::all()) {
    if (m.version < 15) continue;
    ASSERT_LE(m.version, migrations::kLatestSchemaVersion);
    seen.insert(m.version);
    // Fatal on purpose: the next line indexes names with the same value, and a plain EXPECT would
    // carry on and read past the end of the vector.
    ASSERT_LT(static_cast<std::size_t>(m.version - 15), names.size()) << m.version;
    EXPECT_EQ(m.name, names[m.version - 15]) << m.version;
    std::string_view sql = m.sql;
    // The marker counts only as the second line of a script, so the text between the first and the
    // second newline is cut out without either newline.
    auto first_end = sql.find('\n');
    auto second_end = sql.find('\n', first_end + 1);
    std::string_view second = sql.substr(first_end + 1, second_end - first_end - 1);
    bool rebuild = m.version >= 28 && m.version <= 30;
    EXPECT_EQ(second == kMarkerLine, rebuild) << m.version;
    // The earlier check looks at one line, this one at the whole script. It also catches a script
    // outside 28 to 30 that carries the start of the marker somewhere further down.
    EXPECT_EQ(sql.find("-- tarvo: rebuilds tables") != std::string_view::npos, rebuild) << m.version;
    // The runner owns transactions and the foreign-key switch.
    for (std::string_view word : {"BEGIN", "COMMIT", "SAVEPOINT", "PRAGMA"}) {
      // This is a plain, case-sensitive text search that also sees comments and trigger bodies, so
      // a script that spells a trigger's BEGIN in capitals fails here. A COMMIT inside a script
      // would end the runner's transaction halfway, and SQLite ignores a change of foreign_keys
      // while a transaction is open.
      EXPECT_EQ(sql.find(word), std::string_view::npos) << m.version << " holds " << word;
    }
  }
  // Every version from 15 on, each with its name.
  EXPECT_EQ(seen.size(), names.size());
  // Ties the list to the constant: 34 names from version 15 on mean that the latest is 48. Adding
  // a migration therefore takes both a new name here and a raised constant.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(migrations::kLatestSchemaVersion - 14));
}

TEST(LateMigrations, FreshDatabaseReachesThirtySound) {
  TempDb t;
  // Stops at a fixed version instead of the latest, so the exact counts below describe the chart
  // at 30 whatever later migrations add.
  t.to(30);
  EXPECT_EQ(t.num("PRAGMA user_version"), 30);
  t.expect_sound();

  // The seeded chart: 15 groups, 37 accounts with system keys, parents by code.
  EXPECT_EQ(t.num("SELECT count(*) FROM accounts WHERE is_group = 1 AND system_key IS NULL"), 15);
  EXPECT_EQ(t.num("SELECT count(*) FROM accounts WHERE is_group = 0 AND system_key IS NOT NULL"), 37);
  // 15 groups without a key and 37 accounts with one make 52. The total shows that there is no
  // third sort, such as a group that carries a system key or a plain account that lacks one.
  EXPECT_EQ(t.num("SELECT count(*) FROM accounts"), 52);
  // The seeds carry a fixed time written in the script, not the time of the upgrade, so the
  // comparison holds on whatever day the test runs.
  EXPECT_EQ(t.num("SELECT count(*) FROM accounts WHERE active = 1 AND created_at = '2026-11-08T00:00:00.000Z'"), 52);
  // The inner joins on parent_id further down drop these five roots because they have no parent,
  // so they are checked here on their own.
  EXPECT_EQ(t.column("SELECT code FROM accounts WHERE parent_id IS NULL ORDER BY code"), "1|2|3|4|5");
  // Every account hangs under the group its code starts with, except the
  // equity accounts 32000-34000 (group 31) and 53000-53300 (group 52).
  EXPECT_EQ(t.column(R"sql(
      SELECT a.code || '>' || p.code FROM accounts a JOIN accounts p ON p.id = a.parent_id
      WHERE NOT (a.code LIKE p.code || '%') ORDER BY a.code)sql"),
            "32000>31|33000>31|34000>31|53000>52|53100>52|53200>52|53300>52");
  struct Seed { const char* key; const char* code; const char* name; const char* kind; const char* parent; };
  // A sample of the 37 keyed accounts, compared in full: key, code, name, kind and parent group.
  // It includes two whose parent does not follow from the code, 34000 under 31 and 53100 under 52.
  // Accumulated depreciation, 12090, is stored with the kind asset although it reduces assets.
  const Seed seeds[] = {
      {"treasury", "11100", "الخزنة الرئيسية", "asset", "11"},
      {"exchange", "21900", "رصيد استبدال لم يُستخدم", "liability", "21"},
      {"opening", "34000", "أرصدة افتتاحية وبضاعة بدون فاتورة", "equity", "31"},
      {"utilities", "53100", "كهربا ومياه وإنترنت", "expense", "52"},
      {"cash_short", "59100", "عجز الدرج", "expense", "59"},
      {"advances", "11600", "سلف الموظفين", "asset", "11"},
      {"salaries_payable", "21300", "رواتب مستحقة", "liability", "21"},
      {"insurance_payable", "21500", "تأمينات اجتماعية مستحقة", "liability", "21"},
      {"insurance_expense", "52100", "تأمينات ومزايا موظفين", "expense", "52"},
      {"fixed_assets", "12000", "الأصول الثابتة (أثاث وأجهزة وعربيات)", "asset", "12"},
      {"accum_depreciation", "12090", "مجمع الإهلاك", "asset", "12"},
      {"depreciation", "59200", "إهلاك الأصول الثابتة", "expense", "59"},
      {"vat_payable", "21400", "ضريبة القيمة المضافة مستحقة", "liability", "21"},
  };
  for (const auto& s : seeds) {
    // A missing key gives "<null>" and so fails with its own name in the message, without stopping
    // the rest of the list.
    EXPECT_EQ(t.text(std::string("SELECT a.code || '|' || a.name || '|' || a.kind || '|' || p.code "
                                 "FROM accounts a JOIN accounts p ON p.id = a.parent_id "
                                 "WHERE a.system_key = '") + s.key + "'"),
              std::string(s.code) + "|" + s.name + "|" + s.kind + "|" + s.parent)
        << s.key;
  }
  EXPECT_EQ(t.text("SELECT name || '|' || active FROM cost_centers WHERE id = 1"), "المحل|1");
  // With no payments to number, both counters are still present and start at 1, so the first
  // voucher of a new shop can read its number like any later one.
  EXPECT_EQ(t.column("SELECT key || '=' || value FROM settings WHERE key LIKE 'voucher.%' ORDER BY key"),
            "voucher.next_payment=1|voucher.next_receipt=1");
}

TEST(LateMigrations, UpgradeThroughTwentyTwoConvertsPricesSourcesAndTiers) {
  TempDb t;
  t.to(14);
  seed_parties(t);
  // The payment ids 7 and 9 leave a gap and one request key is null, so a copy that renumbers the
  // rows or fills the key would show in the comparison after the upgrade. Both spellings of the
  // source are present, the one to be converted and the one to be kept.
  t.run(R"sql(
    INSERT INTO products (id, name, created_at, updated_at) VALUES (1, 'أحمر شفاه', '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z');
    INSERT INTO variants (id, product_id, sku, cost_piasters, price_piasters, created_at, updated_at) VALUES
      (1, 1, 'TZ-000001', 1500, 2500, '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z'),
      (2, 1, 'TZ-000002', 0, 900, '2026-11-01T09:00:00.000Z', '2026-11-01T09:00:00.000Z');
    INSERT INTO supplier_payments (id, supplier_id, amount, source, shift_id, device, user_id, user_name, request_key, created_at) VALUES
      (7, 1, 500, 'outside', NULL, 'الجهاز الرئيسي', 1, 'المالك', 'k-7', '2026-11-01T11:00:00.000Z'),
      (9, 2, 700, 'drawer', 1, 'الجهاز الرئيسي', 1, 'المالك', NULL, '2026-11-01T12:00:00.000Z');
  )sql");
  // At 19 the expenses table and the invoices' price_tier column are there, and 'outside' is still
  // an accepted source. Seeding at this point gives the steps from 20 to 22 old values to convert.
  t.to(19);
  t.run(R"sql(
    INSERT INTO expenses (id, at, category, amount, source, shift_id, device, user_id, user_name, created_at) VALUES
      (4, '2026-11-02T10:00:00.000Z', 'إيجار', 300000, 'outside', NULL, 'الجهاز الرئيسي', 1, 'المالك', '2026-11-02T10:00:00.000Z'),
      (5, '2026-11-02T11:00:00.000Z', 'نضافة', 5000, 'drawer', 1, 'الجهاز الرئيسي', 1, 'المالك', '2026-11-02T11:00:00.000Z');
  )sql");
  insert_invoice(t, 1, ", price_tier", ", 'wholesale'");
  // Left without a tier, so this row takes the column's default and shows what the upgrade makes
  // of an invoice that never named one.
  insert_invoice(t, 2);
  t.to(22);
  EXPECT_EQ(t.num("PRAGMA user_version"), 22);
  t.expect_sound();

  // The new column starts out with the variant's existing cost: 1500 stays 1500, and a cost of 0
  // gives 0 and not null.
  EXPECT_EQ(t.column("SELECT price_cost_piasters FROM variants ORDER BY id"), "1500|0");
  // 'outside' has become 'treasury' and 'drawer' is untouched. The ids 7 and 9 and the one request
  // key come through as they were.
  EXPECT_EQ(t.column("SELECT id || ':' || source || ':' || ifnull(request_key, '-') FROM supplier_payments ORDER BY id"),
            "7:treasury:k-7|9:drawer:-");
  EXPECT_EQ(t.column("SELECT id || ':' || source || ':' || amount FROM expenses ORDER BY id"),
            "4:treasury:300000|5:drawer:5000");
  EXPECT_EQ(t.column("SELECT pricing || ':' || price_tier FROM invoices ORDER BY id"),
            "wholesale:wholesale|retail:retail");
  // Dropping a table in SQLite drops its indexes too, so a script that replaces a table has to
  // create them again. The filter leaves out the automatic indexes that SQLite makes itself for
  // unique columns.
  EXPECT_EQ(t.column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('expenses', 'supplier_payments') "
                     "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            "expenses_at|expenses_shift|supplier_payments_shift|supplier_payments_supplier");
  // A replacement table is built under a name ending in _new and then renamed. One left behind
  // would mean that a rebuild stopped short of its rename.
  EXPECT_EQ(t.num("SELECT count(*) FROM sqlite_master WHERE name LIKE '%_new'"), 0);
  // The old source is gone for good.
  EXPECT_FALSE(t.db().exec_script(
      "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
      "VALUES ('x', 'x', 1, 'outside', 'd', 'u', 'x')"));
  // Supplier 1 exists, so the refusal cannot come from the foreign key.
  EXPECT_FALSE(t.db().exec_script(
      "INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, created_at) "
      "VALUES (1, 1, 'outside', 'd', 'u', 'x')"));
}

TEST(LateMigrations, ShopProfileGainsIdentityAndMode) {
  TempDb t;
  t.to(21);
  t.run("INSERT INTO shop_profile (id, name, updated_at) VALUES (1, 'محل زمرد', " + std::string(kT) + ")");
  t.to(22);
  // The three empty places between the bars prove that the new text columns hold '' and not NULL
  // on a row that was there before the upgrade. A single NULL would turn the whole concatenation
  // into "<null>". The mode starts as simple.
  EXPECT_EQ(t.text("SELECT name || '|' || activity || '|' || phone2 || '|' || commercial_register || '|' || mode "
                   "FROM shop_profile"),
            "محل زمرد||||simple");
  EXPECT_TRUE(t.db().exec_script("UPDATE shop_profile SET mode = 'advanced'"));
  // A CHECK is evaluated per updated row, so this refusal depends on the profile inserted above;
  // an UPDATE over an empty table would succeed.
  EXPECT_FALSE(t.db().exec_script("UPDATE shop_profile SET mode = 'expert'"));
}


// Customer payments, a return, supplier payments with and without a purchase,
// opening balances and the allocations that point at them, at version 22.
void seed_money(TempDb& t) {
  // Needs seed_parties to have run, since the invoice names customer 1 and the rows below name the
  // shift, the suppliers and the purchase from there.
  insert_invoice(t, 1, ", customer_id, credit_amount", ", 1, 4000");
  // The ids run against the times on purpose of comparison: credit 10 has the lowest id but the
  // latest time, 11 and 13 share one time, and return 12 is older than all of them. Supplier
  // payment 22 likewise precedes 21 in time. Numbering by id alone would give a different result
  // from numbering by time. Credits and opening balances go in before the allocations that point
  // at them.
  t.run(R"sql(
    INSERT INTO customer_credits (id, customer_id, kind, amount, method, invoice_id, shift_id, device,
                                  user_id, user_name, note, request_key, created_at) VALUES
      (10, 1, 'payment', 1000, 'card', NULL, NULL, 'جهاز 2', 1, 'المالك', 'آخر دفعة', 'rk-10', '2026-11-03T10:00:00.000Z'),
      (11, 2, 'payment', 2000, NULL, NULL, 1, 'الجهاز الرئيسي', NULL, 'سارة', '', NULL, '2026-11-01T10:00:00.000Z'),
      (12, 1, 'return', 300, NULL, 1, NULL, 'الجهاز الرئيسي', 1, 'المالك', '', NULL, '2026-10-30T10:00:00.000Z'),
      (13, 1, 'payment', 1500, 'wallet', NULL, 1, 'الجهاز الرئيسي', 1, 'المالك', '', NULL, '2026-11-01T10:00:00.000Z');
    INSERT INTO credit_allocations (id, credit_id, invoice_id, amount, created_at)
      VALUES (1, 10, 1, 1000, '2026-11-03T10:00:00.000Z');
    INSERT INTO opening_balances (id, customer_id, supplier_id, amount, as_of, at, note, created_at, user_id, user_name) VALUES
      (1, 1, NULL, 5000, '2026-10-01', '2026-09-30T21:00:00.000Z', 'من الكشكول', '2026-11-01T09:00:00.000Z', 1, 'المالك'),
      (2, NULL, 2, 3000, '2026-10-01', '2026-09-30T21:00:00.000Z', '', '2026-11-01T09:00:00.000Z', NULL, 'المالك');
    INSERT INTO opening_allocations (id, credit_id, opening_id, amount, created_at)
      VALUES (1, 13, 1, 1500, '2026-11-01T10:00:00.000Z');
    INSERT INTO supplier_payments (id, supplier_id, amount, source, purchase_id, shift_id, device, user_id,
                                   user_name, note, request_key, created_at) VALUES
      (20, 1, 10000, 'treasury', 1, NULL, 'الجهاز الرئيسي', 1, 'المالك', '', NULL, '2026-11-01T09:30:00.000Z'),
      (21, 2, 800, 'treasury', NULL, NULL, 'جهاز 2', NULL, 'سارة', 'دفعة', 'rk-21', '2026-11-02T10:00:00.000Z'),
      (22, 1, 600, 'drawer', NULL, 1, 'الجهاز الرئيسي', 1, 'المالك', '', NULL, '2026-11-01T11:00:00.000Z');
    INSERT INTO expenses (id, at, category, amount, source, shift_id, device, user_id, user_name, created_at)
      VALUES (1, '2026-11-02T10:00:00.000Z', 'إيجار', 300000, 'treasury', NULL, 'الجهاز الرئيسي', 1, 'المالك', '2026-11-02T10:00:00.000Z');
  )sql");
}

TEST(LateMigrations, UpgradeFromTwentyTwoNumbersVouchersAndKeepsEveryRow) {
  TempDb t;
  t.to(22);
  seed_parties(t);
  // Gives customer 2 a value other than the default in three columns. A rebuild that forgot to
  // copy one of them would fall back to the default and be noticed.
  t.run("UPDATE customers SET price_tier = 'half_wholesale', credit_limit = 20000, note = 'جارة' WHERE id = 2");
  seed_money(t);
  // Passes through all three rebuilds, 28 to 30. Among the receipts, credit 11 has no method and
  // becomes cash, and credit 10 has no shift yet still gets the source drawer. Its request key
  // rk-10 stays on the credit, and the voucher's own key is null.
  t.to(30);
  EXPECT_EQ(t.num("PRAGMA user_version"), 30);
  t.expect_sound();

  // Receipts in the order of the payments' time, ties by id; the return is no voucher.
  EXPECT_EQ(t.column("SELECT number || ':' || credit_id || ':' || customer_id || ':' || amount || ':' || method || ':' || "
                     "source || ':' || ifnull(shift_id, '-') || ':' || device || ':' || ifnull(user_id, '-') || ':' || "
                     "user_name || ':' || note || ':' || created_at || ':' || ifnull(request_key, '-') "
                     "FROM vouchers WHERE kind = 'receipt' ORDER BY number"),
            "1:11:2:2000:cash:drawer:1:الجهاز الرئيسي:-:سارة::2026-11-01T10:00:00.000Z:-|"
            "2:13:1:1500:wallet:drawer:1:الجهاز الرئيسي:1:المالك::2026-11-01T10:00:00.000Z:-|"
            "3:10:1:1000:card:drawer:-:جهاز 2:1:المالك:آخر دفعة:2026-11-03T10:00:00.000Z:-");
  // Payments: only those not made with a purchase, source as stored, method the default.
  EXPECT_EQ(t.column("SELECT number || ':' || supplier_payment_id || ':' || supplier_id || ':' || amount || ':' || "
                     "method || ':' || source || ':' || ifnull(shift_id, '-') || ':' || device || ':' || note "
                     "FROM vouchers WHERE kind = 'payment' ORDER BY number"),
            "1:22:1:600:cash:drawer:1:الجهاز الرئيسي:|2:21:2:800:cash:treasury:-:جهاز 2:دفعة");
  EXPECT_EQ(t.num("SELECT count(*) FROM vouchers WHERE customer_id IS NOT NULL AND supplier_id IS NOT NULL"), 0);
  // Each counter holds the next number to give out, not the last one used: three receipts leave 4
  // and two payments leave 3. A counter left at 1 would make the next voucher collide with a
  // number already taken.
  EXPECT_EQ(t.column("SELECT key || '=' || value FROM settings WHERE key LIKE 'voucher.%' ORDER BY key"),
            "voucher.next_payment=3|voucher.next_receipt=4");

  // The rebuilt tables keep every row, id and column.
  EXPECT_EQ(t.column("SELECT id || ':' || ifnull(customer_id, '-') || ':' || ifnull(supplier_id, '-') || ':' || amount "
                     "|| ':' || as_of || ':' || at || ':' || note || ':' || ifnull(user_id, '-') || ':' || kind "
                     "FROM opening_balances ORDER BY id"),
            "1:1:-:5000:2026-10-01:2026-09-30T21:00:00.000Z:من الكشكول:1:opening|"
            "2:-:2:3000:2026-10-01:2026-09-30T21:00:00.000Z::-:opening");
  // Customer 1 checks the other side of the copy: a null credit limit stays null and does not
  // become 0, and an empty note stays empty.
  EXPECT_EQ(t.column("SELECT id || ':' || name || ':' || phone || ':' || ifnull(credit_limit, '-') || ':' || note || ':' "
                     "|| price_tier FROM customers ORDER BY id"),
            "1:منى:01012345678:-::retail|2:هاني:01198765432:20000:جارة:half_wholesale");
  EXPECT_EQ(t.column("SELECT id || ':' || kind || ':' || amount || ':' || ifnull(method, '-') || ':' || "
                     "ifnull(invoice_id, '-') || ':' || ifnull(request_key, '-') || ':' || ifnull(as_of, '-') || ':' "
                     "|| ifnull(at, '-') FROM customer_credits ORDER BY id"),
            "10:payment:1000:card:-:rk-10:-:-|11:payment:2000:-:-:-:-:-|12:return:300:-:1:-:-:-|"
            "13:payment:1500:wallet:-:-:-:-");
  // Payment 20 received no voucher but keeps its link to purchase 1. The as_of column is null on
  // rows that are not opening payments.
  EXPECT_EQ(t.column("SELECT id || ':' || source || ':' || ifnull(purchase_id, '-') || ':' || ifnull(request_key, '-') "
                     "|| ':' || ifnull(as_of, '-') FROM supplier_payments ORDER BY id"),
            "20:treasury:1:-:-|21:treasury:-:rk-21:-|22:drawer:-:-:-");
  // Children still reach their parents through the rebuilt tables.
  EXPECT_EQ(t.text("SELECT c.kind || ':' || o.amount FROM opening_allocations a "
                   "JOIN customer_credits c ON c.id = a.credit_id JOIN opening_balances o ON o.id = a.opening_id"),
            "payment:5000");
  // Follows the allocation both to its credit and through the invoice to the customer. It gives no
  // row if the rebuild changed the id of any of them.
  EXPECT_EQ(t.text("SELECT cu.name FROM credit_allocations a JOIN customer_credits c ON c.id = a.credit_id "
                   "JOIN invoices i ON i.id = a.invoice_id JOIN customers cu ON cu.id = i.customer_id"),
            "منى");
  // Renaming a table in SQLite can rewrite references to it in the stored SQL of other tables, so
  // a rebuild done in the wrong order leaves children pointing at a _new name. instr takes the
  // underscore literally, whereas LIKE would treat it as any one character.
  EXPECT_EQ(t.column("SELECT sql FROM sqlite_master WHERE instr(sql, '_new') > 0"), "");
  EXPECT_EQ(t.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' AND tbl_name IN "
                     "('opening_balances', 'customers', 'customer_credits', 'supplier_payments') ORDER BY name"),
            "customer_credits_customer|customer_credits_shift|customers_phone|opening_balances_customer|"
            "opening_balances_supplier|supplier_payments_shift|supplier_payments_supplier");
  // Later additions on tables the upgrade found filled.
  EXPECT_EQ(t.text("SELECT ifnull(cost_center_id, 'default') FROM expenses WHERE id = 1"), "default");
  EXPECT_EQ(t.text("SELECT code FROM accounts WHERE system_key = 'fixed_assets'"), "12000");
}

TEST(LateMigrations, UpgradeFromTwentySevenKeepsLateFeesAndTiers) {
  TempDb t;
  // The last version before the rebuilds. Its opening balances already have a kind, and letters
  // and quotations already point at the tables about to be replaced.
  t.to(27);
  seed_parties(t);
  // The letter's fee_id is the opening balance with id 4, so that balance is inserted first.
  // Customer 2 is named by the balance, the letter, the credit and the quotation, which makes the
  // rebuilt customers table a parent of all four.
  t.run(R"sql(
    UPDATE customers SET price_tier = 'wholesale' WHERE id = 2;
    INSERT INTO opening_balances (id, customer_id, amount, as_of, at, created_at, user_name, kind)
      VALUES (4, 2, 2500, '2026-11-05', '2026-11-04T22:00:00.000Z', '2026-11-05T08:00:00.000Z', 'المالك', 'late_fee');
    INSERT INTO dunning_letters (id, customer_id, level, balance, oldest_days, fee, fee_id, text, channel, user_name, sent_at)
      VALUES (1, 2, 2, 52500, 45, 2500, 4, 'نص الخطاب', 'whatsapp', 'المالك', '2026-11-05T08:00:00.000Z');
    INSERT INTO customer_credits (id, customer_id, kind, amount, method, device, user_name, created_at)
      VALUES (5, 2, 'payment', 10000, 'cash', 'الجهاز الرئيسي', 'المالك', '2026-11-06T10:00:00.000Z');
    INSERT INTO supplier_payments (id, supplier_id, amount, source, purchase_id, device, user_name, created_at)
      VALUES (3, 1, 10000, 'treasury', 1, 'الجهاز الرئيسي', 'المالك', '2026-11-01T09:30:00.000Z');
    INSERT INTO quotations (id, number, customer_id, status, created_by, created_at, updated_at)
      VALUES (1, 1, 2, 'sent', 'المالك', '2026-11-05T08:00:00.000Z', '2026-11-05T08:00:00.000Z');
  )sql");
  t.to(30);
  t.expect_sound();
  // Finds its row only if balance 4 and customer 2 kept their ids, and shows that the kind
  // late_fee was copied instead of reset to the default opening.
  EXPECT_EQ(t.text("SELECT o.kind || ':' || o.amount || ':' || c.name || ':' || c.price_tier FROM dunning_letters d "
                   "JOIN opening_balances o ON o.id = d.fee_id JOIN customers c ON c.id = o.customer_id"),
            "late_fee:2500:هاني:wholesale");
  EXPECT_EQ(t.text("SELECT c.name FROM quotations q JOIN customers c ON c.id = q.customer_id"), "هاني");
  // The one customer payment becomes receipt 1 and still names credit 5. The query covers both
  // kinds of voucher, so a payment voucher made by mistake would appear here as well.
  EXPECT_EQ(t.column("SELECT kind || number || ':' || credit_id FROM vouchers"), "receipt1:5");
  // The only supplier payment came with a purchase: no payment voucher yet.
  EXPECT_EQ(t.column("SELECT key || '=' || value FROM settings WHERE key LIKE 'voucher.%' ORDER BY key"),
            "voucher.next_payment=1|voucher.next_receipt=2");
  // The rebuilt table accepts a kind that the table of version 27 refuses, which shows that the
  // new CHECK came along with the copied rows.
  EXPECT_TRUE(t.db().exec_script("UPDATE opening_balances SET kind = 'payout' WHERE id = 4"));
}

// What version 27 makes of the owner's own accounts that already hold a seed's
// code: the neighbour code, and when that is taken too, the next free one.
TEST(LateMigrations, FixedAssetSeedsStepAroundTheOwnersCodes) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> owner;  // code, parent group
    const char* expected;  // fixed_assets|accum_depreciation|depreciation|vat_payable
  };
  // The second choice is 50 above for 12000, 59200 and 21400 but 5 above for 12090; after that the
  // search goes up by one. With 12000, 12050 and 12051 taken the result is 12052, and with 12090
  // and 12095 taken it is 12096. An occupied 12050 alone changes nothing, because 12000 is still
  // free.
  const Case cases[] = {
      {{}, "12000|12090|59200|21400"},
      {{{"12000", "12"}}, "12050|12090|59200|21400"},
      {{{"12050", "12"}}, "12000|12090|59200|21400"},
      {{{"12000", "12"}, {"12050", "12"}}, "12051|12090|59200|21400"},
      {{{"12000", "12"}, {"12050", "12"}, {"12051", "12"}, {"12090", "12"}, {"12095", "12"}},
       "12052|12096|59200|21400"},
      {{{"59200", "59"}, {"21400", "21"}, {"21450", "21"}, {"21451", "21"}}, "12000|12090|59250|21452"},
  };
  for (const auto& c : cases) {
    TempDb t;
    t.to(26);
    // The kind and the parent id come from the group with the given code. If that code did not
    // exist, the SELECT would insert nothing and raise no error; the count at the end of the loop
    // would then be too low.
    for (const auto& [code, parent] : c.owner) {
      t.run(std::string("INSERT INTO accounts (code, name, kind, parent_id, created_at) SELECT '") + code +
            "', 'حساب المالك', kind, id, " + kT + " FROM accounts WHERE code = '" + parent + "'");
    }
    t.to(27);
    EXPECT_EQ(t.num("PRAGMA user_version"), 27);
    // The CASE sorts the accounts in the order in which the expected string lists them. Sorting by
    // code would put 21400 before 59200 and break the comparison.
    EXPECT_EQ(t.column("SELECT code FROM accounts WHERE system_key IN "
                       "('fixed_assets', 'accum_depreciation', 'depreciation', 'vat_payable') "
                       "ORDER BY CASE system_key WHEN 'fixed_assets' THEN 1 WHEN 'accum_depreciation' THEN 2 "
                       "WHEN 'depreciation' THEN 3 ELSE 4 END"),
              c.expected)
        << c.expected;
    // The owner's accounts survive the upgrade without being given a system key: the seeds take
    // other codes and do not adopt an existing account.
    EXPECT_EQ(t.num("SELECT count(*) FROM accounts WHERE name = 'حساب المالك' AND system_key IS NULL"),
              static_cast<std::int64_t>(c.owner.size()));
  }
}

// Constraints of the later tables that the code behind them relies on, on a
// database at 30 that holds a few parties and documents.
TEST(LateMigrations, LaterTablesRefuseWhatTheirRulesForbid) {
  TempDb t;
  t.to(30);
  seed_parties(t);
  insert_invoice(t, 1);
  // Each row is what some case below runs into: login 1 is taken by an employee, October 2026 has
  // its payroll sheet, the first of November its attendance mark, and 'ab' has been imported.
  // Batch 1 and edit 1 are there to be updated or referred to.
  t.run(R"sql(
    INSERT INTO products (id, name, created_at, updated_at) VALUES (1, 'كحل', 'x', 'x');
    INSERT INTO variants (id, product_id, sku, cost_piasters, price_piasters, created_at, updated_at)
      VALUES (1, 1, 'TZ-000001', 100, 200, 'x', 'x');
    INSERT INTO batches (id, variant_id, qty_received, qty_remaining, cost_piasters, received_at, source)
      VALUES (1, 1, 5, 5, 100, 'x', 'receive');
    INSERT INTO employees (id, name, hire_date, user_id, created_at) VALUES (1, 'سمر', '2026-01-01', 1, 'x');
    INSERT INTO payroll_runs (id, year, month, status, created_by, created_at) VALUES (1, 2026, 10, 'draft', 'x', 'x');
    INSERT INTO attendance (employee_id, date, status, user_name, updated_at) VALUES (1, '2026-11-01', 'present', 'x', 'x');
    INSERT INTO invoice_edits (id, invoice_id, total_before, total_after, before, after, device, user_name, at)
      VALUES (1, 1, 100, 200, '{}', '{}', 'd', 'u', 'x');
    INSERT INTO imports (sha256, kind, file_name, created_at, user_name) VALUES ('ab', 'items', 'a.xlsx', 'x', 'u');
  )sql");
  struct Case {
    const char* what;
    const char* sql;
    bool accepted;
  };
  // The order matters, because accepted cases stay in the database. The receipt voucher with
  // number 1 has to come before the second receipt with that number, which is refused; the payment
  // voucher with number 1 then passes, since numbers are unique per kind. Limits are tried on both
  // sides, as with a markdown of 10001 and of 10000 basis points, where 10000 is 100%.
  const Case cases[] = {
      {"two customers without phone",
       "INSERT INTO customers (name, created_at, updated_at) VALUES ('أ', 'x', 'x'), ('ب', 'x', 'x')", true},
      {"a second customer with a taken phone",
       "INSERT INTO customers (name, phone, created_at, updated_at) VALUES ('ج', '01012345678', 'x', 'x')", false},
      {"a customer opening credit with its dates",
       "INSERT INTO customer_credits (customer_id, kind, amount, device, user_name, created_at, as_of, at) "
       "VALUES (1, 'opening', 100, 'd', 'u', 'x', '2026-10-01', '2026-09-30T21:00:00.000Z')", true},
      {"a customer opening credit without as_of",
       "INSERT INTO customer_credits (customer_id, kind, amount, device, user_name, created_at, at) "
       "VALUES (1, 'opening', 100, 'd', 'u', 'x', 'y')", false},
      {"a customer opening credit with a method",
       "INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, created_at, as_of, at) "
       "VALUES (1, 'opening', 100, 'cash', 'd', 'u', 'x', 'y', 'z')", false},
      {"a customer opening credit in a drawer",
       "INSERT INTO customer_credits (customer_id, kind, amount, shift_id, device, user_name, created_at, as_of, at) "
       "VALUES (1, 'opening', 100, 1, 'd', 'u', 'x', 'y', 'z')", false},
      {"a customer opening credit on an invoice",
       "INSERT INTO customer_credits (customer_id, kind, amount, invoice_id, device, user_name, created_at, as_of, at) "
       "VALUES (1, 'opening', 100, 1, 'd', 'u', 'x', 'y', 'z')", false},
      {"a customer payment carrying opening dates",
       "INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, created_at, as_of, at) "
       "VALUES (1, 'payment', 100, 'cash', 'd', 'u', 'x', 'y', 'z')", false},
      {"a supplier opening payment with its dates",
       "INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, created_at, as_of, at) "
       "VALUES (1, 100, 'opening', 'd', 'u', 'x', 'y', 'z')", true},
      {"a supplier opening payment with a purchase",
       "INSERT INTO supplier_payments (supplier_id, amount, source, purchase_id, device, user_name, created_at, as_of, at) "
       "VALUES (1, 100, 'opening', 1, 'd', 'u', 'x', 'y', 'z')", false},
      {"a supplier opening payment from a drawer",
       "INSERT INTO supplier_payments (supplier_id, amount, source, shift_id, device, user_name, created_at, as_of, at) "
       "VALUES (1, 100, 'opening', 1, 'd', 'u', 'x', 'y', 'z')", false},
      {"a treasury payment carrying opening dates",
       "INSERT INTO supplier_payments (supplier_id, amount, source, device, user_name, created_at, as_of, at) "
       "VALUES (1, 100, 'treasury', 'd', 'u', 'x', 'y', 'z')", false},
      {"the same file imported twice",
       "INSERT INTO imports (sha256, kind, file_name, created_at, user_name) VALUES ('ab', 'customers', 'b.xlsx', 'x', 'u')",
       false},
      {"a sale edit payment of 0",
       "INSERT INTO sale_edit_payments (edit_id, invoice_id, method, amount, at) VALUES (1, 1, 'cash', 0, 'x')", false},
      {"a sale edit payment given back",
       "INSERT INTO sale_edit_payments (edit_id, invoice_id, method, amount, at) VALUES (1, 1, 'credit', -50, 'x')", true},
      {"a voucher naming both parties",
       "INSERT INTO vouchers (kind, number, customer_id, supplier_id, amount, source, device, user_name, created_at) "
       "VALUES ('receipt', 1, 1, 1, 100, 'drawer', 'd', 'u', 'x')", false},
      {"a voucher naming no party",
       "INSERT INTO vouchers (kind, number, amount, source, device, user_name, created_at) "
       "VALUES ('receipt', 1, 100, 'drawer', 'd', 'u', 'x')", false},
      {"a receipt voucher",
       "INSERT INTO vouchers (kind, number, customer_id, amount, source, device, user_name, created_at) "
       "VALUES ('receipt', 1, 1, 100, 'drawer', 'd', 'u', 'x')", true},
      {"a second receipt with the same number",
       "INSERT INTO vouchers (kind, number, customer_id, amount, source, device, user_name, created_at) "
       "VALUES ('receipt', 1, 2, 100, 'drawer', 'd', 'u', 'x')", false},
      {"a payment voucher with the receipt's number",
       "INSERT INTO vouchers (kind, number, supplier_id, amount, source, device, user_name, created_at) "
       "VALUES ('payment', 1, 1, 100, 'treasury', 'd', 'u', 'x')", true},
      {"an opening balance naming both parties",
       "INSERT INTO opening_balances (customer_id, supplier_id, amount, as_of, at, created_at, user_name) "
       "VALUES (1, 1, 100, 'x', 'x', 'x', 'u')", false},
      {"a refund entry from a supplier",
       "INSERT INTO opening_balances (supplier_id, amount, as_of, at, created_at, user_name, kind) "
       "VALUES (1, 100, 'x', 'x', 'x', 'u', 'refund')", true},
      {"an opening balance of an unknown kind",
       "INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name, kind) "
       "VALUES (1, 100, 'x', 'x', 'x', 'u', 'gift')", false},
      {"an invoice edit naming a sale and a purchase",
       "INSERT INTO invoice_edits (invoice_id, purchase_id, total_before, total_after, before, after, device, user_name, at) "
       "VALUES (1, 1, 1, 2, '{}', '{}', 'd', 'u', 'x')", false},
      {"a batch markdown above 100%", "UPDATE batches SET markdown_bps = 10001 WHERE id = 1", false},
      {"a batch markdown of 100%", "UPDATE batches SET markdown_bps = 10000 WHERE id = 1", true},
      {"a negative deposit", "UPDATE invoices SET deposit = -1 WHERE id = 1", false},
      {"a deposit of an unknown kind",
       "INSERT INTO deposits (invoice_id, kind, amount, device, user_name, at) VALUES (1, 'lost', 100, 'd', 'u', 'x')",
       false},
      {"a treasury move of an unknown kind",
       "INSERT INTO treasury_moves (at, kind, amount, cash_delta, device, user_name, created_at) "
       "VALUES ('x', 'gift', 100, 100, 'd', 'u', 'x')", false},
      {"a partner above 100%",
       "INSERT INTO partners (name, share_bps, created_at) VALUES ('شريك', 10001, 'x')", false},
      {"an invoice priced at half wholesale", "UPDATE invoices SET pricing = 'half_wholesale' WHERE id = 1", true},
      {"an old price tier of half wholesale", "UPDATE invoices SET price_tier = 'half_wholesale' WHERE id = 1", false},
      {"a category VAT rate above 100%",
       "INSERT INTO categories (name, name_key, created_at, tax_rate_bps) VALUES ('عطور', 'عطور', 'x', 10001)", false},
      {"a fixed asset whose salvage reaches its cost",
       "INSERT INTO fixed_assets (name, category, purchase_date, cost, salvage, life_months, source, at, created_by, "
       "created_at) VALUES ('ثلاجة', 'devices', '2026-01-01', 1000, 1000, 12, 'treasury', 'x', 'u', 'x')", false},
      {"a journal line on both sides",
       "INSERT INTO journal_entries (id, year, seq, date, kind, status, created_by_name, created_at) "
       "VALUES (1, 2026, 1, '2026-11-01', 'manual', 'draft', 'u', 'x'); "
       "INSERT INTO journal_lines (entry_id, account_id, debit, credit) VALUES (1, 1, 100, 100)", false},
      {"a journal line on neither side",
       "INSERT INTO journal_entries (id, year, seq, date, kind, status, created_by_name, created_at) "
       "VALUES (1, 2026, 1, '2026-11-01', 'manual', 'draft', 'u', 'x'); "
       "INSERT INTO journal_lines (entry_id, account_id, debit, credit) VALUES (1, 1, 0, 0)", false},
      {"a second attendance mark for the day",
       "INSERT INTO attendance (employee_id, date, status, user_name, updated_at) VALUES (1, '2026-11-01', 'absent', 'x', 'x')",
       false},
      {"a second payroll sheet for the month",
       "INSERT INTO payroll_runs (year, month, status, created_by, created_at) VALUES (2026, 10, 'draft', 'x', 'x')", false},
      {"a second employee on the same login",
       "INSERT INTO employees (name, hire_date, user_id, created_at) VALUES ('منة', '2026-01-01', 1, 'x')", false},
      {"a payroll sheet for month 13",
       "INSERT INTO payroll_runs (year, month, status, created_by, created_at) VALUES (2026, 13, 'draft', 'x', 'x')", false},
      {"a second cost centre with the same name",
       "INSERT INTO cost_centers (name, created_at) VALUES ('المحل', 'x')", false},
  };
  for (const auto& c : cases) {
    // Each case inside a savepoint, so a refused multi-statement case leaves nothing behind.
    auto sp = t.db().savepoint();
    // Fatal, because the pointer-like result is dereferenced below to commit or roll back.
    ASSERT_TRUE(sp);
    Status st = t.db().exec_script(c.sql);
    EXPECT_EQ(static_cast<bool>(st), c.accepted) << c.what;
    if (st) {
      // Keeps the accepted rows for the cases that follow.
      ASSERT_TRUE(sp->commit());
    } else {
      // A misspelt column or a syntax error would also be refused and would look like a pass.
      // Asking for a constraint error makes sure that a rule of the schema did the refusing,
      // though not which one.
      EXPECT_TRUE(is_constraint(st.error())) << c.what << ": " << error::diagnostic(st.error());
      // In the journal cases the entry goes in before its line is refused. Both cases use entry 1
      // with sequence 1 of 2026, so an entry left over from the first would make the second fail
      // on the duplicate and never reach the line being tested.
      sp->rollback();
    }
  }
}

TEST(LateMigrations, DeletingAnEntryDeletesItsLines) {
  TempDb t;
  t.to(30);
  // One balanced entry, 500 on each side. The accounts are looked up by code because their ids
  // depend on the order in which the chart was seeded.
  t.run(R"sql(
    INSERT INTO journal_entries (id, year, seq, date, kind, status, created_by_name, created_at)
      VALUES (1, 2026, 1, '2026-11-01', 'manual', 'posted', 'u', 'x');
    INSERT INTO journal_lines (entry_id, account_id, debit, credit) VALUES
      (1, (SELECT id FROM accounts WHERE code = '11100'), 500, 0),
      (1, (SELECT id FROM accounts WHERE code = '31000'), 0, 500);
  )sql");
  // Leaves the id to SQLite, so what collides is the pair of year and sequence number, even though
  // the date and the status differ.
  EXPECT_FALSE(t.db().exec_script(
      "INSERT INTO journal_entries (year, seq, date, kind, status, created_by_name, created_at) "
      "VALUES (2026, 1, '2026-11-02', 'manual', 'draft', 'u', 'x')"));
  t.run("DELETE FROM journal_entries WHERE id = 1");
  // No statement here deletes the lines; the schema removes them together with their entry. The
  // entry was posted, so the schema by itself does not stop a posted entry from being deleted.
  EXPECT_EQ(t.num("SELECT count(*) FROM journal_lines"), 0);
}

// A rebuild whose work leaves a row pointing at a missing parent is undone as a
// whole: here a trigger on the connection deletes a customer that an invoice
// still names while version 28 writes its counters (foreign keys are off then).
TEST(LateMigrations, RebuildThatBreaksReferencesIsRolledBack) {
  TempDb t;
  t.to(27);
  seed_parties(t);
  insert_invoice(t, 1, ", customer_id", ", 2");
  // A temporary trigger belongs to the connection and is not written to the main database, yet it
  // fires for inserts into main.settings. The delete can remove customer 2 once at most, so
  // further inserts by the same script add no more damage and exactly one reference, that of
  // invoice 1, is left broken.
  t.run(R"sql(
    INSERT INTO opening_balances (id, customer_id, amount, as_of, at, created_at, user_name)
      VALUES (1, 1, 100, '2026-10-01', 'x', 'x', 'u');
    CREATE TEMP TRIGGER break_reference AFTER INSERT ON main.settings
      BEGIN DELETE FROM customers WHERE id = 2; END;
  )sql");
  // Goes for the latest version, so the failure at 28 must also keep the later scripts from
  // running.
  Status st = migrations::run(t.db());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::Internal));
  // The count is the number of offending rows found before the commit, here the one invoice that
  // names customer 2.
  EXPECT_EQ(st.error().text(), "migration 28 left 1 broken references");
  // The trigger was created before the migration began, so the rollback does not remove it. It has
  // to go before the retry below, which writes the same counters again.
  t.run("DROP TRIGGER temp.break_reference");

  EXPECT_EQ(t.num("PRAGMA user_version"), 27);
  // The switch is not part of the transaction, so a rollback does not restore it. It has to be
  // turned on again on the failure path too, or the connection would go on accepting broken
  // references.
  EXPECT_EQ(t.num("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(t.num("SELECT count(*) FROM customers WHERE id = 2"), 1);
  // Table creation is transactional in SQLite, so neither the new vouchers table nor the half-way
  // copy of opening_balances may remain. Either one would also get in the way of the second
  // attempt.
  EXPECT_EQ(t.num("SELECT count(*) FROM sqlite_master WHERE name IN ('vouchers', 'opening_balances_new')"), 0);
  EXPECT_EQ(t.num("SELECT count(*) FROM settings WHERE key LIKE 'voucher.%'"), 0);
  // The old table with its old kinds is still in place.
  EXPECT_FALSE(t.db().exec_script(
      "INSERT INTO opening_balances (customer_id, amount, as_of, at, created_at, user_name, kind) "
      "VALUES (1, 100, 'x', 'x', 'x', 'u', 'payout')"));
  t.expect_sound();

  // Once the cause is gone the same database goes on to the latest.
  ASSERT_TRUE(migrations::run(t.db()));
  // Reaching the latest version from the same file shows that the failed attempt left nothing that
  // blocks a repeat.
  EXPECT_EQ(t.num("PRAGMA user_version"), migrations::kLatestSchemaVersion);
  t.expect_sound();
}

TEST(LateMigrations, ThirtyTwoDropsTheShopWidePairingLockAndCountsPerCode) {
  TempDb t;
  t.to(31);
  // At 31 the failed attempts and the lock are still two settings for the whole shop. The third
  // setting has nothing to do with pairing and is there to show that the clean-up does not take
  // more than it should.
  t.run(R"sql(
    INSERT INTO users (id, name, role, created_at) VALUES (1, 'منى', 'cashier', 'x');
    INSERT INTO devices (id, name, user_id, created_at) VALUES (1, 'تابلت', 1, 'x');
    INSERT INTO pairing_codes (device_id, code_hash, expires_at, created_at)
      VALUES (1, 'h', '2999-01-01T00:00:00.000Z', 'x');
    INSERT INTO settings (key, value) VALUES ('pairing.failed_attempts', '3'),
      ('pairing.locked_until', '2999-01-01T00:00:00.000Z'), ('shop.name', 'المحل');
  )sql");
  t.to(32);
  // The filter would return either pairing key if it were still stored, so the single name proves
  // both that they are gone and that the shop's name was kept.
  EXPECT_EQ(t.column("SELECT key FROM settings WHERE key LIKE 'pairing.%' OR key = 'shop.name'"),
            "shop.name");
  // The code that was already waiting when the upgrade ran starts with 0 wrong guesses, so the 3
  // failures counted for the whole shop are not carried over to it.
  EXPECT_EQ(t.num("SELECT wrong_guesses FROM pairing_codes"), 0);
  EXPECT_EQ(t.num("SELECT count(*) FROM pairing_locks"), 0);
  t.run("INSERT INTO pairing_locks (address, updated_at) VALUES ('10.0.0.2', 'x')");
  // The differing time shows that the address alone is the key: a second failure from the same
  // address has to update its row and cannot add another.
  EXPECT_FALSE(t.db().exec_script("INSERT INTO pairing_locks (address, updated_at) VALUES ('10.0.0.2', 'y')"));
  t.expect_sound();
}

}  // namespace
}  // namespace tarvo
