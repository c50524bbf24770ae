/*
 * Builds a throwaway shop on a real database file and writes rows straight into its tables with
 * SQL. The builders turn a failed statement into an exception naming the step and return the new
 * row's id, alone or inside an Actor, so one result feeds the next: category and brand into
 * variant, variant into product_of and raw_batch. Rows carry one fixed timestamp, so nothing here
 * depends on the clock.
 */
#include "testing/shop.h"

#include <stdexcept>

#include "core/base/text.h"
#include "core/catalog/products.h"

namespace tarvo::testing {

namespace {
db::Database open_fresh(const std::filesystem::path& path) {
  auto r = db::open(path, true);
  if (!r) throw std::runtime_error("test shop: " + error::diagnostic(r.error()));
  return std::move(*r);
}

void must(const Status& st, const char* what) {
  if (!st) throw std::runtime_error(std::string("test shop: ") + what + ": " +
                                    error::diagnostic(st.error()));
}

constexpr const char* kNow = "2026-01-01T00:00:00.000Z";
}  // namespace

// dir_ is declared before database_, so the folder exists when the file is opened and is removed
// only after the database object is gone.
Shop::Shop() : dir_(), database_(open_fresh(dir_ / "tarvo.db")) {}

Actor Shop::owner() {
  if (!owner_) {
    must(db().exec("INSERT INTO users (name, role, created_at) VALUES (?1, 'owner', ?2)",
                   "صاحب المحل", kNow),
         "owner");
    // Kept so that later calls return the same user instead of inserting another owner.
    owner_ = Actor{db().last_insert_rowid(), "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  }
  return *owner_;
}

Actor Shop::cashier(const std::string& name,
                    std::initializer_list<permissions::Permission> grants) {
  must(db().exec("INSERT INTO users (name, role, created_at) VALUES (?1, 'cashier', ?2)", name,
                 kNow),
       "cashier");
  Actor a{db().last_insert_rowid(), name, Role::Cashier, "الجهاز الرئيسي"};
  for (auto p : grants)
    must(db().exec("INSERT INTO user_permission_overrides (user_id, permission, granted) "
                   "VALUES (?1, ?2, 1)",
                   a.user_id, permissions::key(p)),
         "grant");
  return a;
}

std::int64_t Shop::category(const std::string& name) {
  must(db().exec("INSERT INTO categories (name, name_key, created_at) VALUES (?1, ?2, ?3)", name,
                 text::name_key(name), kNow),
       "category");
  return db().last_insert_rowid();
}

std::int64_t Shop::brand(const std::string& name) {
  must(db().exec("INSERT INTO brands (name, name_key, created_at) VALUES (?1, ?2, ?3)", name,
                 text::name_key(name), kNow),
       "brand");
  return db().last_insert_rowid();
}

std::int64_t Shop::variant(const VariantFields& s) {
  std::int64_t pid = 0;
  if (s.product_id) {
    pid = *s.product_id;
  } else {
    must(db().exec("INSERT INTO products (name, category_id, brand_id, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?4)",
                   s.product, s.category_id, s.brand_id, kNow),
         "product");
    pid = db().last_insert_rowid();
  }
  // Counts only the SKUs made here: the first is SKU-1, and a variant with its own SKU leaves the
  // counter alone.
  std::string sku = s.sku.empty() ? "SKU-" + std::to_string(++variants_made_) : s.sku;
  // A negative price_cost takes the cost, while 0 is stored as 0. on_hand goes in as given, with
  // no batch or movement written for it.
  must(db().exec("INSERT INTO variants (product_id, shade, size, sku, barcode, barcode_internal, "
                 "cost_piasters, price_piasters, price_cost_piasters, wholesale_piasters, "
                 "half_wholesale_piasters, min_stock, on_hand, active, cost_missing, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                 "?14, ?15, ?16, ?16)",
                 pid, s.shade, s.size, sku, s.barcode, s.barcode_internal, s.cost, s.price,
                 s.price_cost < 0 ? s.cost : s.price_cost, s.wholesale, s.half_wholesale,
                 s.min_stock, s.on_hand, s.active, s.cost_missing, kNow),
       "variant");
  // Read before the search text is refreshed, as any insert made there would change
  // last_insert_rowid.
  std::int64_t id = db().last_insert_rowid();
  must(products::refresh_search_text(db(), products::SearchScope::Product, pid), "search text");
  return id;
}

std::int64_t Shop::product_of(std::int64_t variant_id) {
  auto r = db().one<std::int64_t>("SELECT product_id FROM variants WHERE id = ?1", variant_id);
  // Both a failed query and an id without a row end here.
  if (!r || !*r) throw std::runtime_error("test shop: no such variant");
  return **r;
}

std::int64_t Shop::raw_batch(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                             std::optional<std::string> expiry) {
  // ?2 fills both quantities, so the batch starts with nothing taken from it.
  must(db().exec("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
                 "expiry_date, received_at, source) VALUES (?1, ?2, ?2, ?3, ?4, ?5, 'receive')",
                 variant_id, qty, cost, expiry, kNow),
       "batch");
  return db().last_insert_rowid();
}

}  // namespace tarvo::testing
