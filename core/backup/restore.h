// core/backup/restore.h
//
// Replacing the live database with the one inside a backup. Both roads
// first prepare: the file is unlocked and opened into a work database in
// "backup-tmp", which must pass the integrity check and match the header's
// row counts before anything live is touched. The running program then
// takes a safety backup and swaps the files under the database mutex,
// reopening through db::open_existing, with a rollback that puts the former
// file back; recovery mode (no database open) keeps the broken files in
// "safety/before-restore-<Cairo time>". Both swap by db::replace_database,
// so "tarvo.db" is a whole database at every instant and a start after a
// kill finishes or undoes a swap cut short.
// A restore never deletes the data it replaces.
//
// Run under backup_lock on a blocking worker; the mutex is taken here, four
// separate times, never across the long unlocking and decryption.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/backup/reader.h"
#include "core/backup/writer.h"
#include "core/base/actor.h"
#include "core/people/auth.h"
#include "core/store/db.h"

namespace tarvo::backup {

struct PreparedRestore {
  std::filesystem::path work_db;
  BackupFileInfo info;
};

struct RestoreResult {
  BackupFileInfo restored;
  BackupRun safety;
};

// `opened_any` as unlock_key gives it (left false when unlocking was not
// reached).
Result<PreparedRestore> prepare_restore(const std::filesystem::path& file,
                                        const auth::Secret& secret,
                                        const std::vector<auth::KeyEnvelope>& candidates,
                                        const std::filesystem::path& temp_folder,
                                        bool* opened_any = nullptr);

// `swapped` is called once the restored file is the live database, before
// the bookkeeping that may still fail: the caller ends every session then.
Result<RestoreResult> restore(db::SharedDatabase& database, const Actor& actor,
                              const std::filesystem::path& file, const auth::Secret& secret,
                              const std::function<void()>& swapped = {});

Status swap_database(db::SharedDatabase& database, const std::filesystem::path& work_db);

// What a running restore records in the restored database (the safety
// copy's row, the audit entry) is written first to this file beside it; a
// start after a kill between the swap and that record calls
// finish_recorded_restore on the opened database, which writes what is
// missing and removes the file. Either record also gives the restored data
// the rows of the backups in the safety copy's folder made after it, read
// from the folder, so its last backup is the folder's. Every start, in recovery too, removes the
// temporary copy a kill while the note was written leaves
// (remove_half_written_note; finish_recorded_restore calls it).
inline constexpr std::string_view kRestoreNote = "tarvo.db.restore-note";
Status finish_recorded_restore(Db& db, const std::filesystem::path& data_folder);
void remove_half_written_note(const std::filesystem::path& data_folder);

Result<BackupFileInfo> recovery_restore(const std::filesystem::path& data_folder,
                                        const std::filesystem::path& file,
                                        const auth::Secret& secret);

}  // namespace tarvo::backup
