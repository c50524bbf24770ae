// The items commit in steps: it writes what the commit of one transaction
// writes; a stop or a failure before its writing leaves nothing of it; one
// while it writes is written to its end by the next start; a catalogue
// that moved before the writing makes the file ready again.
#include "core/legacy/import_job.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/stop.h"
#include "core/base/time.h"
#include "testing/shop.h"

namespace tarvo::legacy::import {
namespace import_job_test {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 1,300 lines: new items (some products in three shades, lines of one
// product far apart), a matched item with stock, a fractional and a
// negative quantity: more than one step of parts, parts of one product.
std::string item_file() {
  std::string t = "الكود,اسم الصنف,اللون,الماركة,الكمية,سعر الشراء,سعر البيع\n";
  t += "E-5,زيت,,,7,,\n";
  t += "F-1,كريم كسور,,,2.5,3,4\n";
  t += "F-2,صابون سالب,,,-4,5,8\n";
  for (int i = 0; i < 1300; ++i)
    t += fmt::format("N-{:05d},جل {},لون {},ماركة {},{},{}.50,{}\n", i, i % 400, i / 400, i % 400 % 7, i % 9,
                     10 + i % 30, 40 + i % 20);
  return t;
}

struct ImportInSteps : ::testing::Test {
  testing::Shop shop;
  Actor owner = [this] {
    auto a = shop.owner();
    a.main_device = true;
    return a;
  }();
  time::Date today = time::today();
  BackupOutcome backup = std::string("/backups/manual.vorlx");
  const std::string file = item_file();
  Choices choices = [] {
    Choices ch;
    ch.include.matched = true;
    return ch;
  }();
  int writes = 0;
  // Called before each write step with its number, from 1.
  std::function<Status(int)> before_write = [](int) { return Status{}; };

  void SetUp() override {
    shop.variant({.product = "زيت", .sku = "E-5", .cost = 700, .price = 1000, .min_stock = 2});
  }
  void TearDown() override {
    between_steps_for_tests = nullptr;
    stop::reset_for_tests();
  }
  std::int64_t count(Db& db, const std::string& sql) { return db.one<std::int64_t>(sql).value().value_or(0); }
  std::int64_t count(const std::string& sql) { return count(shop.db(), sql); }

  Runner reader() {
    return [this](const Step& s) { return s(shop.db()); };
  }
  Runner writer() {
    return [this](const Step& s) -> Status {
      TRY(before_write(++writes));
      return s(shop.db());
    };
  }
  Result<ImportCommitResult> run() {
    auto ready = ready_items(shop.db(), owner, "items.csv", bytes(file), choices, today);
    if (!ready) return fail(ready.error());
    EXPECT_TRUE(*ready);
    return commit_items_in_steps(reader(), writer(), reader(), owner, "items.csv", bytes(file), choices, today, backup,
                                 std::move(**ready));
  }
  // The same file by the commit of one transaction, on a shop alike.
  Result<ImportCommitResult> commit_whole(testing::Shop& whole) {
    auto o = whole.owner();
    o.main_device = true;
    whole.variant({.product = "زيت", .sku = "E-5", .cost = 700, .price = 1000, .min_stock = 2});
    return commit(whole.db(), o, "items.csv", bytes(file), choices, today, backup);
  }
  // What an import leaves of the shop, times aside.
  std::string shop_rows(Db& db) {
    std::string out;
    auto add = [&](const std::string& sql, int columns) {
      db.each(sql, [&](const Stmt& st) {
          for (int i = 0; i < columns; ++i) out += (st.is_null(i) ? "-" : st.text(i)) + "|";
          out += "\n";
        }).value();
    };
    add("SELECT p.name, coalesce(b.name, ''), v.shade, v.size, v.sku, coalesce(v.barcode, ''), v.cost_piasters, "
        "v.price_piasters, v.min_stock, v.on_hand, v.needs_count, v.active, v.cost_missing, v.search_text "
        "FROM variants v JOIN products p ON p.id = v.product_id LEFT JOIN brands b ON b.id = p.brand_id "
        "ORDER BY v.sku",
        14);
    add("SELECT v.sku, b.qty_received, b.qty_remaining, b.cost_piasters, b.source, b.note FROM batches b "
        "JOIN variants v ON v.id = b.variant_id ORDER BY v.sku, b.note",
        6);
    add("SELECT count(*), count(DISTINCT name) FROM products", 2);
    add("SELECT kind, file_name, summary FROM imports", 3);
    add("SELECT action, count(*) FROM audit_log GROUP BY action ORDER BY action", 2);
    add("SELECT count(*) FROM search_grams", 1);
    return out;
  }
  std::int64_t traces() {
    return count("SELECT (SELECT count(*) FROM products) + (SELECT count(*) FROM variants) + "
                 "(SELECT count(*) FROM batches) + (SELECT count(*) FROM imports) + "
                 "(SELECT count(*) FROM import_jobs) + (SELECT count(*) FROM import_job_parts) + "
                 "(SELECT count(*) FROM brands) + (SELECT count(*) FROM audit_log WHERE action LIKE 'import.%')");
  }
};

TEST_F(ImportInSteps, WritesWhatTheCommitOfOneTransactionWrites) {
  testing::Shop whole;
  auto one = commit_whole(whole);
  ASSERT_TRUE(one) << error::diagnostic(one.error());

  auto stepped = run();
  ASSERT_TRUE(stepped) << error::diagnostic(stepped.error());
  EXPECT_EQ(stepped->counts, one->counts);
  EXPECT_EQ(stepped->backup, one->backup);
  // Several steps of parts, one step a part, and the last one.
  EXPECT_GT(writes, 1300 / static_cast<int>(kRowsPerPart));
  EXPECT_EQ(shop_rows(shop.db()), shop_rows(whole.db()));
  EXPECT_EQ(count("SELECT count(*) FROM import_jobs") + count("SELECT count(*) FROM import_job_parts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM variants WHERE sku LIKE 'N-%'"), 1300);
  // The lines of one product, far apart in the file, made one product.
  EXPECT_EQ(count("SELECT count(*) FROM products WHERE name LIKE 'جل %'"), 400);
}

// A stop, or a failed write, in any step before the writing began.
TEST_F(ImportInSteps, AStopOrAFailureBeforeTheWritingLeavesNothing) {
  const auto before = traces();
  for (int at : {1, 2, 3}) {
    for (bool by_stop : {true, false}) {
      // A stop asked for as the turn's own step begins is past the turn.
      if (by_stop && at == 3) continue;
      SCOPED_TRACE(fmt::format("step {} {}", at, by_stop ? "stopped" : "failed"));
      writes = 0;
      before_write = [&](int n) -> Status {
        if (n != at + 1) return {};
        if (by_stop) {
          stop::request();
          return {};
        }
        return fail(CoreError::internal("disk I/O error"));
      };
      auto r = run();
      ASSERT_FALSE(r);
      // Nothing of the shop is written; what a stop could not remove of
      // the job, the next start does.
      EXPECT_EQ(count("SELECT count(*) FROM variants"), 1);
      stop::reset_for_tests();
      ASSERT_TRUE(finish_interrupted_imports(shop.db()));
      EXPECT_EQ(traces(), before);
    }
  }
  // The same file goes in whole afterwards.
  before_write = [](int) { return Status{}; };
  ASSERT_TRUE(run());
  EXPECT_EQ(count("SELECT count(*) FROM imports"), 1);
}

TEST_F(ImportInSteps, AStopWhileWritingIsWrittenToItsEndByTheNextStart) {
  int written = 0;
  between_steps_for_tests = [&](std::string_view stage) {
    if (stage == "written" && ++written == 3) stop::request();
  };
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), stop::stopping());
  stop::reset_for_tests();
  // Part of it is in the shop, the rest waits with the job.
  EXPECT_EQ(count("SELECT count(*) FROM import_jobs WHERE state = 'writing'"), 1);
  EXPECT_GT(count("SELECT count(*) FROM import_job_parts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM imports"), 0);

  ASSERT_TRUE(finish_interrupted_imports(shop.db()));
  testing::Shop whole;
  ASSERT_TRUE(commit_whole(whole));
  EXPECT_EQ(shop_rows(shop.db()), shop_rows(whole.db()));
  EXPECT_EQ(count("SELECT count(*) FROM import_jobs") + count("SELECT count(*) FROM import_job_parts"), 0);
}

// A row whose code another item took between two parts is refused in the
// job's record with the part that left it out, so the import a start
// finishes counts it too, never as added.
TEST_F(ImportInSteps, ARowLeftOutForATakenCodeIsCountedAcrossAStart) {
  auto planned = plan(shop.db(), "items.csv", bytes(file), choices, today);
  ASSERT_TRUE(planned);
  std::string taken;
  int written = 0;
  between_steps_for_tests = [&](std::string_view stage) {
    if (stage != "written") return;
    if (++written == 1) {
      // The first new row of the part written next.
      auto rows = shop.db().one<std::string>("SELECT rows FROM import_job_parts ORDER BY part LIMIT 1").value();
      for (const auto& r : nlohmann::json::parse(rows.value()))
        if (r.at("variant").is_null() && r.at("sku").is_string()) {
          taken = r.at("sku").get<std::string>();
          break;
        }
      shop.variant({.product = "مشط", .sku = taken});
    } else {
      stop::request();
    }
  };
  ASSERT_FALSE(run());
  stop::reset_for_tests();
  ASSERT_FALSE(taken.empty());
  ASSERT_TRUE(finish_interrupted_imports(shop.db()));
  const auto summary = nlohmann::json::parse(
      shop.db().one<std::string>("SELECT summary FROM imports").value().value())["counts"];
  EXPECT_EQ(summary["new"], planned->counts.new_rows - 1);
  EXPECT_EQ(summary["problems"], planned->counts.problems + 1);
  EXPECT_EQ(count("SELECT count(*) FROM variants WHERE sku = '" + taken + "'"), 1);
}

TEST_F(ImportInSteps, AStartDropsAJobThatHadNotBegunWriting) {
  between_steps_for_tests = [&](std::string_view stage) {
    if (stage == "staged") throw std::runtime_error("killed");  // the program gone mid-way
  };
  const auto before = traces();
  EXPECT_THROW((void)run(), std::runtime_error);
  between_steps_for_tests = nullptr;
  EXPECT_GT(count("SELECT count(*) FROM import_job_parts"), 0);
  ASSERT_TRUE(finish_interrupted_imports(shop.db()));
  EXPECT_EQ(traces(), before);
}

TEST_F(ImportInSteps, ACatalogueMovedBeforeTheWritingMakesTheFileReadyAgain) {
  bool moved = false;
  between_steps_for_tests = [&](std::string_view stage) {
    // Another user's price change beside the import, once.
    if (stage == "staged" && !moved) {
      moved = true;
      ASSERT_TRUE(shop.db().exec("UPDATE variants SET price_piasters = 1250 WHERE sku = 'E-5'"));
    }
  };
  auto r = run();
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_TRUE(moved);
  EXPECT_EQ(count("SELECT count(*) FROM imports"), 1);
  EXPECT_EQ(count("SELECT price_piasters FROM variants WHERE sku = 'E-5'"), 1250);
  EXPECT_EQ(count("SELECT sum(qty_received) FROM batches b JOIN variants v ON v.id = b.variant_id WHERE v.sku = 'E-5'"),
            7);
  EXPECT_EQ(count("SELECT count(*) FROM import_jobs"), 0);
}

TEST_F(ImportInSteps, AFileOfCustomersIsNotMadeReadyForSteps) {
  auto ready = ready_items(shop.db(), owner, "c.csv", bytes("اسم العميل,الموبايل\nمنى,01001234567\n"), {}, today);
  ASSERT_TRUE(ready) << error::diagnostic(ready.error());
  EXPECT_FALSE(*ready);
}

}  // namespace import_job_test
}  // namespace tarvo::legacy::import
