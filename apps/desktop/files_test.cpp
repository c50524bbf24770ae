// The shop's files over the real program: a restore killed at every step of
// its swap, a backup and a pruning killed midway, the leftovers a start
// clears, the modes of the data folder, and the online backup credential in
// the process's environment. Each kill is the program's own SIGKILL at a
// named step (TARVO_TEST_KILL_AT), as a power cut would stop it there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/base/sqlite.h"
#include "testing/program.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::Child;

constexpr const char* kPassword = "Shop owner pass 93";

struct Started {
  std::unique_ptr<Child> child;
  json boot;
  int port = 0;
  std::string token;  // the main device's, or recovery mode's
  bool recovery() const { return boot.value("mode", "") == "recovery"; }
};

struct Shop {
  tarvo::testing::TempDir home;
  fs::path folder = home / "TarvoZemil";

  Started start(std::vector<std::string> env = {}) {
    Started r;
    r.child = std::make_unique<Child>(std::vector<std::string>{tarvo::testing::program_path().string(), "--headless"},
                                      tarvo::testing::child_environment(home.path(), env));
    auto line = r.child->line(60s);
    EXPECT_TRUE(line) << "no boot record";
    if (!line) return r;
    r.boot = json::parse(*line);
    std::string base = r.boot.at("apiBase");
    r.port = std::stoi(base.substr(base.rfind(':') + 1));
    r.token = r.boot.at("token");
    return r;
  }
  // A clean stop: the database closed with its last checkpoint.
  static void stop(Started& r) {
    kill(r.child->pid, SIGTERM);
    EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(0));
  }
  std::optional<std::string> setting(const std::string& key) {
    auto db = tarvo::Db::open((folder / "tarvo.db").string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    if (!db) return std::nullopt;
    auto v = db->one<std::string>("SELECT value FROM settings WHERE key = ?1", key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  std::int64_t count(const std::string& sql) {
    auto db = tarvo::Db::open((folder / "tarvo.db").string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    if (!db) return -1;
    auto v = db->one<std::int64_t>(sql);
    EXPECT_TRUE(v);
    return v ? v->value_or(-1) : -1;
  }
  std::vector<std::string> names(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
  }
};

struct Answer {
  int status = 0;  // 0: no answer (the process died)
  json body;
};

Answer call(const Started& r, const std::string& method, const std::string& path, const json& body,
            const std::string& token) {
  httplib::Client http("127.0.0.1", r.port);
  http.set_read_timeout(60);
  httplib::Headers h{{"Authorization", "Bearer " + token}};
  httplib::Result res = method == "PUT" ? http.Put(path, h, body.dump(), "application/json")
                                        : http.Post(path, h, body.dump(), "application/json");
  if (!res) return {};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// The owner set up on the main device, backups on: the owner's token.
std::string owner(const Started& r) {
  auto a = call(r, "POST", "/api/auth/setup", {{"password", kPassword}, {"confirm", kPassword}}, r.token);
  EXPECT_EQ(a.status, 200) << a.body;
  return a.body.value("token", "");
}

std::string backup_now(const Started& r, const std::string& owner_token) {
  auto a = call(r, "POST", "/api/backup/run", json::object(), owner_token);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.value("ok", false), true) << a.body;
  return a.body.value("file_name", "");
}

json password() { return {{"kind", "password"}, {"value", kPassword}}; }

// Group and other have no access anywhere in the folder.
void expect_private(const fs::path& folder) {
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
  }
}

// The interval the backup holds ("4", the default, unsaved) and the one
// set after it ("8") tell the restored data from the data it replaced.
TEST(RestoreSwap, AKillAtAnyStepLeavesAWholeDatabaseAndTheNextStartFinishesOrUndoesIt) {
  struct Step {
    const char* name;
    bool restored;
  };
  for (auto [step, restored] : {Step{"replace.journal", false}, Step{"replace.kept", false},
                                Step{"replace.companions", false}, Step{"replace.renamed", true}}) {
    SCOPED_TRACE(step);
    Shop shop;
    {
      Started r = shop.start({std::string("TARVO_TEST_KILL_AT=") + step});
      ASSERT_FALSE(r.recovery());
      std::string token = owner(r);
      std::string file = backup_now(r, token);
      ASSERT_EQ(call(r, "PUT", "/api/backup/settings", {{"interval_hours", "8"}}, token).status, 200);
      auto a = call(r, "POST", "/api/backup/restore", {{"file_name", file}, {"secret", password()}}, token);
      EXPECT_EQ(a.status, 0) << "answered " << a.body;
      EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));
    }
    ASSERT_TRUE(fs::exists(shop.folder / "tarvo.db"));
    EXPECT_TRUE(fs::exists(shop.folder / "tarvo.db.replacing"));

    Started again = shop.start();
    EXPECT_FALSE(again.recovery()) << again.boot;
    Shop::stop(again);
    EXPECT_FALSE(fs::exists(shop.folder / "tarvo.db.replacing"));
    EXPECT_EQ(shop.setting("backup.interval_hours").value_or("unset"), restored ? "unset" : "8");
    // The restored data records its restore even though the kill came first.
    EXPECT_FALSE(fs::exists(shop.folder / "tarvo.db.restore-note"));
    EXPECT_EQ(shop.count("SELECT count(*) FROM audit_log WHERE action = 'backup.restored'"), restored ? 1 : 0);
    EXPECT_EQ(shop.count("SELECT count(*) FROM backups WHERE kind = 'safety'"), 1);
    // The data replaced is kept beside it; an undone swap keeps no second name.
    std::size_t kept = 0;
    for (const auto& n : shop.names(shop.folder, "tarvo.db.before-restore-"))
      kept += !n.ends_with("-wal") && !n.ends_with("-shm");
    EXPECT_EQ(kept, restored ? 1u : 0u);
    EXPECT_TRUE(shop.names(shop.folder / "backup-tmp", "").empty());
    expect_private(shop.folder);
  }
}

TEST(RestoreSwap, TheRecoveryRestoreKilledAtAnyStepIsFinishedOrUndoneByTheNextStart) {
  struct Step {
    const char* name;
    bool restored;
  };
  for (auto [step, restored] : {Step{"replace.journal", false}, Step{"replace.kept", false},
                                Step{"replace.companions", false}, Step{"replace.renamed", true}}) {
    SCOPED_TRACE(step);
    Shop shop;
    std::string file;
    {
      Started r = shop.start();
      file = backup_now(r, owner(r));
      Shop::stop(r);
    }
    const std::string broken(8192, 'x');
    std::ofstream(shop.folder / "tarvo.db", std::ios::binary | std::ios::trunc) << broken;
    {
      Started r = shop.start({std::string("TARVO_TEST_KILL_AT=") + step});
      ASSERT_TRUE(r.recovery()) << r.boot;
      auto a = call(r, "POST", "/api/recovery/restore",
                    {{"folder", (shop.folder / "backups").string()}, {"file_name", file}, {"secret", password()}},
                    r.token);
      EXPECT_EQ(a.status, 0) << "answered " << a.body;
      EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));
    }
    ASSERT_TRUE(fs::exists(shop.folder / "tarvo.db"));

    Started again = shop.start();
    EXPECT_EQ(again.recovery(), !restored) << again.boot;
    EXPECT_FALSE(fs::exists(shop.folder / "tarvo.db.replacing"));
    if (restored) {
      Shop::stop(again);
      auto kept = shop.names(shop.folder / "safety", "before-restore-");
      ASSERT_EQ(kept.size(), 1u);
      std::ifstream in(shop.folder / "safety" / kept[0] / "tarvo.db", std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == broken);
    } else {
      std::ifstream in(shop.folder / "tarvo.db", std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == broken);
      EXPECT_TRUE(shop.names(shop.folder / "safety", "before-restore-").empty());
    }
  }
}

// A kill while a backup file is being written leaves its ".partial" in the
// backup folder and its snapshot copy (the whole shop in clear) in
// "backup-tmp"; the next start removes both before it answers, and every
// other work file with them, old or new: an upload, the half-written note
// of a restore killed while it wrote it, every ".tmp" of a replacing write.
TEST(Leftovers, TheNextStartEmptiesTheWorkFolderAndRemovesThisProgramsPartialFiles) {
  Shop shop;
  {
    Started r = shop.start({"TARVO_TEST_KILL_AT=backup.written"});
    auto a = call(r, "POST", "/api/backup/run", json::object(), owner(r));
    EXPECT_EQ(a.status, 0) << a.body;
    EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));
  }
  ASSERT_EQ(shop.names(shop.folder / "backups", "tarvo-zemil-").size(), 1u);
  ASSERT_TRUE(shop.names(shop.folder / "backups", "tarvo-zemil-")[0].ends_with(".vorlx.partial"));
  ASSERT_FALSE(shop.names(shop.folder / "backup-tmp", "snapshot-").empty());
  std::ofstream(shop.folder / "backup-tmp" / "upload-0011223344556677.vorlx") << "x";
  std::ofstream(shop.folder / "backups" / "notes.txt") << "the shop's own";
  std::ofstream(shop.folder / "tarvo.db.restore-note.tmp") << R"({"safety":)";
  // Replacing writes cut short before their rename: the backup location's
  // (written at every backup), the creation marker's.
  std::ofstream(shop.folder / "backup-location.json.tmp") << R"({"fold)";
  std::ofstream(shop.folder / "tarvo.db.created.tmp") << "2026-";

  Started again = shop.start();
  EXPECT_FALSE(again.recovery());
  EXPECT_TRUE(shop.names(shop.folder / "backup-tmp", "").empty());
  EXPECT_TRUE(shop.names(shop.folder, "tarvo.db.restore-note").empty());
  for (const auto& name : shop.names(shop.folder, "")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_TRUE(shop.names(shop.folder / "backups", "tarvo-zemil-").empty());
  EXPECT_TRUE(fs::exists(shop.folder / "backups" / "notes.txt"));
}

// A stop signal while a backup is written or read back: the program exits
// within 10 s, the request under way answers the stop's 503, and the next
// start finds no work file, no partial backup and no backup on record. The
// work is held at a named step until the signal came (never a sleep), and
// every step of it is one piece of a file (at most a few MiB) or one SQLite
// statement that gives up on the stop after a few milliseconds of work,
// so the bound holds on a slow machine too.
TEST(Stop, ASignalDuringABackupEndsItAtItsNextStepAndTheProgramWithin10s) {
  for (std::string step : {"backup.sealing", "backup.opening"}) {
    SCOPED_TRACE(step);
    Shop shop;
    Started r = shop.start({"TARVO_TEST_HOLD_AT=" + step});
    ASSERT_FALSE(r.recovery());
    std::vector<int> answered;
    std::thread work([&] {
      // Setting the owner up may write the first backup itself.
      std::string token = owner(r);
      answered.push_back(call(r, "POST", "/api/backup/run", json::object(), token).status);
    });
    // A failed check below still ends the program, then joins the request:
    // a thread left joinable would end the test binary with the program running.
    struct Joined {
      Child& child;
      std::thread& work;
      ~Joined() {
        if (!work.joinable()) return;
        if (child.pid > 0) kill(child.pid, SIGKILL);
        work.join();
      }
    } joined{*r.child, work};
    auto held = r.child->line(120s);
    ASSERT_TRUE(held) << "the backup never reached " << step;
    EXPECT_EQ(json::parse(*held, nullptr, false).value("held", ""), step);
    kill(r.child->pid, SIGTERM);
    EXPECT_EQ(r.child->wait_exit(10s), std::optional<int>(0));
    work.join();
    EXPECT_EQ(answered, std::vector<int>{503});
    Started again = shop.start();
    EXPECT_FALSE(again.recovery());
    EXPECT_TRUE(shop.names(shop.folder / "backup-tmp", "").empty());
    for (const auto& name : shop.names(shop.folder / "backups", "tarvo-zemil-"))
      EXPECT_FALSE(name.ends_with(".partial")) << name;
    EXPECT_EQ(shop.count("SELECT count(*) FROM backups WHERE status = 'ok'"), 0);
    Shop::stop(again);
  }
}

// Pruning marks the rows before it removes files: a kill between the two
// leaves no row offered as a backup without its file, and the next pruning
// removes the file the kill left.
TEST(Pruning, AKillBetweenMarkingAndRemovingLeavesNoRowWithoutItsFile) {
  Shop shop;
  std::vector<std::string> made;
  {
    Started r = shop.start({"TARVO_TEST_KILL_AT=prune.marked"});
    std::string token = owner(r);
    for (int i = 0; i < 20; ++i) made.push_back(backup_now(r, token));
    auto a = call(r, "POST", "/api/backup/run", json::object(), token);  // the 21st prunes the first
    EXPECT_EQ(a.status, 0) << a.body;
    EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));
  }
  auto offered = [&] {
    auto db = tarvo::Db::open((shop.folder / "tarvo.db").string(), SQLITE_OPEN_READONLY);
    std::vector<std::pair<std::string, bool>> out;
    if (!db) {
      ADD_FAILURE() << "the database does not open";
      return out;
    }
    EXPECT_TRUE(db->each(
        "SELECT folder, file_name FROM backups WHERE status = 'ok' AND deleted_at IS NULL",
        [&](const tarvo::Stmt& s) { out.emplace_back(s.text(1), fs::exists(fs::path(s.text(0)) / s.text(1))); }));
    return out;
  };
  auto rows = offered();
  EXPECT_EQ(rows.size(), 20u);
  for (const auto& [name, exists] : rows) EXPECT_TRUE(exists) << name;
  EXPECT_TRUE(fs::exists(shop.folder / "backups" / made[0]));  // marked, not yet removed

  std::int64_t owner_id = 0;
  {
    auto db = tarvo::Db::open((shop.folder / "tarvo.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db);
    owner_id = db->one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'").value().value_or(0);
  }
  Started again = shop.start();
  std::string token =
      call(again, "POST", "/api/auth/sign-in", {{"user_id", owner_id}, {"secret", kPassword}}, again.token)
          .body.value("token", "");
  ASSERT_FALSE(token.empty());
  backup_now(again, token);
  Shop::stop(again);
  EXPECT_FALSE(fs::exists(shop.folder / "backups" / made[0]));
  for (const auto& [name, exists] : offered()) EXPECT_TRUE(exists) << name;
}

TEST(DataFolder, IsPrivateFromTheStartAndAnOpenOneIsTightened) {
  Shop shop;
  fs::create_directories(shop.folder / "safety" / "old");
  fs::permissions(shop.folder, fs::perms(0755));
  fs::permissions(shop.folder / "safety", fs::perms(0755));
  std::ofstream(shop.folder / "safety" / "old" / "tarvo.db") << "x";
  fs::permissions(shop.folder / "safety" / "old" / "tarvo.db", fs::perms(0644));
  Started r = shop.start();
  std::string token = owner(r);
  backup_now(r, token);
  ASSERT_TRUE(fs::exists(shop.folder / "tarvo.db-wal"));
  for (const char* name : {"tarvo.db", "tarvo.db-wal", "tarvo.db-shm", "tarvo.db.created", "tarvo.lock"}) {
    struct stat st {};
    ASSERT_EQ(stat((shop.folder / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  expect_private(shop.folder);
}

TEST(CloudCredential, IsNotReadableInTheProcessEnvironmentAfterTheStart) {
  Shop shop;
  const std::string secret = "cred-7f3a91-only-in-memory";
  Started r = shop.start({"TARVO_CLOUD_CREDENTIAL=" + secret});
  std::ifstream in("/proc/" + std::to_string(r.child->pid) + "/environ", std::ios::binary);
  std::string environ_block(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(environ_block.empty());
  EXPECT_EQ(environ_block.find(secret), std::string::npos);
  EXPECT_NE(environ_block.find("XDG_DATA_HOME="), std::string::npos);  // the rest is intact
  // Taken all the same: the online copies count as set up.
  std::string token = owner(r);
  httplib::Client http("127.0.0.1", r.port);
  auto status = http.Get("/api/backup/cloud", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(json::parse(status->body)["state"]["configured"], true) << status->body;
}

}  // namespace
