/*
 * Drives search_invoices, find_invoice_by_number and invoice_profit over invoices inserted
 * directly by SQL, so each test picks its own numbers, statuses and times. Search tests mostly
 * reduce a result page to its invoice numbers and compare them in order, newest first. The profit
 * tests build on the same fixture, adding one sold variant and a switch for the setting that
 * reveals profit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace search_test {

using testing::StockShop;

// Dereferences the parse result unchecked, so s must be a valid date.
time::Date D(std::string_view s) { return *time::parse_date(s); }

// The defaults describe a completed sale, so a test names only the fields it cares about.
// Designated initializers must follow the order of declaration here.
struct Row {
  std::int64_t number = 0;
  std::string kind = "sale";
  std::string status = "completed";
  std::string at = "2026-03-10T10:00:00.000Z";  // created, and completed or cancelled
  std::string name;
  std::string phone;
  std::optional<std::int64_t> customer_id;
  std::int64_t total = 1000;
};

class Search : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db = shop.db();

  // Only a completed row gets completed_at and only a cancelled one cancelled_at. Held and open
  // rows have neither, so the search dates them by created_at. The uuid and device both come from
  // the number and stay distinct between rows.
  std::int64_t add(const Row& r) {
    const bool done = r.status == "completed";
    const bool cancelled = r.status == "cancelled";
    auto ok = db.exec(
        "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
        "completed_at, cancelled_at, customer_name, customer_phone, customer_id, total) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'منى', ?7, ?8, ?9, ?10, ?11, ?12)",
        "u-" + std::to_string(r.number), r.number, r.kind, r.status,
        "جهاز " + std::to_string(r.number), r.at,
        done ? std::optional<std::string>(r.at) : std::nullopt,
        cancelled ? std::optional<std::string>(r.at) : std::nullopt, r.name, r.phone, r.customer_id,
        r.total);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(ok) << (ok ? "" : error::diagnostic(ok.error()));
    return db.last_insert_rowid();
  }

  // Keeps the order of the page. A failed search yields an empty list but also records a failure,
  // so it can't pass for a search without matches.
  std::vector<std::int64_t> numbers(const InvoiceSearchQuery& q) {
    auto page = search_invoices(db, q);
    EXPECT_TRUE(page) << (page ? "" : error::diagnostic(page.error()));
    std::vector<std::int64_t> out;
    if (page) {
      for (const auto& s : page->items) out.push_back(s.number);
    }
    return out;
  }
};

// A query that parses as an integer is compared with the whole number and with parts of the phone,
// never with names: 124 matches through its phone, while 125 is left out although its name
// contains 123.
TEST_F(Search, TextFindsNumberOrPhonePartAndWordsFindNames) {
  add({.number = 123, .name = "سعاد"});
  add({.number = 124, .phone = "01001234567"});
  add({.number = 125, .name = "أحمد 123abc"});
  add({.number = 126});
  // Arabic-Indic digits read as the number 123.
  EXPECT_EQ(numbers({.q = " ١٢٣ "}), (std::vector<std::int64_t>{124, 123}));
  // The letters make this a name search, so invoice 123 isn't matched by its number.
  EXPECT_EQ(numbers({.q = "123abc"}), (std::vector<std::int64_t>{125}));
  EXPECT_EQ(numbers({.q = "سعا"}), (std::vector<std::int64_t>{123}));
  // Trims to nothing, which adds no condition and leaves all four rows.
  EXPECT_EQ(numbers({.q = "   "}).size(), 4u);
}

TEST_F(Search, OpenInvoicesNeverAppear) {
  add({.number = 1, .status = "open"});
  add({.number = 2, .status = "held"});
  add({.number = 3, .status = "cancelled"});
  add({.number = 4});
  EXPECT_EQ(numbers({}), (std::vector<std::int64_t>{4, 3, 2}));
  // The status filter is added to the standing condition that excludes open invoices. The two
  // contradict each other, so the result is empty rather than an error.
  auto open = search_invoices(db, {.status = InvoiceStatus::Open});
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->items.empty());
  EXPECT_EQ(open->total, 0);
  EXPECT_EQ(numbers({.status = InvoiceStatus::Held}), (std::vector<std::int64_t>{2}));
}

TEST_F(Search, PagesAreBoundedAndCoverEveryMatchOnce) {
  ASSERT_TRUE(db.exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 450) "
      "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
      "completed_at) SELECT 'u' || x, x, 'sale', 'completed', 'd' || x, "
      "'2026-03-10T10:00:00.000Z', 'x', '2026-03-10T10:00:00.000Z' FROM n"));
  struct Case {
    std::optional<std::uint32_t> page, per_page;
    std::uint32_t used_page, used_per_page;
    std::int64_t first;
    std::size_t count;
  };
  // A missing size means 50, and a given one is clamped to 1..200, so 0 becomes 1 and 500 becomes
  // 200. Page 0 or none means page 1. Page 3 of 200 skips 400 rows and holds the last 50, starting
  // at number 50; page 10 of 50 skips all 450.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 1, 50, 450, 50},
      {0, 0, 1, 1, 450, 1},
      {1, 500, 1, 200, 450, 200},
      {3, 50, 3, 50, 350, 50},
      {3, 200, 3, 200, 50, 50},
      {10, 50, 10, 50, 0, 0},
  };
  for (const auto& c : cases) {
    auto p = search_invoices(db, {.page = c.page, .per_page = c.per_page});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->page, c.used_page);
    EXPECT_EQ(p->per_page, c.used_per_page);
    EXPECT_EQ(p->total, 450);
    ASSERT_EQ(p->items.size(), c.count);
    // front() on an empty vector is undefined, hence the guard for the page past the end.
    if (c.count > 0) { EXPECT_EQ(p->items.front().number, c.first); }
  }
  // Walking the pages meets every invoice once, in descending number order.
  std::vector<std::int64_t> seen;
  // 450 rows at 70 a page make six full pages and a seventh of 30.
  for (std::uint32_t page = 1; page <= 7; ++page) {
    for (auto n : numbers({.page = page, .per_page = 70})) seen.push_back(n);
  }
  ASSERT_EQ(seen.size(), 450u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 450 - std::int64_t(i));
}

// Paging by the number: down from each page's last number and back up from
// its first meets the same pages, newest first, skipping what the filter
// leaves out, and the total stays that of the whole match.
TEST_F(Search, PagesByKeyWalkDownAndBackUp) {
  for (std::int64_t n = 1; n <= 23; ++n)
    add({.number = n, .kind = n % 3 == 0 ? "return" : "sale", .status = n == 20 ? "open" : "completed"});
  // Sales, not open: 22 down to 1 without 21, 18, ... and 20.
  std::vector<std::vector<std::int64_t>> pages;
  std::optional<std::int64_t> before;
  for (;;) {
    auto p = search_invoices(db, {.kind = InvoiceKind::Sale, .per_page = 4, .before = before});
    ASSERT_TRUE(p);
    // 23 invoices less seven returns (3, 6, ... 21) and the open 20. The count is taken before the
    // key condition is added, so it stays 15 on every page, even the empty last one.
    EXPECT_EQ(p->total, 15);
    if (p->items.empty()) break;
    std::vector<std::int64_t> got;
    for (const auto& s : p->items) got.push_back(s.number);
    pages.push_back(got);
    // The key is exclusive, so the next page starts just below this number without repeating it.
    before = got.back();
  }
  EXPECT_EQ(pages, (std::vector<std::vector<std::int64_t>>{
                       {23, 22, 19, 17}, {16, 14, 13, 11}, {10, 8, 7, 5}, {4, 2, 1}}));
  // After 16 the rows are read upwards as 17, 19, 22, 23 and then reversed, which gives the first
  // page again. Reading downwards would take the four highest numbers whatever the key.
  for (std::size_t i = pages.size() - 1; i > 0; --i)
    EXPECT_EQ(numbers({.kind = InvoiceKind::Sale, .per_page = 4, .after = pages[i].front()}), pages[i - 1]);
  // From the top there is nothing above; `before` wins over `after`.
  EXPECT_EQ(numbers({.kind = InvoiceKind::Sale, .per_page = 4, .after = 23}), std::vector<std::int64_t>{});
  EXPECT_EQ(numbers({.kind = InvoiceKind::Sale, .per_page = 4, .before = 17, .after = 2}), pages[1]);
}

// In March Cairo is two hours ahead of UTC, so 10 March runs from 22:00 UTC on the 9th up to, but
// not including, 22:00 on the 10th. Rows 1 to 4 sit on either side of both edges; 5 and 6 check
// that held and cancelled invoices are dated too.
TEST_F(Search, DateWindowIsTheCairoDay) {
  add({.number = 1, .at = "2026-03-09T21:59:59.999Z"});
  add({.number = 2, .at = "2026-03-09T22:00:00.000Z"});
  add({.number = 3, .at = "2026-03-10T21:59:59.999Z"});
  add({.number = 4, .at = "2026-03-10T22:00:00.000Z"});
  add({.number = 5, .status = "held", .at = "2026-03-10T08:00:00.000Z"});
  add({.number = 6, .status = "cancelled", .at = "2026-03-10T09:00:00.000Z"});
  EXPECT_EQ(numbers({.from = D("2026-03-10"), .to = D("2026-03-10")}),
            (std::vector<std::int64_t>{6, 5, 3, 2}));
  EXPECT_EQ(numbers({.from = D("2026-03-11")}), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(numbers({.to = D("2026-03-09")}), (std::vector<std::int64_t>{1}));
}

TEST_F(Search, DayWhoseMidnightIsSkippedStartsAtTheJump) {
  // Summer time starts at Cairo midnight: 2026-04-24 begins at 22:00 UTC.
  add({.number = 1, .at = "2026-04-23T21:59:59.999Z"});
  add({.number = 2, .at = "2026-04-23T22:00:00.000Z"});
  add({.number = 3, .at = "2026-04-23T23:30:00.000Z"});
  // With summer time Cairo is three hours ahead, so this is already midnight of 25 April. The 24th
  // lasts 23 hours, and adding 24 hours to its start would wrongly take this row in.
  add({.number = 4, .at = "2026-04-24T21:00:00.000Z"});
  EXPECT_EQ(numbers({.from = D("2026-04-24"), .to = D("2026-04-24")}),
            (std::vector<std::int64_t>{3, 2}));
}

TEST_F(Search, FiltersCombineAndTotalCountsEveryMatch) {
  const std::int64_t c = testing::add_customer(db, "سعاد");
  for (int n = 1; n <= 8; ++n) {
    add({.number = n,
         .kind = n % 2 ? "sale" : "return",
         .customer_id = n <= 6 ? std::optional<std::int64_t>(c) : std::nullopt});
  }
  // Returns are the even numbers and the customer owns 1 to 6, which leaves 6, 4 and 2. The page
  // holds two of them while the total still says three.
  auto p = search_invoices(db, {.kind = InvoiceKind::Return, .customer_id = c, .per_page = 2});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->total, 3);
  ASSERT_EQ(p->items.size(), 2u);
  EXPECT_EQ(p->items[0].number, 6);
  EXPECT_EQ(p->items[1].number, 4);
}

TEST_F(Search, SummaryRowsCarryItemCountReferenceAndReturnFlag) {
  const std::int64_t sale = add({.number = 10});
  const std::int64_t ret = add({.number = 11, .kind = "return"});
  // The reference is set afterwards because Row has no field for it.
  ASSERT_TRUE(db.exec("UPDATE invoices SET reference_invoice_id = ?1 WHERE id = ?2", sale, ret));
  const std::int64_t v = shop.item();
  ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                      "description, qty, unit_price, list_price) VALUES (?1, 1, ?2, 'c', 'd', 3, 1, 1), "
                      "(?1, 2, ?2, 'c', 'd', 2, 1, 1)",
                      sale, v));
  auto p = search_invoices(db, {});
  ASSERT_TRUE(p);
  ASSERT_EQ(p->items.size(), 2u);
  EXPECT_EQ(p->items[0].reference_number, 10);
  EXPECT_FALSE(p->items[0].has_return);
  // The sum of the quantities, 3 + 2, not the number of lines.
  EXPECT_EQ(p->items[1].item_count, 5);
  EXPECT_TRUE(p->items[1].has_return);
  nlohmann::ordered_json j = *p;
  // ordered_json keeps keys in the order to_json writes them, so items comes first.
  EXPECT_EQ(j.dump().substr(0, 9), R"({"items":)");
  EXPECT_EQ(j["total"], 2);
}

TEST_F(Search, FindByNumber) {
  const std::int64_t id = add({.number = 77});
  auto hit = find_invoice_by_number(db, 77);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, id);
  auto miss = find_invoice_by_number(db, 78);
  // An unknown number is a successful result holding no id, not an error.
  ASSERT_TRUE(miss);
  EXPECT_FALSE(miss->has_value());
}

class Profit : public Search {
 protected:
  std::int64_t sale = 0;
  std::int64_t variant = 0;

  // The setting isn't touched here, so each test calls show() before asking for a profit.
  void SetUp() override {
    variant = shop.item({.cost = 1000, .price = 1500});
    sale = add({.number = 5, .total = 3000});
    // Two units, taken at 900 and 1100 from two batches.
    ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                        "description, qty, unit_price, list_price, net_total, cost_total) "
                        "VALUES (?1, 1, ?2, 'c', 'd', 2, 1500, 1500, 3000, 2000)",
                        sale, variant));
  }
  void show(bool on) {
    ASSERT_TRUE(settings::put(db, "sales.show_profit_on_sale", on ? "1" : "0"));
  }
};

// The profit view takes the variant's cost as it stands, for a completed
// sale (whatever its units cost when taken) and for an open one, whose lines
// carry no cost before payment.
TEST_F(Profit, IsTotalMinusTheVariantsCurrentCost) {
  show(true);
  auto p = invoice_profit(db, shop.admin(), sale);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->has_value());
  // 3000 - 2 * 1000. The stored cost_total of 2000 would give the same figure; only the change to
  // 1400 below tells the two apart, with 200 against 1000.
  EXPECT_EQ((*p)->profit, 1000);
  ASSERT_EQ((*p)->lines.size(), 1u);
  EXPECT_EQ((*p)->lines[0].buying_price, 1000);
  ASSERT_TRUE(db.exec("UPDATE variants SET cost_piasters = 1400 WHERE id = ?1", variant));
  auto again = invoice_profit(db, shop.admin(), sale);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->profit, 3000 - 2 * 1400);
  EXPECT_EQ((*again)->lines[0].buying_price, 1400);

  // Open invoices are hidden from the search but not from the profit view. Its stored cost is 0,
  // so using that would report 4500 instead of 300.
  const std::int64_t open = add({.number = 6, .status = "open", .total = 4500});
  ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                      "description, qty, unit_price, list_price, net_total, cost_total) "
                      "VALUES (?1, 1, ?2, 'c', 'd', 3, 1500, 1500, 4500, 0)",
                      open, variant));
  auto till = invoice_profit(db, shop.admin(), open);
  ASSERT_TRUE(till && till->has_value());
  EXPECT_EQ((*till)->lines[0].buying_price, 1400);
  EXPECT_EQ((*till)->profit, 4500 - 3 * 1400);
}

// Either refusal gives a successful empty result, so the caller gets no error. The setting is
// tested first and binds even the admin.
TEST_F(Profit, HiddenBySettingOrPermission) {
  show(false);
  auto off = invoice_profit(db, shop.admin(), sale);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  nlohmann::ordered_json j = *off;
  EXPECT_EQ(j.dump(), R"({"profit":null,"lines":[]})");

  show(true);
  auto clerk = invoice_profit(db, shop.clerk(), sale);
  ASSERT_TRUE(clerk);
  EXPECT_FALSE(clerk->has_value());
  auto allowed = invoice_profit(db, shop.cashier_with("view_profit_on_sale"), sale);
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(allowed->has_value());
}

TEST_F(Profit, MissingInvoiceIsNotFound) {
  // Needed along with an actor who may see profit: otherwise the call returns empty before it
  // looks the invoice up, and NotFound never arises.
  show(true);
  auto p = invoice_profit(db, shop.admin(), 9999);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().is(ErrorKind::NotFound));
}

}  // namespace
}  // namespace tarvo::sales
