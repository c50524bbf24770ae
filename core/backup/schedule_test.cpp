/*
 * Checks when a local backup is due, how the interval setting is read, which health words are
 * reported, and which backup goes online next. The fixture gives each test a shop with an owner,
 * and the tests then write rows and settings directly and read the results back. Steps within a
 * test build on the rows left by earlier steps, so their order matters. Most tests place times
 * relative to the real clock, while the last one passes in a fixed time to hit exact edges.
 */
#include "core/backup/schedule.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/cloud_state.h"
#include "core/backup/health.h"
#include "core/base/time.h"
#include "core/people/backup_keys.h"
#include "core/shop/settings.h"
#include "testing/people.h"
#include "testing/shop.h"

namespace tarvo::backup {
namespace schedule_test {
namespace chr = std::chrono;

// Rounds down to the millisecond, so the result is never younger than asked. By the time it is
// read back it is at least that old, which lets a test use an inclusive limit such as 1800 seconds
// exactly. Cases just under a limit leave a minute to spare for a slow run.
std::string ago(std::int64_t seconds) {
  return time::format_timestamp(chr::floor<chr::milliseconds>(time::now_utc()) - chr::seconds(seconds));
}

struct BackupSchedule : ::testing::Test {
  testing::Shop shop;
  // Setting up the owner also leaves backups enabled: the first test finds one due with no runs
  // stored, and turns them off by emptying backup_keys.
  void SetUp() override { testing::set_up_owner(shop.db(), "ShopOwner#2026x"); }
  // Uses one time for both start and finish. The summary orders by id, so the row inserted last is
  // the newest run, whatever time it carries. A failed ASSERT here leaves only this helper, not
  // the calling test.
  void run(std::string_view kind, bool ok, const std::string& finished, std::string_view error = "") {
    ASSERT_TRUE(shop.db().exec(
        "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name, error) "
        "VALUES (?1, ?2, ?2, ?3, '/x', 'f.vorlx', ?4)",
        kind, finished, ok ? "ok" : "failed", error));
  }
  BackupSummary summary() { return *recent_summary(shop.db()); }
  std::string local_word() { return status_word(shop.db())->local; }
};

TEST_F(BackupSchedule, DueFollowsTheIntervalAndWaitsAfterAFailure) {
  EXPECT_TRUE(summary().due);  // enabled, never run
  ASSERT_TRUE(settings::put(shop.db(), "backup.interval_hours", "6"));
  // One minute short of the 6 hours just stored, so not due yet; the run at exactly 6 hours is.
  run("manual", true, ago(5 * 3600 + 59 * 60));
  EXPECT_FALSE(summary().due);
  run("manual", true, ago(6 * 3600));
  ASSERT_TRUE(shop.db().exec("DELETE FROM backups WHERE id = 1"));
  EXPECT_TRUE(summary().due);
  // The good run is still 6 hours old and overdue, but 600 seconds is less than the 1800-second
  // failure wait, which holds the next attempt back.
  run("interval", false, ago(600), "disk gone");
  auto s = summary();
  EXPECT_FALSE(s.due);
  ASSERT_TRUE(s.last_failed);
  EXPECT_EQ(s.last_failed->error, "disk gone");
  run("interval", false, ago(1800));
  EXPECT_TRUE(summary().due);
  // A newer safety copy never counts as the last good backup.
  run("safety", true, ago(1));
  // The safety row is newest and good, so last_failed is empty. The search for last_ok passes over
  // it and the two failed rows to reach the manual run.
  s = summary();
  EXPECT_FALSE(s.last_failed);
  EXPECT_EQ(s.last_ok->kind, BackupKind::Manual);
  // Backups off: never due.
  ASSERT_TRUE(shop.db().exec("DELETE FROM backup_keys"));
  EXPECT_FALSE(summary().due);
  EXPECT_EQ(local_word(), "not_enabled");
}

TEST_F(BackupSchedule, StoredIntervalReadsAndIsHeldToItsRange) {
  // The plus is stripped and "05" parses as 5. A leading space, letters and a number too big for
  // 64 bits fail to parse and give 4, while readable numbers out of range move to the nearer end,
  // 1 or 24.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"+05", 5}, {" 5", 4}, {"abc", 4}, {"0", 1}, {"-3", 1}, {"500", 24}, {"99999999999999999999", 4}};
  for (const auto& [text, hours] : cases) {
    ASSERT_TRUE(settings::put(shop.db(), "backup.interval_hours", text));
    EXPECT_EQ(*interval_hours(shop.db()), hours) << text;
  }
}

TEST_F(BackupSchedule, HealthWords) {
  EXPECT_EQ(local_word(), "none");
  // A minute under 24 hours still reads as ok; exactly 24 hours reads as stale.
  run("manual", true, ago(23 * 3600 + 59 * 60));
  EXPECT_EQ(local_word(), "ok");
  run("manual", true, ago(24 * 3600));
  EXPECT_EQ(local_word(), "stale");
  run("manual", true, "");
  EXPECT_EQ(local_word(), "stale");
  run("manual", false, ago(10), "full disk");
  auto h = *status_word(shop.db());
  EXPECT_EQ(h.local, "failed");
  EXPECT_EQ(h.last_failed_error, "full disk");
  // No online state row exists in this test, and the warning is raised even so.
  EXPECT_EQ(h.cloud, "not_configured");
  EXPECT_TRUE(h.cloud_warning);
  // A custom folder that is not there is reported even after a good run.
  ASSERT_TRUE(settings::put(shop.db(), "backup.folder", "/proc/tarvo-missing"));
  run("manual", true, ago(1));
  EXPECT_EQ(status_word(shop.db())->folder_unavailable, "/proc/tarvo-missing");
}

TEST_F(BackupSchedule, OnlineCopyStateAndWhatToUploadNext) {
  auto& db = shop.db();
  // Without a state row there is nothing to pick, even when forced. Creating the row moves the
  // status from NotConfigured to Never.
  EXPECT_EQ(cloud::status_word(db)->status, cloud::HealthStatus::NotConfigured);
  EXPECT_FALSE(*cloud::pick_backup_to_upload(db, true));
  ASSERT_TRUE(cloud::ensure_state_row_sql(db));
  EXPECT_EQ(cloud::status_word(db)->status, cloud::HealthStatus::Never);

  testing::TempDir dir;
  std::ofstream(dir / "new.vorlx") << "x";
  std::string finished = ago(60);
  // Both rows name the same file, so only the finish time tells them apart. The safety copy is
  // newer in id and time, yet the manual run from 60 seconds ago must be picked.
  ASSERT_TRUE(db.exec(
      "INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name) VALUES "
      "('manual', ?1, ?1, 'ok', ?2, 'new.vorlx'), ('safety', ?3, ?3, 'ok', ?2, 'new.vorlx')",
      finished, dir.path().string(), ago(1)));
  auto pick = *cloud::pick_backup_to_upload(db, false);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->path, dir / "new.vorlx");
  EXPECT_EQ(pick->finished_at, finished);

  ASSERT_TRUE(cloud::record_error(db, "network", "مفيش نت"));
  EXPECT_FALSE(*cloud::pick_backup_to_upload(db, false));  // 30 minutes after a failure
  EXPECT_TRUE(*cloud::pick_backup_to_upload(db, true));
  auto h = *cloud::status_word(db);
  EXPECT_EQ(h.status, cloud::HealthStatus::Failed);
  EXPECT_EQ(h.message, "مفيش نت");

  // Records the picked backup's own finish time as sent. That leaves nothing to upload even when
  // forced, and the success replaces the Failed status set above.
  ASSERT_TRUE(cloud::record_upload_ok(db, finished, "ab"));
  EXPECT_FALSE(*cloud::pick_backup_to_upload(db, true));  // already sent, even forced
  EXPECT_EQ(cloud::status_word(db)->status, cloud::HealthStatus::Ok);
  EXPECT_FALSE(cloud::status_word(db)->warning);

  // The text "false" does not switch online copies off; "0" does.
  ASSERT_TRUE(settings::put(db, "backup.cloud_enabled", "false"));
  EXPECT_EQ(cloud::status_word(db)->status, cloud::HealthStatus::Ok);
  ASSERT_TRUE(settings::put(db, "backup.cloud_enabled", "0"));
  EXPECT_EQ(cloud::status_word(db)->status, cloud::HealthStatus::Off);
  ASSERT_TRUE(settings::put(db, "backup.cloud_enabled", "1"));

  // Seconds since the epoch, 36 hours ahead. That is a day and a half, and the status below rounds
  // it up to 2 days.
  auto in_36h = chr::duration_cast<chr::seconds>(time::now_utc().time_since_epoch()).count() + 36 * 3600;
  cloud::StatusAnswer paused{.uploads_allowed = false, .code = "cloud_paused",
                             .message_ar = "الاشتراك واقف", .restore_until = in_36h,
                             .snapshots = {{1, 10, "aa", "manual", 5, 6, 7, 8}}};
  ASSERT_TRUE(cloud::record_status(db, paused));
  h = *cloud::status_word(db);
  EXPECT_EQ(h.status, cloud::HealthStatus::Paused);
  EXPECT_EQ(h.message, "الاشتراك واقف");
  EXPECT_EQ(h.delete_in_days, 2);
  auto state = *cloud::load_state(db);
  EXPECT_EQ(state.snapshots, paused.snapshots);
  // A time too large to represent must not make recording fail; it loads back as no date.
  paused.restore_until = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(cloud::record_status(db, paused));
  EXPECT_FALSE(cloud::load_state(db)->restore_until);

  // The stored list of copies: objects or arrays; anything else reads as none.
  EXPECT_EQ(cloud::read_snapshots(R"([[1,2,"s","k",3,4,5,6]])")->size(), 1u);
  // Complete except that "id" appears twice, which is enough to refuse the whole list. The next
  // two are refused for having seven values instead of eight, and for a fractional id.
  EXPECT_FALSE(cloud::read_snapshots(R"([{"id":1,"id":1,"size":2,"sha256":"s","kind":"k","created_at":3,"uploaded_at":4,"chunk_bytes":5,"chunks":6}])"));
  EXPECT_FALSE(cloud::read_snapshots(R"([[1,2,"s","k",3,4,5]])"));
  EXPECT_FALSE(cloud::read_snapshots(R"([[1.5,2,"s","k",3,4,5,6]])"));
}

}  // namespace
}  // namespace tarvo::backup

namespace tarvo::backup {
namespace schedule_test {

// The online rules on a clock of their own, at each edge: 20 hours after the
// last good upload, 30 minutes after the last failure, the warning 48 hours
// after the last good upload.
TEST_F(BackupSchedule, OnlineWaitsAndWarningFollowTheGivenClock) {
  auto& db = shop.db();
  ASSERT_TRUE(cloud::ensure_state_row_sql(db));
  testing::TempDir dir;
  std::ofstream(dir / "new.vorlx") << "x";
  ASSERT_TRUE(db.exec("INSERT INTO backups (kind, started_at, finished_at, status, folder, file_name) "
                      "VALUES ('manual', ?1, ?1, 'ok', ?2, 'new.vorlx')",
                      "2026-03-01T05:00:00.000Z", dir.path().string()));
  // 06:00 UTC, an hour after the stored backup finished. Passing this in as the current time makes
  // one-second edges exact.
  const auto t0 = chr::sys_days{chr::year{2026} / 3 / 1} + chr::hours(6);
  using chr::hours, chr::minutes, chr::seconds;
  // Ages are counted back from t0, and an empty one means it never happened. A negative age lies
  // in the future: minus one hour gives 07:00, and the wait still holds.
  struct Case {
    const char* what;
    std::optional<chr::system_clock::duration> ok_ago, error_ago;
    bool force, picked;
  } cases[] = {
      {"19:59:59 after a good upload", hours(20) - seconds(1), {}, false, false},
      {"20 hours after a good upload", hours(20), {}, false, true},
      {"forced within the 20 hours", minutes(1), {}, true, true},
      {"29:59 after a failure", {}, minutes(30) - seconds(1), false, false},
      {"30 minutes after a failure", {}, minutes(30), false, true},
      {"forced within the 30 minutes", {}, seconds(1), true, true},
      {"both waits over", hours(21), minutes(31), false, true},
      {"the failure is recent", hours(21), minutes(10), false, false},
      {"stored times from the future", -hours(1), -hours(1), false, false},
  };
  auto stamp = [&](std::optional<chr::system_clock::duration> a) -> std::optional<std::string> {
    if (!a) return std::nullopt;
    return time::format_timestamp(chr::floor<chr::milliseconds>(t0 - *a));
  };
  for (const auto& c : cases) {
    // Sets both times afresh, so no case depends on the one before. The sent backup is dated 2000,
    // so the 2026 one always counts as unsent and only the waits and the force flag decide.
    ASSERT_TRUE(db.exec("UPDATE cloud_state SET last_ok_at = ?1, last_ok_backup_at = "
                        "CASE WHEN ?1 IS NULL THEN NULL ELSE '2000-01-01T00:00:00.000Z' END, "
                        "last_error_at = ?2, last_error_code = '', last_error = '' WHERE id = 1",
                        stamp(c.ok_ago), stamp(c.error_ago)));
    // The outer check is that the call succeeded; has_value then tells whether a backup was
    // picked.
    auto pick = cloud::pick_backup_to_upload(db, c.force, t0);
    ASSERT_TRUE(pick) << c.what;
    EXPECT_EQ(pick->has_value(), c.picked) << c.what;
  }

  // With no good upload at all the warning is on. Otherwise it starts at exactly 48 hours, and one
  // second less keeps it off.
  struct Warn {
    std::optional<chr::system_clock::duration> ok_ago;
    bool warning;
  } warns[] = {{{}, true}, {hours(48) - seconds(1), false}, {hours(48), true}, {minutes(5), false}};
  for (const auto& w : warns) {
    ASSERT_TRUE(db.exec("UPDATE cloud_state SET last_ok_at = ?1, last_error_at = NULL WHERE id = 1",
                        stamp(w.ok_ago)));
    auto h = cloud::status_word(db, t0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->warning, w.warning) << (w.ok_ago ? chr::duration_cast<seconds>(*w.ok_ago).count() : -1);
  }
}

}  // namespace
}  // namespace tarvo::backup
