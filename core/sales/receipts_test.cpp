/*
 * Checks two parts of the printer settings: the rule for typed network addresses and the loader of
 * the stored JSON. The address cases are a plain table of input and exact result, with no
 * database. The loader test writes raw text straight into the settings row of a test shop, past
 * the setter, so malformed values reach the reader. Its steps share that one row, and each write
 * replaces the one before.
 */
#include "core/sales/receipts.h"

#include <gtest/gtest.h>

#include "testing/shop.h"

namespace tarvo::receipts {
namespace receipts_test {

// Ports run from 1 to 65535 and are rewritten as plain digits: "+80" gives 80 and "0009100" gives
// 9100. Blank input has its own message; other rejects share one.
TEST(PrinterAddress, NormalisesHostAndPort) {
  const std::string empty = "اكتب عنوان الطابعة على الشبكة (IP).";
  const std::string bad = "اكتب عنوان الطابعة زي 192.168.1.50 أو 192.168.1.50:9100";
  struct Case {
    std::string typed;
    std::expected<std::string, std::string> want;
  } cases[] = {
      {"192.168.1.50", "192.168.1.50:9100"},
      {"  192.168.1.50:9101 ", "192.168.1.50:9101"},
      {"١٩٢.١٦٨.١.٥٠", "192.168.1.50:9100"},
      {"Printer-1.local:+80", "Printer-1.local:80"},
      {"host:0009100", "host:9100"},
      {"host:65535", "host:65535"},
      {"", std::unexpected(empty)},
      {"   ", std::unexpected(empty)},
      {"host:0", std::unexpected(bad)},
      {"host:65536", std::unexpected(bad)},
      {"host:99999999999999999999", std::unexpected(bad)},
      {"host:", std::unexpected(bad)},
      {"host:+", std::unexpected(bad)},
      {":9100", std::unexpected(bad)},
      {"host:-1", std::unexpected(bad)},
      {"bad host", std::unexpected(bad)},
      {"fe80::1", std::unexpected(bad)},
      {"طابعة", std::unexpected(bad)},
      {"host:91 00", std::unexpected(bad)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_printer_address(c.typed), c.want) << c.typed;
}

TEST(ShopPrinterSettings, DefaultsForMissingOrUnreadableValues) {
  testing::Shop shop;
  // The upsert lets every call reuse the same key; a plain insert would fail on the second put.
  auto put = [&](std::string_view v) {
    ASSERT_TRUE(shop.db().exec(
        "INSERT INTO settings (key, value) VALUES ('printer.settings', ?1) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        v));
  };
  EXPECT_EQ(load_printer_settings(shop.db()), PrinterSettings{});
  put("not json");
  EXPECT_EQ(load_printer_settings(shop.db()), PrinterSettings{});
  put("[58]");
  EXPECT_EQ(load_printer_settings(shop.db()), PrinterSettings{});
  // Only the JSON integers 58 and 80 count: 58.0 and "58" both fall back to 80.
  struct Case {
    std::string stored;
    std::uint32_t paper_mm;
  } widths[] = {{R"({"paper_mm":58})", 58}, {R"({"paper_mm":80})", 80}, {R"({"paper_mm":76})", 80},
                {R"({"paper_mm":58.0})", 80}, {R"({"paper_mm":"58"})", 80}};
  for (const auto& c : widths) {
    put(c.stored);
    EXPECT_EQ(load_printer_settings(shop.db())->paper_mm, c.paper_mm) << c.stored;
  }
  // One bad field must not spoil its neighbours: system_name and cut have the wrong type and take
  // their defaults, while the rest is read.
  put(R"({"kind":"network","network_address":"10.0.0.9:9100","system_name":7,"auto_print":false,)"
      R"("cut":"no","open_drawer_on_cash":false,"paper":"a4","area":"half"})");
  auto s = load_printer_settings(shop.db());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, PrinterKind::Network);
  EXPECT_EQ(s->network_address, "10.0.0.9:9100");
  EXPECT_EQ(s->system_name, "");
  EXPECT_FALSE(s->auto_print);
  EXPECT_TRUE(s->cut);
  EXPECT_FALSE(s->open_drawer_on_cash);
  EXPECT_EQ(s->paper, Paper::A4);
  EXPECT_EQ(s->area, PrintArea::Half);
  // Kind names are case-sensitive, so "System" reads as None.
  put(R"({"kind":"System"})");
  EXPECT_EQ(load_printer_settings(shop.db())->kind, PrinterKind::None);
}

}  // namespace
}  // namespace tarvo::receipts
