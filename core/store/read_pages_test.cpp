// A tree's pages from its inner pages alone: every page SQLite's own walk
// of the tree (dbstat) finds, the leaves in the order it walks them, for a
// table, an index and a table without rowid, three levels deep and one,
// alone and several trees at once.
// A new entry's pages read ahead: exactly those its insert reads.
// The file read in its order on a slow disk: its parts shrink, and of a
// part only the runs the system's cache lacks are read, one read a run.
#include "core/store/read_pages.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/disk_seam.h"
#include "core/store/kept_pages.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"
#include "testing/cache_drop.h"
#include "testing/temp_dir.h"

namespace tarvo::db {
namespace {

// Empties the system's cache of `file` (read through `db`) until none of it
// is left: a read ahead may still be in flight after one drop. False when
// the cache keeps some, or the drop failed.
bool drop_until_out_of_cache(Db& db, const std::filesystem::path& file) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  for (int drops = 0; pages_in_system_cache(db.raw(), 0, size).value_or(0) > 0; ++drops)
    if (drops >= 1000 || !testing::drop_cache_once(testing::database_files(file))) return false;
  return true;
}

TEST(TreePages, TheInnerPagesNameEveryPageOfTheTreeAndItsLeavesInTheirOrder) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  // Keys inserted out of their order, so the leaves' order is not the file's.
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT NOT NULL, note TEXT);"
      "CREATE INDEX items_code ON items (code);"
      "CREATE TABLE kept (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
      "CREATE TABLE few (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO few (v) VALUES ('one');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
      "INSERT INTO items SELECT i, printf('%08d', (i * 7919) % 30011), printf('%0300d', i) FROM n;"
      "INSERT INTO kept SELECT code, id FROM items;"
      "PRAGMA wal_checkpoint(TRUNCATE);"));
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  // The trees of different depths at once, a name that is no tree among
  // them: each its own list, as alone.
  const std::vector<std::string> trees = {"items", "items_code", "no_such_tree", "kept", "few"};
  const auto together = trees_pages(*reader, trees);
  ASSERT_EQ(together.size(), trees.size());
  for (std::size_t t = 0; t < trees.size(); ++t) {
    const std::string& tree = trees[t];
    SCOPED_TRACE(tree);
    EXPECT_EQ(together[t], tree_pages(*reader, tree));
    if (tree == "no_such_tree") continue;
    std::vector<std::uint32_t> all, leaves;
    ASSERT_TRUE(reader->each("SELECT pageno, pagetype FROM dbstat WHERE name = ?1 ORDER BY path",
                             [&](const Stmt& st) {
                               if (st.text(1) == "overflow") return;
                               all.push_back(static_cast<std::uint32_t>(st.i64(0)));
                               if (st.text(1) == "leaf") leaves.push_back(all.back());
                             },
                             tree));
    const auto pages = tree_pages(*reader, tree);
    ASSERT_EQ(pages.size(), all.size());
    // The leaves last, as the walk reads them; the inner pages before.
    const std::vector<std::uint32_t> tail(pages.end() - static_cast<std::ptrdiff_t>(leaves.size()), pages.end());
    EXPECT_EQ(tail, leaves);
    auto sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(sorted, all);
  }
  // A name that is no tree: nothing.
  EXPECT_TRUE(tree_pages(*reader, "no_such_tree").empty());
}

// Indexes built whole after their rows (as a migration or a restore leaves
// them: leaves full but the last), and one kind's entries thinned out. A
// new entry's reads ahead on a reader leave its insert nothing to read from
// the disk (a full leaf's split reads its siblings too) and read no other
// leaf: a walk of the entries around the key read seven of each tree, one
// by one. Asked under the mutex, the siblings a full leaf's split reads
// are told from the system's cache or not at all.
TEST(NewEntries, TheirReadsAheadAreTheLeavesTheInsertReadsAndNoOthers) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE items (id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, at INTEGER NOT NULL, code TEXT NOT NULL, "
      "side TEXT NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
      "INSERT INTO items SELECT i, i % 300, i, printf('%08x', (i * 2654435761) % 4294967296), "
      "CASE i % 2 WHEN 0 THEN 'left' ELSE 'right' END FROM n;"
      "CREATE INDEX items_kind ON items (kind, at);"
      "CREATE UNIQUE INDEX items_code ON items (code);"
      "CREATE UNIQUE INDEX items_side ON items (side, code);"
      "DELETE FROM items WHERE kind = 150 AND id % 4 <> 0;"
      "PRAGMA wal_checkpoint(TRUNCATE);"));
  ASSERT_TRUE(cache_only_reads_work(db.raw()));
  static constexpr IndexAround kKinds{"items", "items_kind", "kind, at", 400};
  static constexpr IndexAround kCodes{"items", "items_code", "code", 250};
  static constexpr IndexAround kSides{"items", "items_side", "side, code", 200};
  struct Case {
    const char* what;
    const IndexAround* ix;
    std::vector<FirstKey> keys;
    std::size_t leaves;  // of its tree read: 3 where the leaf is full
  };
  const std::vector<Case> cases = {
      {"a full leaf inside its parent's children", &kKinds, {std::int64_t{77}}, 3},
      {"the first leaf: its split takes the two after it", &kKinds, {std::int64_t{0}}, 3},
      {"the last leaf, with room: itself alone", &kKinds, {std::int64_t{299}}, 1},
      {"a leaf with room: itself alone", &kKinds, {std::int64_t{150}}, 1},
      {"text, where the value itself goes", &kCodes, {std::string("7fffffff0")}, 3},
      // Not after every entry of its first column's value: amid them.
      {"two columns, where both values go", &kSides, {std::string("left"), std::string("7fffffff0")}, 3},
  };
  const std::vector<std::string> trees = {"items_kind", "items_code", "items_side"};
  auto tree_of = [](const IndexAround* ix) { return std::string(ix->index); };
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  // Its seeks read their pages alone, none of the system's read-ahead.
  auto seeker = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(seeker);
  ASSERT_TRUE(seeker->one<std::int64_t>("SELECT count(*) FROM sqlite_schema"));
  ASSERT_TRUE(read_as_asked(seeker->raw()));
  std::int64_t next = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::vector<std::int64_t>> leaves;
    for (const std::string& tree : trees)
      ASSERT_TRUE(db.each("SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf'",
                          [&](const Stmt& st) { leaves[tree].push_back(st.i64(0)); }, tree));
    ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
    sqlite3_db_release_memory(db.raw());
    // The table's own end, where the row goes.
    ASSERT_TRUE(reader->one<std::int64_t>("SELECT max(id) FROM items"));
    const NewEntry e(c.ix, c.keys);
    // Under the mutex, nothing is read: the way down is not in the cache.
    EXPECT_EQ(new_entry_siblings(db, e), std::nullopt);
    // Once it is (a seek of the key), a full leaf's two siblings, not yet.
    if (c.keys.size() == 1) {
      std::visit([&](const auto& k) { ASSERT_TRUE(seeker->one<std::int64_t>(around_below_sql(*c.ix, 1), k, 1)); },
                 c.keys[0]);
    } else {
      ASSERT_TRUE(seeker->one<std::int64_t>(around_below_sql(*c.ix, 2), std::get<std::string>(c.keys[0]),
                                            std::get<std::string>(c.keys[1]), 1));
    }
    const auto missing = new_entry_siblings(db, e);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->size(), c.leaves - 1);
    // Taken as full (the WAL's copy may be), a leaf with room too.
    const auto as_full = new_entry_siblings(db, e, /*as_full=*/true);
    ASSERT_TRUE(as_full.has_value());
    EXPECT_EQ(as_full->size(), 2u);
    read_new_entries(*reader, {e});
    const auto siblings = new_entry_siblings(db, e);
    ASSERT_TRUE(siblings.has_value());
    EXPECT_TRUE(siblings->empty());
    auto cached = [&](const std::string& tree) {
      std::size_t n = 0;
      for (std::int64_t p : leaves[tree]) n += pages_in_system_cache(db.raw(), (p - 1) * 4096, 4096).value_or(-1) == 1;
      return n;
    };
    EXPECT_EQ(cached(tree_of(c.ix)), c.leaves);
    // Its insert finds every page it reads in the system's cache.
    // The other indexes read whole: their entries are not this case's.
    for (const std::string& other : trees) {
      if (other == tree_of(c.ix)) continue;
      const std::string all = other == "items_kind" ? "kind >= 0" : other == "items_code" ? "code >= ''" : "side >= ''";
      ASSERT_TRUE(reader->one<std::int64_t>("SELECT count(*) FROM items INDEXED BY " + other + " WHERE " + all));
    }
    sqlite3_db_release_memory(db.raw());
    // Rolled back: every case finds the trees as they were built.
    ASSERT_TRUE(db.exec_script("BEGIN"));
    {
      const std::string code = c.ix == &kCodes   ? std::get<std::string>(c.keys[0])
                               : c.ix == &kSides ? std::get<std::string>(c.keys[1])
                                                 : "zz" + std::to_string(next);
      const std::int64_t kind = c.ix == &kKinds ? std::get<std::int64_t>(c.keys[0]) : 0;
      const std::string side = c.ix == &kSides ? std::get<std::string>(c.keys[0]) : "zz";
      CacheOnlyReads only;
      auto in = db.exec("INSERT INTO items (id, kind, at, code, side) VALUES (?1, ?2, ?1, ?3, ?4)", next, kind, code,
                        side);
      EXPECT_TRUE(in) << error::diagnostic(in.error());
      EXPECT_FALSE(only.missed()) << only.misses() << " reads from the disk, the first page "
                                  << (only.missed_pages().empty() ? 0 : only.missed_pages().front());
    }
    ++next;
    ASSERT_TRUE(db.exec_script("ROLLBACK"));
  }

  // Siblings the connection keeps are read from memory: none asked for,
  // though the system's cache lost them.
  ASSERT_TRUE(pages_can_be_kept());
  const NewEntry e(&kKinds, std::int64_t{77});
  {
    KeepPages keep(db.raw(), 1);
    ASSERT_TRUE(db.one<std::int64_t>("SELECT count(*) FROM items INDEXED BY items_kind WHERE kind >= 0"));
  }
  // The scan's read ahead may still be in flight.
  ASSERT_TRUE(drop_until_out_of_cache(db, dir / "tarvo.db")) << "the system's cache keeps the file";
  ASSERT_TRUE(seeker->one<std::int64_t>(around_below_sql(kKinds, 1), std::int64_t{77}, 1));
  const auto kept = new_entry_siblings(db, e, /*as_full=*/true);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->empty());
  let_go_kept_before(db.raw(), 2);
  const auto let_go = new_entry_siblings(db, e, /*as_full=*/true);
  ASSERT_TRUE(let_go.has_value());
  EXPECT_EQ(let_go->size(), 2u);
}

// A full leaf under a full parent: the leaf's split gives the parent one
// more divider, and the parent splits in turn with the two beside it.
TEST(NewEntries, AFullLeafUnderAFullParentReadsTheParentsSiblingsToo) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  // Long keys, so that a page holds a few dozen: four levels. The index
  // built whole is packed, every page full but each level's last.
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE wide (id INTEGER PRIMARY KEY, w TEXT NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
      "INSERT INTO wide SELECT i, printf('%0150d', (i * 2654435761) % 4294967296) FROM n;"
      "CREATE INDEX wide_w ON wide (w);"
      "PRAGMA wal_checkpoint(TRUNCATE);"));
  ASSERT_TRUE(cache_only_reads_work(db.raw()));
  std::set<std::int64_t> index_pages;
  ASSERT_TRUE(db.each("SELECT pageno FROM dbstat WHERE name = 'wide_w'",
                      [&](const Stmt& st) { index_pages.insert(st.i64(0)); }));
  ASSERT_GE(db.one<std::int64_t>("SELECT max(length(path) - length(replace(path, '/', ''))) FROM dbstat "
                                 "WHERE name = 'wide_w'")
                .value()
                .value_or(0),
            3)
      << "the index is not four levels deep";
  static constexpr IndexAround kWide{"wide", "wide_w", "w", 25};
  // Amid the keys, away from every level's last page.
  const std::string key = std::string(140, '0') + "2147483648";
  ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  sqlite3_db_release_memory(db.raw());
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  // The table's own end, where the row goes.
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT max(id) FROM wide"));
  const NewEntry e(&kWide, key);
  read_new_entries(*reader, {e});
  ASSERT_TRUE(db.exec_script("BEGIN"));
  {
    CacheOnlyReads only;
    auto in = db.exec("INSERT INTO wide (id, w) VALUES (1000000, ?1)", key);
    std::string missed;
    for (std::uint32_t p : only.missed_pages())
      missed += std::to_string(p) + (index_pages.contains(p) ? " (the index's) " : " ");
    EXPECT_TRUE(in) << "read from the disk: " << missed;
  }
  // A refused read ends the transaction itself.
  (void)db.exec_script("ROLLBACK");

  // Under the mutex, once the way down is in the cache: the leaf's
  // siblings first, then, judged by them, the pages above.
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  ASSERT_TRUE(reader->one<std::int64_t>(around_below_sql(kWide, 1), key, 1));
  const auto siblings = new_entry_siblings(db, e);
  ASSERT_TRUE(siblings.has_value());
  EXPECT_FALSE(siblings->empty());
  read_pages(*reader, *siblings);
  const auto above = new_entry_siblings(db, e);
  ASSERT_TRUE(above.has_value());
  EXPECT_FALSE(above->empty());
  read_pages(*reader, *above);
  const auto none = new_entry_siblings(db, e);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A table of a row a leaf, each new row a new leaf and a divider of about 9
// bytes more above it (three levels), filled until the inner page above its
// last leaf has less than `below` bytes of room, each step aiming at `aim`.
constexpr const char* kLastInner =
    "SELECT unused FROM dbstat WHERE name = 'log' AND path = "
    "(SELECT max(path) FROM dbstat WHERE name = 'log' AND pagetype = 'internal' AND length(path) = 5)";
void log_with_last_inner_room(Db& db, std::int64_t below, std::int64_t aim) {
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE log (id INTEGER PRIMARY KEY, b BLOB NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO log SELECT i, randomblob(3000) FROM n;"));
  for (int tries = 0; tries < 50; ++tries) {
    const std::int64_t room = db.one<std::int64_t>(kLastInner).value().value_or(0);
    if (room < below) break;
    ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                        "INSERT INTO log (b) SELECT randomblob(3000) FROM n",
                        std::max<std::int64_t>((room - aim) / 9, 1)));
  }
}

// A table whose rows go at its end, the inner page above its last leaf
// full: the next row's new leaf gives that page a divider more, and its
// split reads the two inner pages before it. Those are read ahead.
TEST(EndSplits, ACascadingSplitAtATreesEndFindsItsPagesInTheCache) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  // Rows until the last inner page has no room for one more divider.
  log_with_last_inner_room(db, 9, 9);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_GT(db.one<std::int64_t>("SELECT count(*) FROM dbstat WHERE name = 'log' AND length(path) = 5 AND "
                                 "pagetype = 'internal'")
                .value()
                .value_or(0),
            2)
      << "the table is not three levels deep";
  ASSERT_LT(db.one<std::int64_t>(kLastInner).value().value_or(99), 9);
  ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "the way down alone");
    ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
    sqlite3_db_release_memory(db.raw());
    auto reader = open_reader(dir / "tarvo.db");
    ASSERT_TRUE(reader);
    // The way down to the newest row, as the end's read brings it.
    ASSERT_TRUE(reader->one<std::int64_t>("SELECT max(id) FROM log"));
    if (ahead) read_end_splits(*reader, {"log"});
    ASSERT_TRUE(db.exec_script("BEGIN"));
    std::int64_t missed = 0;
    {
      CacheOnlyReads only;
      (void)db.exec("INSERT INTO log (b) VALUES (randomblob(3000))");
      missed = only.misses();
    }
    (void)db.exec_script("ROLLBACK");
    if (ahead) EXPECT_EQ(missed, 0);
    else EXPECT_GT(missed, 0) << "the split read nothing beyond the way down";
  }
}

// The probe under the mutex at a tree's end: with the page above the last
// leaf short of full (room left, as the file's copy of it may show while
// the WAL's is full), it asks for nothing while the way down its right
// edge is not in the cache, then for the two inner pages before that page;
// read, the rows that fill it and the one whose split cascades read
// nothing from the file.
TEST(EndSplits, TheProbeAsksForAnEndsSplitPagesBeforeItsLastInnerPageIsFull) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  // Rows until the last inner page has room for about 20 dividers: more
  // than a full page's few, which the walk's read of the ends takes as room
  // enough.
  log_with_last_inner_room(db, 200, 180);
  if (::testing::Test::HasFatalFailure()) return;
  const std::int64_t room = db.one<std::int64_t>(kLastInner).value().value_or(0);
  ASSERT_GT(room, 9 * 8);
  ASSERT_LT(room, 200);
  ASSERT_TRUE(db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_TRUE(testing::drop_cache_once(testing::database_files(dir / "tarvo.db")));
  sqlite3_db_release_memory(db.raw());
  auto reader = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(reader);
  // Each read the page asked for alone, none of the system's read-ahead.
  ASSERT_TRUE(read_as_asked(reader->raw()));
  EXPECT_FALSE(end_split_siblings(db, "log").has_value());
  // The way down to the newest row, as the end's read brings it.
  ASSERT_TRUE(reader->one<std::int64_t>("SELECT max(id) FROM log"));
  const auto siblings = end_split_siblings(db, "log");
  ASSERT_TRUE(siblings.has_value());
  EXPECT_EQ(siblings->size(), 2u);
  read_pages(*reader, *siblings);
  const auto none = end_split_siblings(db, "log");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Rows until the last inner page splits with the two before it (they
  // share its cells: it has room again), a divider of 8 bytes each; its
  // room asked only after (dbstat reads every page).
  ASSERT_TRUE(db.exec_script("BEGIN"));
  std::int64_t missed = 0;
  for (std::int64_t n = 0; n < room / 8 + 3; ++n) {
    CacheOnlyReads only;
    (void)db.exec("INSERT INTO log (b) VALUES (randomblob(3000))");
    missed += only.misses();
  }
  EXPECT_GT(db.one<std::int64_t>(kLastInner).value().value_or(0), room) << "the last inner page did not split";
  (void)db.exec_script("ROLLBACK");
  EXPECT_EQ(missed, 0);
}

// Every read of the database file that reaches the system takes a part's
// bound or longer, as on a disk that reads a gap at a time.
class SlowReads : public DiskHook {
 public:
  SlowReads() { set_disk_hook(this); }
  ~SlowReads() { set_disk_hook(nullptr); }
  void opened(DiskFile&) override {}
  void deleted(std::string_view) override {}
  int call(DiskFile&, const DiskCall&, const MakeDiskCall& make) override { return make(); }
  int read(DiskFile& file, std::int64_t at, int n, const MakeDiskCall& make) override {
    if (!file.name.ends_with("tarvo.db")) return make();
    std::this_thread::sleep_for(kFileInOrderPartTook);
    std::lock_guard g(m);
    reads.emplace_back(at, n);
    if (cache_of) cached_then.push_back(pages_in_system_cache(cache_of, at, n).value_or(-1));
    return make();
  }
  std::mutex m;
  std::vector<std::pair<std::int64_t, int>> reads;
  // With a connection of the file: the pages of each read the system's
  // cache held as it was made.
  sqlite3* cache_of = nullptr;
  std::vector<std::int64_t> cached_then;
};

// A file of about 2.4 MB, none of it in the system's cache, and a reader of
// it that reads what it asks and no more.
struct ColdFile {
  ColdFile() {
    auto opened = open(dir / "tarvo.db", true);
    EXPECT_TRUE(opened);
    if (!opened) return;
    EXPECT_TRUE(opened->db.exec_script(
        "CREATE TABLE pad (id INTEGER PRIMARY KEY, b BLOB NOT NULL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO pad SELECT i, randomblob(3000) FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE);"));
    auto r = open_reader(dir / "tarvo.db");
    EXPECT_TRUE(r);
    if (!r) return;
    reader.emplace(std::move(*r));
    EXPECT_TRUE(read_as_asked(reader->raw()));
    size = static_cast<std::int64_t>(std::filesystem::file_size(dir / "tarvo.db"));
    cold = drop_until_out_of_cache(*reader, dir / "tarvo.db");
    EXPECT_TRUE(cold) << "the system's cache keeps the file";
  }
  testing::TempDir dir;
  std::optional<Db> reader;
  std::int64_t size = 0;
  bool cold = false;
};

// While the tills' parts come in after a start, a connection's reads of the
// database file bring in what they ask and no more: a table read in its
// order leaves the next table's pages, which the kernel's read-ahead would
// have read on into, out of the system's cache. A connection asked to read
// as asked keeps to it after that.
TEST(FileReads, WhileTheTillsPartsComeInAConnectionReadsWhatItAsks) {
  testing::TempDir dir;
  auto opened = open(dir / "tarvo.db", true);
  ASSERT_TRUE(opened);
  Db& db = opened->db;
  // A row a page: the leaves of "read" in the file's order, then those of
  // "after" right behind them.
  ASSERT_TRUE(db.exec_script(
      "CREATE TABLE read (id INTEGER PRIMARY KEY, b BLOB NOT NULL);"
      "CREATE TABLE after (id INTEGER PRIMARY KEY, b BLOB NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO read SELECT i, randomblob(3000) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO after SELECT i, randomblob(3000) FROM n;"
      // Each table's leaves together, one after the other (the schema's
      // freed pages took some).
      "VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"));
  auto page = [&](const char* end, const char* table) {
    return db.one<std::int64_t>(std::string("SELECT ") + end +
                                    "(pageno) FROM dbstat WHERE name = ?1 AND pagetype = 'leaf'",
                                table)
        .value()
        .value_or(-1);
  };
  const std::int64_t read_from = page("min", "read"), read_to = page("max", "read");
  const std::int64_t after_from = page("min", "after"), after_to = page("max", "after");
  ASSERT_GT(read_from, 0);
  ASSERT_LT(read_to, after_from);
  struct Parts {
    ~Parts() { read_till_parts(false); }
  } parts;
  read_till_parts(false);
  auto opened_before = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(opened_before);
  read_till_parts(true);
  auto opened_during = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(opened_during);
  auto kept_to_it = open_reader(dir / "tarvo.db");
  ASSERT_TRUE(kept_to_it);
  ASSERT_TRUE(read_as_asked(kept_to_it->raw()));
  const struct {
    const char* what;
    Db& reader;
    bool parts_on;
  } cases[] = {{"open before they began", *opened_before, true},
               {"opened while they come in", *opened_during, true},
               {"asked to read as asked, after they ended", *kept_to_it, false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    read_till_parts(t.parts_on);
    ASSERT_TRUE(drop_until_out_of_cache(t.reader, dir / "tarvo.db")) << "the system's cache keeps the file";
    ASSERT_EQ(t.reader.one<std::int64_t>("SELECT sum(length(b)) FROM read").value(), 600 * 3000);
    auto cached = [&](std::int64_t from, std::int64_t to) {
      return pages_in_system_cache(t.reader.raw(), (from - 1) * 4096, (to - from + 1) * 4096).value_or(-1);
    };
    EXPECT_EQ(cached(read_from, read_to), read_to - read_from + 1);
    EXPECT_EQ(cached(after_from, after_to), 0);
  }
}

// Each of the file's parts in its order is half the last, down to the
// least, and together they read the whole file once, in its order.
TEST(FileInOrder, OnASlowDiskItsPartsHalveDownToTheLeast) {
  ColdFile file;
  ASSERT_TRUE(file.cold);
  ASSERT_GT(file.size, 2 * kFileInOrderBytes);
  SlowReads slow;
  ASSERT_TRUE(read_file_in_order(*file.reader));
  std::lock_guard g(slow.m);
  std::int64_t at = 0, part = kFileInOrderBytes;
  for (const auto& [from, n] : slow.reads) {
    EXPECT_EQ(from, at);
    EXPECT_EQ(n, std::min(part, file.size - at)) << "the read at " << from;
    at += n;
    part = std::max(part / 2, kFileInOrderLeastBytes);
  }
  EXPECT_EQ(at, file.size);
  EXPECT_LT(slow.reads.back().second, kFileInOrderBytes);
}

// Pages here and there already in the system's cache (a till's working
// set): the disk is asked for each run between them, one read each, and
// for nothing the cache holds, as the backup's thread reads (its reads
// giving way to the tills), so no read queues several gaps at once.
TEST(FileInOrder, APartWithGapsIsReadARunAtATime) {
  ColdFile file;
  ASSERT_TRUE(file.cold);
  constexpr std::int64_t kPage = 4096;
  const std::int64_t pages = file.size / kPage;
  // Two pages side by side, single ones, the last page: gaps in the first
  // part and in later ones.
  std::vector<std::uint32_t> warm{3, 4, 9, 40, 41, 200, 257, 300, 511, static_cast<std::uint32_t>(pages)};
  read_pages_together(*file.reader, warm);
  std::vector<bool> cached(static_cast<std::size_t>(pages));
  for (std::int64_t p = 0; p < pages; ++p)
    cached[p] = pages_in_system_cache(file.reader->raw(), p * kPage, kPage).value_or(-1) == 1;
  for (std::uint32_t p : warm) ASSERT_TRUE(cached[p - 1]) << "page " << p << " was not read in";
  SlowReads slow;
  // Asked at each read: a page of the warm ones the system let go since
  // (a loaded machine short of memory) is rightly read again.
  slow.cache_of = file.reader->raw();
  {
    const BackgroundReads background;
    ASSERT_TRUE(read_file_in_order(*file.reader));
  }
  std::lock_guard g(slow.m);
  ASSERT_EQ(slow.cached_then.size(), slow.reads.size());
  std::vector<bool> read(static_cast<std::size_t>(pages));
  std::int64_t last_end = 0;
  for (std::size_t i = 0; i < slow.reads.size(); ++i) {
    const auto [from, n] = slow.reads[i];
    EXPECT_GE(from, last_end) << "a read out of the file's order at " << from;
    last_end = from + n;
    EXPECT_EQ(slow.cached_then[i], 0) << "the read at " << from << " of " << n << " bytes asks pages the cache holds";
    for (std::int64_t p = from / kPage; p < (from + n + kPage - 1) / kPage && p < pages; ++p) read[p] = true;
  }
  for (std::int64_t p = 0; p < pages; ++p)
    EXPECT_TRUE(cached[p] || read[p]) << "page " << p + 1 << " was left out";
}

}  // namespace
}  // namespace tarvo::db
