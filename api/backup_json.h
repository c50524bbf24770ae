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
#include "core/backup/folder.h"
#include "core/backup/health.h"
#include "core/backup/restore.h"

namespace tarvo::api::routes {

// The local backups: direct records, keys in declared order.
nlohmann::ordered_json serialize_backup_run(const backup::BackupRun& r);
nlohmann::ordered_json serialize_folder_check(const backup::FolderCheck& f);
nlohmann::ordered_json serialize_backup_overview(const backup::BackupOverview& o);
// The health record of the backup screen and the dashboard.
nlohmann::ordered_json serialize_backup_health(const backup::BackupHealth& h);
// POST /api/backup/restore: {restored, safety}, declared order.
nlohmann::ordered_json serialize_restore_result(const backup::RestoreResult& r);
nlohmann::ordered_json serialize_file_info(const backup::BackupFileInfo& f);
// POST /api/backup/upload: {info, upload}, keys in byte order, the info's too.
nlohmann::json upload_answer_json(const std::string& id, const backup::BackupFileInfo& f);
nlohmann::ordered_json serialize_backup_files(const std::vector<backup::BackupFileInfo>& files);
// PUT /api/backup/settings: {folder}; POST /api/backup/pick-folder:
// {check, folder}, both null when the dialog was cancelled. Keys in byte
// order, the check's too.
nlohmann::json settings_answer_json(const backup::FolderCheck& f);
nlohmann::json picked_folder_json(const std::optional<backup::FolderCheck>& f);

// The body of PUT /api/backup/settings ("folder" empty and
// "interval_hours" "4" when absent) and of POST /api/backup/enable.
const input::RecordDesc& settings_input_desc();
struct EnableInput {
  std::string password;
};
const input::RecordDesc& enable_input_desc();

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

// POST /api/backup/cloud/download and /restore: a copy's id as a signed
// 64-bit JSON integer (no fraction, no text), and for a restore the secret.
struct CloudPick {
  std::int64_t snapshot_id = 0;
};
const input::RecordDesc& cloud_pick_desc();
struct CloudRestore {
  std::int64_t snapshot_id = 0;
  recovery::Secret secret;
};
const input::RecordDesc& cloud_restore_desc();

// Every key of a copy is required. Of the status answer only
// "uploads_allowed" is; the others default to empty, 0, none and no copies.
input::Read<cloud::StatusAnswer> read_status_answer(std::string_view text);
// The stored copies: a JSON array of copies, as serialize_snapshots writes.
input::Read<std::vector<cloud::Snapshot>> read_snapshots(std::string_view text);

}  // namespace tarvo::api::routes
