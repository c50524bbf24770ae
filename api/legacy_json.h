// api/legacy_json.h
//
// The JSON of the import from another program: the analysis of an upload
// (keys in declared order), the status page, the plan and the commit's
// answer, and the readers of the user's reading overrides (object or
// array form) and of the import choices beside them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "api/frame/input.h"
#include "core/legacy/commit.h"
#include "core/legacy/detect.h"
#include "core/legacy/plan.h"
#include "core/legacy/status.h"

namespace tarvo::api::legacy_json {

nlohmann::ordered_json analysis_json(const legacy::FileAnalysis& a);
nlohmann::ordered_json import_record_json(const imports::ImportRecord& r);
nlohmann::ordered_json status_json(const legacy::ImportStatus& s);

// The body of the analysis (and later of the dry run and commit): the five
// override keys; 415, 400 or 422 plain text for what does not fit.
input::Read<legacy::Overrides> read_overrides(std::string_view content_type, std::string_view body);
// The body of the dry run and the commit: the override keys and the six
// choice keys in one object.
input::Read<legacy::import::Choices> read_choices(std::string_view content_type, std::string_view body);

// The dry run's answer, without the planned records.
nlohmann::ordered_json plan_json(const legacy::import::ImportPlan& p);
nlohmann::ordered_json commit_result_json(const legacy::import::ImportCommitResult& r);

}  // namespace tarvo::api::legacy_json
