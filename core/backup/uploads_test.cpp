#include "core/backup/uploads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/backup/reader.h"
#include "testing/temp_dir.h"

namespace tarvo::backup {
namespace uploads_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Uploads : ::testing::Test {
  testing::TempDir data;
  PendingUploads pending;
  PendingUploads::Clock::time_point t0 = PendingUploads::Clock::now();

  // An upload by `user` at `at`: its file, as the store writes it.
  std::string upload(std::int64_t user, PendingUploads::Clock::time_point at, const std::string& id,
                     bool owner = false) {
    auto place = pending.reserve(data.path(), user, owner, at);
    EXPECT_TRUE(place);
    if (!place) return "";
    std::ofstream(*uploaded_file_path(data.path(), id)) << "x";
    pending.stored(*place, id, at);
    return id;
  }
  bool on_disk(const std::string& id) { return fs::exists(*uploaded_file_path(data.path(), id)); }
};

TEST_F(Uploads, AUsersNextUploadReplacesTheLastAndAThirdUserWaits) {
  auto a = upload(1, t0, "00000000000000a1");
  auto b = upload(2, t0, "00000000000000b2");
  auto a2 = upload(1, t0 + 1min, "00000000000000a3");
  EXPECT_FALSE(on_disk(a));
  EXPECT_TRUE(on_disk(b));
  EXPECT_TRUE(on_disk(a2));
  auto third = pending.reserve(data.path(), 3, false, t0 + 2min);
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().is(ErrorKind::Conflict));
  EXPECT_EQ(error::user_message(third.error()), std::string(kTooManyUploads));
  // A restore from one frees its place.
  pending.forget(b);
  EXPECT_TRUE(pending.reserve(data.path(), 3, false, t0 + 3min));
}

TEST_F(Uploads, OneUnusedForThirtyMinutesGoesAndUseKeepsItLonger) {
  auto a = upload(1, t0, "00000000000000a1");
  auto b = upload(2, t0, "00000000000000b2");
  pending.used(b, t0 + 20min);
  pending.sweep(data.path(), t0 + 30min - 1s);
  EXPECT_TRUE(on_disk(a));
  pending.sweep(data.path(), t0 + 30min);
  EXPECT_FALSE(on_disk(a));
  EXPECT_TRUE(on_disk(b));
  EXPECT_EQ(pending.pending(), 1u);
  // A full store makes room for a new one once the old waited long enough.
  upload(3, t0 + 31min, "00000000000000c3");
  EXPECT_TRUE(pending.reserve(data.path(), 4, false, t0 + 50min));
  EXPECT_FALSE(on_disk(b));
}

TEST_F(Uploads, ABodyStillArrivingHoldsItsPlaceAndIsNeverRemoved) {
  auto place = pending.reserve(data.path(), 1, false, t0);
  ASSERT_TRUE(place);
  auto b = upload(2, t0, "00000000000000b2");
  auto third = pending.reserve(data.path(), 3, false, t0 + 40min);
  ASSERT_TRUE(third);  // the stored one waited too long and went
  EXPECT_FALSE(on_disk(b));
  EXPECT_EQ(pending.pending(), 2u);
  // Two bodies arriving: nothing may go, however long they take.
  EXPECT_FALSE(pending.reserve(data.path(), 4, false, t0 + 80min));
  pending.release(*place);
  EXPECT_TRUE(pending.reserve(data.path(), 4, false, t0 + 80min));
}

// Two users granted the settings fill both places and keep them fresh; the
// owner, who alone may restore, still uploads: the oldest of theirs goes.
TEST_F(Uploads, TheOwnersUploadIsNeverRefusedTheOldestOfAnotherUserGivesWay) {
  auto b = upload(2, t0, "00000000000000b2");
  auto c = upload(3, t0 + 10min, "00000000000000c3");
  pending.used(b, t0 + 29min);
  auto mine = upload(1, t0 + 30min, "00000000000000a1", true);
  EXPECT_FALSE(on_disk(b));
  EXPECT_TRUE(on_disk(c));
  EXPECT_TRUE(on_disk(mine));
  EXPECT_EQ(pending.pending(), 2u);
  // The others stay bound by the count; the owner's next replaces the last.
  EXPECT_FALSE(pending.reserve(data.path(), 2, false, t0 + 31min));
  auto again = upload(1, t0 + 32min, "00000000000000a4", true);
  EXPECT_FALSE(on_disk(mine));
  EXPECT_TRUE(on_disk(c));
  EXPECT_TRUE(on_disk(again));

  // Two bodies of others still arriving are never cut: the owner's waits beside them.
  pending.forget(c);
  pending.forget(again);
  auto p2 = pending.reserve(data.path(), 2, false, t0 + 40min);
  auto p3 = pending.reserve(data.path(), 3, false, t0 + 40min);
  ASSERT_TRUE(p2 && p3);
  EXPECT_TRUE(pending.reserve(data.path(), 1, true, t0 + 41min));
  EXPECT_EQ(pending.pending(), 3u);
}

}  // namespace
}  // namespace tarvo::backup
