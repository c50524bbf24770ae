// The rules a new PIN or password must meet, and the test that keeps the
// cashiers' PINs and the owner's approvals PIN apart.
#include <algorithm>
#include <array>

#include <openssl/crypto.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/base/text.h"
#include "core/people/auth.h"

namespace tarvo::auth {
namespace {

// Unicode lower case (full mapping, root locale).
std::string to_lower(std::string_view s) {
  // toUTF8String appends to its target, so out has to start empty.
  std::string out;
  // The root locale keeps the result the same on every machine: with a Turkish default locale,
  // "QWERTYUI" would lower to a dotless i and miss its entry in kGuessable.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Compares whole code points, not bytes, so eight copies of a two-byte Arabic letter count as one
// repeated character. Empty text counts as all the same.
bool all_same_char(std::string_view s) {
  std::int32_t len = static_cast<std::int32_t>(s.size()), i = 0;
  if (len == 0) return true;
  UChar32 first;
  // U8_NEXT moves i past the character it decodes, so the loop below starts at the second one.
  U8_NEXT(s.data(), i, len, first);
  while (i < len) {
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (c != first) return false;
  }
  return true;
}

constexpr std::string_view kPinLength = "الرقم السري لازم يكون من 4 لـ 8 أرقام.";
constexpr std::string_view kPinOneDigit =
    "الرقم السري ده سهل أوي (كله رقم واحد). اختار أرقام مختلفة.";
constexpr std::string_view kPinRun = "الرقم السري ده سهل أوي (أرقام ورا بعض زي 1234). اختار رقم تاني.";
constexpr std::string_view kPinBlock =
    "الرقم السري ده سهل أوي (أرقام بتتكرر زي 1212). اختار رقم تاني.";
constexpr std::string_view kPinCommon =
    "الرقم السري ده من أشهر الأرقام اللي الناس بتجربها. اختار رقم تاني.";
constexpr std::string_view kPinYear = "الرقم السري ده شبه سنة (زي سنة الميلاد). اختار رقم تاني.";
constexpr std::string_view kPinConfirm = "الرقم السري والتأكيد مش زي بعض.";
// The two clash constants are named for the PIN being set, not the one it collides with:
// kClashCashier tells a cashier's new PIN that the owner already uses that number.
constexpr std::string_view kClashCashier =
    "الرقم ده هو الرقم السري بتاع موافقات صاحب المحل. اختار رقم تاني.";
constexpr std::string_view kClashApprovals =
    "الرقم ده مستخدم كرقم سري لكاشير. اختار رقم تاني للموافقات.";

constexpr std::string_view kPasswordShort = "كلمة السر لازم تكون 8 حروف أو أرقام على الأقل.";
constexpr std::string_view kPasswordLong = "كلمة السر طويلة أوي.";
constexpr std::string_view kPasswordGuessable = "كلمة السر دي سهل حد يخمّنها. اختار حاجة تانية.";
constexpr std::string_view kPasswordConfirm = "كلمة السر والتأكيد مش زي بعض.";

// Looked up only for four-digit PINs and after the pattern rules, so 4444 gets the one-digit
// message and 6969 the repeated-block one.
constexpr std::array<std::string_view, 10> kCommonPins = {
    "1122", "2580", "0852", "1004", "6969", "1313", "4444", "1478", "3698", "1590"};
// Entries must be lower case, because password_problem lowers the password before the lookup. Only
// a whole match counts: "Password1" is refused, "password2" passes.
constexpr std::array<std::string_view, 8> kGuessable = {
    "12345678", "password", "qwertyui", "87654321", "11223344", "123456789", "password1",
    "1234567890"};

}  // namespace

std::string normalize_pin(std::string_view typed) {
  std::string out;
  text::normalize_digits(text::trim(typed), out);
  return out;
}

// Returns the message of the first broken rule, or nullopt when the PIN is acceptable. The order
// of the checks therefore decides what the user reads when several rules are broken.
std::optional<std::string> pin_problem(std::string_view typed) {
  std::string p = normalize_pin(typed);
  // Once each byte is known to be an ASCII digit, size() is the digit count. An empty PIN passes
  // all_of and is caught by the length test.
  if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      p.size() < 4 || p.size() > 8)
    return std::string(kPinLength);
  const std::size_t n = p.size();
  bool all_same = true, all_up = true, all_down = true;
  // One pass tests three patterns on the difference between neighbours. 4321 gives -1, -1, -1 and
  // is a run down; 8901 gives 1, -9, 1 and is no run.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    int step = p[i + 1] - p[i];
    all_same = all_same && step == 0;
    all_up = all_up && step == 1;
    all_down = all_down && step == -1;
  }
  if (all_same) return std::string(kPinOneDigit);
  if (all_up || all_down) return std::string(kPinRun);
  // Tries each block length that divides n. For 123123, lengths 1 and 2 fail and length 3 matches,
  // since digits 3 to 5 equal digits 0 to 2. For 12121 only length 1 divides 5, so it passes.
  for (std::size_t len = 1; len <= n / 2; ++len) {
    if (n % len != 0) continue;
    bool repeated = true;
    for (std::size_t i = len; i < n && repeated; ++i) repeated = p[i] == p[i % len];
    if (repeated) return std::string(kPinBlock);
  }
  if (n == 4) {
    if (std::find(kCommonPins.begin(), kCommonPins.end(), p) != kCommonPins.end())
      return std::string(kPinCommon);
    // Four ASCII digits are certain here, so stoi can neither throw nor overflow. It reads base
    // ten, so 0194 is 194 and falls outside the range.
    int year = std::stoi(p);
    if (year >= 1940 && year <= 2040) return std::string(kPinYear);
  }
  return std::nullopt;
}

// Reports at most one problem per PIN, as a field error plus an empty optional; the Result itself
// fails only when the clash lookup does. On success it hands back the normalised PIN, which is the
// form to hash. The clash test comes last because it reads the users and verifies hashes.
Result<std::optional<std::string>> check_pin(Db& db, std::vector<FieldError>& errors,
                                             std::string_view field, std::string_view pin,
                                             std::string_view confirm, bool for_cashier,
                                             std::optional<std::int64_t> skip_user,
                                             bool* clashed) {
  if (clashed) *clashed = false;
  std::string p = normalize_pin(pin);
  if (auto problem = pin_problem(p)) {
    error::push_field(errors, field, *problem);
    return std::optional<std::string>();
  }
  // Both sides are normalised, so a PIN typed in Arabic digits matches a confirmation typed in
  // ASCII ones.
  if (normalize_pin(confirm) != p) {
    error::push_field(errors, std::string(field) + "_confirm", kPinConfirm);
    return std::optional<std::string>();
  }
  TRY(auto clash, pin_clash(db, p, for_cashier, skip_user));
  if (clash) {
    if (clashed) *clashed = true;
    error::push_field(errors, field, *clash);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(p));
}

// Only hashes are stored, so the PIN is verified against one row after another until one matches.
// A cashier's PIN is compared with owner rows, the approvals PIN with cashier rows; two cashiers
// may share a PIN. skip_user matters only when for_cashier is true.
Result<std::optional<std::string>> pin_clash(Db& db, std::string_view pin, bool for_cashier,
                                             std::optional<std::int64_t> skip_user) {
  struct Row {
    std::int64_t id;
    std::string role;
    std::string hash;
  };
  // Rows are copied out first, so the hash checks run after the query has finished.
  std::vector<Row> rows;
  TRY(db.each(
      "SELECT id, role, pin_hash FROM users WHERE pin_hash IS NOT NULL AND active = 1",
      [&](const Stmt& st) { rows.push_back({st.i64(0), st.text(1), st.text(2)}); }));
  for (const auto& r : rows) {
    if (for_cashier) {
      if (r.role != "owner" || (skip_user && *skip_user == r.id)) continue;
    } else if (r.role != "cashier") {
      continue;
    }
    // A stored value that is not a PHC string cannot match anything, so the row is passed over and
    // the rest are still checked.
    if (!parse_phc(r.hash)) continue;
    if (verify_secret(pin, r.hash))
      return std::optional<std::string>(for_cashier ? kClashCashier : kClashApprovals);
  }
  return std::optional<std::string>();
}

void prepare_new_pin(Db& reader, std::string_view pin, std::string_view confirm, bool for_cashier,
                     std::optional<std::int64_t> skip_user) {
  std::string p = normalize_pin(pin);
  if (pin_problem(p)) return;
  auto clash = pin_clash(reader, p, for_cashier, skip_user);
  // Hashes only when the rules, the clash lookup and the confirmation all pass, the same
  // conditions check_pin sets. A failed lookup also skips the hash.
  if (clash && !*clash && normalize_pin(confirm) == p) (void)hash_secret(p);
  // A plain fill of a string about to be destroyed may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(p.data(), p.size());
}

std::optional<std::string> password_problem(std::string_view password) {
  // Length is counted in code points, so seven Arabic letters are too short although they take 14
  // bytes.
  std::size_t n = text::code_points(password);
  if (n < 8) return std::string(kPasswordShort);
  if (n > 128) return std::string(kPasswordLong);
  std::string lower = to_lower(password);
  if (all_same_char(lower) ||
      std::find(kGuessable.begin(), kGuessable.end(), lower) != kGuessable.end())
    return std::string(kPasswordGuessable);
  return std::nullopt;
}

void check_password(std::vector<FieldError>& errors, std::string_view password,
                    std::string_view confirm) {
  if (auto problem = password_problem(password)) {
    error::push_field(errors, "password", *problem);
    return;
  }
  // Compared byte for byte with no trimming or case folding, because sign-in uses the password
  // exactly as typed.
  if (confirm != password) error::push_field(errors, "confirm", kPasswordConfirm);
}

}  // namespace tarvo::auth
