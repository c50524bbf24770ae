// api/legacy_json.h
//
// The JSON of the import from another program: the analysis of an upload
// (keys in declared order), the status page, and the reader of the user's
// reading overrides (object or array form).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "api/frame/input.h"
#include "core/legacy/detect.h"
#include "core/legacy/status.h"

namespace tarvo::api::legacy_json {

nlohmann::ordered_json analysis_json(const legacy::FileAnalysis& a);
nlohmann::ordered_json import_record_json(const imports::ImportRecord& r);
nlohmann::ordered_json status_json(const legacy::ImportStatus& s);

// The body of the analysis (and later of the dry run and commit): the five
// override keys; 415, 400 or 422 plain text for what does not fit.
input::Read<legacy::Overrides> read_overrides(std::string_view content_type, std::string_view body);

}  // namespace tarvo::api::legacy_json
