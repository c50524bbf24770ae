// testing/zip_file.h
//
// Zip containers built at test time with libzip, for the readers' tests of
// workbooks that no other program writes for us (ods, hostile files).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing {

// A zip of (name, contents) pairs, deflated, in the given order.
std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tarvo::testing
