/*
 * Pins down what callers see of a core error: the stable code, the Arabic user message, the
 * English diagnostic form, and the way failures gather into a list of field errors. The tests
 * compare exact text, so a change of wording in the error functions has to be made here as well.
 * In the collecting tests one list is handed by reference from helper to helper, so each expected
 * index and size depends on the calls before it. The last test covers the permission keys.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

#include "core/base/permissions.h"

namespace tarvo {
namespace error_test {

TEST(CoreError, ValidationWithOneFieldShowsThatMessage) {
  auto e = error::validation_field_str("name", "اكتب الاسم.");
  EXPECT_EQ(error::user_message(e), "اكتب الاسم.");
  EXPECT_EQ(error::code(e), "validation");
}

TEST(CoreError, ValidationWithSeveralFieldsCountsThem) {
  std::vector<FieldError> list;
  error::push_field(list, "a", "1.");
  error::push_field(list, "b", "2.");
  error::push_field(list, "c", "3.");
  auto e = CoreError::validation(list);
  EXPECT_EQ(error::user_message(e), "فيه 3 حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر.");
  EXPECT_EQ(error::describe(e).fields.size(), 3u);
  // An empty list takes the counting form too, with 0: only a list of exactly one field has a
  // message that can stand for the whole error.
  EXPECT_EQ(error::user_message(CoreError::validation({})),
            "فيه 0 حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر.");
}

TEST(CoreError, HandoverNamesTheHolder) {
  auto e = CoreError::handover_required("منى");
  EXPECT_EQ(error::user_message(e), "الدرج لسه مع منى. عدّ الفلوس اللي في الدرج واستلمه الأول.");
  EXPECT_EQ(error::code(e), "handover_required");
}

TEST(CoreError, DiagnosticForms) {
  EXPECT_EQ(error::diagnostic(CoreError::database_too_new(31, 30)),
            "DatabaseTooNew { found: 31, supported: 30 }");
  EXPECT_EQ(error::diagnostic(CoreError::permission_denied(permissions::Permission::EditPrices)),
            "PermissionDenied(EditPrices)");
  // The user's message names only the version found, 31; the supported one, 30, shows up in the
  // diagnostic form alone.
  EXPECT_EQ(error::user_message(CoreError::database_too_new(31, 30)),
            "قاعدة البيانات اتعملت بنسخة أحدث من البرنامج (نسخة 31). حدّث البرنامج لآخر نسخة.");
}

TEST(CoreError, CollectFieldRenamesAndKeepsGoing) {
  std::vector<FieldError> list;
  // The explicit <int> matters: T can't be deduced from what fail returns, so without it the call
  // would go to the Status overload and v would be a plain bool.
  auto v = error::collect_field<int>(list, "qty", fail(CoreError::not_found("مش موجود.")));
  EXPECT_FALSE(v);
  auto w = error::collect_field<int>(list, "price", Result<int>(5));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, 5);
  // Still one entry, since the successful price added none. Asserted rather than expected because
  // list[0] is read next.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (FieldError{"qty", "مش موجود."}));
  // The prefix is joined as given, so the caller supplies the dot: "discount." and "amount" make
  // "discount.amount".
  error::extend_prefixed(list, "discount.", {{"amount", "x."}});
  EXPECT_EQ(list[1].field, "discount.amount");
  EXPECT_TRUE(error::require(list, true, "z", "never."));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(error::check_fields(list));
}

TEST(CoreError, EveryKindHasItsCodeAndMessage) {
  using permissions::Permission;
  const std::string db_msg =
      "حصلت مشكلة في قاعدة البيانات. اقفل البرنامج وافتحه تاني، ولو المشكلة فضلت كلّم الدعم.";
  struct Case {
    CoreError e;
    std::string_view code;
    std::string message;
  };
  const Case cases[] = {
      {CoreError::not_found("الصنف مش موجود."), "not_found", "الصنف مش موجود."},
      {CoreError::permission_denied(Permission::EditPrices), "permission_denied",
       "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية."},
      {CoreError::conflict("الاسم ده موجود قبل كده."), "conflict", "الاسم ده موجود قبل كده."},
      {CoreError::override_required(Permission::DiscountAboveLimit, "الخصم ده"), "override_required",
       "الخصم ده محتاج موافقة صاحب المحل بالرقم السري."},
      {CoreError::database_too_new(31, 30), "database_too_new",
       "قاعدة البيانات اتعملت بنسخة أحدث من البرنامج (نسخة 31). حدّث البرنامج لآخر نسخة."},
      // The payload of these three never reaches the user.
      {CoreError::db(DbError{19, 787, "FOREIGN KEY constraint failed"}), "database", db_msg},
      {CoreError::json("expected value at line 1"), "data_format", "حصلت مشكلة في قراءة البيانات. كلّم الدعم."},
      {CoreError::internal("bad data key"), "internal",
       "حصلت مشكلة داخلية في البرنامج. اقفله وافتحه تاني، ولو المشكلة فضلت كلّم الدعم."},
  };
  for (const auto& c : cases) {
    auto info = error::describe(c.e);
    EXPECT_EQ(info.code, c.code);
    // All rows fail on the same line, so the code is printed to tell which one it was.
    EXPECT_EQ(info.message, c.message) << c.code;
    EXPECT_TRUE(info.fields.empty()) << c.code;
  }
}

TEST(CoreError, DiagnosticFormsOfNamedFieldsAndDatabaseErrors) {
  using permissions::Permission;
  EXPECT_EQ(error::diagnostic(CoreError::override_required(Permission::DiscountAboveLimit, "الخصم")),
            "OverrideRequired { permission: DiscountAboveLimit, reason: \"الخصم\" }");
  EXPECT_EQ(error::diagnostic(CoreError::not_found("x")), "NotFound(\"x\")");
  EXPECT_EQ(error::diagnostic(error::validation_field_str("name", "اكتب الاسم.")),
            "Validation([FieldError { field: \"name\", message: \"اكتب الاسم.\" }])");
  // The extended code holds the primary one in its low byte: 787 is 3 * 256 + 19. The primary code
  // is printed by name, the extended one as a number.
  EXPECT_EQ(error::diagnostic(CoreError::db(DbError{19, 787, "FOREIGN KEY constraint failed"})),
            "Db(SqliteFailure(Error { code: SQLITE_CONSTRAINT, extended_code: 787 }, "
            "Some(\"FOREIGN KEY constraint failed\")))");
}

TEST(CoreError, CollectFieldTakesAFailedStatusAsAFailedResult) {
  std::vector<FieldError> list;
  Status refused = fail(CoreError::conflict("الاسم ده موجود."));
  Status nested = fail(CoreError::validation({{"amount", "أ."}}));
  EXPECT_FALSE(error::collect_field(list, "name", refused));
  // The nested error's own name, "amount", is replaced by the given path, not appended to it.
  EXPECT_FALSE(error::collect_field(list, "lines.1.qty", nested));
  EXPECT_EQ(list, (std::vector<FieldError>{{"name", "الاسم ده موجود."}, {"lines.1.qty", "أ."}}));
}

TEST(CoreError, CollectFieldMovesNestedValidationUnderTheField) {
  std::vector<FieldError> list;
  // Two errors on one field: both must survive, in order, instead of being merged or cut to the
  // first.
  Result<int> nested = fail(CoreError::validation({{"amount", "أ."}, {"amount", "ب."}}));
  EXPECT_FALSE(error::collect_field<int>(list, "lines.0.price", nested));
  // A default-constructed Status is a success, so collecting it returns true and leaves the list
  // alone.
  Status ok;
  EXPECT_TRUE(error::collect_field(list, "x", ok));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (FieldError{"lines.0.price", "أ."}));
  EXPECT_EQ(list[1], (FieldError{"lines.0.price", "ب."}));
  auto st = error::check_fields(list);
  ASSERT_FALSE(st);
  // Counted on the error, not on list, which check_fields takes by non-const reference.
  EXPECT_EQ(st.error().fields().size(), 2u);
}

TEST(Permissions, OrderKeysAndOwnerOnly) {
  const auto& all = permissions::all();
  EXPECT_EQ(permissions::key(all.front()), "discount_above_limit");
  EXPECT_EQ(permissions::key(all.back()), "edit_invoices");
  int owner_only = 0;
  for (auto p : all) {
    // The bool adds 1 or 0, so the sum is the number of owner-only permissions; making another one
    // owner-only changes the total expected below.
    owner_only += permissions::owner_only(p);
    EXPECT_EQ(permissions::parse(permissions::key(p)), p);
  }
  EXPECT_EQ(owner_only, 10);
  // An unknown key gives an empty result, not some default permission.
  EXPECT_FALSE(permissions::parse("edit_price"));
}

}  // namespace
}  // namespace tarvo
