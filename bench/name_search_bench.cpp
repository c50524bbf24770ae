// The till's name search alone, a keystroke at a time, on a copy of a
// generated shop, in this process through a reader as the program's reads
// run (products::list, the till's 8 a page):
//   bench_name_search_bench SHOP [ROUNDS]
// SHOP is a shop the generator made (bench_till_data_gen [--busy] FILE
// 100000 ...); it is copied and the copy opened (and brought to this
// build's schema) once. Each round asks every key 20 times uncounted, as
// the till does, then 20 times counted; prints p50 and p99 in milliseconds
// per key with the machine's load; then times the writes that rewrite
// search texts (one product renamed, one category of a fortieth of the
// variants renamed), each in its own transaction.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/timed.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/store/db.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::must;
using bench::pct;
namespace fs = std::filesystem;

// The generator's names: "لون" in every shade, "كريم" and "ماسكرا" on half
// the products (after "روج" and "شامبو" in the list's order), "ماسكرا"
// alone holding "س" (the last quarter), no name holding "ز" nor "زيتون";
// "رس" is two letters every "ماسكرا" holds, never side by side.
const std::vector<std::string> kKeys = {"ل",     "ك",        "س",         "ز",      "رس",
                                        "كريم", "كريم 1233", "ماسكرا 19", "زيتون", "0001234"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_name_search_bench SHOP [ROUNDS]");
  const fs::path shop = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!fs::exists(shop)) die(shop.string() + " does not exist");
  std::string tmpl = (fs::temp_directory_path() / "tarvo-name-search-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("no temporary folder");
  const fs::path dir = tmpl;
  const fs::path copy = dir / "tarvo.db";
  fs::copy_file(shop, copy);
  std::optional<db::Database> owner;
  {
    const double ms = bench::ms_of([&] { owner = must(db::open(copy, false)); });
    std::printf("open and migrate: %.0f ms\n", ms);
  }
  Db reader = must(db::open_reader(copy));
  const time::Date today = time::today();
  for (int r = 1; r <= rounds; ++r) {
    std::printf("round %d, load %s\n", r, bench::load().c_str());
    for (const bool counted : {false, true}) {
      for (const auto& q : kKeys) {
        std::vector<double> ms;
        std::size_t rows = 0;
        std::int64_t total = -1;
        for (int i = 0; i < 20; ++i) {
          ms.push_back(bench::ms_of([&] {
            auto page = must(products::list(reader, {.q = q, .per_page = 8, .count = counted}, today));
            rows = page.items.size();
            total = page.total.value_or(-1);
          }));
        }
        std::printf("  %-9s q=%-12s rows %zu total %6lld  p50 %7.2f  p99 %7.2f\n", counted ? "counted" : "uncounted",
                    q.c_str(), rows, static_cast<long long>(total), pct(ms, 0.5), pct(ms, 0.99));
      }
    }
  }
  Db& w = owner->db;
  for (int r = 1; r <= rounds; ++r) {
    const std::string tag = " " + std::to_string(r);
    const std::int64_t product = 100 + r, category = 1 + r;
    const double product_ms = bench::ms_of([&] {
      Tx tx = must(w.begin());
      must(w.exec("UPDATE products SET name = name || ?1 WHERE id = ?2", tag, product));
      must(products::refresh_search_text(w, products::SearchScope::Product, product));
      must(tx.commit());
    });
    const double category_ms = bench::ms_of([&] {
      Tx tx = must(w.begin());
      must(w.exec("UPDATE categories SET name = name || ?1 WHERE id = ?2", tag, category));
      must(products::refresh_search_text(w, products::SearchScope::Category, category));
      must(tx.commit());
    });
    const auto renamed =
        must(w.one<std::int64_t>("SELECT count(*) FROM variants v JOIN products p ON p.id = v.product_id "
                                 "WHERE p.category_id = ?1", category)).value_or(0);
    std::printf("writes, load %s: a product renamed %.1f ms; a category of %lld variants renamed %.0f ms\n",
                bench::load().c_str(), product_ms, static_cast<long long>(renamed), category_ms);
  }
  owner.reset();
  fs::remove_all(dir);
  return 0;
}
