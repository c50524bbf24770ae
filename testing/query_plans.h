// testing/query_plans.h
//
// The statements a connection runs, recorded, and the lines of their plans
// that walk a whole big table: for the tests that hold reads to their
// indexes whatever the planner's statistics say.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/store/sqlite.h"

namespace tarvo::testing {

// Records the text of every statement the connection runs while it lives;
// given the shared database, also what its pooled readers run (the pool is
// emptied at both ends so every reader opens traced and none outlives it).
// A connection another thread may use takes the shared form.
class Traced {
 public:
  explicit Traced(Db& db);
  explicit Traced(db::SharedDatabase& shared);
  ~Traced();
  Traced(const Traced&) = delete;
  Traced& operator=(const Traced&) = delete;
  std::set<std::string> take();

 private:
  static int on_stmt(unsigned, void* self, void* stmt, void*);
  Db& db_;
  db::SharedDatabase* shared_ = nullptr;
  std::mutex m_;
  std::set<std::string> sql_;
};

// The names (and aliases) a statement gives any of the tables.
std::set<std::string> table_names(const std::string& sql, const std::set<std::string>& tables);

// The indexes holding only the rows of a condition.
std::set<std::string> partial_indexes(Db& db);

// The plan lines of the statement that scan one of the tables other than
// through a partial index, build a Bloom filter over one (a whole pass
// over it) or an automatic index on one.
std::vector<std::string> full_scans(Db& db, const std::string& sql,
                                    const std::set<std::string>& tables,
                                    const std::set<std::string>& partial);

}  // namespace tarvo::testing
