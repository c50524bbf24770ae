// A kept file of the data folder is read only when it is a regular file
// within its bound: whatever else stands under its name is refused at once.
#include "core/store/kept_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/store/sqlite.h"
#include "testing/program.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace kept_file_test {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

TEST(KeptFile, ReadOnlyARegularFileWithinItsBound) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&, const fs::path& folder)> make;
    KeptState state;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, KeptState::Missing, ""},
      {"a file", [](const fs::path& p, const fs::path&) { put(p, "7319\n"); }, KeptState::Read, "7319\n"},
      {"an empty file", [](const fs::path& p, const fs::path&) { put(p, ""); }, KeptState::Read, ""},
      {"at the bound", [](const fs::path& p, const fs::path&) { put(p, std::string(16, 'x')); }, KeptState::Read,
       std::string(16, 'x')},
      {"a link to a file",
       [](const fs::path& p, const fs::path& folder) {
         put(folder / "real", "41000\n");
         fs::create_symlink(folder / "real", p);
       },
       KeptState::Refused, ""},
      // One of the database's files under a kept file's name as well.
      {"a second name of another file",
       [](const fs::path& p, const fs::path& folder) {
         put(folder / "tarvo.db-shm", "7319\n");
         fs::create_hard_link(folder / "tarvo.db-shm", p);
       },
       KeptState::Refused, ""},
      {"a dangling link", [](const fs::path& p, const fs::path& folder) { fs::create_symlink(folder / "gone", p); },
       KeptState::Missing, ""},
      {"past the bound", [](const fs::path& p, const fs::path&) { put(p, std::string(17, 'x')); },
       KeptState::Refused, ""},
      {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, KeptState::Refused, ""},
      {"a pipe with no writer", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       KeptState::Refused, ""},
      {"a link to an endless device", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); },
       KeptState::Refused, ""},
      {"a socket", [](const fs::path& p, const fs::path&) { testing::leave_socket_name(p); }, KeptState::Refused, ""},
      {"a link to itself", [](const fs::path& p, const fs::path&) { fs::create_symlink(p.filename(), p); },
       KeptState::Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir folder;
    const fs::path p = folder / "api-port";
    c.make(p, folder.path());
    const auto kept = read_kept_file(p, 16);
    EXPECT_EQ(kept.state, c.state);
    EXPECT_EQ(kept.bytes, c.bytes);
  }
}

// The database held by SQLite as the program holds it, with a POSIX lock
// on `locked` (the database file in rollback mode, its -shm in WAL mode).
struct HeldDatabase {
  fs::path file;
  fs::path locked;
  std::optional<Db> db;
  HeldDatabase(const fs::path& folder, bool wal) : file(folder / "tarvo.db") {
    locked = wal ? folder / "tarvo.db-shm" : file;
    auto opened = Db::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) throw std::runtime_error("open");
    db.emplace(std::move(*opened));
    const std::string mode = wal ? "WAL" : "DELETE";
    if (!db->exec_script("PRAGMA journal_mode = " + mode + "; CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"))
      throw std::runtime_error("lock");
  }
  bool still_locked() const { return testing::holds_posix_lock(::getpid(), locked); }
};

// Set by the test the seam runs in.
fs::path g_second_name_of;

void take_the_name(const fs::path& name) {
  fs::remove(name);
  fs::create_hard_link(g_second_name_of, name);
}

struct NoHook {
  ~NoHook() { set_kept_file_judged_hook(nullptr); }
};

// Whatever stands for one of the database's files under a kept name, or
// takes the name once its file is judged, is never opened and closed by
// the reader: SQLite's locks on the database and its -shm stay held.
TEST(KeptFile, ADatabaseFileUnderTheNameNeverLosesItsLocks) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& name, const HeldDatabase&)> make;
    KeptState state;
    std::string bytes;
  };
  const Case cases[] = {
      {"a second name of it",
       [](const fs::path& name, const HeldDatabase& held) { fs::create_hard_link(held.locked, name); },
       KeptState::Refused, ""},
      {"a link to it", [](const fs::path& name, const HeldDatabase& held) { fs::create_symlink(held.locked, name); },
       KeptState::Refused, ""},
      // Its one name: only the descriptor SQLite holds tells it apart.
      {"itself, renamed", [](const fs::path& name, const HeldDatabase& held) { fs::rename(held.locked, name); },
       KeptState::Refused, ""},
      // The file judged is the file read, whatever took its name meanwhile.
      {"a second name of it once the file there is judged",
       [](const fs::path& name, const HeldDatabase& held) {
         put(name, "7319\n");
         g_second_name_of = held.locked;
         set_kept_file_judged_hook(take_the_name);
       },
       KeptState::Read, "7319\n"},
  };
  for (const bool wal : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (wal ? " (the -shm)" : " (the database)"));
      testing::TempDir folder;
      HeldDatabase held(folder.path(), wal);
      ASSERT_TRUE(held.still_locked());
      const fs::path name = folder / "api-port";
      NoHook no_hook;
      c.make(name, held);
      const auto kept = read_kept_file(name);
      set_kept_file_judged_hook(nullptr);
      EXPECT_EQ(kept.state, c.state);
      EXPECT_EQ(kept.bytes, c.bytes);
      if (!fs::exists(held.locked)) fs::rename(name, held.locked);
      EXPECT_TRUE(held.still_locked());
    }
  }
}

}  // namespace kept_file_test
}  // namespace tarvo::db
