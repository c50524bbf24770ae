// core/store/replace.h
//
// Putting another database file in place of "tarvo.db" so that at every
// instant the data folder holds a whole database under that name. A journal
// ("tarvo.db.replacing") is written first; the current file and its
// companions are then kept under their safety names by hard links (copies
// where links fail), the companions are removed, and the new file takes the
// database's name by one rename, after which the folder is synced and the
// journal removed. A start that finds the journal (the process died on the
// way) calls resume_replacement before it opens anything: it undoes the
// replacement while the new file is still where it was, and finishes it once
// the rename has happened.
//
// Files only; no connection may hold the database while this runs. The
// caller holds whatever keeps other writers away (the lock file, the
// database mutex).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace tarvo::db {

inline constexpr std::string_view kReplaceJournal = "tarvo.db.replacing";

struct Replacement {
  std::filesystem::path database;  // ".../tarvo.db"
  std::filesystem::path work;      // the new file, on the same file system
  // The safety name of the current file; each companion ("-wal", "-shm",
  // "-journal") that exists is kept under this name followed by its suffix.
  std::filesystem::path aside;
};

// Whether a replacement may write its journal: nothing stands under the
// name, or a journal of the program's. Anything else is logged.
bool journal_name_free(const std::filesystem::path& folder);
// The refusal of a restore when a name it writes holds what is not the
// program's.
std::string taken_name_text(std::string_view name);

// Runs every step (none while the journal's name holds what is not the
// program's: conflict); a failure before the rename leaves the current files in
// place (the safety names already made are removed again).
Status replace_database(const Replacement& r);

// Brings the kept files back over the database's name after a replacement
// whose new file could not be opened, and removes the journal.
Status undo_replacement(const Replacement& r);

enum class Resumed { Nothing, Finished, Undone };
// What a start found of a replacement cut short in `folder`, after
// finishing or undoing it. Failures leave the journal for the next start.
// What is no journal of the program's under its name (no regular file within
// the bound, or one that does not parse as a journal) is logged and left
// alone: Nothing.
Result<Resumed> resume_replacement(const std::filesystem::path& folder);

// A test seam: when TARVO_TEST_KILL_AT names this step, the process kills
// itself there, as the power going would stop it.
void kill_point(std::string_view step);

// Flushes a folder's entries (a rename or unlink in it) to the device.
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace tarvo::db
