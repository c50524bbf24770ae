// The grouped sales spread over readers pinned to one snapshot against the
// same read on one connection, on a small generated shop file: the same
// rows for every period, every reader taking part, and a read that fails
// on any connection failing the whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>

#include "core/base/time.h"
#include "core/reports/grouped.h"
#include "core/store/db.h"
#include "testing/group_rows.h"
#include "testing/report_data.h"
#include "testing/temp_dir.h"
#include "testing/till_data.h"

namespace tarvo::reports {
namespace grouped_spread_test {

using testing::group_rows_text;

ReportPeriod period(const char* from, const char* to, ReportBasis basis) {
  return {*time::parse_date(from), *time::parse_date(to), basis};
}

// Three years of trade from 2023-01-01, about seven invoices a day, with
// deficits filled dearer and batch cost changes (the lines' corrections).
class GroupedSpread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    auto opened = db::open(*dir_ / "tarvo.db", true);
    ASSERT_TRUE(opened) << error::diagnostic(opened.error());
    const testing::TillDataSize size{.variants = 300, .invoices = 8000, .customers = 300,
                                     .seconds_apart = 12'000};
    ASSERT_TRUE(testing::fill_till_data(opened->db, size));
    ASSERT_TRUE(testing::add_report_data(opened->db, size));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    auto opened = db::open_existing(file());
    ASSERT_TRUE(opened) << error::diagnostic(opened.error());
    db = std::move(*opened);
    for (int k = 0; k < 3; ++k) {
      auto r = db::open_reader(file());
      ASSERT_TRUE(r) << error::diagnostic(r.error());
      readers.push_back(std::move(*r));
    }
  }

  static std::filesystem::path file() { return *dir_ / "tarvo.db"; }

  // The read with db and the readers pinned together (nothing writes here).
  Result<std::vector<GroupRow>> spread(const ReportPeriod& p, SalesGroup g, GroupSort s,
                                       std::optional<std::uint32_t> limit) {
    std::vector<Db*> more;
    for (Db& r : readers) more.push_back(&r);
    auto own = db.begin();
    EXPECT_TRUE(own && db::pin_snapshot(db));
    std::vector<Tx> pinned;
    for (Db* r : more) {
      auto tx = r->begin();
      EXPECT_TRUE(tx && db::pin_snapshot(*r));
      if (tx) pinned.push_back(std::move(*tx));
    }
    return grouped_sales(db, owner, p, g, s, limit, more);
  }

  static testing::TempDir* dir_;
  Db db;
  std::vector<Db> readers;
  const Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
};
testing::TempDir* GroupedSpread::dir_ = nullptr;

TEST_F(GroupedSpread, EveryPeriodGivesTheRowsOfOneConnection) {
  const std::vector<std::pair<const char*, const char*>> periods = {
      {"2024-01-01", "2024-12-31"},  // a calendar year: one span
      {"2024-03-01", "2025-02-28"},  // a year less two months, two months
      {"2024-03-16", "2025-03-15"},  // the same and the lines of two half months
      {"2025-07-01", "2025-07-31"},  // a single month
      {"2024-11-20", "2025-01-05"},  // across a new year
      {"2023-02-10", "2025-10-20"},  // years, months, days and lines
  };
  for (const auto& [from, to] : periods) {
    for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
      const ReportPeriod p = period(from, to, basis);
      for (SalesGroup g : {SalesGroup::Item, SalesGroup::Category, SalesGroup::Brand}) {
        for (auto [sort, limit] : {std::pair{GroupSort::Revenue, std::optional<std::uint32_t>(1000)},
                                   std::pair{GroupSort::Profit, std::optional<std::uint32_t>()}}) {
          const std::string where = fmt::format("{}..{} basis {} group {} sort {}", from, to,
                                                basis_key(basis), static_cast<int>(g), static_cast<int>(sort));
          auto alone = grouped_sales(db, owner, p, g, sort, limit);
          auto spread_out = spread(p, g, sort, limit);
          ASSERT_TRUE(alone && spread_out) << where;
          ASSERT_FALSE(alone->empty()) << where;
          EXPECT_EQ(group_rows_text(*spread_out), group_rows_text(*alone)) << where;
        }
      }
    }
  }
}

// Statements each reader runs from the moment it is counted.
int count_statements(unsigned, void* counter, void*, void*) {
  ++*static_cast<std::atomic<int>*>(counter);
  return 0;
}

TEST_F(GroupedSpread, EveryReaderTakesAPartOfAYearThatIsNotACalendarOne) {
  std::vector<std::atomic<int>> ran(readers.size());
  for (std::size_t k = 0; k < readers.size(); ++k)
    sqlite3_trace_v2(readers[k].raw(), SQLITE_TRACE_STMT, count_statements, &ran[k]);
  // Pinned first, so the pins are not counted.
  std::vector<Db*> more;
  std::vector<Tx> pinned;
  for (Db& r : readers) {
    more.push_back(&r);
    auto tx = r.begin();
    ASSERT_TRUE(tx && db::pin_snapshot(r));
    pinned.push_back(std::move(*tx));
  }
  for (auto& n : ran) n = 0;
  auto rows = grouped_sales(db, owner, period("2024-03-01", "2025-02-28", ReportBasis::BusinessDay),
                            SalesGroup::Item, GroupSort::Revenue, std::nullopt, more);
  ASSERT_TRUE(rows);
  for (std::size_t k = 0; k < readers.size(); ++k) {
    EXPECT_GT(ran[k].load(), 0) << "reader " << k;
    sqlite3_trace_v2(readers[k].raw(), 0, nullptr, nullptr);
  }
}

TEST_F(GroupedSpread, AReadThatFailsOnAnyReaderFailsTheWhole) {
  // A reader of a file without the kept rows: its part cannot be read.
  {
    auto other = Db::open((*dir_ / "other.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(other && other->exec_script("CREATE TABLE IF NOT EXISTS unrelated (x INTEGER)"));
  }
  auto stranger = db::open_reader(*dir_ / "other.db");
  ASSERT_TRUE(stranger);
  for (std::size_t k = 0; k < readers.size(); ++k) {
    std::vector<Db*> more;
    for (Db& r : readers) more.push_back(&r);
    more[k] = &*stranger;
    auto rows = grouped_sales(db, owner, period("2024-03-01", "2025-02-28", ReportBasis::BusinessDay),
                              SalesGroup::Item, GroupSort::Revenue, std::nullopt, more);
    ASSERT_FALSE(rows) << "stranger at " << k;
    EXPECT_TRUE(rows.error().is(ErrorKind::Db)) << error::diagnostic(rows.error());
    EXPECT_NE(error::diagnostic(rows.error()).find("no such table"), std::string::npos)
        << error::diagnostic(rows.error());
  }
}

// Readers beyond the read's own go to the reads of a day or more that
// begin before now: a year to today reads its kept rows on its own (the
// rest of the year's lines lie ahead until the clock passes them), a period
// wholly ahead keeps every read at home, and a stretch of past years and
// months is spread.
TEST(GroupedSpareReaders, OneFewerThanTheDaysLongReadsBeginningBeforeNow) {
  for (SalesGroup g : {SalesGroup::Item, SalesGroup::Category}) {
    for (ReportBasis b : {ReportBasis::Calendar, ReportBasis::BusinessDay}) {
      const auto year = period("2026-01-01", "2026-12-19", b);
      EXPECT_EQ(grouped_spare_readers(g, year, "2026-12-19T12:00:00.000Z"), 0u);
      EXPECT_GE(grouped_spare_readers(g, year, "2027-03-01T12:00:00.000Z"), 1u);
      EXPECT_EQ(grouped_spare_readers(g, period("2027-02-01", "2027-05-20", b), "2026-12-19T12:00:00.000Z"), 0u);
      EXPECT_GE(grouped_spare_readers(g, period("2024-03-15", "2025-10-20", b), "2026-12-19T12:00:00.000Z"), 2u);
    }
  }
}

}  // namespace grouped_spread_test
}  // namespace tarvo::reports
