// core/base/error.h
//
// The one error of every domain operation. A CoreError has a kind (with a
// stable English code the API and the front end rely on), an Arabic user
// message, and a diagnostic form for engineers. Validation carries one
// FieldError per bad input field, collected before the operation fails, so
// the user sees every red field at once.
//
// Business refusals are returned, never thrown. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::permissions {
enum class Permission : std::uint8_t;
}

namespace tarvo {

using permissions::Permission;

struct FieldError {
  std::string field;
  std::string message;
  bool operator==(const FieldError&) const = default;
};

// An SQLite failure, or a failure to bind a parameter or read a column
// (code 0 then, with the text in message).
struct DbError {
  int code = 0;           // primary result code
  int extended_code = 0;  // extended result code
  std::string message;
  bool operator==(const DbError&) const = default;
};

// The SQLite result codes the refusals and messages tell apart, by SQLite's
// published numbers (the database layer checks them against its header).
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteIoErrFsync = 10 | (4 << 8);

enum class ErrorKind : std::uint8_t {
  Validation,
  NotFound,
  PermissionDenied,
  Conflict,
  OverrideRequired,
  HandoverRequired,
  DatabaseTooNew,
  Db,
  Json,
  Internal,
  // A write refused once a sync of the database's WAL or file has failed:
  // nothing of it was done, and none is until the program starts again.
  DiskFailed,
};

class CoreError {
 public:
  static CoreError validation(std::vector<FieldError> fields);
  static CoreError not_found(std::string text);
  static CoreError permission_denied(Permission p);
  static CoreError conflict(std::string text);
  static CoreError override_required(Permission p, std::string reason);
  static CoreError handover_required(std::string holder);
  static CoreError database_too_new(std::int64_t found, std::int64_t supported);
  static CoreError db(DbError e);
  static CoreError json(std::string text);
  static CoreError internal(std::string text);
  static CoreError disk_failed();

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // Validation: the field errors. Empty for every other kind.
  const std::vector<FieldError>& fields() const { return fields_; }
  std::vector<FieldError>& fields() { return fields_; }
  // NotFound, Conflict, Json, Internal: the text; OverrideRequired: the
  // reason; HandoverRequired: the holder.
  const std::string& text() const { return text_; }
  Permission permission() const { return permission_; }
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }
  const DbError& db_error() const { return db_; }

  bool operator==(const CoreError&) const = default;

 private:
  ErrorKind kind_ = ErrorKind::Internal;
  std::vector<FieldError> fields_;
  std::string text_;
  Permission permission_{};
  std::int64_t found_ = 0;
  std::int64_t supported_ = 0;
  DbError db_;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected(std::move(e)); }

// What the API layer takes from a core error.
struct ErrorInfo {
  std::string message;
  std::vector<FieldError> fields;
  std::string code;
};

namespace error {

// What a write refused after a failed sync answers, and what a write the
// failed sync covered (its own answer the failure) says with it.
inline constexpr std::string_view kDiskFailed =
    "الهارد اللي عليه بيانات المحل بلّغ عن مشكلة في الحفظ، والبرنامج وقّف أي تسجيل جديد لحد ما "
    "يتقفل ويتفتح تاني. آخر عملية يمكن تكون اتحفظت: شوفها في شاشتها أو في سجل العمليات قبل ما "
    "تعملها تاني. اعمل نسخة احتياطية على فلاشة أو هارد تاني، وبعدين اقفل البرنامج وافتحه تاني.";

// What a write answers when another program holds the database's write
// lock past the busy timeout.
inline constexpr std::string_view kBusy = "فيه برنامج تاني شغال على بيانات المحل دلوقتي. استنى شوية وجرّب تاني.";
// Whether the error is such a refusal (SQLite's SQLITE_BUSY).
bool is_busy(const CoreError& e);

std::string_view code(const CoreError& e);
std::string user_message(const CoreError& e);
ErrorInfo describe(const CoreError& e);
// English diagnostic form: DatabaseTooNew { found: 31, supported: 30 }.
std::string diagnostic(const CoreError& e);
std::string_view kind_name(ErrorKind k);

FieldError field_error_new(std::string_view field, std::string_view message);
CoreError validation_field_str(std::string_view field, std::string_view message);
CoreError validation_field(std::string field, std::string message);
void push_field(std::vector<FieldError>& list, std::string_view field, std::string_view message);
// Appends the error when cond is false; returns cond so later checks can
// depend on it.
bool require(std::vector<FieldError>& list, bool cond, std::string_view field,
             std::string_view message);
void extend_prefixed(std::vector<FieldError>& list, std::string_view prefix,
                     const std::vector<FieldError>& nested);
Status check_fields(std::vector<FieldError>& list);

// A Validation failure moves its field errors under `field`; any other
// failure becomes one field error with its user message.
void collect_error(std::vector<FieldError>& list, std::string_view field, const CoreError& e);

// Success gives the value; a failure is collected as collect_error does.
template <class T>
std::optional<T> collect_field(std::vector<FieldError>& list, std::string_view field,
                               Result<T> r) {
  if (r) return std::optional<T>(std::move(*r));
  collect_error(list, field, r.error());
  return std::nullopt;
}
inline bool collect_field(std::vector<FieldError>& list, std::string_view field, Status r) {
  if (r) return true;
  collect_error(list, field, r.error());
  return false;
}

}  // namespace error
}  // namespace tarvo

// TRY(expr): return the error of a failed Result/Status.
// TRY(decl, expr): the same, else bind the value: TRY(auto rows, list(db)).
#define TARVO_CAT_(a, b) a##b
#define TARVO_CAT(a, b) TARVO_CAT_(a, b)
#define TARVO_TRY1(expr)                                              \
  if (auto TARVO_CAT(tarvo_r_, __LINE__) = (expr); !TARVO_CAT(tarvo_r_, __LINE__)) \
  return std::unexpected(std::move(TARVO_CAT(tarvo_r_, __LINE__)).error())
#define TARVO_TRY2(decl, expr)                                               \
  auto TARVO_CAT(tarvo_r_, __LINE__) = (expr);                               \
  if (!TARVO_CAT(tarvo_r_, __LINE__))                                        \
    return std::unexpected(std::move(TARVO_CAT(tarvo_r_, __LINE__)).error()); \
  decl = std::move(*TARVO_CAT(tarvo_r_, __LINE__))
#define TARVO_TRY_PICK(_1, _2, NAME, ...) NAME
#define TRY(...) TARVO_TRY_PICK(__VA_ARGS__, TARVO_TRY2, TARVO_TRY1, unused)(__VA_ARGS__)
