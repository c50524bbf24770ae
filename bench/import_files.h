// Another program's item list for the import benchmarks, on a shop of the
// shared data generator: `rows` lines, a quarter of them variants of the
// shop by their SKU (as the generator names them), a tenth folded into the
// line before, some quantities fractional.
#pragma once

#include <string>

#include <fmt/format.h>

namespace tarvo::bench {

inline std::string legacy_item_file(int rows) {
  static const char* kPrefix[] = {"روج", "كريم", "شامبو", "ماسكرا"};
  std::string t = "الكود,اسم الصنف,اللون,الكمية,سعر الشراء,سعر البيع\n";
  for (int i = 0; i < rows; ++i) {
    if (i % 4 == 0) {
      // A variant of the shop, as the data generator names it.
      int v = 1 + i * 4, p = 1 + (v - 1) / 5;
      t += fmt::format("TZ-{:06d},{} {},لون {},{},5,9\n", v, kPrefix[p % 4], p, 1 + (v - 1) % 5, 1 + i % 30);
    } else {
      int n = i % 10 == 3 ? i - 1 : i;  // folded into the line before
      t += fmt::format("N-{:06d},جل {},,{}{},{}.50,{}\n", n, n, i % 40, i % 7 == 0 ? ".5" : "", 10 + i % 50,
                       20 + i % 70);
    }
  }
  return t;
}

}  // namespace tarvo::bench
