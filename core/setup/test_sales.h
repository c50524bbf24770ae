// core/setup/test_sales.h
//
// A test sale lets the owner try the till end to end without a trace in the
// books: the real sale runs on a throw-away copy of the database (a file
// "test-sale-<12 hex>.db" in the data folder's "backup-tmp", made by VACUUM
// INTO through a read-only connection of its own, created 0600), only its
// receipt is kept, marked as a test, and the copy is removed before the
// live database is written: one test_sales row with its "setup.test_sale"
// audit entry, in one transaction. The live connection's mutex is taken
// only for that last write, so the till keeps selling while the copy is
// made. Runs are serialised by the caller (the API's backup lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/store/db.h"
#include "core/store/sqlite.h"

namespace tarvo::setup {

inline constexpr std::string_view kTestReceiptTitle = "إيصال تجريبي — مش فاتورة";
inline constexpr std::string_view kTestReceiptFooter =
    "ده بيع تجريبي: ما اتسجلش في المبيعات ولا المخزون ولا الدرج.";

struct TestSaleInput {
  std::int64_t variant_id = 0;
  std::int64_t qty = 1;
  std::string cash_tendered;  // empty: exactly the cash due
};

struct TestSale {
  std::int64_t id = 0;
  std::string created_at;
  std::string created_by_name;
  std::int64_t total = 0;     // piasters
  nlohmann::json receipt;     // null for a stored text that is not JSON
  bool operator==(const TestSale&) const = default;
};

// The owner only, whatever a cashier was granted. `live` is unlocked; the
// run locks it for its final write only.
Result<TestSale> run_test_sale(db::SharedDatabase& live, const Actor& actor,
                               const TestSaleInput& in, time::Date today);
// Newest first.
Result<std::vector<TestSale>> list_test_sales(Db& db);
// Deleting keeps the wizard's test-sale step done.
Status delete_test_sale(Db& db, const Actor& actor, std::int64_t id);

// Copies a crash left in "backup-tmp" (with their -wal, -shm and -journal
// files); nothing else there is touched.
void remove_stale_copies(const std::filesystem::path& data_folder);

}  // namespace tarvo::setup
