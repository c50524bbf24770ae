// The reads ahead of a scan and a pay, on readers, leave in the system's
// cache every page the write then needs of the indexes they are there for:
// also where the new entry lands in a full leaf, which the insert splits
// with its siblings. The disk's cache emptied before each, every other tree
// read back whole: a page the write, on a connection of its own, cannot
// find in the system's cache is one the read ahead left on the disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/sales/sales.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/read_pages.h"
#include "core/store/wal_writes.h"
#include "testing/cache_drop.h"
#include "testing/page_cache.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace tarvo::sales {
namespace read_ahead_test {

const time::Date kToday = *time::parse_date("2026-03-10");

using testing::leaf_count;

class TillReadAhead : public ::testing::Test {
 protected:
  testing::Shop shop;
  Db& db = shop.db();

  void SetUp() override {
    ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 6000, .customers = 10}));
    // Earlier pays' request keys, random as a till's are.
    ASSERT_TRUE(db.exec_script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO request_keys (key, kind, invoice_id, created_at, device) "
        "SELECT printf('%08x', (i * 2654435761) % 4294967296), 'pay', 1, '2026-03-01T10:00:00.000Z', '' FROM n"));
    // Every leaf full, as a bulk build leaves an index: the next insert
    // into any of them splits it.
    ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA cache_size = -131072"));
  }

  static std::string code(int variant) { return testing::till_barcode(variant); }

  // The system's cache emptied, then every tree but `left_out` read back
  // whole on `reader`; the write's connection keeps nothing of its own.
  void cache_all_but(Db& reader, const std::set<std::string>& left_out) {
    ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(shop.db_path())));
    testing::cache_all_but(reader, left_out);
    sqlite3_db_release_memory(db.raw());
  }

  // The tries the shared connection's way takes (under the mutex): its
  // look-ups from what the system's cache holds, what they missed read on
  // `reader`, again until none missed; 0 where 20 did not do.
  static int tries_until_found(Db& reader, const std::function<db::Probe()>& probe) {
    for (int tries = 1; tries <= 20; ++tries) {
      db::Probe missed;
      {
        db::MutexHold hold(std::chrono::steady_clock::now());
        missed = probe();
      }
      if (!missed.missed()) return tries;
      missed.read_on(reader);
    }
    return 0;
  }
};

TEST_F(TillReadAhead, LeavesThePagesTheScanAndThePayInsertIntoInTheCache) {
  const std::set<std::string> scan_trees = {"invoice_lines_variant", "sqlite_autoindex_invoices_1"};
  const std::set<std::string> pay_trees = {"stock_movements_variant", "invoice_line_stock_batch_cost",
                                           "sqlite_autoindex_request_keys_1"};
  // The rows the pay rewrites in place, found by the pay's look-ups, which
  // go side by side on readers of their own (the batches here have no
  // expiry: their entries by expiry are among the NULLs).
  std::set<std::string> pay_looks_up = pay_trees;
  pay_looks_up.insert({"stock_variant_value", "variant_last_sales", "variants_in_stock", "batches_expiry_variant"});
  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  auto helper1 = db::open_reader(shop.db_path());
  auto helper2 = db::open_reader(shop.db_path());
  ASSERT_TRUE(helper1 && helper2);
  const std::vector<Db*> helpers = {&*helper1, &*helper2};
  // Its reads of the other trees bring only their pages, none of the
  // system's read-ahead past them (a file this small, whole).
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  ASSERT_TRUE(db::read_as_asked(reader->raw()));
  int device = 0;
  // The write's misses, each a read the disk would have served. One that
  // missed was refused at its first miss, as under the mutex, and is made
  // again as ever; it must succeed.
  auto write = [&](auto&& fn) {
    std::int64_t misses = 0;
    {
      db::CacheOnlyReads only;
      auto got = fn();
      misses = only.misses();
      if (!misses) {
        EXPECT_TRUE(got) << error::diagnostic(got.error());
      }
    }
    if (misses) {
      auto got = fn();
      EXPECT_TRUE(got) << error::diagnostic(got.error());
    }
    return misses;
  };
  auto probe_until_found = [&](const std::function<db::Probe()>& probe) {
    EXPECT_GT(tries_until_found(*reader, probe), 0) << "the probe still missed after 20 tries";
  };
  enum class Ahead { none, on_readers, probed };
  // Variants amid the others, so the new entries land between old ones;
  // other ones each time, into leaves no write has split yet.
  // The pay's request key amid the earlier ones, in another leaf each time.
  struct Round {
    Ahead ahead;
    std::vector<int> variants;
    std::string key;
  };
  for (const auto& [ahead, variants, key] : {Round{Ahead::none, {1200, 1201, 2400}, "3fffffff0"},
                                             Round{Ahead::on_readers, {600, 601, 1800}, "7fffffff0"},
                                             Round{Ahead::probed, {900, 901, 2100}, "bfffffff0"}}) {
    SCOPED_TRACE(ahead == Ahead::none ? "none" : ahead == Ahead::on_readers ? "read ahead" : "probed");
    Actor a = shop.owner();
    a.device = "جهاز " + std::to_string(++device);
    const auto scan_leaves = leaf_count(db, scan_trees);
    for (int v : variants) {
      cache_all_but(*reader, scan_trees);
      if (ahead == Ahead::on_readers) {
        ASSERT_TRUE(read_ahead_scan(*reader, a, code(v)));
      } else if (ahead == Ahead::probed) {
        probe_until_found([&] { return probe_scan(db, a, code(v)); });
      }
      const auto missed = write([&] { return scan_barcode(db, a, code(v), std::nullopt, kToday); });
      if (ahead != Ahead::none) {
        EXPECT_EQ(missed, 0) << "scan of variant " << v;
      } else {
        EXPECT_GT(missed, 0) << "scan of variant " << v;
      }
    }
    const auto pay_leaves = leaf_count(db, pay_trees);
    cache_all_but(*reader, pay_looks_up);
    if (ahead == Ahead::on_readers) {
      ASSERT_TRUE(read_ahead_pay(*reader, a, helpers, key));
    } else if (ahead == Ahead::probed) {
      probe_until_found([&] { return probe_pay(db, a, key); });
    }
    const auto missed = write([&] { return pay(db, a, PayInput{{}, "", key}, std::nullopt, kToday); });
    if (ahead != Ahead::none) {
      EXPECT_EQ(missed, 0) << "pay";
    } else {
      EXPECT_GT(missed, 0) << "pay";
    }
    // What makes the siblings count: the writes split full leaves.
    EXPECT_GT(leaf_count(db, scan_trees), scan_leaves);
    EXPECT_GT(leaf_count(db, pay_trees), pay_leaves);
  }
}

// A new sale's first scan: the new invoice's entry by its uuid is looked
// up beside the code's, not once the code is found (after a start, down a
// cold index after the code's, it was the scan's longest chain of waits).
TEST_F(TillReadAhead, ANewSalesFirstScanLooksItsInvoiceUpBesideItsCode) {
  const std::set<std::string> cold = {"variants_barcode", "sqlite_autoindex_invoices_1"};
  std::map<std::int64_t, std::string> tree_of;
  ASSERT_TRUE(db.each("SELECT pageno, name FROM dbstat WHERE name IN ('variants_barcode', 'sqlite_autoindex_invoices_1')",
                      [&](const Stmt& st) { tree_of[st.i64(0)] = st.text(1); }));
  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  ASSERT_TRUE(db::read_as_asked(reader->raw()));
  Actor a = shop.owner();
  a.device = "جهاز بلا فاتورة مفتوحة";
  cache_all_but(*reader, cold);
  db::Probe first;
  {
    db::MutexHold hold(std::chrono::steady_clock::now());
    first = probe_scan(db, a, code(1500));
  }
  std::set<std::string> missed;
  for (std::uint32_t p : first.pages)
    if (auto t = tree_of.find(p); t != tree_of.end()) missed.insert(t->second);
  EXPECT_EQ(missed, cold);
}

// A variant's open batches in leaves apart: a scan's probe finds their
// rows in as many tries as one batch's (in one look-up the rows came a try
// each, a cold leaf after the other).
TEST_F(TillReadAhead, AScansProbeFindsAVariantsBatchesInLeavesApartInOneTry) {
  const int one = 1000, apart = 2000;
  ASSERT_TRUE(db.exec_script("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
                             "received_at, source) VALUES (" + std::to_string(apart) +
                             ", 5, 5, 100, '2026-03-01T10:00:00.000Z', 'receive')"));
  // Its first batch among the table's first rows, the new one at its end:
  // thousands of rows apart, so leaves apart.
  auto spread = db.one<std::int64_t>("SELECT max(id) - min(id) FROM batches WHERE variant_id = ?1 AND qty_remaining > 0",
                                     apart);
  ASSERT_TRUE(spread && *spread);
  ASSERT_GT(**spread, 1000);
  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  ASSERT_TRUE(db::read_as_asked(reader->raw()));
  Actor a = shop.owner();
  auto tries = [&](int v) {
    cache_all_but(*reader, {"batches"});
    return tries_until_found(*reader, [&] { return probe_scan(db, a, code(v)); });
  };
  const int single = tries(one);
  EXPECT_GE(single, 2) << "the batch's row was not read from the disk";
  EXPECT_EQ(tries(apart), single);
}

}  // namespace read_ahead_test
}  // namespace tarvo::sales
