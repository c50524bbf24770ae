/*
 * Turns stored JSON into printer settings and a typed printer address into one canonical
 * "host:port" text. The two functions are independent: loading hands back the stored network
 * address as it is, without passing it through the normaliser.
 */
#include "core/receipts.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "core/text.h"

namespace tarvo::receipts {
namespace {

constexpr std::string_view kAddressEmpty = "اكتب عنوان الطابعة على الشبكة (IP).";
constexpr std::string_view kAddressBad = "اكتب عنوان الطابعة زي 192.168.1.50 أو 192.168.1.50:9100";

// Checks characters, not the shape of an address: "printer-1" passes, while a space, an underscore
// or a colon does not.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

}  // namespace

// A missing setting gives the defaults; only a failed database read is returned as an error.
Result<PrinterSettings> load_printer_settings(Db& db) {
  TRY(auto stored, settings::get(db, "printer.settings"));
  PrinterSettings s;
  if (!stored) return s;
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so ends in the defaults.
  auto j = nlohmann::json::parse(*stored, nullptr, false);
  if (!j.is_object()) return s;
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The fallback is true, matching the defaults of the three flags read with it; a flag that
  // defaults to false would need another fallback.
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : true;
  };
  std::string kind = text("kind");
  if (kind == "system") s.kind = PrinterKind::System;
  else if (kind == "network") s.kind = PrinterKind::Network;
  else if (kind == "driver") s.kind = PrinterKind::Driver;
  s.system_name = text("system_name");
  s.network_address = text("network_address");
  // 58 is the one stored width that changes anything; 72 or "58" as text leaves 80.
  if (auto it = j.find("paper_mm"); it != j.end() && it->is_number_integer() && *it == 58)
    s.paper_mm = 58;
  s.auto_print = flag("auto_print");
  s.cut = flag("cut");
  s.open_drawer_on_cash = flag("open_drawer_on_cash");
  std::string paper = text("paper");
  if (paper == "a4") s.paper = Paper::A4;
  else if (paper == "a5") s.paper = Paper::A5;
  std::string area = text("area");
  if (area == "half") s.area = PrintArea::Half;
  else if (area == "quarter") s.area = PrintArea::Quarter;
  return s;
}

std::expected<std::string, std::string> normalize_printer_address(std::string_view typed) {
  std::string t;
  text::normalize_digits(text::trim(typed), t);
  if (t.empty()) return std::unexpected(std::string(kAddressEmpty));
  std::string_view host = t;
  std::uint32_t port = 9100;
  // Splitting at the last colon leaves earlier ones in the host, where host_char refuses them.
  if (auto colon = t.rfind(':'); colon != std::string::npos) {
    host = std::string_view(t).substr(0, colon);
    std::string_view p = std::string_view(t).substr(colon + 1);
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected(std::string(kAddressBad));
    // Leading zeros are allowed; cap the digits so the value cannot overflow.
    std::size_t first = p.find_first_not_of('0');
    // "09100" becomes "9100", while "000" becomes "0" and is refused by the range check.
    std::string_view digits = first == std::string_view::npos ? "0" : p.substr(first);
    // Five digits reach 99999 at most, which fits the port's type, so from_chars cannot overflow.
    if (digits.size() > 5) return std::unexpected(std::string(kAddressBad));
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (port < 1 || port > 65535) return std::unexpected(std::string(kAddressBad));
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char))
    return std::unexpected(std::string(kAddressBad));
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace tarvo::receipts
