// api/reports_json.h
//
// The JSON answers of the report routes, keys in the order each record
// declares; dates as "%Y-%m-%d" texts, absent values as null. Also the
// shared SalesTotals and UnconfirmedCost forms that the treasury reuses.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/reports/dashboard.h"
#include "core/reports/debts.h"
#include "core/reports/sales.h"
#include "core/reports/stock.h"
#include "core/reports/table.h"

namespace tarvo::api::routes {

nlohmann::ordered_json serialize_sales_totals(const reports::SalesTotals& t);
nlohmann::ordered_json serialize_unconfirmed(const reports::UnconfirmedSales& u);
nlohmann::ordered_json serialize_group_row(const reports::GroupRow& r);
nlohmann::ordered_json serialize_group_rows(const std::vector<reports::GroupRow>& rows);
nlohmann::ordered_json serialize_sales_report(const reports::SalesReport& r);
nlohmann::ordered_json serialize_dashboard(const reports::Dashboard& d);
nlohmann::ordered_json serialize_dead_stock(const reports::DeadStockReport& r);
nlohmann::ordered_json serialize_expiring(const reports::ExpiringReport& r);
nlohmann::ordered_json serialize_valuation(const reports::StockValuation& v);
nlohmann::ordered_json serialize_debts(const reports::DebtsReport& d);
nlohmann::ordered_json serialize_report_table(const reports::ReportTable& t);

}  // namespace tarvo::api::routes
