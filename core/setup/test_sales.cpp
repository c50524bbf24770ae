/*
 * Carries a test sale from a copied database to a stored receipt, and lists, deletes and cleans up
 * after such sales. run_test_sale makes the copy, sell_in_copy sells in it and hands back plain
 * values, and the live connection is locked only once the copy is gone. Deleting a test sale
 * leaves a marker in the settings that the wizard reads in place of the row.
 */
#include "core/setup/test_sales.h"

#include <regex>

#include "core/backup/folders.h"
#include "core/backup/writer.h"
#include "core/cash/shifts.h"
#include "core/sales/receipts.h"
#include "core/sales/sales.h"
#include "core/setup/setup.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/store/db.h"

namespace tarvo::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoTestSale = "البيع التجريبي ده مش موجود.";

struct TestReceipt {
  std::int64_t total = 0;
  nlohmann::json receipt;
};

// The copy's connection is local, so it is closed by the time the caller removes the file.
Result<TestReceipt> sell_in_copy(const fs::path& copy, const Actor& actor, const TestSaleInput& in,
                                 time::Date today) {
  TRY(Db db, db::open_existing(copy));
  // The copy brings along the device's open shift if there is one; otherwise one is opened with a
  // zero float, in the copy only.
  TRY(auto shift, shifts::open_shift_of_device(db, actor.device));
  if (!shift) {
    TRY(shifts::open_shift(db, actor, shifts::OpenInput{"0"}));
  }
  TRY(sales::add_item(db, actor, in.variant_id, in.qty, std::nullopt, today));
  TRY(auto paid, sales::pay(db, actor, sales::PayInput{{}, in.cash_tendered, std::nullopt},
                            std::nullopt, today));
  TRY(auto receipt, receipts::build_receipt(db, paid.id, actor.device));
  // The number and barcode belong to a sale that exists only in the copy, so they are blanked:
  // kept, they could match a real sale.
  receipt.title = std::string(kTestReceiptTitle);
  receipt.barcode.clear();
  receipt.number = 0;
  receipt.footer = std::string(kTestReceiptFooter);
  // Parsed into a sorted object: keys in byte order at every depth.
  auto value = nlohmann::json::parse(receipts::receipt_to_json(receipt), nullptr, false);
  if (value.is_discarded()) return fail(CoreError::json("test receipt"));
  return TestReceipt{receipt.total, std::move(value)};
}

}  // namespace

Result<TestSale> run_test_sale(db::SharedDatabase& live, const Actor& actor,
                               const TestSaleInput& in, time::Date today) {
  TRY(require_owner(actor));
  if (live.path.empty()) return fail(CoreError::internal("in-memory database"));
  TRY(auto folder, backup::temp_folder(live.path.parent_path()));
  const fs::path copy = backup::temp_db_path(folder, "test-sale");
  // A failed copy may leave a partial file behind, so the files are removed on this path as well.
  auto copied = backup::vacuum_into(live.path, copy);
  if (!copied) {
    backup::remove_db_file_set(copy);
    return fail(copied.error());
  }
  // Held without TRY on purpose: an early return here would skip the removal on the next line and
  // leave the copy on disk.
  auto sold = sell_in_copy(copy, actor, in, today);
  backup::remove_db_file_set(copy);
  if (!sold) return fail(sold.error());

  std::lock_guard hold(live.mutex);
  Db& db = live.conn;
  // SQLite refuses a BEGIN inside an open transaction, so one left on the shared connection is
  // ended first.
  db.rollback_stray();
  TestSale out{0, time::now_rfc3339(), actor.user_name, sold->total, std::move(sold->receipt)};
  TRY(auto tx, db.begin_immediate());
  TRY(db.exec("INSERT INTO test_sales (created_at, created_by_name, total, receipt) "
              "VALUES (?1, ?2, ?3, ?4)",
              out.created_at, out.created_by_name, out.total, out.receipt.dump()));
  // Read before the audit entry, whose own insert would change the last row id.
  out.id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "setup.test_sale", "test_sale", std::to_string(out.id),
                    nlohmann::json{{"total", out.total}}));
  TRY(tx.commit());
  return out;
}

Result<std::vector<TestSale>> list_test_sales(Db& db) {
  std::vector<TestSale> out;
  TRY(db.each(
      "SELECT id, created_at, created_by_name, total, receipt FROM test_sales ORDER BY id DESC",
      [&](const Stmt& st) {
        // Parsed without exceptions, so one unreadable receipt does not keep the other rows from
        // being listed.
        auto receipt = nlohmann::json::parse(st.text(4), nullptr, false);
        out.push_back({st.i64(0), st.text(1), st.text(2), st.i64(3),
                       receipt.is_discarded() ? nlohmann::json() : std::move(receipt)});
      }));
  return out;
}

Status delete_test_sale(Db& db, const Actor& actor, std::int64_t id) {
  TRY(require_owner(actor));
  TRY(auto tx, db.begin_immediate());
  TRY(db.exec("DELETE FROM test_sales WHERE id = ?1", id));
  // Only a deletion that happened keeps the wizard's step done.
  if (db.changes() == 0) return fail(CoreError::not_found(std::string(kNoTestSale)));
  // With its last row gone, test_sales no longer shows the step as done, so the marker takes over
  // in the same transaction.
  TRY(settings::put(db, "setup.done.test_sale", "1"));
  TRY(audit::record(db, actor, "setup.test_sale_deleted", "test_sale", std::to_string(id),
                    nlohmann::json::object()));
  return tx.commit();
}

// Must not run during a test sale, whose copy has a matching name. Errors are dropped: with no
// folder, ec is set and the loop never starts.
void remove_stale_copies(const fs::path& data_folder) {
  // The whole name must match: "test-sale-0123456789ab.db-wal" goes,
  // "test-sale-0123456789ab.db.bak" stays.
  static const std::regex kCopy("test-sale-[0-9a-f]{12}\\.db(-wal|-shm|-journal)?");
  std::error_code ec;
  for (fs::directory_iterator it(data_folder / backup::kTempFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, kCopy)) {
      // An error code of its own, so a file that cannot be removed does not end the loop through
      // ec.
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

}  // namespace tarvo::setup
