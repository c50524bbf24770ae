// core/stopgap.h
//
// Interim copies of the text, money and time helpers the settings, shop,
// audit and messaging modules need, until core/text.h, core/money.h and
// core/time.h exist. Same rules as those modules; removed when they land.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tarvo::stopgap {

std::string trim(std::string_view s);
std::string normalize_digits(std::string_view s);
std::size_t code_points(std::string_view s);
Result<std::string> normalize_mobile(std::string_view typed);
Result<std::string> check_phone(std::string_view typed);
std::string phone_for_whatsapp(std::string_view canonical);
Result<std::int64_t> parse_amount(std::string_view typed);
Result<std::int64_t> parse_amount_field(std::string_view typed, std::string_view field,
                                        std::string_view label);
std::string now_rfc3339();
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string cairo_day_start_utc(std::chrono::year_month_day d);
// "%Y-%m-%d %H:%M:%S" Cairo wall-clock time of an RFC 3339 text, or none.
std::optional<std::string> cairo_wall_clock(std::string_view rfc3339);

}  // namespace tarvo::stopgap
