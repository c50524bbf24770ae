// api/sale_edit_input.h
//
// The body of the completed-sale edit: the owner's approvals PIN beside the
// keys of the edit itself in one flat object, read into the sale edit's own
// input. Lines and the payment split may also come as arrays of their
// values; their texts are passed on as typed, the sale edit judges them.
// Descriptors are built once and read from any thread.
#pragma once

#include <optional>
#include <string>

#include "api/frame/input.h"
#include "core/sales/sale_edit.h"

namespace tarvo::api {

struct SaleEditBody {
  std::optional<std::string> pin;
  sale_edit::SaleEditInput input;
};

const input::RecordDesc& edit_line_record();
const input::RecordDesc& edit_payments_record();
const input::RecordDesc& sale_edit_body_record();

}  // namespace tarvo::api
