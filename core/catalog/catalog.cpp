/*
 * Manages brands and categories through one set of functions, with info turning the kind into the
 * table, column and wording each needs. Changes check the permission first, then the input or the
 * entry's use, and only then open a transaction that holds both the change and its audit record.
 * Names are compared through text::name_key, so create, rename and find_by_name agree on what
 * counts as the same name.
 */
#include "core/catalog/catalog.h"

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::catalog {

namespace {

// Table, product column and message label come from the kind only, never
// from input.
struct KindInfo {
  // The table and column names are joined into the SQL text, since SQL parameters can stand for
  // values but not for identifiers.
  std::string_view table;
  std::string_view column;
  std::string_view label;
  // Names the entity in the audit record and prefixes its action, as in "brand.create".
  std::string_view word;
  // Tells products::refresh_search_text which kind of entry was renamed.
  products::SearchScope scope;
};

KindInfo info(CatalogKind kind) {
  if (kind == CatalogKind::Brand)
    return {"brands", "brand_id", "الماركة", "brand", products::SearchScope::Brand};
  return {"categories", "category_id", "الفئة", "category", products::SearchScope::Category};
}

Result<std::string> checked_name(const KindInfo& k, std::string_view typed) {
  // Cleaning comes before the checks, so emptiness and length are judged on the name that will be
  // stored.
  std::string name = text::clean_name(typed);
  if (name.empty())
    return fail(error::validation_field("name", "اكتب اسم " + std::string(k.label) + "."));
  // Counts code points, not bytes: 60 Arabic letters take 120 bytes in UTF-8 and still fit.
  if (text::code_points(name) > 60)
    return fail(error::validation_field_str("name", "الاسم طويل أوي. خليه 60 حرف أو أقل."));
  return name;
}

struct Found {
  std::int64_t id;
  std::string name;
};

// Looks up by key and also returns the stored name, so the duplicate message shows the existing
// spelling, which may differ from what was typed.
Result<std::optional<Found>> lookup_key(Db& db, const KindInfo& k, const std::string& key) {
  TRY(Stmt st, db.prepare("SELECT id, name FROM " + std::string(k.table) + " WHERE name_key = ?1"));
  TRY(st.bind(key));
  TRY(bool row, st.next());
  if (!row) return std::optional<Found>();
  return std::optional<Found>(Found{st.i64(0), st.text(1)});
}

CoreError exists_error(const KindInfo& k, const std::string& stored) {
  return error::validation_field(
      "name", std::string(k.label) + " \"" + stored + "\" موجودة بالفعل.");
}

CoreError missing_error(const KindInfo& k) {
  return CoreError::not_found(std::string(k.label) + " دي مش موجودة.");
}

}  // namespace

std::string_view kind_word(CatalogKind kind) { return info(kind).word; }

// Expects id, name and product count in that order, as the SELECT in list supplies them.
CatalogEntry read_entry_row(const Stmt& st) { return {st.i64(0), st.text(1), st.i64(2)}; }

Result<std::vector<CatalogEntry>> list(Db& db, CatalogKind kind) {
  const KindInfo k = info(kind);
  std::vector<CatalogEntry> out;
  // The count is a subquery, so an entry with no products is still listed, with 0.
  TRY(db.each("SELECT t.id, t.name, (SELECT count(*) FROM products p WHERE p." +
                  std::string(k.column) + " = t.id) FROM " + std::string(k.table) +
                  " t ORDER BY t.name",
              [&](const Stmt& st) { out.push_back(read_entry_row(st)); }));
  return out;
}

Result<CatalogEntry> create(Db& db, const Actor& actor, CatalogKind kind, std::string_view typed) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  const KindInfo k = info(kind);
  TRY(std::string name, checked_name(k, typed));
  const std::string key = text::name_key(name);
  TRY(auto existing, lookup_key(db, k, key));
  if (existing) return fail(exists_error(k, existing->name));
  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO " + std::string(k.table) +
                  " (name, name_key, created_at) VALUES (?1, ?2, ?3)",
              name, key, time::now_rfc3339()));
  // Taken before audit::record, so a row inserted by that call cannot change the id reported.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, std::string(k.word) + ".create", k.word, std::to_string(id),
                    nlohmann::json{{"name", name}}));
  TRY(tx.commit());
  // The count is 0 because no product can refer to an id that was just created.
  return CatalogEntry{id, name, 0};
}

Status rename(Db& db, const Actor& actor, CatalogKind kind, std::int64_t id,
              std::string_view typed) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  const KindInfo k = info(kind);
  TRY(std::string name, checked_name(k, typed));
  const std::string key = text::name_key(name);
  TRY(auto existing, lookup_key(db, k, key));
  // A match on the entry itself is allowed, so its spelling can change even when the key stays the
  // same.
  if (existing && existing->id != id) return fail(exists_error(k, existing->name));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE " + std::string(k.table) + " SET name = ?1, name_key = ?2 WHERE id = ?3",
              name, key, id));
  // SQLite counts matched rows even when the values are unchanged, so 0 means the id does not
  // exist. Returning here skips the commit.
  if (db.changes() == 0) return fail(missing_error(k));
  // Runs after the UPDATE and inside the same transaction, so the new name and the products'
  // search text are committed together.
  TRY(products::refresh_search_text(db, k.scope, id));
  TRY(audit::record(db, actor, std::string(k.word) + ".rename", k.word, std::to_string(id),
                    nlohmann::json{{"name", name}}));
  return tx.commit();
}

Status delete_entry(Db& db, const Actor& actor, CatalogKind kind, std::int64_t id) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  const KindInfo k = info(kind);
  TRY(auto count, db.one<std::int64_t>(
                      "SELECT count(*) FROM products WHERE " + std::string(k.column) + " = ?1", id));
  // A missing count is treated as 0, so *count in the message is read only when a value is
  // present.
  if (count.value_or(0) > 0)
    return fail(CoreError::conflict(std::string(k.label) + " دي عليها " +
                                    std::to_string(*count) + " منتج. انقل المنتجات لـ" +
                                    std::string(k.label) + " تانية الأول وبعدين امسحها."));
  if (kind == CatalogKind::Category) {
    // A count keeps pointing at the category it covered; removing it would
    // leave the count's record without its scope.
    TRY(auto counts, db.one<std::int64_t>(
                         "SELECT count(*) FROM stock_counts WHERE category_id = ?1", id));
    if (counts.value_or(0) > 0)
      return fail(CoreError::conflict(
          "الفئة دي عليها جرد متسجل، فمينفعش تتمسح. ممكن تغيّر اسمها بدل ما تمسحها."));
  }
  TRY(auto tx, db.begin());
  TRY(db.exec("DELETE FROM " + std::string(k.table) + " WHERE id = ?1", id));
  // An unknown id passes the usage checks above with counts of 0 and is caught here, before an
  // audit record is written.
  if (db.changes() == 0) return fail(missing_error(k));
  TRY(audit::record(db, actor, std::string(k.word) + ".delete", k.word, std::to_string(id),
                    nlohmann::json::object()));
  return tx.commit();
}

Result<std::optional<std::int64_t>> find_by_name(Db& db, CatalogKind kind, std::string_view name) {
  // The name goes straight to name_key without the checks of checked_name. No match is an empty
  // optional, not an error, so the caller decides what absence means.
  TRY(auto found, lookup_key(db, info(kind), text::name_key(name)));
  if (!found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(found->id);
}

}  // namespace tarvo::catalog
