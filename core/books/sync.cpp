#include "core/books/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/books/ledger.h"
#include "core/books/rules.h"
#include "core/shop/settings.h"

namespace tarvo::ledger {

namespace {

// Raised whenever a rule changes what it books, so every database is
// rebuilt once by the first read after the program is updated.
constexpr std::string_view kRulesVersion = "1";

constexpr std::string_view kProgramName = "البرنامج";

Result<SyncResult> rebuild(Db& db, time::Date today, const std::string& state) {
  if (db.in_transaction())
    return fail(CoreError::internal("the ledger sync runs outside any transaction"));
  TRY(Tx tx, db.begin_immediate());
  TRY(ExpectedEntries expected, expected_entries(db, today));

  std::map<std::string, std::map<std::int64_t, std::int64_t>, std::less<>> posted;
  std::set<std::string, std::less<>> known;
  TRY(db.each("SELECT e.source, l.account_id, SUM(l.debit - l.credit) FROM journal_lines l "
              "JOIN journal_entries e ON e.id = l.entry_id "
              "WHERE e.source IS NOT NULL AND e.status = 'posted' GROUP BY e.source, l.account_id",
              [&](const Stmt& st) { posted[st.text(0)][st.i64(1)] = st.i64(2); }));
  TRY(db.each("SELECT DISTINCT source FROM journal_entries WHERE source IS NOT NULL",
              [&](const Stmt& st) { known.insert(st.text(0)); }));

  TRY(AccountingSettings settings, load_accounting_settings(db));
  std::optional<time::Date> lock;
  if (settings.locked_through) lock = time::parse_ymd(*settings.locked_through);

  std::vector<std::pair<time::Date, std::string_view>> work;
  work.reserve(expected.size() + posted.size());
  for (const auto& [source, e] : expected) work.emplace_back(e.date.value_or(today), source);
  for (const auto& [source, nets] : posted)
    if (!expected.contains(source)) work.emplace_back(today, source);
  std::sort(work.begin(), work.end());

  SyncResult out;
  std::vector<PostingLine> lines;
  for (const auto& [date, source] : work) {
    auto exp = expected.find(source);
    auto pst = posted.find(source);
    static const std::map<std::int64_t, std::int64_t> kNone;
    const auto& want = exp != expected.end() ? exp->second.lines : kNone;
    const auto& have = pst != posted.end() ? pst->second : kNone;
    lines.clear();
    for (const auto& [account, net] : want) {
      auto h = have.find(account);
      const std::int64_t diff = net - (h != have.end() ? h->second : 0);
      if (diff != 0) lines.push_back({account, diff, ""});
    }
    for (const auto& [account, net] : have)
      if (!want.contains(account) && net != 0) lines.push_back({account, -net, ""});
    if (lines.empty()) continue;

    JournalKind kind = JournalKind::Adjustment;
    time::Date on = today;
    std::string memo;
    if (exp == expected.end()) {
      memo = fmt::format("تسوية: {}", deleted_source_memo());
    } else if (!known.contains(source)) {
      kind = JournalKind::Auto;
      on = date;
      memo = exp->second.memo;
    } else {
      memo = "تسوية: " + exp->second.memo;
    }
    on = day_after_lock(lock, on);
    TRY(insert_entry(db, on, kind, JournalStatus::Posted, source, memo, std::nullopt,
                     kProgramName, lines));
    ++(kind == JournalKind::Auto ? out.auto_entries : out.adjustments);
  }
  TRY(settings::put(db, kSyncFingerprintKey, state));
  TRY(tx.commit());
  return out;
}

}  // namespace

std::string_view deleted_source_memo() { return "إلغاء قيد عملية اتمسحت"; }

Result<std::string> sync_state(Db& db, time::Date today) {
  TRY(auto seq, db.one<std::int64_t>("SELECT seq FROM ledger_changes WHERE id = 1"));
  return fmt::format("tracked:{}:{}:{}", kRulesVersion, seq.value_or(0), time::format_date(today));
}

Result<SyncResult> sync(Db& db) { return sync(db, time::today()); }

Result<SyncResult> sync(Db& db, time::Date today) {
  TRY(std::string state, sync_state(db, today));
  TRY(auto stored, settings::get(db, kSyncFingerprintKey));
  if (stored && *stored == state) return SyncResult{};
  return rebuild(db, today, state);
}

Result<SyncResult> full_sync(Db& db, time::Date today) {
  TRY(std::string state, sync_state(db, today));
  return rebuild(db, today, state);
}

}  // namespace tarvo::ledger
