/*
 * Loads, validates and stores the shop's single profile row and renders it as JSON. A save checks
 * the permission, builds a cleaned copy of the input while gathering field errors, and opens a
 * transaction only once that copy is valid. Inside it the old profile is read, the row written and
 * any difference audited, so the change and its audit entry commit together. The same JSON builder
 * serves the public text form and the audit details.
 */
#include "core/shop/shop.h"

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::shop {
namespace {

// The ordered type keeps the keys as listed here. Placed inside a plain nlohmann::json, as the
// audit details are, the keys come out sorted alphabetically.
nlohmann::ordered_json profile_json(const ShopProfile& p) {
  return {{"name", p.name},
          {"phone", p.phone},
          {"address", p.address},
          {"receipt_footer", p.receipt_footer},
          {"tax_enabled", p.tax_enabled},
          {"tax_rate_bps", p.tax_rate_bps},
          {"tax_registration_number", p.tax_registration_number},
          {"activity", p.activity},
          {"phone2", p.phone2},
          {"commercial_register", p.commercial_register},
          {"mode", p.mode}};
}

// Counts code points, so 80 Arabic letters pass a limit of 80 although they take 160 bytes in
// UTF-8. It only appends to errors; the caller carries on with the next field.
void limit(std::vector<FieldError>& errors, const std::string& text, std::size_t max,
           std::string_view field, std::string_view message) {
  if (text::code_points(text) > max) error::push_field(errors, field, message);
}

}  // namespace

// Matches the initial value of ShopProfile::mode, which a shop without a row reads; keep the two
// the same.
std::string_view default_mode() { return "simple"; }

std::string to_json(const ShopProfile& p) {
  // Indent -1 gives one line, false leaves Arabic unescaped, and replace substitutes invalid UTF-8
  // where the default handler would throw.
  return profile_json(p).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ShopProfile> load_profile(Db& db) {
  // The column order here is what the indexes 0 to 10 below rely on; change both together.
  TRY(Stmt st, db.cached(
      "SELECT name, phone, address, receipt_footer, tax_enabled, tax_rate_bps, "
      "tax_registration_number, activity, phone2, commercial_register, mode "
      "FROM shop_profile WHERE id = 1"));
  TRY(bool row, st.next());
  ShopProfile p;
  if (!row) return p;
  p.name = st.text(0);
  p.phone = st.text(1);
  p.address = st.text(2);
  p.receipt_footer = st.text(3);
  p.tax_enabled = st.i64(4) == 1;
  p.tax_rate_bps = st.i64(5);
  p.tax_registration_number = st.text(6);
  p.activity = st.text(7);
  p.phone2 = st.text(8);
  p.commercial_register = st.text(9);
  p.mode = st.text(10);
  return p;
}

Result<ShopProfile> save_profile(Db& db, const Actor& actor, const ShopProfile& in) {
  TRY(permissions::require(db, actor, Permission::ManageSettings));
  std::vector<FieldError> errors;
  // Only p is stored and returned. A field that is not copied from in keeps its default and would
  // overwrite the stored value.
  ShopProfile p;
  p.name = text::clean_name(in.name);
  // An empty name gets just the "required" message; the length is checked only when there is a
  // name.
  if (error::require(errors, !p.name.empty(), "name", "اكتب اسم المحل. هيظهر على الإيصال."))
    limit(errors, p.name, 80, "name", "اسم المحل طويل أوي. خليه 80 حرف أو أقل.");
  // On a bad number the error is collected and p.phone stays empty, which never reaches the row
  // because check_fields stops the save.
  if (auto phone = error::collect_field(errors, "phone", text::check_phone(in.phone)))
    p.phone = std::move(*phone);
  p.address = text::clean(in.address);
  limit(errors, p.address, 200, "address", "العنوان طويل أوي. خليه 200 حرف أو أقل.");
  p.receipt_footer = text::clean(in.receipt_footer);
  limit(errors, p.receipt_footer, 300, "receipt_footer", "آخر الإيصال طويل أوي. خليه 300 حرف أو أقل.");
  p.tax_rate_bps = in.tax_rate_bps;
  // Basis points: 1400 is 14%, and 10000 is the 100% ceiling.
  error::require(errors, in.tax_rate_bps >= 0 && in.tax_rate_bps <= 10000, "tax_rate_bps",
                 "نسبة الضريبة لازم تكون بين 0% و 100%.");
  p.tax_enabled = in.tax_enabled;
  error::require(errors, !in.tax_enabled, "tax_enabled", "تفعيل الضريبة مش متاح في النسخة دي.");
  p.activity = text::clean(in.activity);
  limit(errors, p.activity, 80, "activity", "النشاط طويل أوي. خليه 80 حرف أو أقل.");
  if (auto phone2 = error::collect_field(errors, "phone2", text::check_phone(in.phone2)))
    p.phone2 = std::move(*phone2);
  p.commercial_register = text::clean(in.commercial_register);
  limit(errors, p.commercial_register, 40, "commercial_register", "رقم السجل التجاري طويل أوي.");
  p.mode = text::clean(in.mode);
  // Runs after cleaning and before the check, so a mode of only spaces becomes "simple" and is not
  // refused.
  if (p.mode.empty()) p.mode = default_mode();
  error::require(errors, p.mode == "simple" || p.mode == "advanced", "mode",
                 "اختار وضع البرنامج: بسيط أو متقدم.");
  p.tax_registration_number = text::clean(in.tax_registration_number);
  // Returns all collected errors together, before a transaction exists, so a refused save writes
  // nothing.
  TRY(error::check_fields(errors));

  TRY(Tx tx, db.begin());
  // Must come before the write, or before and after would always be equal and nothing would be
  // audited. On a first save it is the empty profile.
  TRY(ShopProfile before, load_profile(db));
  // Creates row 1 or replaces each of its columns. updated_at moves on every save, even one that
  // changes nothing.
  TRY(db.exec(
      "INSERT INTO shop_profile (id, name, phone, address, receipt_footer, tax_enabled, "
      "tax_rate_bps, tax_registration_number, updated_at, activity, phone2, commercial_register, "
      "mode) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, phone = excluded.phone, "
      "address = excluded.address, receipt_footer = excluded.receipt_footer, "
      "tax_enabled = excluded.tax_enabled, tax_rate_bps = excluded.tax_rate_bps, "
      "tax_registration_number = excluded.tax_registration_number, "
      "updated_at = excluded.updated_at, activity = excluded.activity, phone2 = excluded.phone2, "
      "commercial_register = excluded.commercial_register, mode = excluded.mode",
      p.name, p.phone, p.address, p.receipt_footer, p.tax_enabled, p.tax_rate_bps,
      p.tax_registration_number, time::now_rfc3339(), p.activity, p.phone2,
      p.commercial_register, p.mode));
  // The comparison leaves out updated_at, which is not a profile field. If recording fails, TRY
  // returns before the commit and the profile write is dropped too.
  if (before != p)
    TRY(audit::record(db, actor, "shop.update", "shop_profile", "1",
                      nlohmann::json{{"before", profile_json(before)}, {"after", profile_json(p)}}));
  TRY(tx.commit());
  return p;
}

}  // namespace tarvo::shop
