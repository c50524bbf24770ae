// Online-copy answers (built objects, sorted at every depth) and the
// readers of the restore body, the service's status answer and the stored
// list of copies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/backup_json.h"
#include "api/frame/redact.h"

namespace tarvo::api {
namespace backup_json_test {

// The one sample copy behind both the writing and the reading cases. Its numbers agree with each
// other: 1048576 bytes in chunks of 524288 make 2 chunks. Its values are also spelled out in the
// literal JSON below, so a change here has to be repeated there.
cloud::Snapshot snapshot() {
  return {.id = 31, .size = 1048576, .sha256 = std::string(64, 'a'), .kind = "day_close",
          .created_at = 1772100000, .uploaded_at = 1772100060, .chunk_bytes = 524288,
          .chunks = 2};
}

// Whole dumps are compared, so key order, null against empty text and the form of numbers are all
// pinned at once. A plain nlohmann::json object keeps its keys in a sorted map, which is why the
// order of the fields in the structs plays no part.
TEST(CloudForms, AnswersComeSortedWithNullsForWhatNeverHappened) {
  // Only the two flags are set. The unset optionals must come out as null, while unset texts stay
  // "", byte counts stay 0 and the list of copies stays [].
  cloud::CloudState fresh{.configured = true, .uploads_allowed = true};
  cloud::CloudHealth never{.status = cloud::HealthStatus::Never, .last_at = std::nullopt,
                           .warning = true, .message = "", .delete_in_days = std::nullopt};
  const std::string answer = routes::cloud_answer_json(never, fresh).dump();
  EXPECT_EQ(answer,
            R"({"health":{"delete_in_days":null,"last_at":null,"message":"","status":"never",)"
            R"("warning":true},"state":{"checked_at":null,"code":"","configured":true,)"
            R"("last_error":"","last_error_at":null,"last_error_code":"","last_ok_at":null,)"
            R"("last_ok_backup_at":null,"message":"","quota_bytes":0,"restore_until":null,)"
            R"("snapshots":[],"uploads_allowed":true,"used_bytes":0}})");
  // The redaction pass has to hand this answer back byte for byte. A key it strips, or a different
  // order or spacing in its output, would fail here.
  EXPECT_EQ(redact::strip_json(answer), answer);

  cloud::CloudState paused{.configured = true,
                           .last_ok_at = "2026-03-01T10:00:00.000Z",
                           .last_ok_backup_at = "2026-03-01T09:59:00.000Z",
                           .last_error_at = "2026-03-02T10:00:00.000Z",
                           .last_error_code = "cloud_paused",
                           .last_error = "الاشتراك متوقف.",
                           .checked_at = "2026-03-02T10:00:00.000Z",
                           .uploads_allowed = false,
                           .code = "cloud_paused",
                           .message = "الاشتراك متوقف.",
                           .restore_until = "2026-04-01",
                           .quota_bytes = 5000000000,
                           .used_bytes = 1048576,
                           .snapshots = {snapshot()}};
  EXPECT_EQ(routes::cloud_refresh_json(paused).dump(),
            R"({"state":{"checked_at":"2026-03-02T10:00:00.000Z","code":"cloud_paused",)"
            R"("configured":true,"last_error":"الاشتراك متوقف.",)"
            R"("last_error_at":"2026-03-02T10:00:00.000Z","last_error_code":"cloud_paused",)"
            R"("last_ok_at":"2026-03-01T10:00:00.000Z",)"
            R"("last_ok_backup_at":"2026-03-01T09:59:00.000Z","message":"الاشتراك متوقف.",)"
            R"("quota_bytes":5000000000,"restore_until":"2026-04-01","snapshots":[{)"
            R"("chunk_bytes":524288,"chunks":2,"created_at":1772100000,"id":31,)"
            R"("kind":"day_close","sha256":")" +
                std::string(64, 'a') +
                R"(","size":1048576,"uploaded_at":1772100060}],"uploads_allowed":false,)"
                R"("used_bytes":1048576}})");
  // A present 0 must stay 0: "delete_in_days" is null only when the optional is empty, as in the
  // never-backed-up health above.
  cloud::CloudHealth held{.status = cloud::HealthStatus::Paused,
                          .last_at = "2026-03-01T10:00:00.000Z", .warning = false,
                          .message = "الاشتراك متوقف.", .delete_in_days = 0};
  EXPECT_EQ(routes::serialize_cloud_health(held).dump(),
            R"({"delete_in_days":0,"last_at":"2026-03-01T10:00:00.000Z",)"
            R"("message":"الاشتراك متوقف.","status":"paused","warning":false})");

  // Each result has its own lower-case word in the answer, and "message" is written even when it
  // is empty.
  const std::pair<cloud::UploadOutcome, const char*> outcomes[] = {
      {{cloud::UploadResult::Off, "النسخ على الإنترنت مقفول من الإعدادات."},
       R"({"message":"النسخ على الإنترنت مقفول من الإعدادات.","result":"off"})"},
      {{cloud::UploadResult::Uploaded, ""}, R"({"message":"","result":"uploaded"})"},
      {{cloud::UploadResult::NothingDue, ""}, R"({"message":"","result":"nothing_due"})"},
      {{cloud::UploadResult::NotConfigured, ""}, R"({"message":"","result":"not_configured"})"}};
  for (const auto& [o, want] : outcomes) EXPECT_EQ(routes::upload_outcome_json(o).dump(), want);
}

TEST(CloudForms, RestoreBodyReadsItsThreeKeysOnly) {
  const auto& desc = routes::restore_input_desc();
  // The keys come out of declared order and "folder" is unknown, yet the body reads. A file name
  // and an upload together are accepted too: the reader keeps both, and choose_file in the routes
  // lets the upload win.
  auto full = input::json<routes::RestoreInput>(
      desc, R"({"folder":"/x","upload":"0123456789abcdef",)"
            R"("secret":{"kind":"recovery_code","value":"ABCD"},"file_name":"a.vorlx"})");
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->file_name, "a.vorlx");
  EXPECT_EQ(full->upload, "0123456789abcdef");
  EXPECT_EQ(full->secret.kind, recovery::SecretKind::RecoveryCode);
  EXPECT_EQ(full->secret.value, "ABCD");

  // Neither source is given and the read still succeeds. That refusal belongs to choose_file,
  // which answers with a validation error on "file".
  auto bare = input::json<routes::RestoreInput>(
      desc, R"({"secret":{"kind":"password","value":"p"}})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->file_name);
  EXPECT_FALSE(bare->upload);

  // Refused in turn: no secret, an unknown kind, a known kind in the wrong letter case, and a key
  // given twice.
  for (const char* body :
       {R"({"file_name":"a.vorlx"})",
        R"({"secret":{"kind":"pin","value":"1"}})",
        R"({"secret":{"kind":"Password","value":"1"}})",
        R"({"upload":"a","upload":"b","secret":{"kind":"password","value":"p"}})"}) {
    auto r = input::json<routes::RestoreInput>(desc, body);
    EXPECT_FALSE(r) << body;
  }
}

TEST(CloudForms, SecretIsNamedAsItsEnumAndEnableTakesNoPassword) {
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  // Columns count from 1 and point at the last byte of the offending value. In {"secret":5} the 5
  // is byte 11; in {"secret":["password"]} the closing bracket of the inner array is byte 22.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"secret":5})",
       "secret: invalid type: integer `5`, expected adjacently tagged enum Secret at line 1 column 11"},
      {R"({"secret":["password"]})",
       "secret: invalid length 1, expected adjacently tagged enum Secret at line 1 column 22"},
      {R"({"secret":[]})", "secret: invalid length 0, expected adjacently tagged enum Secret at line 1 column 12"},
      {R"([null,null])", "invalid length 2, expected struct RestoreInput with 3 elements at line 1 column 11"},
  };
  for (const auto& [body, text] : refused) {
    auto r = input::json<routes::RestoreInput>(routes::restore_input_desc(), body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().status, 422);
    EXPECT_EQ(r.error().text, data + text);
  }
  // A record may also arrive as an array in field order, here file_name, upload, secret, with null
  // for an absent optional. The secret has the same short form, kind first and then value.
  auto pair = input::json<routes::RestoreInput>(routes::restore_input_desc(),
                                                R"([null,null,["recovery_code","AB-CD"]])");
  ASSERT_TRUE(pair) << pair.error().text;
  EXPECT_EQ(pair->secret.kind, recovery::SecretKind::RecoveryCode);
  EXPECT_EQ(pair->secret.value, "AB-CD");

  const auto& enable = routes::enable_input_desc();
  // A missing password reads as empty text instead of an error. "Password" is merely an unknown
  // key and is skipped, and an empty array passes because the only field has a default, unlike the
  // restore body with its required secret.
  for (const char* body : {"{}", R"({"Password":"x"})", "[]"}) {
    auto e = input::json<routes::EnableInput>(enable, body);
    ASSERT_TRUE(e) << body << ": " << e.error().text;
    EXPECT_EQ(e->password, "");
  }
  EXPECT_EQ(input::json<routes::EnableInput>(enable, R"(["p"])")->password, "p");
  // An array longer than the record is refused, as is a repeated key.
  EXPECT_FALSE(input::json<routes::EnableInput>(enable, R"(["p","q"])"));
  EXPECT_FALSE(input::json<routes::EnableInput>(enable, R"({"password":"p","password":"p"})"));
}

TEST(CloudForms, StatusAnswerAndStoredCopiesSkipUnknownKeys) {
  // Unknown keys are skipped at both depths: "plan" in the answer and "region" inside a copy.
  auto answer = routes::read_status_answer(
      R"({"uploads_allowed":false,"code":"cloud_paused","message_ar":"متوقف","plan":"gold",)"
      R"("restore_until":1775001600,"quota_bytes":10,"used_bytes":4,"snapshots":[)"
      R"({"id":31,"size":1048576,"sha256":")" +
      std::string(64, 'a') +
      R"(","kind":"day_close","created_at":1772100000,"uploaded_at":1772100060,)"
      R"("chunk_bytes":524288,"chunks":2,"region":"eu"}]})");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (cloud::StatusAnswer{.uploads_allowed = false, .code = "cloud_paused",
                                          .message_ar = "متوقف", .restore_until = 1775001600,
                                          .quota_bytes = 10, .used_bytes = 4,
                                          .snapshots = {snapshot()}}));
  auto least = routes::read_status_answer(R"({"uploads_allowed":true,"restore_until":null})");
  ASSERT_TRUE(least);
  EXPECT_EQ(*least, cloud::StatusAnswer{.uploads_allowed = true});
  EXPECT_FALSE(routes::read_status_answer(R"({"code":"x"})"));
  EXPECT_FALSE(routes::read_status_answer(R"({"uploads_allowed":"yes"})"));
  // A null "code" counts as absent, but "message_ar" does not share that leniency: its null is
  // among the refusals below.
  EXPECT_EQ(routes::read_status_answer(R"({"uploads_allowed":true,"code":null})").value(),
            cloud::StatusAnswer{.uploads_allowed = true});
  EXPECT_EQ(routes::read_status_answer("[true]").value(), cloud::StatusAnswer{.uploads_allowed = true});
  // Numbers must be integers in the signed 64-bit range: 5.0 fails for its fraction, and
  // 9223372036854775808 is one above the maximum. The last body shows that a single bad field
  // inside a copy refuses the whole answer.
  for (const char* refused :
       {R"({"uploads_allowed":true,"quota_bytes":null})", R"({"uploads_allowed":true,"message_ar":null})",
        R"({"uploads_allowed":true,"snapshots":null})", R"({"uploads_allowed":true,"restore_until":5.0})",
        R"({"uploads_allowed":true,"used_bytes":9223372036854775808})",
        R"({"uploads_allowed":true,"snapshots":[{"id":1,"size":1.0,"sha256":"","kind":"","created_at":1,"uploaded_at":1,"chunk_bytes":1,"chunks":1}]})"})
    EXPECT_FALSE(routes::read_status_answer(refused)) << refused;

  // What is stored reads back as it was.
  std::vector<cloud::Snapshot> two{snapshot(), snapshot()};
  // Different ids make the comparison sensitive to order; two equal copies would hide a swap.
  two[1].id = 32;
  // Writer and reader must change together, since a key renamed in only one of them breaks this
  // round trip.
  auto back = routes::read_snapshots(routes::serialize_snapshots(two).dump());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, two);
  // An empty array is a valid list with no copies, not an error.
  EXPECT_EQ(routes::read_snapshots("[]").value(), std::vector<cloud::Snapshot>{});
  // A copy without its checksum is no copy.
  auto partial = routes::read_snapshots(R"([{"id":1,"size":2,"kind":"manual","created_at":1,)"
                                        R"("uploaded_at":1,"chunk_bytes":1,"chunks":1}])");
  // The other seven keys are present and well typed, so the missing "sha256" alone causes the
  // refusal.
  EXPECT_FALSE(partial);
}

}  // namespace
}  // namespace tarvo::api
