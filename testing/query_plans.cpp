/*
 * Collects the SQL a connection runs and picks out the plan lines that walk whole tables. Traced
 * gathers statement texts through SQLite's trace callback until take() hands them over. Each text
 * can then go to full_scans, which learns from table_names what the plan may call the big tables
 * and passes over scans through the given partial indexes.
 */
#include "testing/query_plans.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <utility>

namespace tarvo::testing {

Traced::Traced(Db& db) : db_(db) {
  // A connection has one trace callback, so this replaces one set earlier, and a later one would
  // replace this.
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, &Traced::on_stmt, this);
}

// The connection is opened without SQLite's own mutex: the trace is set and
// taken away under the lock every other user of it holds (a statistics
// refresh after a close runs on a thread of its own).
Traced::Traced(db::SharedDatabase& shared) : db_(shared.conn), shared_(&shared) {
  shared.readers.clear();
  shared.readers.set_on_open(
      [this](Db& reader) { sqlite3_trace_v2(reader.raw(), SQLITE_TRACE_STMT, &Traced::on_stmt, this); });
  std::lock_guard g(shared.mutex);
  sqlite3_trace_v2(db_.raw(), SQLITE_TRACE_STMT, &Traced::on_stmt, this);
}

Traced::~Traced() {
  if (!shared_) {
    sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr);
    return;
  }
  // The hook goes before the pool is emptied: the other way round, a reader opened in between
  // would keep a pointer to this object.
  shared_->readers.set_on_open({});
  shared_->readers.clear();
  std::lock_guard g(shared_->mutex);
  sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr);
}

std::set<std::string> Traced::take() {
  std::lock_guard g(m_);
  // Leaves an empty set behind, so each call returns what ran since the one before.
  return std::exchange(sql_, {});
}

int Traced::on_stmt(unsigned, void* self, void* stmt, void*) {
  auto* t = static_cast<Traced*>(self);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql) {
    // SQLite calls back on the thread running the statement, so several readers may insert at
    // once. The text has its parameters unexpanded: one statement run with ten different values is
    // a single entry.
    std::lock_guard g(t->m_);
    t->sql_.insert(sql);
  }
  return 0;
}

std::set<std::string> table_names(const std::string& sql, const std::set<std::string>& tables) {
  // Words that may follow a table name without being its alias; without them "FROM invoices WHERE"
  // would give the alias "WHERE". They are matched in lower case.
  static const std::set<std::string> kWords = {
      "where", "join", "on", "group", "order", "limit", "set", "values", "inner", "left",
      "cross", "using", "union", "select", "natural", "window", "having", "returning", "default",
      "indexed", "not"};
  std::string alternatives;
  for (const auto& t : tables) alternatives += (alternatives.empty() ? "" : "|") + t;
  // With "invoices" among the tables, "FROM invoices AS i" yields both "invoices" and "i".
  const std::regex table(R"(\b()" + alternatives + R"()\b(?:\s+(?:AS\s+)?([A-Za-z_]\w*))?)",
                         std::regex::icase);
  std::set<std::string> out;
  for (std::sregex_iterator it(sql.begin(), sql.end(), table), end; it != end; ++it) {
    out.insert((*it)[1].str());
    std::string alias = (*it)[2].str();
    std::string lower = alias;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!alias.empty() && !kWords.contains(lower)) out.insert(alias);
  }
  return out;
}

std::set<std::string> partial_indexes(Db& db) {
  std::set<std::string> out;
  // Indexes SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql, which LIKE does not
  // match.
  auto st = db.each("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql LIKE '% WHERE %'",
                    [&](const Stmt& s) { out.insert(s.text(0)); });
  EXPECT_TRUE(st);
  return out;
}

std::vector<std::string> full_scans(Db& db, const std::string& sql,
                                    const std::set<std::string>& tables,
                                    const std::set<std::string>& partial) {
  std::vector<std::string> out;
  const auto names = table_names(sql, tables);
  if (names.empty()) return out;
  // This asks for the plan without running the statement; column 3 holds the text of a plan line.
  auto st = db.each("EXPLAIN QUERY PLAN " + sql, [&](const Stmt& s) {
    const std::string detail = s.text(3);
    auto named = [&](std::string_view prefix) -> std::optional<std::string> {
      if (!detail.starts_with(prefix)) return std::nullopt;
      std::string rest = detail.substr(prefix.size());
      // A plan line names a table by its alias when it has one: "SCAN i USING INDEX x" gives "i",
      // which is why aliases are collected too.
      std::string name = rest.substr(0, rest.find(' '));
      if (!names.contains(name)) return std::nullopt;
      return rest;
    };
    if (named("BLOOM FILTER ON ")) {
      out.push_back(detail);
      return;
    }
    auto rest = named("SCAN ");
    if (!rest) return;
    if (rest->find("AUTOMATIC") == std::string::npos) {
      static const std::regex kIndex(R"(USING (?:COVERING )?INDEX (\w+))");
      std::smatch m;
      // A partial index holds part of the table, so walking it is accepted; a scan through a full
      // index still visits every row and is reported.
      if (std::regex_search(*rest, m, kIndex) && partial.contains(m[1].str())) return;
    }
    out.push_back(detail);
  });
  EXPECT_TRUE(st) << sql;
  return out;
}

}  // namespace tarvo::testing
