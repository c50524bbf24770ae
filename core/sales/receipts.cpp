/*
 * Keeps the shop's printer settings, logo and stamp, and turns a completed invoice into a receipt
 * record that can be sent as text or JSON. The setters share one pattern: check the right to
 * manage settings, validate, then write the setting and its audit entry in one transaction.
 * Readers are forgiving, so absent or unusable printer settings fall back to defaults.
 * build_receipt() gathers the invoice, its lines and payments, the shop profile, the calling
 * device's paper width and the logo into one value. The text, link and JSON functions work from
 * that value alone and do not touch the database.
 */
#include "core/sales/receipts.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/messaging.h"
#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/files/picture.h"
#include "core/sales/sales.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"
#include "core/store/lock_report.h"

namespace tarvo::receipts {
namespace {

constexpr std::string_view kAddressEmpty = "اكتب عنوان الطابعة على الشبكة (IP).";
constexpr std::string_view kAddressBad = "اكتب عنوان الطابعة زي 192.168.1.50 أو 192.168.1.50:9100";

// Spelled out as ASCII ranges, so the result does not depend on the locale. A colon is not
// accepted, which also rules out IPv6 addresses.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

}  // namespace

// Reads the stored JSON field by field, so one missing or mistyped field costs only that field and
// the others are still used. A failed database read is the one thing reported as an error.
Result<PrinterSettings> load_printer_settings(Db& db) {
  TRY(auto stored, settings::get(db, "printer.settings"));
  PrinterSettings s;
  if (!stored) return s;
  // The false turns exceptions off. Broken JSON then gives a discarded value, which is not an
  // object and so leads to the defaults.
  auto j = nlohmann::json::parse(*stored, nullptr, false);
  if (!j.is_object()) return s;
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A flag that is absent or not a boolean counts as true.
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : true;
  };
  // An unknown word leaves the default kind in place. The words must stay the same as those of
  // printer_kind_key(), or saved settings would not be read back.
  std::string kind = text("kind");
  if (kind == "system") s.kind = PrinterKind::System;
  else if (kind == "network") s.kind = PrinterKind::Network;
  else if (kind == "driver") s.kind = PrinterKind::Driver;
  s.system_name = text("system_name");
  s.network_address = text("network_address");
  // 58 is the one width that replaces the default. Any other number is ignored.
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
  // Splits at the last colon. If the host still contains another one, the character check at the
  // end refuses it.
  if (auto colon = t.rfind(':'); colon != std::string::npos) {
    host = std::string_view(t).substr(0, colon);
    std::string_view p = std::string_view(t).substr(colon + 1);
    // One leading plus is dropped, so ":+9100" is read as 9100.
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected(std::string(kAddressBad));
    // Leading zeros are allowed; cap the digits so the value cannot overflow.
    std::size_t first = p.find_first_not_of('0');
    // "0009100" becomes "9100". Zeros alone become "0", which the range check below then refuses.
    std::string_view digits = first == std::string_view::npos ? "0" : p.substr(first);
    // Five digits are at most 99999, which fits the 32-bit port, so from_chars cannot overflow and
    // its result needs no check.
    if (digits.size() > 5) return std::unexpected(std::string(kAddressBad));
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (port < 1 || port > 65535) return std::unexpected(std::string(kAddressBad));
  }
  // Looks at the characters only. Nothing is looked up or contacted here.
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char))
    return std::unexpected(std::string(kAddressBad));
  return std::string(host) + ":" + std::to_string(port);
}

// ---- Printer settings ----

std::string_view printer_kind_key(PrinterKind k) {
  // These words go into the saved JSON and the audit entries. There is no default case, and the
  // return after the switch covers a value outside the enumerators.
  switch (k) {
    case PrinterKind::None: return "none";
    case PrinterKind::System: return "system";
    case PrinterKind::Network: return "network";
    case PrinterKind::Driver: return "driver";
  }
  return "none";
}

std::string_view paper_key(Paper p) {
  // Shared by the saved JSON and two readers, parse_paper() and load_printer_settings(), so a new
  // paper needs its word added in all three places.
  switch (p) {
    case Paper::Roll: return "roll";
    case Paper::A4: return "a4";
    case Paper::A5: return "a5";
  }
  return "roll";
}

std::string_view print_area_key(PrintArea a) {
  switch (a) {
    case PrintArea::Full: return "full";
    case PrintArea::Half: return "half";
    case PrintArea::Quarter: return "quarter";
  }
  return "full";
}

// Matches the exact lower-case word and gives nullopt for anything else, leaving the caller to
// decide. Loading saved settings falls back to a default instead.
std::optional<Paper> parse_paper(std::string_view s) {
  if (s == "roll") return Paper::Roll;
  if (s == "a4") return Paper::A4;
  if (s == "a5") return Paper::A5;
  return std::nullopt;
}

std::optional<PrintArea> parse_print_area(std::string_view s) {
  if (s == "full") return PrintArea::Full;
  if (s == "half") return PrintArea::Half;
  if (s == "quarter") return PrintArea::Quarter;
  return std::nullopt;
}

namespace {

// One shape serves both the saved setting and the before and after values in the audit log.
// load_printer_settings() looks the fields up by these same keys.
nlohmann::json printer_json(const PrinterSettings& s) {
  return nlohmann::json{{"kind", printer_kind_key(s.kind)},
                        {"system_name", s.system_name},
                        {"network_address", s.network_address},
                        {"paper_mm", s.paper_mm},
                        {"auto_print", s.auto_print},
                        {"cut", s.cut},
                        {"open_drawer_on_cash", s.open_drawer_on_cash},
                        {"paper", paper_key(s.paper)},
                        {"area", print_area_key(s.area)}};
}

}  // namespace

std::string printer_settings_to_json(const PrinterSettings& s) { return printer_json(s).dump(); }

// Collects all field errors before failing, so a form can mark them together. Returns the settings
// as stored, which may differ from the input in name, address and area.
Result<PrinterSettings> save_printer_settings(Db& db, const Actor& actor, const PrinterSettings& in) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  PrinterSettings next = in;
  next.system_name = text::clean(in.system_name);
  std::vector<FieldError> fields;
  if (next.kind == PrinterKind::System && next.system_name.empty()) {
    error::push_field(fields, "system_name", "اختار الطابعة من القائمة.");
  }
  // The address is checked and rewritten for a network printer only. With another kind it is
  // stored as it came, so a half-typed address does not block the save.
  if (next.kind == PrinterKind::Network) {
    auto addr = normalize_printer_address(next.network_address);
    if (addr) next.network_address = *addr;
    else error::push_field(fields, "network_address", addr.error());
  }
  if (next.paper_mm != 80 && next.paper_mm != 58) {
    error::push_field(fields, "paper_mm", "اختار عرض الورق: 80 أو 58 مم.");
  }
  // Sheet paper goes with the Driver kind alone. The other kinds, None included, must stay on the
  // roll.
  if (next.kind != PrinterKind::Driver && next.paper != Paper::Roll) {
    error::push_field(fields, "paper",
                      "الطابعة الحرارية بتطبع على رول بس. عشان تطبع على A4 أو A5 اختار «أي طابعة (من خلال الويندوز)».");
  }
  // Returns here if any field was refused, before the transaction starts.
  TRY(error::check_fields(fields));
  // Set after the checks, as this is a correction and not an error: a quarter page on a roll is
  // quietly saved as Full.
  if (next.paper == Paper::Roll) next.area = PrintArea::Full;

  TRY(Tx tx, db.begin());
  // Read inside the transaction, so the audit entry compares against the value this save replaces.
  TRY(PrinterSettings before, load_printer_settings(db));
  TRY(settings::put(db, "printer.settings", printer_settings_to_json(next)));
  // The setting is written even when nothing changed, but an audit entry is made only for a real
  // difference. The comparison uses the corrected values, so typing the same address without its
  // port is not a change.
  if (next != before) {
    TRY(audit::record(db, actor, "settings.printer", "settings", "printer",
                      nlohmann::json{{"before", printer_json(before)}, {"after", printer_json(next)}}));
  }
  TRY(tx.commit());
  return next;
}

// A device's own row wins as a whole and is not mixed with the shop's settings. A device that is
// unknown or revoked gets the shop's printer.
Result<PrinterSettings> printer_for_device(Db& db, std::string_view device) {
  TRY(Stmt st, db.cached("SELECT printer_kind, printer_name, printer_address, paper_mm, auto_print, "
                         "open_drawer FROM devices WHERE name = ?1 AND revoked_at IS NULL"));
  TRY(st.bind(device));
  TRY(bool row, st.next());
  if (!row) {
    // Ends the device query before the settings are read with a query of their own.
    st.reset();
    return load_printer_settings(db);
  }
  PrinterSettings p;
  const std::string kind = st.text(0);
  // A device row knows two real kinds, and any other word means no printer. Paper and area are not
  // in the row, so they keep their defaults.
  p.kind = kind == "system" ? PrinterKind::System : kind == "network" ? PrinterKind::Network : PrinterKind::None;
  p.system_name = st.text(1);
  p.network_address = st.text(2);
  p.paper_mm = static_cast<std::uint32_t>(st.i64(3));
  p.auto_print = st.i64(4) == 1;
  // The row has no value read for cutting, so it is fixed to true.
  p.cut = true;
  p.open_drawer_on_cash = st.i64(5) == 1;
  return p;
}

// ---- Logo and stamp ----

namespace {

// Counts the characters of the whole data URL, prefix included. The largest PNG that fits is
// 224982 bytes, because base64 turns three bytes into four characters.
constexpr std::size_t kPictureMax = 300000;
constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";

// Strict base64: the standard alphabet in groups of four, "=" padding only
// at the end. None for anything else.
std::optional<std::string> b64_decode(std::string_view s) {
  // An empty text passes this test and decodes to no bytes. picture_ok() then refuses it for lack
  // of a signature.
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    // Padding is accepted in the last group only, and only as its third or fourth character.
    // Elsewhere "=" goes on to the digit lookup and is refused as not a digit.
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = text::base64_digit(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Each digit is below 64, so the four fill at most 24 bits. For "TQ==" the digits 19, 16, 0, 0
    // give 0x4D0000.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    // Two "=" mean one real byte and one "=" means two, so the bytes made from filler bits are
    // left out.
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Compares the eight-byte PNG signature, a cheap test made before the full decode.
bool is_png(std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }
bool is_jpeg(std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }

// Everything that differs between the logo and the stamp: where it is stored, how it is audited,
// whether JPEG is allowed and what the user is told. The functions below take a rule, so both
// pictures go through the same checks.
struct PictureRule {
  std::string_view key;
  std::string_view field;
  std::string_view action;
  std::string_view entity_id;
  bool jpeg_allowed;
  std::string_view bad_message;
  std::string_view large_message;
};

// The first text is the settings key, so changing it would lose sight of a logo already saved.
constexpr PictureRule kLogo{"receipt.logo", "logo", "settings.receipt_logo", "receipt", true,
                            "اللوجو لازم يكون صورة PNG أو JPG.",
                            "صورة اللوجو كبيرة أوي. اختار صورة أصغر من 200 كيلو."};
// JPEG is not allowed for the stamp, which needs a transparent background that JPEG cannot store.
constexpr PictureRule kStamp{"shop.stamp", "stamp", "settings.stamp", "stamp", false,
                             "الختم لازم يكون صورة PNG بخلفية شفافة.",
                             "صورة الختم كبيرة أوي. اختار صورة أصغر من 200 كيلو."};

// The stored text ends up in an img src on every page that shows it, so
// the picture itself is checked, not only the prefix: the payload must be
// clean base64 of a file of the declared type.
bool picture_ok(std::string_view url, const PictureRule& rule) {
  // The prefix settles which signature and decoder the bytes must satisfy, so a JPEG behind a PNG
  // prefix fails.
  std::string_view payload;
  bool png = false;
  if (url.starts_with(kPngPrefix)) {
    payload = url.substr(kPngPrefix.size());
    png = true;
  } else if (rule.jpeg_allowed && url.starts_with(kJpegPrefix)) {
    payload = url.substr(kJpegPrefix.size());
  } else {
    return false;
  }
  auto bytes = b64_decode(payload);
  if (!bytes) return false;
  // Reached only when the base64 is good, right before the costly part, decoding the image.
  db::note_slow_step();
  // The signature is tested first, and a mismatch skips the decoder.
  return png ? is_png(*bytes) && picture::png_decodes(*bytes)
             : is_jpeg(*bytes) && picture::jpeg_decodes(*bytes);
}

// Does the costly check without a database or an actor, so a caller can run it ahead of the save
// and hand the result to the setter. The trimmed text is kept with the answer so that the setter
// can tell which value it belongs to.
PictureVerdict check_picture(const std::optional<std::string>& value, const PictureRule& rule) {
  PictureVerdict v{std::string(value ? text::trim(*value) : std::string_view())};
  // The tests run from cheap to costly: an empty or oversized value is never decoded. For these
  // two cases set_picture() decides by itself and does not look at the verdict.
  v.decodes = !v.value.empty() && v.value.size() <= kPictureMax && picture_ok(v.value, rule);
  return v;
}

// Stores a picture, or clears it when the value is absent or blank. The verdict may be null. It
// does not say which rule it was made with, so it must come from the check function of the same
// picture.
Status set_picture(Db& db, const Actor& actor, const std::optional<std::string>& value,
                   const PictureRule& rule, const PictureVerdict* checked) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  const std::string_view trimmed = value ? text::trim(*value) : std::string_view();
  if (!trimmed.empty()) {
    if (trimmed.size() > kPictureMax) {
      return fail(error::validation_field(std::string(rule.field), std::string(rule.large_message)));
    }
    // An earlier verdict counts only if it was made for exactly this text. Otherwise the picture
    // is decoded here.
    if (!(checked && checked->value == trimmed ? checked->decodes : picture_ok(trimmed, rule))) {
      return fail(error::validation_field(std::string(rule.field), std::string(rule.bad_message)));
    }
  }
  // The transaction starts after the checks, so it is not held open while an image is decoded.
  TRY(Tx tx, db.begin());
  TRY(settings::put(db, rule.key, trimmed));
  // The audit entry says only whether a picture is now set, which keeps up to 300000 characters of
  // image out of the log.
  TRY(audit::record(db, actor, rule.action, "settings", rule.entity_id,
                    nlohmann::json{{"set", !trimmed.empty()}}));
  return tx.commit();
}

Result<std::optional<std::string>> picture(Db& db, std::string_view key) {
  TRY(auto v, settings::get(db, key));
  // Clearing stores an empty text and does not delete the row, so empty and absent must both read
  // as no picture.
  if (!v || v->empty()) return std::optional<std::string>();
  return v;
}

}  // namespace

Result<std::optional<std::string>> receipt_logo(Db& db) { return picture(db, kLogo.key); }
PictureVerdict check_logo(const std::optional<std::string>& logo) { return check_picture(logo, kLogo); }
Status set_receipt_logo(Db& db, const Actor& actor, const std::optional<std::string>& logo,
                        const PictureVerdict* checked) {
  return set_picture(db, actor, logo, kLogo, checked);
}
Result<std::optional<std::string>> shop_stamp(Db& db) { return picture(db, kStamp.key); }
PictureVerdict check_stamp(const std::optional<std::string>& stamp) { return check_picture(stamp, kStamp); }
Status set_stamp(Db& db, const Actor& actor, const std::optional<std::string>& stamp,
                 const PictureVerdict* checked) {
  return set_picture(db, actor, stamp, kStamp, checked);
}

// On unless the stored value is exactly "0". A shop that never touched the switch therefore gets
// its stamp on statements.
Result<bool> stamp_on_statements(Db& db) {
  TRY(auto v, settings::get(db, "shop.stamp_on_statements"));
  return !(v && *v == "0");
}

// Writes an audit entry on each successful call, even if the switch already had this value, unlike
// the printer settings.
Result<StampUsage> set_stamp_usage(Db& db, const Actor& actor, bool on_statements) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  TRY(Tx tx, db.begin());
  TRY(settings::put(db, "shop.stamp_on_statements", on_statements ? "1" : "0"));
  TRY(audit::record(db, actor, "settings.stamp_usage", "settings", "stamp",
                    nlohmann::json::parse(stamp_usage_to_json(StampUsage{on_statements}))));
  TRY(tx.commit());
  return StampUsage{on_statements};
}

std::string stamp_usage_to_json(const StampUsage& u) {
  return nlohmann::json{{"on_statements", u.on_statements}}.dump();
}

// Gives no picture in two cases: the switch is off, or no stamp is stored. Callers need not ask
// about the switch themselves.
Result<std::optional<std::string>> statement_stamp(Db& db) {
  TRY(bool on, stamp_on_statements(db));
  if (!on) return std::optional<std::string>();
  return shop_stamp(db);
}

// ---- The receipt record ----

namespace {

// Fixed words for the JSON, separate from the Arabic labels, so a label can be reworded without
// affecting programs that read the method.
std::string_view method_key(PaymentMethod m) {
  switch (m) {
    case PaymentMethod::Cash: return "cash";
    case PaymentMethod::Card: return "card";
    case PaymentMethod::Wallet: return "wallet";
    case PaymentMethod::Credit: return "credit";
    case PaymentMethod::Exchange: return "exchange";
  }
  return "cash";
}

// Amounts are whole piasters: 9100 is shown as "91.00 ج.م".
std::string pounds(std::int64_t v) { return money::format_plain(v) + " ج.م"; }

}  // namespace

// On a sale the discount is the line's own, as the share of the invoice discount is reported
// separately. On a return it is everything between gross and net: 5000 gross and 4000 net give
// 1000. The values are matched to ReceiptLine by position, so their order here must follow its
// fields.
std::vector<ReceiptLine> receipt_lines(const std::vector<sales::InvoiceLine>& lines, ReceiptKind kind) {
  std::vector<ReceiptLine> out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    out.push_back({l.description, l.item_code, l.qty, l.unit_price, l.gross,
                   kind == ReceiptKind::Return ? l.gross - l.net_total : l.line_discount});
  }
  return out;
}

// Keeps the order and amounts it is given. The label depends on the direction: an exchange on a
// sale reads as coming from a return, while on a return it reads as going towards other items.
std::vector<ReceiptPayment> receipt_payments(const std::vector<sales::PaidTotal>& paid,
                                             ReceiptKind kind) {
  std::vector<ReceiptPayment> out;
  out.reserve(paid.size());
  for (const auto& p : paid) {
    out.push_back({p.method,
                   std::string(money::payment_method_label(p.method, kind == ReceiptKind::Return)),
                   p.amount});
  }
  return out;
}

// Fails with not-found for an unknown invoice and with a conflict for one that is not completed.
// Money is copied from the stored invoice and not added up again from the lines.
Result<Receipt> build_receipt(Db& db, std::int64_t invoice_id, std::string_view device) {
  Receipt r;
  std::string status;
  {
    // The statement lives in its own block and is gone before the queries for lines, payments and
    // profile. Completion time and name are preferred, with creation as the fallback, and the left
    // join keeps invoices that refer to no other.
    TRY(Stmt st, db.cached(
        "SELECT i.id, i.kind, i.status, i.number, COALESCE(i.completed_at, i.created_at), "
        "COALESCE(i.completed_by_name, i.created_by_name), ref.number, i.customer_name, i.customer_phone, "
        "i.subtotal, i.discount_total, i.invoice_discount, i.total, i.cash_tendered, i.change_due, "
        "i.cash_rounding, i.paid_total FROM invoices i "
        "LEFT JOIN invoices ref ON ref.id = i.reference_invoice_id WHERE i.id = ?1"));
    TRY(st.bind(invoice_id));
    TRY(bool row, st.next());
    if (!row) return fail(CoreError::not_found("الفاتورة دي مش موجودة."));
    r.invoice_id = st.i64(0);
    // Any kind other than "return" is treated as a sale.
    r.kind = st.text(1) == "return" ? ReceiptKind::Return : ReceiptKind::Sale;
    status = st.text(2);
    r.number = st.i64(3);
    r.date_text = date_text(st.text(4));
    r.cashier = st.text(5);
    r.reference_number = st.opt_i64(6);
    r.customer_name = st.text(7);
    r.customer_phone = st.text(8);
    r.subtotal = st.i64(9);
    // discount_total holds both sorts of discount, so the lines' part is the difference: 900 - 400
    // = 500.
    r.line_discounts = st.i64(10) - st.i64(11);
    r.invoice_discount = st.i64(11);
    r.total = st.i64(12);
    r.cash_tendered = st.i64(13);
    r.change_due = st.i64(14);
    r.cash_rounding = st.i64(15);
    r.paid_total = st.i64(16);
  }
  // Checked before the lines and payments are loaded, so an open, held or cancelled invoice ends
  // here.
  if (status != "completed") return fail(CoreError::conflict("الإيصال بيتطبع للفواتير المدفوعة بس."));
  const bool is_return = r.kind == ReceiptKind::Return;
  r.title = is_return ? "مرتجع" : "فاتورة بيع";
  // parse_invoice_code() reads this form back: "INV123" gives 123. The two must be changed
  // together.
  r.barcode = "INV" + std::to_string(r.number);

  TRY(auto lines, sales::load_lines(db, invoice_id));
  r.lines = receipt_lines(lines, r.kind);
  // Adds quantities, so two of one item and one of another make 3.
  for (const auto& l : r.lines) r.item_count += l.qty;
  TRY(auto paid, sales::paid_totals(db, invoice_id));
  r.payments = receipt_payments(paid, r.kind);

  // The profile is read now and not taken from the invoice, so a receipt built again later shows
  // the shop's present name, phone and footer.
  TRY(shop::ShopProfile profile, shop::load_profile(db));
  r.shop_name = profile.name;
  r.shop_phone = profile.phone;
  r.shop_address = profile.address;
  // The number may remain in the profile while tax is off, and this is where it is kept off the
  // receipt.
  r.tax_registration_number = profile.tax_enabled ? profile.tax_registration_number : "";
  r.footer = profile.receipt_footer;
  // Only the width is used from the device's printer. Two devices can thus get different widths
  // for the same invoice.
  TRY(PrinterSettings printer, printer_for_device(db, device));
  r.paper_mm = printer.paper_mm;
  TRY(r.logo, receipt_logo(db));
  return r;
}

// Turns a stored UTC time into Cairo date and 12-hour time. "2026-03-05T19:07:00.000Z" is 21:07
// there and gives "05/03/2026 - 9:07 م".
std::string date_text(std::string_view stored) {
  auto t = time::parse_rfc3339(stored);
  // Unreadable text is shown as stored, so a bad date does not stop a receipt.
  if (!t) return std::string(stored);
  const auto local = time::to_cairo(std::chrono::floor<time::Instant::duration>(t->utc)).local;
  // The day is taken after the conversion, since an evening in UTC can already be the next day in
  // Cairo. Subtracting it leaves the time since local midnight.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const auto secs = std::chrono::floor<std::chrono::seconds>(local - day).count();
  const int hour = static_cast<int>(secs / 3600);
  const int minute = static_cast<int>(secs % 3600 / 60);
  // Hours 0 and 12 are both written as 12, so five past midnight is 12:05.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  // The suffix changes at 43200 seconds, which is noon, so 12:00 exactly already counts as
  // afternoon.
  return fmt::format("{:02}/{:02}/{:04} - {}:{:02} {}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), h12, minute,
                     secs < 43200 ? "ص" : "م");
}

// Builds the message line by line and leaves out parts that have nothing to say, such as an empty
// shop name or zero change. The asterisks make WhatsApp show a line in bold.
std::string receipt_text(const Receipt& r) {
  const bool is_return = r.kind == ReceiptKind::Return;
  const std::string sep = "────────────";
  std::vector<std::string> lines;
  if (!r.shop_name.empty()) lines.push_back("*" + r.shop_name + "*");
  lines.push_back(r.title + " رقم " + std::to_string(r.number));
  if (r.reference_number) lines.push_back("على فاتورة رقم " + std::to_string(*r.reference_number));
  lines.push_back(r.date_text);
  lines.push_back(sep);
  for (const auto& l : r.lines) {
    lines.push_back(l.description);
    std::string amounts = std::to_string(l.qty) + " × " + money::format_plain(l.unit_price) + " = " +
                          pounds(l.gross);
    // The record of a return does carry line discounts, but they are not shown in its text.
    if (!is_return && l.line_discount > 0) amounts += " (خصم " + money::format_plain(l.line_discount) + ")";
    lines.push_back(std::move(amounts));
  }
  lines.push_back(sep);
  // The subtotal appears only along with a discount. Without one it would just repeat the total.
  const std::int64_t discounts = r.line_discounts + r.invoice_discount;
  if (discounts > 0) {
    lines.push_back("قبل الخصم: " + pounds(r.subtotal));
    lines.push_back("الخصم: " + pounds(discounts));
  }
  lines.push_back("*" + std::string(is_return ? "المبلغ المرتجع" : "الإجمالي") + ": " + pounds(r.total) + "*");
  for (const auto& p : r.payments) lines.push_back(p.label + ": " + pounds(p.amount));
  if (r.change_due > 0) lines.push_back("الباقي: " + pounds(r.change_due));
  // Trimmed first, so a footer of blanks adds neither a line nor the gap before it.
  const std::string_view footer = text::trim(r.footer);
  if (!footer.empty()) {
    // An empty entry becomes the blank line above the footer once the lines are joined.
    lines.emplace_back();
    lines.emplace_back(footer);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so the text has none at its end.
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// A phone that cannot be turned into a link, such as an empty one, comes back as the error from
// whatsapp_link().
Result<std::string> whatsapp_receipt(std::string_view phone, const Receipt& r) {
  TRY(auto link, messaging::whatsapp_link(phone, receipt_text(r)));
  return link.url;
}

std::string receipt_to_json(const Receipt& r) {
  using ojson = nlohmann::ordered_json;
  // ordered_json keeps the order in which keys are added, so moving a line below changes the
  // output. Starting from array() makes an invoice without lines give [] and not null.
  ojson lines = ojson::array();
  for (const auto& l : r.lines) {
    ojson e = ojson::object();
    e["description"] = l.description;
    e["item_code"] = l.item_code;
    e["qty"] = l.qty;
    e["unit_price"] = l.unit_price;
    e["gross"] = l.gross;
    e["line_discount"] = l.line_discount;
    lines.push_back(std::move(e));
  }
  ojson pays = ojson::array();
  for (const auto& p : r.payments) {
    ojson e = ojson::object();
    // Both the fixed word and the label are sent, so a reader can act on one and display the
    // other.
    e["method"] = method_key(p.method);
    e["label"] = p.label;
    e["amount"] = p.amount;
    pays.push_back(std::move(e));
  }
  ojson j = ojson::object();
  j["invoice_id"] = r.invoice_id;
  j["kind"] = r.kind == ReceiptKind::Return ? "return" : "sale";
  j["title"] = r.title;
  j["number"] = r.number;
  j["barcode"] = r.barcode;
  j["date_text"] = r.date_text;
  j["cashier"] = r.cashier;
  // Written as null when there is none, so the key is present in every receipt. The logo below is
  // treated the same way.
  j["reference_number"] = r.reference_number ? ojson(*r.reference_number) : ojson(nullptr);
  j["shop_name"] = r.shop_name;
  j["shop_phone"] = r.shop_phone;
  j["shop_address"] = r.shop_address;
  j["tax_registration_number"] = r.tax_registration_number;
  j["footer"] = r.footer;
  j["customer_name"] = r.customer_name;
  j["customer_phone"] = r.customer_phone;
  j["lines"] = std::move(lines);
  j["item_count"] = r.item_count;
  // Amounts stay whole piasters here, unlike the formatted text.
  j["subtotal"] = r.subtotal;
  j["line_discounts"] = r.line_discounts;
  j["invoice_discount"] = r.invoice_discount;
  j["total"] = r.total;
  j["payments"] = std::move(pays);
  j["cash_tendered"] = r.cash_tendered;
  j["change_due"] = r.change_due;
  j["cash_rounding"] = r.cash_rounding;
  j["paid_total"] = r.paid_total;
  j["logo"] = r.logo ? ojson(*r.logo) : ojson(nullptr);
  j["paper_mm"] = r.paper_mm;
  return j.dump();
}

// Reads a typed or scanned invoice number, with or without the barcode's prefix: "inv123", " 123 "
// and "١٢٣" all give 123. Returns nullopt for anything that is not a whole positive number.
std::optional<std::int64_t> parse_invoice_code(std::string_view typed) {
  std::string t = text::normalize_digits(text::trim(typed));
  // Raises ASCII letters only, enough to accept the prefix in either case.
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view rest = t;
  if (rest.starts_with("INV")) rest.remove_prefix(3);
  // from_chars does not accept a plus sign, so one is removed here. This comes after the prefix,
  // which lets "INV+45" through.
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // Three refusals in one: no number or one too large for 64 bits, characters left over as in
  // "12a", and zero or a negative number, which from_chars itself would accept.
  if (ec != std::errc() || end != rest.data() + rest.size() || n <= 0) return std::nullopt;
  return n;
}

}  // namespace tarvo::receipts
