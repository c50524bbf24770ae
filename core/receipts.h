// core/receipts.h
//
// The shop's receipt printer settings (stored as JSON under the setting
// "printer.settings") and the rule for a network printer's address, which
// the devices' own printers share. Readers never fail on a stored value they
// cannot read: each field falls back to its default. One connection, one
// domain call at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"

namespace tarvo::receipts {

enum class PrinterKind : std::uint8_t { None, System, Network, Driver };
enum class Paper : std::uint8_t { Roll, A4, A5 };
enum class PrintArea : std::uint8_t { Full, Half, Quarter };

struct PrinterSettings {
  PrinterKind kind = PrinterKind::None;
  std::string system_name;
  std::string network_address;
  std::uint32_t paper_mm = 80;
  bool auto_print = true;
  bool cut = true;
  bool open_drawer_on_cash = true;
  Paper paper = Paper::Roll;
  PrintArea area = PrintArea::Full;
  bool operator==(const PrinterSettings&) const = default;
};

Result<PrinterSettings> load_printer_settings(Db& db);

// "host:port" (9100 when no port is typed), or the Arabic message to show.
std::expected<std::string, std::string> normalize_printer_address(std::string_view typed);

}  // namespace tarvo::receipts
