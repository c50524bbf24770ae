// core/backup/schedule.h
//
// The bookkeeping of past backups turned into the summary the backup screen
// shows and the automatic loop asks: is a backup due? It reads at most the
// 30 newest rows, however long the shop has run. After a failed attempt the
// next automatic one waits 30 minutes, however overdue the backup is.
// Writes nothing; the caller holds the database mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/backup/writer.h"

namespace tarvo::backup {

inline constexpr int kRecentRuns = 30;
inline constexpr std::int64_t kFailedWaitSeconds = 1800;

struct BackupSummary {
  bool enabled = false;
  std::int64_t interval_hours = 4;
  std::optional<BackupRun> last_ok;
  std::optional<BackupRun> last_failed;
  std::vector<BackupRun> recent;
  bool due = false;
  bool operator==(const BackupSummary&) const = default;
};

// The stored interval, 4 when absent or unreadable, held to 1..24.
Result<std::int64_t> interval_hours(Db& db);
Result<BackupSummary> recent_summary(Db& db);

// At least `seconds` old; a text that is not RFC 3339 is old enough.
bool at_least_old(std::string_view stored, std::int64_t seconds);

}  // namespace tarvo::backup
