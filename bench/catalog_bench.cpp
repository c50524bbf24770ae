// Lookup and list pages on a generated catalogue of 100,000 variants
// (20,000 products of 5 shades, 40 categories, 25 brands, batches on every
// tenth variant); then the list and the item workbook through the API on
// the generated shop of four busy years (bench/timed.h), kept in
// /tmp/tarvo-catalog-bench between runs. The API figures count the CPU of
// the whole process, the server's threads included.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "bench/timed.h"
#include "core/catalog/products.h"
#include "core/stock/item_workbook.h"
#include "testing/api_server.h"
#include "testing/shop.h"

namespace {

using namespace tarvo;

// The script in catalogue() spells these sizes out again as 20000 and 5, so a change here has to
// be made there too. Together they give 100,000 codes, the range the lookups draw from.
constexpr int kProducts = 20'000;
constexpr int kShades = 5;
// A fixed day keeps the expiry filters answering alike in every run, since the batches below carry
// fixed dates in 2026.
constexpr time::Date kToday{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

// Turns a failed setup step into an exception, so no benchmark goes on to time a half-filled shop.
void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

// Built on the first call and shared by the benchmarks after it. Callers fetch it before their
// timed loop, which keeps the building out of the figures. Whatever a benchmark writes here must
// be undone, or the later ones measure other data.
testing::Shop& catalogue() {
  static std::unique_ptr<testing::Shop> shop = [] {
    auto s = std::make_unique<testing::Shop>();
    Db& db = s->db();
    // One transaction spans the script and the search texts; without it each of the 20,000
    // refreshes below would commit on its own.
    auto tx = db.begin();
    must(tx.has_value() ? Status{} : Status(std::unexpected(tx.error())));
    // The recursive queries count rows out, and the foreign keys rely on ids starting at 1 in
    // empty tables. Product 3 in shade 2 gets number (3 - 1) * 5 + 2 = 12, hence SKU TZ-000012,
    // barcode 2900000000012, and (3 + 2) % 7 = 5 on hand against a minimum of 2. Batches go to ids
    // divisible by 10, so id % 12 is even and only odd months occur.
    must(db.exec_script(R"(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
      INSERT INTO categories (name, name_key, created_at)
        SELECT 'فئة ' || i, 'فئة ' || i, '2026-01-01T00:00:00.000Z' FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)
      INSERT INTO brands (name, name_key, created_at)
        SELECT 'brand ' || i, 'brand ' || i, '2026-01-01T00:00:00.000Z' FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO products (name, category_id, brand_id, created_at, updated_at)
        SELECT (CASE i % 4 WHEN 0 THEN 'روج ' WHEN 1 THEN 'كريم ' WHEN 2 THEN 'شامبو '
                ELSE 'ماسكرا ' END) || i, 1 + i % 40, 1 + i % 25,
               '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
      WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < 5)
      INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters,
                            price_piasters, price_cost_piasters, min_stock, on_hand,
                            created_at, updated_at)
        SELECT p.id, 'لون ' || s.k, '', printf('TZ-%06d', (p.id - 1) * 5 + s.k),
               printf('29%011d', (p.id - 1) * 5 + s.k), 500 + s.k, 1000 + s.k * 10, 500,
               s.k, (p.id + s.k) % 7, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'
        FROM products p, s;
      INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, expiry_date,
                           received_at, source)
        SELECT id, 5, 5, 500, printf('2026-%02d-15', 1 + id % 12), '2026-01-01T00:00:00.000Z',
               'receive' FROM variants WHERE id % 10 = 0;
    )"));
    // Counts on product ids running from 1 to kProducts without a gap.
    for (int p = 1; p <= kProducts; ++p)
      must(products::refresh_search_text(db, products::SearchScope::Product, p));
    must(tx->commit());
    // Gathered after the load, so SQLite's planner weighs its indexes by the full tables and not
    // by built-in guesses.
    must(db.exec_script("ANALYZE"));
    return s;
  }();
  return *shop;
}

// Must format exactly as the script does: 29 and eleven digits, 13 characters, which fit the
// buffer with the closing zero.
std::string barcode_of(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "29%011d", n);
  return buf;
}

void BM_LookupBarcode(benchmark::State& state) {
  auto& shop = catalogue();
  // The fixed seed makes each run look up the same sequence of codes.
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> pick(1, kProducts * kShades);
  for (auto _ : state) {
    auto r = products::lookup_code(shop.db(), barcode_of(pick(rng)), kToday);
    // The result has two layers: !r is a lookup that failed, !*r one that found nothing. Both are
    // reported, so a quick miss cannot pass for a lookup time.
    if (!r || !*r) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_LookupBarcode)->Unit(benchmark::kMicrosecond);

void BM_LookupSkuOtherCase(benchmark::State& state) {
  auto& shop = catalogue();
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> pick(1, kProducts * kShades);
  for (auto _ : state) {
    char buf[16];
    // The stored SKUs begin with a capital TZ, so a hit depends on the lookup ignoring case.
    std::snprintf(buf, sizeof buf, "tz-%06d", pick(rng));
    auto r = products::lookup_code(shop.db(), buf, kToday);
    if (!r || !*r) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_LookupSkuOtherCase)->Unit(benchmark::kMicrosecond);

// Only an error fails the run. An empty page counts as success, so callers must pick pages that
// exist in the generated data.
void run_list(benchmark::State& state, const products::ProductListQuery& q) {
  auto& shop = catalogue();
  for (auto _ : state) {
    auto r = products::list(shop.db(), q, kToday);
    if (!r) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_ListFirstPage(benchmark::State& state) { run_list(state, {}); }
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);

// At 50 variants a page (100,000 fill 2,000 pages), this is rows 19,951 to 20,000.
void BM_ListPage400(benchmark::State& state) { run_list(state, {.page = 400}); }
BENCHMARK(BM_ListPage400)->Unit(benchmark::kMillisecond);

void BM_ListDeepPage(benchmark::State& state) { run_list(state, {.page = 1500}); }
BENCHMARK(BM_ListDeepPage)->Unit(benchmark::kMillisecond);

// Product 1234 has another first word (1234 % 4 is 2), so the names holding both texts are those
// of 12340, 12344 and 12348.
void BM_ListSearchTwoWords(benchmark::State& state) { run_list(state, {.q = "روج 1234"}); }
BENCHMARK(BM_ListSearchTwoWords)->Unit(benchmark::kMillisecond);

// Two of the four name words contain this letter, so half the products match by name: a broad
// search against the narrow one above.
void BM_ListSearchOneLetter(benchmark::State& state) { run_list(state, {.q = "ك"}); }
BENCHMARK(BM_ListSearchOneLetter)->Unit(benchmark::kMillisecond);

// Category 7 holds the products with i % 40 = 6, which is 500 products or 2,500 variants before
// the stock filter.
void BM_ListCategoryLowStock(benchmark::State& state) {
  run_list(state, {.category_id = 7, .filter = products::ProductFilter::LowStock});
}
BENCHMARK(BM_ListCategoryLowStock)->Unit(benchmark::kMillisecond);

void BM_ListExpiring(benchmark::State& state) {
  run_list(state, {.filter = products::ProductFilter::Expiring});
}
BENCHMARK(BM_ListExpiring)->Unit(benchmark::kMillisecond);

// The expired and expiring filters at their first and last page: about
// 1,700 variants hold expired stock and 2,500 stock expiring within 90 days.
void BM_ListExpiryPage(benchmark::State& state) {
  const auto filter = state.range(0) == 0 ? products::ProductFilter::Expired
                                          : products::ProductFilter::Expiring;
  run_list(state, {.filter = filter, .page = static_cast<std::uint32_t>(state.range(1))});
}
// Each pair is the filter, then the page. January batches fall on ids divisible by 60, 1,666
// variants: 33 full pages and 16 rows on page 34. The last pages must follow any change to the
// script or kToday.
BENCHMARK(BM_ListExpiryPage)->ArgNames({"expiring", "page"})->Args({0, 1})->Args({0, 34})
    ->Args({1, 1})->Args({1, 50})->Unit(benchmark::kMillisecond);

// The same where every variant holds an expired batch (added inside a
// transaction the benchmark rolls back): the first and the last of 2,000
// pages.
void BM_ListAllExpiredPage(benchmark::State& state) {
  auto& shop = catalogue();
  Db& db = shop.db();
  // Held until the function returns, so the timed lists see the extra rows. Never committed, so
  // repeated calls by the library do not pile batches up in the shared catalogue.
  auto tx = db.begin();
  if (!tx) {
    state.SkipWithError(error::diagnostic(tx.error()).c_str());
    return;
  }
  // The date lies before kToday, so all 100,000 new batches are expired. The planner's statistics
  // still describe the 10,000 batches present at ANALYZE.
  must(db.exec("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
               "expiry_date, received_at, source) SELECT id, 2, 2, 500, '2026-02-01', "
               "'2026-01-01T00:00:00.000Z', 'receive' FROM variants"));
  run_list(state, {.filter = products::ProductFilter::Expired,
                   .page = static_cast<std::uint32_t>(state.range(0))});
}
BENCHMARK(BM_ListAllExpiredPage)->ArgName("page")->Arg(1)->Arg(2000)->Unit(benchmark::kMillisecond);

// The item workbook of every active variant.
void BM_ExportItems(benchmark::State& state) {
  auto& shop = catalogue();
  const Actor owner{1, "صاحب المحل", Role::Owner, "الجهاز الرئيسي"};
  for (auto _ : state) {
    auto r = excel::export_items(shop.db(), owner);
    if (!r) state.SkipWithError(error::diagnostic(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExportItems)->Unit(benchmark::kMillisecond);

// Four years of 150 sales a day with their books on 100,000 variants.
struct BusyShop {
  // Declared before token, whose initializer signs in through it; members are initialized in this
  // order.
  testing::ApiServer api;
  std::string token;
  explicit BusyShop(const std::filesystem::path& seed)
      : api(std::nullopt, {"tarvo://localhost"}, {}, seed),
        token(api.sign_in(api.add_user("صاحب المحل", true))) {}
};

// Stopped in main, before the program's statics go: left to the static
// destructors, the server's stop crashed the exit and left the shop's
// copy of 538 MB in the temporary folder at every run.
std::unique_ptr<BusyShop> g_busy;

// Made on first use, so a run filtered to the direct benchmarks never generates the large shop.
BusyShop& busy_shop() {
  if (!g_busy) {
    // 219,000 invoices set 576 seconds apart cover 1,460 days, the four years.
    const testing::TillDataSize size{.variants = 100'000, .invoices = 4 * 365 * 150,
                                     .customers = 5'000, .seconds_apart = 86400 / 150,
                                     .books = true, .busy = true};
    // The name repeats the variant and invoice counts by hand, so a change of size has to be
    // carried into it.
    g_busy = std::make_unique<BusyShop>(
        bench::generated_shop("/tmp/tarvo-catalog-bench", "busy-100000-219000", size));
  }
  return *g_busy;
}

void run_get(benchmark::State& state, const std::string& path) {
  auto& shop = busy_shop();
  // Records the machine's load as the benchmark starts, to help judge a noisy figure.
  state.SetLabel("load " + bench::load());
  for (auto _ : state) {
    auto a = shop.api.send_as(shop.token, "GET", path);
    if (a.status != 200) state.SkipWithError(("status " + std::to_string(a.status)).c_str());
    benchmark::DoNotOptimize(a);
  }
}

void BM_ApiListPage400(benchmark::State& state) { run_get(state, "/api/products?page=400"); }
// The client thread mostly waits for the server, so wall time, not CPU time, decides how many
// iterations run.
BENCHMARK(BM_ApiListPage400)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ApiListExpired(benchmark::State& state) { run_get(state, "/api/products?filter=expired"); }
BENCHMARK(BM_ApiListExpired)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ApiListExpiring(benchmark::State& state) { run_get(state, "/api/products?filter=expiring"); }
BENCHMARK(BM_ApiListExpiring)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Runs on the busy shop, so its gap to BM_ExportItems reflects different data as well as the HTTP
// layer.
void BM_ApiExportItems(benchmark::State& state) { run_get(state, "/api/products/export"); }
BENCHMARK(BM_ApiExportItems)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The purchasing screen's reorder list and the audit log's workbook.
void BM_ApiReorderList(benchmark::State& state) { run_get(state, "/api/reorder"); }
BENCHMARK(BM_ApiReorderList)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ApiAuditExport(benchmark::State& state) { run_get(state, "/api/audit/export"); }
BENCHMARK(BM_ApiAuditExport)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ApiDeadStock(benchmark::State& state) { run_get(state, "/api/reports/dead-stock"); }
BENCHMARK(BM_ApiDeadStock)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Stops at a mistyped flag before any shop is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Does nothing when no API benchmark ran and the pointer is still empty.
  g_busy.reset();
  return 0;
}
