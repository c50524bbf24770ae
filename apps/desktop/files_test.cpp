// The shop's files over the real program: a restore killed at every step of
// its swap, a backup and a pruning killed midway, the leftovers a start
// clears, the modes of the data folder, and the online backup credential in
// the process's environment. Each kill is the program's own SIGKILL at a
// named step (TARVO_TEST_KILL_AT), as a power cut would stop it there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/store/db.h"
#include "core/store/migrations.h"
#include "core/store/sqlite.h"
#include "testing/fake_cloud.h"
#include "testing/program.h"
#include "testing/temp_dir.h"
#include "testing/till_data.h"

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
  // A held step's line that came before the boot record: work the start
  // set going (the statistics) may reach its step first.
  std::optional<std::string> held_first;
  bool recovery() const { return boot.value("mode", "") == "recovery"; }
};

struct Shop {
  tarvo::testing::TempDir home;
  fs::path folder = home / "TarvoZemil";

  // The program started; its boot record not read yet.
  Started launch(std::vector<std::string> env = {}) {
    Started r;
    r.child = std::make_unique<Child>(std::vector<std::string>{tarvo::testing::program_path().string(), "--headless"},
                                      tarvo::testing::child_environment(home.path(), env));
    return r;
  }
  Started start(std::vector<std::string> env = {}) {
    Started r = launch(std::move(env));
    auto line = r.child->line(60s);
    if (line && json::parse(*line, nullptr, false).contains("held")) {
      r.held_first = line;
      line = r.child->line(60s);
    }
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
    std::string file;
    {
      Started r = shop.start({std::string("TARVO_TEST_KILL_AT=") + step});
      ASSERT_FALSE(r.recovery());
      std::string token = owner(r);
      file = backup_now(r, token);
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
    // The restored data knows the backup it came from, made after its snapshot.
    EXPECT_EQ(shop.count("SELECT count(*) FROM backups WHERE file_name = '" + file + "'"), 1);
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
  // (written at every backup), the creation marker's, the API port's.
  std::ofstream(shop.folder / "backup-location.json.tmp") << R"({"fold)";
  std::ofstream(shop.folder / "tarvo.db.created.tmp") << "2026-";
  std::ofstream(shop.folder / "api-port.tmp") << "73";

  Started again = shop.start();
  EXPECT_FALSE(again.recovery());
  EXPECT_TRUE(shop.names(shop.folder / "backup-tmp", "").empty());
  EXPECT_TRUE(shop.names(shop.folder, "tarvo.db.restore-note").empty());
  for (const auto& name : shop.names(shop.folder, "")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_TRUE(shop.names(shop.folder / "backups", "tarvo-zemil-").empty());
  EXPECT_TRUE(fs::exists(shop.folder / "backups" / "notes.txt"));
}

// ---- The stop ----------------------------------------------------------------

// A POST of these bytes; the status 0 when no answer came.
Answer send(const Started& r, const std::string& path, const std::string& body, const std::string& token,
            const std::string& type = "application/json") {
  httplib::Client http("127.0.0.1", r.port);
  http.set_read_timeout(60);
  httplib::Headers h{{"Authorization", "Bearer " + token}};
  httplib::Result res = http.Post(path, h, body, type);
  if (!res) return {};
  return {res->status, json::parse(res->body, nullptr, false)};
}

std::int64_t owner_id(Shop& shop) { return shop.count("SELECT id FROM users WHERE role = 'owner'"); }

std::string sign_in(const Started& r, std::int64_t id) {
  auto a = call(r, "POST", "/api/auth/sign-in", {{"user_id", id}, {"secret", kPassword}}, r.token);
  EXPECT_EQ(a.status, 200) << a.body;
  return a.body.value("token", "");
}

// The shop of most cases: an owner, one backup, then the interval set to
// "8", so a restored backup ("unset") tells itself from the data it
// replaced. The backup's file name.
std::string shop_with_a_backup(Shop& shop) {
  Started r = shop.start();
  std::string token = owner(r);
  std::string file = backup_now(r, token);
  EXPECT_EQ(call(r, "PUT", "/api/backup/settings", {{"interval_hours", "8"}}, token).status, 200);
  Shop::stop(r);
  return file;
}

void set_setting(Shop& shop, const std::string& key, const std::string& value) {
  auto db = tarvo::Db::open((shop.folder / "tarvo.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                       key, value));
}

std::int64_t schema_version(Shop& shop) { return shop.count("PRAGMA user_version"); }

// What one stop case knows of its shop between its steps.
struct StopShop {
  Shop shop;
  std::string file;  // the backup shop_with_a_backup made
  std::int64_t owner = 0;
  std::int64_t before = 0;  // a count the case keeps across the stop
  int steps = 0;            // the times the work passes its step, when known
  tarvo::testing::FakeCloud cloud;
};

// Customers of another program: 40 rows, so a row further on is a moment
// of its own.
std::string customers_csv() {
  std::string out = "اسم العميل,الموبايل,الرصيد\n";
  for (int i = 0; i < 40; ++i) out += "عميل " + std::to_string(i) + ",0100" + std::to_string(1000000 + i) + ",15\n";
  return out;
}

// A signal while long work runs: the program exits with 0 within 10 s,
// a request under way answers the stop's 503 (or its success, for a
// restore past its note, whose swap runs to its end, and a day close,
// whose backup comes after), and the next start is
// a normal one that finds no work file, no partial backup, and the work
// either not done at all or done whole. The work is held at a named step
// until the signal came (never a sleep): each of its steps is a piece of a
// file, one online request, a part of the books or one SQLite statement,
// which gives up on the stop after a few milliseconds, so the bound holds
// on a slow machine too. Some steps come during the start itself, before
// the boot record. Work of many like steps (rows, parts, chunks) is held
// again at a random one of them.
TEST(Stop, ASignalEndsLongWorkAtItsNextStepAndTheProgramWithin10s) {
  struct Case {
    std::string step;
    std::function<void(StopShop&)> prepare;
    std::vector<std::string> env;
    bool during_start = false;
    // The request that reaches the step; none: the program's own work.
    std::function<Answer(const Started&, StopShop&)> request;
    std::vector<int> answers;
    // The shop after the next start, with the request's status.
    std::function<void(StopShop&, int)> check;
    // Held again at a random time of the step, up to this one (-1: the
    // count prepare found); 0: only at the first.
    int spread = 0;
  };
  auto backup_request = [](const Started& r, StopShop& s) {
    return call(r, "POST", "/api/backup/run", json::object(), sign_in(r, s.owner));
  };
  auto no_new_backup = [](StopShop& s, int) {
    EXPECT_EQ(s.shop.count("SELECT count(*) FROM backups WHERE status = 'ok'"), s.before);
  };
  auto count_backups = [](StopShop& s) {
    s.file = shop_with_a_backup(s.shop);
    s.owner = owner_id(s.shop);
    s.before = s.shop.count("SELECT count(*) FROM backups WHERE status = 'ok'");
  };
  auto restore_request = [](const Started& r, StopShop& s) {
    return call(r, "POST", "/api/backup/restore", {{"file_name", s.file}, {"secret", password()}},
                sign_in(r, s.owner));
  };
  // Restored whole when it answered its success, else not begun.
  auto restored_as_answered = [](StopShop& s, int status) {
    const bool restored = status == 200;
    EXPECT_EQ(s.shop.setting("backup.interval_hours").value_or("unset"), restored ? "unset" : "8");
    EXPECT_EQ(s.shop.count("SELECT count(*) FROM audit_log WHERE action = 'backup.restored'"), restored ? 1 : 0);
    EXPECT_FALSE(fs::exists(s.shop.folder / "tarvo.db.replacing"));
    EXPECT_FALSE(fs::exists(s.shop.folder / "tarvo.db.restore-note"));
  };
  // The service's chunks of the backup (its default 1024 bytes).
  auto online_shop = [count_backups](StopShop& s) {
    count_backups(s);
    set_setting(s.shop, "backup.cloud_url", s.cloud.base_url());
    s.steps = static_cast<int>((fs::file_size(s.shop.folder / "backups" / s.file) + 1023) / 1024);
  };
  const std::vector<std::string> online{"TARVO_CLOUD_CREDENTIAL=stop-test-credential", "TARVO_TEST_LOOPBACK_CLOUD=1"};
  auto items_request = [](const Started& r, StopShop& s) {
    std::string items = "الكود,اسم الصنف,الكمية,سعر الشراء,سعر البيع\n";
    for (int i = 0; i < 100; ++i) items += "N-" + std::to_string(i) + ",جل " + std::to_string(i) + ",2,5,9\n";
    std::string token = sign_in(r, s.owner);
    auto up = send(r, "/api/legacy/files?name=items.csv", items, token, "application/octet-stream");
    EXPECT_EQ(up.status, 200) << up.body;
    return send(r, "/api/legacy/files/" + up.body.value("id", "") + "/commit", "{}", token);
  };

  const Case cases[] = {
      {"backup.sealing", count_backups, {}, false, backup_request, {503}, no_new_backup},
      {"backup.opening", count_backups, {}, false, backup_request, {503}, no_new_backup},
      // A day close's backup, after the close answered.
      {"backup.sealing", count_backups, {}, false,
       [](const Started& r, StopShop& s) {
         std::string token = sign_in(r, s.owner);
         EXPECT_EQ(call(r, "POST", "/api/shifts/open", {{"opening_float", "500"}}, token).status, 200);
         return call(r, "POST", "/api/shifts/close", {{"counted_cash", "500"}}, token);
       },
       {200},
       [no_new_backup](StopShop& s, int status) {
         no_new_backup(s, status);
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM shifts WHERE closed_at IS NOT NULL"), 1);
       }},
      // The restore's safety copy.
      {"backup.sealing", count_backups, {}, false, restore_request, {503}, restored_as_answered},
      {"restore.prepared", count_backups, {}, false, restore_request, {503}, restored_as_answered},
      {"restore.swapping", count_backups, {}, false, restore_request, {200}, restored_as_answered},
      {"import.rows", count_backups, {}, false,
       [](const Started& r, StopShop& s) {
         std::string token = sign_in(r, s.owner);
         auto up = send(r, "/api/legacy/files?name=customers.csv", customers_csv(), token,
                        "application/octet-stream");
         EXPECT_EQ(up.status, 200) << up.body;
         std::string id = up.body.value("id", "");
         EXPECT_EQ(send(r, "/api/legacy/files/" + id + "/analysis", "{}", token).status, 200);
         return send(r, "/api/legacy/files/" + id + "/commit", "{}", token);
       },
       {503},
       [](StopShop& s, int) {  // rolled back whole
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM customers"), 0);
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM imports"), 0);
       },
       40},
      // An items file: stopped while its parts are kept, nothing of it
      // after the next start; stopped while it writes, all of it.
      {"import.staging", count_backups, {}, false, items_request, {503},
       [](StopShop& s, int) {
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM variants WHERE sku LIKE 'N-%'"), 0);
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM imports"), 0);
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM import_jobs"), 0);
       }},
      {"import.part", count_backups, {}, false, items_request, {503},
       [](StopShop& s, int) {
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM variants WHERE sku LIKE 'N-%'"), 100);
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM imports"), 1);
         EXPECT_EQ(s.shop.count("SELECT count(*) FROM import_jobs"), 0);
       },
       6},
      {"books.part",
       [](StopShop& s) {
         // Books of no tracking yet, too long for one part: posted in parts
         // after the start.
         fs::create_directories(s.shop.folder);
         auto opened = tarvo::db::open(s.shop.folder / "tarvo.db", true);
         ASSERT_TRUE(opened);
         tarvo::testing::TillDataSize size{.variants = 300, .invoices = 6000, .customers = 100,
                                           .open_shift_sales = 20, .books = true};
         ASSERT_TRUE(tarvo::testing::fill_till_data(opened->db, size));
         s.before = 6000;
       },
       {}, false, nullptr, {},
       [](StopShop& s, int) {
         EXPECT_GE(s.shop.count("SELECT count(*) FROM invoices"), s.before);
       },
       4},
      // The first statistics of a new shop, during the start.
      {"statistics.analyze", [](StopShop&) {}, {}, true, nullptr, {}, [](StopShop&, int) {}},
      // Statistics taken again right after a start.
      {"statistics.analyze", count_backups, {}, false, nullptr, {}, no_new_backup},
      // The last version of an upgrade: rolled back whole, done by the next start.
      {"upgrade.version",
       [](StopShop& s) {
         fs::create_directories(s.shop.folder);
         auto db = tarvo::Db::open((s.shop.folder / "tarvo.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->exec_script("PRAGMA journal_mode = WAL"));
         ASSERT_TRUE(tarvo::migrations::run_to(*db, tarvo::migrations::kLatestSchemaVersion - 1));
       },
       {}, true, nullptr, {},
       [](StopShop& s, int) { EXPECT_EQ(schema_version(s.shop), tarvo::migrations::kLatestSchemaVersion); }},
      {"cloud.chunk", online_shop, online, false,
       [](const Started& r, StopShop& s) {
         return call(r, "POST", "/api/backup/cloud/upload", json::object(), sign_in(r, s.owner));
       },
       {503},
       [](StopShop& s, int) {
         EXPECT_TRUE(s.cloud.copies().empty());
         EXPECT_TRUE(s.cloud.requests_to("/v1/uploads/u1/complete").empty());
       },
       -1},
      {"cloud.chunk",
       [online_shop](StopShop& s) {
         online_shop(s);
         std::ifstream in(s.shop.folder / "backups" / s.file, std::ios::binary);
         std::string bytes(std::istreambuf_iterator<char>(in), {});
         s.steps = static_cast<int>((bytes.size() + 4095) / 4096);
         s.cloud.add_copy({.id = 7, .bytes = std::move(bytes), .kind = "manual", .created_at = 1766000000,
                           .chunk_bytes = 4096});
       },
       online, false,
       [](const Started& r, StopShop& s) {
         return call(r, "POST", "/api/backup/cloud/download", {{"snapshot_id", 7}}, sign_in(r, s.owner));
       },
       {503},
       [](StopShop& s, int) {
         for (const auto& name : s.shop.names(s.shop.folder / "backups", ""))
           EXPECT_FALSE(name.starts_with("cloud-")) << name;
       },
       -1},
  };
  std::mt19937 random(std::random_device{}());
  std::vector<std::pair<const Case*, bool>> runs;  // (case, at a random time)
  for (const Case& c : cases) {
    runs.emplace_back(&c, false);
    if (c.spread != 0) runs.emplace_back(&c, true);
  }
  for (const auto& [case_, at_random] : runs) {
    const Case& c = *case_;
    StopShop s;
    c.prepare(s);
    if (::testing::Test::HasFatalFailure()) return;
    int nth = 1;
    if (at_random) nth = std::uniform_int_distribution<int>(1, std::max(1, c.spread > 0 ? c.spread : s.steps))(random);
    const std::string hold = c.step + "#" + std::to_string(nth);
    SCOPED_TRACE(hold + (c.during_start ? " during the start" : ""));
    std::vector<std::string> env = c.env;
    env.push_back("TARVO_TEST_HOLD_AT=" + hold);
    Started r = c.during_start ? s.shop.launch(env) : s.shop.start(env);
    if (!c.during_start) {
      ASSERT_FALSE(r.recovery()) << r.boot;
    }
    std::optional<int> answered;
    std::thread work;
    if (c.request) work = std::thread([&] { answered = c.request(r, s).status; });
    // Lines until the held one (after the boot record, unless it comes
    // during the start); the work is under way.
    std::optional<std::string> held = r.held_first;
    while (!held && (held = r.child->line(120s)) && !json::parse(*held, nullptr, false).contains("held")) {
      held.reset();
    }
    if (!held) {
      ADD_FAILURE() << "never reached " << c.step;
      if (work.joinable()) work.join();
      continue;
    }
    EXPECT_EQ(json::parse(*held).value("held", ""), c.step);
    const auto sent = std::chrono::steady_clock::now();
    kill(r.child->pid, SIGTERM);
    const std::optional<int> exited = r.child->wait_exit(10s);
    EXPECT_EQ(exited, std::optional<int>(0));
    // Past the bound the request would wait on a program still running.
    if (!exited) kill(r.child->pid, SIGKILL);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    if (work.joinable()) work.join();
    std::printf("stop at %s%s: exited after %lld ms, answered %d\n", hold.c_str(),
                c.during_start ? " (start)" : "", static_cast<long long>(took.count()), answered.value_or(0));
    if (c.request) {
      ASSERT_TRUE(answered);
      EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), *answered), c.answers.end()) << *answered;
    }
    if (c.step == "upgrade.version") {
      EXPECT_EQ(schema_version(s.shop), tarvo::migrations::kLatestSchemaVersion - 1);
    }
    // The run cut short removed its work files itself, not the next start.
    for (const auto& name : s.shop.names(s.shop.folder / "backups", ""))
      EXPECT_FALSE(name.ends_with(".partial")) << name << " after the exit";
    Started again = s.shop.start();
    EXPECT_FALSE(again.recovery()) << again.boot;
    Shop::stop(again);
    EXPECT_TRUE(s.shop.names(s.shop.folder / "backup-tmp", "").empty());
    for (const auto& name : s.shop.names(s.shop.folder / "backups", ""))
      EXPECT_FALSE(name.ends_with(".partial")) << name;
    for (const auto& name : s.shop.names(s.shop.folder, "")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    c.check(s, answered.value_or(0));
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


// ---- Another program on the database ---------------------------------------

// Another program's SQLite (its own library's default file layer) on the
// shop's database while the program runs, as a support look or a script.
struct Outside {
  sqlite3* h = nullptr;
  Outside(const fs::path& db, int flags) {
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, flags, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(h, 10000);
  }
  ~Outside() { sqlite3_close(h); }
  std::int64_t count(const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    std::int64_t n = -1;
    if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h); }
};

Answer get(const Started& r, const std::string& path, const std::string& token) {
  httplib::Client http("127.0.0.1", r.port);
  http.set_read_timeout(60);
  auto res = http.Get(path, httplib::Headers{{"Authorization", "Bearer " + token}});
  if (!res) return {};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// One product to sell and an open shift.
std::string sellable(const Started& r, const std::string& token) {
  auto p = call(r, "POST", "/api/products",
                {{"name", "روج مات"},
                 {"variants", {{{"shade", "أحمر"}, {"cost", "15"}, {"price", "25"}, {"generate_barcode", true}}}}},
                token);
  EXPECT_EQ(p.status, 200) << p.body;
  const json v = p.body["variants"][0];
  EXPECT_EQ(call(r, "POST", "/api/variants/" + std::to_string(v.value("id", 0)) + "/receive", {{"qty", "500"}},
                 token).status, 200);
  EXPECT_EQ(call(r, "POST", "/api/shifts/open", {{"opening_float", "100"}}, token).status, 200);
  return v.value("barcode", "");
}

// A sale answered completed.
void sell(const Started& r, const std::string& token, const std::string& barcode) {
  EXPECT_EQ(call(r, "POST", "/api/sales/scan", {{"code", barcode}}, token).status, 200);
  auto paid = call(r, "POST", "/api/sales/pay", {{"cash_tendered", "25"}}, token);
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(paid.body.value("status", ""), "completed") << paid.body;
}

// Between sales another program reads the database and once writes to it;
// the program keeps its locks, so neither takes the WAL away: it is there
// after each of them, and after a kill every answered sale is there, and
// the outside write. Run once on a fresh start, once after a restore (the
// connections on the file set aside close) and once after the reader pool
// closed readers it had no room for.
TEST(OutsideAccess, AnotherProgramReadingAndWritingTakesNoAnsweredSaleAway) {
  for (const std::string moment : {"start", "restore", "readers closed"}) {
    SCOPED_TRACE(moment);
    Shop shop;
    const fs::path db = shop.folder / "tarvo.db", wal = shop.folder / "tarvo.db-wal";
    Started r = shop.start();
    std::string token = owner(r);
    const std::string barcode = sellable(r, token);
    if (moment == "restore") {
      const std::string file = backup_now(r, token);
      auto restored = call(r, "POST", "/api/backup/restore", {{"file_name", file}, {"secret", password()}}, token);
      ASSERT_EQ(restored.status, 200) << restored.body;
      // The backup holds the shift already open.
      token = sign_in(r, owner_id(shop));
    } else if (moment == "readers closed") {
      // More reads at once than the pool keeps: the readers past its room
      // close when they are given back.
      std::vector<std::thread> reads;
      for (int i = 0; i < 12; ++i)
        reads.emplace_back([&] { EXPECT_EQ(get(r, "/api/products", token).status, 200); });
      for (auto& t : reads) t.join();
    }
    const std::int64_t before = shop.count("SELECT count(*) FROM invoices WHERE status = 'completed'");
    int sold = 0;
    for (int round = 0; round < 3; ++round) {
      sell(r, token, barcode);
      ++sold;
      {
        Outside look(db, SQLITE_OPEN_READONLY);
        EXPECT_EQ(look.count("SELECT count(*) FROM invoices WHERE status = 'completed'"), before + sold);
      }
      EXPECT_TRUE(fs::exists(wal)) << "the WAL was taken away by an outside read";
      EXPECT_TRUE(tarvo::testing::holds_posix_lock(r.child->pid, db)) << "no lock of the program on the database";
      sell(r, token, barcode);
      ++sold;
      if (round == 1) {
        Outside script(db, SQLITE_OPEN_READWRITE);
        script.exec("INSERT INTO settings (key, value) VALUES ('outside.mark', 'written')");
      }
      EXPECT_TRUE(fs::exists(wal)) << "the WAL was taken away by an outside write";
    }
    sell(r, token, barcode);
    ++sold;
    // Writes from the program go on after the outside write, from four
    // clients at once.
    std::vector<std::thread> writers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i)
      writers.emplace_back([&, i] {
        for (int n = 0; n < 5; ++n) {
          const std::string phone = "010" + std::to_string(10000000 + i * 10 + n);
          auto a = call(r, "POST", "/api/customers", {{"name", "عميل " + std::to_string(i * 10 + n)}, {"phone", phone}},
                        token);
          EXPECT_EQ(a.status, 200) << a.body;
          if (a.status == 200) ++answered;
        }
      });
    for (auto& t : writers) t.join();
    kill(r.child->pid, SIGKILL);
    EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));

    Started again = shop.start();
    ASSERT_FALSE(again.recovery()) << again.boot;
    EXPECT_EQ(shop.count("SELECT count(*) FROM invoices WHERE status = 'completed'"), before + sold);
    EXPECT_EQ(shop.count("SELECT count(*) FROM customers"), answered.load());
    EXPECT_EQ(shop.setting("outside.mark"), std::optional<std::string>("written"));
    Shop::stop(again);
  }
}

}  // namespace
