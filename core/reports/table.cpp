/*
 * Turns a report query into one generic table: a title, a subtitle, typed columns, rows of cells,
 * at times a total, and notes. report_table checks the permission and branches on the kind; sales
 * kinds go through a checked period to build_period_table, the rest are built in place from the
 * stock and debts reports. Cells are matched to columns by position alone, so a column list and
 * the code filling its rows must change together. Money cells hold raw piasters and only the notes
 * carry formatted amounts. Notes gathered in `shared` are appended at the very end.
 */
#include "core/base/text.h"
#include "core/reports/table.h"

#include <fmt/format.h>

#include "core/base/money.h"
#include "core/reports/debts.h"
#include "core/reports/stock.h"
#include "core/shop/rights.h"

namespace tarvo::reports {

namespace {

// Added to every period table, since returns are taken off on the day of the return and a day's
// figures can't be read without knowing it.
constexpr std::string_view kReturnsNote =
    "المرتجعات بتتخصم من المبيعات والربح في اليوم اللي حصل فيه المرتجع، مش يوم البيع.";
// Added to the Sales table alone. It tells the reader that cost comes from the batches actually
// sold from, with the last cost standing in when stock was zero.
constexpr std::string_view kCostNote =
    "التكلفة = تكلفة الدفعات الفعلية اللي اتباعت منها. الصنف اللي اتباع والرصيد صفر اتحسب بآخر "
    "تكلفة لحد ما البضاعة توصل، وبعدها التكلفة اتصلحت.";

std::string pounds(std::int64_t piasters) { return money::format_plain(piasters); }

// Warns that the profit may still move, because these pieces were sold at a cost not yet settled.
// The caller decides whether it is needed.
std::string unconfirmed_note(const UnconfirmedSales& u) {
  return fmt::format(
      "تنبيه: {} قطعة (مبيعات {} ج.م) اتباعت بتكلفة لسه مش متأكدة (صنف من غير تكلفة أو استلام لسه "
      "فاتورته ما اتكملتش). الربح ممكن يكون مش مظبوط لحد ما التكلفة تتسجل.",
      u.qty, pounds(u.net_sales));
}

// A missing margin becomes a blank cell, not 0, so that it can't be mistaken for a real margin of
// zero.
ReportCell margin_cell(const std::optional<std::int64_t>& m) {
  if (m) return *m;
  return std::monostate{};
}

std::string text_or(std::string_view text, std::string_view fallback) {
  return std::string(text.empty() ? fallback : text);
}

// Eight columns in the order label_row fills them; a change here needs the same change there.
std::vector<ReportColumn> sales_columns() {
  return {table_column("اليوم", ColumnKind::Date),
          table_column("عدد الفواتير", ColumnKind::Qty),
          table_column("المبيعات", ColumnKind::Money),
          table_column("المرتجعات", ColumnKind::Money),
          table_column("صافي المبيعات", ColumnKind::Money),
          table_column("التكلفة", ColumnKind::Money),
          table_column("إجمالي الربح", ColumnKind::Money),
          table_column("هامش الربح", ColumnKind::Percent)};
}

// Builds the name as kVariantNameSql does in SQL, so an item reads the same in this table and in
// dead stock: product, then shade and size, each after a dash and left out when empty.
std::string item_text(const stock::ExpiryRow& r) {
  std::string s = r.product_name;
  if (!r.shade.empty()) s += " — " + r.shade;
  if (!r.size.empty()) s += " — " + r.size;
  return s;
}

// Fills `t` for the five period kinds and adds to `shared`. Sales and Cashiers return from the
// switch; Categories, Brands and Items share the grouped path below it. Only Sales sets a total.
Status build_period_table(Db& db, const Actor& actor, const ReportTableQuery& q,
                          const ReportPeriod& period, ReportTable& t,
                          std::vector<std::string>& shared) {
  t.subtitle = period_label(period);
  switch (q.kind) {
    case ReportKind::Sales: {
      TRY(auto report, sales_report(db, actor, period));
      shared.emplace_back(kReturnsNote);
      shared.emplace_back(kCostNote);
      t.title = "المبيعات والربح";
      t.columns = sales_columns();
      for (const auto& d : report.days) t.rows.push_back(label_row(time::format_date(d.date), d.totals));
      // The total comes from the report's own totals, not from adding up the day rows, and uses
      // the same cell order as they do.
      t.total = label_row(std::string(kTotalLabel), report.totals);
      return {};
    }
    case ReportKind::Cashiers: {
      TRY(auto report, sales_report(db, actor, period));
      shared.emplace_back(kReturnsNote);
      t.title = "المبيعات حسب الكاشير";
      t.columns = grouped_columns("الكاشير");
      // A cashier is measured by invoices, not pieces, so the second column of the grouped layout
      // is relabelled here and its cell is overwritten in each row below. The two must stay at the
      // same index.
      t.columns[1] = table_column("عدد الفواتير", ColumnKind::Qty);
      for (const auto& c : report.by_cashier) {
        ReportRow row = text_row(c, "—");
        row[1] = c.sales_count;
        t.rows.push_back(std::move(row));
      }
      return {};
    }
    default: break;
  }
  // The starting values are those of Items, which changes nothing but the title. Categories and
  // Brands also set a text for sales that have none, as those rows come with an empty name.
  SalesGroup group = SalesGroup::Item;
  std::string_view label = "الصنف", fallback = "";
  if (q.kind == ReportKind::Categories) {
    group = SalesGroup::Category;
    label = "الفئة";
    fallback = "من غير فئة";
    t.title = "المبيعات حسب الفئة";
  } else if (q.kind == ReportKind::Brands) {
    group = SalesGroup::Brand;
    label = "الماركة";
    fallback = "من غير ماركة";
    t.title = "المبيعات حسب الماركة";
  } else {
    t.title = "الأكتر بيعًا";
  }
  TRY(auto rows, grouped_sales(db, actor, period, group, q.sort, q.limit));
  shared.emplace_back(kReturnsNote);
  t.columns = grouped_columns(label);
  for (const auto& r : rows) t.rows.push_back(text_row(r, fallback));
  return {};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind is not handled; the return
// after it covers a value outside the enum.
std::string_view kind_name(ReportKind k) {
  switch (k) {
    case ReportKind::Sales: return "Sales";
    case ReportKind::Cashiers: return "Cashiers";
    case ReportKind::Categories: return "Categories";
    case ReportKind::Brands: return "Brands";
    case ReportKind::Items: return "Items";
    case ReportKind::DeadStock: return "DeadStock";
    case ReportKind::Expiring: return "Expiring";
    case ReportKind::Valuation: return "Valuation";
    case ReportKind::CustomerDebts: return "CustomerDebts";
    case ReportKind::SupplierDebts: return "SupplierDebts";
  }
  return "Sales";
}

// Lowers ASCII letters by hand, so the result doesn't depend on the locale: CustomerDebts gives
// "customerdebts". Renaming a kind in kind_name changes this word too.
std::string kind_file_word(ReportKind k) {
  std::string s(kind_name(k));
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Hyphens stand in for spaces, and some titles are shorter than the table's own, so the two sets
// are kept separately.
std::string_view kind_file_title(ReportKind k) {
  switch (k) {
    case ReportKind::Sales: return "المبيعات-والربح";
    case ReportKind::Cashiers: return "المبيعات-حسب-الكاشير";
    case ReportKind::Categories: return "المبيعات-حسب-الفئة";
    case ReportKind::Brands: return "المبيعات-حسب-الماركة";
    case ReportKind::Items: return "الأكتر-بيعا";
    case ReportKind::DeadStock: return "البضاعة-الراكدة";
    case ReportKind::Expiring: return "البضاعة-اللي-بتنتهي";
    case ReportKind::Valuation: return "قيمة-المخزون";
    case ReportKind::CustomerDebts: return "ديون-العملاء";
    case ReportKind::SupplierDebts: return "فلوس-الموردين";
  }
  return "المبيعات-والربح";
}

// Decides whether report_table reads the query's from, to and basis. A new period kind has to be
// added here as well as in build_period_table, or it would fall through to the debts branch.
bool is_period_kind(ReportKind k) {
  return k == ReportKind::Sales || k == ReportKind::Cashiers || k == ReportKind::Categories ||
         k == ReportKind::Brands || k == ReportKind::Items;
}

// Lower case keys for the column kinds; a value outside the enum reads as plain text.
std::string_view column_kind_key(ColumnKind k) {
  switch (k) {
    case ColumnKind::Text: return "text";
    case ColumnKind::Money: return "money";
    case ColumnKind::Qty: return "qty";
    case ColumnKind::Percent: return "percent";
    case ColumnKind::Date: return "date";
  }
  return "text";
}

ReportColumn table_column(std::string_view label, ColumnKind kind) {
  return ReportColumn{std::string(label), kind};
}

// The six columns that text_row fills, with only the first label varying by grouping.
std::vector<ReportColumn> grouped_columns(std::string_view first_label) {
  return {table_column(first_label, ColumnKind::Text),
          table_column("الكمية", ColumnKind::Qty),
          table_column("صافي المبيعات", ColumnKind::Money),
          table_column("التكلفة", ColumnKind::Money),
          table_column("إجمالي الربح", ColumnKind::Money),
          table_column("هامش الربح", ColumnKind::Percent)};
}

// Cells in the order of grouped_columns. The fallback replaces an empty name only.
ReportRow text_row(const GroupRow& row, std::string_view fallback) {
  return {text_or(row.name, fallback), row.qty, row.net_sales, row.cost, row.gross_profit,
          margin_cell(row.margin_bps)};
}

// Serves both the day rows and the total line, which is why the first cell is a ready text and not
// a date.
ReportRow label_row(std::string label, const SalesTotals& t) {
  return {std::move(label), t.sales_count, t.sales_total, t.returns_total, t.net_sales,
          t.cost, t.gross_profit, margin_cell(t.margin_bps)};
}

Result<ReportTable> report_table(Db& db, const Actor& actor, const ReportTableQuery& q,
                                 time::Date today) {
  // Has to come before any read: unconfirmed_cost_sales and build_expiring take no actor, so
  // nothing further down checks the permission for them.
  TRY(permissions::require(db, actor, Permission::ViewReports));
  std::vector<std::string> shared;
  ReportTable t;
  // Used by dead stock and expiring only. It is passed on unclamped, as each report applies its
  // own range, 7..730 and 1..730.
  const std::uint32_t days = q.days.value_or(90);
  if (is_period_kind(q.kind)) {
    // A bad period ends the call here, before any sales are read.
    TRY(auto period, check_period(PeriodQuery{q.from, q.to, q.basis}, today));
    TRY(auto u, unconfirmed_cost_sales(db, period));
    // Pushed before the notes of build_period_table, so the warning about profit comes first.
    if (u.lines > 0) shared.push_back(unconfirmed_note(u));
    TRY(build_period_table(db, actor, q, period, t, shared));
  } else if (q.kind == ReportKind::DeadStock) {
    // No limit is passed, so every idle variant gets a row and the totals match what is listed.
    TRY(auto r, dead_stock(db, actor, today, days));
    // Titles use the days the report came back with, not those asked for: a query for 3 days is
    // titled with 7.
    t.title = fmt::format("البضاعة الراكدة (ما اتباعتش من {} يوم)", text::grouped(static_cast<std::int64_t>(r.days)));
    t.subtitle = "لحد " + wrapped_date(today);
    t.columns = {table_column("الصنف", ColumnKind::Text),
                 table_column("الكود", ColumnKind::Text),
                 table_column("الكمية", ColumnKind::Qty),
                 table_column("القيمة بالتكلفة", ColumnKind::Money),
                 table_column("آخر بيع", ColumnKind::Date),
                 table_column("أيام من غير بيع", ColumnKind::Qty)};
    // One cache for the whole loop, handed to each date conversion.
    time::CairoDateCache cache;
    for (const auto& row : r.rows) {
      std::optional<time::Date> last;
      // Sale times are in UTC while the table shows Cairo days: a sale at 23:00 UTC belongs to the
      // next day in Cairo.
      if (row.last_sold_at) last = time::utc_to_cairo_date(cache, *row.last_sold_at);
      // A variant never sold gets a text in the date column, yet still has idle days, counted from
      // its oldest open batch.
      t.rows.push_back({row.name, row.sku, row.on_hand, row.value,
                        last ? time::format_date(*last) : std::string("ما اتباعش"), row.days_idle});
    }
    // The code, last sale and idle days have no meaningful sum, but their blank cells are needed
    // to keep the others under their columns.
    t.total = ReportRow{std::string(kTotalLabel), std::monostate{}, r.qty, r.value,
                        std::monostate{}, std::monostate{}};
  } else if (q.kind == ReportKind::Expiring) {
    // Calls the version without a permission check, as that was done at the top.
    TRY(auto r, build_expiring(db, today, days));
    t.title = fmt::format("البضاعة المنتهية واللي بتنتهي خلال {} يوم", text::grouped(static_cast<std::int64_t>(r.days)));
    t.subtitle = "لحد " + wrapped_date(today);
    t.columns = {table_column("الصنف", ColumnKind::Text),
                 table_column("الصلاحية", ColumnKind::Date),
                 table_column("الأيام الباقية", ColumnKind::Qty),
                 table_column("الكمية", ColumnKind::Qty),
                 table_column("القيمة بالتكلفة", ColumnKind::Money)};
    for (const auto& row : r.rows) {
      t.rows.push_back({item_text(row), row.expiry_date, row.days_left, row.qty, row.value});
    }
    // The report keeps expired and expiring apart, so they are joined here for the total line,
    // with the money sum checked for overflow.
    TRY(auto value, money::add(r.expired_value, r.expiring_value));
    t.total = ReportRow{std::string("منتهي / بينتهي"), std::monostate{}, std::monostate{},
                        r.expired_qty + r.expiring_qty, value};
    // Splits the joined total again for the reader: with 2 expired and 7 expiring pieces the total
    // line shows 9 and this note shows both parts.
    t.notes.push_back(fmt::format(
        "منتهي: {} قطعة بقيمة {} ج.م — بينتهي خلال {} يوم: {} قطعة بقيمة {} ج.م.", r.expired_qty,
        pounds(r.expired_value), r.days, r.expiring_qty, pounds(r.expiring_value)));
  } else if (q.kind == ReportKind::Valuation) {
    TRY(auto v, stock_valuation(db, actor));
    // Variants below zero take nothing off the value, so the note is what tells the reader that
    // they exist and are left out.
    if (v.negative_items > 0) {
      shared.push_back(fmt::format(
          "{} صنف رصيدهم بالسالب ({} قطعة): مش داخلين في القيمة لحد ما يتجردوا أو توصل بضاعتهم.",
          v.negative_items, v.negative_qty));
    }
    t.title = "قيمة المخزون";
    t.subtitle = "النهارده " + wrapped_date(today);
    t.columns = {table_column("الفئة", ColumnKind::Text),
                 table_column("الكمية", ColumnKind::Qty),
                 table_column("القيمة بالتكلفة", ColumnKind::Money),
                 table_column("القيمة بسعر البيع", ColumnKind::Money)};
    for (const auto& row : v.by_category) {
      // Stock without a category comes with an empty name and is labelled here.
      t.rows.push_back({text_or(row.name, "من غير فئة"), row.qty, row.value, row.retail_value});
    }
    t.total = ReportRow{std::string(kTotalLabel), v.qty, v.value, v.retail_value};
  } else {
    // Both debt kinds come from one report, and `customers` picks the side for the title, count,
    // rows and total alike.
    TRY(auto d, debts_report(db, actor, today));
    const bool customers = q.kind == ReportKind::CustomerDebts;
    // The aging split covers customer debts, so the supplier table goes without it.
    if (customers) {
      shared.push_back(fmt::format(
          "عمر الديون: لحد 30 يوم {} ج.م — من 31 لـ 60 يوم {} ج.م — أكتر من 60 يوم {} ج.م.",
          pounds(d.aging.current), pounds(d.aging.days_31_60), pounds(d.aging.over_60)));
    }
    t.title = customers ? "ديون العملاء" : "فلوس الموردين اللي عليك";
    t.subtitle = fmt::format("النهارده {} — {}", wrapped_date(today),
                             customers ? d.customers_count : d.suppliers_count);
    t.columns = {table_column("الاسم", ColumnKind::Text),
                 table_column("الموبايل", ColumnKind::Text),
                 table_column("المبلغ", ColumnKind::Money)};
    for (const auto& p : customers ? d.customers : d.suppliers) {
      t.rows.push_back({p.name, p.phone, p.balance});
    }
    t.total = ReportRow{std::string(kTotalLabel), std::monostate{},
                        customers ? d.customers_total : d.suppliers_total};
  }
  // Keeps the order in which the notes were pushed, after any that a branch wrote to the table
  // directly.
  for (auto& n : shared) t.notes.push_back(std::move(n));
  return t;
}

}  // namespace tarvo::reports
