// testing/fuzz_seed.h
//
// The fuzz targets' seeds come from our own tests: a fixture that makes an
// input for a reader hands it here too. With TARVO_FUZZ_SEEDS set to a
// folder (scripts/fuzz seeds), the input is written to FOLDER/TARGET/,
// named by its content; otherwise nothing happens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::testing {

void fuzz_seed(std::string_view target, std::span<const std::uint8_t> bytes);
void fuzz_seed(std::string_view target, std::string_view text);
// The entries of a zip in the form fuzz/spreadsheet.cpp reads: each
// "#entry NAME\n" and its bytes, joined by "\n".
void fuzz_seed_entries(std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& entries);

// An input of fuzz/corpus/TARGET/ (one a fuzz run found), for the reader's
// own regression test; empty when it cannot be read.
std::vector<std::uint8_t> fuzz_input(std::string_view target, std::string_view name);

}  // namespace tarvo::testing
