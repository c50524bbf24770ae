// api/frame/error.h
//
// The one failure answer of the HTTP API: an HTTP status with the error body
// {"error": {"code", "fields", "message"}}. Domain errors become ApiError
// through from_core, which also picks the status of each kind and raises the
// "core error" event for the 500 kinds. The API's own refusals (unauthorized,
// bad_host, ...) are built here so every layer answers with the same text.
// Plain values; safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"

namespace tarvo::api {

struct ErrorBody {
  std::string code;
  std::string message;
  std::vector<FieldError> fields;
};

struct ApiError {
  int status = 500;
  ErrorBody body;
};

namespace error {

ApiError from_core(const CoreError& e);
ApiError internal();
ApiError not_implemented();
ApiError unauthorized();
ApiError bad_host();
ApiError bad_origin();
ApiError not_found();
// A refusal of the API itself that reads like a domain conflict.
ApiError conflict(std::string message);

// The compact JSON text of the error body, members in byte order.
std::string body_json(const ApiError& e);


}  // namespace error
}  // namespace tarvo::api
