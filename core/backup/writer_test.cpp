// Sealing a backup into its folder: the ".partial" it is written under never
// outlives a seal that does not end in its rename.
#include "core/backup/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "testing/backup_header.h"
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

}  // namespace writer_test
}  // namespace tarvo::backup
