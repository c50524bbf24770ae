/*
 * Builds the program's errors and turns them into text for two audiences. The factories tag a
 * CoreError with its kind and fill the members that kind uses; the functions in `error` then
 * switch on the kind to choose which of those members to read. user_message and code feed
 * describe, which packs the answer for the user, while diagnostic renders the details for a
 * developer. The remaining helpers gather field errors in a caller's list, and check_fields ends
 * that gathering by turning a non-empty list into one Validation error.
 */
#include "core/base/text.h"
#include "core/base/error.h"

#include <fmt/format.h>

#include "core/base/permissions.h"

namespace tarvo {

CoreError CoreError::validation(std::vector<FieldError> fields) {
  CoreError e;
  e.kind_ = ErrorKind::Validation;
  e.fields_ = std::move(fields);
  return e;
}
// The text becomes the user message unchanged, so it has to be a finished sentence for the user;
// conflict has the same rule.
CoreError CoreError::not_found(std::string text) {
  CoreError e;
  e.kind_ = ErrorKind::NotFound;
  e.text_ = std::move(text);
  return e;
}
CoreError CoreError::permission_denied(Permission p) {
  CoreError e;
  e.kind_ = ErrorKind::PermissionDenied;
  e.permission_ = p;
  return e;
}
CoreError CoreError::conflict(std::string text) {
  CoreError e;
  e.kind_ = ErrorKind::Conflict;
  e.text_ = std::move(text);
  return e;
}
// The reason opens the sentence user_message builds, so it must read as its subject. The
// permission shows up only in diagnostic.
CoreError CoreError::override_required(Permission p, std::string reason) {
  CoreError e;
  e.kind_ = ErrorKind::OverrideRequired;
  e.permission_ = p;
  e.text_ = std::move(reason);
  return e;
}
// The holder shares `text_` with the other kinds' messages, but here it is a name placed inside a
// sentence, not a sentence itself.
CoreError CoreError::handover_required(std::string holder) {
  CoreError e;
  e.kind_ = ErrorKind::HandoverRequired;
  e.text_ = std::move(holder);
  return e;
}
// The user is told `found` alone; `supported` is kept for diagnostic.
CoreError CoreError::database_too_new(std::int64_t found, std::int64_t supported) {
  CoreError e;
  e.kind_ = ErrorKind::DatabaseTooNew;
  e.found_ = found;
  e.supported_ = supported;
  return e;
}
CoreError CoreError::db(DbError d) {
  CoreError e;
  e.kind_ = ErrorKind::Db;
  e.db_ = std::move(d);
  return e;
}
// The text stays out of the user message, which is a fixed sentence for this kind, and appears in
// diagnostic; internal works the same way.
CoreError CoreError::json(std::string text) {
  CoreError e;
  e.kind_ = ErrorKind::Json;
  e.text_ = std::move(text);
  return e;
}
CoreError CoreError::internal(std::string text) {
  CoreError e;
  e.kind_ = ErrorKind::Internal;
  e.text_ = std::move(text);
  return e;
}
CoreError CoreError::disk_failed() {
  CoreError e;
  e.kind_ = ErrorKind::DiskFailed;
  return e;
}

namespace error {

std::string_view kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::Validation: return "Validation";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::Conflict: return "Conflict";
    case ErrorKind::OverrideRequired: return "OverrideRequired";
    case ErrorKind::HandoverRequired: return "HandoverRequired";
    case ErrorKind::DatabaseTooNew: return "DatabaseTooNew";
    case ErrorKind::Db: return "Db";
    case ErrorKind::Json: return "Json";
    case ErrorKind::Internal: return "Internal";
    case ErrorKind::DiskFailed: return "DiskFailed";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, a
  // compiler can warn when a new kind is left out.
  return "Internal";
}

bool is_busy(const CoreError& e) { return e.is(ErrorKind::Db) && e.db_error().code == kSqliteBusy; }

std::string_view code(const CoreError& e) {
  // Has to precede the switch: a busy error is of kind Db and would otherwise answer "database".
  if (is_busy(e)) return "busy";
  switch (e.kind()) {
    case ErrorKind::Validation: return "validation";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::PermissionDenied: return "permission_denied";
    case ErrorKind::Conflict: return "conflict";
    case ErrorKind::OverrideRequired: return "override_required";
    case ErrorKind::HandoverRequired: return "handover_required";
    case ErrorKind::DatabaseTooNew: return "database_too_new";
    case ErrorKind::Db: return "database";
    case ErrorKind::Json: return "data_format";
    case ErrorKind::Internal: return "internal";
    case ErrorKind::DiskFailed: return "disk_failed";
  }
  return "internal";
}

std::string user_message(const CoreError& e) {
  switch (e.kind()) {
    case ErrorKind::Validation:
      // A single problem is told in its own words; any other number of fields gives a sentence
      // with the count, so three fields yield "3" and a pointer to the messages shown in red.
      if (e.fields().size() == 1) return e.fields().front().message;
      return fmt::format("فيه {} حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر.",
                         text::grouped(static_cast<std::int64_t>(e.fields().size())));
    case ErrorKind::NotFound:
    case ErrorKind::Conflict:
      return e.text();
    case ErrorKind::PermissionDenied:
      return "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.";
    case ErrorKind::OverrideRequired:
      return fmt::format("{} محتاج موافقة صاحب المحل بالرقم السري.", e.text());
    case ErrorKind::HandoverRequired:
      return fmt::format("الدرج لسه مع {}. عدّ الفلوس اللي في الدرج واستلمه الأول.", e.text());
    case ErrorKind::DatabaseTooNew:
      return fmt::format(
          "قاعدة البيانات اتعملت بنسخة أحدث من البرنامج (نسخة {}). حدّث البرنامج لآخر نسخة.",
          e.found());
    case ErrorKind::Db:
      // A failed sync leaves the write unsure, and every later one refused.
      if (e.db_error().extended_code == kSqliteIoErrFsync) return std::string(kDiskFailed);
      // Busy gets its own wording before the general database sentence, matching the separate
      // "busy" that code() answers.
      if (is_busy(e)) return std::string(kBusy);
      return "حصلت مشكلة في قاعدة البيانات. اقفل البرنامج وافتحه تاني، ولو المشكلة فضلت كلّم الدعم.";
    case ErrorKind::Json:
      return "حصلت مشكلة في قراءة البيانات. كلّم الدعم.";
    case ErrorKind::Internal:
      return "حصلت مشكلة داخلية في البرنامج. اقفله وافتحه تاني، ولو المشكلة فضلت كلّم الدعم.";
    case ErrorKind::DiskFailed:
      return std::string(kDiskFailed);
  }
  return {};
}

ErrorInfo describe(const CoreError& e) {
  ErrorInfo info;
  info.message = user_message(e);
  // Other kinds leave the field list empty, so the reader of an ErrorInfo has just the message and
  // code to go by.
  if (e.is(ErrorKind::Validation)) info.fields = e.fields();
  info.code = std::string(code(e));
  return info;
}

namespace {
// Wraps the text in quotes and puts a backslash before each quote or backslash, so a"b becomes
// "a\"b". Other bytes, line breaks included, pass unchanged; UTF-8 text survives because neither
// escaped character occurs inside a multi-byte sequence.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// SQLite's own names of its primary result codes.
std::string_view sqlite_code_name(int code) {
  // The position in the table is the code itself, so the order must not change: index 5 is
  // SQLITE_BUSY.
  static constexpr std::string_view kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
      "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
      "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
      "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
      "SQLITE_RANGE",    "SQLITE_NOTADB",   "SQLITE_NOTICE",   "SQLITE_WARNING",
  };
  // The table covers 0 to 28. SQLite's 100 (SQLITE_ROW), an extended code such as 1034, or a
  // negative number falls through to the unknown name.
  if (code >= 0 && static_cast<std::size_t>(code) < std::size(kNames)) return kNames[code];
  return "SQLITE_UNKNOWN";
}
}  // namespace

std::string diagnostic(const CoreError& e) {
  switch (e.kind()) {
    case ErrorKind::Validation: {
      std::string out = "Validation([";
      bool first = true;
      for (const auto& f : e.fields()) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("FieldError {{ field: {}, message: {} }}", quote_text(f.field),
                           quote_text(f.message));
      }
      return out + "])";
    }
    case ErrorKind::NotFound: return "NotFound(" + quote_text(e.text()) + ")";
    case ErrorKind::Conflict: return "Conflict(" + quote_text(e.text()) + ")";
    case ErrorKind::Json: return "Json(" + quote_text(e.text()) + ")";
    case ErrorKind::Internal: return "Internal(" + quote_text(e.text()) + ")";
    case ErrorKind::DiskFailed: return "DiskFailed";
    case ErrorKind::PermissionDenied:
      return fmt::format("PermissionDenied({})", permissions::camel_name(e.permission()));
    case ErrorKind::OverrideRequired:
      return fmt::format("OverrideRequired {{ permission: {}, reason: {} }}",
                         permissions::camel_name(e.permission()), quote_text(e.text()));
    case ErrorKind::HandoverRequired:
      return fmt::format("HandoverRequired {{ holder: {} }}", quote_text(e.text()));
    case ErrorKind::DatabaseTooNew:
      return fmt::format("DatabaseTooNew {{ found: {}, supported: {} }}", e.found(), e.supported());
    case ErrorKind::Db: {
      const DbError& d = e.db_error();
      // With code 0 there is no SQLite failure code to name, so the message is printed alone.
      if (d.code == 0) return "Db(" + quote_text(d.message) + ")";
      return fmt::format("Db(SqliteFailure(Error {{ code: {}, extended_code: {} }}, Some({})))",
                         sqlite_code_name(d.code), d.extended_code, quote_text(d.message));
    }
  }
  return "Internal";
}

FieldError field_error_new(std::string_view field, std::string_view message) {
  return FieldError{std::string(field), std::string(message)};
}
CoreError validation_field_str(std::string_view field, std::string_view message) {
  return CoreError::validation({field_error_new(field, message)});
}
CoreError validation_field(std::string field, std::string message) {
  return CoreError::validation({FieldError{std::move(field), std::move(message)}});
}
void push_field(std::vector<FieldError>& list, std::string_view field, std::string_view message) {
  list.push_back(field_error_new(field, message));
}
// Adds the field error when the condition fails and hands the condition back, so a caller can skip
// checks that depend on it while still gathering other problems.
bool require(std::vector<FieldError>& list, bool cond, std::string_view field,
             std::string_view message) {
  if (!cond) push_field(list, field, message);
  return cond;
}
void extend_prefixed(std::vector<FieldError>& list, std::string_view prefix,
                     const std::vector<FieldError>& nested) {
  // The prefix is joined without a separator, so the caller includes one: "items.0." and "price"
  // give "items.0.price". `nested` must not be `list` itself, since growing the vector would
  // invalidate the loop.
  for (const auto& f : nested) list.push_back({std::string(prefix) + f.field, f.message});
}
void collect_error(std::vector<FieldError>& list, std::string_view field, const CoreError& e) {
  if (e.is(ErrorKind::Validation)) {
    // The nested field names are replaced by `field`, so two nested problems become two entries
    // under the same name, each with its own message.
    for (const auto& f : e.fields()) list.push_back({std::string(field), f.message});
  } else {
    list.push_back({std::string(field), user_message(e)});
  }
}

Status check_fields(std::vector<FieldError>& list) {
  if (list.empty()) return {};
  // The list is moved from here, so a caller must not count on its contents after a failure.
  return fail(CoreError::validation(std::move(list)));
}

}  // namespace error
}  // namespace tarvo
