// core/backup/health.h
//
// The one-word health of the local backups with its companions, which the
// backup screen and the dashboard show, and the backup screen's overview in
// one answer. Local backups are stale after 2 × max(interval, 12) hours.
// Writes nothing to the database; the only effect on disk is the folder's
// write probe. The caller holds the database mutex.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/backup/cloud_state.h"
#include "core/backup/folder.h"
#include "core/backup/schedule.h"

namespace tarvo::backup {

struct BackupHealth {
  std::string local;  // not_enabled, failed, none, stale, ok
  std::optional<std::string> last_local_at;
  std::optional<std::string> last_failed_error;
  std::string cloud;
  std::optional<std::string> last_cloud_at;
  bool cloud_warning = true;
  std::string cloud_message;
  std::optional<std::int64_t> cloud_delete_in_days;
  std::optional<std::string> folder_unavailable;
  bool operator==(const BackupHealth&) const = default;
};

struct BackupOverview {
  BackupSummary status;
  FolderCheck folder;
  BackupHealth health;
};

Result<BackupHealth> status_word(Db& db);
Result<BackupOverview> overview_task(Db& db, const Actor& actor,
                                     const std::filesystem::path& data_folder, DiskProbe& probe);

}  // namespace tarvo::backup
