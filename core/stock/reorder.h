// core/stock/reorder.h
//
// What to buy again. For every active variant the stock on hand is set
// against what the recent sales say the cover period needs (or the
// variant's minimum stock when that is higher); the missing quantity is
// suggested, grouped by the supplier the variant was last bought from, and
// one supplier's group becomes a ready WhatsApp order message.
//
// Reads only (the window's lines, then the short variants of the
// catalogue); needs manage_purchases. One connection, one domain call at
// a time.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/base/time.h"
#include "core/store/sqlite.h"

namespace tarvo::reorder {

struct ReorderRow {
  std::int64_t variant_id = 0;
  std::string name;  // product — shade — size, empty parts left out
  std::string sku;
  std::int64_t on_hand = 0;
  std::int64_t min_stock = 0;
  std::int64_t sold = 0;                 // net units in the window, at least 0
  std::optional<std::int64_t> days_left;  // none when nothing was sold
  std::int64_t suggested = 0;             // at least 1
  std::int64_t cost = 0;
  bool operator==(const ReorderRow&) const = default;
};

struct ReorderGroup {
  std::optional<std::int64_t> supplier_id;
  std::string supplier_name;
  std::optional<std::string> supplier_phone;
  std::vector<ReorderRow> rows;  // product name, shade, size
  std::int64_t total_cost = 0;
};

struct ReorderReport {
  std::uint32_t days = 0;        // the sales window used, 7 to 365
  std::uint32_t cover_days = 0;  // the cover period used, 1 to 90
  std::vector<ReorderGroup> groups;  // by supplier id, the group without one last
  std::int64_t items = 0;
};

// The records' JSON as the API sends them, keys in declaration order.
void to_json(nlohmann::ordered_json& j, const ReorderRow& r);
void to_json(nlohmann::ordered_json& j, const ReorderGroup& g);
void to_json(nlohmann::ordered_json& j, const ReorderReport& r);

Result<ReorderReport> suggestions(Db& db, const Actor& actor, time::Date today, std::uint32_t days,
                                  std::uint32_t cover_days);

// The order text for one supplier's group of today's suggestions as a
// click-to-chat link.
Result<messaging::WhatsappLink> supplier_order_message(Db& db, const Actor& actor,
                                                       std::int64_t supplier_id,
                                                       std::uint32_t days,
                                                       std::uint32_t cover_days);

}  // namespace tarvo::reorder
