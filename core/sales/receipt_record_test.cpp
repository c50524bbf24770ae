/*
 * Exercises printer settings, the logo and stamp pictures, the receipt record and its text and
 * JSON forms, running real calls against a test shop database. The first fixture supplies an owner
 * and a cashier. The second builds on it with one product variant and helpers that insert
 * invoices, lines and payments straight into the tables. Because rows are written directly, a test
 * can pick amounts that show which stored column a receipt value is taken from. The base64 and PNG
 * helpers build pictures that are valid, damaged or of an exact length. Expected texts are spelled
 * out in full, so changing a message, a label or the order of JSON keys has to be matched here.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/base/text.h"
#include "core/sales/receipts.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace tarvo::receipts {
namespace receipt_record_test {

using testing::Shop;

// A 1x1 PNG and a 1x1 grey JPEG, as base64.
const std::string kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==";
// Declares four components' worth of nothing beyond a tiny picture, kept small so that tests can
// cut bytes off its end and know they are inside the scan or its end marker.
const std::string kJpeg =
    "/9j/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxl"
    "Z2P/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8A"
    "P//Z";

// Encodes three bytes into four digits. A short final group is filled with zero bits and its
// unused digits become "=": the single byte "M" (0x4D) gives n = 0x4D0000, digits 19 and 16, and
// so "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char matters: a plain char of 0x80 or more could be negative and would
    // set bits above its own byte.
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    // n has at most 24 bits, so this shift leaves 0 to 63 and needs no mask, unlike the digits
    // after it.
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Lenient counterpart of base64() for the constants above. It stops at the first character that is
// not a digit, which is how "=" padding ends the loop, and it reports no error.
std::string unbase64(std::string_view s) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = text::base64_digit(c);
    if (v < 0) break;
    // Old bits run off the top of the 32-bit accumulator, which does no harm because at most the
    // lowest 12 bits are still waiting to be used.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte is taken as soon as eight bits are there. With "TQ==", two digits give 12 bits, one
    // byte goes out and the 4 filler bits left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The 1x1 PNG with a text chunk of padding, as a data URL of `total`
// characters ((total - 22) a multiple of four).
std::string png_url_of_length(std::size_t total) {
  const std::string png = unbase64(kPng);
  // The 22 is the length of "data:image/png;base64,". For a total of 299998 this gives 299976 / 4
  // * 3 = 224982 bytes of PNG, a multiple of three, so the base64 has no padding and the length
  // comes out exact.
  const std::size_t bytes = (total - 22) / 4 * 3;
  // A tEXt chunk holds a keyword, a zero byte and then the text. The zero is appended separately
  // because a string literal would end at it.
  std::string data = "pad";
  data += '\0';
  // The 12 bytes are the chunk's length, type and CRC fields. The sum is unsigned, so the total
  // must be large enough to hold the picture, those 12 bytes and the keyword, or it would wrap to
  // a huge size.
  data.resize(bytes - png.size() - 12, 'x');
  std::string chunk = "tEXt" + data;
  // A PNG chunk's CRC covers its type and data but not its length field, so it is taken over the
  // chunk string before the length is put in front.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  // PNG stores its integers with the most significant byte first, whatever the order of the
  // machine.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk. IHDR must come first
  // in a PNG, so the padding goes in right behind it.
  std::string out = png.substr(0, 33) + be32(static_cast<std::uint32_t>(data.size())) + chunk + be32(crc) +
                    png.substr(33);
  return "data:image/png;base64," + base64(out);
}

// Members are initialised in the order they are declared: db refers into shop, and the two actors
// are rows added through db, so the order has to stay. The owner may change settings and the
// cashier may not, which the permission test relies on.
class ReceiptSettingsTest : public ::testing::Test {
 protected:
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor mona = testing::add_cashier(db, "منى");
  // Counts audit entries for one action, letting tests tell a recorded change from a save that
  // left no trace.
  std::int64_t audits(std::string_view action) { return testing::audit_count(db, action); }
};

// Three faulty fields must come back in one error, in the order they are checked, and nothing may
// be stored.
TEST_F(ReceiptSettingsTest, SaveValidatesEveryFieldTogether) {
  PrinterSettings in;
  in.kind = PrinterKind::Network;
  in.network_address = "bad host";
  in.paper_mm = 76;
  in.paper = Paper::A4;
  auto r = save_printer_settings(db, owner, in);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(ErrorKind::Validation));
  std::vector<std::string> fields;
  for (const auto& f : r.error().fields()) fields.push_back(f.field);
  EXPECT_EQ(fields, (std::vector<std::string>{"network_address", "paper_mm", "paper"}));
  EXPECT_FALSE(settings::get(db, "printer.settings").value());

  PrinterSettings sys;
  sys.kind = PrinterKind::System;
  // A name made of blanks is cleaned to empty before the check, so it counts as no choice.
  sys.system_name = "   ";
  auto s = save_printer_settings(db, owner, sys);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().fields()[0].field, "system_name");
  EXPECT_EQ(s.error().fields()[0].message, "اختار الطابعة من القائمة.");
  // The same blank name is accepted here, since a name is required only for the System kind.
  sys.kind = PrinterKind::None;
  EXPECT_TRUE(save_printer_settings(db, owner, sys));
}

// What comes back from a save is what was stored, not what was typed: Arabic digits become ASCII,
// the default port is added and the area is corrected for roll paper.
TEST_F(ReceiptSettingsTest, SaveNormalisesStoresAndAuditsOnlyChanges) {
  PrinterSettings in;
  in.kind = PrinterKind::Network;
  in.network_address = "١٩٢.١٦٨.١.٥٠";
  in.paper_mm = 58;
  in.area = PrintArea::Quarter;  // roll paper always prints full
  auto saved = save_printer_settings(db, owner, in).value();
  EXPECT_EQ(saved.network_address, "192.168.1.50:9100");
  EXPECT_EQ(saved.area, PrintArea::Full);
  EXPECT_EQ(load_printer_settings(db).value(), saved);
  // The exact text is compared. The keys are in alphabetical order because nlohmann::json keeps
  // objects sorted by key, not in the order they were listed.
  EXPECT_EQ(settings::get(db, "printer.settings").value().value(),
            R"({"area":"full","auto_print":true,"cut":true,"kind":"network","network_address":"192.168.1.50:9100",)"
            R"("open_drawer_on_cash":true,"paper":"roll","paper_mm":58,"system_name":""})");
  EXPECT_EQ(audits("settings.printer"), 1);
  // Saving the returned value again must change nothing, not even the address that already carries
  // its port, so the audit count stays at one.
  ASSERT_TRUE(save_printer_settings(db, owner, saved));
  EXPECT_EQ(audits("settings.printer"), 1);

  // With the driver kind and sheet paper the chosen area is kept, as the reset to Full applies to
  // rolls only.
  PrinterSettings driver;
  driver.kind = PrinterKind::Driver;
  driver.paper = Paper::A5;
  driver.area = PrintArea::Half;
  EXPECT_EQ(save_printer_settings(db, owner, driver).value().area, PrintArea::Half);
  EXPECT_EQ(audits("settings.printer"), 2);
}

// The values passed are ones an owner could save, so each refusal comes from the permission check.
// Clearing with nullopt needs the right as much as setting does.
TEST_F(ReceiptSettingsTest, SettersNeedManageSettings) {
  EXPECT_FALSE(save_printer_settings(db, mona, PrinterSettings{}));
  EXPECT_FALSE(set_receipt_logo(db, mona, "data:image/png;base64," + kPng));
  EXPECT_FALSE(set_stamp_usage(db, mona, false));
  auto r = set_stamp(db, mona, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(audits("settings.stamp"), 0);
}

// A device that is registered and not revoked uses its own row, even when the row says it has no
// printer. A revoked device is treated like an unknown one and gets the shop's printer.
TEST_F(ReceiptSettingsTest, DevicePrinterOrTheShops) {
  PrinterSettings shop_printer;
  shop_printer.kind = PrinterKind::Network;
  shop_printer.network_address = "10.0.0.9";
  ASSERT_TRUE(save_printer_settings(db, owner, shop_printer));
  ASSERT_TRUE(db.exec("INSERT INTO devices (name, user_id, created_at, printer_kind, paper_mm, auto_print, open_drawer) "
                      "VALUES ('تابلت', ?1, '2026-01-01T00:00:00.000Z', 'none', 58, 0, 0)", owner.user_id));
  ASSERT_TRUE(db.exec("INSERT INTO devices (name, user_id, created_at, revoked_at, printer_kind) "
                      "VALUES ('قديم', ?1, '2026-01-01T00:00:00.000Z', '2026-02-01T00:00:00.000Z', 'system')",
                      owner.user_id));
  auto tablet = printer_for_device(db, "تابلت").value();
  EXPECT_EQ(tablet.kind, PrinterKind::None);  // no printer, not the shop's
  EXPECT_EQ(tablet.paper_mm, 58u);
  EXPECT_FALSE(tablet.auto_print);
  EXPECT_FALSE(tablet.open_drawer_on_cash);
  // The device row is not asked about cutting, so this comes from the fixed value in
  // printer_for_device().
  EXPECT_TRUE(tablet.cut);
  // The shop's address was stored with its port added, hence the ":9100" that was not typed above.
  EXPECT_EQ(printer_for_device(db, "قديم").value().network_address, "10.0.0.9:9100");
}

// Surrounding blanks are trimmed before storing, and the rest of the text is stored unchanged. The
// refusals cover three stages: the exact prefix, strict base64 and a real decode of the picture.
TEST_F(ReceiptSettingsTest, PictureMustBeTheDeclaredImage) {
  const std::string png = "data:image/png;base64," + kPng;
  ASSERT_TRUE(set_receipt_logo(db, owner, "  " + png + " "));
  EXPECT_EQ(receipt_logo(db).value(), png);
  EXPECT_TRUE(set_receipt_logo(db, owner, "data:image/jpeg;base64," + kJpeg));
  // Bytes after the picture's end (as phone cameras write) are ignored, for either kind.
  const std::string tail("\0\0\xFF\xD8<script>", 12);
  for (const std::string& tailed : {"data:image/jpeg;base64," + base64(unbase64(kJpeg) + tail),
                                    "data:image/png;base64," + base64(unbase64(kPng) + tail)}) {
    ASSERT_TRUE(set_receipt_logo(db, owner, tailed)) << tailed;
    EXPECT_EQ(receipt_logo(db).value(), tailed);
  }
  // The stamp follows the same decoding path, so it accepts trailing bytes as well.
  ASSERT_TRUE(set_stamp(db, owner, "data:image/png;base64," + base64(unbase64(kPng) + tail)));
  struct Case { std::string value; std::string message; };
  const std::string bad_logo = "اللوجو لازم يكون صورة PNG أو JPG.";
  // The prefix is compared letter for letter, so "image/jpg" and capitals fail even with a good
  // picture behind them. Later rows pass the prefix and the base64 check, so that the decoder
  // itself has to refuse them.
  const Case logo_cases[] = {
      {"data:image/jpg;base64," + kJpeg, bad_logo},
      {"DATA:IMAGE/PNG;BASE64," + kPng, bad_logo},
      {"data:image/png;base64,", bad_logo},                 // no picture at all
      {"data:image/png;base64," + kJpeg, bad_logo},          // bytes of another type
      {"data:image/png;base64,\"><script>x</script>", bad_logo},
      {"data:image/png;base64," + kPng.substr(0, kPng.size() - 1), bad_logo},  // broken padding
      {"data:image/png;base64," + kPng + "AAAA", bad_logo},  // data after the padding
      // The signature with the file cut off or damaged behind it.
      {"data:image/png;base64," + base64(unbase64(kPng).substr(0, 50)), bad_logo},
      {"data:image/png;base64,iVBORw0KGgo=", bad_logo},
      {"data:image/png;base64," + base64(unbase64(kPng).replace(45, 1, "\x7f")), bad_logo},
      {"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/wAALCAABAAEBAREA/9oACAEBAAA=", bad_logo},
      {"data:image/jpeg;base64,/9j/4AAQ", bad_logo},
      // Every segment in its place and the end marker, but no table to decode it with.
      {"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/wAALCAABAAEBAREA/9oACAEBAAAAPwAA/9k=", bad_logo},
      // Its scan's data left out, the end marker kept.
      {"data:image/jpeg;base64," + base64(unbase64(kJpeg).substr(0, unbase64(kJpeg).size() - 3) + "\xFF\xD9"),
       bad_logo},
      // Cut in its scan, bytes where its end should be.
      {"data:image/jpeg;base64," + base64(unbase64(kJpeg).substr(0, unbase64(kJpeg).size() - 4) + tail),
       bad_logo},
  };
  // Printing the value on failure identifies the row, since the rows share one message.
  for (const auto& c : logo_cases) {
    auto r = set_receipt_logo(db, owner, c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().fields()[0].field, "logo");
    EXPECT_EQ(r.error().fields()[0].message, c.message);
  }
  // This same picture was accepted as a logo above. Only the stamp's rule turns JPEG away.
  auto jpeg_stamp = set_stamp(db, owner, "data:image/jpeg;base64," + kJpeg);
  ASSERT_FALSE(jpeg_stamp);
  EXPECT_EQ(jpeg_stamp.error().fields()[0].message, "الختم لازم يكون صورة PNG بخلفية شفافة.");
}

// Both pictures are valid PNGs, so length alone separates them. With 22 prefix characters and
// groups of four, the next length after 299998 is 300002, which is past the limit of 300000.
TEST_F(ReceiptSettingsTest, PictureSizeLimit) {
  // Base64 groups of four keep the longest valid text under the limit at
  // 299998 characters.
  auto png_of_length = png_url_of_length;
  EXPECT_TRUE(set_stamp(db, owner, png_of_length(299998)));
  auto r = set_stamp(db, owner, png_of_length(300002));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fields()[0].field, "stamp");
  EXPECT_EQ(r.error().fields()[0].message, "صورة الختم كبيرة أوي. اختار صورة أصغر من 200 كيلو.");
  // The refused picture must leave the stored one alone, so the length is still that of the first.
  EXPECT_EQ(shop_stamp(db).value()->size(), 299998u);
}

// No value, an empty one and blanks all clear the picture. Clearing what is already clear is still
// audited, which gives three entries for three rounds.
TEST_F(ReceiptSettingsTest, ClearingAPictureAndTheStampSwitch) {
  for (const std::optional<std::string>& v : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("   ")}) {
    ASSERT_TRUE(set_receipt_logo(db, owner, v));
    EXPECT_EQ(receipt_logo(db).value(), std::nullopt);
  }
  EXPECT_EQ(audits("settings.receipt_logo"), 3);
  ASSERT_TRUE(set_stamp(db, owner, "data:image/png;base64," + kPng));
  EXPECT_TRUE(statement_stamp(db).value());
  // Only the exact text "0" switches the stamp off, so other values that look like "off" leave it
  // on.
  for (const char* v : {"false", "00", ""}) {
    ASSERT_TRUE(settings::put(db, "shop.stamp_on_statements", v));
    EXPECT_TRUE(stamp_on_statements(db).value()) << v;
  }
  EXPECT_EQ(set_stamp_usage(db, owner, false).value(), StampUsage{false});
  EXPECT_FALSE(stamp_on_statements(db).value());
  // Switching off hides the stamp from statements without removing the stored picture.
  EXPECT_EQ(statement_stamp(db).value(), std::nullopt);
  EXPECT_EQ(audits("settings.stamp_usage"), 1);
}

// ---- The receipt record ----

class ReceiptTest : public ReceiptSettingsTest {
 protected:
  // Invoice lines refer to variant 1, so one product and one variant are inserted first, each
  // being the first row of its table.
  void SetUp() override {
    ASSERT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('p', ?1, ?1)", kAt));
    ASSERT_TRUE(db.exec("INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, "
                        "updated_at) VALUES (1, 'S1', 1, 2, ?1, ?1)",
                        kAt));
  }
  // 19:07 UTC in March is 21:07 in Cairo, which the receipts print as 9:07 in the evening.
  static constexpr const char* kAt = "2026-03-05T19:07:00.000Z";
  // Creator and completer get different names so that a test can see which of them became the
  // cashier. Returns the new row id, which is not the same thing as the invoice number.
  std::int64_t add_invoice(const char* kind, const char* status, std::int64_t number) {
    EXPECT_TRUE(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name, "
                        "completed_at, completed_by_name) VALUES (?1, ?2, ?3, ?4, 'd', ?5, 'منى', ?5, 'سارة')",
                        "u" + std::to_string(number), number, kind, status, kAt));
    return db.last_insert_rowid();
  }
  // One price fills both unit_price and list_price. The discount and the net are given separately,
  // so a test can make them differ and show which one the receipt uses.
  void add_line(std::int64_t inv, int no, const char* desc, std::int64_t qty, std::int64_t price,
                std::int64_t discount, std::int64_t net) {
    ASSERT_TRUE(db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, "
                        "unit_price, list_price, line_discount, net_total) VALUES (?1, ?2, 1, 'SKU', ?3, ?4, ?5, ?5, ?6, ?7)",
                        inv, no, desc, qty, price, discount, net));
  }
  void pay(std::int64_t inv, const char* method, std::int64_t amount) {
    ASSERT_TRUE(db.exec("INSERT INTO payments (invoice_id, method, amount, created_at) VALUES (?1, ?2, ?3, ?4)",
                        inv, method, amount, kAt));
  }
};

// Covers a sale from rows to shared text. Each net holds a 200 share of the 400 invoice discount:
// 5000 - 500 - 200 = 4300 for the first line and 5000 - 200 = 4800 for the second, 9100 together.
TEST_F(ReceiptTest, SaleReceiptRecordAndText) {
  auto inv = add_invoice("sale", "completed", 123);
  add_line(inv, 2, "كريم", 1, 5000, 0, 4800);
  add_line(inv, 1, "شامبو", 2, 2500, 500, 4300);
  ASSERT_TRUE(db.exec("UPDATE invoices SET subtotal = 10000, discount_total = 900, invoice_discount = 400, "
                      "total = 9100, cash_tendered = 10000, change_due = 900, paid_total = 9100 WHERE id = ?1", inv));
  pay(inv, "exchange", 1100);
  pay(inv, "cash", 8000);
  auto r = build_receipt(db, inv, "d");
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->title, "فاتورة بيع");
  EXPECT_EQ(r->barcode, "INV123");
  EXPECT_EQ(r->cashier, "سارة");
  EXPECT_EQ(r->date_text, "05/03/2026 - 9:07 م");
  // Counts pieces, not lines: 2 + 1.
  EXPECT_EQ(r->item_count, 3);
  // Worked out as discount_total 900 less invoice_discount 400.
  EXPECT_EQ(r->line_discounts, 500);
  EXPECT_EQ(r->logo, std::nullopt);
  EXPECT_EQ(r->payments, (std::vector<ReceiptPayment>{{PaymentMethod::Exchange, "من مرتجع (استبدال)", 1100},
                                                       {PaymentMethod::Cash, "كاش", 8000}}));
  // Set on the record itself, as no shop profile was saved. The blanks around the footer show that
  // trimming happens when the text is made.
  r->shop_name = "محل نور";
  r->footer = "  شكرا لزيارتكم ";
  EXPECT_EQ(receipt_text(*r),
            "*محل نور*\n"
            "فاتورة بيع رقم 123\n"
            "05/03/2026 - 9:07 م\n"
            "────────────\n"
            "شامبو\n"
            "2 × 25.00 = 50.00 ج.م (خصم 5.00)\n"
            "كريم\n"
            "1 × 50.00 = 50.00 ج.م\n"
            "────────────\n"
            "قبل الخصم: 100.00 ج.م\n"
            "الخصم: 9.00 ج.م\n"
            "*الإجمالي: 91.00 ج.م*\n"
            "من مرتجع (استبدال): 11.00 ج.م\n"
            "كاش: 80.00 ج.م\n"
            "الباقي: 9.00 ج.م\n"
            "\n"
            "شكرا لزيارتكم");
  auto url = whatsapp_receipt("01012345678", *r).value();
  // The local number loses its leading zero and gains Egypt's code 20. rfind with position 0 tests
  // for a prefix.
  EXPECT_EQ(url.rfind("https://wa.me/201012345678?text=", 0), 0u);
  EXPECT_FALSE(whatsapp_receipt("", *r));
}

// The ids and numbers differ, so a receipt showing 7 must have read the number of the referenced
// sale and not its id. With no completer, the creator's name is the cashier.
TEST_F(ReceiptTest, ReturnReceipt) {
  auto sale = add_invoice("sale", "completed", 7);
  auto ret = add_invoice("return", "completed", 8);
  ASSERT_TRUE(db.exec("UPDATE invoices SET reference_invoice_id = ?1, total = 4000, subtotal = 5000, "
                      "completed_by_name = NULL WHERE id = ?2", sale, ret));
  add_line(ret, 1, "شامبو", 2, 2500, 0, 4000);
  pay(ret, "exchange", 4000);
  auto r = build_receipt(db, ret, "d").value();
  EXPECT_EQ(r.title, "مرتجع");
  EXPECT_EQ(r.cashier, "منى");
  EXPECT_EQ(r.reference_number, 7);
  // The stored line discount is 0, so 1000 can only come from 5000 - 4000.
  EXPECT_EQ(r.lines[0].line_discount, 1000);  // gross minus net
  EXPECT_EQ(r.payments[0].label, "استبدال بأصناف تانية");
  const std::string text = receipt_text(r);
  // The line carries that discount in the record, yet the text of a return does not mention it.
  EXPECT_EQ(text,
            "مرتجع رقم 8\n"
            "على فاتورة رقم 7\n"
            "05/03/2026 - 9:07 م\n"
            "────────────\n"
            "شامبو\n"
            "2 × 25.00 = 50.00 ج.م\n"
            "────────────\n"
            "*المبلغ المرتجع: 40.00 ج.م*\n"
            "استبدال بأصناف تانية: 40.00 ج.م");
}

// A number kept while tax is off stays in the profile, never on a receipt.
TEST_F(ReceiptTest, TheTaxNumberIsPrintedOnlyWhileTaxIsOn) {
  auto inv = add_invoice("sale", "completed", 9);
  const struct {
    int tax_enabled;
    std::string number, printed;
  } cases[] = {{0, "123-456-789", ""}, {1, "123-456-789", "123-456-789"}, {1, "", ""}};
  // The upsert changes the same profile row each round, so the cases run against one invoice.
  for (const auto& c : cases) {
    ASSERT_TRUE(db.exec("INSERT INTO shop_profile (id, name, tax_enabled, tax_registration_number, "
                        "updated_at) VALUES (1, 'محل نور', ?1, ?2, ?3) ON CONFLICT (id) DO UPDATE SET "
                        "tax_enabled = excluded.tax_enabled, "
                        "tax_registration_number = excluded.tax_registration_number",
                        c.tax_enabled, c.number, kAt));
    auto r = build_receipt(db, inv, "d");
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    EXPECT_EQ(r->tax_registration_number, c.printed) << c.tax_enabled << " " << c.number;
    // The closing quote is part of the search, so an empty expected number matches only an empty
    // value and not the start of a longer one.
    EXPECT_NE(receipt_to_json(*r).find(R"("tax_registration_number":")" + c.printed + "\""),
              std::string::npos)
        << c.tax_enabled << " " << c.number;
  }
}

TEST_F(ReceiptTest, OnlyPaidInvoicesHaveReceipts) {
  for (const char* status : {"open", "held", "cancelled"}) {
    // Static, so the number goes on rising between rounds and each invoice gets its own: 101, 102,
    // 103.
    static std::int64_t n = 100;
    auto inv = add_invoice("sale", status, ++n);
    auto r = build_receipt(db, inv, "d");
    ASSERT_FALSE(r);
    EXPECT_EQ(error::user_message(r.error()), "الإيصال بيتطبع للفواتير المدفوعة بس.");
  }
  // An unknown invoice is a different kind of error from one that is not paid yet.
  auto missing = build_receipt(db, 999, "d");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST_F(ReceiptTest, PaperWidthIsTheCallingDevicesPrinter) {
  auto inv = add_invoice("sale", "completed", 5);
  ASSERT_TRUE(db.exec("INSERT INTO devices (name, user_id, created_at, paper_mm) "
                      "VALUES ('تابلت', ?1, '2026-01-01T00:00:00.000Z', 58)", owner.user_id));
  EXPECT_EQ(build_receipt(db, inv, "تابلت").value().paper_mm, 58u);
  // No device row has this name and no printer settings are saved, so the default width of 80
  // applies.
  EXPECT_EQ(build_receipt(db, inv, "الجهاز الرئيسي").value().paper_mm, 80u);
  ASSERT_TRUE(set_receipt_logo(db, owner, "data:image/png;base64," + kPng));
  const std::string json = receipt_to_json(build_receipt(db, inv, "تابلت").value());
  // The JSON keeps its keys in the order they are written, so its first and last fields can be
  // checked by position. The tail compared below is 15 characters long.
  EXPECT_EQ(json.rfind(R"({"invoice_id":)", 0), 0u);
  EXPECT_NE(json.find(R"("logo":"data:image/png;base64,)"), std::string::npos);
  EXPECT_NE(json.find(R"("reference_number":null,)"), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 15), R"(,"paper_mm":58})");
}

// Stored times are UTC and shown in Cairo time, so the date can move too: 22:05 on the 4th is
// 00:05 on the 5th. Text that does not parse is shown as it is.
TEST(ReceiptText, DateText) {
  struct Case { const char* stored; const char* want; };
  const Case cases[] = {
      {"2026-03-05T19:07:00.000Z", "05/03/2026 - 9:07 م"},
      {"2026-03-04T22:05:00.000Z", "05/03/2026 - 12:05 ص"},  // five past midnight, winter
      {"2026-03-05T10:00:00.000Z", "05/03/2026 - 12:00 م"},  // noon
      {"2026-03-05T09:59:59.000Z", "05/03/2026 - 11:59 ص"},
      {"2026-07-01T09:30:00.000Z", "01/07/2026 - 12:30 م"},  // summer time, +3
      {"not a time", "not a time"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.stored), c.want) << c.stored;
}

// The prefix may be in either case, and a plus sign or Arabic digits are accepted. Zero, negative
// numbers, trailing letters, a blank after the prefix and numbers too large for 64 bits all give
// no result.
TEST(ReceiptText, InvoiceCodes) {
  struct Case { const char* typed; std::optional<std::int64_t> want; };
  const Case cases[] = {
      {"INV123", 123}, {"inv123", 123}, {" 123 ", 123}, {"+45", 45}, {"INV+45", 45}, {"١٢٣", 123},
      {"INV", std::nullopt}, {"0", std::nullopt}, {"-5", std::nullopt}, {"12a", std::nullopt},
      {"INV 12", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_invoice_code(c.typed), c.want) << c.typed;
}

}  // namespace
}  // namespace tarvo::receipts
