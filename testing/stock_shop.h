// testing/stock_shop.h
//
// A real shop with catalogue rows for the stock, count and reorder tests:
// users, categories, products and variants, batches and sales, and the
// sums the stock invariants are checked against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/actor.h"
#include "testing/shop.h"

namespace tarvo::testing {

struct StockItem {
  std::string product = "شامبو";
  std::string shade;
  std::string size;
  std::optional<std::string> barcode;
  std::optional<std::string> sku;  // generated when none
  std::int64_t cost = 1000;
  std::int64_t price = 1500;
  std::int64_t min_stock = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> brand_id;
  bool active = true;
  bool cost_missing = false;
};

class StockShop : public Shop {
 public:
  StockShop();

  const Actor& admin() const { return owner_; }
  // A cashier without any granted permission.
  const Actor& clerk() const { return cashier_; }
  // A cashier who holds the given permission key ("adjust_stock").
  Actor cashier_with(const std::string& permission);

  std::int64_t add_category(const std::string& name);
  std::int64_t add_brand(const std::string& name);
  std::int64_t add_supplier(const std::string& name, const std::string& phone = "");
  std::int64_t item(const StockItem& fields = {});

  // A real batch, received by the owner with its stock movement as a
  // delivery is; expiry is "YYYY-MM-DD" when given. Throws when refused.
  std::int64_t receive_batch(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                             std::optional<std::string> expiry, std::string received_at);

  // A batch row written directly (no movement): for planner and page tests.
  std::int64_t batch_row(std::int64_t variant_id, std::int64_t qty, std::int64_t cost,
                         std::optional<std::string> expiry, std::string received_at,
                         std::optional<std::int64_t> supplier_id = std::nullopt);

  // A completed invoice of kind sale or return with one line, completed at
  // the given UTC timestamp text.
  void sold(std::int64_t variant_id, std::int64_t qty, const std::string& completed_at,
            const std::string& kind = "sale", const std::string& status = "completed");
  // A completed sale of qty units really taken from the variant's batches
  // (first-expiry-first-out, never beyond them), with the stock rows a sale
  // keeps. Throws when the batches do not hold qty.
  void sell_from_batches(std::int64_t variant_id, std::int64_t qty);
  // A purchase from the supplier with one line for the variant.
  void bought(std::int64_t supplier_id, std::int64_t variant_id, const std::string& invoice_date);

  std::int64_t on_hand(std::int64_t variant_id);
  std::int64_t movement_sum(std::int64_t variant_id);
  std::int64_t batch_sum(std::int64_t variant_id);
  std::int64_t open_deficit(std::int64_t variant_id);
  // The variant's on_hand equals its movements and its batches less its
  // open deficits; gtest failures name the variant.
  void expect_stock_balanced(std::int64_t variant_id);
  std::int64_t count_rows(const std::string& sql);
  std::int64_t scalar(const std::string& sql);

 private:
  std::int64_t add_user(const std::string& name, const std::string& role);
  Actor owner_;
  Actor cashier_;
  int seq_ = 0;
};

// The batches of a purchase line: (received, remaining, cost) by id.
using LineBatches = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;
LineBatches purchase_line_batches(Db& db, std::int64_t line_id);

}  // namespace tarvo::testing
