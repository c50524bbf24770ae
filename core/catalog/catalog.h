// core/catalog/catalog.h
//
// Brands and categories: two lists that work alike, selected by a kind.
// Entries are kept unique by the name key of their name (so spellings that
// differ only in hamza, ya or ta marbuta forms are the same entry), are
// created, renamed and deleted with manage_products, and are listed by
// everybody with their product counts. A rename rewrites the search text of
// the items under the entry; an entry with products cannot be deleted.
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::catalog {

enum class CatalogKind : std::uint8_t { Brand, Category };

struct CatalogEntry {
  std::int64_t id = 0;
  std::string name;
  std::int64_t product_count = 0;
  bool operator==(const CatalogEntry&) const = default;
};

// The kind's word in audit actions and entities: "brand" or "category".
std::string_view kind_word(CatalogKind kind);

// Every entry of the kind, ordered by name.
Result<std::vector<CatalogEntry>> list(Db& db, CatalogKind kind);
CatalogEntry read_entry_row(const Stmt& st);

Result<CatalogEntry> create(Db& db, const Actor& actor, CatalogKind kind, std::string_view name);
Status rename(Db& db, const Actor& actor, CatalogKind kind, std::int64_t id, std::string_view name);
// Refused with Conflict while products point to the entry.
Status delete_entry(Db& db, const Actor& actor, CatalogKind kind, std::int64_t id);

// The entry whose name key equals the key of `name`.
Result<std::optional<std::int64_t>> find_by_name(Db& db, CatalogKind kind, std::string_view name);

}  // namespace tarvo::catalog
