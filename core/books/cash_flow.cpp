/*
 * Builds the cash-flow statement by gathering the net cash of posted entries over a period, giving
 * that cash a section and label, and adding it up by that pair. The statement checks the right to
 * view reports, syncs the journal, then reads the opening and closing balances apart from the
 * lines. Whole months come from kept totals and the loose days at either end from journal lines;
 * both fill one list of groups, which the classifier then sorts. Failures pass up through TRY, so
 * a caller gets a full statement or an error.
 */
#include "core/books/cash_flow.h"

#include <array>
#include <charconv>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/shop/rights.h"

namespace tarvo::ledger {

namespace {

constexpr std::array<std::string_view, 4> kCashKeys{"treasury", "drawers", "bank", "wallet"};
// The order here is the order of the statement's sections, and a section with no lines still
// appears with a zero total.
constexpr std::array<std::string_view, 3> kSections{"operating", "investing", "financing"};

struct PrefixClass {
  std::string_view prefix;
  std::string_view section;
  std::string_view label;
};

// Matched on the whole prefix, so "invoices:1" does not match "invoice". Rows that share a section
// and label, such as "advance" and "advance_repay", add to one line of the statement.
constexpr std::array<PrefixClass, 16> kByPrefix{{
    {"invoice", "operating", "مبيعات نقدية (بعد المرتجع)"},
    {"exchange_cash", "operating", "مبيعات نقدية (بعد المرتجع)"},
    {"customer_payment", "operating", "تحصيل من العملاء"},
    {"supplier_payment", "operating", "مدفوع للموردين"},
    {"expense", "operating", "مصروفات"},
    {"voucher", "operating", "سندات قبض وصرف"},
    {"deposit", "operating", "عرابين الحجز"},
    {"shift", "operating", "عجز وزيادة الأدراج"},
    {"advance", "operating", "سلف الموظفين"},
    {"advance_repay", "operating", "سلف الموظفين"},
    {"salary_pay", "operating", "مرتبات وتأمينات"},
    {"insurance_pay", "operating", "مرتبات وتأمينات"},
    {"fixed_asset", "investing", "شراء أصول ثابتة"},
    {"asset_disposal", "investing", "بيع أصول ثابتة"},
    {"opening", "financing", "أرصدة افتتاحية"},
    {"treasury", "", ""},  // decided by the move's kind
}};

CashFlowClass of(std::string_view section, std::string_view label) {
  return {std::string(section), std::string(label)};
}

// The kind of the move a "treasury:" source names; none when the rest is
// no id or the move is gone.
Result<std::optional<std::string>> move_kind(Db& db, std::string_view rest) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // The parse must use up the whole text: "12x" yields 12 but stops before the end, so it names no
  // move. Empty text and a number too large for the id fail through `ec`.
  if (ec != std::errc{} || end != rest.data() + rest.size()) return std::optional<std::string>{};
  TRY(Stmt st, db.cached("SELECT kind FROM treasury_moves WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return std::optional<std::string>{};
  return std::optional<std::string>{st.text(0)};
}

// The cash accounts' summed balance through the end of `day`, from the
// kept month totals and the lines of the last days.
Result<std::int64_t> cash_through(Db& db, const std::array<std::optional<std::int64_t>, 4>& cash,
                                  time::Date day) {
  TRY(auto balances, balances_until(db, std::nullopt, day));
  std::int64_t total = 0;
  for (const auto& account : cash) {
    // A system key without an account is skipped, and so is an account that has no balance through
    // that day; both count as zero.
    if (!account) continue;
    if (auto it = balances.find(*account); it != balances.end()) {
      TRY(total, money::add(total, it->second));
    }
  }
  return total;
}

}  // namespace

// A missing source means a manual entry, the one case that reads `counter_lines`. An empty string
// is still a source: it matches no prefix and ends in the last return.
Result<CashFlowClass> classify_cash_entry(Db& db, const std::optional<std::string>& source,
                                          const std::vector<CounterLine>& counter_lines) {
  if (!source) {
    // Equity is looked for across the lines before fixed assets are, so the order of the lines
    // does not matter: 12100 followed by an equity line is financing, not investing.
    for (const auto& c : counter_lines) {
      if (c.kind == "equity") return of("financing", "قيود يدوية (رأس مال)");
    }
    for (const auto& c : counter_lines) {
      if (c.code.starts_with("12")) return of("investing", "أصول ثابتة");
    }
    return of("operating", "قيود يدوية");
  }
  const std::string_view text = *source;
  // Cut at the first colon, so "opening:cc:1" gives "opening". Without a colon the whole text is
  // the prefix, which lets the bare prefixes of the month totals pass through here too.
  const auto colon = text.find(':');
  const std::string_view prefix = text.substr(0, colon);
  // npos + 1 wraps to 0, so without this check the rest would be the whole text instead of
  // nothing.
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (prefix == "treasury") {
    TRY(auto kind, move_kind(db, rest));
    if (kind == "capital_cash") return of("financing", "رأس مال من الشركا");
    if (kind == "withdrawal") return of("financing", "مسحوبات الشركا");
    return of("operating", "تسويات الخزنة");
  }
  for (const auto& p : kByPrefix) {
    if (p.prefix == prefix) return of(p.section, p.label);
  }
  return of("operating", "أخرى");
}

Result<CashFlowStatement> cash_flow_statement(Db& db, const Actor& actor,
                                              std::chrono::year_month_day from,
                                              std::chrono::year_month_day to) {
  // The right is checked before the sync, so a refused actor causes no posting; the sync comes
  // before the reads below, so they see its entries.
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(sync(db));
  TRY(auto system, system_account_ids(db));
  std::array<std::optional<std::int64_t>, 4> cash;
  for (std::size_t i = 0; i < kCashKeys.size(); ++i) {
    if (auto it = system.find(kCashKeys[i]); it != system.end()) cash[i] = it->second;
  }
  auto is_cash = [&](std::int64_t account) {
    for (const auto& c : cash) {
      // An empty slot never equals an id, so a missing cash account matches nothing.
      if (c == account) return true;
    }
    return false;
  };

  CashFlowStatement out;
  out.from = time::format_date(from);
  out.to = time::format_date(to);
  // The opening balance stops the day before the period: for 2026-03-01 that is 2026-02-28. Going
  // through sys_days carries the step over month and year ends.
  const time::Date eve{std::chrono::sys_days{from} - std::chrono::days{1}};
  TRY(out.opening, cash_through(db, cash, eve));
  TRY(out.closing, cash_through(db, cash, to));

  // Only the entries that move cash count. The whole months of the period
  // come from the kept month totals, by source kind, beside the entries of
  // those months classed one by one (manual ones by their other lines,
  // treasury moves by the move's kind) from their own index; the days
  // before and after them from the cash accounts' lines, netted per entry
  // and summed per source kind in SQL. A kind whose entries net to nothing
  // still has its row, as each entry that moved cash adds to it.
  struct Group {
    // Set when the entry must be classed by itself, empty when the row sums a source kind.
    // `source` may then be one sample source or a bare prefix, as both give the same class.
    std::optional<std::int64_t> entry;
    std::optional<std::string> source;
    std::int64_t cash = 0;
  };
  std::vector<Group> groups;
  CashFlowLineMap lines;
  // Appends to `groups`, so the parts of the period add up. Its queries must return entry id,
  // source and net cash in this order.
  auto read_groups = [&](Stmt& st) -> Status {
    for (;;) {
      TRY(bool row, st.next());
      if (!row) break;
      groups.push_back({st.opt_i64(0), st.opt_text(1), st.i64(2)});
    }
    return {};
  };
  // The inner query nets by entry, so a transfer between cash accounts drops out at zero. The
  // outer one keeps manual and treasury entries apart by id and merges the rest by prefix:
  // expenses of -10'000 and -5'000 become one row of -15'000. The colon appended before instr lets
  // a source without one keep its whole text as prefix.
  auto by_days = [&](const std::string& first, const std::string& last) -> Status {
    TRY(Stmt st, db.cached(
                     "WITH n AS (SELECT e.id AS id, e.source AS source, "
                     "substr(e.source, 1, instr(e.source || ':', ':') - 1) AS prefix, "
                     "SUM(l.debit - l.credit) AS net FROM journal_lines l "
                     "INDEXED BY journal_lines_account_order CROSS JOIN journal_entries e "
                     "ON e.id = l.entry_id WHERE l.account_id IN (?3, ?4, ?5, ?6) "
                     "AND l.date >= ?1 AND l.date <= ?2 AND e.status = 'posted' GROUP BY e.id) "
                     "SELECT CASE WHEN source IS NULL OR prefix = 'treasury' THEN id END, "
                     "MIN(source), SUM(net) FROM n WHERE net <> 0 "
                     "GROUP BY prefix, CASE WHEN source IS NULL OR prefix = 'treasury' THEN id END"));
    TRY(st.bind(first, last, cash[0], cash[1], cash[2], cash[3]));
    return read_groups(st);
  };
  // Both dates must be the ends of whole months: the totals are picked by "YYYY-MM" alone, so a
  // date inside a month would bring in that whole month.
  auto by_months = [&](const std::string& first, const std::string& last) -> Status {
    TRY(Stmt kept, db.cached("SELECT NULL, prefix, SUM(net) FROM cash_flow_month_totals "
                             "WHERE month >= substr(?1, 1, 7) AND month <= substr(?2, 1, 7) "
                             "GROUP BY prefix HAVING SUM(moved) > 0"));
    TRY(kept.bind(first, last));
    TRY(read_groups(kept));
    TRY(Stmt one_by_one,
        db.cached("SELECT e.id, e.source, SUM(l.debit - l.credit) FROM journal_entries e "
                  "INDEXED BY journal_entries_cash_one_by_one CROSS JOIN journal_lines l "
                  "INDEXED BY journal_lines_entry_amounts ON l.entry_id = e.id "
                  "AND l.account_id IN (?3, ?4, ?5, ?6) "
                  "WHERE (e.source IS NULL OR substr(e.source, 1, instr(e.source || ':', ':') - 1) "
                  "= 'treasury') AND e.date >= ?1 AND e.date <= ?2 AND e.status = 'posted' "
                  "GROUP BY e.id HAVING SUM(l.debit - l.credit) <> 0"));
    TRY(one_by_one.bind(first, last, cash[0], cash[1], cash[2], cash[3]));
    return read_groups(one_by_one);
  };
  {
    using namespace std::chrono;
    const sys_days first{from}, last{to};
    // The first day of the first whole month and the last of the last one.
    const sys_days whole_from =
        from.day() == day{1} ? first : sys_days{(from.year() / from.month() + months{1}) / day{1}};
    // For a `to` of 2026-03-31 the next day is a first, so March is whole; for 2026-03-20 this
    // steps back to 2026-02-28.
    const sys_days whole_to = year_month_day{last + days{1}}.day() == day{1}
                                  ? last
                                  : sys_days{to.year() / to.month() / day{1}} - days{1};
    if (first > last) {
      // No day: empty sections.
    } else if (whole_from > whole_to) {
      // The period holds no whole month: 2026-03-15 to 2026-04-10 gives a whole_from of 2026-04-01
      // and a whole_to of 2026-03-31.
      TRY(by_days(out.from, out.to));
    } else {
      // The three ranges meet without overlap, so no day counts twice: 2026-01-15 to 2026-04-10
      // splits into days through 01-31, the months 02 and 03, and days from 04-01.
      if (first < whole_from) {
        TRY(by_days(out.from, time::format_date(whole_from - days{1})));
      }
      TRY(by_months(time::format_date(whole_from), time::format_date(whole_to)));
      if (whole_to < last) {
        TRY(by_days(time::format_date(whole_to + days{1}), out.to));
      }
    }
  }
  for (const Group& g : groups) {
    std::vector<CounterLine> counters;
    // Manual entries need their other lines to be classed; cash lines are left out so that they
    // cannot decide the class.
    if (!g.source && g.entry) {
      TRY(db.each("SELECT a.kind, a.code, l.account_id FROM journal_lines l "
                  "JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY l.id",
                  [&](const Stmt& r) {
                    if (!is_cash(r.i64(2))) counters.push_back({r.text(0), r.text(1)});
                  },
                  *g.entry));
    }
    TRY(auto where, classify_cash_entry(db, g.source, counters));
    auto& amount = lines[where];
    TRY(amount, money::add(amount, g.cash));
  }
  TRY(out.sections, cash_flow_sections(lines, kSections));
  // Summed from the sections, not taken as closing less opening. With `from` after `to` it is 0
  // even where the two balances differ.
  TRY(out.net_change, money::sum_of(out.sections,
                                    [](const CashFlowSection& s) { return s.total; }));
  return out;
}

}  // namespace tarvo::ledger
