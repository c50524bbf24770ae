// Sealing a backup into its folder: the ".partial" it is written under never
// outlives a seal that does not end in its rename.
// A copy's check reads a cold copy in the file's order before its pages.
#include "core/backup/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/store/db.h"
#include "core/store/disk_seam.h"
#include "core/store/read_pages.h"
#include "testing/backup_header.h"
#include "testing/cache_drop.h"
#include "testing/temp_dir.h"

namespace tarvo::backup {
namespace writer_test {

namespace fs = std::filesystem;

struct WriterTest : ::testing::Test {
  testing::TempDir dir;
  fs::path snapshot = dir / "snapshot.db";
  fs::path folder = dir / "backups";
  Key32 backup_public = *x25519_public(Key32{7});

  void SetUp() override {
    std::ofstream(snapshot, std::ios::binary) << std::string(100'000, 'x');
    fs::create_directory(folder);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(WriterTest, ASealEndsUnderItsNameAndNothingElse) {
  auto key = write_sealed(snapshot, folder, "a.vorlx", testing::backup_header(100'000), backup_public);
  ASSERT_TRUE(key) << error::diagnostic(key.error());
  EXPECT_EQ(names(), std::vector<std::string>{"a.vorlx"});
}

// The rename over the final name fails (a folder stands there): the seal
// answers the write error and its ".partial" is gone with it.
TEST_F(WriterTest, AFailedRenameRemovesThePartialAndIsAnswered) {
  fs::create_directories(folder / "a.vorlx" / "in the way");
  auto key = write_sealed(snapshot, folder, "a.vorlx", testing::backup_header(100'000), backup_public);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().is(ErrorKind::Conflict)) << error::diagnostic(key.error());
  EXPECT_TRUE(error::user_message(key.error()).starts_with("مش قادرين نكتب النسخة في "))
      << error::user_message(key.error());
  EXPECT_EQ(names(), std::vector<std::string>{"a.vorlx"});
  EXPECT_TRUE(fs::is_directory(folder / "a.vorlx"));
}

// The reads of the copy that reach the system, in their order.
class CopyReads : public db::DiskHook {
 public:
  CopyReads() { db::set_disk_hook(this); }
  ~CopyReads() { db::set_disk_hook(nullptr); }
  void opened(db::DiskFile&) override {}
  void deleted(std::string_view) override {}
  int call(db::DiskFile&, const db::DiskCall&, const db::MakeDiskCall& make) override { return make(); }
  int read(db::DiskFile& file, std::int64_t at, int n, const db::MakeDiskCall& make) override {
    if (file.name.ends_with("copy.db")) {
      std::lock_guard g(m);
      reads.emplace_back(at, n);
    }
    return make();
  }
  std::mutex m;
  std::vector<std::pair<std::int64_t, int>> reads;
};

// A copy the system's cache lacks is read whole in the file's order, as
// asked, before the check reads its pages: the check's own page by page,
// left to the kernel, began a window of megabytes at each page it lacked.
TEST(CopyCheck, AColdCopyIsReadInTheFilesOrderBeforeItsPages) {
  testing::TempDir dir;
  const fs::path copy = dir / "copy.db";
  {
    auto opened = db::open(copy, true);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->db.exec_script(
        "CREATE TABLE pad (id INTEGER PRIMARY KEY, b BLOB NOT NULL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO pad SELECT i, randomblob(3000) FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;"));
  }
  const auto size = static_cast<std::int64_t>(fs::file_size(copy));
  ASSERT_GT(size, 2 * db::kFileInOrderBytes);
  {
    auto reader = db::open_reader(copy);
    ASSERT_TRUE(reader);
    for (int drops = 0; db::pages_in_system_cache(reader->raw(), 0, size).value_or(0) > 0; ++drops)
      ASSERT_TRUE(drops < 1000 && testing::drop_cache_once(testing::database_files(copy)))
          << "the system's cache keeps the copy";
  }

  CopyReads reads;
  auto checked = integrity_and_counts(copy);
  ASSERT_TRUE(checked) << error::diagnostic(checked.error());
  std::lock_guard g(reads.m);
  // After the header SQLite reads as it opens the file (the kernel may read
  // a few pages past it), runs of the file in its order to its end.
  std::size_t i = 0;
  while (i < reads.reads.size() && reads.reads[i].first + reads.reads[i].second <= 4096) ++i;
  std::int64_t at = 0;
  for (; i < reads.reads.size() && at < size; ++i) {
    const auto [from, n] = reads.reads[i];
    ASSERT_GE(from, at) << "a read out of the file's order before the whole file was read";
    ASSERT_GT(n, 4096) << "a page read alone at " << from;
    at = from + n;
  }
  EXPECT_EQ(at, size);
}

}  // namespace writer_test
}  // namespace tarvo::backup
