// core/backup/writer.h
//
// Making one backup of the whole shop database. The key pair, folder,
// envelope and shop name are read on a pooled reader; the shared
// connection is locked once, to record the row and the pruning marks in
// one transaction at the end. The snapshot (VACUUM INTO on a read-only
// connection of its own), the integrity check, the compression, the
// encryption and the read-back run without it, streamed through files in
// "backup-tmp". Every attempt that reaches the file work leaves one row in
// `backups`, ok or failed, and answers with it.
//
// Backups and restores are kept one at a time by the caller (backup_lock);
// this module takes the database mutex itself and runs on a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/container.h"
#include "core/store/db.h"
#include "core/store/sqlite.h"

namespace tarvo::backup {

inline constexpr std::string_view kAppVersion = "1.1.1";
inline constexpr std::string_view kNeedsFile = "النسخ الاحتياطي محتاج قاعدة بيانات على الجهاز.";

using Counts = std::map<std::string, std::int64_t>;

// One row of `backups`, and the answer of every attempt.
struct BackupRun {
  std::int64_t id = 0;
  BackupKind kind = BackupKind::Manual;
  std::string started_at;
  std::string finished_at;
  bool ok = false;
  std::string folder;
  std::string file_name;
  std::int64_t size = 0;
  Counts counts;
  std::string error;
  bool operator==(const BackupRun&) const = default;
};

// How many ok backups of each kind pruning keeps.
int keep_count(BackupKind kind);

Result<BackupRun> create(db::SharedDatabase& database, BackupKind kind);
// Tests: runs on the snapshot once it is counted, before it is sealed, as
// a writer that seals other data than it counted would; none to stop.
void before_sealing(std::function<void(const std::filesystem::path& snapshot)> hook);

// Seals the snapshot into folder/name through "name.partial": written,
// flushed, renamed, the folder flushed. Answers the file key, kept for the
// read-back. A seal cut short (a stop, a failed write, a failed rename)
// removes its ".partial" and answers the write error: no work file outlives
// the run.
Result<Key32> write_sealed(const std::filesystem::path& snapshot, const std::filesystem::path& folder,
                           const std::string& name, Header header, const Key32& backup_public);

Status vacuum_into(const std::filesystem::path& database, const std::filesystem::path& target);
struct Checked {
  std::int64_t schema_version = 0;
  Counts counts;
};
Result<Checked> integrity_and_counts(const std::filesystem::path& database);
Result<bool> table_exists(Db& db, std::string_view table);
Status verify_written(const std::filesystem::path& file, const Key32& file_key,
                      const std::filesystem::path& verify_path, const Counts& expected);
Status prune_kind(Db& db, BackupKind kind);
// Its two steps: the runs past the kind's keep count marked deleted, giving
// their files, which are removed after the database mutex is let go (a
// large file takes a while to unlink).
Result<std::vector<std::filesystem::path>> prune_kind_rows(Db& db, BackupKind kind);
void remove_pruned(const std::vector<std::filesystem::path>& files);

// The columns read_run reads, in its order.
inline constexpr std::string_view kRunColumns =
    "id, kind, started_at, finished_at, status, folder, file_name, size, counts, error";
BackupRun read_run(const Stmt& row);
Result<BackupRun> load_run(Db& db, std::int64_t id);

CoreError write_error(const std::filesystem::path& folder, const std::error_code& ec);
// Compact JSON of a counts map, keys in byte order.
std::string counts_json(const Counts& counts);
Counts parse_counts(std::string_view text);

// "tarvo-zemil-<Cairo %Y%m%d-%H%M%S>-<kind>-<4 hex>.vorlx".
std::string backup_file_name(BackupKind kind);

}  // namespace tarvo::backup
