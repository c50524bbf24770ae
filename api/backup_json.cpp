/*
 * Translates between the backup structs and JSON: constant descriptors tell the input reader which
 * members to expect, and the serializers build the answers. Answers about local runs, files and
 * health are ordered_json, which keeps members in the order written here, while the cloud, upload
 * and folder-choice answers are plain json, which sorts them by name. Larger answers are put
 * together from the smaller serializers, so a member added to a run or a snapshot appears wherever
 * that one is nested.
 */
#include "api/backup_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using cloud::Snapshot;
using cloud::StatusAnswer;

// Descriptors in this file are initialised from top to bottom, so one that is nested in another
// has to stand above it, as this one does for kStatusAnswer and kStoredSnapshots.
const input::RecordDesc kSnapshot{
    "Snapshot",
    {input::field<&Snapshot::id>("id", input::required),
     input::field<&Snapshot::size>("size", input::required),
     input::field<&Snapshot::sha256>("sha256", input::required),
     input::field<&Snapshot::kind>("kind", input::required),
     input::field<&Snapshot::created_at>("created_at", input::required),
     input::field<&Snapshot::uploaded_at>("uploaded_at", input::required),
     input::field<&Snapshot::chunk_bytes>("chunk_bytes", input::required),
     input::field<&Snapshot::chunks>("chunks", input::required)}};

// Only uploads_allowed is required, so an answer as short as {"uploads_allowed":true} can be read.
// Snapshots may be left out, but each one that is listed must carry every member of kSnapshot.
const input::RecordDesc kStatusAnswer{
    "StatusAnswer",
    {input::field<&StatusAnswer::uploads_allowed>("uploads_allowed", input::required),
     input::field<&StatusAnswer::code>("code", input::defaulted),
     input::field<&StatusAnswer::message_ar>("message_ar", input::defaulted),
     input::field<&StatusAnswer::restore_until>("restore_until", input::defaulted),
     input::field<&StatusAnswer::quota_bytes>("quota_bytes", input::defaulted),
     input::field<&StatusAnswer::used_bytes>("used_bytes", input::defaulted),
     input::field<&StatusAnswer::snapshots>("snapshots", input::defaulted, kSnapshot)}};

// Gives read_snapshots a record to fill, since the reader works on records and not on a bare
// array.
struct StoredSnapshots {
  std::vector<Snapshot> snapshots;
};
const input::RecordDesc kStoredSnapshots{
    "Snapshots", {input::field<&StoredSnapshots::snapshots>("snapshots", input::required, kSnapshot)}};

// A secret's kind is read as one of these two words. A new kind needs its word here before a
// restore body can carry it.
const input::EnumDesc kSecretKind{"SecretKind", {"password", "recovery_code"}};
// Nested in both the local and the cloud restore input, so a change here alters what both accept.
// A secret looks like {"kind":"password","value":"..."}.
const input::RecordDesc kSecret{
    "Secret",
    {input::field<&recovery::Secret::kind>("kind", input::required, kSecretKind),
     input::field<&recovery::Secret::value>("value", input::required)},
    "adjacently tagged enum Secret"};
// file_name and upload are both defaulted, so the descriptor does not choose between them; only
// the secret must be there.
const input::RecordDesc kRestoreInput{
    "RestoreInput",
    {input::field<&RestoreInput::file_name>("file_name", input::defaulted),
     input::field<&RestoreInput::upload>("upload", input::defaulted),
     input::field<&RestoreInput::secret>("secret", input::required, kSecret)}};

const input::RecordDesc kCloudPick{
    "CloudPick", {input::field<&CloudPick::snapshot_id>("snapshot_id", input::required)}};
const input::RecordDesc kCloudRestore{
    "CloudRestore",
    {input::field<&CloudRestore::snapshot_id>("snapshot_id", input::required),
     input::field<&CloudRestore::secret>("secret", input::required, kSecret)}};

// Both members are defaulted, so a body may name just the folder or just the interval.
const input::RecordDesc kSettingsInput{
    "SettingsInput",
    {input::field<&backup::SettingsInput::folder>("folder", input::defaulted),
     input::field<&backup::SettingsInput::interval_hours>("interval_hours", input::defaulted)}};

const input::RecordDesc kEnableInput{
    "EnableInput", {input::field<&EnableInput::password>("password", input::defaulted)}};

template <class J>
J counts_of(const std::map<std::string, std::int64_t>& counts) {
  // Starting from an object makes an empty map come out as {}; a default-constructed value would
  // be null.
  J out = J::object();
  for (const auto& [table, n] : counts) out[table] = n;  // a std::map: ascending already
  return out;
}

// A template because the same check goes out as ordered_json in the overview and as plain json in
// the settings and picked-folder answers. One body keeps the member names alike in both.
template <class J>
J folder_check(const backup::FolderCheck& f) {
  return J{{"folder", f.folder},          {"is_default", f.is_default},
           {"missing", f.missing},        {"writable", f.writable},
           {"same_disk", opt<J>(f.same_disk)}, {"removable", opt<J>(f.removable)}};
}

// A default-constructed ordered_json is null, so a shop without a failed run gets "last_failed":
// null and the member does not vanish.
ordered_json opt_run(const std::optional<backup::BackupRun>& r) {
  return r ? serialize_backup_run(*r) : ordered_json();
}

}  // namespace

ordered_json serialize_backup_run(const backup::BackupRun& r) {
  return ordered_json{{"id", r.id},
                      {"kind", std::string(backup::kind_word(r.kind))},
                      {"started_at", r.started_at},
                      {"finished_at", r.finished_at},
                      {"ok", r.ok},
                      {"folder", r.folder},
                      {"file_name", r.file_name},
                      {"size", r.size},
                      {"counts", counts_of<ordered_json>(r.counts)},
                      {"error", r.error}};
}

ordered_json serialize_folder_check(const backup::FolderCheck& f) {
  return folder_check<ordered_json>(f);
}

// Folder and health come from the serializers that are also offered on their own, so their shape
// is the same here as there.
ordered_json serialize_backup_overview(const backup::BackupOverview& o) {
  const auto& s = o.status;
  return ordered_json{
      {"status",
       ordered_json{{"enabled", s.enabled},
                    {"interval_hours", s.interval_hours},
                    {"last_ok", opt_run(s.last_ok)},
                    {"last_failed", opt_run(s.last_failed)},
                    {"recent", each<ordered_json>(s.recent, serialize_backup_run)},
                    {"due", s.due}}},
      {"folder", serialize_folder_check(o.folder)},
      {"health", serialize_backup_health(o.health)}};
}

ordered_json serialize_backup_health(const backup::BackupHealth& h) {
  return ordered_json{{"local", h.local},
                      {"last_local_at", opt<ordered_json>(h.last_local_at)},
                      {"last_failed_error", opt<ordered_json>(h.last_failed_error)},
                      {"cloud", h.cloud},
                      {"last_cloud_at", opt<ordered_json>(h.last_cloud_at)},
                      {"cloud_warning", h.cloud_warning},
                      {"cloud_message", h.cloud_message},
                      {"cloud_delete_in_days", opt<ordered_json>(h.cloud_delete_in_days)},
                      {"folder_unavailable", opt<ordered_json>(h.folder_unavailable)}};
}

// The file list and the restore result both go through here, so they show a file alike.
// upload_answer_json does not: it takes info_json.
ordered_json serialize_file_info(const backup::BackupFileInfo& f) { return recovery::info_direct(f); }

ordered_json serialize_backup_files(const std::vector<backup::BackupFileInfo>& files) {
  return each<ordered_json>(files, serialize_file_info);
}

// The two members differ in shape: restored describes a backup file, while safety is a whole
// backup run with its counts and error.
ordered_json serialize_restore_result(const backup::RestoreResult& r) {
  return ordered_json{{"restored", serialize_file_info(r.restored)},
                      {"safety", serialize_backup_run(r.safety)}};
}

json upload_answer_json(const std::string& id, const backup::BackupFileInfo& f) {
  return json{{"info", recovery::info_json(f)}, {"upload", id}};
}

json settings_answer_json(const backup::FolderCheck& f) {
  // The double braces matter: the outer list holds one name-value pair and so becomes an object.
  // With single braces the name and the check would become a two-element array.
  return json{{"folder", folder_check<json>(f)}};
}

// Both members are present in either case, null when there is no folder. Otherwise the path
// appears twice, as "folder" at the top and again inside "check".
json picked_folder_json(const std::optional<backup::FolderCheck>& f) {
  if (!f) return json{{"check", nullptr}, {"folder", nullptr}};
  return json{{"check", folder_check<json>(*f)}, {"folder", f->folder}};
}

// The descriptors are private to this file; these accessors lend them out by reference, valid for
// the life of the program.
const input::RecordDesc& settings_input_desc() { return kSettingsInput; }
const input::RecordDesc& enable_input_desc() { return kEnableInput; }

// Uses the same member names as kSnapshot, so a list written by serialize_snapshots has the names
// read_snapshots asks for. Rename a member in both places, or reading fails on a missing required
// one.
json serialize_snapshot(const Snapshot& s) {
  return json{{"id", s.id},
              {"size", s.size},
              {"sha256", s.sha256},
              {"kind", s.kind},
              {"created_at", s.created_at},
              {"uploaded_at", s.uploaded_at},
              {"chunk_bytes", s.chunk_bytes},
              {"chunks", s.chunks}};
}

json serialize_snapshots(const std::vector<Snapshot>& ss) { return each<json>(ss, serialize_snapshot); }

// The text goes out as "message", while kStatusAnswer reads "message_ar", so this output is not a
// StatusAnswer that could be read back.
json serialize_cloud_state(const cloud::CloudState& s) {
  return json{{"configured", s.configured},
              {"last_ok_at", opt<json>(s.last_ok_at)},
              {"last_ok_backup_at", opt<json>(s.last_ok_backup_at)},
              {"last_error_at", opt<json>(s.last_error_at)},
              {"last_error_code", s.last_error_code},
              {"last_error", s.last_error},
              {"checked_at", opt<json>(s.checked_at)},
              {"uploads_allowed", s.uploads_allowed},
              {"code", s.code},
              {"message", s.message},
              {"restore_until", opt<json>(s.restore_until)},
              {"quota_bytes", s.quota_bytes},
              {"used_bytes", s.used_bytes},
              {"snapshots", serialize_snapshots(s.snapshots)}};
}

json serialize_cloud_health(const cloud::CloudHealth& h) {
  return json{{"status", cloud::health_status_key(h.status)},
              {"last_at", opt<json>(h.last_at)},
              {"warning", h.warning},
              {"message", h.message},
              {"delete_in_days", opt<json>(h.delete_in_days)}};
}

json cloud_answer_json(const cloud::CloudHealth& h, const cloud::CloudState& s) {
  return json{{"health", serialize_cloud_health(h)}, {"state", serialize_cloud_state(s)}};
}

// Carries the state without the health, unlike cloud_answer_json, but under the same "state" name
// and in the same shape.
json cloud_refresh_json(const cloud::CloudState& s) {
  return json{{"state", serialize_cloud_state(s)}};
}

json upload_outcome_json(const cloud::UploadOutcome& o) {
  return json{{"result", o.result}, {"message", o.message}};
}

const input::RecordDesc& restore_input_desc() { return kRestoreInput; }
const input::RecordDesc& cloud_pick_desc() { return kCloudPick; }
const input::RecordDesc& cloud_restore_desc() { return kCloudRestore; }

input::Read<StatusAnswer> read_status_answer(std::string_view text) {
  return input::json<StatusAnswer>(kStatusAnswer, text);
}

// Works by text: "[]" becomes {"snapshots":[]} and gives an empty vector. Empty text becomes
// {"snapshots":}, which is not JSON, so it comes back as an error and not as an empty list.
input::Read<std::vector<Snapshot>> read_snapshots(std::string_view text) {
  // The reader takes records; the stored array becomes the one member of one.
  std::string wrapped = "{\"snapshots\":";
  wrapped.append(text);
  wrapped.push_back('}');
  auto got = input::json<StoredSnapshots>(kStoredSnapshots, wrapped);
  // The error is the reader's own and refers to the wrapped text, so any position in it would
  // count the added prefix too.
  if (!got) return std::unexpected(std::move(got.error()));
  return std::move(got->snapshots);
}

}  // namespace tarvo::api::routes
