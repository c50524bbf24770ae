// The kind of a treasury move read from a request body: exact spellings in
// the string or the one-key object form, the refusal listing all six.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api/frame/input.h"
#include "api/frame/routes.h"

namespace tarvo::api {
namespace move_kind_test {

using treasury::TreasuryMoveKind;

// A body with one move kind beside a plain string. The kind is optional, so a test can tell a body
// that named none.
struct MoveBody {
  std::optional<TreasuryMoveKind> kind;
  std::string note;
};
// Both keys are defaulted, so the empty object is a valid body.
const input::RecordDesc kMoveBody{
    "MoveInput",
    {input::field<&MoveBody::kind>("kind", input::defaulted, routes::treasury_move_kind_enum()),
     input::field<&MoveBody::note>("note", input::defaulted)}};

// The end of both refusals tested below. It is compared word for word, so adding, renaming or
// reordering a kind in the reader means changing it here too.
constexpr const char* kSix =
    "expected one of `capital_cash`, `capital_goods`, `withdrawal`, `drawer_in`, `drawer_out`, "
    "`adjustment`";

TEST(TreasuryMoveKind, EachSpellingIsItsKindAndNothingElseIs) {
  const std::pair<const char*, TreasuryMoveKind> known[] = {
      {"capital_cash", TreasuryMoveKind::CapitalCash}, {"capital_goods", TreasuryMoveKind::CapitalGoods},
      {"withdrawal", TreasuryMoveKind::Withdrawal},     {"drawer_in", TreasuryMoveKind::DrawerIn},
      {"drawer_out", TreasuryMoveKind::DrawerOut},     {"adjustment", TreasuryMoveKind::Adjustment}};
  for (auto [text, kind] : known) EXPECT_EQ(routes::capital_field(text), kind) << text;
  // Matching neither folds case nor trims: capitals, a space on either side and the empty text are
  // refused, each quoted back unchanged in the message.
  for (const char* text : {"Withdrawal", "WITHDRAWAL", " withdrawal", "withdrawal ", ""}) {
    auto r = routes::capital_field(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), fmt::format("unknown variant `{}`, {}", text, kSix));
  }
}

TEST(TreasuryMoveKind, ReadFromABodyInBothFormsWithEscapesResolved) {
  auto as_string = input::json<MoveBody>(kMoveBody, R"({"kind":"withdrawal"})");
  auto as_object = input::json<MoveBody>(kMoveBody, R"({"kind":{"withdrawal":null}})");
  auto escaped = input::json<MoveBody>(kMoveBody, R"({"kind":"withdr\u0061wal","no\u0074e":"x"})");
  ASSERT_TRUE(as_string && as_object && escaped);
  EXPECT_EQ(as_string->kind, TreasuryMoveKind::Withdrawal);
  EXPECT_EQ(as_object->kind, TreasuryMoveKind::Withdrawal);
  EXPECT_EQ(escaped->kind, TreasuryMoveKind::Withdrawal);
  EXPECT_EQ(escaped->note, "x");
  // Drawer moves are read here; the treasury operation refuses them.
  EXPECT_EQ(input::json<MoveBody>(kMoveBody, R"({"kind":"drawer_out"})")->kind,
            TreasuryMoveKind::DrawerOut);
  // Null and an absent key both come out as no kind, without a refusal.
  EXPECT_FALSE(input::json<MoveBody>(kMoveBody, R"({"kind":null})")->kind);
  EXPECT_FALSE(input::json<MoveBody>(kMoveBody, "{}")->kind);

  auto capital = input::json<MoveBody>(kMoveBody, R"({"kind":"Withdrawal"})");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().status, 422);
  EXPECT_NE(capital.error().text.find(std::string("kind: unknown variant `Withdrawal`, ") + kSix),
            std::string::npos)
      << capital.error().text;
  // In the object form the key names the kind; null beside it was accepted above, while 0 is
  // refused with 422.
  auto valued = input::json<MoveBody>(kMoveBody, R"({"kind":{"withdrawal":0}})");
  ASSERT_FALSE(valued);
  EXPECT_EQ(valued.error().status, 422);
}

}  // namespace
}  // namespace tarvo::api
