// The strict reader against the record shapes the routes use: a table of
// bodies and the exact answer each one gets.
#include "api/input.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/permissions.h"

namespace tarvo::api {
namespace {

// In these four enums the enumerator order has to match the name lists below. A descriptor holds
// only names, so a name's position becomes the enum value: "exchange" at position 4 is
// Method::Exchange.
enum class Tier { Retail, HalfWholesale, Wholesale };
enum class DiscountKind { Amount, Percent };
enum class Method { Cash, Card, Wallet, Credit, Exchange };
enum class DepositAction { Refund, Keep };

// The first string is the type name a refusal quotes ("expected enum PriceTier"). The listed names
// match exactly, so neither "Retail" nor " retail" passes for "retail".
const input::EnumDesc kTier{"PriceTier", {"retail", "half_wholesale", "wholesale"}};
const input::EnumDesc kDiscountKind{"DiscountKind", {"amount", "percent"}};
const input::EnumDesc kMethod{"PaymentMethod", {"cash", "card", "wallet", "credit", "exchange"}};
const input::EnumDesc kDeposit{"DepositAction", {"refund", "keep"}};

struct AddInput {
  std::int64_t variant_id = 0;
  // A defaulted field keeps its member initializer when the key is absent, so a body with only
  // variant_id yields a qty of 1, not 0.
  std::int64_t qty = 1;
  std::optional<std::string> pin;
};
// The record name appears in refusals ("expected struct AddInput"), so renaming it changes the
// answers the table below compares.
const input::RecordDesc kAdd{"AddInput",
                             {input::field<&AddInput::variant_id>("variant_id", input::required),
                              input::field<&AddInput::qty>("qty", input::defaulted),
                              input::field<&AddInput::pin>("pin", input::defaulted)}};

struct PriceInput {
  std::string price;
  std::optional<std::string> pin;
};
// Field order matters as well as names: a JSON array fills the fields by position, so
// ["1.50","1234"] sets price and then pin. Swapping the two lines would swap the values.
const input::RecordDesc kPrice{"PriceInput",
                               {input::field<&PriceInput::price>("price", input::required),
                                input::field<&PriceInput::pin>("pin", input::defaulted)}};

struct StampInput {
  std::optional<std::string> stamp;
};
// The optional mark differs from defaulted for arrays. {} leaves the stamp empty, but [] is
// refused because its position must be present, and [null] is accepted.
const input::RecordDesc kStamp{"StampInput",
                               {input::field<&StampInput::stamp>("stamp", input::optional)}};

struct TierInput {
  Tier tier = Tier::Retail;
};
const input::RecordDesc kTierInput{"TierInput",
                                   {input::field<&TierInput::tier>("tier", input::required, kTier)}};

struct CancelInput {
  // A plain string has no empty state, so a missing reason becomes "" while an explicit null is
  // refused. The std::optional member deposit_action takes null as nothing given.
  std::string reason;
  std::optional<std::string> pin;
  std::optional<DepositAction> deposit_action;
};
const input::RecordDesc kCancel{
    "CancelInput",
    {input::field<&CancelInput::reason>("reason", input::defaulted),
     input::field<&CancelInput::pin>("pin", input::defaulted),
     input::field<&CancelInput::deposit_action>("deposit_action", input::defaulted, kDeposit)}};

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
// Flattening puts kind and value beside pin in one object instead of under an "input" key. Such a
// record has no positional form, so ["amount","5"] is refused as a sequence.
const input::RecordDesc kDiscountBody{
    "DiscountBody",
    {input::field<&DiscountBody::pin>("pin", input::defaulted),
     input::flatten<&DiscountBody::input>(kDiscountInput)}};

struct PaymentInput {
  Method method = Method::Cash;
  std::string amount;
};
const input::RecordDesc kPayment{
    "PaymentInput",
    {input::field<&PaymentInput::method>("method", input::required, kMethod),
     input::field<&PaymentInput::amount>("amount", input::required)}};
struct PayInput {
  std::vector<PaymentInput> payments;
  std::string cash_tendered;
};
// For a vector member the third argument describes one element. Refusals inside it carry the
// index, as in payments[0].method.
const input::RecordDesc kPayInput{
    "PayInput",
    {input::field<&PayInput::payments>("payments", input::required, kPayment),
     input::field<&PayInput::cash_tendered>("cash_tendered", input::defaulted)}};
struct PayBody {
  std::optional<std::string> pin;
  PayInput input;
};
const input::RecordDesc kPayBody{"PayBody",
                                 {input::field<&PayBody::pin>("pin", input::defaulted),
                                  input::flatten<&PayBody::input>(kPayInput)}};

struct LevelInput {
  // Days and fee travel as text, so the number 30 is refused where "30" is accepted.
  std::string days;
  std::string fee;
  std::string text;
};
const input::RecordDesc kLevel{"LevelInput",
                               {input::field<&LevelInput::days>("days", input::required),
                                input::field<&LevelInput::fee>("fee", input::defaulted),
                                input::field<&LevelInput::text>("text", input::required)}};
struct LevelsInput {
  std::vector<LevelInput> levels;
};
const input::RecordDesc kLevels{
    "LevelsInput", {input::field<&LevelsInput::levels>("levels", input::required, kLevel)}};

struct PermissionsInput {
  std::vector<tarvo::permissions::Permission> permissions;
};
// The names come from input::permission_enum() instead of a list kept here, so the refusal test
// below compares only the text before that list.
const input::RecordDesc kPermissions{
    "PermissionsInput",
    {input::field<&PermissionsInput::permissions>("permissions", input::required,
                                                  input::permission_enum())}};

// Refusals of well-formed JSON that does not fit the record start with this text and have status
// 422. Bodies that are not one complete JSON value start with kSyntax and have status 400.
const std::string kData = "Failed to deserialize the JSON body into the target type: ";
const std::string kSyntax = "Failed to parse the request body as JSON: ";

using ReadFn = std::function<std::optional<input::Rejection>(const std::string&)>;
// Erases the record type so that one table can hold cases for different structs. The parsed value
// is dropped, and an empty result means the body was accepted.
template <class T>
ReadFn reader(const input::RecordDesc& d) {
  // The descriptor is captured by reference and has to outlive the returned function. The ones
  // passed here are namespace-scope constants, so they do; a temporary would dangle.
  return [&d](const std::string& body) -> std::optional<input::Rejection> {
    auto r = input::json<T>(d, body);
    if (r) return std::nullopt;
    return r.error();
  };
}

struct Refused {
  ReadFn read;
  std::string body;
  int status;
  std::string text;  // exact, or a prefix when it ends with "..."
};

// Covers numbers of the wrong kind or range, missing and repeated keys, broken JSON, wrong array
// lengths, enum spellings and paths into nested records. 1e2 counts as floating point although it
// equals 100, and 9223372036854775808 is one past the largest int64.
TEST(StrictReader, RefusesWhatDoesNotFit) {
  const std::vector<Refused> cases = {
      {reader<AddInput>(kAdd), R"({"variant_id":"12"})", 422,
       kData + R"(variant_id: invalid type: string "12", expected i64)"},
      {reader<AddInput>(kAdd), R"({"variant_id":3,"qty":2.0})", 422,
       kData + "qty: invalid type: floating point `2.0`, expected i64"},
      {reader<AddInput>(kAdd), R"({"variant_id":1e2})", 422,
       kData + "variant_id: invalid type: floating point `100.0`, expected i64"},
      {reader<AddInput>(kAdd), R"({"variant_id":9223372036854775808})", 422,
       kData + "variant_id: invalid value: integer `9223372036854775808`, expected i64"},
      {reader<AddInput>(kAdd), R"({"qty":2})", 422, kData + "missing field `variant_id`"},
      {reader<AddInput>(kAdd), R"({"variant_id":1,"variant_id":2})", 422, kData + "duplicate field `variant_id`"},
      {reader<AddInput>(kAdd), R"({"variant_id":1} {"variant_id":2})", 400, kSyntax + "..."},
      {reader<AddInput>(kAdd), R"({"variant_id":1)", 400, kSyntax + "..."},
      {reader<AddInput>(kAdd), "", 400, kSyntax + "..."},
      {reader<AddInput>(kAdd), R"("text")", 422, kData + R"(invalid type: string "text", expected struct AddInput)"},
      {reader<PriceInput>(kPrice), R"({"price":3})", 422, kData + "price: invalid type: integer `3`, expected a string"},
      {reader<PriceInput>(kPrice), R"(["1.50","1234","x"])", 422,
       kData + "invalid length 3, expected struct PriceInput with 2 elements"},
      {reader<PriceInput>(kPrice), R"([])", 422, kData + "invalid length 0, expected struct PriceInput with 2 elements"},
      {reader<StampInput>(kStamp), R"([])", 422, kData + "invalid length 0, expected struct StampInput with 1 element"},
      {reader<TierInput>(kTierInput), R"({"tier":"Retail"})", 422,
       kData + "tier: unknown variant `Retail`, expected one of `retail`, `half_wholesale`, `wholesale`"},
      {reader<TierInput>(kTierInput), R"({"tier":" retail"})", 422,
       kData + "tier: unknown variant ` retail`, expected one of `retail`, `half_wholesale`, `wholesale`"},
      {reader<TierInput>(kTierInput), R"({"tier":0})", 422,
       kData + "tier: invalid type: integer `0`, expected enum PriceTier"},
      {reader<TierInput>(kTierInput), R"({"tier":{"wholesale":1}})", 422,
       kData + "tier: invalid type: integer `1`, expected unit"},
      {reader<CancelInput>(kCancel), R"({"reason":null})", 422,
       kData + "reason: invalid type: null, expected a string"},
      {reader<DiscountBody>(kDiscountBody), R"(["amount","5"])", 422,
       kData + "invalid type: sequence, expected struct DiscountBody"},
      {reader<DiscountBody>(kDiscountBody), R"({"kind":2,"value":"5"})", 422,
       kData + "kind: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {reader<PayBody>(kPayBody), R"({"payments":[{"method":5,"amount":"1"}]})", 422,
       kData + "payments[0].method: invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {reader<LevelsInput>(kLevels), R"({"levels":[{"days":30,"text":"x"}]})", 422,
       kData + "levels[0].days: invalid type: integer `30`, expected a string"},
      {reader<LevelsInput>(kLevels), R"({"levels":[{"days":"30"}]})", 422, kData + "levels[0]: missing field `text`"},
      {reader<PermissionsInput>(kPermissions), R"({"permissions":["Edit_prices"]})", 422, kData + "permissions[0]: unknown variant `Edit_prices`, expected one of ..."},
      {reader<PermissionsInput>(kPermissions), R"({"permissions":["edit-prices"]})", 422, kData + "..."},
  };
  for (const auto& c : cases) {
    // Puts the body into any failure message, since the cases share the same assertions.
    SCOPED_TRACE(c.body);
    auto r = c.read(c.body);
    // This check comes before r is dereferenced below. As an ASSERT it ends the whole test at the
    // first accepted body, so later rows are not run.
    ASSERT_TRUE(r && !r->text.empty()) << "accepted";
    EXPECT_EQ(r->status, c.status);
    // Drops the three dots and compares only the start, for rows whose tail is not pinned down.
    // Other rows must match to the last character.
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(r->text.starts_with(c.text.substr(0, c.text.size() - 3))) << r->text;
    } else {
      EXPECT_EQ(r->text, c.text);
    }
  }
}

TEST(StrictReader, DefaultsArraysAndSkippedKeys) {
  // Keys the record does not name are skipped together with their whole value, here a nested array
  // and object.
  auto add = input::json<AddInput>(kAdd, R"({"variant_id":7,"note":"x","extra":[1,{"a":2}]})");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->variant_id, 7);
  EXPECT_EQ(add->qty, 1);
  EXPECT_FALSE(add->pin);

  auto zero = input::json<AddInput>(kAdd, R"({"variant_id":7,"qty":-2})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->qty, -2);  // the sale operation judges the number

  auto arr = input::json<PriceInput>(kPrice, R"(["1.50","1234"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->price, "1.50");
  EXPECT_EQ(arr->pin, "1234");
  // A trailing defaulted field may be left off an array, so one element is enough here. An empty
  // array is refused because price is required.
  auto alone = input::json<PriceInput>(kPrice, R"(["1.50"])");
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->pin);

  auto stamp = input::json<StampInput>(kStamp, "{}");
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(stamp->stamp);
  // The one position is present and null, which satisfies the optional field where an empty array
  // would not.
  EXPECT_TRUE(input::json<StampInput>(kStamp, "[null]"));

  auto cancel = input::json<CancelInput>(kCancel, R"({"deposit_action":null})");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->reason, "");
  EXPECT_FALSE(cancel->deposit_action);

  // An enum value may also be written as an object with the name as key and null as value;
  // {"wholesale":1} is refused. Whitespace around the body is ignored.
  auto tier = input::json<TierInput>(kTierInput, R"( {"tier":{"wholesale":null}} )");
  ASSERT_TRUE(tier);
  EXPECT_EQ(tier->tier, Tier::Wholesale);

  auto levels = input::json<LevelsInput>(kLevels, R"({"levels":[{"days":"30","text":"t"}]})");
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->levels.size(), 1u);
  EXPECT_EQ(levels->levels[0].fee, "");

  // A repeated entry is kept: two equal names give a vector of two, so code that needs a set has
  // to remove duplicates itself.
  auto perms = input::json<PermissionsInput>(kPermissions,
                                             R"({"permissions":["edit_prices","edit_prices"]})");
  ASSERT_TRUE(perms);
  EXPECT_EQ(perms->permissions.size(), 2u);
  EXPECT_EQ(perms->permissions[0], tarvo::permissions::Permission::EditPrices);
  // Required means the key must be present, not that the list has entries.
  EXPECT_TRUE(input::json<PermissionsInput>(kPermissions, R"({"permissions":[]})"));
}

TEST(StrictReader, HeldAsideInputTakesPositionsAndLeavesPinOut) {
  // Inside a flattened record an enum also takes its position as a number: 1 is Percent, and 2 is
  // refused with "0 <= i < 2". The direct tier field refuses the number 0.
  auto d = input::json<DiscountBody>(kDiscountBody, R"({"kind":1,"value":"10","pin":"4321"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->input.kind, DiscountKind::Percent);
  EXPECT_EQ(d->input.value, "10");
  EXPECT_EQ(d->pin, "4321");

  // Positions and names may be mixed within one list, because each element is read separately; the
  // position form also reaches records nested in the flattened one.
  auto p = input::json<PayBody>(
      kPayBody, R"({"payments":[{"method":4,"amount":"5"},{"method":"card","amount":"1"}]})");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->input.payments.size(), 2u);
  EXPECT_EQ(p->input.payments[0].method, Method::Exchange);
  EXPECT_EQ(p->input.payments[1].method, Method::Card);
  EXPECT_FALSE(p->pin);
}

TEST(StrictReader, ContentTypeAndQuery) {
  // The body itself is valid, so the 415 comes from the content type alone.
  auto r = input::body<AddInput>(kAdd, "text/plain", R"({"variant_id":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 415);
  EXPECT_EQ(r.error().text, "Expected request with `Content-Type: application/json`");
  // The media type is compared without regard to case, and a charset parameter after it is
  // allowed.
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
  // Query values arrive as text, so page "2" is converted to the number. The unknown key x is
  // skipped, as in a JSON body.
  auto ok = input::query<Q>(kQ, P{{"q", "سعر"}, {"page", "2"}, {"tier", "wholesale"}, {"x", "y"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->q, "سعر");
  EXPECT_EQ(ok->page, 2);
  EXPECT_EQ(ok->tier, Tier::Wholesale);
  auto bad = input::query<Q>(kQ, P{{"tier", "Wholesale"}});
  ASSERT_FALSE(bad);
  // A query that does not fit answers 400, whereas a JSON body with the same wrong tier answers
  // 422.
  EXPECT_EQ(bad.error().status, 400);
  EXPECT_EQ(bad.error().text,
            "Failed to deserialize query string: tier: unknown variant `Wholesale`, expected one "
            "of `retail`, `half_wholesale`, `wholesale`");
  struct Paging {
    // Unsigned and 32 bits wide, unlike the page in Q, so the cases below meet a different sign
    // rule and upper limit.
    std::optional<std::uint32_t> page;
    std::optional<std::int64_t> brand_id;
  };
  const input::RecordDesc kPaging{"Paging",
                                  {input::field<&Paging::page>("page", input::defaulted),
                                   input::field<&Paging::brand_id>("brand_id", input::defaulted)}};
  // For an unsigned field the minus sign itself is the invalid digit, so even "-0" is refused.
  // 4294967296 is one past the largest uint32, and -9223372036854775809 is one below the smallest
  // int64.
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
  // A leading plus is accepted when digits follow it, and the largest uint32 still fits.
  EXPECT_EQ(input::query<Paging>(kPaging, P{{"page", "+4294967295"}})->page, 4294967295u);
  // In JSON the -1 is already a parsed integer, so the refusal speaks of its value and not of a
  // digit.
  auto page = input::json<Paging>(kPaging, R"({"page":-1})");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text, kData + "page: invalid value: integer `-1`, expected u32");
  // Two names are joined with "or", while the three tier names are listed after "one of".
  auto kind = input::json<DiscountInput>(kDiscountInput, R"({"kind":"Amount","value":"5"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().text,
            kData + "kind: unknown variant `Amount`, expected `amount` or `percent`");

  // The whole text has to be a number; the leading 2 is not taken on its own.
  auto nan = input::query<Q>(kQ, P{{"page", "2x"}});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().text, "Failed to deserialize query string: page: invalid digit found in string");
}

}  // namespace
}  // namespace tarvo::api
