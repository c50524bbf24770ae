// Finished invoices for the till and the back office: lookup by number, the
// paged search and the profit of one sale. Reads only.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/sales/sales.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::sales {

using ojson = nlohmann::ordered_json;

void to_json(ojson& j, const InvoicePage& p) {
  j = ojson::object();
  j["items"] = p.items;
  j["total"] = p.total;
  j["page"] = p.page;
  j["per_page"] = p.per_page;
}

void to_json(ojson& j, const ProfitLine& l) {
  j = ojson::object();
  j["line_id"] = l.line_id;
  j["buying_price"] = l.buying_price;
}

void to_json(ojson& j, const std::optional<InvoiceProfit>& p) {
  j = ojson::object();
  if (!p) {
    j["profit"] = nullptr;
    j["lines"] = ojson::array();
    return;
  }
  j["profit"] = p->profit;
  j["lines"] = p->lines;
}

Result<std::optional<std::int64_t>> find_invoice_by_number(Db& db, std::int64_t number) {
  return db.one<std::int64_t>("SELECT id FROM invoices WHERE number = ?1", number);
}

namespace {

// The conditions and their values, numbered in the order they are added.
struct Where {
  std::vector<std::string> conditions;
  std::vector<std::variant<std::int64_t, std::string>> values;

  int add(std::variant<std::int64_t, std::string> v) {
    values.push_back(std::move(v));
    return static_cast<int>(values.size());
  }
  std::string joined() const {
    std::string out;
    for (const auto& c : conditions) {
      if (!out.empty()) out += " AND ";
      out += c;
    }
    return out;
  }
  Status bind(Stmt& st) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      TRY(std::visit([&](const auto& v) { return st.bind_at(at, v); }, values[i]));
    }
    return {};
  }
};

// The expression the date window compares; the index invoices_finished_at
// is built on exactly this text.
constexpr std::string_view kFinishedAt = "COALESCE(i.completed_at, i.cancelled_at, i.created_at)";

}  // namespace

Result<InvoicePage> search_invoices(Db& db, const InvoiceSearchQuery& query) {
  Where w;
  w.conditions.emplace_back("i.status <> 'open'");

  const std::string q = text::normalize_digits(text::trim(query.q));
  if (!q.empty()) {
    const std::string pattern = fmt::format("%{}%", q);
    // A pattern with text in it never matches an empty name or phone, so
    // only the invoices that have one are read, through their partial
    // indexes, instead of every invoice of the years.
    if (auto n = settings::parse_integer_text(q)) {
      const int a = w.add(*n);
      const int b = w.add(pattern);
      w.conditions.push_back(fmt::format(
          "i.id IN (SELECT id FROM invoices WHERE number = ?{} UNION ALL SELECT id FROM invoices "
          "WHERE customer_phone <> '' AND customer_phone LIKE ?{})",
          a, b));
    } else {
      w.conditions.push_back(fmt::format(
          "i.id IN (SELECT id FROM invoices WHERE customer_name <> '' AND customer_name LIKE ?{})",
          w.add(pattern)));
    }
  }
  if (query.kind) {
    w.conditions.push_back(fmt::format("i.kind = ?{}", w.add(std::string(kind_text(*query.kind)))));
  }
  if (query.status) {
    w.conditions.push_back(
        fmt::format("i.status = ?{}", w.add(std::string(status_text(*query.status)))));
  }
  if (query.customer_id) {
    w.conditions.push_back(fmt::format("i.customer_id = ?{}", w.add(*query.customer_id)));
  }
  if (query.from) {
    w.conditions.push_back(
        fmt::format("{} >= ?{}", kFinishedAt, w.add(time::cairo_day_start_utc(*query.from))));
  }
  if (query.to) {
    const time::Date next{std::chrono::sys_days{*query.to} + std::chrono::days{1}};
    w.conditions.push_back(
        fmt::format("{} < ?{}", kFinishedAt, w.add(time::cairo_day_start_utc(next))));
  }
  const std::string where = w.joined();

  InvoicePage out;
  if (w.conditions.size() == 1) {
    // Everything but the open carts: the table's own row count is read from
    // its pages, far quicker than testing a million rows one by one.
    TRY(auto all, db.one<std::int64_t>(
                      "SELECT (SELECT count(*) FROM invoices) - "
                      "(SELECT count(*) FROM invoices WHERE status = 'open')"));
    out.total = all.value_or(0);
  } else {
    TRY(Stmt st, db.prepare(fmt::format("SELECT count(*) FROM invoices i WHERE {}", where)));
    TRY(w.bind(st));
    TRY(bool row, st.next());
    out.total = row ? st.i64(0) : 0;
  }

  out.per_page = !query.per_page ? 50u : std::clamp<std::uint32_t>(*query.per_page, 1u, 200u);
  out.page = query.page.value_or(0) == 0 ? 1u : *query.page;
  std::string sql;
  if (query.before || query.after) {
    const bool down = query.before.has_value();
    w.conditions.push_back(
        fmt::format("i.number {} ?{}", down ? "<" : ">", w.add(down ? *query.before : *query.after)));
    sql = fmt::format("SELECT {} FROM invoices i WHERE {} ORDER BY i.number {} LIMIT {}", kSummaryColumns,
                      w.joined(), down ? "DESC" : "ASC", out.per_page);
  } else {
    const std::int64_t offset = (static_cast<std::int64_t>(out.page) - 1) * out.per_page;
    sql = fmt::format("SELECT {} FROM invoices i WHERE {} ORDER BY i.number DESC LIMIT {} OFFSET {}",
                      kSummaryColumns, where, out.per_page, offset);
  }
  TRY(Stmt st, db.prepare(sql));
  TRY(w.bind(st));
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    out.items.push_back(read_summary_row(st));
  }
  // The page before is read upwards from its key; it is shown newest first.
  if (!query.before && query.after) std::reverse(out.items.begin(), out.items.end());
  return out;
}

Result<std::optional<InvoiceProfit>> invoice_profit(Db& db, const Actor& actor,
                                                    std::int64_t invoice_id) {
  TRY(settings::SalesSettings s, settings::load_sales_settings(db));
  if (!s.show_profit_on_sale) return std::optional<InvoiceProfit>();
  TRY(bool granted, permissions::is_granted(db, actor, permissions::Permission::ViewProfitOnSale));
  if (!granted) return std::optional<InvoiceProfit>();

  TRY(auto total, db.one<std::int64_t>("SELECT total FROM invoices WHERE id = ?1", invoice_id));
  if (!total) return fail(CoreError::not_found("الفاتورة دي مش موجودة."));
  InvoiceProfit out;
  std::int64_t cost = 0;
  // The variant's cost as it stands now, for an open sale (whose lines have
  // no cost before payment) and a completed one alike.
  TRY(db.each("SELECT l.id, l.qty, COALESCE(v.cost_piasters, 0) FROM invoice_lines l "
              "LEFT JOIN variants v ON v.id = l.variant_id WHERE l.invoice_id = ?1 ORDER BY l.line_no",
              [&](const Stmt& st) -> Status {
                const std::int64_t unit = st.i64(2);
                std::int64_t line_cost = 0;
                out.lines.push_back({st.i64(0), unit});
                if (__builtin_mul_overflow(st.i64(1), unit, &line_cost) ||
                    __builtin_add_overflow(cost, line_cost, &cost)) {
                  return fail(CoreError::internal("money overflow"));
                }
                return {};
              },
              invoice_id));
  if (__builtin_sub_overflow(*total, cost, &out.profit)) {
    return fail(CoreError::internal("money overflow"));
  }
  return std::optional<InvoiceProfit>(std::move(out));
}

}  // namespace tarvo::sales
