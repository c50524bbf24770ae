#include "api/frame/error.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace tarvo::api::error {

namespace {
ApiError own(int status, const char* code, const char* message) {
  return ApiError{status, ErrorBody{code, message, {}}};
}

int status_of(ErrorKind k) {
  switch (k) {
    case ErrorKind::Validation: return 422;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::PermissionDenied: return 403;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::OverrideRequired: return 403;
    case ErrorKind::HandoverRequired: return 409;
    case ErrorKind::DatabaseTooNew:
    case ErrorKind::Db:
    case ErrorKind::Json:
    case ErrorKind::Internal: return 500;
    // Nothing was done, and a retry does nothing until the program starts
    // again: the service refuses, where a 500 leaves the write unsure.
    case ErrorKind::DiskFailed: return 503;
  }
  return 500;
}
}  // namespace

ApiError from_core(const CoreError& e) {
  // Another program's lock: nothing was done, and a try in a moment may be.
  int status = tarvo::error::is_busy(e) ? 503 : status_of(e.kind());
  // Only the failures nobody can fix from the screen go to the diagnostics;
  // the detail (SQL text, internal reason) never reaches the body.
  if (status == 500) spdlog::error("core error: error={}", tarvo::error::diagnostic(e));
  ApiError out;
  out.status = status;
  out.body.code = std::string(tarvo::error::code(e));
  out.body.message = tarvo::error::user_message(e);
  if (e.is(ErrorKind::Validation)) out.body.fields = e.fields();
  return out;
}

ApiError internal() {
  return own(500, "internal", "حصلت مشكلة غير متوقعة. جرّب تاني، ولو فضلت كلّم الدعم.");
}
ApiError not_implemented() { return own(501, "not_implemented", "الخاصية دي مش متاحة هنا."); }
ApiError unauthorized() {
  return own(401, "unauthorized",
             "الجهاز ده مش متسجل. افتح البرنامج من جديد أو اربط الجهاز تاني.");
}
ApiError bad_host() { return own(403, "bad_host", "الطلب ده جاي من عنوان غير معروف واترفض."); }
ApiError bad_origin() {
  return own(403, "bad_origin", "الطلب ده جاي من صفحة غير معروفة واترفض.");
}
ApiError not_found() { return own(404, "not_found", "الصفحة دي مش موجودة."); }
ApiError conflict(std::string message) {
  return ApiError{409, ErrorBody{"conflict", std::move(message), {}}};
}

std::string body_json(const ApiError& e) {
  nlohmann::json inner = nlohmann::json::object();
  inner["code"] = e.body.code;
  inner["message"] = e.body.message;
  if (!e.body.fields.empty()) {
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& f : e.body.fields) fields.push_back({{"field", f.field}, {"message", f.message}});
    inner["fields"] = std::move(fields);
  }
  nlohmann::json outer = nlohmann::json::object();
  outer["error"] = std::move(inner);
  return outer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvo::api::error
