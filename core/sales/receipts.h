// core/sales/receipts.h
//
// Receipts: the shop's receipt printer settings (stored as JSON under the
// setting "printer.settings"), the printer that applies to a device, the
// rule for a network printer's address, the receipt logo and the shop stamp
// (data URLs in settings), and the receipt record of a paid invoice with its
// plain text and WhatsApp link. Printer readers never fail on a stored value
// they cannot read: each field falls back to its default. Setters check
// manage_settings and write their audit entry in the same transaction. One
// connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/payment_method.h"
#include "core/sales/sales.h"
#include "core/store/sqlite.h"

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

// JSON names: "none", "system", "network", "driver"; "roll", "a4", "a5";
// "full", "half", "quarter".
std::string_view printer_kind_key(PrinterKind k);
std::string_view paper_key(Paper p);
std::string_view print_area_key(PrintArea a);
std::optional<Paper> parse_paper(std::string_view s);
std::optional<PrintArea> parse_print_area(std::string_view s);

// The nine keys in alphabetical order, compact: the stored text and the
// audit form.
std::string printer_settings_to_json(const PrinterSettings& s);

// Validates (every field failure together), stores and audits when changed.
// Needs manage_settings.
Result<PrinterSettings> save_printer_settings(Db& db, const Actor& actor, const PrinterSettings& in);

// The printer of an active paired device (even kind none), else the shop's.
Result<PrinterSettings> printer_for_device(Db& db, std::string_view device);

// ---- Logo and stamp ----

// A picture value is a data URL whose base64 decodes to a PNG (or, for the
// logo, a JPEG); an empty or missing value reads as none.
// The picture is decoded whole to be checked: up to a second of the
// processor for the largest one allowed, so a caller that holds the shared
// mutex for the set checks it first (check_logo, check_stamp) and passes
// the verdict, which the set takes for the same text.
struct PictureVerdict {
  std::string value;  // trimmed
  bool decodes = false;
};
PictureVerdict check_logo(const std::optional<std::string>& logo);
PictureVerdict check_stamp(const std::optional<std::string>& stamp);
Result<std::optional<std::string>> receipt_logo(Db& db);
Status set_receipt_logo(Db& db, const Actor& actor, const std::optional<std::string>& logo,
                        const PictureVerdict* checked = nullptr);
Result<std::optional<std::string>> shop_stamp(Db& db);
Status set_stamp(Db& db, const Actor& actor, const std::optional<std::string>& stamp,
                 const PictureVerdict* checked = nullptr);

struct StampUsage {
  bool on_statements = true;
  bool operator==(const StampUsage&) const = default;
};
// Off only when stored exactly "0".
Result<bool> stamp_on_statements(Db& db);
Result<StampUsage> set_stamp_usage(Db& db, const Actor& actor, bool on_statements);
// {"on_statements": true}: the audit details of the switch.
std::string stamp_usage_to_json(const StampUsage& u);
// The stamp for customer statements: none while the switch is off.
Result<std::optional<std::string>> statement_stamp(Db& db);

// ---- The receipt record ----

enum class ReceiptKind : std::uint8_t { Sale, Return };

struct ReceiptLine {
  std::string description;
  std::string item_code;
  std::int64_t qty = 0;
  std::int64_t unit_price = 0;
  std::int64_t gross = 0;
  std::int64_t line_discount = 0;
  bool operator==(const ReceiptLine&) const = default;
};

struct ReceiptPayment {
  PaymentMethod method = PaymentMethod::Cash;
  std::string label;
  std::int64_t amount = 0;
  bool operator==(const ReceiptPayment&) const = default;
};

struct Receipt {
  std::int64_t invoice_id = 0;
  ReceiptKind kind = ReceiptKind::Sale;
  std::string title;
  std::int64_t number = 0;
  std::string barcode;
  std::string date_text;
  std::string cashier;
  std::optional<std::int64_t> reference_number;
  std::string shop_name;
  std::string shop_phone;
  std::string shop_address;
  std::string tax_registration_number;
  std::string footer;
  std::string customer_name;
  std::string customer_phone;
  std::vector<ReceiptLine> lines;
  std::int64_t item_count = 0;
  std::int64_t subtotal = 0;
  std::int64_t line_discounts = 0;
  std::int64_t invoice_discount = 0;
  std::int64_t total = 0;
  std::vector<ReceiptPayment> payments;
  std::int64_t cash_tendered = 0;
  std::int64_t change_due = 0;
  std::int64_t cash_rounding = 0;
  std::int64_t paid_total = 0;
  std::optional<std::string> logo;
  std::uint32_t paper_mm = 80;
  bool operator==(const Receipt&) const = default;
};

// The receipt lines of an invoice's lines: a return's discount is the
// line's gross minus its net.
std::vector<ReceiptLine> receipt_lines(const std::vector<sales::InvoiceLine>& lines, ReceiptKind kind);
// The paid totals with their printed labels (the exchange label by kind).
std::vector<ReceiptPayment> receipt_payments(const std::vector<sales::PaidTotal>& paid,
                                             ReceiptKind kind);

// The receipt of a completed sale or return; Conflict for any other
// status. The paper width is that of the printer of `device` (the caller's).
Result<Receipt> build_receipt(Db& db, std::int64_t invoice_id, std::string_view device);

// "05/03/2026 - 9:07 م" in Cairo time; a text that is not RFC 3339 as is.
std::string date_text(std::string_view stored);

// The plain-text layout (WhatsApp bold between asterisks), lines joined by
// "\n" with none after the last.
std::string receipt_text(const Receipt& r);

// The click-to-chat URL of the receipt text for that phone.
Result<std::string> whatsapp_receipt(std::string_view phone, const Receipt& r);

// The 28 fields in declaration order, compact.
std::string receipt_to_json(const Receipt& r);

// "INV123", "inv١٢٣", "123", "+123" (trimmed): the number when above 0.
std::optional<std::int64_t> parse_invoice_code(std::string_view typed);

}  // namespace tarvo::receipts
