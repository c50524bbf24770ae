/*
 * Manages overdue-payment letters: three configurable levels of day threshold, fee and text
 * template, plus the letters sent to customers. The levels live as one JSON setting and fall back
 * to built-in defaults when it is absent or unusable. A letter usually starts in list_due, which
 * works out the level a debtor has reached, then goes through preview, which fills the template,
 * to send_letter, which books the fee and stores the text it is given. record_response later
 * attaches the customer's answer to the stored letter. Entry points that take an Actor check a
 * permission before anything else, while helpers such as load_letter, customer_due and levels
 * leave that to their callers.
 */
#include "core/parties/dunning.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"

namespace tarvo::dunning {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kLevelsKey = "dunning.levels";
constexpr std::string_view kNoLetter = "الخطاب ده مش موجود.";
constexpr std::string_view kPickLevel = "اختار مستوى الخطاب.";
constexpr std::string_view kNoText = "اكتب نص الخطاب.";

// Column order is a contract with map_letter_row, which reads by position, so change both
// together. Callers append their own WHERE clause, hence the trailing space.
constexpr std::string_view kLetterSelect =
    "SELECT d.id, d.customer_id, c.name, d.level, d.balance, d.oldest_days, d.fee, d.text, "
    "d.channel, d.user_name, d.sent_at, d.response, d.response_at "
    "FROM dunning_letters d JOIN customers c ON c.id = d.customer_id ";

std::string shop_name_or_default(std::string_view name) {
  const std::string_view t = text::trim(name);
  return t.empty() ? std::string("المحل") : std::string(t);
}

// A signed decimal whole number, Arabic-Indic digits allowed; none when it
// is anything else or leaves the 64-bit range.
std::optional<std::int64_t> read_whole(std::string_view typed) {
  const std::string s = text::normalize_digits(text::trim(typed));
  return settings::parse_integer_text(s);
}

// A whole JSON number inside the signed 64-bit range.
std::optional<std::int64_t> json_whole(const json& v) {
  // The parser stores non-negative whole numbers as unsigned, and is_number_integer is also true
  // for those, so the unsigned case has to come first to get its range check. For example
  // 9223372036854775808 gives none instead of wrapping to a negative number. A fraction such as
  // 7.5 matches neither branch and also gives none.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return {};
}

// All or nothing: one missing key, wrong type or wrong entry count rejects the whole setting, so
// the caller never gets a mix of stored and default levels. Ranges and ascending days are not
// checked here; save_levels enforces them on writing.
std::optional<std::vector<Level>> read_stored(std::string_view value) {
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an array and
  // so fails the next test.
  const json j = json::parse(value, nullptr, false);
  if (!j.is_array() || j.size() != 3) return {};
  std::vector<Level> out;
  for (const auto& e : j) {
    if (!e.is_object()) return {};
    auto days = e.find("days");
    auto fee = e.find("fee");
    auto t = e.find("text");
    if (days == e.end() || fee == e.end() || t == e.end() || !t->is_string()) return {};
    auto d = json_whole(*days);
    auto f = json_whole(*fee);
    if (!d || !f) return {};
    out.push_back(Level{*d, *f, t->get<std::string>()});
  }
  return out;
}

}  // namespace

// ---- Levels and templates ----

std::vector<Level> default_levels() {
  // Days ascend and there are exactly three entries, as list_due, preview and send_letter rely on
  // when they index the result. The fee placeholder sits directly after a full stop because its
  // replacement brings its own line break, or nothing when the fee is 0.
  return {
      Level{7, 0,
            "أهلاً يا {العميل}،\n"
            "ده تذكير ودّي من {المحل} إن الحساب المتبقي عند حضرتك {المبلغ}، وأقدم فاتورة عليها "
            "من {الأيام} يوم.\n"
            "تقدر تعدّي علينا في أي وقت يناسبك. شكراً لثقتك 🌸"},
      Level{30, 0,
            "السيد/ة {العميل}،\n"
            "نحيط حضرتك علمًا إن عليكم لـ {المحل} مبلغ {المبلغ} متأخر من {الأيام} يوم.\n"
            "برجاء السداد خلال أسبوع من تاريخ الخطاب.{الرسوم}\n"
            "وشكرًا."},
      Level{60, 0,
            "إنذار بالسداد\n"
            "السيد/ة {العميل}،\n"
            "رغم تذكيرنا، لسه عليكم لـ {المحل} مبلغ {المبلغ} من {الأيام} يوم.\n"
            "برجاء السداد خلال 3 أيام، وإلا هنضطر نوقف البيع بالآجل.{الرسوم}"},
  };
}

// Levels count from 1. Anything other than 1 or 2 gets the final-warning name, so callers check
// the range first.
std::string_view level_name(std::int64_t level) {
  switch (level) {
    case 1: return "تذكير ودّي";
    case 2: return "مطالبة";
    default: return "إنذار";
  }
}

// A failed settings read is returned as an error; only an absent or unreadable value leads to the
// defaults. Either way a successful result holds three levels.
Result<std::vector<Level>> levels(Db& db) {
  TRY(auto stored, settings::get(db, kLevelsKey));
  if (stored) {
    if (auto l = read_stored(*stored)) return std::move(*l);
  }
  return default_levels();
}

Result<std::vector<Level>> save_levels(Db& db, const Actor& actor,
                                       const std::vector<LevelInput>& in) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  if (in.size() != 3) return fail(error::validation_field("levels", "لازم تلات مستويات."));
  // Problems are collected across all three levels and reported together by check_fields, so
  // nothing is stored unless every entry passes.
  std::vector<FieldError> fields;
  std::vector<Level> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The index in field names starts at 0, so the first level's days are reported as
    // levels.0.days.
    auto name = [&](std::string_view key) { return fmt::format("levels.{}.{}", i, key); };
    Level l;
    const auto days = read_whole(in[i].days);
    const bool days_ok = days && *days >= 1 && *days <= 365;
    if (!days_ok) error::push_field(fields, name("days"), "اكتب عدد الأيام من 1 لـ 365.");
    l.fee = money::collect_optional_amount(fields, name("fee"), in[i].fee, "الرسوم").value_or(0);
    l.text = std::string(text::trim(in[i].text));
    if (l.text.empty()) {
      error::push_field(fields, name("text"), kNoText);
    } else if (text::code_points(l.text) > 1000) {
      error::push_field(fields, name("text"), "النص طويل أوي (1000 حرف بالكتير).");
    }
    // An entry whose days did not read counts as 0 for the next one.
    if (days_ok && i > 0 && *days <= out.back().days) {
      error::push_field(fields, name("days"), "أيام المستوى ده لازم تكون أكتر من اللي قبله.");
    }
    l.days = days_ok ? *days : 0;
    out.push_back(std::move(l));
  }
  TRY(error::check_fields(fields));

  ordered_json stored = ordered_json::array();
  // The audit entry keeps only days and fee per level, such as [[7,0],[30,0],[60,0]], and leaves
  // out the template texts.
  json summary = json::array();
  for (const auto& l : out) {
    stored.push_back(ordered_json{{"days", l.days}, {"fee", l.fee}, {"text", l.text}});
    summary.push_back(json::array({l.days, l.fee}));
  }
  // The setting and its audit entry share one transaction, so a change is not committed without
  // its record.
  TRY(Tx tx, db.begin());
  TRY(settings::put(db, kLevelsKey, stored.dump()));
  TRY(audit::record(db, actor, "dunning.levels", "settings", "dunning", summary));
  TRY(tx.commit());
  return out;
}

// Makes one pass from left to right and never rescans inserted values, so a customer name that
// happens to contain a placeholder appears literally. Unknown placeholders and stray braces are
// copied unchanged. A fee of 0 or less turns its placeholder into nothing.
std::string fill_template(std::string_view tmpl, std::string_view customer_name,
                          std::int64_t amount, std::int64_t days, std::string_view shop_name,
                          std::int64_t fee) {
  const std::array<std::pair<std::string_view, std::string>, 5> places{{
      {"{العميل}", std::string(customer_name)},
      {"{المبلغ}", money::format_plain(amount) + " ج.م"},
      {"{الأيام}", std::to_string(days)},
      {"{المحل}", shop_name_or_default(shop_name)},
      {"{الرسوم}",
       fee > 0 ? fmt::format("\nاتضاف على الحساب رسوم تأخير {} ج.م.", money::format_plain(fee))
               : std::string()},
  }};
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool replaced = false;
    // Byte comparison is fine for this Arabic text: in UTF-8 the byte for an opening brace never
    // occurs inside a multi-byte character.
    if (tmpl[i] == '{') {
      for (const auto& [place, value] : places) {
        if (tmpl.substr(i, place.size()) == place) {
          out += value;
          i += place.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[i++];
  }
  return out;
}

// ---- Letters ----

Letter map_letter_row(const Stmt& st) {
  Letter l;
  l.id = st.i64(0);
  l.customer_id = st.i64(1);
  l.customer_name = st.text(2);
  l.level = st.i64(3);
  l.balance = st.i64(4);
  l.oldest_days = st.i64(5);
  l.fee = st.i64(6);
  l.text = st.text(7);
  // Every stored value other than "print" is read as Whatsapp; send_letter writes only these two
  // channels.
  l.channel = st.text(8) == "print" ? Channel::Print : Channel::Whatsapp;
  l.user_name = st.text(9);
  l.sent_at = st.text(10);
  l.response = st.text(11);
  l.response_at = st.opt_text(12);
  return l;
}

Result<Letter> load_letter(Db& db, std::int64_t letter_id) {
  TRY(Stmt st, db.prepare(std::string(kLetterSelect) + "WHERE d.id = ?1"));
  TRY(st.bind(letter_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoLetter)));
  return map_letter_row(st);
}

Result<Letter> get_letter(Db& db, const Actor& actor, std::int64_t letter_id) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  return load_letter(db, letter_id);
}

Result<std::vector<Letter>> list_letters(Db& db, const Actor& actor,
                                         std::optional<std::int64_t> customer_id) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  std::vector<Letter> out;
  // Without a customer the first condition is true for every row, so the same query serves both
  // the full list and one customer. Only the 200 newest letters by id are returned.
  TRY(db.each(std::string(kLetterSelect) +
                  "WHERE ?1 IS NULL OR d.customer_id = ?1 ORDER BY d.id DESC LIMIT 200",
              [&](const Stmt& st) { out.push_back(map_letter_row(st)); }, customer_id));
  return out;
}

// Age in days of the oldest open debt, or 0 when there is none.
Result<std::int64_t> customer_due(Db& db, std::int64_t customer_id, Date today) {
  TRY(auto debts, customers::open_debts(db, customer_id, today));
  std::int64_t oldest = 0;
  for (const auto& d : debts) oldest = std::max(oldest, d.age_days);
  return oldest;
}

Result<std::vector<DueCustomer>> list_due(Db& db, const Actor& actor, Date today) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(auto lv, levels(db));
  TRY(auto debtors, customers::list_debtors(db, today));
  std::vector<DueCustomer> out;
  json ids = json::array();
  for (auto& d : debtors.rows) {
    // The first level has the lowest threshold, so anyone who passes this test has reached at
    // least level 1.
    if (d.customer.balance <= 0 || d.oldest_days < lv[0].days) continue;
    DueCustomer row;
    // Because days ascend, the number of thresholds passed equals the highest level reached. With
    // 7, 30 and 60, a debt of 45 days gives 2.
    row.reached = std::count_if(lv.begin(), lv.end(),
                                [&](const Level& l) { return l.days <= d.oldest_days; });
    row.oldest_days = d.oldest_days;
    row.customer = std::move(d.customer);
    ids.push_back(row.customer.id);
    out.push_back(std::move(row));
  }
  // Each listed customer's newest letter in one read, on the (customer_id,
  // id) index.
  std::map<std::int64_t, Letter> last;
  // The ids travel as one JSON array parameter that json_each expands into rows. A customer
  // without letters yields a NULL maximum, which matches no letter, so that customer is simply
  // absent from the map.
  TRY(db.each(std::string(kLetterSelect) +
                  "WHERE d.id IN (SELECT (SELECT MAX(x.id) FROM dunning_letters x "
                  "WHERE x.customer_id = j.value) FROM json_each(?1) j)",
              [&](const Stmt& st) {
                Letter l = map_letter_row(st);
                last.emplace(l.customer_id, std::move(l));
              },
              ids.dump()));
  for (auto& row : out) {
    auto it = last.find(row.customer.id);
    if (it != last.end()) row.last = it->second;
    // A letter is due only when the newest one is below the level reached. At level 2, a last
    // letter of level 1 makes 2 due, while a last letter of level 2 leaves due unset.
    if (!row.last || row.last->level < row.reached) row.due = row.reached;
  }
  return out;
}

Result<LetterPreview> preview(Db& db, const Actor& actor, std::int64_t customer_id,
                              std::int64_t level, Date today) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  if (level < 1 || level > 3) return fail(error::validation_field("level", std::string(kPickLevel)));
  TRY(customers::Customer c, customers::get(db, customer_id));
  TRY(auto lv, levels(db));
  const Level& l = lv[static_cast<std::size_t>(level - 1)];
  // The text quotes the balance with the fee already added, although nothing is booked until
  // send_letter. A balance of 500 and a fee of 20 show 520.
  TRY(std::int64_t amount, money::add(c.balance, l.fee));
  TRY(std::int64_t days, customer_due(db, customer_id, today));
  TRY(shop::ShopProfile profile, shop::load_profile(db));
  return LetterPreview{level, l.fee, fill_template(l.text, c.name, amount, days, profile.name, l.fee)};
}

Result<SentLetter> send_letter(Db& db, const Actor& actor, const SendInput& in, Date today) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  TRY(customers::Customer c, customers::get(db, in.customer_id));
  std::vector<FieldError> fields;
  const bool level_ok = in.level >= 1 && in.level <= 3;
  if (!level_ok) error::push_field(fields, "level", kPickLevel);
  const bool whatsapp = in.channel == "whatsapp";
  if (!whatsapp && in.channel != "print") {
    error::push_field(fields, "channel", "اختار هتبعته واتساب ولا هتطبعه.");
  }
  // The body is stored and sent as given, without filling placeholders, so it should be the
  // finished text from preview, edited or not.
  const std::string body(text::trim(in.text));
  if (body.empty()) {
    error::push_field(fields, "text", kNoText);
  } else if (text::code_points(body) > 2000) {
    error::push_field(fields, "text", "النص طويل أوي.");
  }
  if (whatsapp && !messaging::whatsapp_number(c.phone)) {
    error::push_field(fields, "channel", "العميل مالوش رقم موبايل. اطبع الخطاب أو ضيف رقمه.");
  }
  // Comes ahead of check_fields, so a customer who owes nothing gets this conflict even when
  // fields are also wrong.
  if (c.balance <= 0) return fail(CoreError::conflict("مفيش فلوس على العميل ده."));
  TRY(error::check_fields(fields));

  TRY(auto lv, levels(db));
  // The fee comes from the current settings, not from the caller. Indexing is valid only because
  // check_fields has already turned away a level outside 1 to 3.
  const std::int64_t fee = lv[static_cast<std::size_t>(in.level - 1)].fee;
  TRY(std::int64_t days, customer_due(db, c.id, today));
  // Built before anything is written: once the letter and its fee are
  // committed, the answer must be a success.
  std::optional<messaging::WhatsappLink> link;
  if (whatsapp) {
    TRY(auto l, messaging::whatsapp_link(c.phone, body));
    link = std::move(l);
  }
  const std::string now = time::now_rfc3339();

  TRY(Tx tx, db.begin());
  std::optional<std::int64_t> fee_id;
  if (fee > 0) {
    TRY(db.exec("INSERT INTO opening_balances (customer_id, amount, as_of, at, note, created_at, "
                "user_id, user_name, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?4, ?6, ?7, 'late_fee')",
                c.id, fee, time::format_date(today), now,
                fmt::format("رسوم تأخير — {}", level_name(in.level)), actor.user_id,
                actor.user_name));
    // Read straight after the insert, because the letter's own insert replaces this id. It stays
    // empty when no fee is charged, so the letter then stores a NULL fee_id.
    fee_id = db.last_insert_rowid();
  }
  // The balance stored is the one loaded before the fee was booked, with the fee in its own
  // column: 500 and 20, where the previewed text says 520.
  TRY(db.exec("INSERT INTO dunning_letters (customer_id, level, balance, oldest_days, fee, fee_id, "
              "text, channel, user_name, sent_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              c.id, in.level, c.balance, days, fee, fee_id, body, in.channel, actor.user_name, now));
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "dunning.send", "customer", std::to_string(c.id),
                    json{{"level", in.level}, {"fee", fee}, {"channel", in.channel}}));
  TRY(tx.commit());
  TRY(Letter letter, load_letter(db, id));
  return SentLetter{std::move(letter), std::move(link)};
}

Result<Letter> record_response(Db& db, const Actor& actor, std::int64_t letter_id,
                               std::string_view response) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  const std::string answer = text::clean(response);
  if (text::code_points(answer) > 300) {
    return fail(error::validation_field("response", "الرد طويل أوي (300 حرف بالكتير)."));
  }
  // Run for its not-found error: an UPDATE that matches no row would succeed silently.
  TRY(load_letter(db, letter_id));
  // An empty answer clears an earlier one: the text becomes empty and its time NULL.
  std::optional<std::string> at;
  if (!answer.empty()) at = time::now_rfc3339();
  TRY(db.exec("UPDATE dunning_letters SET response = ?1, response_at = ?2 WHERE id = ?3", answer, at,
              letter_id));
  return load_letter(db, letter_id);
}

}  // namespace tarvo::dunning
