/*
 * Checks date reading and input validation as plain calls with a fixed today, then party matching,
 * imported entries and batch saving against a test shop's database. Expected amounts are in
 * hundredths, so "10" typed in a row comes back as a balance of 1000. The database tests share a
 * fixture that supplies the shop, its connection and an owner to act as, and they read results
 * back through the customer and supplier modules.
 */
#include "core/parties/opening.h"

#include <gtest/gtest.h>

#include "core/parties/customers.h"
#include "core/parties/suppliers.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::opening {
namespace opening_test {

using namespace std::chrono;
using testing::Shop;

// Passed in as today wherever a date is judged, so results don't depend on the clock. The cases
// sit on its edge: 2026-03-31 is accepted and 2026-04-01 is refused as future.
constexpr year_month_day kToday{year{2026}, March, day{31}};

TEST(OpeningDate, FormsBoundsAndMessages) {
  const std::string bad = "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2025.";
  const std::string future = "التاريخ ده لسه مجاش. اكتب تاريخ الدين (النهارده أو قبله).";
  struct Case {
    std::string_view text;
    std::optional<year_month_day> date;
    std::string message;
  };
  // Day comes before month, so 1/2/2025 is 1 February. A two-digit year is refused rather than
  // completed, and 30/02/2025 has the right shape but names no real day.
  const Case cases[] = {
      {"", kToday, ""},
      {"  ", kToday, ""},
      {"٣١/١٢/٢٠٢٤", year{2024} / December / 31, ""},
      {"2024-12-31", year{2024} / December / 31, ""},
      {"31-12-2024", year{2024} / December / 31, ""},
      {"1/2/2025", year{2025} / February / 1, ""},
      {"2026-03-31", kToday, ""},
      {"31/12/25", std::nullopt, bad},
      {"1/1/1999", std::nullopt, bad},
      {"30/02/2025", std::nullopt, bad},
      {"2025/01/01", std::nullopt, bad},
      {"1-1-2025x", std::nullopt, bad},
      {"2026-04-01", std::nullopt, future},
  };
  for (const auto& c : cases) {
    auto r = parse_date(c.text, kToday);
    if (c.date) {
      // The message is evaluated only on failure, so error() is never called on a result that
      // holds a date.
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.date) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    }
  }
}

TEST(OpeningInputCheck, CollectsEveryProblemUnderThePrefix) {
  std::vector<FieldError> errors;
  auto v = validate_input(errors, "customers.2.",
                          OpeningInput{"-5", "tomorrow", std::string(201, 'x'), std::nullopt}, kToday);
  EXPECT_FALSE(v);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].field, "customers.2.amount");
  EXPECT_EQ(errors[1].field, "customers.2.as_of");
  EXPECT_EQ(errors[2].field, "customers.2.note");
  errors.clear();
  // The note is 200 characters as typed and 198 once trimmed; the comma in the amount is a
  // thousands separator, giving 1250.50 or 125050.
  auto ok = validate_input(errors, "", OpeningInput{"1,250.5", "", " " + std::string(198, 'n') + " ", std::nullopt},
                           kToday);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(ok->amount, 125050);
  EXPECT_EQ(ok->note, std::string(198, 'n'));
}

class OpeningImport : public ::testing::Test {
 protected:
  Shop shop;
  // Members initialise in declaration order: db needs shop, and owner needs db.
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
};

TEST_F(OpeningImport, MatchesPartiesAndPostsInsideTheCallersTransaction) {
  auto a = customers::create(db, owner, {"أحمد علي", "01012345678", "", "", ""});
  ASSERT_TRUE(a);
  // These two names differ only in the last letter and share one name key, which is why the lookup
  // below finds Several.
  ASSERT_TRUE(customers::create(db, owner, {"منى", "", "", "", ""}));
  ASSERT_TRUE(customers::create(db, owner, {"مني", "01112345678", "", "", ""}));
  EXPECT_EQ(match_customer(db, "غيره", "+20 10 1234 5678").value(), (CustomerMatch{CustomerMatch::Kind::One, a->id}));
  EXPECT_EQ(match_customer(db, "أحمد علي", "0101").value(), CustomerMatch{});
  EXPECT_EQ(match_customer(db, "احمد  علي", "").value(), (CustomerMatch{CustomerMatch::Kind::One, a->id}));
  EXPECT_EQ(match_customer(db, "منى", "").value().kind, CustomerMatch::Kind::Several);

  auto s = suppliers::create(db, owner, {"شركة النور", "", ""});
  ASSERT_TRUE(s);
  EXPECT_EQ(find_supplier_by_name(db, "شركه  النور").value(), s->id);
  EXPECT_EQ(find_supplier_by_name(db, "غيرها").value(), std::nullopt);

  // Only the zero amount is reported; an empty date means today and an empty note is allowed.
  EXPECT_EQ(validate_for_import(OpeningInput{"0", "", "", std::nullopt}, kToday).size(), 1u);
  {
    // Never committed, so leaving the block rolls the entry back before the balance is read.
    auto tx = db.begin().value();
    auto key = add_imported(db, owner, OpeningParty::Supplier, s->id,
                            OpeningInput{"75", "2025-06-01", "", OpeningDirection::OwesUs}, kToday);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->starts_with("sc:"));
    // Rolled back with the import.
  }
  EXPECT_EQ(suppliers::get(db, s->id)->balance, 0);
  Actor cashier = testing::add_cashier(db);
  auto denied = add_imported(db, cashier, OpeningParty::Customer, a->id, OpeningInput{"5", "", "", {}}, kToday);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::PermissionDenied);
}

TEST_F(OpeningImport, BatchGivesNewCustomersTheDefaultCreditLimitAndSpotsRepeats) {
  ASSERT_TRUE(settings::put(db, "customers.default_credit_limit", "50000"));
  BatchInput in;
  // Row 1 repeats row 0 once the vowel mark is ignored, and row 3 has row 2's phone in another
  // form. The later row of each pair gets the error.
  in.customers = {{"سعيد", "", {"10", "", "", {}}},
                  {"سَعيد", "", {"10", "", "", {}}},
                  {"أ", "+20 10 1234 5678", {"10", "", "", {}}},
                  {"ب", "01012345678", {"10", "", "", {}}}};
  in.suppliers = {{"مورد", {"5", "", "", {}}}, {"مورّد", {"5", "", "", {}}}};
  auto r = save_batch(db, owner, in, kToday);
  ASSERT_FALSE(r);
  std::vector<std::string> fields;
  for (const auto& f : r.error().fields()) fields.push_back(f.field);
  EXPECT_EQ(fields, (std::vector<std::string>{"customers.1.name", "customers.3.phone", "suppliers.1.name"}));

  in.customers.resize(1);
  in.suppliers.resize(1);
  auto ok = save_batch(db, owner, in, kToday);
  ASSERT_TRUE(ok) << error::diagnostic(ok.error());
  auto id = customers::ids_with_name(db, "سعيد").value();
  // Exactly one match also shows that the refused batch left no customer behind.
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(customers::get(db, id[0])->credit_limit, 50000);
  EXPECT_EQ(customers::get(db, id[0])->balance, 1000);
}

}  // namespace
}  // namespace tarvo::opening
