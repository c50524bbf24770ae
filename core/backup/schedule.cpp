/*
 * Turns the stored run rows and the interval setting into one decision on whether a backup is due.
 * recent_summary reads the rows newest first, takes the last good and last failed run from them,
 * then uses interval_hours and at_least_old to see whether both waits are over. A failed read ends
 * the summary early through TRY.
 */
#include "core/backup/schedule.h"

#include <charconv>
#include <chrono>

#include "core/base/time.h"
#include "core/people/backup_keys.h"
#include "core/shop/settings.h"

namespace tarvo::backup {
namespace chr = std::chrono;

bool at_least_old(std::string_view stored, std::int64_t seconds) {
  auto t = time::parse_rfc3339(stored);
  if (!t) return true;
  // A stored time in the future gives a negative age, so it is not old enough.
  auto age = chr::duration_cast<chr::microseconds>(time::now_utc().time_since_epoch()) -
             t->utc.time_since_epoch();
  return age >= chr::seconds(seconds);
}

Result<std::int64_t> interval_hours(Db& db) {
  TRY(auto stored, settings::get(db, "backup.interval_hours"));
  if (!stored) return 4;
  std::string_view s = *stored;
  // from_chars takes no leading plus, so one is cut off here; "+-3" is refused so that it cannot
  // read as -3.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return 4;
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 4;
  // Only 1 to 24 is ever saved; anything else would make a backup due at
  // every cycle, or overflow the interval in seconds.
  return std::clamp<std::int64_t>(v, 1, 24);
}

Result<BackupSummary> recent_summary(Db& db) {
  BackupSummary s;
  TRY(db.each("SELECT " + std::string(kRunColumns) + " FROM backups ORDER BY id DESC LIMIT 30",
              [&](const Stmt& r) { s.recent.push_back(read_run(r)); }));
  for (const auto& run : s.recent) {
    if (run.ok && run.kind != BackupKind::Safety) {
      s.last_ok = run;
      break;
    }
  }
  // Only the newest row counts, so a later good run, even a safety copy, ends the failure wait.
  if (!s.recent.empty() && !s.recent.front().ok) s.last_failed = s.recent.front();
  TRY(s.enabled, has_keys(db));
  TRY(s.interval_hours, interval_hours(db));
  s.due = s.enabled && (!s.last_ok || at_least_old(s.last_ok->finished_at, s.interval_hours * 3600)) &&
          (!s.last_failed || at_least_old(s.last_failed->finished_at, kFailedWaitSeconds));
  return s;
}

}  // namespace tarvo::backup
