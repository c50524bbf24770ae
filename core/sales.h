// core/sales.h
//
// The sale invoices of the till. Every function runs inside the caller's
// transaction on the one shared connection.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"

namespace tarvo::sales {

// Parks the device's open sale: its open invoice becomes held when it has at
// least one line; an open invoice without lines stays open. No audit entry.
Status hold_device_open_invoices(Db& db, std::string_view device);

}  // namespace tarvo::sales
