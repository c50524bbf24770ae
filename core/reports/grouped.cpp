#include "core/reports/grouped.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/reports/stock.h"
#include "core/shop/rights.h"

namespace tarvo::reports {

namespace {

// The group key of every variant: its product's category or brand (NULL
// when the product has none).
std::string_view variant_key_sql(SalesGroup g) {
  return g == SalesGroup::Brand
             ? "SELECT v.id, p.brand_id FROM variants v JOIN products p ON p.id = v.product_id"
             : "SELECT v.id, p.category_id FROM variants v JOIN products p ON p.id = v.product_id";
}

// A JSON array of the ids, for `json_each`.
template <class Range, class IdOf>
std::string json_ids(const Range& items, IdOf id_of) {
  std::string ids = "[";
  for (const auto& item : items) {
    const std::optional<std::int64_t> id = id_of(item);
    if (!id) continue;
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(*id);
  }
  ids += ']';
  return ids;
}

// The names of the keys that have rows.
std::string_view names_sql(SalesGroup g) {
  switch (g) {
    case SalesGroup::Category:
      return "SELECT id, name FROM categories WHERE id IN (SELECT value FROM json_each(?1))";
    case SalesGroup::Brand:
      return "SELECT id, name FROM brands WHERE id IN (SELECT value FROM json_each(?1))";
    case SalesGroup::Item: break;
  }
  static const std::string item = "SELECT v.id, " + std::string(kVariantNameSql) +
                                  " FROM variants v JOIN products p ON p.id = v.product_id "
                                  "WHERE v.id IN (SELECT value FROM json_each(?1))";
  return item;
}

// The period's lines, each invoice's lines together (the invoices drive the
// join), from the invoices' report indexes and the lines' invoice index.
std::string lines_sql(ReportBasis basis) {
  return "SELECT i.id, i.kind = 'sale', l.variant_id, l.qty, l.net_total, l.cost_total, l.id "
         "FROM invoices i CROSS JOIN invoice_lines l INDEXED BY invoice_lines_report "
         "ON l.invoice_id = i.id WHERE " +
         std::string(basis_clause(basis));
}

struct Sums {
  std::int64_t lines = 0;  // a key whose lines cancel out has no row
  std::int64_t qty = 0;
  std::int64_t net = 0;
  std::int64_t cost = 0;
  std::int64_t sales = 0;
  std::int64_t last_sale = -1;  // the last sale invoice counted
};
constexpr std::int64_t kNoKey = -1;  // the NULL category or brand

// Sums by key. Item keys are variant ids, handed out from 1 up: those below
// the bound sit in a vector, which a span's kept rows (in key order) walk
// forward instead of hashing a few hundred thousand times into a map; any
// other key (the NULL category or brand, an id past the bound) in a map.
class SumsByKey {
 public:
  explicit SumsByKey(std::int64_t dense_past = 0)
      : bound_(static_cast<std::size_t>(std::clamp<std::int64_t>(dense_past, 0, kMaxDense))) {}

  Sums& operator[](std::int64_t key) {
    if (key >= 0 && static_cast<std::uint64_t>(key) < bound_) {
      // Made at the first key: a read of a stretch without lines (a
      // period's end past today) costs no zeroed megabytes.
      if (dense_.empty()) dense_.resize(bound_);
      return dense_[key];
    }
    return sparse_[key];
  }

  // Adds the other's sums key by key (the last sale counted stays this
  // one's: a merge comes after every line is read).
  void add(const SumsByKey& o) {
    const auto plus = [](Sums& s, const Sums& t) {
      s.lines += t.lines;
      s.qty += t.qty;
      s.net += t.net;
      s.cost += t.cost;
      s.sales += t.sales;
    };
    for (std::size_t k = 0; k < o.dense_.size(); ++k) plus((*this)[static_cast<std::int64_t>(k)], o.dense_[k]);
    for (const auto& [key, t] : o.sparse_) plus((*this)[key], t);
  }

  // f(key, sums) for every key with lines (one whose lines cancel out has
  // no row), the vector's first.
  template <class F>
  void each_with_lines(F&& f) const {
    for (std::size_t k = 0; k < dense_.size(); ++k)
      if (dense_[k].lines != 0) f(static_cast<std::int64_t>(k), dense_[k]);
    for (const auto& [key, s] : sparse_)
      if (s.lines != 0) f(key, s);
  }

 private:
  // 48 bytes a key: a catalogue of a million variants takes 48 MB.
  static constexpr std::int64_t kMaxDense = 1'000'000;
  std::size_t bound_;
  std::vector<Sums> dense_;
  std::unordered_map<std::int64_t, Sums> sparse_;
};

// One past the largest variant id, the dense bound of item sums.
Result<std::int64_t> variant_bound(Db& db, SalesGroup group) {
  if (group != SalesGroup::Item) return 0;
  TRY(auto top, db.one<std::int64_t>("SELECT MAX(id) FROM variants"));
  return top.value_or(0) + 1;
}

std::int64_t sort_value(GroupSort s, const Sums& g) {
  switch (s) {
    case GroupSort::Revenue: return g.net;
    case GroupSort::Qty: return g.qty;
    case GroupSort::Profit: return g.net - g.cost;
  }
  return g.net;
}

// The rows of the keys with lines, sorted, at most `bound`, named.
Result<std::vector<GroupRow>> named_rows(Db& db, SalesGroup group, GroupSort sort, std::size_t bound,
                                         const SumsByKey& sums) {
  // Item keys are variants; unknown variants drop out as the inner join.
  std::vector<std::pair<std::int64_t, const Sums*>> order;
  sums.each_with_lines([&](std::int64_t key, const Sums& s) { order.emplace_back(key, &s); });
  const auto before = [&](const auto& a, const auto& b) {
    const std::int64_t va = sort_value(sort, *a.second), vb = sort_value(sort, *b.second);
    if (va != vb) return va > vb;
    return a.first < b.first;
  };
  // Sorted only as far as the rows kept reach: a year of items has a row
  // per variant sold, of which 50 are kept.
  std::size_t sorted = 0;
  const auto sort_to = [&](std::size_t to) {
    if (to <= sorted) return;
    if (to == order.size()) std::sort(order.begin() + sorted, order.end(), before);
    else std::partial_sort(order.begin() + sorted, order.begin() + to, order.end(), before);
    sorted = to;
  };

  // Names of the rows kept: for items only the rows within the limit (and
  // the ones beyond it while an unknown variant falls out).
  std::unordered_map<std::int64_t, std::string> names;
  auto read_names = [&](std::size_t from, std::size_t to) -> Status {
    const std::string ids = json_ids(
        std::span(order).subspan(from, to - from), [&](const auto& o) -> std::optional<std::int64_t> {
          if (o.first == kNoKey && group != SalesGroup::Item) return std::nullopt;
          return o.first;
        });
    return db.each(
        names_sql(group), [&](const Stmt& st) { names.emplace(st.i64(0), st.text(1)); }, ids);
  };
  std::vector<GroupRow> out;
  std::size_t named = 0;
  while (out.size() < bound && named < order.size()) {
    const std::size_t to = named + std::min(bound - out.size(), order.size() - named);
    sort_to(to);
    TRY(read_names(named, to));
    for (std::size_t k = named; k < to && out.size() < bound; ++k) {
      const auto& [key, s] = order[k];
      GroupRow r;
      auto name = names.find(key);
      if (group == SalesGroup::Item) {
        if (name == names.end()) continue;
        r.id = key;
      } else if (key != kNoKey) {
        r.id = key;
      }
      if (name != names.end()) r.name = name->second;
      r.qty = s->qty;
      r.net_sales = s->net;
      r.cost = s->cost;
      r.sales_count = s->sales;
      r.gross_profit = r.net_sales - r.cost;
      r.margin_bps = money::ratio_bps(r.gross_profit, r.net_sales);
      out.push_back(std::move(r));
    }
    named = to;
  }
  return out;
}

std::size_t row_bound(SalesGroup group, std::optional<std::uint32_t> limit) {
  if (!limit && group == SalesGroup::Item) limit = 50;
  return limit ? std::clamp<std::uint32_t>(*limit, 1, 1000) : SIZE_MAX;
}

// The lines of a stretch with each line's category or brand joined, each
// invoice's lines together (items read theirs by runs, below).
std::string keyed_lines_sql(ReportBasis basis, SalesGroup g) {
  const std::string_view key = g == SalesGroup::Category ? "p.category_id" : "p.brand_id";
  return "SELECT i.id, i.kind = 'sale', " + std::string(key) +
         ", l.qty, l.net_total, l.cost_total "
         "FROM invoices i CROSS JOIN invoice_lines l INDEXED BY invoice_lines_report "
         "ON l.invoice_id = i.id CROSS JOIN variants v ON v.id = l.variant_id "
         "CROSS JOIN products p ON p.id = v.product_id WHERE " + std::string(basis_clause(basis));
}

// Adds one line of an invoice (sign 1) or takes it out (sign -1). An
// invoice's lines come together, so a sale is counted once per key.
void add_line(Sums& s, std::int64_t invoice, bool sale, std::int64_t qty, std::int64_t net,
              std::int64_t cost, std::int64_t sign) {
  const std::int64_t m = sign * (sale ? 1 : -1);
  s.lines += sign;
  s.qty += m * qty;
  s.net += m * net;
  s.cost += m * cost;
  if (sale && s.last_sale != invoice) {
    s.sales += sign;
    s.last_sale = invoice;
  }
}

// Invoices further apart than this are read as two stretches of lines.
constexpr std::int64_t kLineRunGap = 32;

// The item lines of [lo, hi): the stretch's invoices first (up to half a
// month of them), then their lines by runs of near invoice ids, each run one
// pass along the lines' invoice index instead of a seek per invoice. The
// few lines of other invoices inside a run are passed over.
Status walk_item_lines(Db& db, ReportBasis basis, std::string_view lo, std::string_view hi,
                       std::int64_t sign, SumsByKey& sums) {
  std::vector<std::pair<std::int64_t, bool>> invoices;  // id, sale
  TRY(db.each(
      "SELECT i.id, i.kind = 'sale' FROM invoices i WHERE " + std::string(basis_clause(basis)),
      [&](const Stmt& st) { invoices.emplace_back(st.i64(0), st.i64(1) != 0); }, lo, hi));
  std::sort(invoices.begin(), invoices.end());
  for (std::size_t first = 0; first < invoices.size();) {
    std::size_t past = first + 1;
    while (past < invoices.size() && invoices[past].first - invoices[past - 1].first <= kLineRunGap)
      ++past;
    std::size_t at = first;
    TRY(db.each(
        "SELECT invoice_id, variant_id, qty, net_total, cost_total "
        "FROM invoice_lines INDEXED BY invoice_lines_report WHERE invoice_id BETWEEN ?1 AND ?2",
        [&](const Stmt& st) {
          sqlite3_stmt* row = st.raw();
          const std::int64_t invoice = sqlite3_column_int64(row, 0);
          while (invoices[at].first < invoice) ++at;  // the run's last id bounds it
          if (invoices[at].first != invoice) return;
          add_line(sums[sqlite3_column_int64(row, 1)], invoice, invoices[at].second,
                   sqlite3_column_int64(row, 2), sqlite3_column_int64(row, 3),
                   sqlite3_column_int64(row, 4), sign);
        },
        invoices[first].first, invoices[past - 1].first));
    first = past;
  }
  return {};
}

// Adds (sign 1) or takes out (sign -1) the lines of [lo, hi), without
// their corrections.
Status walk_lines(Db& db, SalesGroup group, ReportBasis basis, std::string_view lo,
                  std::string_view hi, std::int64_t sign, SumsByKey& sums) {
  if (group == SalesGroup::Item) return walk_item_lines(db, basis, lo, hi, sign, sums);
  return db.each(
      keyed_lines_sql(basis, group),
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        const std::int64_t invoice = sqlite3_column_int64(row, 0);
        const bool sale = sqlite3_column_int64(row, 1) != 0;
        const std::int64_t key =
            sqlite3_column_type(row, 2) == SQLITE_NULL ? kNoKey : sqlite3_column_int64(row, 2);
        add_line(sums[key], invoice, sale, sqlite3_column_int64(row, 3),
                 sqlite3_column_int64(row, 4), sqlite3_column_int64(row, 5), sign);
      },
      lo, hi);
}

std::int64_t group_number(SalesGroup g) {
  return g == SalesGroup::Item ? 0 : g == SalesGroup::Category ? 1 : 2;
}

// The kept rows of a year, a month or a day ('YYYY', 'YYYY-MM' or
// 'YYYY-MM-DD'), read from the table's key, and the rows not yet folded
// into them (the days in [span, past)), times sign.
Status add_span(Db& db, SalesGroup group, ReportBasis basis, std::string_view span, std::string_view past,
                std::int64_t sign, SumsByKey& sums) {
  return db.each(
      "SELECT key, lines, qty, net, cost, sales FROM sales_span_groups "
      "WHERE basis = ?1 AND span = ?2 AND grp = ?3 "
      "UNION ALL SELECT key, lines, qty, net, cost, sales FROM sales_span_pending "
      "WHERE basis = ?1 AND grp = ?3 AND span >= ?2 AND span < ?4",
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        Sums& s = sums[sqlite3_column_int64(row, 0)];
        s.lines += sign * sqlite3_column_int64(row, 1);
        s.qty += sign * sqlite3_column_int64(row, 2);
        s.net += sign * sqlite3_column_int64(row, 3);
        s.cost += sign * sqlite3_column_int64(row, 4);
        s.sales += sign * sqlite3_column_int64(row, 5);
      },
      basis == ReportBasis::Calendar ? 1 : 0, span, group_number(group), past);
}

// The corrections of the period's lines, by variant: the kept rows
// (version 36) carry their invoice's kind, status, shift and completion
// under the invoices' names (so the table takes the invoices' alias and
// period clause), and the period's rows come from the index of its basis
// alone.
Status add_fixes(Db& db, SalesGroup group, ReportBasis basis, std::string_view start,
                 std::string_view end, SumsByKey& sums) {
  std::map<std::int64_t, std::int64_t> by_variant;  // ascending, for the key reads
  TRY(db.each(
      "SELECT i.variant_id, i.kind = 'sale', i.deficit_fix, i.batch_fix FROM line_cost_fixes i INDEXED BY " +
          std::string(basis == ReportBasis::Calendar ? "line_cost_fixes_completed" : "line_cost_fixes_shift") +
          " WHERE " + std::string(basis_clause(basis)),
      [&](const Stmt& st) {
        const bool sale = st.i64(1) != 0;
        const std::int64_t fix = sale ? st.i64(2) + st.i64(3) : st.i64(3);
        by_variant[st.i64(0)] += sale ? fix : -fix;
      },
      start, end));
  if (group == SalesGroup::Item) {
    for (const auto& [variant, fix] : by_variant) sums[variant].cost += fix;
    return {};
  }
  // Each corrected variant's key, in variant order; an unknown variant
  // drops out as the inner join.
  const std::string ids =
      json_ids(by_variant, [](const auto& v) -> std::optional<std::int64_t> { return v.first; });
  return db.each(
      std::string(variant_key_sql(group)) + " WHERE v.id IN (SELECT value FROM json_each(?1))",
      [&](const Stmt& st) { sums[st.opt_i64(1).value_or(kNoKey)].cost += by_variant[st.i64(0)]; }, ids);
}

// A span of the kept rows: a year, a month or a day, the instants in
// [lo, hi) as text (every text that begins with lo), and its UTC days
// [first, past) to weigh how much of it a period holds. A gap is text
// between the kept spans of a year or a month that no instant holds but a
// restored file may: it is read from its lines.
struct Span {
  enum Level : std::uint8_t { Year, Month, Day, Gap } level;
  std::string lo, hi;
  std::chrono::sys_days first, past;
};

// The first text after every text that begins with the prefix.
std::string past_prefix(std::string p) {
  ++p.back();
  return p;
}

Span year_span(int y) {
  namespace chr = std::chrono;
  const std::string lo = fmt::format("{:04d}", y);
  return {Span::Year, lo, past_prefix(lo), chr::sys_days{chr::year{y} / chr::January / 1},
          chr::sys_days{chr::year{y + 1} / chr::January / 1}};
}

// The months of a year or the days of a month, in order, with the gaps
// between them.
std::vector<Span> parts_of(const Span& s) {
  namespace chr = std::chrono;
  std::vector<Span> kept;
  if (s.level == Span::Year) {
    const chr::year y = chr::year_month_day{s.first}.year();
    for (unsigned m = 1; m <= 12; ++m) {
      const chr::year_month ym = y / chr::month{m};
      const std::string lo = fmt::format("{:04d}-{:02d}", int(y), m);
      kept.push_back({Span::Month, lo, past_prefix(lo), chr::sys_days{ym / 1}, chr::sys_days{(ym + chr::months{1}) / 1}});
    }
  } else {
    for (chr::sys_days d = s.first; d < s.past; d += chr::days{1}) {
      const std::string lo = time::format_date(time::Date{d});
      kept.push_back({Span::Day, lo, past_prefix(lo), d, d + chr::days{1}});
    }
  }
  std::vector<Span> out;
  std::string at = s.lo;
  for (Span& k : kept) {
    if (at < k.lo) out.push_back({Span::Gap, at, k.lo, k.first, k.first});
    at = k.hi;
    out.push_back(std::move(k));
  }
  if (at < s.hi) out.push_back({Span::Gap, at, s.hi, s.past, s.past});
  return out;
}

// One read of a period's sum: the kept rows of the span lo (a year, a
// month or a day) or the lines of [lo, hi), times sign. The sum of the
// reads is the same in any order, so they may run side by side.
struct Part {
  Span::Level level;  // Gap: lines
  std::string lo, hi;
  std::int64_t sign;
};

Status read_part(Db& db, SalesGroup group, ReportBasis basis, const Part& p, SumsByKey& sums) {
  if (p.level == Span::Gap) return walk_lines(db, group, basis, p.lo, p.hi, p.sign, sums);
  return add_span(db, group, basis, p.lo, p.hi, p.sign, sums);
}

// The reads that sum a period from the kept rows of its whole years,
// months and days (items have no day rows: a day's would be about its
// lines) and the lines of what is left, each span taken the cheaper way: a
// span mostly in the period is its rows less what of it lies outside, else
// the sum of its parts inside. The choice rests on the dates alone.
class SpanSums {
 public:
  SpanSums(SalesGroup group, const ReportPeriod& period)
      : deepest_(group == SalesGroup::Item ? Span::Month : Span::Day) {
    std::tie(start_, end_) = period_bounds(period.from, period.to);
    first_ = std::chrono::sys_days{period.from};
    past_ = std::chrono::sys_days{period.to} + std::chrono::days{1};
  }

  std::vector<Part> parts() {
    const int first = std::stoi(start_.substr(0, 4)), last = std::stoi(end_.substr(0, 4));
    for (int y = first; y <= last; ++y) {
      // Four-digit years only: the next year's text must sort after.
      if (y < 1000 || y >= 9999) {
        lines(std::max(start_, fmt::format("{:04d}", y)), std::min(end_, fmt::format("{:04d}", y + 1)), 1);
      } else {
        inside(year_span(y), 1);
      }
    }
    return std::move(parts_);
  }

 private:
  bool whole(const Span& s) const { return s.level != Span::Gap && start_ <= s.lo && s.hi <= end_; }

  // Whether most of the span lies in the period: by its days at the
  // deepest level, by its whole parts above it.
  bool mostly_in(const Span& s, const std::vector<Span>& parts) const {
    if (s.level == deepest_) {
      const auto in = std::min(s.past, past_) - std::max(s.first, first_);
      return 2 * in > s.past - s.first;
    }
    std::size_t spans = 0, in = 0;
    for (const Span& p : parts) {
      spans += p.level != Span::Gap;
      in += whole(p);
    }
    return 2 * in > spans;
  }

  // The reads of sign times the period's part of the span.
  void inside(const Span& s, std::int64_t sign) {
    const std::string& from = std::max(start_, s.lo);
    const std::string& to = std::min(end_, s.hi);
    if (from >= to) return;
    if (s.level == Span::Gap) return lines(from, to, sign);
    if (from == s.lo && to == s.hi) return kept(s, sign);
    const std::vector<Span> parts = s.level == deepest_ ? std::vector<Span>{} : parts_of(s);
    if (mostly_in(s, parts)) {
      kept(s, sign);
      return outside(s, parts, -sign);
    }
    return inside_parts(s, parts, sign);
  }

  // The reads of sign times the part of the span outside the period.
  void outside(const Span& s, std::int64_t sign) {
    const std::string& from = std::max(start_, s.lo);
    const std::string& to = std::min(end_, s.hi);
    if (s.level == Span::Gap) {
      if (from >= to) return lines(s.lo, s.hi, sign);
      lines(s.lo, from, sign);
      return lines(to, s.hi, sign);
    }
    if (from >= to) return kept(s, sign);
    if (from == s.lo && to == s.hi) return;
    const std::vector<Span> parts = s.level == deepest_ ? std::vector<Span>{} : parts_of(s);
    if (!mostly_in(s, parts)) {
      kept(s, sign);
      return inside_parts(s, parts, -sign);
    }
    return outside(s, parts, sign);
  }

  // Of a span partly in the period: the reads of sign times what lies
  // outside, from its parts (or, at the deepest level, its lines).
  void outside(const Span& s, const std::vector<Span>& parts, std::int64_t sign) {
    if (s.level == deepest_) {
      lines(s.lo, std::max(start_, s.lo), sign);
      return lines(std::min(end_, s.hi), s.hi, sign);
    }
    for (const Span& p : parts) outside(p, sign);
  }

  // Of a span partly in the period: the reads of sign times what lies inside.
  void inside_parts(const Span& s, const std::vector<Span>& parts, std::int64_t sign) {
    if (s.level == deepest_) return lines(std::max(start_, s.lo), std::min(end_, s.hi), sign);
    for (const Span& p : parts) inside(p, sign);
  }

  void kept(const Span& s, std::int64_t sign) { parts_.push_back({s.level, s.lo, s.hi, sign}); }

  void lines(const std::string& lo, const std::string& hi, std::int64_t sign) {
    if (lo < hi) parts_.push_back({Span::Gap, lo, hi, sign});
  }

  Span::Level deepest_;
  std::string start_, end_;
  std::chrono::sys_days first_, past_;
  std::vector<Part> parts_;
};

// A text's place in days ('YYYY' and 'YYYY-MM' their first day, a text
// past a prefix the day after it, an instant with its hours): to weigh a
// stretch of lines.
double day_number(std::string_view t) {
  namespace chr = std::chrono;
  const auto field = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t k = at; k < at + n && k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) v = 10 * v + (t[k] - '0');
    return v;
  };
  const chr::year_month ym =
      chr::year{field(0, 4)} / chr::January + chr::months{t.size() >= 7 ? field(5, 2) - 1 : 0};
  const chr::sys_days day = chr::sys_days{ym / 1} + chr::days{t.size() >= 10 ? field(8, 2) - 1 : 0};
  return static_cast<double>(day.time_since_epoch().count()) + (t.size() >= 13 ? field(11, 2) : 0) / 24.0;
}

// What a read costs, roughly, in days of lines: kept rows are one a key
// sold in the span, so a year's are not many more than a month's.
double weight(const Part& p) {
  switch (p.level) {
    case Span::Year: return 30;
    case Span::Month: return 20;
    case Span::Day: return 1;
    case Span::Gap: break;
  }
  return day_number(p.hi) - day_number(p.lo);
}

// The reads of a period summed into sums: in order on the read's own
// connection when it has no other, else dealt out over it and up to one
// more connection per further read (the dearest first, each to the
// connection with the least so far), each connection on a thread of its
// own with sums of its own, the sums added up after. A failed read fails
// the whole, with the error of the earliest in the plan of those failed.
Status sum_parts(Db& db, db::SnapshotReaders more, SalesGroup group, ReportBasis basis,
                 const std::vector<Part>& parts, std::int64_t dense, SumsByKey& sums) {
  const std::size_t helpers = std::min(more.size(), parts.empty() ? 0 : parts.size() - 1);
  if (helpers == 0) {
    for (const Part& p : parts) TRY(read_part(db, group, basis, p, sums));
    return {};
  }
  std::vector<std::size_t> order(parts.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return weight(parts[a]) > weight(parts[b]); });
  std::vector<std::vector<std::size_t>> dealt(helpers + 1);  // [0]: db's own
  std::vector<double> load(helpers + 1, 0.0);
  for (std::size_t k : order) {
    const std::size_t c = std::min_element(load.begin(), load.end()) - load.begin();
    dealt[c].push_back(k);
    load[c] += weight(parts[k]);
  }

  using Failure = std::optional<std::pair<std::size_t, CoreError>>;
  std::atomic<bool> failed{false};
  const auto read_dealt = [&](Db& on, const std::vector<std::size_t>& mine, SumsByKey& into) -> Failure {
    for (std::size_t k : mine) {
      if (failed.load(std::memory_order_relaxed)) break;  // the answer is an error already
      if (auto st = read_part(on, group, basis, parts[k], into); !st) {
        failed = true;
        return std::pair{k, st.error()};
      }
    }
    return std::nullopt;
  };
  struct Helped {
    SumsByKey sums;
    Failure failure;
  };
  std::vector<std::future<Helped>> helped;
  for (std::size_t h = 1; h <= helpers; ++h) {
    helped.push_back(std::async(std::launch::async, [&, h] {
      Helped out{SumsByKey(dense), std::nullopt};
      out.failure = read_dealt(*more[h - 1], dealt[h], out.sums);
      return out;
    }));
  }
  Failure first = read_dealt(db, dealt[0], sums);
  for (auto& f : helped) {
    Helped h = f.get();  // a fault of its thread comes out here
    if (h.failure && (!first || h.failure->first < first->first)) first = std::move(h.failure);
    if (!first) sums.add(h.sums);
  }
  if (first) return fail(std::move(first->second));
  return {};
}

}  // namespace

Result<std::vector<GroupRow>> grouped_sales_from_lines(Db& db, const Actor& actor,
                                                       const ReportPeriod& period, SalesGroup group,
                                                       GroupSort sort,
                                                       std::optional<std::uint32_t> limit) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  const std::size_t bound = row_bound(group, limit);
  const auto [start, end] = period_bounds(period.from, period.to);

  // The lines' cost corrections, then each variant's key: two reads, so the
  // period's lines are summed in one pass without a lookup per line.
  TRY(auto line_fixes, FixParts::by_line(db));
  std::unordered_map<std::int64_t, std::int64_t> key_of;  // variant -> key
  if (group != SalesGroup::Item) {
    TRY(db.each(variant_key_sql(group), [&](const Stmt& st) {
      key_of.emplace(st.i64(0), st.opt_i64(1).value_or(kNoKey));
    }));
  }

  // Sums by key; the NULL key of categories and brands is kNoKey.
  TRY(const std::int64_t dense, variant_bound(db, group));
  SumsByKey sums(dense);
  std::int64_t last_variant = -1;
  Sums* last = nullptr;
  TRY(db.each(
      lines_sql(period.basis),
      [&](const Stmt& st) {
        sqlite3_stmt* row = st.raw();
        const std::int64_t invoice = sqlite3_column_int64(row, 0);
        const bool sale = sqlite3_column_int64(row, 1) != 0;
        const std::int64_t variant = sqlite3_column_int64(row, 2);
        if (variant != last_variant || last == nullptr) {
          std::int64_t key = variant;
          if (group != SalesGroup::Item) {
            auto k = key_of.find(variant);
            if (k == key_of.end()) return;  // no such variant: as the inner join
            key = k->second;
          }
          last = &sums[key];
          last_variant = variant;
        }
        const std::int64_t sign = sale ? 1 : -1;
        last->lines += 1;
        const std::int64_t cost =
            sqlite3_column_int64(row, 5) + line_fixes.of(sqlite3_column_int64(row, 6), sale);
        last->qty += sign * sqlite3_column_int64(row, 3);
        last->net += sign * sqlite3_column_int64(row, 4);
        last->cost += sign * cost;
        // An invoice's lines come together, so a sale is counted once per key.
        if (sale && last->last_sale != invoice) {
          last->sales += 1;
          last->last_sale = invoice;
        }
      },
      start, end));

  return named_rows(db, group, sort, bound, sums);
}

std::size_t grouped_spare_readers(SalesGroup group, const ReportPeriod& period, std::string_view now) {
  const std::vector<Part> parts = SpanSums(group, period).parts();
  // Hours of lines (a Cairo day's edge in UTC) are not worth a thread.
  const auto live = static_cast<std::size_t>(std::count_if(parts.begin(), parts.end(), [&](const Part& p) {
    return std::string_view(p.lo) < now && weight(p) >= 1.0;
  }));
  return live > 1 ? live - 1 : 0;
}

Result<std::vector<GroupRow>> grouped_sales(Db& db, const Actor& actor, const ReportPeriod& period,
                                            SalesGroup group, GroupSort sort,
                                            std::optional<std::uint32_t> limit,
                                            db::SnapshotReaders more) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  const std::size_t bound = row_bound(group, limit);
  const auto [start, end] = period_bounds(period.from, period.to);
  TRY(const std::int64_t dense, variant_bound(db, group));
  SumsByKey sums(dense);
  TRY(sum_parts(db, more, group, period.basis, SpanSums(group, period).parts(), dense, sums));
  TRY(add_fixes(db, group, period.basis, start, end, sums));
  return named_rows(db, group, sort, bound, sums);
}

}  // namespace tarvo::reports
