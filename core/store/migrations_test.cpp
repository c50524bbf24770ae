/*
 * Runs small hand-written migration lists, and the program's built-in list and open scripts,
 * against SQLite files on disk and checks what is left behind: schema version, tables, rows,
 * foreign-key setting and open transactions. The runner tests start from Bare, an empty configured
 * file, and pass their lists to migrations::apply. Other tests get a complete database from
 * db::open or a test shop and change it before running the scripts again. To compare whole
 * databases, schema_of takes a snapshot and differences turns two snapshots into readable lines.
 * No database is shared between tests, so they may run in any order.
 */
#include "core/store/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "testing/shop.h"
#include "testing/temp_dir.h"
#include "testing/till_shop.h"

namespace tarvo {
namespace migrations_test {

using migrations::Migration;

// Put in front of a script to make migrations::is_rebuild accept it. The marker stands on the
// second line, after a description, and both lines are SQL comments, so the header itself executes
// nothing.
constexpr std::string_view kRebuildHeader =
    "-- parents rebuild\n"
    "-- tarvo: rebuilds tables (runs with foreign keys off, checked before commit)\n";

// A connection on a new file, configured like the program's (foreign keys on)
// but not migrated.
struct Bare {
  // Declared before db because members are destroyed in reverse order: the connection goes first,
  // while its directory object still exists.
  testing::TempDir dir;
  Db db;
  Bare() {
    auto r = Db::open((dir / "t.db").string(),
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    // Throws because GoogleTest's ASSERT_ macros return from the function, which a constructor
    // does not allow; the test then fails with this exception.
    if (!r) throw std::runtime_error("open");
    db = std::move(*r);
    if (!db::configure(db)) throw std::runtime_error("configure");
  }
  // A query that yields no value gives -1, so an empty answer can't be mistaken for a count or
  // version of 0.
  std::int64_t i64(std::string_view sql) { return db.one<std::int64_t>(sql).value().value_or(-1); }
  // The name is pasted into the SQL, so it must not contain a quote. Any schema object of that
  // name counts, an index as well as a table.
  bool has_table(std::string_view name) {
    return i64(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") +
               std::string(name) + "'") == 1;
  }
};

// Child 10 refers to parent 1 and child 11 to parent 2, one child each, so a rebuild that loses
// one parent breaks exactly one reference.
const std::array<Migration, 3> kParentsChildren = {{
    {1, "parents", "CREATE TABLE parents (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"},
    {2, "children",
     "CREATE TABLE children (id INTEGER PRIMARY KEY,"
     " parent_id INTEGER NOT NULL REFERENCES parents(id));"},
    {3, "seed",
     "INSERT INTO parents (id, name) VALUES (1, 'a'), (2, 'b');"
     "INSERT INTO children (id, parent_id) VALUES (10, 1), (11, 2);"},
}};

// The seed of version 3 needs the tables of versions 1 and 2, so finding its two children also
// proves the order.
TEST(Migrations, NewDatabaseGetsEveryVersionInOrder) {
  Bare b;
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 3));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 3);
  EXPECT_EQ(b.i64("SELECT count(*) FROM children"), 2);
  EXPECT_FALSE(b.db.in_transaction());
}

TEST(Migrations, RunToStopsAtTheTargetAndLaterRunsContinue) {
  Bare b;
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 2));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 2);
  EXPECT_TRUE(b.has_table("children"));
  EXPECT_EQ(b.i64("SELECT count(*) FROM parents"), 0);
  // The whole list is passed again. Versions 1 and 2 have to be skipped by the stored version,
  // since their plain CREATE TABLE would fail on tables that exist.
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 3));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 3);
  EXPECT_EQ(b.i64("SELECT count(*) FROM parents"), 2);
}

// Version 2 fails at its third statement, after a table and a row were already made. Table two
// must vanish with it, while version 1, committed on its own, stays.
TEST(Migrations, FailingStatementRollsBackOnlyItsVersion) {
  Bare b;
  const std::array<Migration, 2> list = {{
      {1, "one", "CREATE TABLE one (x INTEGER);"},
      {2, "two", "CREATE TABLE two (x INTEGER); INSERT INTO two VALUES (1); INSERT INTO nowhere VALUES (1);"},
  }};
  auto st = migrations::apply(b.db, list, 2);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::Db));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 1);
  EXPECT_TRUE(b.has_table("one"));
  EXPECT_FALSE(b.has_table("two"));
  EXPECT_FALSE(b.db.in_transaction());
}

TEST(Migrations, NewerDatabaseIsRefusedUnchanged) {
  Bare b;
  // One past the latest is the smallest version that must be refused. The limit is the program's
  // own constant, not the target of 3 passed below, and the error carries both numbers.
  const std::int64_t newer = migrations::kLatestSchemaVersion + 1;
  ASSERT_TRUE(b.db.exec_script("PRAGMA user_version = " + std::to_string(newer)));
  auto st = migrations::apply(b.db, kParentsChildren, 3);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), CoreError::database_too_new(newer, migrations::kLatestSchemaVersion));
  EXPECT_EQ(b.i64("PRAGMA user_version"), newer);
  EXPECT_FALSE(b.has_table("parents"));
}

TEST(Migrations, RebuildRunsWithForeignKeysOffAndTurnsThemOnAgain) {
  Bare b;
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 3));
  // Dropping a referenced table is refused while foreign keys are on.
  std::string sql(kRebuildHeader);
  // The copy keeps the ids, and children still names its parent table "parents". Once the new
  // table takes that name, 10 -> 1 and 11 -> 2 resolve again.
  sql +=
      "CREATE TABLE parents_new (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT);"
      "INSERT INTO parents_new (id, name) SELECT id, name FROM parents;"
      "DROP TABLE parents;"
      "ALTER TABLE parents_new RENAME TO parents;";
  const std::array<Migration, 1> list = {{{4, "rebuild", sql}}};
  ASSERT_TRUE(migrations::is_rebuild(list[0]));
  auto st = migrations::apply(b.db, list, 4);
  ASSERT_TRUE(st) << error::diagnostic(st.error());
  EXPECT_EQ(b.i64("PRAGMA user_version"), 4);
  EXPECT_EQ(b.i64("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(b.i64("SELECT count(*) FROM parents"), 2);
  EXPECT_EQ(b.i64("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST(Migrations, RebuildThatBreaksReferencesIsRolledBack) {
  Bare b;
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 3));
  std::string sql(kRebuildHeader);
  // Only parent 1 is copied, so child 11 still points at parent 2. Nothing objects while the
  // script runs with foreign keys off; the check before commit finds that one reference.
  sql +=
      "CREATE TABLE parents_new (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
      "INSERT INTO parents_new (id, name) SELECT id, name FROM parents WHERE id = 1;"
      "DROP TABLE parents;"
      "ALTER TABLE parents_new RENAME TO parents;";
  const std::array<Migration, 1> list = {{{4, "rebuild", sql}}};
  auto st = migrations::apply(b.db, list, 4);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), CoreError::internal("migration 4 left 1 broken references"));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 3);
  EXPECT_EQ(b.i64("SELECT count(*) FROM parents"), 2);
  // The failure path has to restore the setting too, not just the successful one.
  EXPECT_EQ(b.i64("PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(b.db.in_transaction());
}

TEST(Migrations, ReferencesBrokenBeforeTheRebuildDoNotStopIt) {
  Bare b;
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 3));
  // A damaged file: one child already points at a missing parent.
  ASSERT_TRUE(b.db.exec_script("PRAGMA foreign_keys = OFF; INSERT INTO children VALUES (12, 99);"
                               "PRAGMA foreign_keys = ON;"));
  std::string clean(kRebuildHeader);
  clean +=
      "CREATE TABLE parents_new (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
      "INSERT INTO parents_new (id, name) SELECT id, name FROM parents;"
      "DROP TABLE parents;"
      "ALTER TABLE parents_new RENAME TO parents;";
  std::string breaking(kRebuildHeader);
  // Deleting parent 2 orphans child 11. With child 12 from before, two references are now broken,
  // but the error counts only the one this version added: 2 - 1 = 1.
  breaking += "DELETE FROM parents WHERE id = 2;";
  const std::array<Migration, 2> list = {{{4, "clean", clean}, {5, "breaking", breaking}}};
  auto st = migrations::apply(b.db, list, 5);
  ASSERT_FALSE(st);
  // The clean rebuild committed despite the old damage; the next one adds
  // a broken reference of its own and is refused.
  EXPECT_EQ(st.error(), CoreError::internal("migration 5 left 1 broken references"));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 4);
  // The one left is child 12 -> 99; the rollback of version 5 brought parent 2 back for child 11.
  EXPECT_EQ(b.i64("SELECT count(*) FROM pragma_foreign_key_check"), 1);
}

TEST(Migrations, ScriptsWithoutMarkerRunWithForeignKeysOn) {
  Bare b;
  ASSERT_TRUE(migrations::apply(b.db, kParentsChildren, 3));
  // Without the header the insert itself fails, as an SQLite foreign-key error, instead of being
  // counted as a broken reference before commit.
  const std::array<Migration, 1> list = {{{4, "orphan", "INSERT INTO children VALUES (20, 77);"}}};
  auto st = migrations::apply(b.db, list, 4);
  ASSERT_FALSE(st);
  EXPECT_TRUE(is_foreign_key_violation(st.error()));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 3);
}

TEST(Migrations, CommentOnlyScriptOnlyMovesTheVersion) {
  Bare b;
  // The list starts at 12 and the file is set to 11, so a list need not begin at version 1. The
  // script holds no statement to run, yet the version must still advance.
  const std::array<Migration, 1> list = {{{12, "", "-- nothing changes in this version\n"}}};
  ASSERT_TRUE(b.db.exec_script("PRAGMA user_version = 11"));
  ASSERT_TRUE(migrations::apply(b.db, list, 12));
  EXPECT_EQ(b.i64("PRAGMA user_version"), 12);
  EXPECT_EQ(b.i64("SELECT count(*) FROM sqlite_master"), 0);
}

TEST(Migrations, BuiltInListIsContiguousAndMarksOnlyTwentyEightToThirtyRebuilds) {
  const auto& list = migrations::all();
  std::int64_t expect = 1;
  for (const auto& m : list) {
    EXPECT_EQ(m.version, expect++) << m.name;
    // A new rebuild script outside this range fails here until the range is changed along with it.
    bool rebuild = m.version >= 28 && m.version <= 30;
    EXPECT_EQ(migrations::is_rebuild(m), rebuild) << m.version;
    // The runner owns the transaction and the foreign-key switch.
    EXPECT_EQ(m.sql.find("PRAGMA foreign_keys"), std::string_view::npos) << m.version;
    // These are plain text searches, so even a mention in a script's SQL comment fails.
    EXPECT_EQ(m.sql.find("SAVEPOINT"), std::string_view::npos) << m.version;
  }
  // With versions contiguous from 1, the size equals the last version. It may be lower than the
  // constant but not higher, or a migrated file would be refused as too new.
  EXPECT_LE(static_cast<std::int64_t>(list.size()), migrations::kLatestSchemaVersion);
}

TEST(Migrations, FreshShopIsMigratedAndSound) {
  testing::Shop shop;
  auto& db = shop.db();
  const auto& list = migrations::all();
  std::int64_t latest = list.empty() ? 0 : list.back().version;
  EXPECT_EQ(db.one<std::int64_t>("PRAGMA user_version").value(), latest);
  EXPECT_EQ(db.one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(db.one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(db.one<std::string>("PRAGMA integrity_check").value(), "ok");
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM pragma_foreign_key_check").value(), 0);
}

// The names of the indexes the open scripts create, read from the scripts.
std::vector<std::string> speed_index_names() {
  std::vector<std::string> names;
  // Finds only indexes written in this exact form, with single spaces and IF NOT EXISTS; the group
  // captures the name.
  std::regex create(R"(CREATE (?:UNIQUE )?INDEX IF NOT EXISTS (\w+))");
  for (const auto& script : migrations::open_scripts()) {
    // The regex iterator keeps pointing into this string, so the copy has to live as long as the
    // loop.
    std::string sql(script.sql);
    for (std::sregex_iterator it(sql.begin(), sql.end(), create), end; it != end; ++it) {
      names.push_back((*it)[1].str());
    }
  }
  return names;
}

TEST(Migrations, DatabaseAtLatestVersionWithoutTheSpeedIndexesGainsThemAtOpen) {
  testing::TempDir dir;
  auto names = speed_index_names();
  // With no names the loops below would check nothing and the test would pass.
  ASSERT_FALSE(names.empty());
  {
    // The inner block ends this connection before the file is opened again.
    auto first = db::open(dir / "tarvo.db", true);
    ASSERT_TRUE(first) << error::diagnostic(first.error());
    // As a database at the latest version made before these indexes existed.
    for (const auto& n : names) ASSERT_TRUE(first->db.exec_script("DROP INDEX " + n));
  }
  auto again = db::open(dir / "tarvo.db", false);
  ASSERT_TRUE(again) << error::diagnostic(again.error());
  for (const auto& n : names) {
    EXPECT_EQ(again->db
                  .one<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                                     "AND name = ?1",
                                     n)
                  .value(),
              1)
        << n;
  }
  // Opening again finds them all and changes nothing.
  auto third = db::open(dir / "tarvo.db", false);
  ASSERT_TRUE(third) << error::diagnostic(third.error());
}

TEST(Migrations, OldLedgerMarksAreReplacedAtOpenAndMarkEachSourceOnce) {
  testing::TempDir dir;
  {
    auto first = db::open(dir / "tarvo.db", true);
    ASSERT_TRUE(first) << error::diagnostic(first.error());
    // As a database whose triggers were written by the first form.
    ASSERT_TRUE(first->db.exec_script(
        "DROP TRIGGER ledger_mark_settings_update; "
        "CREATE TRIGGER ledger_dirty_settings_update AFTER UPDATE ON settings "
        "WHEN NEW.key = 'accounting.expense_map' BEGIN INSERT INTO ledger_dirty (source) "
        "SELECT 'family:expense' WHERE NOT EXISTS (SELECT 1 FROM ledger_dirty WHERE source = "
        "'family:expense'); END;"));
  }
  auto again = db::open(dir / "tarvo.db", false);
  ASSERT_TRUE(again) << error::diagnostic(again.error());
  Db& db = again->db;
  // Looks for the old form by name and by body, so an old trigger under a new name counts too. The
  // underscore is a LIKE wildcard, hence the escape.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                 "(name LIKE 'ledger\\_dirty\\_%' ESCAPE '\\' OR sql LIKE "
                                 "'%NOT EXISTS (SELECT 1 FROM ledger_dirty%')")
                .value(),
            0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                 "name = 'ledger_mark_settings_update'")
                .value(),
            1);
  // Starts from no marks, so what is found at the end comes from the writes below alone.
  ASSERT_TRUE(db.exec("DELETE FROM ledger_dirty"));
  for (const char* map : {"[]", "[1]", "[2]"}) {
    auto st = db.exec("INSERT INTO settings (key, value) VALUES ('accounting.expense_map', ?1) "
                      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                      map);
    ASSERT_TRUE(st) << error::diagnostic(st.error());
    // To the triggers a replace is an insert, while the upsert above updates a row that exists.
    // SQLite also applies the outer statement's conflict rule inside the triggers it fires, so OR
    // REPLACE reaches the mark's own insert.
    ASSERT_TRUE(db.exec("INSERT OR REPLACE INTO settings (key, value) VALUES "
                        "('accounting.expense_map', ?1)",
                        map));
  }
  // Six writes, two for each of three maps, must leave one mark; a second would show as
  // "family:expense,family:expense".
  EXPECT_EQ(db.one<std::string>("SELECT group_concat(source) FROM ledger_dirty").value(),
            "family:expense");
}

TEST(Migrations, NoVersionScriptCreatesASpeedIndex) {
  for (const auto& n : speed_index_names()) {
    for (const Migration& m : migrations::all()) {
      EXPECT_EQ(m.sql.find("INDEX " + n + " "), std::string_view::npos)
          << n << " is created by version " << m.version;
    }
  }
}

// A database's schema objects: each table, index and trigger by name with its
// table and SQL, and each table's indexes and triggers in the order they were
// made (SQLite fires a table's triggers by that order).
struct SchemaObjects {
  // Keyed by type and name, as in "table parents", so objects of different types stay apart.
  std::map<std::string, std::string> sql;
  // Keyed by type and table, as in "triggers on settings". A table with no index or trigger has no
  // entry.
  std::map<std::string, std::vector<std::string>> made;
};

// Names starting with sqlite_ are left out: SQLite makes those itself. The rowid order is what
// gives the lists in made their creation order.
SchemaObjects schema_of(Db& db) {
  SchemaObjects s;
  auto st = db.each(
      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('table', 'index', 'trigger') "
      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
      [&](const Stmt& r) {
        const std::string type = r.text(0), name = r.text(1), table = r.text(2);
        s.sql[type + " " + name] = table + ": " + r.opt_text(3).value_or("");
        if (type != "table") s.made[type + "s on " + table].push_back(name);
      });
  // EXPECT_ rather than ASSERT_, which can't be used in a function that returns a value. After a
  // failed query the snapshot holds just the rows read so far.
  EXPECT_TRUE(st);
  return s;
}

// What `got` lost, changed or gained against `want`, one line each.
std::vector<std::string> differences(const SchemaObjects& want, const SchemaObjects& got) {
  std::vector<std::string> out;
  for (const auto& [key, sql] : want.sql) {
    auto it = got.sql.find(key);
    if (it == got.sql.end()) {
      out.push_back("lost " + key);
    } else if (it->second != sql) {
      out.push_back("changed " + key);
    }
  }
  for (const auto& [key, sql] : got.sql) {
    if (!want.sql.contains(key)) out.push_back("gained " + key);
  }
  for (const auto& [key, names] : want.made) {
    auto it = got.made.find(key);
    // A key missing from got is passed over, since its objects are already reported as lost. A
    // lost or gained name also makes the two lists differ and so adds this line.
    if (it != got.made.end() && it->second != names) out.push_back("made in another order: " + key);
  }
  return out;
}

// The one script every open ran in the release the open scripts were split
// from, as it was released.
std::string released_open_script() {
  // Without the variable the path is taken from the working directory. A file that can't be opened
  // gives an empty string, which the caller must check.
  const char* src = std::getenv("TARVO_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(src ? src : ".") / "testing" / "released_open_script.sql");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Split by what each keeps, the open scripts make what the release's one
// script made: a database of that release and one made new hold the same
// tables, indexes and triggers, each table's made in the same order, and
// today's open of the release's database makes, drops and remakes nothing.
// A later change to what the scripts make fails here until the fixture takes
// the same change, so the fixture stays what every open makes, as one script.
TEST(Migrations, OpenScriptsMakeWhatTheReleasedScriptMade) {
  const std::string released = released_open_script();
  ASSERT_FALSE(released.empty()) << "testing/released_open_script.sql under TARVO_SOURCE_DIR";
  Bare old;
  ASSERT_TRUE(migrations::run_to(old.db, migrations::kLatestSchemaVersion));
  {
    auto tx = old.db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(old.db.exec_script(released));
    ASSERT_TRUE(tx->commit());
  }
  const SchemaObjects before = schema_of(old.db);
  // Guards against comparing near-empty snapshots. Entries are counted per type and table, so a
  // table with both indexes and triggers counts twice.
  ASSERT_GT(before.made.size(), 50u);

  Bare fresh;
  ASSERT_TRUE(migrations::run(fresh.db));
  // Compared with an empty list, not just tested for emptiness, so that a failure prints each
  // difference.
  EXPECT_EQ(differences(before, schema_of(fresh.db)), std::vector<std::string>{});

  // SQLite raises this counter at each schema change, so it also shows an object dropped and
  // remade with the same SQL, which the snapshots could miss.
  const std::int64_t version = old.i64("PRAGMA schema_version");
  ASSERT_TRUE(migrations::run(old.db));
  EXPECT_EQ(old.i64("PRAGMA schema_version"), version);
  EXPECT_EQ(differences(before, schema_of(old.db)), std::vector<std::string>{});
}

// Every open runs the scripts again over what they made and keep: over a
// shop that has sold, a second run writes no row and makes, drops or remakes
// nothing.
TEST(Migrations, OpenScriptsRunAgainChangeNothing) {
  testing::TillShop shop;
  shop.stocked("111", 2000, 5, 700);
  shop.sell(shop.admin(), {"111", "111"});
  Db& db = shop.db();
  // The sale must have left marks, so that the second run meets existing rows and not an empty
  // table.
  ASSERT_GT(shop.scalar("SELECT count(*) FROM ledger_dirty"), 0);
  const SchemaObjects schema = schema_of(db);
  const std::int64_t version = db.one<std::int64_t>("PRAGMA schema_version").value().value_or(-1);
  // Counts rows inserted, updated or deleted on this connection since it was opened, by triggers
  // too. An update that writes the same value still counts, so the scripts must not even touch a
  // row.
  const int changes = sqlite3_total_changes(db.raw());

  ASSERT_TRUE(migrations::run_open_scripts(db));
  EXPECT_EQ(sqlite3_total_changes(db.raw()), changes);
  EXPECT_EQ(db.one<std::int64_t>("PRAGMA schema_version").value().value_or(-1), version);
  EXPECT_EQ(differences(schema, schema_of(db)), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvo
