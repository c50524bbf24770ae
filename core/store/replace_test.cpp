#include "core/store/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace replace_test {

namespace fs = std::filesystem;

std::string bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void put(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

struct Folder : ::testing::Test {
  testing::TempDir dir;
  fs::path db = dir / "tarvo.db";
  Replacement r{db, dir / "work.db", dir / "tarvo.db.aside"};
  void SetUp() override {
    put(db, "current");
    put(dir / "tarvo.db-wal", "current wal");
    put(r.work, "restored");
  }
};

TEST_F(Folder, AReplacementKeepsTheCurrentFilesAndLeavesNoJournal) {
  ASSERT_TRUE(replace_database(r));
  EXPECT_EQ(bytes(db), "restored");
  EXPECT_FALSE(fs::exists(dir / "tarvo.db-wal"));  // never paired with the new file
  EXPECT_EQ(bytes(r.aside), "current");
  EXPECT_EQ(bytes(dir / "tarvo.db.aside-wal"), "current wal");
  EXPECT_FALSE(fs::exists(r.work));
  EXPECT_FALSE(fs::exists(dir / kReplaceJournal));
  EXPECT_EQ(*resume_replacement(dir.path()), Resumed::Nothing);

  // Undone after a failed open: the kept files come back by their names.
  ASSERT_TRUE(undo_replacement(r));
  EXPECT_EQ(bytes(db), "current");
  EXPECT_EQ(bytes(dir / "tarvo.db-wal"), "current wal");
  EXPECT_FALSE(fs::exists(r.aside));
}

TEST_F(Folder, ATakenSafetyNameIsNeverOverwrittenNorRemoved) {
  put(r.aside, "an earlier restore's");
  EXPECT_FALSE(replace_database(r));
  EXPECT_EQ(bytes(r.aside), "an earlier restore's");
  EXPECT_EQ(bytes(db), "current");
  EXPECT_FALSE(fs::exists(dir / kReplaceJournal));
}

// The states a kill can leave, as the journal and the files show them.
TEST_F(Folder, AStartUndoesWhatStoppedBeforeTheRenameAndFinishesWhatStoppedAfter) {
  put(dir / kReplaceJournal,
      R"({"work":")" + r.work.string() + R"(","aside":")" + r.aside.string() + R"("})");
  // Kept, companions removed, not renamed: the WAL comes back from its second name.
  ASSERT_EQ(::link(db.c_str(), r.aside.c_str()), 0);
  fs::rename(dir / "tarvo.db-wal", dir / "tarvo.db.aside-wal");
  EXPECT_EQ(*resume_replacement(dir.path()), Resumed::Undone);
  EXPECT_EQ(bytes(db), "current");
  EXPECT_EQ(bytes(dir / "tarvo.db-wal"), "current wal");
  EXPECT_FALSE(fs::exists(r.aside));
  EXPECT_FALSE(fs::exists(dir / "tarvo.db.aside-wal"));
  EXPECT_FALSE(fs::exists(r.work));
  EXPECT_FALSE(fs::exists(dir / kReplaceJournal));

  // Renamed: only the journal was left.
  put(r.aside, "current");
  put(db, "restored");
  fs::remove(dir / "tarvo.db-wal");
  put(dir / kReplaceJournal,
      R"({"work":")" + r.work.string() + R"(","aside":")" + r.aside.string() + R"("})");
  EXPECT_EQ(*resume_replacement(dir.path()), Resumed::Finished);
  EXPECT_EQ(bytes(db), "restored");
  EXPECT_EQ(bytes(r.aside), "current");
  EXPECT_FALSE(fs::exists(dir / kReplaceJournal));
}

// The program writes its journal whole by a rename: a file under the name
// that does not parse as one is not the program's, never acted on nor
// removed, and never stops the start.
TEST_F(Folder, AFileThatIsNoJournalUnderItsNameIsLoggedAndLeftAlone) {
  const std::string cases[] = {testing::garbage_bytes(3 * 1024), R"({"work": 5})", "{not json", R"({"work":"a"})", "[]", ""};
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 16));
    put(dir / kReplaceJournal, text);
    testing::LogCapture log(spdlog::level::warn);
    const auto resumed = resume_replacement(dir.path());
    ASSERT_TRUE(resumed) << error::diagnostic(resumed.error());
    EXPECT_EQ(*resumed, Resumed::Nothing);
    EXPECT_EQ(bytes(dir / kReplaceJournal), text);
    EXPECT_NE(log.text().find(std::string(kReplaceJournal)), std::string::npos) << log.text();
    EXPECT_EQ(bytes(db), "current");
    EXPECT_EQ(bytes(dir / "tarvo.db-wal"), "current wal");
    EXPECT_EQ(bytes(r.work), "restored");
    // Nor is it written over by the next replacement, which is refused.
    EXPECT_FALSE(replace_database(r));
    EXPECT_EQ(bytes(dir / kReplaceJournal), text);
    EXPECT_EQ(bytes(db), "current");
    EXPECT_EQ(bytes(r.work), "restored");
  }
}

// What no open can read, yet is no journal of the program's (a socket, a
// link to itself), is left alone and never stops the start.
TEST_F(Folder, WhatCannotBeOpenedUnderTheJournalsNameIsLeftAlone) {
  const fs::path jp = dir / kReplaceJournal;
  const auto socket_there = [&] { testing::leave_socket_name(jp); };
  const auto loop_there = [&] { fs::create_symlink(jp.filename(), jp); };
  for (const auto& make : {std::function<void()>(socket_there), std::function<void()>(loop_there)}) {
    make();
    const auto resumed = resume_replacement(dir.path());
    ASSERT_TRUE(resumed);
    EXPECT_EQ(*resumed, Resumed::Nothing);
    EXPECT_TRUE(fs::is_symlink(jp) || fs::is_socket(jp));
    EXPECT_EQ(bytes(db), "current");
    fs::remove(jp);
  }
}

}  // namespace
}  // namespace tarvo::db
