// The day-close backup: started by a successful shift close over real HTTP,
// never by a failed one, without holding up the close answer; and the
// task's own steps on a real shop database.
#include "api/backup_routes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <sstream>

#include <spdlog/spdlog.h>

#include "api/cloud.h"
#include "core/base/db.h"
#include "core/backup/reader.h"
#include "core/people/backup_keys.h"
#include "testing/api_server.h"
#include "testing/log_capture.h"
#include "testing/people.h"
#include "testing/temp_dir.h"

namespace tarvo::api::backup_routes {
namespace {

using testing::LogCapture;

using namespace std::chrono_literals;
using testing::ApiServer;

// Records every backup it is asked for; may wait for a release first.
struct Maker : BackupMaker {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> kinds;
  int finished = 0;
  bool lock_held = true;
  std::shared_ptr<std::mutex> backup_lock;
  std::shared_future<void> release;  // waited on (10 s at most) when valid
  std::function<Result<BackupRun>()> answer = [] { return BackupRun{true, ""}; };

  Result<BackupRun> create(Database&, std::string_view kind) override {
    {
      std::lock_guard g(m);
      kinds.emplace_back(kind);
      // Asked from another thread: this one may be the holder.
      if (backup_lock) {
        bool free = std::async(std::launch::async, [l = backup_lock] {
                      bool got = l->try_lock();
                      if (got) l->unlock();
                      return got;
                    }).get();
        if (free) lock_held = false;
      }
    }
    cv.notify_all();
    if (release.valid()) release.wait_for(10s);  // bounded: a test must never hang here
    auto r = answer();
    {
      std::lock_guard g(m);
      ++finished;
    }
    cv.notify_all();
    return r;
  }
  // True once `n` backups have finished, waiting up to 10 s.
  bool wait_finished(int n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return finished >= n; });
  }
  bool wait_started(int n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return static_cast<int>(kinds.size()) >= n; });
  }
  std::size_t calls() {
    std::lock_guard g(m);
    return kinds.size();
  }
  int done() {
    std::lock_guard g(m);
    return finished;
  }
};

// Backups are switched on once the shop has its key pair.
void switch_backups_on(Db& db) {
  std::array<std::uint8_t, 32> data_key{};
  data_key.fill(0x5A);
  ASSERT_TRUE(backup::store_key_pair(db, data_key));
}

class DayCloseBackup : public ::testing::Test {
 protected:
  std::shared_ptr<Maker> maker = std::make_shared<Maker>();
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [this](AppState& s) {
                  maker->backup_lock = s.backup_lock;
                  s.backups = maker;
                }};
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);

  template <class F>
  auto locked(F&& f) {
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  testing::HttpAnswer as(const std::string& method, const std::string& path,
                         const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  void SetUp() override { locked([](Db& db) { switch_backups_on(db); }); }
};

TEST_F(DayCloseBackup, ASuccessfulCloseStartsOneDayCloseBackup) {
  ASSERT_EQ(as("POST", "/api/shifts/open", R"({"opening_float":"200"})").status, 200);
  auto closed = as("POST", "/api/shifts/close", R"({"counted_cash":"200"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  ASSERT_TRUE(maker->wait_finished(1));
  std::this_thread::sleep_for(200ms);  // room for a second start, which must not come
  EXPECT_EQ(maker->kinds, (std::vector<std::string>{"day_close"}));
  EXPECT_TRUE(maker->lock_held) << "the backup ran without backup_lock";

  // The next day's close starts its own.
  ASSERT_EQ(as("POST", "/api/shifts/open", "{}").status, 200);
  ASSERT_EQ(as("POST", "/api/shifts/close", R"({"counted_cash":"0"})").status, 200);
  ASSERT_TRUE(maker->wait_finished(2));
  EXPECT_EQ(maker->calls(), 2u);
}

TEST_F(DayCloseBackup, AFailedCloseStartsNone) {
  // No shift at all.
  auto none = as("POST", "/api/shifts/close", R"({"counted_cash":"10"})");
  EXPECT_EQ(none.status, 409) << none.body;
  // A count that does not read.
  ASSERT_EQ(as("POST", "/api/shifts/open", "{}").status, 200);
  auto bad = as("POST", "/api/shifts/close", R"({"counted_cash":"-1"})");
  EXPECT_EQ(bad.status, 422) << bad.body;
  // An open invoice with a line on the device.
  locked([&](Db& db) {
    constexpr const char* at = "2026-03-01T08:00:00.000Z";
    ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('p', ?1, ?1)", at));
    ASSERT_TRUE(db.exec("INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, "
                        "created_at, updated_at) VALUES (1, 'S1', 1, 2, ?1, ?1)",
                        at));
    ASSERT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                        "created_by, created_by_name, total) VALUES ('u1', 7, 'sale', 'open', ?1, "
                        "?2, ?3, 'صاحب المحل', 0)",
                        testing::kMainDevice, at, owner_id));
    ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                        "description, qty, unit_price, list_price) VALUES (1, 1, 1, 'X', 'x', 1, 2, 2)"));
  });
  auto open_invoice = as("POST", "/api/shifts/close", R"({"counted_cash":"0"})");
  EXPECT_EQ(open_invoice.status, 409) << open_invoice.body;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(maker->calls(), 0u);
}

TEST_F(DayCloseBackup, TheCloseAnswerDoesNotWaitForTheBackup) {
  std::promise<void> gate;
  maker->release = gate.get_future().share();
  ASSERT_EQ(as("POST", "/api/shifts/open", "{}").status, 200);
  auto start = std::chrono::steady_clock::now();
  auto closed = as("POST", "/api/shifts/close", R"({"counted_cash":"0"})");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The backup is still held at the gate while the till goes on.
  ASSERT_TRUE(maker->wait_started(1));
  EXPECT_EQ(as("GET", "/api/shifts/current").status, 200);
  EXPECT_EQ(maker->done(), 0);
  gate.set_value();
  EXPECT_TRUE(maker->wait_finished(1));
}

TEST_F(DayCloseBackup, ADatabaseHeldInMemoryStartsNothing) {
  AppState s = api.state();
  auto memory = std::make_shared<Database>();  // no file
  s.db = memory;
  spawn_day_close_backup(s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(maker->calls(), 0u);
}

// ---- the task's steps, run on the test's thread ----------------------------------

struct Shop {
  testing::TempDir dir;
  std::shared_ptr<Database> db = [this] {
    auto d = std::make_shared<Database>();
    auto opened = db::open(dir / "tarvo.db", true);
    if (!opened) throw std::runtime_error(tarvo::error::diagnostic(opened.error()));
    d->conn = std::move(opened->db);
    d->path = opened->path;
    return d;
  }();
  AppState state = AppState::make(db, std::make_shared<auth::AuthState>(), guard::GuardConfig{});
};

struct NoRequests : cloud::Transport {};

TEST(DayCloseTask, EachStepAndWhatItLogs) {
  constexpr const char* kLocal = "day-close backup: ";
  constexpr const char* kCloud = "cloud backup after day close: ";
  struct Case {
    const char* name;
    bool backups_on;
    bool injected;  // false: the build's own maker
    std::function<Result<BackupRun>()> answer;
    bool configured_cloud;
    std::size_t calls;
    std::string logged;  // empty: no warning at all
  } cases[] = {
      {"backups off", false, true, [] { return BackupRun{true, ""}; }, true, 0, ""},
      {"no backup maker in this build", true, false, nullptr, true, 0,
       std::string(kLocal) + std::string(kNoBackupMaker)},
      {"written, online copies not set up", true, true, [] { return BackupRun{true, ""}; }, false,
       1, ""},
      {"written, online upload unavailable", true, true, [] { return BackupRun{true, ""}; }, true,
       1, kCloud},
      {"attempt failed on record", true, true, [] { return BackupRun{false, "disk full"}; }, true, 1,
       ""},
      {"maker error", true, true,
       []() -> Result<BackupRun> { return fail(CoreError::conflict("مفيش مساحة على الديسك.")); },
       true, 1, std::string(kLocal) + "مفيش مساحة على الديسك."},
      {"maker fault", true, true,
       []() -> Result<BackupRun> { throw std::runtime_error("boom"); }, true, 1,
       std::string(kLocal) + "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop shop;
    if (c.backups_on) {
      std::lock_guard l(shop.db->mutex);
      switch_backups_on(shop.db->conn);
    }
    auto maker = std::make_shared<Maker>();
    if (c.injected) {
      maker->answer = c.answer;
      shop.state.backups = maker;
    }
    if (c.configured_cloud) {
      shop.state.cloud = cloud::CloudClient::from_parts(shop.db, std::make_shared<NoRequests>(),
                                                        "https://backup.invalid/");
    }
    LogCapture log;
    day_close_backup(shop.state);
    EXPECT_EQ(maker->calls(), c.calls);
    std::string text = log.text();
    if (c.logged.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
      // One warning per task, and the online step only after a written backup.
      EXPECT_EQ(text.find("[warning]"), text.rfind("[warning]")) << text;
    }
    if (std::string(c.logged).starts_with(kLocal))
      EXPECT_EQ(text.find(kCloud), std::string::npos) << text;
  }
}

TEST(DayCloseTask, TheBuildsOwnMakerWritesNoFile) {
  Shop shop;
  {
    std::lock_guard l(shop.db->mutex);
    switch_backups_on(shop.db->conn);
  }
  auto before = std::distance(std::filesystem::recursive_directory_iterator(shop.dir.path()),
                              std::filesystem::recursive_directory_iterator());
  LogCapture log;
  day_close_backup(shop.state);
  auto after = std::distance(std::filesystem::recursive_directory_iterator(shop.dir.path()),
                             std::filesystem::recursive_directory_iterator());
  EXPECT_EQ(after, before);
  std::lock_guard l(shop.db->mutex);
  EXPECT_EQ(shop.db->conn.one<std::int64_t>("SELECT count(*) FROM backups").value().value_or(-1), 0);
}

TEST(DayCloseTask, TheRealMakerWritesARecordedBackup) {
  Shop shop;
  {
    std::lock_guard l(shop.db->mutex);
    testing::set_up_owner(shop.db->conn, "ShopOwner#2026x");
  }
  shop.state = std::move(shop.state).with_backups(local_backups());
  auto run = run_backup_job(shop.state, "day_close");
  ASSERT_TRUE(run) << tarvo::error::diagnostic(run.error());
  EXPECT_TRUE(run->ok) << run->error;
  EXPECT_TRUE(run_backup_job(shop.state, "weekly").error().is(ErrorKind::Validation));
  std::lock_guard l(shop.db->mutex);
  EXPECT_EQ(shop.db->conn.one<std::string>("SELECT kind FROM backups WHERE status = 'ok'").value(),
            "day_close");
  EXPECT_EQ(backup::scan_folder(shop.dir / "backups").size(), 1u);
}

}  // namespace
}  // namespace tarvo::api::backup_routes
