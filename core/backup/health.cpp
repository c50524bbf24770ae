/*
 * Condenses the recent backup summary, the cloud state and the folder's condition into one
 * BackupHealth, which overview_task returns to owners together with the summary and the folder
 * check.
 */
#include "core/backup/health.h"

#include "core/backup/folders.h"

namespace tarvo::backup {
namespace fs = std::filesystem;

Result<BackupHealth> status_word(Db& db) {
  TRY(BackupSummary s, recent_summary(db));
  BackupHealth h;
  // The order decides: a recorded failure outranks the age of the last good backup. With an
  // interval of 4 hours the 12-hour floor applies, so a backup turns stale after 2 × 12 × 3600 =
  // 86400 seconds.
  if (!s.enabled) h.local = "not_enabled";
  else if (s.last_failed) h.local = "failed";
  else if (!s.last_ok) h.local = "none";
  else if (at_least_old(s.last_ok->finished_at, 2 * std::max<std::int64_t>(s.interval_hours, 12) * 3600))
    h.local = "stale";
  else h.local = "ok";
  if (s.last_ok) h.last_local_at = s.last_ok->finished_at;
  if (s.last_failed) h.last_failed_error = s.last_failed->error;
  TRY(cloud::CloudHealth c, cloud::status_word(db));
  h.cloud = std::string(cloud::health_status_key(c.status));
  h.last_cloud_at = c.last_at;
  h.cloud_warning = c.warning;
  h.cloud_message = c.message;
  h.cloud_delete_in_days = c.delete_in_days;
  if (s.enabled) {
    if (auto data = database_folder(db)) {
      if (auto folder = resolve_folder(db, *data)) {
        std::error_code ec;
        // A missing default folder alone is not reported. The write probe touches the disk, so it
        // runs only after a failed backup.
        bool unavailable =
            (!same_path(*folder, default_folder(*data)) && !fs::is_directory(*folder, ec)) ||
            (s.last_failed && !probe_writable(*folder));
        if (unavailable) h.folder_unavailable = path_text(*folder);
      }
    }
  }
  return h;
}

Result<BackupOverview> overview_task(Db& db, const Actor& actor, const fs::path& data_folder,
                                     DiskProbe& probe) {
  TRY(require_owner(actor));
  BackupOverview o;
  TRY(o.status, recent_summary(db));
  TRY(fs::path folder, resolve_folder(db, data_folder));
  o.folder = inspect_folder(folder, data_folder, probe);
  TRY(o.health, status_word(db));
  return o;
}

}  // namespace tarvo::backup
