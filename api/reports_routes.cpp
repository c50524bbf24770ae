/*
 * Serves the reports, the reorder suggestions and the table export. A handler takes the session,
 * reads its query through a record table if it has one, runs the report and passes the result on
 * as a reply; the first failing step ends the request. Reports over a period go through
 * checked_period, which puts the permission before the dates. table and export_xlsx also write an
 * audit entry through c.run once their result is built, so these two GETs change the database.
 */
#include "api/reports_routes.h"

#include <nlohmann/json.hpp>

#include "api/reports_json.h"
#include "core/base/time.h"
#include "core/reports/dashboard.h"
#include "core/reports/debts.h"
#include "core/reports/export.h"
#include "core/reports/grouped.h"
#include "core/reports/sales.h"
#include "core/reports/stock.h"
#include "core/reports/table.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/stock/reorder.h"

namespace tarvo::api::reports_routes {

namespace {

using nlohmann::ordered_json;
using reports::ReportPeriod;

// These lists hold names without enumerator values, so the place in the list is what ties a word
// to its enumerator here; keep the order when adding one.
const input::EnumDesc kBasis{"ReportBasis", {"business_day", "calendar"}};
const input::EnumDesc kGroup{"ReportGroup", {"category", "brand", "item"}};
const input::EnumDesc kSort{"ReportSort", {"revenue", "qty", "profit"}};
const input::EnumDesc kKind{"ReportKind",
                            {"sales", "cashiers", "categories", "brands", "items", "dead_stock",
                             "expiring", "valuation", "customer_debts", "supplier_debts"}};

// The enum tables must stay above the records: objects at namespace scope in one source file are
// initialised from top to bottom, and this record takes kBasis.
const input::RecordDesc kPeriodQuery{
    "PeriodQuery",
    {input::field<&reports::PeriodQuery::from>("from", input::optional),
     input::field<&reports::PeriodQuery::to>("to", input::optional),
     input::field<&reports::PeriodQuery::basis>("basis", input::defaulted, kBasis)}};

struct GroupedQuery {
  // The record marks this field as required, so the value here only fills the member until the
  // query is read.
  reports::SalesGroup by = reports::SalesGroup::Category;
  std::optional<std::string> from;
  std::optional<std::string> to;
  reports::ReportBasis basis = reports::ReportBasis::BusinessDay;
  reports::GroupSort sort = reports::GroupSort::Revenue;
  std::optional<std::uint32_t> limit;
};
const input::RecordDesc kGroupedQuery{
    "GroupedQuery",
    {input::field<&GroupedQuery::by>("by", input::required, kGroup),
     input::field<&GroupedQuery::from>("from", input::optional),
     input::field<&GroupedQuery::to>("to", input::optional),
     input::field<&GroupedQuery::basis>("basis", input::defaulted, kBasis),
     input::field<&GroupedQuery::sort>("sort", input::defaulted, kSort),
     input::field<&GroupedQuery::limit>("limit", input::optional)}};

struct DashboardQuery {
  // Plain text and not an enum: the reader lets any word through, and reports::dashboard gets it
  // as it came.
  std::string range;
};
const input::RecordDesc kDashboardQuery{
    "DashboardQuery", {input::field<&DashboardQuery::range>("range", input::defaulted)}};

struct DaysQuery {
  std::uint32_t days = 90;
};
const input::RecordDesc kDaysQuery{"DaysQuery",
                                   {input::field<&DaysQuery::days>("days", input::defaulted)}};

// The screen lists the largest values only: a limit keeps the rest out of
// the answer (tens of thousands of idle variants are megabytes).
struct DeadStockQuery {
  std::uint32_t days = 90;
  std::optional<std::uint32_t> limit;
};
const input::RecordDesc kDeadStockQuery{
    "DeadStockQuery",
    {input::field<&DeadStockQuery::days>("days", input::defaulted),
     input::field<&DeadStockQuery::limit>("limit", input::defaulted)}};

// One record for both reorder routes, so the list and the message to a supplier start from the
// same defaults, 30 for days and 14 for cover.
struct ReorderQuery {
  std::uint32_t days = 30;
  std::uint32_t cover = 14;
};
const input::RecordDesc kReorderQuery{
    "ReorderQuery",
    {input::field<&ReorderQuery::days>("days", input::defaulted),
     input::field<&ReorderQuery::cover>("cover", input::defaulted)}};

// Shared by table and export_xlsx, so the same query string fits the table on screen and its
// workbook.
const input::RecordDesc kTableQuery{
    "ReportTableQuery",
    {input::field<&reports::ReportTableQuery::kind>("kind", input::required, kKind),
     input::field<&reports::ReportTableQuery::from>("from", input::optional),
     input::field<&reports::ReportTableQuery::to>("to", input::optional),
     input::field<&reports::ReportTableQuery::basis>("basis", input::defaulted, kBasis),
     input::field<&reports::ReportTableQuery::days>("days", input::optional),
     input::field<&reports::ReportTableQuery::sort>("sort", input::defaulted, kSort),
     input::field<&reports::ReportTableQuery::limit>("limit", input::optional)}};

// The permission first, then today's date and the period: a cashier with a
// malformed date is refused 403, not 422.
Result<ReportPeriod> checked_period(Db& db, const Actor& actor, const reports::PeriodQuery& q) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  return reports::check_period(q, time::today());
}

// A failure is passed on and ends the caller's request, so neither table nor export_xlsx answers
// with a report whose entry could not be written.
Status record_export(Db& db, const Actor& actor, reports::ReportKind kind, std::string_view format) {
  TRY(audit::record(db, actor, "report.exported", "report", reports::kind_name(kind),
                    nlohmann::json{{"format", format}}));
  return {};
}

Reply dashboard(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<DashboardQuery>(kDashboardQuery));
  TAKE(auto d, c.read([&](Db& db) { return reports::dashboard(db, user, time::today(), q.range); }));
  return json_reply(routes::serialize_dashboard(d));
}

Reply sales(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<reports::PeriodQuery>(kPeriodQuery));
  // The period is checked inside the read because the permission check needs the database. The
  // return type is written out since TRY can also leave the lambda early with an error.
  TAKE(auto r, c.read([&](Db& db) -> Result<reports::SalesReport> {
    TRY(auto period, checked_period(db, user, q));
    return reports::sales_report(db, user, period);
  }));
  return json_reply(routes::serialize_sales_report(r));
}

Reply cost_warning(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<reports::PeriodQuery>(kPeriodQuery));
  TAKE(auto u, c.read([&](Db& db) -> Result<reports::UnconfirmedSales> {
    TRY(auto period, checked_period(db, user, q));
    // This call takes no user, so the permission check in checked_period is the one made on this
    // path and has to stay in front.
    return reports::unconfirmed_cost_sales(db, period);
  }));
  return json_reply(routes::serialize_unconfirmed(u));
}

Reply grouped(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<GroupedQuery>(kGroupedQuery));
  // A year's spans read side by side on the readers the pool can spare,
  // when more than one of them can hold rows (their snapshot is pinned
  // under the mutex).
  const reports::PeriodQuery pq{q.from, q.to, q.basis};
  // This first check only helps to decide how many readers to ask for. If it fails, the count is 0
  // and its error is dropped; the lambda checks again after the permission, so a caller without
  // the right gets 403 before any complaint about dates.
  const auto pre = reports::check_period(pq, time::today());
  // Extra readers are capped at kIdle - 1, beside the db that the lambda gets: were kIdle 4, five
  // wanted readers would become three.
  const std::size_t spare =
      pre ? std::min(db::ReaderPool::kIdle - 1, reports::grouped_spare_readers(q.by, *pre, time::now_rfc3339())) : 0;
  TAKE(auto rows, c.read_spread(spare,
                                [&](Db& db, db::SnapshotReaders more) -> Result<std::vector<reports::GroupRow>> {
    TRY(auto period, checked_period(db, user, pq));
    return reports::grouped_sales(db, user, period, q.by, q.sort, q.limit, more);
  }));
  return json_reply(routes::serialize_group_rows(rows));
}

Reply dead_stock(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<DeadStockQuery>(kDeadStockQuery));
  TAKE(auto r, c.read([&](Db& db) { return reports::dead_stock(db, user, time::today(), q.days, q.limit); }));
  return json_reply(routes::serialize_dead_stock(r));
}

Reply expiring(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<DaysQuery>(kDaysQuery));
  TAKE(auto r,
       c.read([&](Db& db) { return reports::expiring_report(db, user, time::today(), q.days); }));
  return json_reply(routes::serialize_expiring(r));
}

Reply valuation(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto v, c.read([&](Db& db) { return reports::stock_valuation(db, user); }));
  return json_reply(routes::serialize_valuation(v));
}

Reply debts(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto d, c.read([&](Db& db) { return reports::debts_report(db, user, time::today()); }));
  return json_reply(routes::serialize_debts(d));
}

Reply table(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<reports::ReportTableQuery>(kTableQuery));
  TAKE(auto t, c.read([&](Db& db) { return reports::report_table(db, user, q, time::today()); }));
  // The answer is JSON, but the entry records the format as pdf. It is written after the read has
  // succeeded, so a failed table leaves no entry, and a repeated request adds another.
  TAKE(c.run([&](Db& db) { return record_export(db, user, q.kind, "pdf"); }));
  return json_reply(routes::serialize_report_table(t));
}

Reply export_xlsx(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<reports::ReportTableQuery>(kTableQuery));
  // The workbook is read and built on a reader; its entry follows the
  // bytes under the mutex, so a failed workbook records no export.
  TAKE(auto bytes, c.read([&](Db& db) -> Result<std::vector<std::uint8_t>> {
    TRY(auto built, reports::report_table(db, user, q, time::today()));
    return reports::export_table_xlsx(built);
  }));
  TAKE(c.run([&](Db& db) { return record_export(db, user, q.kind, "xlsx"); }));
  const std::string date = time::format_date(time::today());
  // The download gets two names, this one and an Arabic one, both built from the report kind and
  // the same date text.
  const std::string ascii = "tarvo-zemil-" + reports::kind_file_word(q.kind) + "-" + date + ".xlsx";
  // The string is built from the byte range, so zero bytes inside the workbook are kept; a C
  // string would end at the first one.
  return routes::xlsx_download(std::string(bytes.begin(), bytes.end()), ascii,
                               "تقرير-" + std::string(reports::kind_file_title(q.kind)) + "-" + date + ".xlsx");
}

Reply reorder(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<ReorderQuery>(kReorderQuery));
  TAKE(auto r, c.read([&](Db& db) {
    return reorder::suggestions(db, user, time::today(), q.days, q.cover);
  }));
  // The assignment runs nlohmann's conversion for the result, so the keys are defined by that
  // conversion and not in this handler.
  ordered_json out = r;
  return json_reply(out);
}

Reply reorder_whatsapp(Ctx& c) {
  TAKE(auto user, c.session());
  // The route calls this part {supplier_id}, and c.id() reads it all the same.
  TAKE(auto supplier, c.id());
  TAKE(auto q, c.query<ReorderQuery>(kReorderQuery));
  TAKE(auto link, c.run([&](Db& db) {
    return reorder::supplier_order_message(db, user, supplier, q.days, q.cover);
  }));
  return json_reply(routes::serialize_link(link));
}

}  // namespace

// The reorder paths stand outside /api/reports but share this router. The supplier message is the
// one POST, and its handler goes through c.run although it answers with just a link.
Router router() {
  Router r;
  r.get("/api/reports/dashboard", dashboard);
  r.get("/api/reports/sales", sales);
  r.get("/api/reports/cost-warning", cost_warning);
  r.get("/api/reports/grouped", grouped);
  r.get("/api/reports/dead-stock", dead_stock);
  r.get("/api/reorder", reorder);
  r.post("/api/reorder/{supplier_id}/whatsapp", reorder_whatsapp);
  r.get("/api/reports/expiring", expiring);
  r.get("/api/reports/valuation", valuation);
  r.get("/api/reports/debts", debts);
  r.get("/api/reports/table", table);
  r.get("/api/reports/export", export_xlsx);
  return r;
}

}  // namespace tarvo::api::reports_routes
