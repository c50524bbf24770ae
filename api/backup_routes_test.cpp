// The day-close backup: started by a successful shift close over real HTTP,
// never by a failed one, without holding up the close answer; and the
// task's own steps on a real shop database.
#include "api/backup_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <tuple>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "api/cloud.h"
#include "api/cloud_transport.h"
#include "core/backup/folders.h"
#include "core/backup/reader.h"
#include "core/backup/uploads.h"
#include "core/people/auth.h"
#include "core/people/backup_keys.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"
#include "testing/expect.h"
#include "testing/fake_cloud.h"
#include "testing/log_capture.h"
#include "testing/people.h"
#include "testing/temp_dir.h"

namespace tarvo::api::backup_routes {
namespace backup_routes_test {

using testing::LogCapture;

using namespace std::chrono_literals;
using testing::ApiServer;

// Records every backup it is asked for; may wait for a release first.
struct Maker : BackupMaker {
  // Guards kinds, finished and lock_held, which the backup's thread writes while the test's thread
  // waits or counts.
  std::mutex m;
  std::condition_variable cv;
  // Filled at the start of create, so its size counts the backups begun, those still held at the
  // gate included.
  std::vector<std::string> kinds;
  // Counts only the calls whose answer returned. An answer that throws leaves it as it was, so a
  // test of a throwing maker has to look at calls() instead.
  int finished = 0;
  // Starts true and can only turn false, so one run without the lock stays visible after later
  // runs. It tells something only when backup_lock is set.
  bool lock_held = true;
  // Null in the tests that build a Shop, which skips the lock probe in create.
  std::shared_ptr<std::mutex> backup_lock;
  std::shared_future<void> release;  // waited on (10 s at most) when valid
  std::function<Result<BackupRun>()> answer = [] { return BackupRun{true, ""}; };

  // Notes the kind, probes the lock, wakes wait_started, waits at the gate if there is one, and
  // only then answers and wakes wait_finished. The two separate wake-ups let a test look at a
  // backup that has begun but not ended.
  Result<BackupRun> create(Database&, std::string_view kind) override {
    {
      // Held during the probe below as well. That cannot deadlock, since the probing thread
      // touches backup_lock alone and never m.
      std::lock_guard g(m);
      kinds.emplace_back(kind);
      // Asked from another thread: this one may be the holder.
      if (backup_lock) {
        // A thread that owns a std::mutex must not call try_lock on it, so the probe runs on a
        // thread of its own. A successful try_lock means that nobody held the lock, and it is
        // given back on the same thread that took it.
        bool free = std::async(std::launch::async, [l = backup_lock] {
                      bool got = l->try_lock();
                      if (got) l->unlock();
                      return got;
                    }).get();
        if (free) lock_held = false;
      }
    }
    cv.notify_all();
    // m is free at this point, so calls(), done() and wait_started() still answer while the backup
    // stands at the gate.
    if (release.valid()) release.wait_for(10s);  // bounded: a test must never hang here
    // Called outside m. If it throws, the fault goes to the caller of create and the count below
    // is never reached.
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
    // The predicate is checked under m before the first wait too, so a backup that ended earlier
    // is not missed. A timeout gives false. More than n finished also passes, so an exact number
    // needs calls() afterwards.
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
  // A failed ASSERT leaves only this helper, and the caller carries on with backups still off. The
  // callers hold the database mutex around the call.
  ASSERT_TRUE(backup::store_key_pair(db, data_key));
}

// A real API server whose state holds the recording maker, with an owner signed in and backups
// switched on. Closes go in over HTTP, and the tests then read from the maker what the detached
// task did.
class DayCloseBackup : public ::testing::Test {
 protected:
  // Declared before api because members are built in order and the lambda handed to api reads it.
  // The state shares ownership, so a late task still has a live maker.
  std::shared_ptr<Maker> maker = std::make_shared<Maker>();
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [this](AppState& s) {
                  // The same mutex object that the state uses for its backup jobs; the probe in
                  // create would prove nothing on any other.
                  maker->backup_lock = s.backup_lock;
                  s.backups = maker;
                }};
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);

  template <class F>
  auto locked(F&& f) {
    // The database mutex is held for the whole of f. A request sent from inside f could wait for
    // ever, as its handler may need the mutex this thread holds.
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  testing::HttpAnswer as(const std::string& method, const std::string& path,
                         const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  // Without the key pair the day-close task would find backups off and do nothing, and the tests
  // that expect a call would fail for that reason alone.
  void SetUp() override { locked([](Db& db) { switch_backups_on(db); }); }
};

TEST_F(DayCloseBackup, ASuccessfulCloseStartsOneDayCloseBackup) {
  ASSERT_EQ(as("POST", "/api/shifts/open", R"({"opening_float":"200"})").status, 200);
  auto closed = as("POST", "/api/shifts/close", R"({"counted_cash":"200"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  // The close is answered before the task is done, so the test has to wait for the maker rather
  // than look at once.
  ASSERT_TRUE(maker->wait_finished(1));
  wait_for_day_close_tasks();  // a second start, which must not come, has ended too
  // kinds is read without m here, which is fine only because the wait above has seen the tasks
  // end.
  EXPECT_EQ(maker->kinds, (std::vector<std::string>{"day_close"}));
  EXPECT_TRUE(maker->lock_held) << "the backup ran without backup_lock";

  // The next day's close starts its own.
  ASSERT_EQ(as("POST", "/api/shifts/open", "{}").status, 200);
  ASSERT_EQ(as("POST", "/api/shifts/close", R"({"counted_cash":"0"})").status, 200);
  // The count runs on from the first close, so 2 means one more backup and not two more.
  ASSERT_TRUE(maker->wait_finished(2));
  EXPECT_EQ(maker->calls(), 2u);
}

// Three closes are refused in turn: no shift (409), a negative count (422) and an unfinished
// invoice (409). The maker is looked at once, at the end, so a backup started by any of the three
// would show.
TEST_F(DayCloseBackup, AFailedCloseStartsNone) {
  // No shift at all.
  auto none = as("POST", "/api/shifts/close", R"({"counted_cash":"10"})");
  EXPECT_EQ(none.status, 409) << none.body;
  // A count that does not read.
  ASSERT_EQ(as("POST", "/api/shifts/open", "{}").status, 200);
  // The refused count leaves the shift open, and the last close of this test is tried on that same
  // shift.
  auto bad = as("POST", "/api/shifts/close", R"({"counted_cash":"-1"})");
  EXPECT_EQ(bad.status, 422) << bad.body;
  // An open invoice with a line on the device.
  locked([&](Db& db) {
    constexpr const char* at = "2026-03-01T08:00:00.000Z";
    // The rows below refer to product 1, variant 1 and invoice 1 by number, which holds because
    // each is the first row of its table in this fresh database.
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
  // Waits out any task a refused close might have started; without it a count of zero could merely
  // mean that the task had not got that far yet.
  wait_for_day_close_tasks();
  EXPECT_EQ(maker->calls(), 0u);
}

TEST_F(DayCloseBackup, TheCloseAnswerDoesNotWaitForTheBackup) {
  // If an assertion ends the test early, destroying the promise also makes the shared future
  // ready, so the maker is let go at once and not after its 10 seconds.
  std::promise<void> gate;
  maker->release = gate.get_future().share();
  ASSERT_EQ(as("POST", "/api/shifts/open", "{}").status, 200);
  // Answered while the backup is still held at its gate (released only
  // below): the close does not wait for it.
  auto closed = as("POST", "/api/shifts/close", R"({"counted_cash":"0"})");
  EXPECT_EQ(closed.status, 200) << closed.body;
  // The backup is still held at the gate while the till goes on.
  ASSERT_TRUE(maker->wait_started(1));
  // Reading the current shift must not need backup_lock, which the held backup still occupies.
  EXPECT_EQ(as("GET", "/api/shifts/current").status, 200);
  // Means something only after wait_started above: the backup has begun and is not finished. The
  // checks since its start must fit into the maker's 10 second limit.
  EXPECT_EQ(maker->done(), 0);
  gate.set_value();
  EXPECT_TRUE(maker->wait_finished(1));
}

TEST_F(DayCloseBackup, ADatabaseHeldInMemoryStartsNothing) {
  // The copy shares the recording maker with the server's state, so a backup started from it would
  // be counted. Only the copy gets the other database.
  AppState s = api.state();
  auto memory = std::make_shared<Database>();  // no file
  s.db = memory;
  spawn_day_close_backup(s);
  wait_for_day_close_tasks();
  EXPECT_EQ(maker->calls(), 0u);
}

// ---- the task's steps, run on the test's thread ----------------------------------

struct Shop {
  // Declared first and so destroyed last: the database is closed before its folder is removed.
  testing::TempDir dir;
  std::shared_ptr<Database> db = [this] {
    auto d = std::make_shared<Database>();
    auto opened = db::open(dir / "tarvo.db", true);
    // A member initializer cannot use ASSERT, so a failed open is thrown and the test framework
    // reports it as the test's failure.
    if (!opened) throw std::runtime_error(tarvo::error::diagnostic(opened.error()));
    d->conn = std::move(opened->db);
    d->path = opened->path;
    return d;
  }();
  // No maker is put in here, so a Shop starts with the default one, which refuses each backup with
  // kNoBackupMaker.
  AppState state = AppState::make(db, std::make_shared<auth::AuthState>(), guard::GuardConfig{});
};

// Every request answers 200 with an empty object: no status answer reads.
struct EmptyAnswers : cloud::Transport {
  std::expected<cloud::TransportAnswer, std::string> send(const std::string&, const std::string&,
                                                          const cloud::HeaderList&,
                                                          std::string_view) override {
    return cloud::TransportAnswer{200, "{}", std::nullopt};
  }
};

// Each row gives the starting state, the maker's answer, the number of maker calls expected and
// the text the log must hold. Together they fix that an error or a fault in the local step is
// logged and ends the task, while an attempt with ok = false is an answer: it logs nothing and is
// not followed by an upload.
TEST(DayCloseTask, EachStepAndWhatItLogs) {
  constexpr const char* kLocal = "day-close backup: ";
  constexpr const char* kCloud = "cloud backup after day close: ";
  struct Case {
    const char* name;
    bool backups_on;
    bool injected;  // false: the build's own maker
    std::function<Result<BackupRun>()> answer;
    bool configured_cloud;
    // Counts calls of the recording maker. In the row that keeps the build's own maker the
    // recorder is never installed, so the number there is 0.
    std::size_t calls;
    std::string logged;  // empty: no warning at all
    // Last and with a default, so only the row that needs it has to name it.
    bool break_cloud_state = false;
  } cases[] = {
      {"backups off", false, true, [] { return BackupRun{true, ""}; }, true, 0, ""},
      {"no backup maker in this build", true, false, nullptr, true, 0,
       std::string(kLocal) + std::string(kNoBackupMaker)},
      {"written, online copies not set up", true, true, [] { return BackupRun{true, ""}; }, false,
       1, ""},
      {"written, online state unwritable", true, true, [] { return BackupRun{true, ""}; }, true,
       1, kCloud, true},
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
    // A new shop for each row, so a dropped table or a stored key pair does not carry over to the
    // next.
    Shop shop;
    if (c.backups_on) {
      std::lock_guard l(shop.db->mutex);
      switch_backups_on(shop.db->conn);
    }
    auto maker = std::make_shared<Maker>();
    // The row without injection has an empty function as its answer; calling it would throw, so it
    // is not handed over.
    if (c.injected) {
      maker->answer = c.answer;
      shop.state.backups = maker;
    }
    if (c.configured_cloud) {
      // The transport is replaced, so nothing goes out on the network. The .invalid ending is
      // reserved and would not resolve even if something tried.
      shop.state.cloud = cloud::CloudClient::from_parts(shop.db, std::make_shared<EmptyAnswers>(),
                                                        "https://backup.invalid/");
    }
    if (c.break_cloud_state) {
      std::lock_guard l(shop.db->mutex);
      // With the table gone the online step cannot keep its state. The local backup has already
      // succeeded by then, so the warning must carry the cloud prefix.
      ASSERT_TRUE(shop.db->conn.exec("DROP TABLE cloud_state"));
    }
    // Started after the preparation, so the captured text holds the task's own lines and not those
    // of opening or changing the shop.
    LogCapture log;
    day_close_backup(shop.state);
    EXPECT_EQ(maker->calls(), c.calls);
    std::string text = log.text();
    if (c.logged.empty()) {
      // Stricter than having no warning: a line of any level would fail here.
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
      // One warning per task, and the online step only after a written backup.
      EXPECT_EQ(text.find("[warning]"), text.rfind("[warning]")) << text;
    }
    // When the local step failed, the online step must not have been tried, so its prefix may not
    // appear.
    if (std::string(c.logged).starts_with(kLocal)) {
      EXPECT_EQ(text.find(kCloud), std::string::npos) << text;
    }
  }
}

TEST(DayCloseTask, TheBuildsOwnMakerWritesNoFile) {
  Shop shop;
  {
    std::lock_guard l(shop.db->mutex);
    switch_backups_on(shop.db->conn);
  }
  // Counts folders as well as files, so an empty backup folder left behind would be noticed too.
  auto before = std::distance(std::filesystem::recursive_directory_iterator(shop.dir.path()),
                              std::filesystem::recursive_directory_iterator());
  LogCapture log;
  day_close_backup(shop.state);
  auto after = std::distance(std::filesystem::recursive_directory_iterator(shop.dir.path()),
                             std::filesystem::recursive_directory_iterator());
  EXPECT_EQ(after, before);
  std::lock_guard l(shop.db->mutex);
  // The -1 stands in for a missing value, so only a real count of zero passes.
  EXPECT_EQ(shop.db->conn.one<std::int64_t>("SELECT count(*) FROM backups").value().value_or(-1), 0);
}

// Calls run_backup_job directly rather than the day-close task, because the task returns nothing
// and would only log a failure.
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
  // "weekly" is none of the known kinds. The refusal must also leave nothing behind, which the
  // single file counted at the end confirms.
  EXPECT_TRUE(testing::refused(run_backup_job(shop.state, "weekly")).is(ErrorKind::Validation));
  // Taken only after both jobs are through, since they use the same database.
  std::lock_guard l(shop.db->mutex);
  EXPECT_EQ(shop.db->conn.one<std::string>("SELECT kind FROM backups WHERE status = 'ok'").value(),
            "day_close");
  EXPECT_EQ(backup::scan_folder(shop.dir / "backups").size(), 1u);
}

}  // namespace
}  // namespace tarvo::api::backup_routes

namespace tarvo::api::backup_routes {
namespace backup_routes_test {

using namespace std::chrono_literals;
using testing::LogCapture;

// ---- the automatic loop, its waits injected ----------------------------------------

// Records each wait; lets the loop run `cycles` cycles, then ends it.
struct Waits {
  // The wait function runs on the loop's thread, so what it records is guarded.
  std::mutex m;
  std::vector<std::chrono::seconds> seen;
  std::size_t cycles = 1;
  // May be set only once, as a second set_value would throw. That holds because the loop makes no
  // further wait after one that returned false.
  std::promise<void> ended;
  LoopTiming timing() {
    // The durations are recorded and never slept, so a test of several cycles takes only as long
    // as its work. The function keeps a pointer to this object, which must therefore outlive the
    // loop.
    return LoopTiming{std::chrono::seconds(90), std::chrono::seconds(600),
                      [this](std::chrono::seconds d) {
                        std::lock_guard g(m);
                        seen.push_back(d);
                        // The first wait comes before the first cycle, so there is one wait more
                        // than there are cycles. With cycles = 1, wait 1 gives 1 <= 1 and the
                        // cycle runs, then wait 2 gives 2 <= 1, which is false, and the loop ends.
                        bool go_on = seen.size() <= cycles;
                        if (!go_on) ended.set_value();
                        return go_on;
                      }};
  }
};

void run_loop(const AppState& state, Waits& waits) {
  // A promise hands out its future once, so a Waits object serves a single run.
  auto done = waits.ended.get_future();
  // The handle is destroyed when this function returns, which joins the loop's thread. The callers
  // can then read the waits and the log without a lock.
  auto loop = spawn_auto_backup_loop(state, waits.timing());
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
}

TEST(AutoBackupLoop, WaitsNinetySecondsThenSixHundredAfterEachCycleAndBacksUpOnlyWhenDue) {
  Shop shop;
  {
    std::lock_guard l(shop.db->mutex);
    testing::set_up_owner(shop.db->conn, "ShopOwner#2026x");
  }
  shop.state.backups = local_backups();
  Waits waits;
  waits.cycles = 3;
  LogCapture log;
  run_loop(shop.state, waits);
  // Three cycles make four waits: the first one, then one after each cycle, and the fourth is the
  // one that ends the loop.
  EXPECT_EQ(waits.seen, (std::vector<std::chrono::seconds>{90s, 600s, 600s, 600s}));
  // Due in the first cycle only: the new backup resets the interval.
  std::lock_guard l(shop.db->mutex);
  // The waits return at once, so cycles two and three come moments after the first backup and must
  // find it too recent to be due again.
  EXPECT_EQ(shop.db->conn.one<std::int64_t>("SELECT count(*) FROM backups").value().value_or(-1), 1);
  EXPECT_EQ(shop.db->conn.one<std::string>("SELECT kind FROM backups").value(), "interval");
  // Nothing logged but the database layer's timings, which a loaded
  // machine may bring (a hold or a sync over its limit, the WAL's start over).
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    const bool timing = line.find("mutex held") != std::string::npos ||
                        line.find("a sync of") != std::string::npos ||
                        line.find("the WAL started over") != std::string::npos;
    // No online service is set up in this shop, so the online step has to stay silent as well.
    EXPECT_TRUE(timing) << line;
  }
}

// The online service is set up with answers that do not read, so the online step warns in each
// row. That warning is the proof that the step ran although the local one failed or was not due.
TEST(AutoBackupLoop, EachFailureIsOneWarningAndTheOnlineStepStillRuns) {
  struct Case {
    const char* name;
    bool break_due_check;
    std::function<Result<BackupRun>()> answer;
    // Zero for the broken due check: a check that fails counts as not due, so the maker is not
    // asked.
    std::size_t calls;
    const char* logged;  // before the online step's warning; empty: none
  } cases[] = {
      {"due check fails", true, [] { return BackupRun{true, ""}; }, 0, "automatic backup: "},
      {"backup error", false,
       []() -> Result<BackupRun> { return fail(CoreError::conflict("مفيش مساحة على الديسك.")); }, 1,
       "automatic backup: مفيش مساحة على الديسك."},
      {"attempt failed on record", false, [] { return BackupRun{false, "disk full"}; }, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shop shop;
    {
      std::lock_guard l(shop.db->mutex);
      switch_backups_on(shop.db->conn);
      // Dropped after the key pair is stored, so backups are on and it is the due check that
      // fails, not the question whether they are enabled.
      if (c.break_due_check) { ASSERT_TRUE(shop.db->conn.exec("DROP TABLE backups")); }
    }
    auto maker = std::make_shared<Maker>();
    maker->answer = c.answer;
    shop.state.backups = maker;
    shop.state.cloud = cloud::CloudClient::from_parts(shop.db, std::make_shared<EmptyAnswers>(),
                                                      "https://backup.invalid/");
    Waits waits;
    LogCapture log;
    run_loop(shop.state, waits);
    EXPECT_EQ(maker->calls(), c.calls);
    std::string text = log.text();
    auto cloud_at = text.find("cloud backup: ");
    EXPECT_NE(cloud_at, std::string::npos) << text;
    // A failure on record is not a warning of the loop, which leaves the online step's warning as
    // the only one. The first and last match are then the same.
    if (std::string_view(c.logged).empty()) {
      EXPECT_EQ(text.find("[warning]"), text.rfind("[warning]")) << text;
    } else {
      auto local_at = text.find(c.logged);
      EXPECT_NE(local_at, std::string::npos) << text;
      // The positions in the text show the order: the local step reports before the online step
      // starts.
      EXPECT_LT(local_at, cloud_at) << text;
    }
  }
}

TEST(AutoBackupLoop, EndingTheHandleStopsTheDefaultWaitAtOnce) {
  Shop shop;
  auto maker = std::make_shared<Maker>();
  shop.state.backups = maker;
  auto started = std::chrono::steady_clock::now();
  {
    // No timing is given, so the loop sits in its real first wait of 90 seconds, on its own stop
    // signal.
    auto loop = spawn_auto_backup_loop(shop.state);
    // Gives the thread time to enter its wait, so that the end of the handle has a wait to
    // interrupt.
    std::this_thread::sleep_for(50ms);
  }
  // The time includes the handle's destructor, which joins the thread. Under 10 seconds against a
  // wait of 90 shows that the stop woke it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(maker->calls(), 0u);
}

}  // namespace
}  // namespace tarvo::api::backup_routes

namespace tarvo::api::backup_routes {
namespace backup_routes_test {

using nlohmann::json;

constexpr std::string_view kOwnerPassword = "ShopOwner#2026x";

// The native folder dialog: answers what the test put in, counting calls.
struct Dialog : DesktopBridge {
  // Atomic because the server's thread counts while the test's thread reads.
  std::atomic<int> opened{0};
  // Three outcomes: a path is a chosen folder, an empty optional is a cancelled dialog, and an
  // error is a dialog that could not be shown. It starts as cancelled.
  std::expected<std::optional<std::filesystem::path>, Failure> answer = std::nullopt;
  std::expected<std::optional<std::filesystem::path>, Failure> pick_backup_folder() override {
    ++opened;
    return answer;
  }
};

// The server runs with the maker that writes real files and with the fake dialog. One owner and
// one cashier are signed in, and the cashier starts without any extra permission.
class BackupScreen : public ::testing::Test {
 protected:
  std::shared_ptr<Dialog> dialog = std::make_shared<Dialog>();
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [this](AppState& s) {
                  s.backups = local_backups();
                  s.desktop = dialog;
                }};
  // Runs while the members are being built, after api and before the owner signs in, as the
  // sign-in needs the owner's row.
  std::int64_t owner_id = set_up();
  std::string owner = api.sign_in(owner_id);
  std::int64_t cashier_id = api.add_user("كاشير", false);
  std::string cashier = api.sign_in(cashier_id);

  std::int64_t set_up() {
    std::lock_guard l(api.state().db->mutex);
    testing::set_up_owner(api.db(), kOwnerPassword);
    // The first value() opens the query's result and the second the row's value. Either throws
    // when there is nothing in it, which fails the test at once.
    return api.db().one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'").value().value();
  }
  void grant_cashier_settings() {
    std::lock_guard l(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec(
        "INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (?1, "
        "'manage_settings', 1)",
        cashier_id));
  }
  std::string paired(std::int64_t user) {
    std::int64_t id = 0;
    {
      std::lock_guard l(api.state().db->mutex);
      EXPECT_TRUE(api.db().exec(
          "INSERT INTO devices (name, user_id, token_hash, created_at) VALUES ('الجهاز الرئيسي', "
          "?1, 'x', '2026-01-01T00:00:00.000Z')",
          user));
      // Read under the same lock as the insert; another insert on this connection in between would
      // change the answer.
      id = api.db().last_insert_rowid();
    }
    // A paired device that calls itself by the main device's name.
    return api.sign_in(user, "الجهاز الرئيسي", id);
  }
  // Expects the JSON error form. A body in plain text throws here and fails the test.
  static std::string code(const testing::HttpAnswer& a) {
    return json::parse(a.body)["error"]["code"];
  }
};

TEST_F(BackupScreen, OverviewBeforeAnyBackupAndAfterARun) {
  auto first = api.send_as(owner, "GET", "/api/backup");
  ASSERT_EQ(first.status, 200) << first.body;
  auto o = json::parse(first.body);
  EXPECT_EQ(o["status"]["last_ok"], nullptr);
  EXPECT_EQ(o["status"]["last_failed"], nullptr);
  EXPECT_EQ(o["status"]["recent"], json::array());
  EXPECT_EQ(o["status"]["enabled"], true);
  EXPECT_EQ(o["status"]["due"], true);
  // Declared order: status, folder, health; the check's writable before same_disk.
  EXPECT_LT(first.body.find("\"status\""), first.body.find("\"folder\""));
  // The raw text is searched because parsing sorts the keys and loses the order sent. The brace in
  // the pattern picks the outer folder object and not the text field of the same name inside it.
  EXPECT_LT(first.body.find("\"folder\":{"), first.body.find("\"health\""));
  EXPECT_LT(first.body.find("\"writable\""), first.body.find("\"same_disk\""));
  EXPECT_LT(first.body.find("\"same_disk\""), first.body.find("\"removable\""));

  auto run = api.send_as(owner, "POST", "/api/backup/run");
  ASSERT_EQ(run.status, 200) << run.body;
  // rfind with position 0 can match only at the very start, so this asks whether the body begins
  // with the text.
  EXPECT_EQ(run.body.rfind(R"({"id":)", 0), 0u) << run.body;
  auto r = json::parse(run.body);
  EXPECT_EQ(r["kind"], "manual");
  EXPECT_EQ(r["ok"], true) << r["error"];
  EXPECT_GT(r["size"].get<std::int64_t>(), 0);
  EXPECT_TRUE(r["counts"].contains("users"));

  auto after = json::parse(api.send_as(owner, "GET", "/api/backup").body);
  EXPECT_EQ(after["status"]["last_ok"]["id"], r["id"]);
  // A manual backup counts towards the interval too, so nothing is due right after it.
  EXPECT_EQ(after["status"]["due"], false);

  auto files = api.send_as(owner, "GET", "/api/backup/files");
  ASSERT_EQ(files.status, 200) << files.body;
  auto list = json::parse(files.body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["file_name"], r["file_name"]);
  EXPECT_EQ(list[0]["kind"], "manual");
  EXPECT_EQ(files.body.rfind(R"([{"file_name":)", 0), 0u);
}

TEST_F(BackupScreen, TheOwnerOnlyRoutesRefuseACashierEvenWithTheGrant) {
  // Given before the loop, so the refusals show that these routes ask for the owner and not for
  // the permission.
  grant_cashier_settings();
  for (auto [method, path, body] :
       {std::tuple{"GET", "/api/backup", ""}, std::tuple{"PUT", "/api/backup/settings", "{}"},
        std::tuple{"GET", "/api/backup/files", ""},
        std::tuple{"POST", "/api/backup/enable", R"({"password":"x"})"}}) {
    auto a = api.send_as(cashier, method, path, body);
    EXPECT_EQ(a.status, 403) << path << " " << a.body;
    EXPECT_EQ(code(a), "permission_denied") << path;
  }
  // The grant opens the manual run only.
  auto run = api.send_as(cashier, "POST", "/api/backup/run");
  EXPECT_EQ(run.status, 200) << run.body;
}

TEST_F(BackupScreen, NoSessionIsRefusedBeforeTheBody) {
  for (auto [method, path] : {std::pair{"GET", "/api/backup"}, std::pair{"PUT", "/api/backup/settings"},
                              std::pair{"POST", "/api/backup/pick-folder"},
                              std::pair{"GET", "/api/backup/files"}, std::pair{"POST", "/api/backup/run"},
                              std::pair{"POST", "/api/backup/enable"}}) {
    // The body is not JSON on purpose: a 401, and not a complaint about the body, shows that the
    // session is looked at first.
    auto a = api.send(method, path, "not json");
    EXPECT_EQ(a.status, 401) << path;
  }
  EXPECT_EQ(dialog->opened, 0);
}

TEST_F(BackupScreen, SettingsBodiesAndTheAnswersKeyOrder) {
  // An unknown key is passed over and no known one is given, which is still a valid request and
  // leaves the default folder in place.
  auto a = api.send_as(owner, "PUT", "/api/backup/settings", "{\"other\":1}");
  ASSERT_EQ(a.status, 200) << a.body;
  // Assembled: byte order, removable before same_disk before writable.
  EXPECT_EQ(a.body.rfind(R"({"folder":{"folder":)", 0), 0u) << a.body;
  // The reverse of the overview's order for the same check, so the two answers are tested
  // separately.
  EXPECT_LT(a.body.find("\"removable\""), a.body.find("\"same_disk\""));
  EXPECT_LT(a.body.find("\"same_disk\""), a.body.find("\"writable\""));
  EXPECT_EQ(json::parse(a.body)["folder"]["is_default"], true);

  // The hours must arrive as text. A JSON number is turned down while the body is being read, and
  // that answer is not the usual JSON error object.
  auto number = api.send_as(owner, "PUT", "/api/backup/settings", R"({"interval_hours":4})");
  EXPECT_EQ(number.status, 422);
  EXPECT_FALSE(number.body.starts_with("{")) << number.body;
  auto plain = api.send("PUT", "/api/backup/settings", "{}", {{"Authorization", "Bearer " + owner}},
                        "text/plain");
  EXPECT_EQ(plain.status, 415);

  testing::TempDir other;
  auto moved = api.send_as(owner, "PUT", "/api/backup/settings",
                           json{{"folder", other.path().string()}, {"interval_hours", "8"}}.dump());
  ASSERT_EQ(moved.status, 200) << moved.body;
  auto o = json::parse(api.send_as(owner, "GET", "/api/backup").body);
  // Sent as the text "8" and given back as the number 8.
  EXPECT_EQ(o["status"]["interval_hours"], 8);
  EXPECT_EQ(o["folder"]["folder"], other.path().string());
  // This one has the right type and a value out of range, so it gets the ordinary validation
  // error, unlike the number above.
  auto bad = api.send_as(owner, "PUT", "/api/backup/settings", R"({"interval_hours":"0"})");
  EXPECT_EQ(bad.status, 422) << bad.body;
  EXPECT_EQ(code(bad), "validation");
}

// The backup folder may be a slow USB stick: its probes and the files
// written into it, or beside the database, wait for no disk under the
// shared mutex, and still land.
TEST_F(BackupScreen, TheFolderAndItsFilesWaitOnNoDiskUnderTheSharedMutex) {
  testing::TempDir usb;
  // The counter may already stand above zero, so only its change over the two requests is
  // compared.
  const std::int64_t before = db::slow_steps_under_mutex();
  auto saved = api.send_as(owner, "PUT", "/api/backup/settings",
                           json{{"folder", usb.path().string()}, {"interval_hours", "6"}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["folder"]["writable"], true);
  // A new password changes what the key file must hold, so this request writes to the backup
  // folder as well.
  auto changed = api.send_as(owner, "PUT", "/api/auth/password",
                             json{{"current", kOwnerPassword}, {"password", "new pass 123"},
                                  {"confirm", "new pass 123"}}.dump());
  ASSERT_EQ(changed.status, 200) << changed.body;
  // Compared before the lock below is taken, because the checks that follow read files while
  // holding it.
  EXPECT_EQ(db::slow_steps_under_mutex(), before) << "a disk waited on under the shared mutex";

  std::lock_guard l(api.state().db->mutex);
  auto data_folder = backup::database_folder(api.db());
  ASSERT_TRUE(data_folder);
  EXPECT_EQ(backup::read_remembered_folder(*data_folder).front(), usb.path());
  auto keys = backup::read_keys_file(usb.path());
  ASSERT_TRUE(keys);
  // The envelope is exported now, after the password change, so the file in the chosen folder has
  // to be up to date and not merely present.
  EXPECT_EQ(keys->keys, tarvo::auth::export_key_envelope(api.db()).value());
}

TEST_F(BackupScreen, TheFolderDialogOpensOnlyForTheMainDevicesOwnSession) {
  // A paired device, even one named like the main device, and the owner's own.
  auto tablet = api.send_as(paired(owner_id), "POST", "/api/backup/pick-folder");
  EXPECT_EQ(tablet.status, 409);
  EXPECT_EQ(json::parse(tablet.body)["error"]["message"], std::string(kPickOnMainDevice));
  // A cashier without the grant is refused before the dialog.
  auto refused = api.send_as(cashier, "POST", "/api/backup/pick-folder");
  EXPECT_EQ(refused.status, 403);
  // Covers both refusals above: neither the paired device nor the cashier got as far as the
  // dialog.
  EXPECT_EQ(dialog->opened, 0);

  // Cancelled: two nulls.
  auto cancelled = api.send_as(owner, "POST", "/api/backup/pick-folder");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.body, R"({"check":null,"folder":null})");

  testing::TempDir chosen;
  dialog->answer = std::optional<std::filesystem::path>(chosen.path());
  auto picked = api.send_as(owner, "POST", "/api/backup/pick-folder");
  ASSERT_EQ(picked.status, 200) << picked.body;
  auto p = json::parse(picked.body);
  EXPECT_EQ(p["folder"], chosen.path().string());
  EXPECT_EQ(p["check"]["writable"], true);
  EXPECT_EQ(picked.body.rfind(R"({"check":{"folder":)", 0), 0u);

  // With the grant a cashier sees the dialog and is refused after it.
  grant_cashier_settings();
  int before = dialog->opened;
  auto cashier_pick = api.send_as(cashier, "POST", "/api/backup/pick-folder");
  EXPECT_EQ(cashier_pick.status, 403);
  // The count went up although the answer was 403, so this refusal comes after the dialog and not
  // before it.
  EXPECT_EQ(dialog->opened, before + 1);

  dialog->answer = std::unexpected(Failure("no shell"));
  auto none = api.send_as(owner, "POST", "/api/backup/pick-folder");
  EXPECT_EQ(none.status, 501);
  EXPECT_EQ(code(none), "not_implemented");
}

TEST_F(BackupScreen, RunBeforeBackupsAreOnAndEnabling) {
  {
    std::lock_guard l(api.state().db->mutex);
    // The fixture's owner comes with backups switched on; removing the keys brings back the state
    // before that.
    ASSERT_TRUE(api.db().exec("DELETE FROM backup_keys"));
  }
  auto off = api.send_as(owner, "POST", "/api/backup/run");
  EXPECT_EQ(off.status, 409) << off.body;
  EXPECT_EQ(json::parse(off.body)["error"]["message"], std::string(backup::kNotEnabled));

  auto wrong = api.send_as(owner, "POST", "/api/backup/enable", R"({"password":"wrong one"})");
  EXPECT_NE(wrong.status, 200);
  auto missing = api.send_as(owner, "POST", "/api/backup/enable", "{}");
  EXPECT_EQ(missing.status, 422);
  // The owner on a paired device may enable and run.
  std::string tablet = paired(owner_id);
  auto on = api.send_as(tablet, "POST", "/api/backup/enable",
                        json{{"password", kOwnerPassword}}.dump());
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.body, R"({"ok":true})");
  auto run = api.send_as(tablet, "POST", "/api/backup/run");
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(json::parse(run.body)["ok"], true);
}


// Restores the same backup twice, once by its name in the folder and once as an upload. Each time
// a user is added after the backup and must be gone again, and each restore ends the sessions, so
// the test signs in anew in between.
TEST_F(BackupScreen, RestoreByFileAndByUploadEndsEverySessionAndBringsTheDataBack) {
  auto users = [&] {
    std::lock_guard l(api.state().db->mutex);
    // Turns the user table into one text of id:name pairs, so that a single comparison shows
    // whether the data is back.
    return api.db().one<std::string>("SELECT group_concat(id || ':' || name, ',') FROM users").value().value();
  };
  std::string before = users();
  auto run = json::parse(api.send_as(owner, "POST", "/api/backup/run").body);
  ASSERT_EQ(run["ok"], true) << run;
  std::string file_name = run["file_name"];
  api.add_user("بعد النسخة", false);
  // Makes sure that the added user shows in the text; otherwise the equality after the restore
  // would prove nothing.
  ASSERT_NE(users(), before);

  auto secret = json{{"kind", "password"}, {"value", kOwnerPassword}};
  auto none = api.send_as(owner, "POST", "/api/backup/restore", json{{"secret", secret}}.dump());
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(testing::error_fields(none), std::vector<std::string>{"file: اختار النسخة اللي عايز تسترجعها."});
  auto by_cashier = api.send_as(cashier, "POST", "/api/backup/restore",
                                json{{"file_name", file_name}, {"secret", secret}}.dump());
  EXPECT_EQ(by_cashier.status, 403);

  auto restored = api.send_as(owner, "POST", "/api/backup/restore",
                              json{{"file_name", file_name}, {"secret", secret}}.dump());
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.body.rfind(R"({"restored":{"file_name":)", 0), 0u) << restored.body;
  EXPECT_EQ(json::parse(restored.body)["safety"]["kind"], "safety");
  EXPECT_EQ(users(), before);
  // Every session ended, the caller's own included.
  EXPECT_EQ(api.send_as(owner, "GET", "/api/backup").status, 401);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/backup").status, 401);

  // The same file again, this time sent over the wire.
  owner = api.sign_in(owner_id);
  api.add_user("بعد الاسترجاع", false);
  auto folder = api.state().db->path.parent_path() / "backups";
  // Opened as binary, so that the bytes sent are exactly those of the file on each platform.
  std::ifstream in(folder / file_name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  auto sent = api.send("POST", "/api/backup/upload", bytes, {{"Authorization", "Bearer " + owner}},
                       "application/octet-stream");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.body.rfind(R"({"info":{"app_version":)", 0), 0u) << sent.body;
  std::string id = json::parse(sent.body)["upload"];
  EXPECT_EQ(id.size(), 16u);

  // Names both an upload and a file that does not exist. The matching request below succeeds, so
  // the upload is what counts when both are given.
  auto wrong = api.send_as(owner, "POST", "/api/backup/restore",
                           json{{"upload", id}, {"file_name", "missing.vorlx"},
                                {"secret", {{"kind", "password"}, {"value", "not it at all"}}}}
                               .dump());
  // A wrong password must not use up the upload: the next request restores from the same id.
  EXPECT_NE(wrong.status, 200);
  auto right = api.send_as(owner, "POST", "/api/backup/restore",
                           json{{"upload", id}, {"file_name", "missing.vorlx"}, {"secret", secret}}.dump());
  ASSERT_EQ(right.status, 200) << right.body;
  EXPECT_EQ(users(), before);
  owner = api.sign_in(owner_id);
  auto again = api.send_as(owner, "POST", "/api/backup/restore",
                           json{{"upload", id}, {"secret", secret}}.dump());
  // A restore that worked consumes its upload, so the id is no longer known.
  EXPECT_EQ(again.status, 404) << again.body;
}

TEST_F(BackupScreen, UploadsStreamAfterTheCallerChecksAndAreNeverReplayed) {
  auto tmp = api.state().db->path.parent_path() / "backup-tmp";
  auto uploads = [&] {
    std::size_t n = 0;
    std::error_code ec;
    // The folder may not be there yet. With the error code the loop then runs over nothing, where
    // the other form would throw.
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec))
      n += e.path().filename().string().starts_with("upload-");
    return n;
  };
  std::string junk(3 * 1024 * 1024, 'x');
  // Sends whatever junk holds at the time of the call, so the real backup put into it further down
  // goes out through this same function.
  auto as = [&](const std::string& token, testing::Headers extra = {}) {
    extra.emplace_back("Authorization", "Bearer " + token);
    return api.send("POST", "/api/backup/upload", junk, extra, "application/octet-stream");
  };
  EXPECT_EQ(api.send("POST", "/api/backup/upload", junk, {}, "application/octet-stream").status, 401);
  EXPECT_EQ(as(cashier).status, 403);
  auto refused = as(owner);
  EXPECT_EQ(refused.status, 422) << refused.body;  // no backup file of this program
  // Neither the callers who were turned away nor the unreadable file may leave anything in the
  // temporary folder.
  EXPECT_EQ(uploads(), 0u);

  auto run = json::parse(api.send_as(owner, "POST", "/api/backup/run").body);
  std::ifstream in(api.state().db->path.parent_path() / "backups" / run["file_name"].get<std::string>(),
                   std::ios::binary);
  junk.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto first = as(owner, {{"Idempotency-Key", "upload-key-1"}});
  // The same key and the same bytes again: a replayed answer would carry the first upload's id, so
  // the differing ids show that the file was really taken twice.
  auto second = as(owner, {{"Idempotency-Key", "upload-key-1"}});
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_FALSE(second.has("idempotent-replay"));
  EXPECT_NE(json::parse(first.body)["upload"], json::parse(second.body)["upload"]);
  EXPECT_EQ(uploads(), 1u);  // the owner's second upload replaced the first
}

TEST_F(BackupScreen, AtMostTwoUploadsWaitAUsersNextOneReplacesTheLastAndTheOwnersIsAlwaysTaken) {
  grant_cashier_settings();
  std::int64_t other_id = api.add_user("كاشير تاني", false);
  {
    std::lock_guard l(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec(
        "INSERT INTO user_permission_overrides (user_id, permission, granted) VALUES (?1, "
        "'manage_settings', 1)",
        other_id));
  }
  // Made after both grants, so the restore later in this test brings back the two cashiers
  // together with their permission to upload.
  auto run = json::parse(api.send_as(owner, "POST", "/api/backup/run").body);
  ASSERT_EQ(run["ok"], true) << run;
  auto folder = api.state().db->path.parent_path();
  std::ifstream in(folder / "backups" / run["file_name"].get<std::string>(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto upload = [&](const std::string& token) {
    return api.send("POST", "/api/backup/upload", bytes, {{"Authorization", "Bearer " + token}},
                    "application/octet-stream");
  };
  auto on_disk = [&](const std::string& id) {
    return std::filesystem::exists(folder / "backup-tmp" / ("upload-" + id + ".vorlx"));
  };
  auto first = upload(owner);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string a = json::parse(first.body)["upload"];
  auto cashiers = upload(cashier);
  ASSERT_EQ(cashiers.status, 200) << cashiers.body;
  std::string c = json::parse(cashiers.body)["upload"];
  // The owner and the cashier now fill both places. The owner's second upload takes the place of
  // the first, so the count stays at two and no one else loses a file.
  auto again = upload(owner);
  ASSERT_EQ(again.status, 200) << again.body;
  std::string a2 = json::parse(again.body)["upload"];
  EXPECT_FALSE(on_disk(a));
  EXPECT_TRUE(on_disk(a2));

  std::string other = api.sign_in(other_id);
  // Both places are taken and this user has none of their own to replace, so the upload is
  // refused.
  auto third = upload(other);
  EXPECT_EQ(third.status, 409) << third.body;
  EXPECT_EQ(json::parse(third.body)["error"]["message"], std::string(backup::kTooManyUploads));
  // A restore from one frees its place.
  auto secret = json{{"kind", "password"}, {"value", kOwnerPassword}};
  auto restored = api.send_as(owner, "POST", "/api/backup/restore", json{{"upload", a2}, {"secret", secret}}.dump());
  ASSERT_EQ(restored.status, 200) << restored.body;
  // The restore ended all sessions, so from here on each upload signs in first. The freed place
  // goes to this user, next to the first cashier's file, which is still waiting.
  auto others = upload(api.sign_in(other_id));
  ASSERT_EQ(others.status, 200) << others.body;
  std::string o = json::parse(others.body)["upload"];

  // The two who may not restore fill both places; the owner's upload is
  // still taken and the oldest of theirs gives way.
  auto owners = upload(api.sign_in(owner_id));
  ASSERT_EQ(owners.status, 200) << owners.body;
  // The first cashier's file is older than the other one's, so it is the one that goes.
  EXPECT_FALSE(on_disk(c));
  EXPECT_TRUE(on_disk(o));
  EXPECT_TRUE(on_disk(json::parse(owners.body)["upload"]));
  // The places now belong to the second cashier and the owner. The first cashier has nothing left
  // to replace and may not push out others.
  EXPECT_EQ(upload(api.sign_in(cashier_id)).status, 409);
}

}  // namespace
}  // namespace tarvo::api::backup_routes

namespace tarvo::api::backup_routes {
namespace backup_routes_test {

using nlohmann::json;

// ---- the online copies over HTTP, against the fake service ------------------------

constexpr std::string_view kOwnerSecret = "ShopOwner#2026x";

// The real online client talks to a fake service on this machine, so the whole way from backup to
// upload, download and restore runs over HTTP in the test.
class OnlineCopies : public ::testing::Test {
 protected:
  // Declared before api, whose set-up lambda asks it for its address.
  testing::FakeCloud service;
  ApiServer api{std::nullopt, {"tarvo://localhost"}, [this](AppState& s) {
                  s.backups = local_backups();
                  // Plain HTTP is allowed here for the loopback address, where the fake service
                  // listens. The fixed credential is searched for in an answer later on, where it
                  // must not appear.
                  s.cloud = cloud::CloudClient::from_parts(
                      s.db, cloud::cloud_agent({.loopback_http = true}), service.base_url(), "1.1.1",
                      [] { return std::optional<std::string>("credential-on-loopback"); });
                }};
  std::int64_t owner_id = set_up();
  std::string owner = api.sign_in(owner_id);
  std::int64_t cashier_id = api.add_user("كاشير", false);
  std::string cashier = api.sign_in(cashier_id);

  std::int64_t set_up() {
    std::lock_guard l(api.state().db->mutex);
    testing::set_up_owner(api.db(), kOwnerSecret);
    // Makes sure that the single state row exists; if it is already there, the insert does
    // nothing.
    EXPECT_TRUE(api.db().exec("INSERT OR IGNORE INTO cloud_state (id) VALUES (1)"));
    return api.db().one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'").value().value();
  }
  std::string users() {
    std::lock_guard l(api.state().db->mutex);
    return api.db().one<std::string>("SELECT group_concat(id || ':' || name, ',') FROM users").value().value();
  }
  json secret(std::string_view password = kOwnerSecret) {
    return json{{"kind", "password"}, {"value", password}};
  }
  std::filesystem::path tmp() { return api.state().db->path.parent_path() / "backup-tmp"; }
  // Looks for files left by a download in the temporary folder. A folder that does not exist
  // counts as holding none.
  bool no_downloads() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp(), ec))
      if (e.path().filename().string().starts_with("cloud-")) return false;
    return true;
  }
};

TEST_F(OnlineCopies, BackUpUploadDownloadRestoreGivesTheDataBackAndEndsEverySession) {
  std::string before = users();
  auto run = api.send_as(owner, "POST", "/api/backup/run");
  ASSERT_EQ(run.status, 200) << run.body;
  auto sent = api.send_as(owner, "POST", "/api/backup/cloud/upload");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.body, R"({"message":"","result":"uploaded"})");
  api.add_user("بعد النسخة", false);
  ASSERT_NE(users(), before);

  auto seen = api.send_as(owner, "GET", "/api/backup/cloud");
  ASSERT_EQ(seen.status, 200) << seen.body;
  EXPECT_EQ(seen.body.rfind(R"({"health":{"delete_in_days":)", 0), 0u) << seen.body;
  auto state = json::parse(seen.body)["state"];
  ASSERT_EQ(state["snapshots"].size(), 1u);
  // Parsed objects keep their keys sorted, so this says that no key of a copy sorts before
  // chunk_bytes.
  EXPECT_EQ(state["snapshots"][0].begin().key(), "chunk_bytes");
  std::int64_t id = state["snapshots"][0]["id"];
  EXPECT_EQ(seen.body.find("credential-on-loopback"), std::string::npos);

  auto wrong = api.send_as(owner, "POST", "/api/backup/cloud/restore",
                           json{{"snapshot_id", id}, {"secret", secret("not the password")}}.dump());
  EXPECT_EQ(wrong.status, 422) << wrong.body;
  // The copy fetched for the failed attempt must be gone as well, not only the one of a successful
  // restore.
  EXPECT_TRUE(no_downloads());
  // The user added after the backup is still there, so the wrong password changed no data.
  EXPECT_NE(users(), before);

  auto restored = api.send_as(owner, "POST", "/api/backup/cloud/restore",
                              json{{"snapshot_id", id}, {"secret", secret()}}.dump());
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto r = json::parse(restored.body);
  // The name is built from the copy's id: id 1 gives cloud-1.vorlx.
  EXPECT_EQ(r["restored"]["file_name"], "cloud-" + std::to_string(id) + ".vorlx");
  EXPECT_EQ(r["safety"]["kind"], "safety");
  EXPECT_EQ(users(), before);
  EXPECT_TRUE(no_downloads());
  EXPECT_EQ(api.send_as(owner, "GET", "/api/backup/cloud").status, 401);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/backup/cloud").status, 401);
  // The restored data holds its online-copy row again.
  owner = api.sign_in(owner_id);
  // The restore replaced the whole database, and the online copies have to work again without a
  // new set-up.
  EXPECT_EQ(json::parse(api.send_as(owner, "GET", "/api/backup/cloud").body)["state"]["configured"], true);

  // A download lands in the backup folder as an ordinary backup.
  auto got = api.send_as(owner, "POST", "/api/backup/cloud/download", json{{"snapshot_id", id}}.dump());
  ASSERT_EQ(got.status, 200) << got.body;
  std::string name = json::parse(got.body)["file_name"];
  auto files = json::parse(api.send_as(owner, "GET", "/api/backup/files").body);
  EXPECT_TRUE(std::ranges::any_of(files, [&](const json& f) { return f["file_name"] == name; })) << files;
}

// Fixes the order of the checks for these routes: first the session (401), then the reading of the
// body (422), then the owner (403).
TEST_F(OnlineCopies, OnlyTheOwnerAndTheReaderComesFirst) {
  {
    std::lock_guard l(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec("INSERT INTO user_permission_overrides (user_id, permission, granted) "
                              "VALUES (?1, 'manage_settings', 1)",
                              cashier_id));
  }
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/backup/cloud"},
      {"POST", "/api/backup/cloud/refresh"},
      {"POST", "/api/backup/cloud/upload"},
      {"POST", "/api/backup/cloud/download"},
      {"POST", "/api/backup/cloud/restore"}};
  std::string restore_body = json{{"snapshot_id", 7}, {"secret", secret()}}.dump();
  for (auto [method, path] : routes) {
    SCOPED_TRACE(path);
    // The restore route needs a secret as well. Each body reads without error, so the 403 comes
    // from the owner check and not from the reader.
    std::string body = std::string(path).ends_with("restore") ? restore_body : R"({"snapshot_id":7})";
    bool get = std::string(method) == "GET";
    auto refused = api.send_as(cashier, method, path, get ? "" : body);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(api.send(method, path, get ? "" : "{not json").status, 401);
  }
  // None of the refused calls may have reached the service.
  EXPECT_TRUE(service.requests().empty());

  // The id must be a whole JSON number that fits 64 signed bits and is given once. Text, 7.0, null
  // and a repeated key fail, and so does 9223372036854775808, one above the largest value,
  // 9223372036854775807. An extra key is ignored and an array is read by position, so the last two
  // rows get past the reader and fail only because no copy 7 exists.
  struct Case {
    std::string body;
    int status;
  } bodies[] = {
      {R"({"snapshot_id":"7"})", 422},
      {R"({"snapshot_id":7.0})", 422},
      {R"({"snapshot_id":9223372036854775808})", 422},
      {R"({"snapshot_id":7,"snapshot_id":8})", 422},
      {R"({"snapshot_id":null})", 422},
      {R"({"snapshot_id":7,"note":"x"})", 404},
      {R"([7])", 404},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.body);
    // The reader answers a cashier before the owner check does.
    if (b.status == 422) { auto ra = api.send_as(cashier, "POST", "/api/backup/cloud/download", b.body); EXPECT_EQ(ra.status, 422) << ra.body; }
    auto a = api.send_as(owner, "POST", "/api/backup/cloud/download", b.body);
    EXPECT_EQ(a.status, b.status) << a.body;
    if (b.status == 404) {
      EXPECT_EQ(json::parse(a.body)["error"]["message"], "النسخة دي مش موجودة على الإنترنت.");
    }
  }
}

TEST_F(OnlineCopies, AServiceThatIsDownIsStateNotAnErrorForRefreshAndUpload) {
  // Gives the upload below a backup to send, so that its result speaks of the service and not of
  // having nothing to upload.
  auto run = api.send_as(owner, "POST", "/api/backup/run");
  ASSERT_EQ(run.status, 200);
  {
    // Held only while the switches are set. The service's own threads read them, and a request
    // sent under this lock could wait on it.
    std::lock_guard g(service.lock());
    service.switches().fail_prefix = "/v1/";
    service.switches().fail_status = 503;
  }
  auto refreshed = api.send_as(owner, "POST", "/api/backup/cloud/refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  // The failure is stored as part of the state and the request itself still succeeds, so the
  // screen can show it.
  EXPECT_EQ(json::parse(refreshed.body)["state"]["last_error_code"], "network");
  auto sent = api.send_as(owner, "POST", "/api/backup/cloud/upload");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(json::parse(sent.body)["result"], "network");
  auto down = api.send_as(owner, "POST", "/api/backup/cloud/download", R"({"snapshot_id":1})");
  EXPECT_EQ(down.status, 404) << down.body;  // the stored list is used: no copy there
}

}  // namespace
}  // namespace tarvo::api::backup_routes
