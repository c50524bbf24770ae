// api/stock_routes.h
//
// The stock routes of the catalogue screens: receiving stock outside a
// purchase, adjustments, batch markdowns, the stock alerts and the expiry
// list, the stock settings, stock counts from start to apply, and the item
// workbook (export, template, import preview and commit). Each handler reads
// its input with the strict reader and runs one domain call; permissions live
// in those calls. The two import routes take the workbook file itself as the
// body, up to 10 MiB.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::stock_routes {

inline constexpr std::size_t kImportBodyLimit = 10 * 1024 * 1024;

Router router();

}  // namespace tarvo::api::stock_routes
