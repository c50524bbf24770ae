#include "testing/shop.h"

#include <stdexcept>

namespace tarvo::testing {

namespace {
db::Database open_fresh(const std::filesystem::path& path) {
  auto r = db::open(path, true);
  if (!r) throw std::runtime_error("test shop: " + error::diagnostic(r.error()));
  return std::move(*r);
}
}  // namespace

Shop::Shop() : dir_(), database_(open_fresh(dir_ / "tarvo.db")) {}

}  // namespace tarvo::testing
