// core/store/read_around.h
//
// Reads, on a reader before a write takes the shared mutex, the pages of an
// index the write will need: the leaf a new entry lands in and, since an
// insert into a full leaf splits it with its siblings (up to two on one
// side) and reads them all, the leaves on either side. A seek to the key
// alone reads only the first. Reads only; any connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::db {

// An index and the columns it orders by, in order; `leaf_entries` is the
// most entries one of its leaves holds (its rows' size on a page of 4 KiB);
// `where`, a partial index's condition.
struct IndexAround {
  std::string_view table;
  std::string_view index;
  std::string_view columns;  // "variant_id, at"
  std::int64_t leaf_entries;
  std::string_view where = {};
};

// A tree's newest entries, backwards from its end in the index's order:
// where an entry keyed by a time or a growing number lands, the leaves a
// split there reads and the interior pages above them. A table's newest
// rows by rowid when `index` is empty; the count to read is bound as ?1.
std::string newest_sql(const IndexAround& ix);

// The two walks' statements: the entries up to the key, backwards, and
// those after it; `keys` key values bound first, the count to read last.
std::string around_below_sql(const IndexAround& ix, int keys);
std::string around_above_sql(const IndexAround& ix, int keys);

// The statements that seek the entries one row of `table` (its rowid bound
// as ?1) has in the table and in each of its indexes whose keys are
// columns (one on an expression is left out; so is a table without rowid):
// the leaves an update of the row rewrites, and those a new row keyed as
// it is lands in. Made from `db`'s schema, once for each schema.
Result<std::vector<std::string>> row_entries_sql(Db& db, std::string_view table);

// The entries at and before `key` (the columns' first values) and after it,
// each way the rest of a leaf and two leaves more.
template <class... K>
Status read_around(Db& db, const IndexAround& ix, const K&... key) {
  const std::int64_t n = 3 * ix.leaf_entries;
  TRY(db.one<std::int64_t>(around_below_sql(ix, sizeof...(K)), key..., n));
  TRY(db.one<std::int64_t>(around_above_sql(ix, sizeof...(K)), key..., n));
  return {};
}

}  // namespace tarvo::db
