// fuzz/fuzz.h
//
// What a fuzz target defines: fuzz_one(), the reader's work on one input.
// A crash, a sanitizer report, a wrong result (fail()) or an input that
// makes the reader hold more than kBudget bytes at once ends the run with
// the input kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo::fuzz {

// The most one input may make a reader hold at once: far above what the
// readers' own caps allow, far below what a shop's machine can spare.
inline constexpr std::size_t kBudget = 256u << 20;

void fuzz_one(std::span<const std::uint8_t> input);

// Reports a wrong result of the reader and aborts.
[[noreturn]] void fail(const char* what);

}  // namespace tarvo::fuzz
