// core/backup/folders.h
//
// The places every backup operation works with: the data folder (that of
// "tarvo.db"), the backup folder (the setting "backup.folder", else
// "backups" in the data folder; see core/people/backup_keys.h), the work
// folder "backup-tmp" for work databases and uploads, and
// "backup-location.json", which remembers the backup folder beside the
// database so a restore finds the backups when the database cannot open.
// Synchronous, on the caller's thread; no locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/people/backup_keys.h"

namespace tarvo::backup {

inline constexpr std::string_view kTempFolder = "backup-tmp";
inline constexpr std::string_view kLocationFile = "backup-location.json";
// The port the API listener served on at its last start, in decimal (the
// program's start writes it; see apps/desktop/api_port.h).
inline constexpr std::string_view kApiPortFile = "api-port";

std::filesystem::path default_folder(const std::filesystem::path& data_folder);
// "backup-tmp" in the data folder, created when missing.
Result<std::filesystem::path> temp_folder(const std::filesystem::path& data_folder);
// folder / prefix-<12 hex>.db; creates nothing.
std::filesystem::path temp_db_path(const std::filesystem::path& folder, std::string_view prefix);
// Removes the file and its "-wal", "-shm" and "-journal"; ignores failures.
void remove_db_file_set(const std::filesystem::path& path);
// Internal carrying the system's text of the failure.
CoreError internal_from_io(const std::error_code& ec);
// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);
// Equal component by component ("a//b/" is "a/b", "." components dropped).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Rewrites "backup-location.json" ({"folder": ...}); failures are ignored.
void write_remembered_folder(const std::filesystem::path& data_folder,
                             const std::filesystem::path& folder);
// write_remembered_folder once the shared mutex is let go, in the order the
// holds asked for it: an older folder never lands after a newer one.
void remember_folder_after_mutex(const std::filesystem::path& data_folder,
                                 const std::filesystem::path& folder);
// The remembered folder (when the file reads), then the default folder
// unless it is the same path. Never fails.
std::vector<std::filesystem::path> read_remembered_folder(const std::filesystem::path& data_folder);

// At start-up, before the server answers: no work file of a backup,
// restore or import outlives the run that made it. Empties "backup-tmp"
// (work databases, uploads, downloads, test-sale copies) and removes this
// program's ".partial" files and the keys file's ".tmp" in the backup
// folder. Failures are ignored.
void empty_work_folder(const std::filesystem::path& data_folder);
void remove_partial_files(const std::filesystem::path& backup_folder);
// At start-up, before the server answers and before anything is written
// there: the ".tmp" of every file this program replaces in the data folder
// (the backup location, the restore note, the creation marker, the keys
// file, the API's last port). Failures are ignored.
void remove_replacing_leftovers(const std::filesystem::path& data_folder);
void remove_stale_work_files(const std::filesystem::path& data_folder,
                             const std::filesystem::path& backup_folder);

}  // namespace tarvo::backup
