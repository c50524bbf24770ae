// api/backup_json.h
//
// The JSON forms of the online backup (the copies the service holds, the
// stored state, its summary for the screens, an upload's outcome) and the
// readers of what arrives from outside: the restore request body, the
// service's status answer and the stored list of copies. The cloud answers
// exist only as built objects, every object's keys in byte order. Readers
// go through the one strict reader: keys outside the known ones are skipped,
// a key given twice refuses the text. Pure; callers include
// <nlohmann/json.hpp>.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/cloud.h"
#include "api/frame/input.h"
#include "api/frame/recovery.h"

namespace tarvo::api::routes {

nlohmann::json serialize_snapshot(const cloud::Snapshot& s);
nlohmann::json serialize_snapshots(const std::vector<cloud::Snapshot>& ss);
nlohmann::json serialize_cloud_state(const cloud::CloudState& s);
nlohmann::json serialize_cloud_health(const cloud::CloudHealth& h);
// GET /api/backup/cloud: {health, state}.
nlohmann::json cloud_answer_json(const cloud::CloudHealth& h, const cloud::CloudState& s);
// POST /api/backup/cloud/refresh: {state}.
nlohmann::json cloud_refresh_json(const cloud::CloudState& s);
// POST /api/backup/cloud/upload: {message, result}.
nlohmann::json upload_outcome_json(const cloud::UploadOutcome& o);

// The body of POST /api/backup/restore: a file of the backup folder or an
// upload id, and the password or recovery code. "secret" is required.
struct RestoreInput {
  std::optional<std::string> file_name;
  std::optional<std::string> upload;
  recovery::Secret secret;
};
const input::RecordDesc& restore_input_desc();

// Every key of a copy is required. Of the status answer only
// "uploads_allowed" is; the others default to empty, 0, none and no copies.
input::Read<cloud::StatusAnswer> read_status_answer(std::string_view text);
// The stored copies: a JSON array of copies, as serialize_snapshots writes.
input::Read<std::vector<cloud::Snapshot>> read_snapshots(std::string_view text);

}  // namespace tarvo::api::routes
