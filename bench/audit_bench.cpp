// The audit log's workbook export on a busy shop's log (1,000,000 entries
// over four years by default, each with the details its operation writes):
// a month, a year and all of it (the export holds the newest 50,000), each
// timed and with the peak resident memory it added. Beside it, in the same
// run, the export the way it was built before it streamed: every entry read
// into memory first, then one writer call a cell into a workbook with one
// shared table of texts. The two workbooks' cells are compared, so the
// figures are of the same file. Then pages of the list screen under its
// filters and deep in the log, read with the one statement all filters
// shared before and with the statements of each set of filters now.
//
//   build/bin/bench_audit_bench [ENTRIES [REPEATS]]
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include "bench/timed.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/files/excel.h"
#include "core/files/spreadsheet.h"
#include "core/shop/audit.h"
#include "testing/shop.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::must;

volatile std::size_t benchmark_sink = 0;

void ok(const Status& st) {
  if (!st) bench::die(error::diagnostic(st.error()));
}
using nlohmann::json;

// ---- The export as it was ----------------------------------------------------

std::optional<std::string> wall_clock(std::string_view stored) {
  using namespace std::chrono;
  auto t = time::parse_rfc3339(stored);
  if (!t) return std::nullopt;
  auto local = floor<seconds>(time::to_cairo_naive(floor<milliseconds>(t->utc)));
  auto day = floor<days>(local);
  year_month_day d{day};
  hh_mm_ss hms{local - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string fit(std::string text) {
  if (text::code_points(text) <= excel::kMaxCellChars) return text;
  std::size_t keep = excel::kMaxCellChars - 1, i = 0, count = 0;
  while (i < text.size() && count < keep) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  text.resize(std::min(i, text.size()));
  return text + "…";
}

// The one statement every filter of the list and the export shared.
constexpr const char* kSelectBefore =
    "SELECT id, at, user_id, user_name, device, action, entity, entity_id, details "
    "FROM audit_log WHERE id < ?1 AND (?2 IS NULL OR user_id = ?2) "
    "AND (?3 = '' OR action = ?3) AND (?4 = '' OR substr(action, 1, length(?4)) = ?4) "
    "AND (?5 = '' OR device = ?5) AND (?6 IS NULL OR at >= ?6) AND (?7 IS NULL OR at < ?7) "
    "ORDER BY id DESC LIMIT ?8";

Stmt select_before(Db& db, const audit::AuditQuery& q, std::int64_t page) {
  using namespace std::chrono;
  std::optional<std::string> from, to;
  if (q.from) from = time::cairo_day_start_utc(*q.from);
  if (q.to) to = time::cairo_day_start_utc(year_month_day(sys_days(*q.to) + days(1)));
  std::string action = q.action, exact, prefix;
  (action.ends_with('.') ? prefix : exact) = action;
  auto st = must(db.cached(kSelectBefore));
  ok(st.bind(q.before_id.value_or(std::numeric_limits<std::int64_t>::max()), q.user_id, exact,
             prefix, q.device, from, to, page));
  return st;
}

// A page of the list as it was read: the rows, their details compacted.
std::size_t list_before(Db& db, const audit::AuditQuery& q) {
  auto st = select_before(db, q, q.limit.value_or(100));
  std::size_t n = 0;
  while (must(st.next())) {
    audit::AuditEntry e;
    e.id = st.i64(0);
    e.at = st.text(1);
    e.user_name = st.text(3);
    e.device = st.text(4);
    e.action = st.text(5);
    e.entity = st.text(6);
    e.entity_id = st.text(7);
    json d = json::parse(st.text(8), nullptr, false);
    e.details = d.is_discarded() ? "null" : d.dump();
    benchmark_sink = benchmark_sink + e.details.size();
    ++n;
  }
  return n;
}

std::vector<std::uint8_t> export_before(Db& db, const audit::AuditQuery& q) {
  audit::AuditQuery all = q;
  all.before_id.reset();
  auto st = select_before(db, all, 50'000);
  std::vector<audit::AuditEntry> entries;
  for (;;) {
    if (!must(st.next())) break;
    audit::AuditEntry e;
    e.id = st.i64(0);
    e.at = st.text(1);
    e.user_id = st.opt_i64(2);
    e.user_name = st.text(3);
    e.device = st.text(4);
    e.action = st.text(5);
    e.entity = st.text(6);
    e.entity_id = st.text(7);
    json d = json::parse(st.text(8), nullptr, false);
    e.details = d.is_discarded() ? "null" : d.dump(-1, ' ', false, json::error_handler_t::replace);
    entries.push_back(std::move(e));
  }
  auto wb = must(excel::Workbook::create());
  auto sheet = must(wb.add_sheet("سجل العمليات"));
  ok(sheet.right_to_left());
  auto bold = must(wb.add_format({.bold = true}));
  constexpr std::array<std::string_view, 7> kHeaders{
      "التاريخ والوقت (القاهرة)", "المستخدم", "الجهاز", "العملية", "الكود", "على", "التفاصيل"};
  for (std::uint16_t c = 0; c < kHeaders.size(); ++c) ok(sheet.write_string(0, c, kHeaders[c], bold));
  std::uint32_t row = 1;
  for (const auto& e : entries) {
    ok(sheet.write_string(row, 0, wall_clock(e.at).value_or("")));
    ok(sheet.write_string(row, 1, e.user_name));
    ok(sheet.write_string(row, 2, e.device));
    ok(sheet.write_string(row, 3, audit::action_label(e.action)));
    ok(sheet.write_string(row, 4, e.action));
    ok(sheet.write_string(row, 5, audit::entity_text(e.entity, e.entity_id)));
    ok(sheet.write_string(row, 6, fit(audit::details_text(e.action, e.details, audit::kAllParts))));
    ++row;
  }
  ok(sheet.set_column_width(0, 20));
  ok(sheet.set_column_width(3, 28));
  ok(sheet.set_column_width(6, 60));
  return must(wb.save());
}

// ---- Measuring ---------------------------------------------------------------

struct Run {
  double ms = 0;
  double peak_mib = 0;  // resident memory added at the peak
};

Run measure(const std::function<void()>& f) {
  // What the last run freed goes back first, or it would hide this run's peak.
  ::malloc_trim(0);
  bench::reset_peak();
  const long before = bench::status_kib("VmRSS");
  Run r;
  r.ms = bench::ms_of(f);
  r.peak_mib = static_cast<double>(bench::status_kib("VmHWM") - before) / 1024.0;
  return r;
}

// The cells of a workbook's first sheet, as text, for comparing two files.
std::vector<std::string> cells_of(const std::vector<std::uint8_t>& bytes) {
  auto book = spreadsheet::Book::open(bytes);
  if (!book) bench::die("a workbook does not open");
  auto sheet = book->sheet(0);
  if (!sheet) bench::die("a sheet does not read");
  std::vector<std::string> out;
  out.push_back(book->sheet_names().at(0));
  for (const auto& r : sheet->rows)
    for (const auto& [c, cell] : r.cells)
      out.push_back(fmt::format("{}:{}:{}:{}", r.index, c, static_cast<int>(cell.type), cell.text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t entries = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  testing::Shop shop;
  Db& db = shop.db();
  const Actor owner = shop.owner();
  // Four years up to about now, so the last month and year are full.
  const std::int64_t apart = 4 * 365 * 86400 / entries;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto first = now - std::chrono::seconds(apart * entries);
  const auto first_day = std::chrono::floor<std::chrono::days>(first);
  const std::chrono::year_month_day ymd{first_day};
  const std::chrono::hh_mm_ss hms{first - first_day};
  const std::string first_at = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
      hms.minutes().count(), hms.seconds().count());
  std::printf("audit log of %lld entries, one every %lld s from %s\n",
              static_cast<long long>(entries), static_cast<long long>(apart), first_at.c_str());
  if (auto st = testing::fill_audit_log(db, entries, apart, first_at); !st)
    bench::die(error::diagnostic(st.error()));
  if (auto st = db.exec_script("ANALYZE"); !st) bench::die(error::diagnostic(st.error()));

  const time::Date today = time::today();
  using namespace std::chrono;
  struct Period {
    const char* name;
    audit::AuditQuery q;
  };
  std::vector<Period> periods(3);
  periods[0].name = "month";
  periods[0].q.from = year_month_day(sys_days(today) - days(30));
  periods[0].q.to = today;
  periods[1].name = "year";
  periods[1].q.from = year_month_day(sys_days(today) - days(365));
  periods[1].q.to = today;
  periods[2].name = "all";

  std::printf("load %s\n", bench::load().c_str());
  std::printf("%-6s %7s %11s %11s %11s %11s %9s\n", "period", "rows", "before ms", "before MiB",
              "after ms", "after MiB", "same");
  for (const auto& p : periods) {
    std::vector<double> before_ms, after_ms, before_mib, after_mib;
    std::vector<std::uint8_t> old_bytes;
    audit::ExportFile file;
    for (int i = 0; i < repeats; ++i) {
      old_bytes.clear();
      old_bytes.shrink_to_fit();
      auto b = measure([&] { old_bytes = export_before(db, p.q); });
      file = {};
      auto a = measure([&] { file = must(audit::export_file(db, owner, p.q)); });
      before_ms.push_back(b.ms);
      before_mib.push_back(b.peak_mib);
      after_ms.push_back(a.ms);
      after_mib.push_back(a.peak_mib);
    }
    const bool same = cells_of(old_bytes) == cells_of(file.bytes);
    std::printf("%-6s %7lld %11.0f %11.1f %11.0f %11.1f %9s\n", p.name,
                static_cast<long long>(file.rows), bench::pct(before_ms, 0.5),
                bench::pct(before_mib, 0.5), bench::pct(after_ms, 0.5), bench::pct(after_mib, 0.5),
                same ? "yes" : "NO");
    if (!same) return 1;
  }

  // Pages of the list screen, as it read them and as it reads them now.
  const std::int64_t cashier =
      must(db.one<std::int64_t>("SELECT id FROM users WHERE name = 'كاشير 3'")).value();
  const std::int64_t last = must(db.one<std::int64_t>("SELECT max(id) FROM audit_log")).value();
  struct Page {
    const char* name;
    audit::AuditQuery q;
  };
  std::vector<Page> pages;
  pages.push_back({"first page", {}});
  pages.push_back({"a page deep in the log", {}});
  pages.back().q.before_id = 1000;
  pages.push_back({"a cashier's deep page", {}});
  pages.back().q.user_id = cashier;
  pages.back().q.before_id = last / 3;
  pages.push_back({"the owner's (none)", {}});
  pages.back().q.user_id = owner.user_id;
  pages.push_back({"a device, a code", {}});
  pages.back().q.device = "تابلت";
  pages.back().q.action = "customer.payment";
  pages.push_back({"codes by prefix", {}});
  pages.back().q.action = "sale.";
  pages.push_back({"a month a year ago", {}});
  pages.back().q.from = year_month_day(sys_days(today) - days(395));
  pages.back().q.to = year_month_day(sys_days(today) - days(365));
  pages.push_back({"a cashier's month", {}});
  pages.back().q.user_id = cashier;
  pages.back().q.from = year_month_day(sys_days(today) - days(30));
  pages.back().q.to = today;
  pages.push_back({"the last year", {}});
  pages.back().q.from = year_month_day(sys_days(today) - days(365));
  pages.back().q.to = today;
  pages.push_back({"a day without entries", {}});
  pages.back().q.from = year_month_day(sys_days(today) - days(3000));
  pages.back().q.to = pages.back().q.from;
  std::printf("\nlist pages of 100 (median of %d)\n", 5 * repeats);
  std::printf("%-24s %6s %11s %11s\n", "page", "rows", "before ms", "after ms");
  for (const auto& p : pages) {
    std::vector<double> before_ms, after_ms;
    std::size_t rows = 0;
    for (int i = 0; i < 5 * repeats; ++i) {
      before_ms.push_back(bench::ms_of([&] { list_before(db, p.q); }));
      after_ms.push_back(bench::ms_of([&] { rows = must(audit::list(db, owner, p.q)).size(); }));
    }
    std::printf("%-24s %6zu %11.2f %11.2f\n", p.name, rows, bench::pct(before_ms, 0.5),
                bench::pct(after_ms, 0.5));
  }
  std::printf("load %s\n", bench::load().c_str());
  return 0;
}
