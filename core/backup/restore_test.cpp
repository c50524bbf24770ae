#include "core/backup/restore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "core/backup/folder.h"
#include "core/backup/folders.h"
#include "core/backup/health.h"
#include "core/people/backup_keys.h"
#include "core/shop/settings.h"
#include "core/store/replace.h"
#include "core/store/wal.h"
#include "core/store/wal_writes.h"
#include "testing/expect.h"
#include "testing/log_capture.h"
#include "testing/people.h"
#include "testing/temp_dir.h"
#include "testing/till_data.h"

namespace tarvo::backup {
namespace restore_test {
namespace fs = std::filesystem;

constexpr std::string_view kPassword = "ShopOwner#2026x";

// A shop as the running program holds it: one live connection behind its
// mutex on "tarvo.db" in a temp data folder, with an owner and a little trade.
struct LiveShop {
  testing::TempDir dir;
  db::SharedDatabase live;
  std::string code;
  explicit LiveShop(bool with_owner = true, std::string_view pass = kPassword) {
    auto opened = db::open(dir / "tarvo.db", true);
    if (!opened) throw std::runtime_error(error::diagnostic(opened.error()));
    live.conn = std::move(opened->db);
    live.path = opened->path;
    if (with_owner) code = testing::set_up_owner(live.conn, pass);
    if (!testing::fill_till_data(live.conn, {.variants = 30, .invoices = 120}))
      throw std::runtime_error("till data");
  }
  Db& db() { return live.conn; }
  Actor owner() { return testing::owner(db()); }
  fs::path folder() const { return dir.path(); }
  BackupRun backup(BackupKind kind = BackupKind::Manual) {
    auto run = create(live, kind);
    if (!run) throw std::runtime_error(error::diagnostic(run.error()));
    return *run;
  }
};

using Tables = std::map<std::string, std::vector<std::string>>;

// Every row of every table, as text.
Tables dump(Db& db) {
  Tables out;
  std::vector<std::string> names;
  (void)db.each("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                [&](const Stmt& r) { names.push_back(r.text(0)); });
  for (const auto& t : names) {
    auto st = db.prepare("SELECT * FROM \"" + t + "\" ORDER BY rowid");
    if (!st) st = db.prepare("SELECT * FROM \"" + t + "\"");
    auto& rows = out[t];
    while (*st->next()) {
      std::string row;
      for (int i = 0; i < st->column_count(); ++i)
        row += std::to_string(sqlite3_column_type(st->raw(), i)) + ":" +
               (st->is_null(i) ? "" : st->text(i)) + "|";
      rows.push_back(row);
    }
  }
  return out;
}

// The restored data equals `before` row for row, apart from what a restore
// adds: the row of the restored file (made after its snapshot), the safety
// row and the audit entry.
void expect_restored(Tables restored, const Tables& before, const std::string& restored_file) {
  ASSERT_EQ(restored["backups"].size(), before.at("backups").size() + 2);
  ASSERT_EQ(restored["audit_log"].size(), before.at("audit_log").size() + 1);
  EXPECT_NE(restored["backups"].back().find("safety"), std::string::npos);
  restored["backups"].pop_back();
  EXPECT_NE(restored["backups"].back().find(restored_file), std::string::npos);
  EXPECT_NE(restored["audit_log"].back().find("backup.restored"), std::string::npos);
  restored["backups"].pop_back();
  restored["audit_log"].pop_back();
  EXPECT_EQ(restored, before);
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string integrity(Db& db) { return db.one<std::string>("PRAGMA integrity_check")->value_or(""); }

auth::Secret password(std::string_view p) { return {auth::SecretKind::Password, std::string(p)}; }

TEST(BackupWrite, VerifiedFileRowKeysFileAndRememberedFolder) {
  LiveShop shop;
  auto run = shop.backup(BackupKind::DayClose);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.kind, BackupKind::DayClose);
  EXPECT_NE(run.file_name.find("-day-close-"), std::string::npos);
  EXPECT_TRUE(run.file_name.starts_with("tarvo-zemil-"));
  EXPECT_EQ(run.folder, (shop.folder() / "backups").string());
  EXPECT_EQ(run.counts.at("invoices"), *shop.db().one<std::int64_t>("SELECT count(*) FROM invoices"));
  EXPECT_EQ(run.counts.at("users"), *shop.db().one<std::int64_t>("SELECT count(*) FROM users"));
  EXPECT_FALSE(run.counts.contains("purchases") && run.counts.at("purchases") < 0);
  auto path = shop.folder() / "backups" / run.file_name;
  EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(run.size));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::none);
  auto info = verify_file(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->counts, run.counts);
  EXPECT_EQ(info->kind, BackupKind::DayClose);
  auto keys = read_keys_file(shop.folder() / "backups");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->keys, *auth::export_key_envelope(shop.db()));
  EXPECT_EQ(read_remembered_folder(shop.folder()).front(), shop.folder() / "backups");
  // No work file stays behind.
  EXPECT_TRUE(fs::is_empty(shop.folder() / "backup-tmp"));
}

// What stands under the remembered folder's note or the keys file's name
// and is not the program's own file: each backup leaves it as it was (no
// file behind a link written either), says so in the log, and is made.
TEST(BackupWrite, WhatIsNotTheProgramsOwnUnderItsSmallFilesNamesIsLeftAlone) {
  LiveShop shop;
  const fs::path data = shop.folder();
  const fs::path outside = data / "outside.txt";
  std::ofstream(outside, std::ios::binary) << "another program's";
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const auto put = [](const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; };
  const std::string garbage = testing::garbage_bytes(3 * 1024);
  const Case cases[] = {
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a socket", [](const fs::path& p) { testing::leave_socket_name(p); }},
      {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a link to the database", [&](const fs::path& p) { fs::create_symlink(data / "tarvo.db", p); }},
      {"a link to its WAL", [&](const fs::path& p) { fs::create_symlink(data / "tarvo.db-wal", p); }},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(data / "gone", p); }},
      {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
      {"a second name of the database", [&](const fs::path& p) { fs::create_hard_link(data / "tarvo.db", p); }},
      {"a 4 GiB file",
       [&](const fs::path& p) {
         put(p, "");
         fs::resize_file(p, std::uintmax_t{4} << 30);
       }},
      {"garbage", [&](const fs::path& p) { put(p, garbage); }},
      {"another program's JSON", [&](const fs::path& p) { put(p, R"({"folder": 5, "keys": []})"); }},
  };
  const fs::path names[] = {data / kLocationFile, data / "backups" / kKeysFileName};
  fs::create_directories(data / "backups");
  for (const auto& name : names) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name.filename().string() + ": " + c.label);
      fs::remove(data / kLocationFile);
      fs::remove(data / "backups" / kKeysFileName);
      c.make(name);
      struct stat before{};
      ASSERT_EQ(::lstat(name.c_str(), &before), 0);
      const auto link = fs::is_symlink(fs::symlink_status(name)) ? fs::read_symlink(name) : fs::path();
      const bool small_file = S_ISREG(before.st_mode) && before.st_size < 1 << 20 && before.st_nlink == 1;
      const std::string bytes = small_file ? file_text(name) : "";
      testing::LogCapture log(spdlog::level::warn);
      const auto run = shop.backup();
      EXPECT_TRUE(run.ok) << run.error;
      struct stat after{};
      ASSERT_EQ(::lstat(name.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      if (!link.empty()) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(name, ec), link);
      }
      if (small_file) {
        EXPECT_EQ(file_text(name), bytes);
      }
      EXPECT_EQ(file_text(outside), "another program's");
      EXPECT_NE(log.text().find(name.string()), std::string::npos) << log.text();
      // The other small file is the program's and written as ever.
      if (name.filename() == kLocationFile) {
        EXPECT_TRUE(read_keys_file(data / "backups"));
      } else {
        EXPECT_TRUE(fs::is_regular_file(data / kLocationFile));
      }
      fs::remove(name);
    }
  }
  EXPECT_EQ(integrity(shop.db()), "ok");
  // What the program wrote is its own, and the next backup writes over it.
  for (const auto& name : names) {
    ASSERT_TRUE(shop.backup().ok);
    struct stat first{}, second{};
    ASSERT_EQ(::lstat(name.c_str(), &first), 0);
    ASSERT_TRUE(shop.backup().ok);
    ASSERT_EQ(::lstat(name.c_str(), &second), 0);
    EXPECT_TRUE(S_ISREG(second.st_mode));
    EXPECT_NE(second.st_ino, first.st_ino) << name;
  }
  EXPECT_TRUE(read_keys_file(data / "backups"));
  EXPECT_EQ(read_remembered_folder(data).front(), data / "backups");
}

TEST(BackupWrite, RefusalsAndFailedAttempts) {
  LiveShop off(false);
  auto none = create(off.live, BackupKind::Manual);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kNotEnabled);
  EXPECT_EQ(*off.db().one<std::int64_t>("SELECT count(*) FROM backups"), 0);

  db::SharedDatabase memory;
  memory.conn = std::move(*db::open_existing(":memory:"));
  EXPECT_EQ(testing::refused(create(memory, BackupKind::Manual)).text(), kNeedsFile);

  LiveShop shop;
  ASSERT_TRUE(settings::put(shop.db(), "backup.folder", "/proc/tarvo-no-such/backups"));
  auto run = shop.backup();
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.file_name.empty());
  EXPECT_EQ(run.size, 0);
  EXPECT_TRUE(run.counts.empty());
  EXPECT_EQ(run.folder, "/proc/tarvo-no-such/backups");
  EXPECT_NE(run.error.find("مش قادرين نكتب النسخة في /proc/tarvo-no-such/backups ("), std::string::npos)
      << run.error;
}

// The till's mutex held by another the whole time: the inputs, the
// snapshot, its check, the sealing and the read-back all still happen,
// and only the row waits for the mutex.
// The backup's file once it is sealed and its work files are gone, waited
// for while the caller holds the till's mutex (none if it never comes).
std::optional<fs::path> sealed_backup(const LiveShop& shop) {
  const auto backups = shop.folder() / "backups";
  const auto work = shop.folder() / "backup-tmp";
  auto sealed = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    if (!fs::is_directory(work, ec) || !fs::is_empty(work, ec)) return std::nullopt;
    for (const auto& e : fs::directory_iterator(backups, ec))
      if (e.path().extension() == ".vorlx") return e.path();
    return std::nullopt;
  };
  // A backup that needs the mutex before its file is done never gets there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<fs::path> file;
  while (!(file = sealed()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return file;
}

TEST(BackupWrite, OnlyTheRowWaitsForTheSharedMutex) {
  LiveShop shop;
  const db::SyncTimes syncs_before = db::wal_writes_syncs();
  std::unique_lock till(shop.live.mutex);
  std::optional<Result<BackupRun>> made;
  std::thread backup([&] { made.emplace(create(shop.live, BackupKind::Manual)); });
  const std::optional<fs::path> file = sealed_backup(shop);
  const bool verified = file && verify_file(*file).has_value();
  const auto rows_meanwhile = *shop.db().one<std::int64_t>("SELECT count(*) FROM backups");
  till.unlock();
  backup.join();
  ASSERT_TRUE(file) << "the file work waited for the mutex";
  EXPECT_TRUE(verified);
  EXPECT_EQ(rows_meanwhile, 0);
  ASSERT_TRUE(made);
  ASSERT_TRUE(*made) << error::diagnostic(made->error());
  EXPECT_TRUE((*made)->ok) << (*made)->error;
  EXPECT_EQ((*made)->file_name, file->filename().string());
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups WHERE status = 'ok'"), 1);
  // Nor does its row's commit wait for the disk under the mutex: it syncs
  // after, as a till's pay does.
  const db::SyncTimes syncs_after = db::wal_writes_syncs();
  EXPECT_GT(syncs_after.syncs, syncs_before.syncs);
  EXPECT_EQ(syncs_after.under_mutex, syncs_before.under_mutex);
}

// The owner's password changed and the backup folder moved while a backup
// was written: the keys file beside it and the remembered folder are those
// in force at its end. Its files were written from what it read at its
// start, over the newer ones: the keys file then opened with the old
// password only, and a restore looked for backups in the old folder.
TEST(BackupWrite, ItsKeysFileAndRememberedFolderAreThoseInForceAtItsEnd) {
  LiveShop shop;
  const fs::path moved = shop.folder() / "elsewhere";
  fs::create_directories(moved);
  std::unique_lock till(shop.live.mutex);
  std::optional<Result<BackupRun>> made;
  std::thread backup([&] { made.emplace(create(shop.live, BackupKind::Manual)); });
  const std::optional<fs::path> file = sealed_backup(shop);
  auto changed = auth::change_password(shop.db(), shop.owner(), kPassword, "NewOwner#2027y",
                                       "NewOwner#2027y");
  auto checked = check_settings(shop.owner(), SettingsInput{moved.string(), "4"});
  auto saved = checked ? save_settings(shop.db(), shop.owner(), shop.folder(), *checked)
                       : Result<fs::path>(fail(checked.error()));
  till.unlock();
  backup.join();
  ASSERT_TRUE(file);
  ASSERT_TRUE(changed) << error::diagnostic(changed.error());
  ASSERT_TRUE(saved) << error::diagnostic(saved.error());
  ASSERT_TRUE(made && *made) << error::diagnostic(made->error());
  ASSERT_TRUE((*made)->ok) << (*made)->error;
  EXPECT_EQ(fs::path((*made)->folder), shop.folder() / "backups");
  auto keys = read_keys_file(shop.folder() / "backups");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->keys, *auth::export_key_envelope(shop.db()));
  EXPECT_EQ(read_remembered_folder(shop.folder()).front(), moved);
}

// A writer that sealed other data than it counted (here a table gone from
// the copy it seals): the read-back counts refuse the file and remove it.
TEST(BackupWrite, AFileWhoseReadBackCountsDifferIsRefusedAndRemoved) {
  LiveShop shop;
  struct Unhook {
    ~Unhook() { before_sealing({}); }
  } unhook;
  before_sealing([](const fs::path& snapshot) {
    auto copy = Db::open(snapshot.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->exec_script("DROP TABLE audit_log"));
  });
  auto run = shop.backup();
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error,
            "النسخة اتكتبت بس المراجعة بعد الكتابة فشلت، فاتمسحت: عدد السجلات في النسخة مش مطابق للبيانات.");
  EXPECT_TRUE(run.file_name.empty());
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups WHERE status = 'failed'"), 1);
  for (const auto& e : fs::directory_iterator(shop.folder() / "backups"))
    EXPECT_NE(e.path().extension(), ".vorlx") << e.path();
  EXPECT_TRUE(fs::is_empty(shop.folder() / "backup-tmp"));
}

TEST(BackupWrite, PruningKeepsTheNewestOkBackupsOfTheKind) {
  LiveShop shop;
  auto folder = shop.folder() / "old";
  fs::create_directories(folder);
  for (int i = 0; i < 22; ++i) {
    std::string name = "f" + std::to_string(i) + ".vorlx";
    std::ofstream(folder / name) << "x";
    ASSERT_TRUE(shop.db().exec(
        "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name) "
        "VALUES ('manual', 't', 't', 'ok', ?1, ?2)",
        folder.string(), name));
  }
  ASSERT_TRUE(shop.db().exec(
      "INSERT INTO backups (kind, started_at, finished_at, status, folder, error) VALUES "
      "('manual', 't', 't', 'failed', 'x', 'e'), ('interval', 't', 't', 'ok', 'x', '')"));
  ASSERT_TRUE(prune_kind(shop.db(), BackupKind::Manual));
  EXPECT_FALSE(fs::exists(folder / "f0.vorlx"));
  EXPECT_FALSE(fs::exists(folder / "f1.vorlx"));
  EXPECT_TRUE(fs::exists(folder / "f2.vorlx"));
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups WHERE deleted_at IS NOT NULL"), 2);
}

TEST(BackupRestore, RoundTripIsExactAndTheSafetyCopyGivesBackTheStateBefore) {
  LiveShop shop;
  auto run = shop.backup();
  ASSERT_TRUE(run.ok) << run.error;
  auto file = fs::path(run.folder) / run.file_name;
  auto at_backup = dump(shop.db());
  at_backup["backups"].pop_back();  // the backup's own row came after its snapshot

  // Trade goes on after the backup.
  ASSERT_TRUE(settings::put(shop.db(), "receipt.footer", "changed"));
  ASSERT_TRUE(settings::put(shop.db(), "shop.note", "after"));
  auto before = dump(shop.db());

  int swaps = 0;
  auto r = restore(shop.live, shop.owner(), file, password(kPassword), [&] { ++swaps; });
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(r->restored.file_name, run.file_name);
  ASSERT_TRUE(r->safety.ok);
  EXPECT_EQ(integrity(shop.db()), "ok");
  expect_restored(dump(shop.db()), at_backup, run.file_name);
  bool aside = false;
  for (const auto& e : fs::directory_iterator(shop.folder()))
    aside |= e.path().filename().string().starts_with("tarvo.db.before-restore-");
  EXPECT_TRUE(aside);

  // The safety copy holds the data the restore replaced.
  auto back = restore(shop.live, shop.owner(), fs::path(r->safety.folder) / r->safety.file_name,
                      {auth::SecretKind::RecoveryCode, shop.code});
  ASSERT_TRUE(back) << error::diagnostic(back.error());
  expect_restored(dump(shop.db()), before, r->safety.file_name);
}

// The restored data knows the backups of the folder made after it, as the
// folder's list shows them: the home card's last backup is the folder's.
TEST(BackupRestore, TheRestoredDataRecordsTheFolderBackupsMadeAfterIt) {
  LiveShop shop;
  auto first = shop.backup();
  auto second = shop.backup(BackupKind::Interval);
  const auto folder = fs::path(second.folder);
  auto r = restore(shop.live, shop.owner(), folder / first.file_name, password(kPassword));
  ASSERT_TRUE(r) << error::diagnostic(r.error());

  std::vector<std::pair<std::string, std::string>> rows;
  ASSERT_TRUE(shop.db().each("SELECT kind, file_name FROM backups WHERE status = 'ok' ORDER BY id",
                             [&](const Stmt& s) { rows.emplace_back(s.text(0), s.text(1)); }));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"manual", first.file_name}, {"interval", second.file_name}, {"safety", r->safety.file_name}};
  EXPECT_EQ(rows, expected);
  auto made = verify_file(folder / second.file_name);
  ASSERT_TRUE(made);
  auto id = shop.db().one<std::int64_t>("SELECT id FROM backups WHERE file_name = ?1", second.file_name);
  ASSERT_TRUE(id && *id);
  auto recorded = load_run(shop.db(), **id);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->counts, second.counts);
  EXPECT_EQ(recorded->size, second.size);
  EXPECT_EQ(recorded->folder, second.folder);

  auto health = status_word(shop.db());
  ASSERT_TRUE(health) << error::diagnostic(health.error());
  EXPECT_EQ(health->local, "ok");
  EXPECT_EQ(health->last_local_at, made->created_at);
  auto files = list_folder_files(shop.db(), shop.owner(), shop.folder());
  ASSERT_TRUE(files);
  auto newest = std::ranges::find_if(*files, [](const auto& f) { return f.kind != BackupKind::Safety; });
  ASSERT_NE(newest, files->end());
  EXPECT_EQ(newest->file_name, second.file_name);
  EXPECT_EQ(newest->created_at, health->last_local_at);

  // Restored again, from the safety copy: the rows it already holds stay single.
  auto back = restore(shop.live, shop.owner(), folder / r->safety.file_name, password(kPassword));
  ASSERT_TRUE(back) << error::diagnostic(back.error());
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups WHERE file_name = ?1", second.file_name), 1);
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups WHERE kind = 'safety'"), 2);
}

TEST(BackupRestore, TheWalWorkerFollowsTheRestoredFile) {
  LiveShop shop;
  auto run = shop.backup();
  ASSERT_TRUE(run.ok) << run.error;
  auto worker = db::WalCheckpointer::start(shop.live.mutex, shop.live.conn, shop.live.path,
                                           {.wake_pages = 20, .bound_pages = 100000});
  ASSERT_TRUE(worker) << error::diagnostic(worker.error());
  shop.live.checkpoints = worker->get();
  auto r = restore(shop.live, shop.owner(), fs::path(run.folder) / run.file_name,
                   password(kPassword), [] {});
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  {
    // The hook is on the new connection: SQLite's own checkpoint stays off.
    std::lock_guard g(shop.live.mutex);
    EXPECT_EQ(shop.db().one<std::int64_t>("PRAGMA wal_autocheckpoint").value(), 0);
    ASSERT_TRUE(shop.db().exec_script("CREATE TABLE after_restore (v BLOB)"));
  }
  // Frames written now are copied into the restored file by the worker.
  const auto size_of = [&] { return fs::file_size(shop.live.path); };
  const auto before = size_of();
  const auto runs = (*worker)->worker_checkpoints();
  for (int i = 0; i < 60; ++i) {
    std::lock_guard g(shop.live.mutex);
    ASSERT_TRUE(shop.db().exec("INSERT INTO after_restore (v) VALUES (randomblob(3000))"));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The worker counts a checkpoint once it is done, after the file grew.
  while ((size_of() < before + 40 * 4096 || (*worker)->worker_checkpoints() <= runs) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(size_of(), before + 40 * 4096);
  EXPECT_GT((*worker)->worker_checkpoints(), runs);
  EXPECT_EQ((*worker)->commit_checkpoints(), 0);
  std::lock_guard g(shop.live.mutex);
  shop.live.checkpoints = nullptr;
}

// A restore writes its note and its journal under their names: what else
// stands there is never written over, the restore refused before any work
// with a sentence that names it; a note that is none of the program's is
// left alone by the start as well.
TEST(BackupRestore, WhatIsNotTheProgramsOwnUnderTheNoteOrTheJournalIsNeverWrittenOver) {
  LiveShop shop;
  auto run = shop.backup();
  const auto file = fs::path(run.folder) / run.file_name;
  const auto backups = *shop.db().one<std::int64_t>("SELECT count(*) FROM backups");
  const std::string garbage = testing::garbage_bytes(3 * 1024);
  for (const auto name : {kRestoreNote, db::kReplaceJournal}) {
    SCOPED_TRACE(std::string(name));
    const fs::path p = shop.folder() / name;
    for (const bool pipe : {false, true}) {
      if (pipe) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      } else {
        std::ofstream(p, std::ios::binary) << garbage;
      }
      testing::LogCapture log(spdlog::level::warn);
      auto r = restore(shop.live, shop.owner(), file, password(kPassword));
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(ErrorKind::Conflict)) << error::diagnostic(r.error());
      EXPECT_EQ(error::user_message(r.error()),
                "فيه ملف اسمه «" + std::string(name) +
                    "» في فولدر البيانات مش من البرنامج، فالاسترجاع ما اتعملش. انقله من الفولدر ده وجرّب تاني.");
      EXPECT_NE(log.text().find(p.string()), std::string::npos) << log.text();
      if (pipe) {
        EXPECT_TRUE(fs::is_fifo(p));
      } else {
        EXPECT_EQ(file_text(p), garbage);
        EXPECT_TRUE(finish_recorded_restore(shop.db(), shop.folder()));
        EXPECT_EQ(file_text(p), garbage);
      }
      EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups"), backups);
      fs::remove(p);
    }
  }
  EXPECT_EQ(integrity(shop.db()), "ok");
  ASSERT_TRUE(restore(shop.live, shop.owner(), file, password(kPassword)));
  EXPECT_FALSE(fs::exists(shop.folder() / kRestoreNote));
  EXPECT_FALSE(fs::exists(shop.folder() / db::kReplaceJournal));
}

TEST(BackupRestore, WrongSecretsTouchNothingAndCountOnTheLockout) {
  LiveShop shop;
  auto run = shop.backup();
  auto file = fs::path(run.folder) / run.file_name;
  auto files_before = std::distance(fs::directory_iterator(shop.folder() / "backups"), {});
  auto r = restore(shop.live, shop.owner(), file, password("not the password"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields().at(0).field, "password");
  EXPECT_EQ(r.error().fields().at(0).message,
            "كلمة السر غلط. لو اتغيّرت بعد النسخة دي، جرّب الكلمة القديمة أو كود الاسترجاع.");
  auto code = restore(shop.live, shop.owner(), file, {auth::SecretKind::RecoveryCode, "0000-0000-0000-0000-0000-0000"});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().fields().at(0).field, "code");
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT failed_attempts FROM users WHERE role = 'owner'"), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(shop.folder() / "backups"), {}), files_before);
  EXPECT_TRUE(fs::is_empty(shop.folder() / "backup-tmp"));

  // Another installation's backup opens none of this shop's keys.
  LiveShop other(true, "Another#Shop2026");
  auto theirs = other.backup();
  auto foreign = restore(shop.live, shop.owner(), fs::path(theirs.folder) / theirs.file_name,
                         password(kPassword));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().fields().at(0).message,
            "النسخة دي من محل تاني أو من تجهيز تاني للبرنامج، ومش بتتفتح بالمفاتيح دي.");

  Actor cashier = shop.owner();
  cashier.role = Role::Cashier;
  EXPECT_TRUE(testing::refused(restore(shop.live, cashier, file, password(kPassword))).is(ErrorKind::PermissionDenied));
}

// A restore is a way to try passwords: once wrong ones lock the owner, the
// right one is refused with the lock's message and restores nothing.
TEST(BackupRestore, ALockedOwnerIsRefusedEvenWithTheRightPassword) {
  LiveShop shop;
  auto run = shop.backup();
  auto file = fs::path(run.folder) / run.file_name;
  for (std::int64_t i = 0; i < auth::kLockAfter; ++i) {
    auto wrong = restore(shop.live, shop.owner(), file, password("not the password"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().fields().at(0).field, "password");
  }
  auto files_before = std::distance(fs::directory_iterator(shop.folder() / "backups"), {});
  auto right = restore(shop.live, shop.owner(), file, password(kPassword));
  ASSERT_FALSE(right) << "restored by a locked owner";
  EXPECT_TRUE(right.error().is(ErrorKind::Conflict));
  const std::string text = right.error().text();
  const std::string name =
      shop.db().one<std::string>("SELECT name FROM users WHERE role = 'owner'")->value_or("");
  EXPECT_TRUE(text.starts_with("اتكتب رقم سري غلط 5 مرات. الدخول باسم " + name + " واقف ")) << text;
  EXPECT_TRUE(text.ends_with(" دقيقة. استنى وجرّب تاني.")) << text;
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM audit_log WHERE action = 'auth.locked'"), 1);
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM backups WHERE kind = 'safety'"), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(shop.folder() / "backups"), {}), files_before);
}

// The wrong secret's count is written after the restore's reads; when that
// write fails the failure is logged, not dropped, so a lockout that stopped
// counting is seen.
TEST(BackupRestore, AWrongSecretWhoseCountCannotBeWrittenIsLogged) {
  LiveShop shop;
  auto run = shop.backup();
  for (const char* op : {"INSERT", "UPDATE"})
    ASSERT_TRUE(shop.db().exec_script(std::string("CREATE TEMP TRIGGER fail_") + op + " BEFORE " + op +
                                      " ON main.users BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
  testing::LogCapture log(spdlog::level::err);
  auto r = restore(shop.live, shop.owner(), fs::path(run.folder) / run.file_name, password("not the password"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields().at(0).field, "password");
  EXPECT_NE(log.text().find("restore: a wrong secret went uncounted"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("disk I/O error"), std::string::npos) << log.text();
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT failed_attempts FROM users WHERE role = 'owner'"), 0);
}

TEST(BackupRestore, RecoveryModeWithTheDatabaseGone) {
  LiveShop shop;
  auto run = shop.backup();
  auto file = fs::path(run.folder) / run.file_name;
  auto at_backup = dump(shop.db());
  at_backup["backups"].pop_back();
  shop.live.conn.close();
  fs::remove(shop.folder() / "tarvo.db");
  std::ofstream(shop.folder() / "tarvo.db-journal") << "left over";

  auto info = recovery_restore(shop.folder(), file, password(kPassword));
  ASSERT_TRUE(info) << error::diagnostic(info.error());
  EXPECT_EQ(info->file_name, run.file_name);
  auto reopened = db::open_existing(shop.folder() / "tarvo.db");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(integrity(*reopened), "ok");
  EXPECT_EQ(dump(*reopened), at_backup);
  bool journal_kept = false;
  for (const auto& e : fs::recursive_directory_iterator(shop.folder() / "safety"))
    journal_kept |= e.path().filename() == "tarvo.db-journal";
  EXPECT_TRUE(journal_kept);
}

TEST(BackupUnlock, PasswordsOfEitherTimeTheCodeAndBrokenKeyMaterial) {
  LiveShop shop;
  auto run = shop.backup();
  auto file = fs::path(run.folder) / run.file_name;
  auto keys_before = read_keys_file(shop.folder() / "backups");
  ASSERT_TRUE(auth::change_password(shop.db(), shop.owner(), kPassword, "NewOwner#2027y",
                                    "NewOwner#2027y"));
  // The keys file follows the envelope, written whole.
  auto keys_after = read_keys_file(shop.folder() / "backups");
  ASSERT_TRUE(keys_after);
  testing::require(keys_before);
  EXPECT_NE(keys_after->keys, keys_before->keys);
  EXPECT_EQ(keys_after->backup_public, keys_before->backup_public);
  EXPECT_FALSE(fs::exists(shop.folder() / "backups" / "tarvo-zemil-keys.json.tmp"));

  std::ifstream in(file, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  auto current = *auth::export_key_envelope(shop.db());
  auto old_pw = unlock_file(bytes, password(kPassword), {current});
  ASSERT_TRUE(old_pw) << error::diagnostic(old_pw.error());
  EXPECT_EQ(old_pw->first.counts, run.counts);
  EXPECT_TRUE(unlock_file(bytes, password("NewOwner#2027y"), {current}));
  EXPECT_FALSE(unlock_file(bytes, password("NewOwner#2027y"), {}));  // only through the current envelope
  EXPECT_TRUE(unlock_file(bytes, {auth::SecretKind::RecoveryCode, shop.code}, {}));

  auto header = read_file_header(file)->header;
  header.ephemeral_public = std::string(64, '0');  // a low-order point
  auto low = unlock_key(header, password(kPassword), {});
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().text(), "مفتاح النسخة دي مش مطابق. النسخة باظت.");
}

TEST(BackupKeys, EnableOnlyByTheOwnerWithThePassword) {
  LiveShop shop(false);
  testing::TempDir other;
  // A shop whose owner keys exist but whose pair was removed: backups off.
  auto code = testing::set_up_owner(shop.db(), kPassword);
  ASSERT_TRUE(shop.db().exec("DELETE FROM backup_keys"));
  Actor cashier = shop.owner();
  cashier.role = Role::Cashier;
  EXPECT_TRUE(testing::refused(enable(shop.db(), cashier, kPassword)).is(ErrorKind::PermissionDenied));
  auto wrong = enable(shop.db(), shop.owner(), "wrong password!");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().fields().at(0).message, "كلمة السر غلط.");
  EXPECT_FALSE(*has_keys(shop.db()));
  ASSERT_TRUE(enable(shop.db(), shop.owner(), kPassword));
  EXPECT_TRUE(*has_keys(shop.db()));
  EXPECT_EQ(*shop.db().one<std::string>(
                "SELECT details FROM audit_log WHERE action = 'backup.enabled'"),
            "{}");
  // Already on: the password is not even looked at.
  EXPECT_TRUE(enable(shop.db(), shop.owner(), "anything at all"));
  EXPECT_EQ(*shop.db().one<std::int64_t>("SELECT count(*) FROM audit_log WHERE action = 'backup.enabled'"), 1);
}

}  // namespace
}  // namespace tarvo::backup
