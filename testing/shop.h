// testing/shop.h
//
// A real shop for tests: a fresh database file in its own temp folder,
// opened and migrated the way the program opens its data folder's database.
// Builders for rows other suites need are added here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/base/actor.h"
#include "core/base/permissions.h"
#include "core/store/db.h"
#include "testing/temp_dir.h"

namespace tarvo::testing {

// A variant to insert directly (no domain checks, no audit): the product is
// created unless product_id names an existing one. An empty SKU becomes
// "SKU-" + the variant's number. The search text is built as the product
// save builds it.
struct VariantFields {
  std::optional<std::int64_t> product_id;
  std::string product = "منتج";
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> brand_id;
  std::string shade;
  std::string size;
  std::string sku;
  std::optional<std::string> barcode;
  bool barcode_internal = false;
  std::int64_t cost = 0;
  std::int64_t price = 0;
  std::int64_t price_cost = -1;  // -1: the same as cost
  std::int64_t wholesale = 0;
  std::int64_t half_wholesale = 0;
  std::int64_t min_stock = 0;
  std::int64_t on_hand = 0;
  bool active = true;
  bool cost_missing = false;
};

class Shop {
 public:
  Shop();
  Shop(const Shop&) = delete;
  Shop& operator=(const Shop&) = delete;

  Db& db() { return database_.db; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  const std::filesystem::path& db_path() const { return database_.path; }

  // The shop's owner (created on first use) on the main device.
  Actor owner();
  // A new cashier holding the given permissions through override rows.
  Actor cashier(const std::string& name,
                std::initializer_list<permissions::Permission> grants = {});

  std::int64_t category(const std::string& name);
  std::int64_t brand(const std::string& name);
  // Inserts a variant (and its product); returns the variant id.
  std::int64_t variant(const VariantFields& fields);
  std::int64_t product_of(std::int64_t variant_id);
  // A batch row as stored, without a stock movement (list and expiry
  // figures only).
  std::int64_t raw_batch(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                         std::optional<std::string> expiry = std::nullopt);

 private:
  TempDir dir_;
  db::Database database_;
  std::optional<Actor> owner_;
  int variants_made_ = 0;
};

}  // namespace tarvo::testing
