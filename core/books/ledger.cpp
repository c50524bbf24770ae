/*
 * Keeps the chart of accounts, the journal and the accounting settings, and works out balances
 * from them. Each journal line stores a debit or a credit; balances are debit less credit, read
 * from totals kept by month plus the single lines of the partial months at the edges of a window.
 * Entries are written through insert_entry inside a transaction the caller opens, and cost centres
 * are attached to the new lines straight afterwards by position. Public operations check the
 * permission first, then the input, and record an audit entry before they commit. Listings call
 * sync before they read.
 */
#include "core/books/ledger.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/shop/audit.h"
#include "core/shop/cost_centers.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::ledger {
namespace {

// Negates in unsigned arithmetic, where wrapping is defined, so the smallest 64-bit value gives
// 2^63 instead of overflowing. -5 gives 5.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

// Returns one section for each key, in the order of `keys`, even if the map has no entries for it.
// Map entries whose section is not in `keys` are left out.
Result<std::vector<CashFlowSection>> cash_flow_sections(const CashFlowLineMap& lines,
                                                        std::span<const std::string_view> keys) {
  std::vector<CashFlowSection> out;
  out.reserve(keys.size());
  for (std::string_view key : keys) {
    CashFlowSection s;
    s.key = std::string(key);
    // The map is ordered by section first, so this section's entries are
    // one contiguous run starting at (key, "").
    for (auto it = lines.lower_bound({s.key, std::string()});
         it != lines.end() && it->first.first == key; ++it) {
      if (it->second != 0) s.lines.push_back({it->first.second, it->second});
    }
    // Puts the largest movement first whatever its sign: -900, then 500, then 100. The sort is
    // stable, so amounts of equal size keep the map's order and the output does not vary between
    // runs.
    std::stable_sort(s.lines.begin(), s.lines.end(),
                     [](const CashFlowLine& a, const CashFlowLine& b) {
                       return magnitude(a.amount) > magnitude(b.amount);
                     });
    TRY(s.total, money::sum_of(s.lines, [](const CashFlowLine& l) { return l.amount; }));
    out.push_back(std::move(s));
  }
  return out;
}

// With a start month of 7, 2026-03-10 belongs to the year that began on 2025-07-01, while
// 2026-07-01 starts its own. start_month must be 1 to 12, the range load_accounting_settings
// accepts.
std::chrono::year_month_day fiscal_year_start(std::chrono::year_month_day d, unsigned start_month) {
  using namespace std::chrono;
  const auto y = static_cast<unsigned>(d.month()) < start_month ? d.year() - years{1} : d.year();
  return year_month_day{y, month{start_month}, day{1}};
}

// Year 2026 with sequence 42 gives JV-2026-000042. The search in list_entries builds the same text
// in SQL, so the two formats have to change together.
std::string entry_number(int year, std::int64_t sequence) {
  return fmt::format("JV-{}-{:06}", year, sequence);
}

}  // namespace tarvo::ledger

// ---- Chart, journal, manual entries and settings ----

namespace tarvo::ledger {
namespace {

using std::chrono::year_month_day;

constexpr std::string_view kAccountNotFound = "الحساب ده مش موجود.";
constexpr std::string_view kEntryNotFound = "القيد ده مش موجود.";
constexpr std::string_view kNameEmpty = "اكتب اسم الحساب.";
constexpr std::string_view kNameLong = "الاسم طويل أوي (80 حرف بالكتير).";
constexpr std::string_view kAmountUnread = "المبلغ مش مفهوم.";
// These two bounds stand for an open end. They sort correctly as text against YYYY-MM-DD dates,
// and window_end recognises them by their exact text, so list_entries and entry_counts must use
// the same constants.
constexpr std::string_view kOpenFrom = "0000-01-01";
constexpr std::string_view kOpenTo = "9999-12-31";
// Counted in code points, not bytes: an Arabic letter takes two bytes in UTF-8, so a byte limit
// would allow only half as many.
constexpr std::size_t kAccountNameLimit = 80;
constexpr std::size_t kMemoLimit = 200;

// Compares with the text account_kind_key writes, so reading and writing share one spelling. A new
// kind must also be added to this list, or rows that hold it are refused by account_row.
std::optional<AccountKind> parse_kind(std::string_view s) {
  for (auto k : {AccountKind::Asset, AccountKind::Liability, AccountKind::Equity,
                 AccountKind::Revenue, AccountKind::Expense})
    if (account_kind_key(k) == s) return k;
  return std::nullopt;
}

std::optional<JournalKind> parse_journal_kind(std::string_view s) {
  for (auto k : {JournalKind::Auto, JournalKind::Adjustment, JournalKind::Manual,
                 JournalKind::Reversal})
    if (journal_kind_key(k) == s) return k;
  return std::nullopt;
}

// Reports a stored value the code cannot interpret as a database error, so callers treat it like a
// failed read and not like bad input from the user.
CoreError column_error(std::string_view what) {
  return CoreError::db(DbError{0, 0, std::string(what)});
}

// Expects a query that returns one EXISTS value and takes the id as its only parameter.
Result<bool> exists(Db& db, std::string_view sql, std::int64_t id) {
  TRY(auto v, db.one<bool>(sql, id));
  return v.value_or(false);
}

// Stopped accounts count too: a code stays taken for as long as its row exists.
Result<bool> code_taken(Db& db, std::string_view code) {
  TRY(auto v, db.one<bool>("SELECT EXISTS (SELECT 1 FROM accounts WHERE code = ?1)", code));
  return v.value_or(false);
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// A damaged stored date is read as 1970-01-01 and named in the log.
std::string stored_entry_date(std::string text, std::int64_t entry_id) {
  if (time::parse_ymd(text)) return text;
  spdlog::warn("journal entry {} has an unreadable date '{}'; read as 1970-01-01", entry_id, text);
  return "1970-01-01";
}

}  // namespace

// Reads the columns by position, so it only works on a query that selects kAccountColumns first.
// The balance is not filled in here; list_accounts adds it later. An unknown kind fails the read
// instead of being given a default.
Result<Account> account_row(const Stmt& st) {
  Account a;
  a.id = st.i64(0);
  a.code = st.text(1);
  a.name = st.text(2);
  auto kind = parse_kind(st.text(3));
  if (!kind) return fail(column_error("accounts.kind holds an unknown kind"));
  a.kind = *kind;
  a.parent_id = st.opt_i64(4);
  a.is_group = st.i64(5) == 1;
  a.system_key = st.opt_text(6);
  a.active = st.i64(7) == 1;
  return a;
}

Result<Account> get_account(Db& db, std::int64_t id) {
  TRY(Stmt st, db.prepare(std::string("SELECT ") + std::string(kAccountColumns) +
                          " FROM accounts a WHERE a.id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kAccountNotFound)));
  return account_row(st);
}

// The transparent comparator lets default_expense_map look up a string_view without building a
// string for each search.
Result<std::map<std::string, std::int64_t, std::less<>>> system_account_ids(Db& db) {
  std::map<std::string, std::int64_t, std::less<>> out;
  TRY(db.each("SELECT system_key, id FROM accounts WHERE system_key IS NOT NULL",
              [&](const Stmt& st) { out[st.text(0)] = st.i64(1); }));
  return out;
}

// Continues after the largest numeric code among the parent's direct children of the same sort,
// groups in steps of 1 and accounts in steps of 10. With children 11110 and 11120 the next account
// is 11130.
Result<std::string> suggest_code(Db& db, const Account& parent, bool is_group) {
  const std::int64_t step = is_group ? 1 : 10;
  std::optional<std::int64_t> largest;
  TRY(db.each("SELECT code FROM accounts WHERE parent_id = ?1 AND is_group = ?2",
              [&](const Stmt& st) {
                // Codes that do not read as integers are passed over, so they do not affect the
                // suggestion.
                if (auto v = settings::parse_integer_text(st.text(0)))
                  if (!largest || *v > *largest) largest = *v;
              },
              parent.id, is_group ? 1 : 0));
  std::int64_t candidate = 0;
  if (largest) {
    candidate = *largest + step;
  } else {
    // The first child extends the parent's code: under 11, a group gets 111 and an account is
    // padded with zeros to five digits, 11100.
    std::string base = parent.code + "1";
    if (!is_group && base.size() < 5) base.append(5 - base.size(), '0');
    candidate = settings::parse_integer_text(base).value_or(is_group ? 1 : 10000);
  }
  // The largest child says nothing about codes elsewhere in the chart, so the candidate moves on
  // by the same step until no account at all uses it.
  for (;;) {
    TRY(bool taken, code_taken(db, std::to_string(candidate)));
    if (!taken) return std::to_string(candidate);
    candidate += step;
  }
}

// The new account takes its kind from the parent group, so a branch keeps one kind. All field
// problems are gathered before any is reported, and the parent must be an existing group.
Result<Account> add_account(Db& db, const Actor& actor, const AccountInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  const std::string name = text::clean_name(in.name);
  // Digits are normalised before the checks, so a code typed in Arabic digits is tested and stored
  // in the form the comparisons below expect.
  std::string code = text::normalize_digits(text::trim(in.code));
  std::optional<Account> parent;
  if (in.parent_id) {
    // A failed read of any kind counts as no parent.
    if (auto p = get_account(db, *in.parent_id); p && p->is_group) parent = std::move(*p);
  }
  std::vector<FieldError> fields;
  if (name.empty()) error::push_field(fields, "name", kNameEmpty);
  if (text::code_points(name) > kAccountNameLimit) error::push_field(fields, "name", kNameLong);
  if (!parent) error::push_field(fields, "parent_id", "اختار مجموعة يتحط تحتها الحساب.");
  if (!code.empty()) {
    const bool digits = code.size() <= 8 && code.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) error::push_field(fields, "code", "الكود أرقام بس (8 بالكتير).");
    // The code must extend the parent's: under 11, 115 passes, while 11 itself and 125 are
    // refused. Without a valid parent there is no prefix to compare, and that problem is already
    // listed.
    if (parent && (code.size() <= parent->code.size() || !code.starts_with(parent->code)))
      error::push_field(fields, "code",
                        "كود الحساب لازم يبدأ بكود المجموعة (" + parent->code + ").");
    TRY(bool taken, code_taken(db, code));
    if (taken) error::push_field(fields, "code", "الكود ده مستخدم لحساب تاني.");
  }
  TRY(error::check_fields(fields));
  // Only after check_fields is `parent` certain to hold a value, so the suggestion has to wait
  // until here.
  if (code.empty()) {
    TRY(code, suggest_code(db, *parent, in.is_group));
  }

  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO accounts (code, name, kind, parent_id, is_group, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              code, name, account_kind_key(parent->kind), parent->id, in.is_group ? 1 : 0,
              time::now_rfc3339()));
  // Must be read before the audit entry is written, because a later insert on the same connection
  // can replace the last row id.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "account.add", "account", std::to_string(id),
                    nlohmann::json{{"code", code}, {"name", name}}));
  TRY(tx.commit());
  return get_account(db, id);
}

// Changes only the name and the active flag; code, kind and parent stay as they were created.
Result<Account> update_account(Db& db, const Actor& actor, std::int64_t id,
                               const AccountUpdate& in) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  TRY(Account account, get_account(db, id));
  const std::string name = text::clean_name(in.name);
  std::vector<FieldError> fields;
  if (name.empty()) {
    error::push_field(fields, "name", kNameEmpty);
  } else if (text::code_points(name) > kAccountNameLimit) {
    error::push_field(fields, "name", kNameLong);
  }
  TRY(error::check_fields(fields));
  // The checks apply only when an active account is being stopped. Starting one again, or renaming
  // one that is already stopped, needs none of them.
  if (!in.active && account.active) {
    if (account.system_key)
      return fail(CoreError::conflict("الحساب ده البرنامج بيقيّد عليه لوحده، فمينفعش يتوقف."));
    // Any line blocks the stop, including one of a draft, since the query does not look at the
    // entry's status. Members block it only while they are active.
    TRY(bool has_lines,
        exists(db, "SELECT EXISTS (SELECT 1 FROM journal_lines WHERE account_id = ?1)", id));
    TRY(bool has_members,
        exists(db, "SELECT EXISTS (SELECT 1 FROM accounts WHERE parent_id = ?1 AND active = 1)",
               id));
    if (has_lines || has_members)
      return fail(
          CoreError::conflict("الحساب ده عليه قيود أو تحته حسابات شغالة، فمينفعش يتوقف."));
  }
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE accounts SET name = ?1, active = ?2 WHERE id = ?3", name,
              in.active ? 1 : 0, id));
  TRY(audit::record(db, actor, "account.update", "account", std::to_string(id),
                    nlohmann::json{{"name", name}, {"active", in.active}}));
  TRY(tx.commit());
  return get_account(db, id);
}

namespace {

// Zero padding makes month texts sort in calendar order, which MonthSplit and the SQL comparisons
// rely on.
std::string month_of(year_month_day d) {
  return fmt::format("{:04}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
}

// A window of days as the whole months inside it, read from a table kept
// by month, and the days before and after them. Without a whole month
// (the window lies inside one), `days` is the window itself.
struct MonthSplit {
  // The starting values lie outside every real month, so an end that is not given leaves the range
  // open. The pair is out of order when no whole month fits, which is what months() tests.
  std::string first_month = "0000-00", last_month = "9999-99";
  std::optional<std::pair<std::string, std::string>> head, tail;
  bool months() const { return first_month <= last_month; }
  // The day ranges the kept months leave out.
  std::vector<std::pair<std::string, std::string>> days;
};

// From 2026-01-15 to 2026-03-10 gives the whole month 2026-02 and the day ranges 01-15 to 01-31
// and 03-01 to 03-10. No day falls in two parts, so callers can add the parts together. A window
// that ends before it starts yields no months and one day range that matches nothing.
MonthSplit split_months(std::optional<year_month_day> from, std::optional<year_month_day> to) {
  using std::chrono::days;
  using std::chrono::sys_days;
  MonthSplit out;
  if (from) {
    const year_month_day first{from->year(), from->month(), std::chrono::day{1}};
    if (*from == first) {
      out.first_month = month_of(first);
    } else {
      const year_month_day next = first + std::chrono::months{1};
      out.first_month = month_of(next);
      out.head.emplace(time::format_date(*from), time::format_date(sys_days{next} - days{1}));
    }
  }
  if (to) {
    const year_month_day first{to->year(), to->month(), std::chrono::day{1}};
    const year_month_day last{sys_days{first + std::chrono::months{1}} - days{1}};
    if (*to == last) {
      out.last_month = month_of(*to);
    } else {
      // A partial last month is left to the day range, so the whole months end one month earlier.
      out.last_month = month_of(sys_days{first} - days{1});
      out.tail.emplace(time::format_date(first), time::format_date(*to));
    }
  }
  // From 2026-03-05 to 2026-03-20 the first whole month would be 2026-04 and the last 2026-02.
  // Head and tail would then reach outside the window, so they are dropped and the window itself
  // is read by days.
  if (!out.months()) {
    out.days.emplace_back(from ? time::format_date(*from) : std::string(kOpenFrom),
                          to ? time::format_date(*to) : std::string(kOpenTo));
  } else {
    if (out.head) out.days.push_back(*out.head);
    if (out.tail) out.days.push_back(*out.tail);
  }
  return out;
}

}  // namespace

Result<std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>> posted_totals(
    Db& db, std::optional<year_month_day> from, std::optional<year_month_day> to) {
  // Maps each account id to its (debit, credit) over the window, for posted entries. Accounts
  // without movement do not appear, so callers must treat an absent id as zero.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> out;
  auto add = [&](const Stmt& st) {
    // An account can come up once from the kept months and once for each day range, so the sums
    // are added to what is there, not assigned.
    auto& [d, c] = out[st.i64(0)];
    d += st.i64(1);
    c += st.i64(2);
  };
  const MonthSplit split = split_months(from, to);
  if (split.months())
    TRY(db.each("SELECT account_id, SUM(debit), SUM(credit) FROM ledger_month_totals "
                "WHERE month >= ?1 AND month <= ?2 GROUP BY account_id",
                add, split.first_month, split.last_month));
  for (const auto& [lo, hi] : split.days)
    TRY(db.each("SELECT l.account_id, SUM(l.debit), SUM(l.credit) FROM journal_lines l "
                "JOIN journal_entries e ON e.id = l.entry_id "
                "WHERE e.status = 'posted' AND e.date >= ?1 AND e.date <= ?2 "
                "GROUP BY l.account_id",
                add, lo, hi));
  return out;
}

// A positive result is a debit balance and a negative one a credit balance: debits of 700 and
// credits of 1000 give -300.
Result<std::map<std::int64_t, std::int64_t>> balances_until(Db& db,
                                                            std::optional<year_month_day> from,
                                                            std::optional<year_month_day> to) {
  TRY(auto totals, posted_totals(db, from, to));
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& [account, dc] : totals) out[account] = dc.first - dc.second;
  return out;
}

// Returns the chart in code order, each balance holding the account's own net and that of
// everything below it. sync runs first, so the totals are read after it has done its work.
Result<std::vector<Account>> list_accounts(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(sync(db));
  std::vector<Account> chart;
  std::string sql = std::string("SELECT ") + std::string(kAccountColumns) +
                    " FROM accounts a ORDER BY a.code";
  TRY(db.each(sql, [&](const Stmt& st) -> Status {
    TRY(Account a, account_row(st));
    chart.push_back(std::move(a));
    return {};
  }));
  TRY(auto nets, balances_until(db, std::nullopt, std::nullopt));
  std::map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < chart.size(); ++i) at[chart[i].id] = i;
  // Adds each net to its own account and then to every ancestor in turn. Since all nets are walked
  // separately, a group ends up with the sum of its members whatever order the rows come in.
  for (const auto& [account_id, net] : nets) {
    auto it = at.find(account_id);
    // A guard against a parent loop in a damaged chart: no walk is longer
    // than the chart.
    for (std::size_t steps = 0; it != at.end() && steps <= chart.size(); ++steps) {
      Account& a = chart[it->second];
      if (__builtin_add_overflow(a.balance, net, &a.balance))
        return fail(CoreError::internal("account balance overflow"));
      if (!a.parent_id) break;
      it = at.find(*a.parent_id);
    }
  }
  return chart;
}

namespace {

// Past every entry and line of a date.
constexpr std::int64_t kKeyEnd = std::numeric_limits<std::int64_t>::max();

// The subtree stays inside each statement; no id list is written into SQL.
constexpr std::string_view kTree =
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
    "SELECT a.id FROM accounts a JOIN t ON a.parent_id = t.id) ";

struct Sums {
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};

// The subtree's posted debits and credits up to and including the line at
// (day, entry, line): its kept months before that month, then its lines
// of the month up to there, so a read costs at most a month of lines. The
// subtree is an IN list of the lines' index, not a joined table: joined,
// the planner with statistics builds Bloom filters over every line and
// entry.
Result<Sums> sums_through(Db& db, std::int64_t account_id, year_month_day day,
                          std::int64_t entry_id, std::int64_t line_id) {
  using std::chrono::days;
  using std::chrono::sys_days;
  // For 2026-03-10 the kept months before 2026-03 are summed, then the lines from 2026-03-01 up to
  // the given position. For 2026-03-31 with kKeyEnd the whole month is wanted, so the kept months
  // before 2026-04 answer alone.
  const year_month_day first{day.year(), day.month(), std::chrono::day{1}};
  const year_month_day next = first + std::chrono::months{1};
  const bool whole_month = day == year_month_day{sys_days{next} - days{1}} && entry_id == kKeyEnd;
  Sums out;
  TRY(db.each(std::string(kTree) +
                  "SELECT COALESCE(SUM(m.debit), 0), COALESCE(SUM(m.credit), 0) FROM t "
                  "CROSS JOIN ledger_month_totals m ON m.account_id = t.id AND m.month < ?2",
              [&](const Stmt& st) {
                out.debit = st.i64(0);
                out.credit = st.i64(1);
              },
              account_id, month_of(whole_month ? next : first)));
  if (whole_month) return out;
  // The month's lines from the index alone, less those of its drafts (few,
  // found by their status): a busy month holds tens of thousands of lines,
  // each of which would otherwise look up its entry.
  Sums lines, drafts;
  const std::string month_start = time::format_date(first), through = time::format_date(day);
  // The row comparison follows the order (date, entry, line), the same order the ledger page uses,
  // so a sum stops exactly at the last row already shown. The date tested is the one insert_entry
  // copies onto each line.
  TRY(db.each(std::string(kTree) +
                  "SELECT COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0) FROM journal_lines l "
                  "INDEXED BY journal_lines_account_order WHERE l.account_id IN (SELECT id FROM t) "
                  "AND l.date >= ?2 AND (l.date, l.entry_id, l.id) <= (?3, ?4, ?5)",
              [&](const Stmt& st) {
                lines.debit = st.i64(0);
                lines.credit = st.i64(1);
              },
              account_id, month_start, through, entry_id, line_id));
  // Drafts have lines as well but must not move a balance. This query has to keep the same
  // subtree, date range and end position as the one above, or the subtraction would remove amounts
  // that were never added.
  TRY(db.each(std::string(kTree) +
                  "SELECT COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0) FROM journal_entries e "
                  "INDEXED BY journal_entries_status_date CROSS JOIN journal_lines l "
                  "INDEXED BY journal_lines_entry_amounts ON l.entry_id = e.id "
                  "WHERE e.status = 'draft' AND e.date >= ?2 AND e.date <= ?3 "
                  "AND l.account_id IN (SELECT id FROM t) AND (l.date, l.entry_id, l.id) <= (?3, ?4, ?5)",
              [&](const Stmt& st) {
                drafts.debit = st.i64(0);
                drafts.credit = st.i64(1);
              },
              account_id, month_start, through, entry_id, line_id));
  TRY(lines.debit, money::sub(lines.debit, drafts.debit));
  TRY(lines.credit, money::sub(lines.credit, drafts.credit));
  TRY(out.debit, money::add(out.debit, lines.debit));
  TRY(out.credit, money::add(out.credit, lines.credit));
  return out;
}

}  // namespace

// Pages by key, not by offset: `after` names the last line already shown and the page starts just
// behind it. The opening balance is the sum through that key, so the running balance carries on
// from page to page.
Result<AccountLedgerPage> account_ledger_page(Db& db, std::int64_t account_id, year_month_day from,
                                              year_month_day to, const std::optional<LedgerKey>& after,
                                              std::size_t limit) {
  AccountLedgerPage out;
  TRY(out.account, get_account(db, account_id));
  out.from = time::format_date(from);
  out.to = time::format_date(to);
  // A limit of 0 becomes 1, so a page can always move forward, and no page holds more than 10,000
  // lines.
  limit = std::clamp<std::size_t>(limit, 1, 10'000);
  // A key before the period asks for its first page.
  const bool first_page = !after || after->date < out.from;
  LedgerKey key{out.from, 0, 0};
  year_month_day key_day = from;
  if (!first_page) {
    auto day = time::parse_ymd(after->date);
    if (!day) return fail(CoreError::internal("unreadable ledger key date"));
    key = *after;
    key_day = *day;
  }
  TRY(Sums before, sums_through(db, account_id, key_day, key.entry_id, key.line_id));
  TRY(out.opening, money::sub(before.debit, before.credit));
  // The totals describe the whole period, so they are worked out once, with the first page; later
  // pages leave them unset.
  if (first_page) {
    // A period that ends before it starts moves nothing: it closes at its opening.
    TRY(Sums through, from <= to ? sums_through(db, account_id, to, kKeyEnd, kKeyEnd)
                                 : Result<Sums>(before));
    LedgerTotals totals;
    TRY(totals.debit, money::sub(through.debit, before.debit));
    TRY(totals.credit, money::sub(through.credit, before.credit));
    TRY(auto net, money::sub(through.debit, through.credit));
    totals.closing = net;
    out.totals = totals;
  }
  // Each account's next lines come from its index in their order, at most
  // a page of them; the page is the first of those together. A page of a
  // group sorts at most a page a member, never the period.
  std::int64_t balance = out.opening;
  // One row more than the page is asked for. If it arrives, another page exists; with a limit of
  // 50, a 51st row proves it and is not itself shown.
  const auto fetch = static_cast<std::int64_t>(limit) + 1;
  std::optional<LedgerKey> last;
  TRY(db.each(std::string(kTree) +
                  "SELECT l.id, l.date, e.id, e.year, e.seq, e.date, "
                  "CASE WHEN l.memo = '' THEN e.memo ELSE l.memo END, l.debit, l.credit "
                  "FROM t CROSS JOIN journal_lines l ON l.id IN ("
                  "SELECT x.id FROM journal_lines x INDEXED BY journal_lines_account_order "
                  "CROSS JOIN journal_entries xe ON xe.id = x.entry_id "
                  "WHERE x.account_id = t.id AND (x.date, x.entry_id, x.id) > (?2, ?3, ?4) "
                  "AND x.date >= ?5 AND x.date <= ?6 AND xe.status = 'posted' "
                  "ORDER BY x.date, x.entry_id, x.id LIMIT ?7) "
                  "CROSS JOIN journal_entries e ON e.id = l.entry_id "
                  "ORDER BY l.date, l.entry_id, l.id LIMIT ?7",
              [&](const Stmt& st) -> Status {
                // `next` is set to the last line shown, not to the extra one, because the
                // following page reads strictly after its key.
                if (out.lines.size() == limit) {
                  out.next = last;
                  return {};
                }
                LedgerRow r;
                r.line_id = st.i64(0);
                r.entry_id = st.i64(2);
                r.number = entry_number(static_cast<int>(st.i64(3)), st.i64(4));
                r.date = stored_entry_date(st.text(5), r.entry_id);
                r.memo = st.text(6);
                r.debit = st.i64(7);
                r.credit = st.i64(8);
                if (__builtin_add_overflow(balance, r.debit - r.credit, &balance))
                  return fail(CoreError::internal("ledger balance overflow"));
                r.balance = balance;
                // Takes the date as stored on the line, not the repaired text in r.date, because
                // the next page compares it with that same column.
                last = LedgerKey{st.text(1), r.entry_id, r.line_id};
                out.lines.push_back(std::move(r));
                return {};
              },
              account_id, key.date, key.entry_id, key.line_id, out.from, out.to, fetch));
  return out;
}

// ---- Journal ----

Result<std::int64_t> insert_entry(Db& db, year_month_day date, JournalKind kind,
                                  JournalStatus status, std::optional<std::string_view> source,
                                  std::string_view memo, std::optional<std::int64_t> reverses_id,
                                  std::string_view created_by_name,
                                  std::span<const PostingLine> lines) {
  // Opens no transaction and does not check that the lines balance. Callers do both, so the entry,
  // its lines and its audit entry are committed together.
  const std::string created_at = time::now_rfc3339();
  const int year = static_cast<int>(date.year());
  const std::string entry_date = time::format_date(date);
  // Numbering restarts at 1 each year and follows the highest number still present. If the year's
  // last draft is deleted, its number is given out again; this is also how an edited last draft
  // keeps its number within the year.
  TRY(auto seq, db.one<std::int64_t>(
                    "SELECT COALESCE(MAX(seq), 0) + 1 FROM journal_entries WHERE year = ?1", year));
  std::optional<std::string> posted_at;
  if (status == JournalStatus::Posted) posted_at = created_at;
  {
    TRY(Stmt st, db.cached("INSERT INTO journal_entries (year, seq, date, kind, status, source, "
                           "memo, reverses_id, created_by_name, created_at, posted_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    std::optional<std::string> src;
    if (source) src = std::string(*source);
    TRY(st.bind(year, seq.value_or(1), time::format_date(date), journal_kind_key(kind),
                journal_status_key(status), src, memo, reverses_id, created_by_name, created_at,
                posted_at));
    TRY(st.run());
  }
  // Must be read before the lines go in, since each of those inserts changes the last row id.
  const std::int64_t id = db.last_insert_rowid();
  for (const PostingLine& l : lines) {
    // Zero amounts leave no row. A caller that attaches cost centres by position must therefore
    // pass none, or the positions shift.
    if (l.amount == 0) continue;
    // The sign picks the column: 500 becomes a debit of 500, -500 a credit of 500, and the other
    // column stays 0.
    const std::int64_t debit = l.amount > 0 ? l.amount : 0;
    // The magnitude of the smallest 64-bit value does not fit; no writer
    // produces it.
    if (l.amount == std::numeric_limits<std::int64_t>::min())
      return fail(CoreError::internal("line amount out of range"));
    const std::int64_t credit = l.amount < 0 ? -l.amount : 0;
    TRY(Stmt st, db.cached("INSERT INTO journal_lines (entry_id, account_id, debit, credit, memo, "
                           "date) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    // The entry's date is repeated on each line so that the ledger queries can range over the line
    // index without joining the entry.
    TRY(st.bind(id, l.account_id, debit, credit, l.memo, entry_date));
    TRY(st.run());
  }
  return id;
}

// Expects kEntryColumns as the first eleven columns; get_entry adds its own after them. Changing
// that list means changing the positions here and in get_entry.
Result<JournalEntry> entry_row(const Stmt& st) {
  JournalEntry e;
  e.id = st.i64(0);
  e.number = entry_number(static_cast<int>(st.i64(1)), st.i64(2));
  e.date = stored_entry_date(st.text(3), e.id);
  auto kind = parse_journal_kind(st.text(4));
  if (!kind) return fail(column_error("journal_entries.kind holds an unknown kind"));
  e.kind = *kind;
  const std::string status = st.text(5);
  if (status != "draft" && status != "posted")
    return fail(column_error("journal_entries.status holds an unknown status"));
  e.status = status == "draft" ? JournalStatus::Draft : JournalStatus::Posted;
  e.source = st.opt_text(6);
  e.memo = st.text(7);
  e.total = st.i64(8);
  e.reversed_by = st.opt_i64(9);
  e.reverses_id = st.opt_i64(10);
  return e;
}

Result<JournalEntryDetail> get_entry(Db& db, const Actor& actor, std::int64_t id) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  JournalEntryDetail d;
  {
    TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kEntryColumns) +
                           ", e.created_by_name, e.created_at FROM journal_entries e "
                           "WHERE e.id = ?1"));
    TRY(st.bind(id));
    TRY(bool row, st.next());
    if (!row) return fail(CoreError::not_found(std::string(kEntryNotFound)));
    TRY(d.entry, entry_row(st));
    d.created_by_name = st.text(11);
    d.created_at = st.text(12);
  }
  // Debits come first, largest first; credit lines all have a debit of 0 and so follow in the
  // order they were written. reverse_entry builds its lines in this order.
  TRY(db.each("SELECT l.id, l.account_id, a.code, a.name, l.debit, l.credit, l.memo, "
              "l.cost_center_id FROM journal_lines l JOIN accounts a ON a.id = l.account_id "
              "WHERE l.entry_id = ?1 ORDER BY l.debit DESC, l.id",
              [&](const Stmt& st) {
                JournalLine l;
                l.id = st.i64(0);
                l.account_id = st.i64(1);
                l.account_code = st.text(2);
                l.account_name = st.text(3);
                l.debit = st.i64(4);
                l.credit = st.i64(5);
                l.memo = st.text(6);
                l.cost_center_id = st.opt_i64(7);
                d.lines.push_back(std::move(l));
              },
              id));
  return d;
}

namespace {

// How many entries of each (status, kind) a date window holds: whole
// months from the kept counts, the days around them from the entries'
// (date, status, kind) index alone.
using EntryCounts = std::map<std::pair<std::string, std::string>, std::int64_t>;

// Turns an open bound back into no bound at all, so split_months can use the kept months without
// adding a day range at that end.
std::optional<year_month_day> window_end(std::string_view bound, std::string_view open) {
  if (bound == open) return std::nullopt;
  return time::parse_ymd(bound);
}

Result<EntryCounts> entry_counts(Db& db, std::string_view from, std::string_view to) {
  EntryCounts out;
  // Adds to the count already there, since one (status, kind) pair can come from the months and
  // from both day ranges.
  auto add = [&](const Stmt& st) { out[{st.text(0), st.text(1)}] += st.i64(2); };
  const MonthSplit split = split_months(window_end(from, kOpenFrom), window_end(to, kOpenTo));
  if (split.months())
    TRY(db.each("SELECT status, kind, SUM(n) FROM journal_month_counts "
                "WHERE month >= ?1 AND month <= ?2 GROUP BY status, kind",
                add, split.first_month, split.last_month));
  for (const auto& [lo, hi] : split.days)
    TRY(db.each("SELECT e.status, e.kind, COUNT(*) FROM journal_entries e INDEXED BY journal_entries_date_kind "
                "WHERE e.date >= ?1 AND e.date <= ?2 GROUP BY e.status, e.kind",
                add, lo, hi));
  return out;
}

// With 5 posted automatic, 2 posted manual and 1 draft manual entries, "posted" gives 7, "manual"
// 3 and "draft" 1. Any other word, including the empty one, counts everything. The groupings must
// match kClauses in list_entries, or the page count and the rows would disagree.
std::int64_t counted(const EntryCounts& counts, std::string_view filter) {
  std::int64_t n = 0;
  for (const auto& [key, count] : counts) {
    const auto& [status, kind] = key;
    const bool in = filter == "auto"     ? kind == "auto" || kind == "adjustment"
                    : filter == "manual" ? kind == "manual" || kind == "reversal"
                    : filter == "draft"  ? status == "draft"
                    : filter == "posted" ? status == "posted"
                                         : true;
    if (in) n += count;
  }
  return n;
}

// Draft entries are counted but add nothing to total_debit, which comes from the posted totals
// alone.
Result<JournalStats> stats_of(Db& db, const EntryCounts& counts, std::string_view from, std::string_view to) {
  JournalStats stats{counted(counts, "posted"), counted(counts, "draft"), counted(counts, "manual"), 0};
  TRY(auto totals, posted_totals(db, window_end(from, kOpenFrom), window_end(to, kOpenTo)));
  for (const auto& [account, dc] : totals) {
    if (__builtin_add_overflow(stats.total_debit, dc.first, &stats.total_debit))
      return fail(CoreError::internal("journal total overflow"));
  }
  return stats;
}

}  // namespace

Result<JournalStats> journal_stats(Db& db, std::string_view from, std::string_view to) {
  TRY(EntryCounts counts, entry_counts(db, from, to));
  return stats_of(db, counts, from, to);
}

Result<JournalPage> list_entries(Db& db, const Actor& actor, const JournalQuery& q) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(sync(db));
  // Text that does not read as a date leaves that end open instead of failing. Readable text is
  // formatted again, so the SQL compares dates in one uniform form.
  auto bound = [](const std::optional<std::string>& s, std::string_view open) {
    if (s)
      if (auto d = time::parse_ymd(text::trim(*s))) return time::format_date(*d);
    return std::string(open);
  };
  const std::string from = bound(q.from, kOpenFrom);
  const std::string to = bound(q.to, kOpenTo);
  // The filter picks one of these fixed clauses; nothing typed reaches the SQL text.
  struct Clause {
    std::string_view word;
    std::string_view sql;
  };
  static constexpr std::array<Clause, 4> kClauses{{
      {"auto", "AND e.kind IN ('auto', 'adjustment') "},
      {"manual", "AND e.kind IN ('manual', 'reversal') "},
      {"draft", "AND e.status = 'draft' "},
      {"posted", "AND e.status = 'posted' "},
  }};
  // An unknown filter word leaves the clause empty, and the list then shows every entry.
  std::string_view clause;
  if (q.filter)
    for (const auto& c : kClauses)
      if (*q.filter == c.word) clause = c.sql;
  const std::string search = q.q ? trimmed(*q.q) : std::string();
  // Both forms of the WHERE text use the same four parameters, so the count and the page can bind
  // alike. With an empty search ?3 is '' and ?4 is '%%', which makes the added condition true for
  // every row.
  const std::string pattern = "%" + search + "%";
  // Without a search the rows need not be read for it: the count comes
  // from the kept counts, and the manual filter pages its own index.
  const std::string where =
      "WHERE e.date >= ?1 AND e.date <= ?2 " + std::string(clause) +
      (search.empty() ? "AND ?3 = '' AND ?4 <> ''"
                      : "\nAND (e.memo LIKE ?4 OR ('JV-' || e.year || '-' || printf('%06d', e.seq)) "
                        "LIKE ?4) AND ?3 <> ''");

  JournalPage page;
  TRY(EntryCounts counts, entry_counts(db, from, to));
  if (search.empty()) {
    // Passes an empty filter when no clause was chosen, so an unknown word counts every entry,
    // just as the rows show every entry.
    page.total = counted(counts, clause.empty() ? "" : *q.filter);
  } else {
    TRY(Stmt st, db.cached("SELECT count(*) FROM journal_entries e " + where));
    TRY(st.bind(from, to, search, pattern));
    TRY(st.next());
    page.total = st.i64(0);
  }
  // Pages count from 1, and an absent, zero or negative page means the first. Page 3 skips two
  // full pages.
  page.page = q.page && *q.page > 0 ? *q.page : 1;
  page.per_page = kJournalPageSize;
  {
    TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kEntryColumns) +
                           " FROM journal_entries e " + where +
                           " ORDER BY e.date DESC, e.id DESC LIMIT ?5 OFFSET ?6"));
    TRY(st.bind(from, to, search, pattern, kJournalPageSize, (page.page - 1) * kJournalPageSize));
    for (;;) {
      TRY(bool row, st.next());
      if (!row) break;
      TRY(JournalEntry e, entry_row(st));
      page.items.push_back(std::move(e));
    }
  }
  // The figures cover the whole date window, whatever filter or search narrows the rows.
  TRY(page.stats, stats_of(db, counts, from, to));
  return page;
}

// Undoes a posted manual entry by posting its mirror image; the old entry's own lines are left
// alone. The whole check runs before the transaction opens.
Result<JournalEntryDetail> reverse_entry(Db& db, const Actor& actor, std::int64_t id,
                                         year_month_day today) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  TRY(JournalEntryDetail old, get_entry(db, actor, id));
  // A reversal has its own kind, so it cannot be reversed in turn.
  if (old.entry.kind != JournalKind::Manual || old.entry.status != JournalStatus::Posted)
    return fail(CoreError::conflict(
        "القيود اللي البرنامج عاملها بتتعدّل من العملية نفسها (الفاتورة، السند…)، مش بقيد "
        "عكسي."));
  if (old.entry.reversed_by) return fail(CoreError::conflict("القيد ده اتعكس قبل كده."));
  TRY(AccountingSettings s, load_accounting_settings(db));
  std::optional<year_month_day> lock;
  if (s.locked_through) lock = time::parse_ymd(*s.locked_through);
  // The reversal carries today's date unless the books are locked past it; then it falls on the
  // first open day.
  const year_month_day date = day_after_lock(lock, today);

  std::vector<PostingLine> lines;
  std::vector<std::optional<std::int64_t>> centers;
  for (const JournalLine& l : old.lines) {
    // Credit less debit swaps the sides: a line with a debit of 500 becomes -500, which
    // insert_entry writes as a credit. The cost centre goes into `centers` at the same index.
    lines.push_back({l.account_id, l.credit - l.debit, l.memo});
    centers.push_back(l.cost_center_id);
  }
  TRY(auto tx, db.begin());
  const std::string memo = "عكس القيد " + old.entry.number;
  TRY(std::int64_t new_id, insert_entry(db, date, JournalKind::Reversal, JournalStatus::Posted,
                                        std::nullopt, memo, id, actor.user_name, lines));
  TRY(set_line_cost_centers(db, new_id, centers));
  TRY(audit::record(db, actor, "journal.reverse", "journal_entry", std::to_string(id),
                    nlohmann::json{{"reversal", new_id}}));
  TRY(tx.commit());
  return get_entry(db, actor, new_id);
}

// ---- Manual entries ----

Status set_line_cost_centers(Db& db, std::int64_t entry_id,
                             std::span<const std::optional<std::int64_t>> centers) {
  // Matches the i-th centre to the i-th line by id, which is the order insert_entry wrote them in.
  // Call it right after that insert and inside the same transaction. An entry without a centre
  // leaves its line unchanged.
  std::vector<std::int64_t> ids;
  TRY(db.each("SELECT id FROM journal_lines WHERE entry_id = ?1 ORDER BY id",
              [&](const Stmt& st) { ids.push_back(st.i64(0)); }, entry_id));
  for (std::size_t i = 0; i < ids.size() && i < centers.size(); ++i) {
    if (!centers[i]) continue;
    TRY(db.exec("UPDATE journal_lines SET cost_center_id = ?1 WHERE id = ?2", *centers[i],
                ids[i]));
  }
  return {};
}

// Creates a manual entry or replaces a manual draft, posting it at once if in.post is set.
// Problems in the header and in every line are gathered before any is reported, and nothing is
// written until all checks have passed.
Result<JournalEntryDetail> save_manual_entry(Db& db, const Actor& actor,
                                             std::optional<std::int64_t> id,
                                             const ManualEntryInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  // Posted entries are never edited, and neither are those of another kind; reverse_entry is the
  // way to undo a posted manual one.
  if (id) {
    TRY(Stmt st, db.prepare("SELECT status, kind FROM journal_entries WHERE id = ?1"));
    TRY(st.bind(*id));
    TRY(bool row, st.next());
    if (!row) return fail(CoreError::not_found(std::string(kEntryNotFound)));
    if (st.text(0) != "draft" || st.text(1) != "manual")
      return fail(CoreError::conflict("القيد ده مترحّل. اعكسه بقيد جديد بدل ما تعدّله."));
  }
  std::vector<FieldError> fields;
  const auto date = time::parse_typed_date(in.date);
  if (!date) error::push_field(fields, "date", "اختار تاريخ القيد.");
  TRY(AccountingSettings books, load_accounting_settings(db));
  if (date && books.locked_through) {
    // The lock date itself is closed: with a lock on 2026-05-31 the earliest date accepted is
    // 2026-06-01.
    if (auto lock = time::parse_ymd(*books.locked_through); lock && *date <= *lock)
      error::push_field(fields, "date",
                        "الدفاتر مقفولة لحد " + time::format_date(*lock) + ". اختار تاريخ بعده.");
  }
  const std::string memo = trimmed(in.memo);
  if (memo.empty()) {
    error::push_field(fields, "memo", "اكتب بيان القيد (القيد ده ليه؟).");
  } else if (text::code_points(memo) > kMemoLimit) {
    error::push_field(fields, "memo", "البيان طويل أوي (200 حرف بالكتير).");
  }

  std::vector<PostingLine> kept;
  std::vector<std::optional<std::int64_t>> centers;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const ManualLine& line = in.lines[i];
    const std::string_view debit_text = text::trim(line.debit);
    const std::string_view credit_text = text::trim(line.credit);
    // Fully blank rows are skipped, but `i` still counts them, so a field name such as
    // lines.2.debit points at the row the user typed.
    if (!line.account_id && debit_text.empty() && credit_text.empty()) continue;
    // Remembers how many problems existed before this line, so the test at the end of the loop
    // concerns this line only.
    const std::size_t errors_before = fields.size();
    auto field = [&](std::string_view key) {
      return "lines." + std::to_string(i) + "." + std::string(key);
    };
    TRY(cost_centers::require_active(db, fields, field("cost_center_id"), line.cost_center_id));
    bool account_ok = false;
    if (!line.account_id) {
      error::push_field(fields, field("account_id"), "اختار الحساب.");
    } else {
      auto a = get_account(db, *line.account_id);
      account_ok = a && !a->is_group && a->active;
      if (!account_ok) {
        // A database failure is not a bad account.
        if (!a && a.error().is(ErrorKind::Db)) return fail(a.error());
        error::push_field(fields, field("account_id"), "اختار حساب شغال (مش مجموعة).");
      }
    }
    std::int64_t debit = 0;
    std::int64_t credit = 0;
    if (!debit_text.empty()) {
      auto d = money::parse_amount_field(debit_text, "debit", "المبلغ");
      if (!d) {
        error::push_field(fields, field("debit"), kAmountUnread);
        continue;
      }
      debit = *d;
    }
    if (!credit_text.empty()) {
      auto c = money::parse_amount_field(credit_text, "credit", "المبلغ");
      if (!c) {
        error::push_field(fields, field("credit"), kAmountUnread);
        continue;
      }
      credit = *c;
    }
    // Equal answers mean both sides are filled or neither is, and both are refused; a line moves
    // one side only.
    if ((debit > 0) == (credit > 0)) {
      error::push_field(fields, field("debit"), "اكتب مبلغ في المدين أو في الدائن (واحد بس).");
      continue;
    }
    // Only a line that passed every rule is kept.
    if (!account_ok || fields.size() != errors_before) continue;
    kept.push_back({*line.account_id, debit - credit, trimmed(line.memo)});
    centers.push_back(line.cost_center_id);
  }
  // Too few lines is reported only when nothing else is wrong, since faulty lines are not kept and
  // their own messages already explain the gap.
  if (kept.size() < 2) {
    if (fields.empty()) error::push_field(fields, "lines", "القيد محتاج سطرين على الأقل.");
  } else {
    std::int64_t sum = 0;
    // Amounts are signed, so a balanced entry sums to 0: a debit of 100 with credits of 60 and 40
    // does; with credits of 60 and 30 a difference of 10 is reported.
    for (const auto& l : kept) sum += l.amount;
    if (sum != 0)
      error::push_field(fields, "lines",
                        "القيد مش متوازن: الفرق " + money::format_plain(sum < 0 ? -sum : sum) +
                            " بين المدين والدائن.");
  }
  TRY(error::check_fields(fields));

  TRY(auto tx, db.begin());
  // An edit deletes the draft and inserts it anew, so the id may change and callers must go on
  // with the entry returned. Both steps share the transaction, so a failed insert does not lose
  // the draft.
  if (id) TRY(db.exec("DELETE FROM journal_entries WHERE id = ?1", *id));
  const auto status = in.post ? JournalStatus::Posted : JournalStatus::Draft;
  TRY(std::int64_t new_id, insert_entry(db, *date, JournalKind::Manual, status, std::nullopt,
                                        memo, std::nullopt, actor.user_name, kept));
  TRY(set_line_cost_centers(db, new_id, centers));
  TRY(audit::record(db, actor, in.post ? "journal.post" : "journal.draft", "journal_entry",
                    std::to_string(new_id),
                    nlohmann::json{{"date", time::format_date(*date)},
                                   {"memo", memo},
                                   {"lines", kept.size()}}));
  TRY(tx.commit());
  return get_entry(db, actor, new_id);
}

Status delete_draft_entry(Db& db, const Actor& actor, std::int64_t id) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  // The deletion and its audit entry commit together or not at all.
  TRY(auto tx, db.begin());
  // The status is tested in the statement itself, so a posted entry cannot be removed here. An
  // unknown id and a posted entry both change no rows and give the same conflict.
  TRY(db.exec("DELETE FROM journal_entries WHERE id = ?1 AND status = 'draft'", id));
  if (db.changes() == 0) return fail(CoreError::conflict("مينفعش تمسح غير مسودة."));
  TRY(audit::record(db, actor, "journal.delete_draft", "journal_entry", std::to_string(id),
                    nlohmann::json::object()));
  return tx.commit();
}

// ---- Settings ----

std::span<const std::string_view> default_expense_categories() {
  static constexpr std::array<std::string_view, 9> kCategories{
      "إيجار", "كهربا", "مياه", "إنترنت", "مرتبات", "نضافة", "شحن وتوصيل", "صيانة", "تانية"};
  return kCategories;
}

// Every category without its own rule, including the catch-all in the list above, goes to
// other_expense. The spelling must match that list exactly.
std::string_view default_expense_key(std::string_view category) {
  if (category == "إيجار") return "rent";
  if (category == "كهربا" || category == "مياه" || category == "إنترنت") return "utilities";
  if (category == "مرتبات") return "salaries";
  if (category == "نضافة" || category == "صيانة") return "maintenance";
  if (category == "شحن وتوصيل") return "shipping";
  return "other_expense";
}

std::vector<ExpenseMapping> default_expense_map(
    const std::map<std::string, std::int64_t, std::less<>>& system_ids) {
  std::vector<ExpenseMapping> out;
  for (std::string_view c : default_expense_categories()) {
    auto it = system_ids.find(default_expense_key(c));
    // The seeded chart carries every key the defaults name; a chart without
    // one leaves that category to the stored map.
    if (it == system_ids.end()) continue;
    out.push_back({std::string(c), it->second});
  }
  return out;
}

// Writes the array of objects that load_accounting_settings reads back; the two field names and
// their types must stay the same on both sides.
std::string expense_map_json(std::span<const ExpenseMapping> map) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& m : map)
    list.push_back(nlohmann::ordered_json{{"category", m.category}, {"account_id", m.account_id}});
  return list.dump();
}

// Stored settings that cannot be read are ignored, not reported: the lock stays unset, the month
// keeps its default and the expense map falls back to the defaults. Only a failed database read is
// returned as an error.
Result<AccountingSettings> load_accounting_settings(Db& db) {
  AccountingSettings s;
  TRY(auto lock, settings::get(db, kLockedThroughKey));
  if (lock && !lock->empty())
    if (auto d = time::parse_ymd(*lock)) s.locked_through = time::format_date(*d);
  TRY(auto month, settings::get(db, kFiscalStartMonthKey));
  if (month) {
    std::string_view m = *month;
    if (m.starts_with('+')) m.remove_prefix(1);
    // At most 18 digits always fit in a long long, so std::stoll cannot throw. "+7" and "07" both
    // give 7, while "13" is out of range and leaves the default.
    if (!m.empty() && m.size() <= 18 && m.find_first_not_of("0123456789") == std::string_view::npos) {
      const long long v = std::stoll(std::string(m));
      if (v >= 1 && v <= 12) s.fiscal_start_month = v;
    }
  }
  std::vector<ExpenseMapping> stored;
  TRY(auto map_text, settings::get(db, kExpenseMapKey));
  if (map_text) {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an array and
    // so is passed over.
    auto parsed = nlohmann::json::parse(*map_text, nullptr, false);
    if (parsed.is_array()) {
      for (const auto& item : parsed) {
        if (!item.is_object() || !item.contains("category") || !item.contains("account_id") ||
            !item["category"].is_string() || !item["account_id"].is_number_integer()) {
          // One malformed item drops the whole stored map, so the defaults are never mixed with
          // half of it.
          stored.clear();
          break;
        }
        stored.push_back({item["category"].get<std::string>(), item["account_id"].get<std::int64_t>()});
      }
    }
  }
  TRY(auto ids, system_account_ids(db));
  s.expense_map = default_expense_map(ids);
  // A stored category replaces the default account in place and a new one is appended, so the
  // default categories keep their order at the front.
  for (auto& m : stored) {
    auto it = std::find_if(s.expense_map.begin(), s.expense_map.end(),
                           [&](const ExpenseMapping& e) { return e.category == m.category; });
    if (it != s.expense_map.end()) {
      it->account_id = m.account_id;
    } else {
      s.expense_map.push_back(std::move(m));
    }
  }
  return s;
}

// With a lock on 2026-05-31, 2026-05-20 and 2026-05-31 both move to 2026-06-01, while 2026-06-15
// stays as it is. The step goes through sys_days so that it carries over the end of a month or
// year.
year_month_day day_after_lock(std::optional<year_month_day> lock, year_month_day d) {
  if (!lock || *lock < d) return d;
  return year_month_day{std::chrono::sys_days{*lock} + std::chrono::days{1}};
}

}  // namespace tarvo::ledger
