/*
 * Starts the data folder in the states a shop's disk can be in and checks what opens, which error
 * kind comes back and which bytes stay untouched. Helpers build a folder's state with plain files,
 * a bare SQLite database or a forked child that ends without closing its store; the folder is then
 * opened here or in a second child, where the lock must be seen from another process. Later tests
 * pin the mapping of errors to kinds, the Arabic error text, the startup log, the copy from an old
 * folder and the version report.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/store/db.h"
#include "core/store/migrations.h"
#include "core/store/replace.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tarvo {
namespace data_folder_test {

namespace fs = std::filesystem;
using db::OpenErrorKind;

// A file that is missing or cannot be opened reads as "", so a comparison of contents alone does
// not tell a missing file from an empty one.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The parent folder must exist, as a failed open is not reported; the
// stream closes on return, so the bytes are there for the next open.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes a database the program did not create: one table t, the given user_version and no marker
// beside it. The connection closes on return. A failed ASSERT leaves only this helper, not the
// test that called it.
void make_db_at(const fs::path& p, std::int64_t version) {
  auto r = Db::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->exec_script("CREATE TABLE t (x INTEGER); PRAGMA user_version = " +
                             std::to_string(version)));
}

// exit_code stays -1 when the pipe could not be made or the child was ended by a signal, so it
// matches neither success (0) nor an error kind (10 and up).
struct ChildResult {
  int exit_code = -1;
  std::string detail;
};

// Opens the folder in a separate process; its exit code is the open-error
// kind plus 10 (0 on success), the detail comes back through a pipe.
ChildResult open_in_child(const fs::path& folder) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto r = db::open_data_folder(folder);
    int code = 0;
    if (!r) {
      code = 10 + static_cast<int>(r.error().kind);
      (void)!write(fds[1], r.error().detail.data(), r.error().detail.size());
    }
    close(fds[1]);
    // _exit runs no destructors and none of the exit handlers copied from the test process, so the
    // child neither closes its store in order nor runs the rest of the tests.
    _exit(code);
  }
  // The parent's copy of the write end must go first: while it is open the read loop below never
  // sees the end of the pipe.
  close(fds[1]);
  ChildResult out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.detail.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // The child is waited for only after the pipe is drained; the other way round, a detail longer
  // than the pipe's buffer would block both processes.
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

TEST(DataFolder, EmptyFolderGetsALatestDatabaseAndMarker) {
  testing::TempDir dir;
  // Two levels that do not exist yet, so the open has to create the parent folder as well.
  fs::path folder = dir / "a" / "TarvoZemil";
  {
    auto r = db::open_data_folder(folder);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_TRUE(r->created);
    EXPECT_TRUE(r->lock.held());
    Db& db = r->database.db;
    EXPECT_EQ(r->database.path, folder / "tarvo.db");
    EXPECT_EQ(db.one<std::int64_t>("PRAGMA user_version").value(), migrations::kLatestSchemaVersion);
    EXPECT_EQ(db.one<std::string>("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ(db.one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
    EXPECT_EQ(db.one<std::string>("PRAGMA integrity_check").value(), "ok");
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM pragma_foreign_key_check").value(), 0);
    std::string marker = read_file(folder / "tarvo.db.created");
    // The marker holds a UTC time such as 2026-01-01T00:00:00.000Z: 24 characters, with T at index
    // 10 and Z at index 23.
    ASSERT_EQ(marker.size(), 24u);
    EXPECT_EQ(marker[10], 'T');
    EXPECT_EQ(marker[23], 'Z');
    // The temporary name must be gone once the marker is in place.
    EXPECT_FALSE(fs::exists(folder / "tarvo.db.created.tmp"));
  }
  // The next start, after the first process ended, opens it as existing.
  std::string marker = read_file(folder / "tarvo.db.created");
  // The inner scope has ended, so the first store and its lock are gone. This open must report an
  // existing shop and leave the marker's time as first written.
  auto again = db::open_data_folder(folder);
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(read_file(folder / "tarvo.db.created"), marker);
}

// The first store stays open in this process while the child tries. The refusal has to come from
// the lock, and the database file must read the same before and after.
TEST(DataFolder, SecondProcessIsRefusedAtOnceAndTouchesNothing) {
  testing::TempDir dir;
  auto first = db::open_data_folder(dir.path());
  ASSERT_TRUE(first) << first.error().detail;
  std::string before = read_file(dir / "tarvo.db");
  auto child = open_in_child(dir.path());
  EXPECT_EQ(child.exit_code, 10 + static_cast<int>(OpenErrorKind::AlreadyRunning));
  EXPECT_EQ(child.detail, "lock file is held");
  EXPECT_EQ(read_file(dir / "tarvo.db"), before);
}

// The inner scope closes the store; the child can then open the folder only if the lock went with
// it.
TEST(DataFolder, LockIsReleasedWhenTheStoreCloses) {
  testing::TempDir dir;
  {
    auto first = db::open_data_folder(dir.path());
    ASSERT_TRUE(first);
  }
  auto child = open_in_child(dir.path());
  EXPECT_EQ(child.exit_code, 0) << child.detail;
}

TEST(DataFolder, RefusedWhileAnotherProcessHoldsTheLockOnAnEmptyFolder) {
  testing::TempDir dir;
  // The child holds the folder open until the parent closes the pipe.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // The child inherits this write end too. Left open here, it would keep the child's own read on
    // release from ever ending.
    close(release[1]);
    auto r = db::open_data_folder(dir.path());
    char c = r ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  // Blocks until the child has tried its open. Without this wait the two opens would race and the
  // parent could take the lock first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto second = db::open_data_folder(dir.path());
  // Closing the last write end ends the child's read and lets it exit. It must come before
  // waitpid, or each process would wait for the other; both come before the assertions, so a
  // failure leaves no child behind.
  close(release[1]);
  close(ready[0]);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, OpenErrorKind::AlreadyRunning);
  EXPECT_EQ(second.error().database, dir / "tarvo.db");
}

// Each case prepares a folder, opens it and compares the error's kind, paths and the start of its
// detail. Only a prefix is compared because the rest can vary, such as SQLite's own message after
// "Db(".
TEST(DataFolder, OpenFailuresAndTheirKinds) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& folder);
    OpenErrorKind kind;
    std::string_view detail_prefix;
  };
  const Case cases[] = {
      {"marker without database",
       [](const fs::path& f) { write_file(f / "tarvo.db.created", "2026-01-01T00:00:00.000Z"); },
       OpenErrorKind::Missing, "tarvo.db is missing but tarvo.db.created exists"},
      {"newer database", [](const fs::path& f) { make_db_at(f / "tarvo.db", 99); },
       OpenErrorKind::TooNew, "DatabaseTooNew { found: 99, supported: "},
      {"not a database", [](const fs::path& f) { write_file(f / "tarvo.db", std::string(4096, 'z')); },
       OpenErrorKind::Corrupt, "Db("},
      {"folder is a file", [](const fs::path& f) { write_file(f.parent_path(), "x"); },
       OpenErrorKind::FolderUnavailable, "create_dir_all: "},
      {"database is a folder", [](const fs::path& f) { fs::create_directories(f / "tarvo.db"); },
       OpenErrorKind::FolderUnavailable, "Db("},
      {"schema clash",
       [](const fs::path& f) {
         // A new file has user_version 0, yet it already has a settings table of another shape, so
         // the open fails on the schema and not on the file itself.
         auto r = Db::open((f / "tarvo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(r->exec_script("CREATE TABLE settings (junk TEXT)"));
       },
       OpenErrorKind::Other, "Db("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // In this case the folder's parent is written as a plain file, so x can never be created below
    // it. The other cases use the temporary folder itself.
    fs::path folder = std::string_view(c.name) == "folder is a file" ? dir / "file" / "x" : dir.path();
    if (folder == dir.path()) fs::create_directories(folder);
    c.prepare(folder);
    // Read after prepare and before the open, so it holds the damaged or newer bytes. The check
    // for a regular file covers the case where tarvo.db is a folder.
    std::string db_before = fs::is_regular_file(folder / "tarvo.db") ? read_file(folder / "tarvo.db") : "";
    auto r = db::open_data_folder(folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_TRUE(r.error().detail.starts_with(c.detail_prefix)) << r.error().detail;
    EXPECT_EQ(r.error().folder, folder);
    EXPECT_EQ(r.error().database, folder / "tarvo.db");
    // A newer or damaged file stays byte for byte as it was; a marker
    // alone never gets a new empty database beside it.
    if (c.kind == OpenErrorKind::TooNew || c.kind == OpenErrorKind::Corrupt) {
      EXPECT_EQ(read_file(folder / "tarvo.db"), db_before);
    }
    if (c.kind == OpenErrorKind::Missing) {
      EXPECT_FALSE(fs::exists(folder / "tarvo.db"));
    }
  }
}

// A shop whose process died with its last transactions only in the WAL:
// made in a child that writes and ends without closing the database.
void make_killed_shop(const fs::path& folder, std::int64_t user_version = 0) {
  // The work is done in a child because a normal close of the last connection would checkpoint the
  // WAL and delete it; _exit leaves the -wal and -shm files as they are.
  pid_t pid = fork();
  if (pid == 0) {
    auto r = db::open_data_folder(folder);
    // Exit code 2 means the folder did not open, 3 that the SQL failed; the parent accepts only 0.
    if (!r) _exit(2);
    Db& db = r->database.db;
    // Enough pages that half the file loses some of them to a cut.
    bool ok = db.exec_script(
                  "CREATE TABLE filler (b BLOB);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                  "INSERT INTO filler SELECT randomblob(3000) FROM n;"
                  "PRAGMA wal_checkpoint(TRUNCATE);"
                  "CREATE TABLE last_words (x INTEGER); INSERT INTO last_words VALUES (7);")
                  .has_value();
    // Runs after the checkpoint, so a raised version is in the WAL only and the main file still
    // holds the old one. 0 keeps the version the open had set.
    if (ok && user_version)
      ok = db.exec_script("PRAGMA user_version = " + std::to_string(user_version)).has_value();
    _exit(ok ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The TRUNCATE checkpoint emptied the WAL before last_words was made, so a non-empty WAL here is
  // where that table lives.
  ASSERT_GT(fs::file_size(folder / "tarvo.db-wal"), 0u);
  ASSERT_TRUE(fs::exists(folder / "tarvo.db-shm"));
}

// The default comparison takes the three contents member by member, so one changed byte in any of
// them makes two snapshots differ.
struct Files {
  std::string db, wal, shm;
  bool operator==(const Files&) const = default;
};
Files files_of(const fs::path& folder) {
  return {read_file(folder / "tarvo.db"), read_file(folder / "tarvo.db-wal"),
          read_file(folder / "tarvo.db-shm")};
}

// The immutable flag stops writes even by root, which file modes do not. chattr needs the
// privilege to set it and a file system that supports it; otherwise the assertion fails.
void set_immutable(const fs::path& p, bool on) {
  std::string cmd = std::string("chattr ") + (on ? "+i " : "-i ") + p.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Whatever refuses the start, the database, its -wal and its -shm stay byte
// for byte as they were, so the last transactions are still there to save.
TEST(DataFolder, FailedStartLeavesDatabaseWalAndShmAsTheyWere) {
  struct Case {
    const char* name;
    std::int64_t user_version;
    void (*damage)(const fs::path& folder);
    OpenErrorKind kind;
  };
  // These shops were opened once, so the marker is there. That is why a database cut to nothing
  // counts as Missing here, while a zero-length file without a marker opens as a new shop in a
  // later test.
  const Case cases[] = {
      {"cut to half", 0,
       [](const fs::path& f) { fs::resize_file(f / "tarvo.db", fs::file_size(f / "tarvo.db") / 2); },
       OpenErrorKind::Corrupt},
      {"newer build's file", migrations::kLatestSchemaVersion + 1, [](const fs::path&) {},
       OpenErrorKind::TooNew},
      {"cut to nothing", 0, [](const fs::path& f) { fs::resize_file(f / "tarvo.db", 0); },
       OpenErrorKind::Missing},
      {"header overwritten", 0,
       [](const fs::path& f) {
         // Opening for both reading and writing keeps the rest of the file. The 16 bytes written
         // cover exactly the header string that SQLite knows its files by.
         std::fstream out(f / "tarvo.db", std::ios::binary | std::ios::in | std::ios::out);
         out.write("not a database!!", 16);
       },
       OpenErrorKind::Missing},
      {"database cannot be written", 0, [](const fs::path& f) { set_immutable(f / "tarvo.db", true); },
       OpenErrorKind::PermissionDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    make_killed_shop(dir.path(), c.user_version);
    c.damage(dir.path());
    // Taken after the damage, so the comparison shows what the failed start changed and not what
    // the test did.
    const Files before = files_of(dir.path());
    auto r = open_in_child(dir.path());
    EXPECT_EQ(r.exit_code, 10 + static_cast<int>(c.kind)) << r.detail;
    EXPECT_TRUE(files_of(dir.path()) == before);
    // The flag has to come off again or the temporary folder could not be deleted. The checks
    // above are EXPECT and not ASSERT, so a failure still gets here.
    if (c.kind == OpenErrorKind::PermissionDenied) set_immutable(dir / "tarvo.db", false);
  }
}

// The counterpart of the failed starts: the same killed shop, undamaged, must open with its last
// transaction. The 7 was never checkpointed, so it can only come from the WAL.
TEST(DataFolder, CheckedOpenStillSeesWhatOnlyTheWalHolds) {
  testing::TempDir dir;
  make_killed_shop(dir.path());
  auto r = db::open_data_folder(dir.path());
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->database.db.one<std::int64_t>("SELECT x FROM last_words").value(), 7);
}

// A file under the replacement journal's name that is none of the
// program's journals (which it writes whole by a rename) opens the shop as
// it stands, with a line in the log, and stays as it was.
TEST(DataFolder, AFileThatIsNoJournalUnderItsNameOpensTheShopAndIsLeftAlone) {
  // Two kinds of wrong content: bytes that are no JSON at all, and valid JSON that is not a
  // journal.
  for (const std::string& journal : {testing::garbage_bytes(3 * 1024), std::string(R"({"work": 5})")}) {
    SCOPED_TRACE(journal.substr(0, 16));
    testing::TempDir dir;
    make_killed_shop(dir.path());
    write_file(dir / db::kReplaceJournal, journal);
    // Made before the open, so that the warning naming the journal file is caught.
    testing::LogCapture log(spdlog::level::warn);
    auto r = db::open_data_folder(dir.path());
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(r->database.db.one<std::int64_t>("SELECT x FROM last_words").value(), 7);
    EXPECT_EQ(r->database.db.one<std::string>("PRAGMA integrity_check").value(), "ok");
    EXPECT_EQ(read_file(dir / db::kReplaceJournal), journal);
    EXPECT_NE(log.text().find(std::string(db::kReplaceJournal)), std::string::npos) << log.text();
  }
}

// An empty file alone does not prove that a shop was here; the marker does. Without one, the open
// builds the full schema in the file and writes the marker.
TEST(DataFolder, ZeroLengthFileWithoutMarkerIsANewShop) {
  testing::TempDir dir;
  write_file(dir / "tarvo.db", "");
  auto r = db::open_data_folder(dir.path());
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->database.db.one<std::int64_t>("PRAGMA user_version").value(), migrations::kLatestSchemaVersion);
  EXPECT_TRUE(fs::exists(dir / "tarvo.db.created"));
}

TEST(DataFolder, DatabaseHeldByAnotherProgramIsLocked) {
  testing::TempDir dir;
  make_db_at(dir / "tarvo.db", 0);
  auto other = Db::open((dir / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  // BEGIN EXCLUSIVE takes SQLite's lock at once. The file is in the default rollback-journal mode,
  // where that lock shuts out readers too, so the open meets a busy database although the folder's
  // own lock is free.
  ASSERT_TRUE(other->exec_script("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);"));
  auto r = db::open_data_folder(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, OpenErrorKind::Locked) << r.error().detail;
  ASSERT_TRUE(other->exec_script("ROLLBACK"));
}

// A database without a marker counts as an existing shop: created is false, table t is still
// there, and the marker is added for later starts.
TEST(DataFolder, ExistingDatabaseWithoutMarkerGetsOne) {
  testing::TempDir dir;
  make_db_at(dir / "tarvo.db", 0);
  auto r = db::open_data_folder(dir.path());
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_FALSE(r->created);
  EXPECT_EQ(read_file(dir / "tarvo.db.created").size(), 24u);
  EXPECT_EQ(r->database.db.one<std::int64_t>("SELECT count(*) FROM t").value(), 0);
}

// The flag says whether the error came while creating something, and EIO shows its effect: Other
// without it, FolderUnavailable with it.
TEST(DataFolder, ClassifyOperatingSystemErrors) {
  struct Case {
    int err;
    bool creating;
    OpenErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, false, OpenErrorKind::FolderUnavailable}, {ENOTDIR, false, OpenErrorKind::FolderUnavailable},
      {EEXIST, false, OpenErrorKind::FolderUnavailable}, {ENODEV, false, OpenErrorKind::FolderUnavailable},
      {ENXIO, false, OpenErrorKind::FolderUnavailable},  {EACCES, false, OpenErrorKind::PermissionDenied},
      {EPERM, false, OpenErrorKind::PermissionDenied},   {EROFS, true, OpenErrorKind::PermissionDenied},
      {ENOSPC, false, OpenErrorKind::DiskFull},          {EDQUOT, true, OpenErrorKind::DiskFull},
      {EIO, false, OpenErrorKind::Other},                {EIO, true, OpenErrorKind::FolderUnavailable},
      {ENAMETOOLONG, true, OpenErrorKind::FolderUnavailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::classify_io_error(std::error_code(c.err, std::generic_category()), c.creating), c.kind)
        << c.err << " " << c.creating;
  }
}

TEST(DataFolder, CoreErrorsMapToKinds) {
  // The plain and the extended code are the same here, so these cases cover primary SQLite codes
  // only.
  auto dbe = [](int code) { return CoreError::db(DbError{code, code, "x"}); };
  EXPECT_EQ(db::open_error_kind(CoreError::database_too_new(31, 30)), OpenErrorKind::TooNew);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_PERM)), OpenErrorKind::PermissionDenied);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_READONLY)), OpenErrorKind::PermissionDenied);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_BUSY)), OpenErrorKind::Locked);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_LOCKED)), OpenErrorKind::Locked);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_CORRUPT)), OpenErrorKind::Corrupt);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_NOTADB)), OpenErrorKind::Corrupt);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_FULL)), OpenErrorKind::DiskFull);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_CANTOPEN)), OpenErrorKind::FolderUnavailable);
  EXPECT_EQ(db::open_error_kind(dbe(SQLITE_ERROR)), OpenErrorKind::Other);
  // An error that is not from SQLite and not about the version falls to Other, whatever its
  // message says.
  EXPECT_EQ(db::open_error_kind(CoreError::internal("migration 28 left 1 broken references")),
            OpenErrorKind::Other);
}

// Compares the whole text, so the detail "x" must not show up in it. With a log path given, the
// last step asks for that file by its path.
TEST(OpenErrorText, CorruptWithLogPath) {
  auto e = db::open_error("/data/TarvoZemil", OpenErrorKind::Corrupt, "x");
  // The characters U+2066 and U+2069 around each path isolate it as left-to-right text, so its
  // slashes and dots keep their order inside the Arabic message.
  std::string want =
      "ملف البيانات فيه عطل ومش بيتفتح.\n"
      "\n"
      "ملف البيانات ما اتمسحش، والبرنامج ما عملش ملف جديد فاضي مكانه.\n"
      "مكان ملف البيانات:\n"
      "\u2066/data/TarvoZemil/tarvo.db\u2069\n"
      "\n"
      "تعمل إيه دلوقتي:\n"
      "1. اعمل ريستارت للجهاز وافتح البرنامج تاني.\n"
      "2. لو المشكلة فضلت، كلّم الدعم وابعتلهم ملف السجل ده:\n"
      "\u2066/data/TarvoZemil/tarvo-zemil.log\u2069\n";
  EXPECT_EQ(db::open_error_text(e, fs::path("/data/TarvoZemil/tarvo-zemil.log")), want);
}

TEST(OpenErrorText, EveryKindHeadlineAndSteps) {
  // steps holds only what is particular to a kind; the closing step about support is added in the
  // loop, as it ends each of these texts.
  struct Case {
    OpenErrorKind kind;
    std::string_view headline;
    std::vector<std::string_view> steps;
  };
  const std::string_view restart = "اعمل ريستارت للجهاز وافتح البرنامج تاني.";
  const Case cases[] = {
      {OpenErrorKind::FolderUnavailable, "البرنامج مش قادر يوصل لفولدر البيانات على الجهاز.", {restart}},
      {OpenErrorKind::PermissionDenied, "الجهاز مش سامح للبرنامج يفتح ملف البيانات أو يكتب فيه.", {restart}},
      {OpenErrorKind::DiskFull, "مفيش مساحة فاضية كفاية على الجهاز.",
       {"فضّي مساحة على الجهاز (امسح ملفات مش محتاجها أو فضّي سلة المحذوفات).", "افتح البرنامج تاني."}},
      {OpenErrorKind::AlreadyRunning, "البرنامج مفتوح بالفعل على الجهاز ده.",
       {"دوّر على نافذة تارفو زيميل المفتوحة واشتغل منها.",
        "لو مش لاقيها، اعمل ريستارت للجهاز وافتح البرنامج تاني."}},
      {OpenErrorKind::Locked, "فيه برنامج تاني ماسك ملف البيانات ومش سايبه.",
       {"اقفل أي برنامج ممكن يكون فاتح الملف (زي برامج النسخ أو المزامنة).", restart}},
      {OpenErrorKind::Corrupt, "ملف البيانات فيه عطل ومش بيتفتح.", {restart}},
      {OpenErrorKind::TooNew, "ملف البيانات اتعمل بنسخة أحدث من البرنامج اللي على الجهاز ده.",
       {"نزّل آخر نسخة من تارفو زيميل وثبّتها.", "افتح البرنامج تاني."}},
      {OpenErrorKind::Missing, "ملف البيانات مش موجود في مكانه، مع إن البرنامج كان شغال عليه قبل كده.",
       {"لو نقلت ملف البيانات أو برنامج الحماية (الأنتي فيرس) شاله، رجّعه لنفس المكان ده.",
        "ما تشغّلش البرنامج على ملف جديد فاضي قبل ما تكلّم الدعم."}},
      {OpenErrorKind::Other, "حصلت مشكلة وإحنا بنشغّل البرنامج.", {restart}},
  };
  for (const auto& c : cases) {
    auto e = db::open_error("/d", c.kind, "x");
    std::string want = std::string(c.headline) +
                       "\n\nملف البيانات ما اتمسحش، والبرنامج ما عملش ملف جديد فاضي مكانه.\n"
                       "مكان ملف البيانات:\n\u2066/d/tarvo.db\u2069\n\nتعمل إيه دلوقتي:\n";
    // The number runs on into the support step: one particular step makes that step 2, two make it
    // step 3. Without a log path it asks the user to quote the message instead of sending a file.
    int n = 0;
    for (auto s : c.steps) want += std::to_string(++n) + ". " + std::string(s) + "\n";
    want += std::to_string(++n) + ". لو المشكلة فضلت، كلّم الدعم وقولهم على الرسالة دي.\n";
    EXPECT_EQ(db::open_error_text(e, std::nullopt), want) << db::kind_name(c.kind);
  }
}

// The offer is appended to the plain text and changes nothing in it, so this test follows along
// when the wording of the base text changes.
TEST(OpenErrorText, RestoreOfferFollowsTheText) {
  auto e = db::open_error("/d", OpenErrorKind::Missing, "x");
  std::string base = db::open_error_text(e, std::nullopt);
  EXPECT_EQ(db::open_error_text_with_restore(e, std::nullopt),
            base +
                "\nعندك نسخة احتياطية؟ تقدر تسترجع منها دلوقتي بكلمة السر أو كود الاسترجاع.\n"
                "الملف الحالي هيتحفظ زي ما هو قبل أي حاجة.\n\n"
                "تحب تسترجع من نسخة احتياطية؟");
}

TEST(StartupLog, ReportHasFiveLines) {
  auto e = db::open_error("/d", OpenErrorKind::Missing, "tarvo.db is missing but tarvo.db.created exists");
  std::string r = db::startup_failure_report(e);
  // The first line is "[", 24 characters of time and "] startup failed". The bracket therefore
  // stands at index 25, and the 17 characters from there, line break included, put the second line
  // at index 42.
  ASSERT_GE(r.size(), 26u);
  EXPECT_EQ(r[0], '[');
  EXPECT_EQ(r.substr(25, 17), "] startup failed\n");
  EXPECT_EQ(r.substr(42),
            "  kind: Missing\n"
            "  database: /d/tarvo.db\n"
            "  app: 1.1.1 (linux x86_64)\n"
            "  details: tarvo.db is missing but tarvo.db.created exists\n");
}

TEST(StartupLog, AppendsInTheFolderElseInTheTemporaryFolder) {
  testing::TempDir dir;
  auto e = db::open_error(dir.path(), OpenErrorKind::Other, "first");
  auto p = db::log_startup_failure(e);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "tarvo-zemil.log");
  // The same error is logged again with another detail; both entries must be in the file, in this
  // order, which shows that the log is appended to and not replaced.
  e.detail = "second";
  ASSERT_TRUE(db::log_startup_failure(e));
  std::string log = read_file(dir / "tarvo-zemil.log");
  EXPECT_NE(log.find("  details: first\n"), std::string::npos);
  EXPECT_NE(log.find("  details: second\n"), std::string::npos);
  EXPECT_LT(log.find("first"), log.find("second"));

  // A data folder that does not exist is not created; the entry goes to the
  // temporary folder (pointed at a test folder here).
  testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may make the pointer from getenv invalid.
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  auto gone = db::open_error(dir / "missing" / "TarvoZemil", OpenErrorKind::FolderUnavailable, "gone");
  auto q = db::log_startup_failure(gone);
  // TMPDIR belongs to the whole process, so it is put back before the assertions can end the test.
  // A variable that was not set is removed again and not left as an empty one.
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, tmp / "tarvo-zemil.log");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_NE(read_file(*q).find("  details: gone\n"), std::string::npos);
}

// The contents are not real databases, so this checks a plain copy of bytes. The WAL must come
// along, since it may hold the last transactions; a missing -shm is not invented, unrelated files
// stay behind, and the old folder keeps its files.
TEST(OldFolder, CopiesIntoAnEmptyFolderAndKeepsTheOld) {
  testing::TempDir dir;
  fs::path old_folder = dir / "old", new_folder = dir / "new" / "TarvoZemil";
  fs::create_directories(old_folder);
  write_file(old_folder / "tarvo.db", "db-bytes");
  write_file(old_folder / "tarvo.db-wal", "wal-bytes");
  write_file(old_folder / "unrelated.txt", "x");
  auto r = db::move_from_old_folder(new_folder, old_folder);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(new_folder / "tarvo.db"), "db-bytes");
  EXPECT_EQ(read_file(new_folder / "tarvo.db-wal"), "wal-bytes");
  EXPECT_FALSE(fs::exists(new_folder / "tarvo.db-shm"));
  EXPECT_FALSE(fs::exists(new_folder / "unrelated.txt"));
  EXPECT_TRUE(fs::exists(old_folder / "tarvo.db"));
  EXPECT_TRUE(fs::exists(old_folder / "tarvo.db-wal"));
}

TEST(OldFolder, NothingCopiedOverExistingData) {
  testing::TempDir dir;
  fs::path old_folder = dir / "old", new_folder = dir / "new";
  fs::create_directories(old_folder);
  fs::create_directories(new_folder);
  write_file(old_folder / "tarvo.db", "old");
  write_file(new_folder / "tarvo.db", "new");
  EXPECT_EQ(db::move_from_old_folder(new_folder, old_folder), false);
  EXPECT_EQ(read_file(new_folder / "tarvo.db"), "new");
  // Now only a marker is in the new folder. It alone must stop the copy, as it says that a
  // database has already lived there.
  fs::remove(new_folder / "tarvo.db");
  write_file(new_folder / "tarvo.db.created", "marker");
  EXPECT_EQ(db::move_from_old_folder(new_folder, old_folder), false);
  EXPECT_FALSE(fs::exists(new_folder / "tarvo.db"));
  // No database in the old folder: nothing to do.
  testing::TempDir empty;
  // Neither folder exists here; the call must report that nothing was moved, without creating the
  // new one.
  EXPECT_EQ(db::move_from_old_folder(empty / "new", empty / "old"), false);
  EXPECT_FALSE(fs::exists(empty / "new"));
}

// A folder just created is at the latest schema, so both schema numbers must agree. Of the server
// time only its 24-character length is checked, since its value changes with each run.
TEST(VersionReport, NamesTheVersionsInUse) {
  testing::TempDir dir;
  auto r = db::open_data_folder(dir.path());
  ASSERT_TRUE(r);
  auto v = db::version_report(r->database.db);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->app_version, "1.1.1");
  EXPECT_EQ(v->schema_version, migrations::kLatestSchemaVersion);
  EXPECT_EQ(v->latest_schema_version, migrations::kLatestSchemaVersion);
  EXPECT_EQ(v->server_time.size(), 24u);
}

}  // namespace
}  // namespace tarvo
