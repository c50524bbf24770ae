// core/reports/dashboard.h
//
// The owner's home screen in one record: today's sales and profit (every
// drawer still open counts, however long ago it was opened, and so does a
// drawer opened today and closed), the cash the open drawers should hold,
// stock and debt warnings, waiting counters, treasury, stock value, backup
// health and the figures of a range (today, the last seven days, the month
// so far). Computed afresh on every call; it answers whole or fails whole.
// Reads only; the caller holds the database mutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/backup/health.h"
#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/reports/sales.h"
#include "core/store/db.h"

namespace tarvo::reports {

struct OpenDrawer {
  std::int64_t shift_id = 0;
  std::string device;
  std::string opened_at;
  std::int64_t expected_cash = 0;
  bool operator==(const OpenDrawer&) const = default;
};

struct Dashboard {
  time::Date today;
  SalesTotals today_totals;
  std::int64_t today_expenses = 0;
  std::int64_t net_profit = 0;
  std::vector<OpenDrawer> open_drawers;
  std::int64_t expected_cash = 0;
  std::uint32_t expiring_days = 0;
  std::int64_t expiring_value = 0;
  std::int64_t expired_value = 0;
  std::int64_t low_stock = 0;
  std::int64_t customers_owe = 0;
  std::int64_t customers_owing = 0;
  std::int64_t suppliers_owed = 0;
  UnconfirmedSales today_unconfirmed;
  std::int64_t pending_receipts = 0;
  std::int64_t cost_missing_items = 0;
  std::int64_t price_reviews = 0;
  std::int64_t treasury = 0;
  std::int64_t stock_value = 0;
  std::string range;
  time::Date period_from;
  time::Date period_to;
  SalesTotals period_totals;
  std::int64_t period_expenses = 0;
  std::int64_t period_net_profit = 0;
  std::int64_t new_customers_today = 0;
  std::int64_t open_invoices = 0;
  std::int64_t held_invoices = 0;
  backup::BackupHealth backup;
};

// "week": the last seven dates; "month": from the 1st; any other text
// (matched exactly) is "today".
std::tuple<std::string, time::Date, time::Date> dashboard_range(std::string_view range,
                                                                 time::Date today);

Result<std::int64_t> count_held_invoices(Db& db);
Result<std::int64_t> count_low_stock(Db& db);
Result<std::int64_t> count_cost_missing(Db& db);
Result<std::int64_t> count_open_invoices(Db& db);
Result<std::int64_t> count_new_customers(Db& db, std::string_view start, std::string_view end);

Result<Dashboard> dashboard(Db& db, const Actor& actor, time::Date today, std::string_view range);

}  // namespace tarvo::reports
