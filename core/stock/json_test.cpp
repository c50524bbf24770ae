// The JSON forms the API sends: every key present, in the agreed order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/stock/counts.h"
#include "core/stock/reorder.h"
#include "core/stock/stock.h"

namespace tarvo {
namespace json_test {

using nlohmann::ordered_json;

// ordered_json iterates in insertion order, so this returns the keys as to_json wrote them. Plain
// nlohmann::json sorts its keys by name and would hide a wrong order.
std::vector<std::string> keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Each key list is compared as a whole, so a missing, extra or moved key fails the case.
TEST(StockJson, KeysInOrderWithNullForAbsentValues) {
  struct Case {
    ordered_json j;
    std::vector<std::string> keys;
  };
  // The records are default-constructed, which leaves their optional fields empty. A to_json that
  // dropped absent values instead of writing null would come up short of keys here.
  const std::vector<Case> cases{
      {ordered_json(stock::ExpiryRow{}),
       {"batch_id", "variant_id", "product_id", "product_name", "brand_name", "shade", "size",
        "barcode", "expiry_date", "days_left", "qty", "value", "window_days", "supplier_id", "price",
        "cost", "markdown_bps"}},
      {ordered_json(stock::MovementRow{}),
       {"id", "at", "qty_delta", "unit_cost", "kind", "reason", "note", "user_name", "device"}},
      {ordered_json(stock::BatchView{}),
       {"id", "qty_received", "qty_remaining", "cost", "expiry_date", "days_left", "expired",
        "received_at", "source", "note"}},
      {ordered_json(counts::StockCount{}),
       {"id", "category_id", "category_name", "status", "note", "created_at", "created_by",
        "closed_at", "lines_total", "lines_counted"}},
      {ordered_json(counts::StockCountLine{}),
       {"variant_id", "product_name", "brand_name", "shade", "size", "sku", "barcode",
        "expected_qty", "counted_qty", "diff", "cost", "diff_value"}},
      {ordered_json(counts::StockCountTotals{}),
       {"counted", "uncounted", "matching", "shortage_qty", "shortage_value", "surplus_qty",
        "surplus_value"}},
      {ordered_json(counts::StockCountDetail{}), {"header", "lines", "totals"}},
      {ordered_json(reorder::ReorderRow{}),
       {"variant_id", "name", "sku", "on_hand", "min_stock", "sold", "days_left", "suggested", "cost"}},
      {ordered_json(reorder::ReorderGroup{}),
       {"supplier_id", "supplier_name", "supplier_phone", "rows", "total_cost"}},
      {ordered_json(reorder::ReorderReport{}), {"days", "cover_days", "groups", "items"}},
  };
  // The cases carry no name, so the dumped JSON tells which record failed.
  for (const auto& c : cases) EXPECT_EQ(keys(c.j), c.keys) << c.j.dump();

  // Only the count fields are filled in. One line thus shows both sides of an optional: null for
  // the brand and barcode left unset, and a plain number, 4 or 400, for a value that is present.
  counts::StockCountLine line;
  line.counted_qty = 4;
  line.diff = 4;
  line.diff_value = 400;
  auto j = ordered_json(line);
  EXPECT_TRUE(j["brand_name"].is_null());
  EXPECT_TRUE(j["barcode"].is_null());
  EXPECT_EQ(j["counted_qty"], 4);
  EXPECT_EQ(j["diff_value"], 400);
}

}  // namespace
}  // namespace tarvo
