// core/settings.h
//
// The key/value store of all shop settings (table `settings`) and the
// document counters every numbered document takes its number from. Values
// are text: integers as plain decimal, flags "1"/"0", lists comma-separated,
// structured settings as JSON. A reader never fails on a stored value it
// cannot read: the key's default takes its place.
//
// Nothing here begins a transaction, checks a permission or writes an audit
// entry: counters are taken inside the caller's transaction, so a document
// and its number commit together (a rolled-back document leaves the counter
// where it was). One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"

namespace tarvo::settings {

// The value of a key; none when the key was never set.
Result<std::optional<std::string>> get(Db& db, std::string_view key);
// Creates the key or replaces its value.
Status put(Db& db, std::string_view key, std::string_view value);
// The key read as integer text (an optional "+" or "-", ASCII digits, inside
// the signed 64-bit range, no spaces); missing or unreadable gives `dflt`.
Result<std::int64_t> get_i64_or(Db& db, std::string_view key, std::int64_t dflt);
// Hands out the number the next document receives and stores the one after.
// A missing counter starts at `start`. A counter whose text was damaged is
// never restarted: it continues after the highest number already in its
// document table, so no document collides with an older one.
Result<std::int64_t> next_counter(Db& db, std::string_view key, std::int64_t start);

// Reads integer text by the store's rule; none when it does not read.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace tarvo::settings
