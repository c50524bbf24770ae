#include "core/stock/reorder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/shop/rights.h"
#include "core/shop/shop.h"

namespace tarvo::reorder {

namespace chr = std::chrono;

namespace {

struct Candidate {
  ReorderRow row;
  std::optional<std::int64_t> supplier_id;
  bool supplier_exists = false;
  std::string supplier_name;
  std::string supplier_phone;
};

// Every line of the window's sales and returns, summed per variant here:
// SQLite's GROUP BY would sort the window's lines (88,000 a month on a busy
// shop) first, which costs more than the read.
constexpr std::string_view kLinesQuery =
    "SELECT i.kind = 'sale', l.variant_id, l.qty"
    " FROM invoices i CROSS JOIN invoice_lines l INDEXED BY invoice_lines_report"
    " ON l.invoice_id = i.id"
    " WHERE i.status = 'completed' AND i.kind IN ('sale', 'return') AND i.completed_at >= ?1";

// Net units by variant. Variant ids are handed out from 1 up, so they index
// a vector; an id past its bound (a restored file may hold any) goes to a
// map.
class SoldByVariant {
 public:
  Status add(std::int64_t variant, std::int64_t qty) {
    std::int64_t* at = nullptr;
    if (variant >= 0 && variant < kMaxDense) {
      const auto i = static_cast<std::size_t>(variant);
      if (i >= dense_.size()) dense_.resize(i + 1);
      at = &dense_[i];
    } else {
      at = &sparse_[variant];
    }
    if (__builtin_add_overflow(*at, qty, at)) {
      return fail(CoreError::internal("units sold out of the 64-bit range"));
    }
    return {};
  }

  // {"variant": units, ...} of the variants that sold more than came back,
  // for json_each.
  std::string positive_json() const {
    std::string out = "{";
    const auto put = [&](std::int64_t variant, std::int64_t qty) {
      if (qty <= 0) return;
      if (out.size() > 1) out += ',';
      out += '"';
      out += std::to_string(variant);
      out += "\":";
      out += std::to_string(qty);
    };
    for (std::size_t v = 0; v < dense_.size(); ++v) put(static_cast<std::int64_t>(v), dense_[v]);
    for (const auto& [v, qty] : sparse_) put(v, qty);
    out += '}';
    return out;
  }

 private:
  static constexpr std::int64_t kMaxDense = 4'000'000;  // 32 MB at most
  std::vector<std::int64_t> dense_;
  std::map<std::int64_t, std::int64_t> sparse_;
};

// The variants short of their target (the test of suggest(), which stays
// the judge) from the units sold (?1, positive only): a variant that did
// not sell is short only below its minimum, so those come from their
// partial index and the catalogue is not walked. One that sold and is
// below its minimum comes twice; the grouping keeps its units sold, and
// sorts only the short rows. Only those look up the supplier of their
// latest purchase, each from the purchase lines' index of the variant.
constexpr std::string_view kShortQuery =
    "WITH cand(id, sold) AS NOT MATERIALIZED ("
    " SELECT CAST(key AS INTEGER), value FROM json_each(?1)"
    " UNION ALL SELECT v.id, 0 FROM variants v INDEXED BY variants_below_min"
    " WHERE v.active = 1 AND v.on_hand < v.min_stock),"
    " short AS MATERIALIZED ("
    " SELECT v.id, p.name || CASE WHEN v.shade <> '' THEN ' — ' || v.shade ELSE '' END"
    " || CASE WHEN v.size <> '' THEN ' — ' || v.size ELSE '' END AS name,"
    " v.sku, v.on_hand, v.min_stock, v.cost_piasters, MAX(c.sold) AS sold,"
    " p.name AS pname, v.shade, v.size"
    " FROM cand c CROSS JOIN variants v ON v.id = c.id CROSS JOIN products p ON p.id = v.product_id"
    " WHERE v.active = 1 AND MAX(v.min_stock, (c.sold * ?3 + ?2 - 1) / ?2) > 0"
    " AND v.on_hand < MAX(v.min_stock, (c.sold * ?3 + ?2 - 1) / ?2) GROUP BY v.id),"
    " last_buy AS MATERIALIZED ("
    " SELECT t.id AS variant_id, (SELECT pu.supplier_id FROM purchase_lines pl"
    "  JOIN purchases pu ON pu.id = pl.purchase_id WHERE pl.variant_id = t.id"
    "  ORDER BY pu.invoice_date DESC, pu.id DESC LIMIT 1) AS supplier_id FROM short t) "
    "SELECT t.id, t.name, t.sku, t.on_hand, t.min_stock, t.cost_piasters, t.sold,"
    " b.supplier_id, sp.id IS NOT NULL, sp.name, sp.phone "
    "FROM short t JOIN last_buy b ON b.variant_id = t.id"
    " LEFT JOIN suppliers sp ON sp.id = b.supplier_id "
    "ORDER BY t.pname, t.shade, t.size";

// The suggestion for one variant, or none when it has enough.
std::optional<ReorderRow> suggest(ReorderRow row, std::int64_t sold, std::int64_t window,
                                  std::int64_t cover) {
  const std::int64_t s = std::max<std::int64_t>(sold, 0);
  const __int128 need128 = (static_cast<__int128>(s) * cover + window - 1) / window;
  const std::int64_t need = static_cast<std::int64_t>(
      std::min<__int128>(need128, std::numeric_limits<std::int64_t>::max()));
  const std::int64_t target = std::max(row.min_stock, need);
  if (target <= 0 || row.on_hand >= target) return std::nullopt;
  row.sold = s;
  row.suggested = target - row.on_hand;
  if (s >= 1) {
    row.days_left = static_cast<std::int64_t>(
        static_cast<__int128>(std::max<std::int64_t>(row.on_hand, 0)) * window / s);
  }
  return row;
}

}  // namespace

Result<ReorderReport> suggestions(Db& db, const Actor& actor, time::Date today, std::uint32_t days,
                                  std::uint32_t cover_days) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  ReorderReport report;
  report.cover_days = std::clamp<std::uint32_t>(cover_days, 1, 90);
  report.days = std::clamp<std::uint32_t>(days, 7, 365);
  const time::Date first{chr::sys_days{today} - chr::days{report.days}};
  const std::string start = time::cairo_day_start_utc(first);

  SoldByVariant sold;
  TRY(db.each(
      kLinesQuery,
      [&](const Stmt& st) -> Status {
        sqlite3_stmt* row = st.raw();
        const std::int64_t qty = sqlite3_column_int64(row, 2);
        return sold.add(sqlite3_column_int64(row, 1), sqlite3_column_int64(row, 0) != 0 ? qty : -qty);
      },
      start));

  std::vector<Candidate> found;
  TRY(db.each(
      kShortQuery,
      [&](const Stmt& st) {
        ReorderRow row;
        row.variant_id = st.i64(0);
        row.name = st.text(1);
        row.sku = st.text(2);
        row.on_hand = st.i64(3);
        row.min_stock = st.i64(4);
        row.cost = st.i64(5);
        auto suggested = suggest(std::move(row), st.i64(6), report.days, report.cover_days);
        if (!suggested) return;
        found.push_back({std::move(*suggested), st.opt_i64(7), st.i64(8) != 0,
                         st.opt_text(9).value_or(""), st.opt_text(10).value_or("")});
      },
      sold.positive_json(), static_cast<std::int64_t>(report.days),
      static_cast<std::int64_t>(report.cover_days)));

  std::map<std::int64_t, ReorderGroup> by_supplier;
  ReorderGroup without;
  without.supplier_name = "من غير مورد";
  for (auto& c : found) {
    ReorderGroup* g = &without;
    if (c.supplier_id) {
      auto [it, fresh] = by_supplier.try_emplace(*c.supplier_id);
      g = &it->second;
      if (fresh) {
        g->supplier_id = c.supplier_id;
        if (c.supplier_exists) {
          g->supplier_name = c.supplier_name;
          g->supplier_phone = c.supplier_phone;
        } else {
          g->supplier_name = "مورد اتمسح";
        }
      }
    }
    // A product beyond 64 bits is left out of the total rather than wrapping.
    if (auto line = money::mul(c.row.suggested, c.row.cost)) {
      TRY(g->total_cost, money::add(g->total_cost, *line));
    }
    g->rows.push_back(std::move(c.row));
    ++report.items;
  }
  for (auto& [id, g] : by_supplier) report.groups.push_back(std::move(g));
  if (!without.rows.empty()) report.groups.push_back(std::move(without));
  return report;
}

Result<messaging::WhatsappLink> supplier_order_message(Db& db, const Actor& actor,
                                                       std::int64_t supplier_id,
                                                       std::uint32_t days,
                                                       std::uint32_t cover_days) {
  TRY(auto report, suggestions(db, actor, time::today(), days, cover_days));
  auto it = std::find_if(report.groups.begin(), report.groups.end(),
                         [&](const ReorderGroup& g) { return g.supplier_id == supplier_id; });
  if (it == report.groups.end()) {
    return fail(CoreError::not_found("مفيش طلبية للمورد ده دلوقتي."));
  }
  std::string phone = text::clean(it->supplier_phone.value_or(""));
  if (phone.empty()) {
    return fail(CoreError::conflict("المورد ده ملوش رقم تليفون. اكتبه في صفحة المورد الأول."));
  }
  TRY(auto profile, shop::load_profile(db));
  std::string message = "طلبية من " + profile.name + ":";
  for (const auto& r : it->rows) {
    message += "\n- " + std::to_string(r.suggested) + " × " + r.name;
  }
  message += "\nشكرًا.";
  return messaging::whatsapp_link(phone, message);
}

namespace {
using ojson = nlohmann::ordered_json;
template <class T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}
}  // namespace

void to_json(ojson& j, const ReorderRow& r) {
  j = ojson{{"variant_id", r.variant_id}, {"name", r.name},     {"sku", r.sku},
            {"on_hand", r.on_hand},       {"min_stock", r.min_stock}, {"sold", r.sold},
            {"days_left", opt(r.days_left)}, {"suggested", r.suggested}, {"cost", r.cost}};
}

void to_json(ojson& j, const ReorderGroup& g) {
  j = ojson{{"supplier_id", opt(g.supplier_id)},
            {"supplier_name", g.supplier_name},
            {"supplier_phone", opt(g.supplier_phone)},
            {"rows", g.rows},
            {"total_cost", g.total_cost}};
}

void to_json(ojson& j, const ReorderReport& r) {
  j = ojson{{"days", r.days}, {"cover_days", r.cover_days}, {"groups", r.groups}, {"items", r.items}};
}

}  // namespace tarvo::reorder
