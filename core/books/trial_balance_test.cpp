// The trial balance of books that do not balance: each total is its own
// side's sum, so the difference shows instead of being added away.
#include <gtest/gtest.h>

#include "core/books/ledger.h"
#include "core/books/statements.h"
#include "testing/shop.h"

namespace tarvo::ledger {
namespace trial_balance_test {

using namespace std::chrono;

TEST(TrialBalance, BooksThatDoNotBalanceShowBothTotalsApart) {
  testing::Shop shop;
  Db& db = shop.db();
  const Actor owner = shop.owner();
  auto id = [&](std::string_view code) {
    return db.one<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code).value().value();
  };
  const PostingLine lines[] = {{id("53000"), 10000, ""}, {id("11100"), -10000, ""}};
  auto entry = insert_entry(db, year(2026) / March / day(5), JournalKind::Manual, JournalStatus::Posted,
                            std::nullopt, "إيجار", std::nullopt, "صاحب المحل", lines);
  ASSERT_TRUE(entry) << error::diagnostic(entry.error());
  // A damaged line: the treasury's credit no longer matches the rent's debit.
  ASSERT_TRUE(db.exec("UPDATE journal_lines SET credit = 7000 WHERE entry_id = ?1 AND credit > 0", *entry));

  auto tb = trial_balance(db, owner, year(2026) / March / day(1), year(2026) / March / day(31));
  ASSERT_TRUE(tb) << error::diagnostic(tb.error());
  EXPECT_EQ(tb->total_debit, 10000);
  EXPECT_EQ(tb->total_credit, 7000);
  EXPECT_EQ(tb->closing_debit, 10000);
  EXPECT_EQ(tb->closing_credit, 7000);
  ASSERT_EQ(tb->rows.size(), 2u);
  EXPECT_EQ(tb->rows[0].code, "11100");
  EXPECT_EQ(tb->rows[0].credit, 7000);
  EXPECT_EQ(tb->rows[0].closing, -7000);
  EXPECT_EQ(tb->rows[1].code, "53000");
  EXPECT_EQ(tb->rows[1].debit, 10000);
  EXPECT_EQ(tb->rows[1].closing, 10000);
}

}  // namespace trial_balance_test
}  // namespace tarvo::ledger
