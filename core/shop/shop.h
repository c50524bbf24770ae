// core/shop/shop.h
//
// The shop's identity as receipts, statements, WhatsApp messages, backups
// and the first-run wizard show it: one row (id 1) of `shop_profile`. A new
// shop has no row and reads as the empty profile; the first save creates
// it. Saving needs manage_settings and audits "shop.update" with the
// profile before and after, in the save's transaction, when anything
// changed. One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::shop {

struct ShopProfile {
  std::string name;
  std::string phone;
  std::string address;
  std::string receipt_footer;
  bool tax_enabled = false;  // tax is prepared only; a save refuses true
  std::int64_t tax_rate_bps = 0;
  std::string tax_registration_number;
  std::string activity;
  std::string phone2;
  std::string commercial_register;
  std::string mode = "simple";  // "simple" or "advanced"
  bool operator==(const ShopProfile&) const = default;
};

// The mode a JSON input without `mode` gets: "simple".
std::string_view default_mode();

// Compact JSON with the eleven fields as keys, in field order.
std::string to_json(const ShopProfile& p);

// The stored profile, or the empty one when the shop has none yet (the row
// is not created).
Result<ShopProfile> load_profile(Db& db);

// Trims, checks every field (all problems at once), writes row 1 and
// returns the normalised profile.
Result<ShopProfile> save_profile(Db& db, const Actor& actor, const ShopProfile& profile);

}  // namespace tarvo::shop
