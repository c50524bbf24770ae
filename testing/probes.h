// testing/probes.h
//
// Small readers the core tests share to look at what a call answered or
// left behind: the fields of a validation error, the audit entries of one
// action, raw settings rows, and instants a few milliseconds from now for
// lock and expiry rows. A database failure fails the running test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::testing {

// The field of every field error, in order.
std::vector<std::string> field_names(const CoreError& e);
// "field: message" for every field error, in order.
std::vector<std::string> field_messages(const CoreError& e);

// The number of audit entries with this action.
std::int64_t audit_count(Db& db, std::string_view action);
// The details of every audit entry with this action, oldest first.
std::vector<std::string> audit_details(Db& db, std::string_view action);
// The details of the newest entry with this action; "" when there is none.
std::string last_audit_details(Db& db, std::string_view action);

// A settings row as stored, written or read without the settings module's
// checks and defaults.
std::optional<std::string> setting(Db& db, std::string_view key);
void put_setting(Db& db, std::string_view key, std::string_view value);

// The stored text of the instant `ms` milliseconds from now (negative: ago).
std::string in_ms(std::int64_t ms);

// The refusals a lock ending at the stored instant `until` may give a call
// made between `asked` and `answered`: `before` + the seconds left (whole
// seconds cut down, never under one) + `after`, for each count of seconds
// the call may have read (a slow sync or a loaded machine moves it on).
std::vector<std::string> lock_refusals(std::string_view until, std::chrono::system_clock::time_point asked,
                                       std::chrono::system_clock::time_point answered, std::string_view before,
                                       std::string_view after);

}  // namespace tarvo::testing
