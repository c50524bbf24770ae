// The strict reader against the record shapes the routes use: a table of
// bodies and the exact answer each one gets.
#include "api/frame/input.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/frame/routes.h"
#include "api/sale_edit_input.h"
#include "core/base/permissions.h"

namespace tarvo::api {
namespace input_test {

enum class Tier { Retail, HalfWholesale, Wholesale };
enum class DiscountKind { Amount, Percent };
enum class Method { Cash, Card, Wallet, Credit, Exchange };
enum class DepositAction { Refund, Keep };

// The texts stand in the order of the enumerators above, because the descriptor carries no
// enumerator values: `wholesale` is the third text and reads as Tier::Wholesale, the third
// enumerator. Reordering one list without the other would make texts read as the wrong value.
const input::EnumDesc kTier{"PriceTier", {"retail", "half_wholesale", "wholesale"}};
// With two texts the refusal reads "expected `amount` or `percent`"; with three or more, as for
// kTier, it reads "expected one of" and a list. Adding a third kind here changes the wording that
// the cases below compare.
const input::EnumDesc kDiscountKind{"DiscountKind", {"amount", "percent"}};
const input::EnumDesc kMethod{"PaymentMethod", {"cash", "card", "wallet", "credit", "exchange"}};
const input::EnumDesc kDeposit{"DepositAction", {"refund", "keep"}};

// The member initialisers are the defaults a caller sees when a defaulted key is absent:
// {"variant_id":7} gives qty 1, not 0. variant_id is required, so its initialiser never shows in
// an accepted record.
struct AddInput {
  std::int64_t variant_id = 0;
  std::int64_t qty = 1;
  std::optional<std::string> pin;
};
// The name is what a refusal prints, as in "expected struct AddInput", so it has to match the
// expected texts below. The order of the fields matters too: a body may be an array, and then its
// elements are matched to the fields by position.
const input::RecordDesc kAdd{"AddInput",
                             {input::field<&AddInput::variant_id>("variant_id", input::required),
                              input::field<&AddInput::qty>("qty", input::defaulted),
                              input::field<&AddInput::pin>("pin", input::defaulted)}};

// The price stays a text, so the JSON number 3 is refused with "expected a string" and no rounding
// can slip in while the body is read.
struct PriceInput {
  std::string price;
  std::optional<std::string> pin;
};
// The length message counts both fields, defaulted ones included: [] is refused with "2 elements",
// yet ["1.50"] is accepted because pin may be left off the end.
const input::RecordDesc kPrice{"PriceInput",
                               {input::field<&PriceInput::price>("price", input::required),
                                input::field<&PriceInput::pin>("pin", input::defaulted)}};

struct StampInput {
  std::optional<std::string> stamp;
};
// An optional field may be missing from an object but not from an array: {} is accepted, [null] is
// accepted, and [] is refused with length 0. A defaulted field such as pin in kPrice may be
// missing from both.
const input::RecordDesc kStamp{"StampInput",
                               {input::field<&StampInput::stamp>("stamp", input::optional)}};

struct TierInput {
  Tier tier = Tier::Retail;
};
// The enum sits directly in the record, so its value is judged where it stands. {"tier":0} is
// answered 400 at column 9, the first byte of the value, and not as a type that does not fit.
const input::RecordDesc kTierInput{"TierInput",
                                   {input::field<&TierInput::tier>("tier", input::required, kTier)}};

// Defaulted does not mean that null is allowed; the member type decides that. {"reason":null} is
// refused because reason is a plain string, while {"deposit_action":null} leaves its std::optional
// empty. An absent reason reads as the empty text.
struct CancelInput {
  std::string reason;
  std::optional<std::string> pin;
  std::optional<DepositAction> deposit_action;
};
const input::RecordDesc kCancel{
    "CancelInput",
    {input::field<&CancelInput::reason>("reason", input::defaulted),
     input::field<&CancelInput::pin>("pin", input::defaulted),
     input::field<&CancelInput::deposit_action>("deposit_action", input::defaulted, kDeposit)}};

// Used in two ways: read on its own through kDiscountInput, and spread into DiscountBody. The same
// wrong value gets a different answer in each, since reading on its own judges it at once.
struct DiscountInput {
  DiscountKind kind = DiscountKind::Amount;
  std::string value;
};
const input::RecordDesc kDiscountInput{
    "DiscountInput",
    {input::field<&DiscountInput::kind>("kind", input::required, kDiscountKind),
     input::field<&DiscountInput::value>("value", input::required)}};
struct DiscountBody {
  std::optional<std::string> pin;
  DiscountInput input;
};
// The keys of the inner record stand beside pin in one JSON object; there is no "input" key. They
// are judged after pin, wherever they stand: in {"kind":5,"pin":7,"value":"5"} the fault reported
// is pin at column 17, although kind comes first. Without that pin fault, {"kind":2,"value":"5"}
// fails at column 22, the closing brace. Such a record has no array form, so a sequence is refused
// with 422.
const input::RecordDesc kDiscountBody{
    "DiscountBody",
    {input::field<&DiscountBody::pin>("pin", input::defaulted),
     input::flatten<&DiscountBody::input>(kDiscountInput)}};

struct PaymentInput {
  Method method = Method::Cash;
  std::string amount;
};
// The record describes one element of the list in kPayInput. An element may be an object or an
// array, so ["card","1"] is a card payment of "1"; this depends on method standing before amount.
const input::RecordDesc kPayment{
    "PaymentInput",
    {input::field<&PaymentInput::method>("method", input::required, kMethod),
     input::field<&PaymentInput::amount>("amount", input::required)}};
struct PayInput {
  std::vector<PaymentInput> payments;
  std::string cash_tendered;
};
const input::RecordDesc kPayInput{
    "PayInput",
    {input::field<&PayInput::payments>("payments", input::required, kPayment),
     input::field<&PayInput::cash_tendered>("cash_tendered", input::defaulted)}};
struct PayBody {
  std::optional<std::string> pin;
  PayInput input;
};
// Being held back reaches into nested lists as well. In {"payments":[["cash","1","x"]]} the extra
// value gives 422 "invalid length 3" at column 31, the end of the body, whereas the same kind of
// surplus in kLevels gives 400 at the surplus value.
const input::RecordDesc kPayBody{"PayBody",
                                 {input::field<&PayBody::pin>("pin", input::defaulted),
                                  input::flatten<&PayBody::input>(kPayInput)}};

struct LevelInput {
  std::string days;
  std::string fee;
  std::string text;
};
// A defaulted field between two required ones checks that an object may skip fee and still be
// complete, while a missing text is reported for the element it belongs to: "levels[0]: missing
// field `text`", at the closing brace of that element.
const input::RecordDesc kLevel{"LevelInput",
                               {input::field<&LevelInput::days>("days", input::required),
                                input::field<&LevelInput::fee>("fee", input::defaulted),
                                input::field<&LevelInput::text>("text", input::required)}};
struct LevelsInput {
  std::vector<LevelInput> levels;
};
// Here the list is read where it stands. In {"levels":[["30","0","t","x"]]} the reader expects the
// array to close after the third value, so the fourth is a syntax fault at column 26, where "x"
// begins.
const input::RecordDesc kLevels{
    "LevelsInput", {input::field<&LevelsInput::levels>("levels", input::required, kLevel)}};

struct PermissionsInput {
  std::vector<tarvo::permissions::Permission> permissions;
};
// The texts come from the shared permission enum and not from a list in this file, so one case
// below compares just the start of its message. Faults in an element carry its index: [7] is
// reported under permissions[0] at column 17.
const input::RecordDesc kPermissions{
    "PermissionsInput",
    {input::field<&PermissionsInput::permissions>("permissions", input::required,
                                                  input::permission_enum())}};

// An enum carried as a record, and a record whose reader takes the whole
// object before it reads its keys.
struct ProofInput {
  DiscountKind kind = DiscountKind::Amount;
  std::string value;
};
// The third argument replaces the usual "struct Proof" in messages and also drops the "with 2
// elements" part: ["amount"] gives "invalid length 1, expected adjacently tagged enum Proof".
const input::RecordDesc kProof{"Proof",
                               {input::field<&ProofInput::kind>("kind", input::required, kDiscountKind),
                                input::field<&ProofInput::value>("value", input::required)},
                               "adjacently tagged enum Proof"};
struct FlagsInput {
  bool a = false, b = false;
};
const input::RecordDesc kFlags{"Flags",
                               {input::field<&FlagsInput::a>("a", input::defaulted),
                                input::field<&FlagsInput::b>("b", input::defaulted)}};
// Three descriptors below fill different members of this one struct: kTakenWhole, kFlagsWhere and
// kFirstGiven. Members that a descriptor does not name are not read from the body.
struct TakenWhole {
  FlagsInput flags;
  std::optional<Tier> tier;
  std::optional<std::int64_t> first;
  std::string rest;
};
// The last argument makes the reader take the object whole. {"flags":[true,false,true]} is then
// 422 "invalid length 3" at column 27, the closing brace; the space after the brace in that case
// shows that the position is the end of the object, not of the body.
const input::RecordDesc kTakenWhole{"TakenWhole",
                                    {input::field<&TakenWhole::flags>("flags", input::defaulted, kFlags),
                                     input::field<&TakenWhole::tier>("tier", input::defaulted, kTier)},
                                    {},
                                    true};
// The same flags field without taking the object whole. The third value of
// {"flags":[true,false,true]} is now a syntax fault: 400 at column 22, the first byte of that
// value. The pair pins down what the flag in kTakenWhole changes.
const input::RecordDesc kFlagsWhere{"FlagsWhere",
                                    {input::field<&TakenWhole::flags>("flags", input::defaulted, kFlags)}};
// A first member that the array form must give, null allowed.
const input::RecordDesc kFirstGiven{"FirstGiven",
                                    {input::field<&TakenWhole::first>("first", input::optional),
                                     input::field<&TakenWhole::rest>("rest", input::defaulted)}};
// A 32-bit member narrows the range that the reader accepts: 2147483648 is a valid JSON integer
// and would fit i64, but it is one past the i32 maximum and is refused as an invalid value.
struct YearInput {
  std::optional<std::int32_t> year;
};
const input::RecordDesc kYear{"YearInput", {input::field<&YearInput::year>("year", input::optional)}};

// In the tables of this file this prefix goes with status 422, for JSON that does not fit the
// record, and kSyntax goes with 400. What follows is the path of the field, if there is one, then
// the fault, then the line and column.
const std::string kData = "Failed to deserialize the JSON body into the target type: ";
const std::string kSyntax = "Failed to parse the request body as JSON: ";

using ReadFn = std::function<std::optional<input::Rejection>(const std::string&)>;
// Hides the record type T behind one function type, so that a single table can mix bodies for many
// records. The decoded record is dropped: an empty result means the body was accepted, otherwise
// the refusal comes back.
template <class T>
ReadFn reader(const input::RecordDesc& d) {
  // The descriptor is captured by reference, so it must outlive the returned function. The
  // descriptors at namespace scope do; a temporary passed to reader would leave the function with
  // a dangling reference.
  return [&d](const std::string& body) -> std::optional<input::Rejection> {
    auto r = input::json<T>(d, body);
    if (r) return std::nullopt;
    return r.error();
  };
}

// One row of a refusal table. The RefusesLinesThatDoNotDecode test below shares this type but
// compares the text in full, so the "..." form works just in the RefusesWhatDoesNotFit loop.
struct Refused {
  ReadFn read;
  std::string body;
  int status;
  std::string text;  // exact, or a prefix when it ends with "..."
};

TEST(StrictReader, RefusesWhatDoesNotFit) {
  // Shared by the kTier rows, in the order of the texts in kTier; a tier added there has to be
  // added here as well.
  const std::string tier_texts = "`retail`, `half_wholesale`, `wholesale`";
  // Rows that look alike often differ in one rule. 1e999 overflows a double and is a syntax fault,
  // 400, while -1e-999 underflows to -0.0, which is a valid number but no i64, 422. In
  // {"variant_id":01} the number ends after the 0, so the 1 at column 16 is where a comma or brace
  // was expected. Of 200 opening brackets the 129th is refused, which keeps deep nesting from
  // running on without limit.
  const std::vector<Refused> cases = {
      // Values that do not fit, located just past the value.
      {reader<AddInput>(kAdd), R"({"variant_id":"12"})", 422,
       kData + R"(variant_id: invalid type: string "12", expected i64 at line 1 column 18)"},
      {reader<AddInput>(kAdd), R"({"variant_id":3,"qty":2.0})", 422,
       kData + "qty: invalid type: floating point `2.0`, expected i64 at line 1 column 25"},
      {reader<AddInput>(kAdd), R"({"variant_id":1e2})", 422,
       kData + "variant_id: invalid type: floating point `100.0`, expected i64 at line 1 column 17"},
      {reader<AddInput>(kAdd), R"({"variant_id":9223372036854775808})", 422,
       kData + "variant_id: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
      // The first fault in the order of the body wins, not in field order.
      {reader<AddInput>(kAdd), R"({"qty":2.5,"variant_id":"x"})", 422,
       kData + "qty: invalid type: floating point `2.5`, expected i64 at line 1 column 10"},
      // A missing key is found at the closing brace, a repeated one at the repeat.
      {reader<AddInput>(kAdd), R"({"qty":2})", 422, kData + "missing field `variant_id` at line 1 column 9"},
      {reader<AddInput>(kAdd), R"({"variant_id":1,"variant_id":2})", 422,
       kData + "duplicate field `variant_id` at line 1 column 28"},
      {reader<AddInput>(kAdd), R"({"variant_id":"x","variant_id":2})", 422,
       kData + R"(variant_id: invalid type: string "x", expected i64 at line 1 column 17)"},
      {reader<AddInput>(kAdd), R"("text")", 422,
       kData + R"(invalid type: string "text", expected struct AddInput at line 1 column 6)"},
      {reader<PriceInput>(kPrice), R"({"price":3})", 422,
       kData + "price: invalid type: integer `3`, expected a string at line 1 column 10"},
      {reader<CancelInput>(kCancel), R"({"reason":null})", 422,
       kData + "reason: invalid type: null, expected a string at line 1 column 14"},
      {reader<LevelsInput>(kLevels), R"({"levels":[{"days":30,"text":"x"}]})", 422,
       kData + "levels[0].days: invalid type: integer `30`, expected a string at line 1 column 21"},
      {reader<LevelsInput>(kLevels), R"({"levels":[{"days":"30"}]})", 422,
       kData + "levels[0]: missing field `text` at line 1 column 24"},

      // Array form: too short does not fit; a value past the last field is
      // where the text stops making sense.
      {reader<PriceInput>(kPrice), R"([])", 422,
       kData + "invalid length 0, expected struct PriceInput with 2 elements at line 1 column 2"},
      {reader<StampInput>(kStamp), R"([])", 422,
       kData + "invalid length 0, expected struct StampInput with 1 element at line 1 column 2"},
      {reader<PriceInput>(kPrice), R"(["1.50","1234","x"])", 400,
       kSyntax + "trailing characters at line 1 column 16"},
      {reader<LevelsInput>(kLevels), R"({"levels":[["30","0","t","x"]]})", 400,
       kSyntax + "levels[0]: trailing characters at line 1 column 26"},

      // Text that is not JSON: the offending byte.
      {reader<AddInput>(kAdd), R"({"variant_id":1} {"variant_id":2})", 400,
       kSyntax + "trailing characters at line 1 column 18"},
      {reader<AddInput>(kAdd), R"({"variant_id":1)", 400,
       kSyntax + "EOF while parsing an object at line 1 column 15"},
      {reader<AddInput>(kAdd), "", 400, kSyntax + "EOF while parsing a value at line 1 column 0"},
      {reader<AddInput>(kAdd), R"({"variant_id":1,})", 400, kSyntax + "trailing comma at line 1 column 17"},
      {reader<AddInput>(kAdd), R"({"variant_id" 1})", 400, kSyntax + "expected `:` at line 1 column 15"},
      {reader<AddInput>(kAdd), R"({variant_id:1})", 400, kSyntax + "key must be a string at line 1 column 2"},
      {reader<AddInput>(kAdd), R"({"variant_id":01})", 400,
       kSyntax + "expected `,` or `}` at line 1 column 16"},
      {reader<PriceInput>(kPrice), R"({"price":"1\q"})", 400, kSyntax + "invalid escape at line 1 column 13"},
      {reader<PriceInput>(kPrice), "{\"price\":\"a\tb\"}", 400,
       kSyntax + "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {reader<PriceInput>(kPrice), "{\"price\":\"\xC3\"}", 400,
       kSyntax + "invalid unicode code point at line 1 column 11"},
      {reader<PriceInput>(kPrice), R"({"price":"\ud800x"})", 400,
       kSyntax + "unexpected end of hex escape at line 1 column 17"},
      {reader<AddInput>(kAdd), R"({"variant_id":1e999})", 400, kSyntax + "number out of range at line 1 column 15"},
      {reader<AddInput>(kAdd), R"({"variant_id":-1e-999})", 422,
       kData + "variant_id: invalid type: floating point `-0.0`, expected i64 at line 1 column 21"},
      {reader<AddInput>(kAdd), std::string(200, '['), 400,
       kSyntax + "recursion limit exceeded at line 1 column 129"},

      // An enumeration read straight from the body: a text or a one-key
      // object, anything else answered like malformed JSON at its first byte.
      {reader<TierInput>(kTierInput), R"({"tier":"Retail"})", 422,
       kData + "tier: unknown variant `Retail`, expected one of " + tier_texts + " at line 1 column 16"},
      {reader<TierInput>(kTierInput), R"({"tier":" retail"})", 422,
       kData + "tier: unknown variant ` retail`, expected one of " + tier_texts + " at line 1 column 17"},
      {reader<TierInput>(kTierInput), R"({"tier":""})", 422,
       kData + "tier: unknown variant ``, expected one of " + tier_texts + " at line 1 column 10"},
      {reader<TierInput>(kTierInput), R"({"tier":{"Retail":null}})", 422,
       kData + "tier: unknown variant `Retail`, expected one of " + tier_texts + " at line 1 column 17"},
      {reader<TierInput>(kTierInput), R"({"tier":{"wholesale":1}})", 422,
       kData + "tier: invalid type: integer `1`, expected unit at line 1 column 22"},
      {reader<TierInput>(kTierInput), R"({"tier":0})", 400, kSyntax + "tier: expected value at line 1 column 9"},
      {reader<TierInput>(kTierInput), R"({"tier":true})", 400, kSyntax + "tier: expected value at line 1 column 9"},
      {reader<TierInput>(kTierInput), R"({"tier":null})", 400, kSyntax + "tier: expected value at line 1 column 9"},
      {reader<TierInput>(kTierInput), R"({"tier":["retail"]})", 400,
       kSyntax + "tier: expected value at line 1 column 9"},
      {reader<TierInput>(kTierInput), R"({"tier":{}})", 400, kSyntax + "tier: expected value at line 1 column 10"},
      {reader<TierInput>(kTierInput), R"({"tier":{"retail":null,"wholesale":null}})", 400,
       kSyntax + "tier: expected value at line 1 column 23"},
      {reader<TierInput>(kTierInput), R"({"tier":{1:null}})", 400,
       kSyntax + "key must be a string at line 1 column 10"},
      {reader<CancelInput>(kCancel), R"({"deposit_action":2})", 400,
       kSyntax + "deposit_action: expected value at line 1 column 19"},
      {reader<PermissionsInput>(kPermissions), R"({"permissions":[7]})", 400,
       kSyntax + "permissions[0]: expected value at line 1 column 17"},
      {reader<PermissionsInput>(kPermissions), R"({"permissions":["Edit_prices"]})", 422,
       kData + "permissions[0]: unknown variant `Edit_prices`, expected one of ..."},

      // Inside a flattened body the members are held back and read after
      // the closing brace: every fault there is 422 at the end of the body.
      {reader<DiscountBody>(kDiscountBody), R"(["amount","5"])", 422,
       kData + "invalid type: sequence, expected struct DiscountBody at line 1 column 14"},
      {reader<DiscountBody>(kDiscountBody), R"({"value":"10"})", 422,
       kData + "missing field `kind` at line 1 column 14"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":2,"value":"5"})", 422,
       kData + "kind: invalid type: integer `2`, expected string or map at line 1 column 22"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":1,"value":"5"})", 422,
       kData + "kind: invalid type: integer `1`, expected string or map at line 1 column 22"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":true,"value":"5"})", 422,
       kData + "kind: invalid type: boolean `true`, expected string or map at line 1 column 25"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":null,"value":"5"})", 422,
       kData + "kind: invalid type: null, expected string or map at line 1 column 25"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":["percent"],"value":"5"})", 422,
       kData + "kind: invalid type: sequence, expected string or map at line 1 column 32"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":{},"value":"5"})", 422,
       kData + "kind: invalid value: map, expected map with a single key at line 1 column 23"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":{"percent":null,"amount":null},"value":"5"})", 422,
       kData + "kind: invalid value: map, expected map with a single key at line 1 column 51"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":{"percent":1},"value":"5"})", 422,
       kData + "kind: invalid type: integer `1`, expected unit at line 1 column 34"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":"Percent","value":"5","pin":"1"})", 422,
       kData + "kind: unknown variant `Percent`, expected `amount` or `percent` at line 1 column 40"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":"amount","kind":"percent","value":"5"})", 422,
       kData + "duplicate field `kind` at line 1 column 46"},
      // The body's own key is read where it stands.
      {reader<DiscountBody>(kDiscountBody), R"({"pin":"1","pin":"2","kind":"amount","value":"5"})", 422,
       kData + "duplicate field `pin` at line 1 column 16"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":5,"pin":7,"value":"5"})", 422,
       kData + "pin: invalid type: integer `7`, expected a string at line 1 column 17"},
      {reader<PayBody>(kPayBody), R"({"payments":[{"method":5,"amount":"1"}]})", 422,
       kData + "payments[0].method: invalid type: integer `5`, expected string or map at line 1 column 40"},
      {reader<PayBody>(kPayBody), R"({"payments":[["cash","1","x"]]})", 422,
       kData + "payments[0]: invalid length 3, expected struct PaymentInput with 2 elements at line 1 column 31"},

      // Several lines: the line from 1, the column counted on that line.
      {reader<AddInput>(kAdd), "{\n  \"variant_id\": \"12\"\n}", 422,
       kData + R"(variant_id: invalid type: string "12", expected i64 at line 2 column 20)"},
      {reader<AddInput>(kAdd), "{\n\"qty\": 2\n}", 422, kData + "missing field `variant_id` at line 3 column 1"},
      {reader<AddInput>(kAdd), "{\n  \"variant_id\": 1,\n}", 400, kSyntax + "trailing comma at line 3 column 1"},
      {reader<AddInput>(kAdd), "{\n  \"variant_id\": 1\n\n", 400,
       kSyntax + "EOF while parsing an object at line 4 column 0"},
      {reader<TierInput>(kTierInput), "{\n \"tier\": 5\n}", 400, kSyntax + "tier: expected value at line 2 column 10"},
      {reader<DiscountBody>(kDiscountBody), "{\n \"kind\": 2,\n \"value\": \"5\"\n}", 422,
       kData + "kind: invalid type: integer `2`, expected string or map at line 4 column 1"},
      {reader<PriceInput>(kPrice), "{\"price\": \"سعر\",\n \"price\": 1}", 422,
       kData + "duplicate field `price` at line 2 column 8"},
      {reader<PriceInput>(kPrice), "{\"price\": \"سعر\", \"pin\": 1}", 422,
       kData + "pin: invalid type: integer `1`, expected a string at line 1 column 28"},

      // A record that is an enum names itself so, and counts no elements.
      {reader<ProofInput>(kProof), "5", 422,
       kData + "invalid type: integer `5`, expected adjacently tagged enum Proof at line 1 column 1"},
      {reader<ProofInput>(kProof), R"(["amount"])", 422,
       kData + "invalid length 1, expected adjacently tagged enum Proof at line 1 column 10"},
      // Taken whole, a value that does not fit is never a fault of the
      // text, and points at the end of the object; read where it stands,
      // an extra value is one.
      {reader<TakenWhole>(kTakenWhole), R"({"flags":[true,false,true]} )", 422,
       kData + "flags: invalid length 3, expected struct Flags with 2 elements at line 1 column 27"},
      {reader<TakenWhole>(kTakenWhole), R"({"tier":5,"x":1})", 422,
       kData + "tier: invalid type: integer `5`, expected string or map at line 1 column 16"},
      {reader<TakenWhole>(kFlagsWhere), R"({"flags":[true,false,true]})", 400,
       kSyntax + "flags: trailing characters at line 1 column 22"},
      {reader<TakenWhole>(kFirstGiven), "[]", 422,
       kData + "invalid length 0, expected struct FirstGiven with 2 elements at line 1 column 2"},
      {reader<YearInput>(kYear), R"({"year":2147483648})", 422,
       kData + "year: invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
      {reader<YearInput>(kYear), R"({"year":"2026"})", 422,
       kData + R"(year: invalid type: string "2026", expected i32 at line 1 column 14)"},
  };
  // Each row runs independently of the others: the reader gets a fresh body and nothing is carried
  // over, so rows can be added or moved freely.
  for (const auto& c : cases) {
    // Adds the body to any failure reported in this pass of the loop. Without it a failed
    // comparison would not tell which row it came from.
    SCOPED_TRACE(c.body);
    auto r = c.read(c.body);
    // This has to be an ASSERT: if the body was accepted, r is empty and the lines below would
    // dereference nothing. It ends the whole test, so the rows after an accepted body are not run.
    ASSERT_TRUE(r && !r->text.empty()) << "accepted";
    EXPECT_EQ(r->status, c.status);
    // Cuts the three dots off and compares the rest as a prefix. For the `Edit_prices` row this
    // means that the list of permissions and the position after it are not checked.
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(r->text.starts_with(c.text.substr(0, c.text.size() - 3))) << r->text;
    } else {
      EXPECT_EQ(r->text, c.text);
    }
  }
}

// The accepting side of the rules above: what may be left out, which other spellings read the
// same, and which values end up in the record.
TEST(StrictReader, DefaultsArraysAndSkippedKeys) {
  // Unknown keys are skipped together with their whole value, here a text and a nested array with
  // an object in it. The absent qty keeps its initialiser of 1.
  auto add = input::json<AddInput>(kAdd, R"({"variant_id":7,"note":"x","extra":[1,{"a":2}]})");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->variant_id, 7);
  EXPECT_EQ(add->qty, 1);
  EXPECT_FALSE(add->pin);

  auto zero = input::json<AddInput>(kAdd, R"({"variant_id":7,"qty":-2})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->qty, -2);  // the sale operation judges the number

  // Elements go to fields by position, so the first is the price and the second the pin.
  auto arr = input::json<PriceInput>(kPrice, R"(["1.50","1234"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->price, "1.50");
  EXPECT_EQ(arr->pin, "1234");
  auto alone = input::json<PriceInput>(kPrice, R"(["1.50"])");
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->pin);

  // The absent key is accepted here and the null element just below, while the table above refuses
  // the empty array for this same record.
  auto stamp = input::json<StampInput>(kStamp, "{}");
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(stamp->stamp);
  EXPECT_TRUE(input::json<StampInput>(kStamp, "[null]"));

  // null is a valid way to leave out an optional enum, although other values of the wrong kind,
  // such as 2, are refused with 400. The missing reason reads as the empty text.
  auto cancel = input::json<CancelInput>(kCancel, R"({"deposit_action":null})");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->reason, "");
  EXPECT_FALSE(cancel->deposit_action);

  // An object with the variant as its one key and null as its value reads the same as the plain
  // text. The spaces around the body are allowed, since they are JSON white space.
  auto tier = input::json<TierInput>(kTierInput, R"( {"tier":{"wholesale":null}} )");
  ASSERT_TRUE(tier);
  EXPECT_EQ(tier->tier, Tier::Wholesale);

  auto levels = input::json<LevelsInput>(kLevels, R"({"levels":[{"days":"30","text":"t"}]})");
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->levels.size(), 1u);
  EXPECT_EQ(levels->levels[0].fee, "");

  // A repeated element is kept, not merged, so the list has two entries. Code that needs a set of
  // permissions has to remove the duplicates itself.
  auto perms = input::json<PermissionsInput>(kPermissions,
                                             R"({"permissions":["edit_prices","edit_prices"]})");
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->permissions.size(), 2u);
  EXPECT_EQ(perms->permissions[0], tarvo::permissions::Permission::EditPrices);
  // Required asks for the key to be present, not for the list to hold anything.
  EXPECT_TRUE(input::json<PermissionsInput>(kPermissions, R"({"permissions":[]})"));
}

// Checks that flattened keys reach the inner record while the body's own key does not get mixed
// into them, in whatever order the keys stand.
TEST(StrictReader, HeldAsideInputLeavesPinOut) {
  auto d = input::json<DiscountBody>(kDiscountBody, R"({"kind":"percent","value":"10","pin":"4321"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->input.kind, DiscountKind::Percent);
  EXPECT_EQ(d->input.value, "10");
  EXPECT_EQ(d->pin, "4321");
  // The one-key object form also works for a value that was held back, not just for one read
  // directly from the text.
  auto obj = input::json<DiscountBody>(kDiscountBody, R"({"kind":{"percent":null},"value":"1"})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->input.kind, DiscountKind::Percent);
  EXPECT_FALSE(obj->pin);

  // Object and array elements may be mixed in one list. The unknown key note appears twice and is
  // still accepted: a repeat is a fault for known keys such as kind or pin, not for skipped ones.
  auto p = input::json<PayBody>(
      kPayBody,
      R"({"payments":[{"method":"exchange","amount":"5"},["card","1"]],"note":1,"note":2})");
  ASSERT_TRUE(p);
  // The size must hold before the elements are indexed below, so a short list stops the test here.
  ASSERT_EQ(p->input.payments.size(), 2u);
  EXPECT_EQ(p->input.payments[0].method, Method::Exchange);
  EXPECT_EQ(p->input.payments[1].method, Method::Card);
  EXPECT_EQ(p->input.payments[1].amount, "1");
  EXPECT_FALSE(p->pin);
}

// Covers the two ways into the reader besides input::json: input::body, which looks at the content
// type first, and input::query, which reads texts from a map of parameters and has its own
// messages.
TEST(StrictReader, ContentTypeAndQuery) {
  // The JSON is well formed and fits the record, so the content type alone is the reason for the
  // 415.
  auto r = input::body<AddInput>(kAdd, "text/plain", R"({"variant_id":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 415);
  EXPECT_EQ(r.error().text, "Expected request with `Content-Type: application/json`");
  // The media type is compared without regard to case, and a parameter such as the charset after
  // it does not matter.
  EXPECT_TRUE(input::body<AddInput>(kAdd, "Application/JSON; charset=utf-8", R"({"variant_id":1})"));

  struct Q {
    std::optional<std::string> q;
    std::optional<std::int64_t> page;
    std::optional<Tier> tier;
  };
  const input::RecordDesc kQ{"Q",
                             {input::field<&Q::q>("q", input::defaulted),
                              input::field<&Q::page>("page", input::defaulted),
                              input::field<&Q::tier>("tier", input::defaulted, kTier)}};
  using P = std::multimap<std::string, std::string>;
  // Query values arrive as texts, so page "2" is converted to the number 2 according to the member
  // type, where a JSON body would refuse "2" for an integer. The unknown parameter x is ignored,
  // as unknown keys are in a body.
  auto ok = input::query<Q>(kQ, P{{"q", "سعر"}, {"page", "2"}, {"tier", "wholesale"}, {"x", "y"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->q, "سعر");
  EXPECT_EQ(ok->page, 2);
  EXPECT_EQ(ok->tier, Tier::Wholesale);
  // A query that does not fit is answered 400, not 422, and its message has no line and column.
  // The texts are compared exactly, so the capital W is enough to be refused.
  auto bad = input::query<Q>(kQ, P{{"tier", "Wholesale"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 400);
  EXPECT_EQ(bad.error().text,
            "Failed to deserialize query string: tier: unknown variant `Wholesale`, expected one "
            "of `retail`, `half_wholesale`, `wholesale`");
  // An unsigned 32-bit member and a signed 64-bit one, because the allowed sign and the limits
  // follow from the member type.
  struct Paging {
    std::optional<std::uint32_t> page;
    std::optional<std::int64_t> brand_id;
  };
  const input::RecordDesc kPaging{"Paging",
                                  {input::field<&Paging::page>("page", input::defaulted),
                                   input::field<&Paging::brand_id>("brand_id", input::defaulted)}};
  // For an unsigned member the minus sign itself is the bad digit, so "-0" is refused although its
  // value would fit. A lone "+" is a bad digit as well, while an empty text has its own message.
  // 4294967296 is one past the u32 maximum, and -9223372036854775809 is one below the i64 minimum.
  const std::vector<std::pair<P, std::string>> paging = {
      {P{{"page", "-1"}}, "page: invalid digit found in string"},
      {P{{"page", "-0"}}, "page: invalid digit found in string"},
      {P{{"page", "+"}}, "page: invalid digit found in string"},
      {P{{"page", ""}}, "page: cannot parse integer from empty string"},
      {P{{"page", "4294967296"}}, "page: number too large to fit in target type"},
      {P{{"brand_id", "-9223372036854775809"}}, "brand_id: number too small to fit in target type"},
  };
  for (const auto& [params, text] : paging) {
    auto r = input::query<Paging>(kPaging, params);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text, "Failed to deserialize query string: " + text);
  }
  // A leading plus is accepted, and 4294967295 is the largest value that still fits.
  EXPECT_EQ(input::query<Paging>(kPaging, P{{"page", "+4294967295"}})->page, 4294967295u);
  // In JSON the same -1 is read as an integer first and then found to be outside u32, so the
  // message differs from the query one and has a position: 8 bytes of key and colon plus 2 for the
  // value make column 10.
  auto page = input::json<Paging>(kPaging, R"({"page":-1})");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text,
            kData + "page: invalid value: integer `-1`, expected u32 at line 1 column 10");
  // Read without flattening, the wrong kind is located at the value itself: 8 bytes of key and
  // colon plus the 8 of "Amount" make column 16. Inside DiscountBody the same fault would point at
  // the closing brace.
  auto kind = input::json<DiscountInput>(kDiscountInput, R"({"kind":"Amount","value":"5"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().text,
            kData + "kind: unknown variant `Amount`, expected `amount` or `percent` at line 1 column 16");

  // The first two are one step outside i32 on either side. "1e3" is a valid JSON number, but a
  // query takes plain digits, so the e is refused.
  const std::vector<std::pair<std::string, std::string>> years = {
      {"2147483648", "year: number too large to fit in target type"},
      {"-2147483649", "year: number too small to fit in target type"},
      {"1e3", "year: invalid digit found in string"},
  };
  for (const auto& [text, message] : years) {
    auto r = input::query<YearInput>(kYear, P{{"year", text}});
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().status, 400);
    EXPECT_EQ(r.error().text, "Failed to deserialize query string: " + message);
  }
  // The lowest i32 must be accepted. The literal 2147483648 is too large for a 32-bit int and
  // takes a wider type before the minus is applied, so the expected value does not overflow.
  EXPECT_EQ(input::query<YearInput>(kYear, P{{"year", "-2147483648"}})->year, -2147483648);
  // The null counts as the given first element and rest falls back to its default; the empty array
  // for this record is refused in the table above.
  EXPECT_TRUE(input::json<TakenWhole>(kFirstGiven, "[null]"));

  // The whole text has to be a number. It is not cut down to the 2 in front of the x.
  auto nan = input::query<Q>(kQ, P{{"page", "2x"}});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().text, "Failed to deserialize query string: page: invalid digit found in string");
}

// The kind of a treasury move sits straight in its body: a value that is
// neither a text nor a one-key object is a fault of the text.
TEST(StrictReader, MoveKindOfTheWrongJsonKindIsMalformedJson) {
  // The member is optional, yet that excuses just an absent key or null; a number, a boolean or an
  // array is still refused.
  struct MoveBody {
    std::optional<treasury::TreasuryMoveKind> kind;
    std::string note;
  };
  // The enum descriptor is the one the routes module provides, so the cases below check the texts
  // of the real move kinds and not a copy kept here.
  const input::RecordDesc kMove{
      "MoveInput",
      {input::field<&MoveBody::kind>("kind", input::defaulted, routes::treasury_move_kind_enum()),
       input::field<&MoveBody::note>("note", input::defaulted)}};
  const std::string six =
      "expected one of `capital_cash`, `capital_goods`, `withdrawal`, `drawer_in`, `drawer_out`, "
      "`adjustment`";
  // The value starts at column 9, after 8 bytes of key and colon, and the wrong kinds of value are
  // refused there. {} fails one byte later, where a key was due. With two keys the comma after the
  // first pair, at column 27, is the fault, since the object had to close there. Once the shape is
  // right the answer turns into 422: a 0 in place of null, or a name that matches no text.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {R"({"kind":2})", 400, kSyntax + "kind: expected value at line 1 column 9"},
      {R"({"kind":true})", 400, kSyntax + "kind: expected value at line 1 column 9"},
      {R"({"kind":["withdrawal"]})", 400, kSyntax + "kind: expected value at line 1 column 9"},
      {R"({"kind":{}})", 400, kSyntax + "kind: expected value at line 1 column 10"},
      {R"({"kind":{"withdrawal":null,"note":"x"}})", 400,
       kSyntax + "kind: expected value at line 1 column 27"},
      {R"({"kind":{"withdrawal":0}})", 422, kData + "kind: invalid type: integer `0`, expected unit at line 1 column 23"},
      {R"({"kind":"Withdrawal"})", 422, kData + "kind: unknown variant `Withdrawal`, " + six + " at line 1 column 20"},
      {R"({"kind":{"WITHDRAWAL":null}})", 422,
       kData + "kind: unknown variant `WITHDRAWAL`, " + six + " at line 1 column 21"},
  };
  // ASSERT_FALSE comes before the calls to error(), which have a meaning just for a refused body.
  for (const auto& [body, status, text] : cases) {
    auto r = input::json<MoveBody>(kMove, body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().status, status) << body;
    EXPECT_EQ(r.error().text, text);
  }
  // The accepted counterpart of the one-key cases above: the same shape, with null as its value
  // and the name in lower case.
  EXPECT_EQ(input::json<MoveBody>(kMove, R"({"kind":{"withdrawal":null},"note":"x"})")->kind,
            treasury::TreasuryMoveKind::Withdrawal);
}

// Checks the records that the sale edit route uses, taken from their own header instead of being
// described here, first one line by itself and then the whole body.
TEST(SaleEditReader, LinesReadWithTheirDefaultsAndTextsAsTyped) {
  auto line = [](const std::string& body) {
    return input::json<sale_edit::EditLine>(edit_line_record(), body);
  };
  // No field of a line is required by the reader. The absent texts are empty, not "0", so a caller
  // can tell that nothing was typed.
  auto empty = line("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->variant_id);
  EXPECT_EQ(empty->qty, "");
  EXPECT_EQ(empty->unit_price, "");
  EXPECT_EQ(empty->discount, "");
  // The texts are kept letter for letter, so "10.50" does not become "10.5". The unknown line_id
  // is skipped.
  auto full = line(R"({"variant_id":5,"qty":"2","unit_price":"10.50","discount":"1","line_id":9})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->variant_id, 5);
  EXPECT_EQ(full->qty, "2");
  EXPECT_EQ(full->unit_price, "10.50");
  EXPECT_EQ(full->discount, "1");
  // A null variant_id reads as none, and qty "x" is accepted, because the reader checks that it is
  // a text and not that it is a number. Whoever uses the line has to parse it.
  EXPECT_FALSE(line(R"({"variant_id":null,"qty":"x"})")->variant_id);
  // The positions are variant_id, qty, unit_price and discount. Elements missing at the end take
  // their defaults, so unit_price is empty here.
  auto arr = line(R"([7,"3"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->variant_id, 7);
  EXPECT_EQ(arr->qty, "3");
  EXPECT_EQ(arr->unit_price, "");
  // null may hold the first position, which lets an array give the later fields without a
  // variant_id.
  auto arr4 = line(R"([null,"1","2","3"])");
  ASSERT_TRUE(arr4);
  EXPECT_FALSE(arr4->variant_id);
  EXPECT_EQ(arr4->discount, "3");

  // One body that mixes the allowed forms: an object line and an array line, a null customer, a
  // nested payments object without its wallet, a pin after the held-back keys, and an unknown key
  // given twice.
  auto body = input::body<SaleEditBody>(
      sale_edit_body_record(), "application/json",
      R"({"lines":[{"variant_id":5,"qty":"2","unit_price":"10"},[6,"1","4"]],"invoice_discount":"1",)"
      R"("customer_id":null,"customer_name":"منى","payments":{"cash":"20","card":"3"},)"
      R"("reason":"غلط","pin":"1234","note":1,"note":2})");
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(body->pin, "1234");
  const auto& in = body->input;
  ASSERT_EQ(in.lines.size(), 2u);
  EXPECT_EQ(in.lines[0].variant_id, 5);
  EXPECT_EQ(in.lines[0].unit_price, "10");
  EXPECT_EQ(in.lines[1].variant_id, 6);
  EXPECT_EQ(in.lines[1].unit_price, "4");
  EXPECT_EQ(in.invoice_discount, "1");
  EXPECT_FALSE(in.customer_id);
  EXPECT_EQ(in.customer_name, "منى");
  EXPECT_EQ(in.customer_phone, "");
  EXPECT_EQ(in.payments.cash, "20");
  EXPECT_EQ(in.payments.card, "3");
  EXPECT_EQ(in.payments.wallet, "");
  EXPECT_EQ(in.reason, "غلط");

  // Payments may be an array too, with cash first and card second, and an empty list of lines
  // satisfies the required key.
  auto bare = input::json<SaleEditBody>(sale_edit_body_record(),
                                        R"({"lines":[],"payments":["1","2"],"customer_id":4})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->pin);
  EXPECT_EQ(bare->input.customer_id, 4);
  EXPECT_EQ(bare->input.payments.card, "2");
}

TEST(SaleEditReader, RefusesLinesThatDoNotDecode) {
  // Does what reader<> does for the other tables, but asks edit_line_record() for the descriptor
  // at each call, so it keeps no reference to one.
  auto line = [](const std::string& body) -> std::optional<input::Rejection> {
    auto r = input::json<sale_edit::EditLine>(edit_line_record(), body);
    if (r) return std::nullopt;
    return r.error();
  };
  // The same for the whole body, so that one table can compare how a fault is answered in a line
  // read alone and in a line inside the edit.
  auto edit = [](const std::string& body) -> std::optional<input::Rejection> {
    auto r = input::json<SaleEditBody>(sale_edit_body_record(), body);
    if (r) return std::nullopt;
    return r.error();
  };
  // A fifth value in a line shows the difference: alone it is 400 at column 16, where the surplus
  // text begins, while inside "lines" it is 422 "invalid length 5" at column 31, the closing
  // brace. A key of the body itself, pin, is still located at its value, column 11.
  // 9223372036854775808 is refused as an integer out of range, but -9223372036854775809, below the
  // i64 minimum, has already become a floating point number and is refused as the wrong type.
  const std::vector<Refused> cases = {
      // One line read on its own.
      {line, R"({"variant_id":"5"})", 422,
       kData + R"(variant_id: invalid type: string "5", expected i64 at line 1 column 17)"},
      {line, R"({"variant_id":5.0})", 422,
       kData + "variant_id: invalid type: floating point `5.0`, expected i64 at line 1 column 17"},
      {line, R"({"variant_id":2.5})", 422,
       kData + "variant_id: invalid type: floating point `2.5`, expected i64 at line 1 column 17"},
      {line, R"({"variant_id":9223372036854775808})", 422,
       kData + "variant_id: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
      {line, R"({"variant_id":-9223372036854775809})", 422,
       kData + "variant_id: invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 34"},
      {line, R"({"qty":3})", 422, kData + "qty: invalid type: integer `3`, expected a string at line 1 column 8"},
      {line, R"({"unit_price":true})", 422,
       kData + "unit_price: invalid type: boolean `true`, expected a string at line 1 column 18"},
      {line, R"({"discount":["1"]})", 422,
       kData + "discount: invalid type: sequence, expected a string at line 1 column 17"},
      {line, R"({"qty":{"n":"1"}})", 422, kData + "qty: invalid type: map, expected a string at line 1 column 16"},
      {line, R"({"qty":null})", 422, kData + "qty: invalid type: null, expected a string at line 1 column 11"},
      {line, R"({"qty":"1","qty":"1"})", 422, kData + "duplicate field `qty` at line 1 column 16"},
      {line, R"([])", 422, kData + "invalid length 0, expected struct EditLine with 4 elements at line 1 column 2"},
      {line, R"([5,"1","2","3","4"])", 400, kSyntax + "trailing characters at line 1 column 16"},
      {line, R"("x")", 422, kData + R"(invalid type: string "x", expected struct EditLine at line 1 column 3)"},
      // The whole edit body: lines sit among the held-back keys, so their
      // faults point at the end of the body.
      {edit, R"({"lines":[{"qty":3}]})", 422,
       kData + "lines[0].qty: invalid type: integer `3`, expected a string at line 1 column 21"},
      {edit, R"({"lines":[{"variant_id":1.5}]})", 422,
       kData + "lines[0].variant_id: invalid type: floating point `1.5`, expected i64 at line 1 column 30"},
      {edit, R"({"lines":[[]]})", 422,
       kData + "lines[0]: invalid length 0, expected struct EditLine with 4 elements at line 1 column 14"},
      {edit, R"({"lines":[[1,"1","2","3","4"]]})", 422,
       kData + "lines[0]: invalid length 5, expected struct EditLine with 4 elements at line 1 column 31"},
      {edit, R"({"lines":[{"qty":"1","qty":"1"}]})", 422,
       kData + "lines[0]: duplicate field `qty` at line 1 column 33"},
      {edit, R"({"lines":[],"lines":[]})", 422, kData + "duplicate field `lines` at line 1 column 23"},
      {edit, R"({"lines":["x"]})", 422,
       kData + R"(lines[0]: invalid type: string "x", expected struct EditLine at line 1 column 15)"},
      {edit, R"({"pin":null})", 422, kData + "missing field `lines` at line 1 column 12"},
      {edit, R"([[]])", 422, kData + "invalid type: sequence, expected struct SaleEditBody at line 1 column 4"},
      {edit, R"({"lines":[],"payments":{"cash":5}})", 422,
       kData + "payments.cash: invalid type: integer `5`, expected a string at line 1 column 34"},
      {edit, R"({"lines":[],"payments":"x"})", 422,
       kData + R"(payments: invalid type: string "x", expected struct EditPayments at line 1 column 27)"},
      {edit, R"({"lines":[],"reason":null})", 422,
       kData + "reason: invalid type: null, expected a string at line 1 column 26"},
      {edit, R"({"lines":[],"customer_id":"3"})", 422,
       kData + R"(customer_id: invalid type: string "3", expected i64 at line 1 column 30)"},
      {edit, "{\"lines\": [\n  {\"qty\": 2}\n]}", 422,
       kData + "lines[0].qty: invalid type: integer `2`, expected a string at line 3 column 2"},
      {edit, R"({"pin":1234,"lines":[]})", 422,
       kData + "pin: invalid type: integer `1234`, expected a string at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = c.read(c.body);
    // Ends the test on an accepted body, because r is empty then and the two comparisons below
    // would dereference it.
    ASSERT_TRUE(r) << "accepted";
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->text, c.text);
  }
}

}  // namespace
}  // namespace tarvo::api
