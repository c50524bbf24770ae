// core/backup/folder.h
//
// Where the shop's backups live and how often the automatic ones run: the
// owner's two settings ("backup.folder", "backup.interval_hours") with
// their checks, the check of a folder (present, writable, on the data
// folder's disk, removable) and the list of the backup files in it. Only
// the owner's role opens these; a per-user grant of manage_settings does
// not. The disk questions come from the caller's DiskProbe (the desktop
// shell answers them from /sys).
//
// Functions with a connection run while the caller holds the database
// mutex; the others touch only the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/reader.h"
#include "core/base/actor.h"
#include "core/store/sqlite.h"

namespace tarvo::backup {

// Same disk: the nearest existing folders of both paths lie on one device
// (st_dev); none when either has no existing ancestor.
std::optional<bool> same_disk(const std::filesystem::path& a, const std::filesystem::path& b);

class DiskProbe {
 public:
  virtual ~DiskProbe() = default;
  virtual std::optional<bool> same_disk(const std::filesystem::path& a,
                                        const std::filesystem::path& b);
  // Default: no answer.
  virtual std::optional<bool> is_removable(const std::filesystem::path& path);
};

struct SettingsInput {
  std::string folder;
  std::string interval_hours = "4";
};
std::string default_interval_hours();

struct FolderCheck {
  std::string folder;
  bool is_default = false;
  bool missing = false;
  bool writable = false;
  std::optional<bool> same_disk;
  std::optional<bool> removable;
  bool operator==(const FolderCheck&) const = default;
};

// Absolute on this system: it starts with "/".
bool is_absolute_folder(std::string_view text);
// Creates the folder when needed and writes then removes a probe file.
bool probe_writable(const std::filesystem::path& folder);
FolderCheck inspect_folder(const std::filesystem::path& folder,
                           const std::filesystem::path& data_folder, DiskProbe& probe);
Result<FolderCheck> inspect_folder_task(const Actor& actor, const std::filesystem::path& folder,
                                        const std::filesystem::path& data_folder, DiskProbe& probe);
Result<FolderCheck> inspect_current_folder(Db& db, const std::filesystem::path& data_folder,
                                           DiskProbe& probe);
// The owner's settings, checked: the folder's form and that it takes a
// file, the hours. The folder's probe waits on its disk (a USB stick's
// may take seconds), so this runs before the write, off the shared mutex.
struct CheckedSettings {
  std::string folder;  // empty: the default folder
  std::int64_t interval_hours = 0;
};
Result<CheckedSettings> check_settings(const Actor& actor, const SettingsInput& input);
// Saves checked settings; the folder in force after them, remembered beside
// the database once the shared mutex is let go.
Result<std::filesystem::path> save_settings(Db& db, const Actor& actor,
                                            const std::filesystem::path& data_folder,
                                            const CheckedSettings& settings);
Result<std::vector<BackupFileInfo>> list_folder_files(Db& db, const Actor& actor,
                                                      const std::filesystem::path& data_folder);

// Refuses every role but the owner's, naming manage_settings.
Status require_owner(const Actor& actor);

}  // namespace tarvo::backup
