// A power cut at any moment of a shop's day, made through the program's own
// file layer: every write not yet synced (the WAL's and the database's) is
// dropped, the program starts on what is left, and every sale, return,
// purchase, payment, treasury move, payroll step and day close that was
// answered is there, with the books in agreement and the file whole. The
// open invoice's edits and the books' posting may be lost; the cashier
// scans again and the books are posted again.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/ledger_check.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/store/db.h"
#include "core/store/wal.h"
#include "core/store/wal_writes.h"
#include "testing/api_server.h"
#include "testing/power_cuts.h"
#include "testing/temp_dir.h"

namespace tarvo::api {
namespace power_cut_test {

using nlohmann::json;
using testing::ApiServer;

// What the answered writes leave, in rows that only grow through the day.
constexpr const char* kTally =
    "SELECT (SELECT count(*) FROM invoices WHERE kind = 'sale' AND status = 'completed'),"
    " (SELECT count(*) FROM invoices WHERE kind = 'return'),"
    " (SELECT count(*) FROM purchases),"
    " (SELECT count(*) FROM customer_credits),"
    " (SELECT count(*) FROM supplier_payments),"
    " (SELECT count(*) FROM treasury_moves),"
    " (SELECT count(*) FROM employee_requests WHERE status = 'paid'),"
    " (SELECT count(*) FROM payroll_runs WHERE status = 'approved'),"
    " (SELECT count(*) FROM payroll_payments),"
    " (SELECT count(*) FROM shifts WHERE closed_at IS NOT NULL),"
    " (SELECT coalesce(max(id), 0) FROM audit_log)";
constexpr std::array<const char*, 11> kTallied = {
    "completed sales", "returns",     "purchases",        "customer payments",
    "supplier payments", "treasury moves", "paid advances", "approved payrolls",
    "salaries paid",   "closed days", "audit entries"};
using Tally = std::array<std::int64_t, kTallied.size()>;

Tally tally_of(Db& db) {
  Tally t{};
  auto st = db.cached(kTally);
  EXPECT_TRUE(st);
  if (!st) return t;
  auto row = st->next();
  EXPECT_TRUE(row && *row);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = st->i64(static_cast<int>(i));
  return t;
}

struct Cut {
  std::int64_t call = 0;
  std::filesystem::path file;
  Tally answered{};  // after the last write answered as done
};

// What one start on a cut found wrong; empty when all held.
std::vector<std::string> start_after(const Cut& cut) {
  std::vector<std::string> wrong;
  auto store = db::open_data_folder(cut.file.parent_path());
  if (!store) return {"the program does not start: " + store.error().detail};
  Db& db = store->database.db;
  auto integrity = db.one<std::string>("PRAGMA integrity_check");
  if (!integrity || integrity->value_or("") != "ok")
    wrong.push_back("integrity_check: " + (integrity ? integrity->value_or("") : std::string("fails")));
  const Tally left = tally_of(db);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] < cut.answered[i])
      wrong.push_back(std::string(kTallied[i]) + ": " + std::to_string(left[i]) + " of the " +
                      std::to_string(cut.answered[i]) + " answered");
  }
  // The books are posted again from what is left, as the start goes on
  // with a posting in parts cut short, and then agree with it.
  auto under_way = ledger::posting_under_way(db);
  if (!under_way) return {"books: " + tarvo::error::diagnostic(under_way.error())};
  if (*under_way) {
    if (auto posted = ledger::post_in_parts(db, time::today(), 50); !posted)
      wrong.push_back("books posting: " + tarvo::error::diagnostic(posted.error()));
  }
  if (auto synced = ledger::sync(db); !synced) {
    wrong.push_back("books sync: " + tarvo::error::diagnostic(synced.error()));
    return wrong;
  }
  auto reader = ledger::open_reader(cut.file);
  if (!reader) return {"books reader: " + tarvo::error::diagnostic(reader.error())};
  auto drift = ledger::compare_books(*reader, time::today());
  if (!drift) wrong.push_back("books check: " + tarvo::error::diagnostic(drift.error()));
  else if (!drift->sources.empty())
    wrong.push_back("books check: " + std::to_string(drift->sources.size()) + " sources differ, first " +
                    drift->sources.front());
  return wrong;
}

// One shop day over HTTP with the power cut at many moments: a randomized
// choice of the file layer's calls and the first call after every answer.
// `old_setting` runs the shared connection without syncing at commit.
// Gives, for each cut, what its start found wrong.
std::vector<std::pair<std::int64_t, std::vector<std::string>>> cut_through_a_day(bool old_setting) {
  testing::keep_unsynced_writes();
  testing::TempDir cuts;
  std::vector<Cut> taken;
  {
    ApiServer api;
    auto& shared = *api.state().db;
    // Checkpoints between the requests, as the program's worker runs them.
    auto checkpoints = db::WalCheckpointer::start(
        shared.mutex, shared.conn, shared.path,
        db::WalLimits{.wake_pages = 16, .bound_pages = 400, .patience = std::chrono::milliseconds(50),
                      .rest = std::chrono::milliseconds(0)});
    EXPECT_TRUE(checkpoints);
    if (old_setting) {
      std::lock_guard g(shared.mutex);
      EXPECT_TRUE(shared.conn.exec_script("PRAGMA synchronous = NORMAL"));
      db::skip_group_syncs(true);
    }
    const std::string owner = api.sign_in(api.add_user("صاحب المحل", true));

    // The answered writes so far, read by the hook on whatever thread
    // reaches the disk.
    std::mutex answered_m;
    Tally answered{};
    bool after_answer = false;
    std::mt19937 rng(20261218);
    std::bernoulli_distribution pick(0.08);
    testing::before_disk_call([&](std::int64_t call) {
      std::lock_guard g(answered_m);
      if (!after_answer && !pick(rng)) return;
      after_answer = false;
      Cut cut{call, cuts / ("cut-" + std::to_string(call)) / "tarvo.db", answered};
      std::filesystem::create_directories(cut.file.parent_path());
      EXPECT_TRUE(testing::copy_after_power_cut(shared.path, cut.file));
      taken.push_back(std::move(cut));
    });
    // The hook goes before anything it reads.
    struct Unhook {
      ~Unhook() { testing::before_disk_call({}); }
    } unhook;

    // A write answered 200; `done` when its answer tells the person it is
    // done (the open invoice's edits do not).
    // Each write with a key of its own, as the page sends them (its answer
    // is stored for replay before it goes out), except on the middle day,
    // whose writes send none: a write without a key must be on the disk
    // by its own commit, with no stored answer's sync to carry it.
    int keys = 0;
    bool keyed = true;
    auto call = [&](const std::string& method, const std::string& path, const json& body,
                    bool done = true) {
      testing::Headers key;
      if (keyed && method != "GET") key.emplace_back("Idempotency-Key", "cut-" + std::to_string(++keys));
      auto a = api.send_as(owner, method, path, body.is_null() ? "" : body.dump(), key);
      EXPECT_EQ(a.status, 200) << method << " " << path << " " << a.body;
      if (a.status != 200) return json();
      // The database's mutex first: a write under it reaches the hook.
      std::optional<Tally> now;
      if (done) {
        std::lock_guard db_lock(shared.mutex);
        now = tally_of(shared.conn);
      }
      std::lock_guard g(answered_m);
      if (now) answered = *now;
      after_answer = true;
      return json::parse(a.body);
    };
    auto id_of = [](const json& j) { return std::to_string(j.value("id", std::int64_t{0})); };

    const json partner = call("POST", "/api/treasury/partners", {{"name", "علي"}, {"share", "100"}});
    call("POST", "/api/treasury/moves",
         {{"kind", "capital_cash"}, {"amount", "50000"}, {"partner_id", partner["id"]}});
    const json supplier = call("POST", "/api/suppliers", {{"name", "شركة النور"}});
    const json customer = call("POST", "/api/customers", {{"name", "كريم"}, {"phone", "01012345678"}});
    call("POST", "/api/customers/" + id_of(customer) + "/opening",
         {{"amount", "900"}, {"as_of", "2025-01-01"}});
    const json product = call(
        "POST", "/api/products",
        {{"name", "روج مات"},
         {"variants",
          {{{"shade", "أحمر"}, {"cost", "15"}, {"price", "25"}, {"generate_barcode", true}},
           {{"shade", "بني"}, {"cost", "20"}, {"price", "40"}, {"generate_barcode", true}}}}});
    if (product["variants"].size() != 2u) {
      ADD_FAILURE() << "the product: " << product.dump();
      return {};
    }
    const json red = product["variants"][0], brown = product["variants"][1];
    for (const json& v : {red, brown}) call("POST", "/api/variants/" + id_of(v) + "/receive", {{"qty", "40"}});
    const json employee = call("POST", "/api/hr/employees",
                               {{"name", "حسن"}, {"hire_date", "2025-01-01"}, {"base_salary", "6000"}});

    for (int day = 0; day < 3; ++day) {
      keyed = day != 1;
      call("POST", "/api/shifts/open", {{"opening_float", "300"}});
      // The open invoice's first scan, left open while the back office works.
      call("POST", "/api/sales/scan", {{"code", red["barcode"]}}, false);
      const json bought = call("POST", "/api/purchases",
                               {{"supplier_id", supplier["id"]},
                                {"lines", json::array({{{"variant_id", red["id"]}, {"qty", "5"},
                                                        {"unit_cost", "14"}}})},
                                {"paid_now", "20"},
                                {"paid_source", "treasury"}});
      EXPECT_FALSE(bought.is_null());
      call("POST", "/api/suppliers/" + id_of(supplier) + "/payments", {{"amount", "15"}, {"source", "treasury"}});
      call("POST", "/api/customers/" + id_of(customer) + "/payments", {{"amount", "30"}, {"method", "cash"}});
      call("POST", "/api/treasury/moves", {{"kind", "capital_cash"}, {"amount", "400"}, {"partner_id", partner["id"]}});
      call("POST", "/api/treasury/moves", {{"kind", "withdrawal"}, {"amount", "120"}, {"partner_id", partner["id"]}});
      const json advance = call("POST", "/api/hr/requests",
                                {{"employee_id", employee["id"]}, {"kind", "advance"}, {"amount", "100"}});
      call("POST", "/api/hr/requests/" + id_of(advance) + "/decide", {{"approve", true}});
      call("POST", "/api/hr/requests/" + id_of(advance) + "/pay", {{"source", "treasury"}});
      const std::string month = "2025-0" + std::to_string(6 + day);
      const json run = call("POST", "/api/hr/payroll", {{"month", month}});
      const std::string run_path = "/api/hr/payroll/" + std::to_string(run["summary"].value("id", std::int64_t{0}));
      call("POST", run_path + "/approve", json::object());
      call("POST", run_path + "/pay", {{"employee_id", employee["id"]}, {"amount", "100"}, {"source", "treasury"}});
      // The rest of the sale, a discount, then the pay that prints the receipt.
      for (const json& v : {red, brown}) call("POST", "/api/sales/scan", {{"code", v["barcode"]}}, false);
      call("PUT", "/api/sales/discount", {{"kind", "amount"}, {"value", "5"}}, false);
      const json sale = call("POST", "/api/sales/pay", {{"cash_tendered", "200"}});
      if (sale.is_null()) return {};
      // One of its lines comes back for cash.
      call("POST", "/api/returns",
           {{"sale_id", sale["id"]}, {"lines", {{sale["lines"][0]["id"], "1"}}}, {"refund_method", "cash"}});
      // The day close: the drawer's count, then its books checked off the
      // request (marks written behind it) and the statistics gathered.
      const json current = call("GET", "/api/shifts/current", nullptr, false);
      const std::int64_t expected = current["summary"].value("expected_cash", std::int64_t{0});
      call("POST", "/api/shifts/close",
           {{"counted_cash", std::to_string(expected / 100) + "." +
                                 (expected % 100 < 10 ? "0" : "") + std::to_string(expected % 100)}});
      // The books posted on a read (or in parts behind it, answered 409 meanwhile).
      const int books = api.send_as(owner, "GET", "/api/accounting/trial-balance").status;
      EXPECT_TRUE(books == 200 || books == 409) << books;
    }
    api::ledger_check::wait_for_checks();
    testing::before_disk_call({});
    {
      std::lock_guard g(answered_m);
      for (std::size_t i = 0; i < answered.size(); ++i)
        EXPECT_GT(answered[i], 0) << kTallied[i] << " never written: the day missed a step";
    }
    checkpoints->reset();
  }
  testing::keep_unsynced_writes(false);
  db::skip_group_syncs(false);
  EXPECT_GT(taken.size(), 60u);
  std::printf("%zu cuts\n", taken.size());
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> found;
  for (const Cut& cut : taken) found.emplace_back(cut.call, start_after(cut));
  return found;
}

TEST(PowerCut, EveryAnsweredWriteOutlivesACutAtAnyMoment) {
  for (const auto& [call, wrong] : cut_through_a_day(false)) {
    for (const auto& w : wrong) ADD_FAILURE() << "cut before disk call " << call << ": " << w;
  }
}

// The same day without a sync at commit loses answered writes: the cuts
// see what the disk has not taken.
TEST(PowerCut, CommitsLeftUnsyncedAreLostAtSomeCut) {
  int losing = 0;
  for (const auto& [call, wrong] : cut_through_a_day(true)) {
    for (const auto& w : wrong) {
      EXPECT_EQ(w.find("integrity_check"), std::string::npos) << "cut " << call << ": " << w;
      EXPECT_EQ(w.find("does not start"), std::string::npos) << "cut " << call << ": " << w;
    }
    if (!wrong.empty()) ++losing;
  }
  std::printf("%d cuts lost answered writes\n", losing);
  EXPECT_GT(losing, 0);
}

}  // namespace power_cut_test
}  // namespace tarvo::api
