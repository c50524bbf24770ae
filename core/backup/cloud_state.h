// core/backup/cloud_state.h
//
// The local memory of the online backup service: the one cloud_state row
// (what the last status answer said, the copies the service holds, the last
// good upload and the last failure), which local backup to send next, and
// the word and message the screens show for the online copies. Nothing here
// talks to the service; its client stores what it learns through these.
// Every function runs on a connection its caller holds locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::cloud {

// One copy held by the service, as it reported it.
struct Snapshot {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::string sha256;
  std::string kind;
  std::int64_t created_at = 0;
  std::int64_t uploaded_at = 0;
  std::int64_t chunk_bytes = 0;
  std::int64_t chunks = 0;
  bool operator==(const Snapshot&) const = default;
};

// The service's answer to a status request; restore_until in Unix seconds.
struct StatusAnswer {
  bool uploads_allowed = false;
  std::optional<std::string> code;
  std::string message_ar;
  std::optional<std::int64_t> restore_until;
  std::int64_t quota_bytes = 0;
  std::int64_t used_bytes = 0;
  std::vector<Snapshot> snapshots;
  bool operator==(const StatusAnswer&) const = default;
};

// The row as read; without a row nothing is configured.
struct CloudState {
  bool configured = false;
  std::optional<std::string> last_ok_at;
  std::optional<std::string> last_ok_backup_at;
  std::optional<std::string> last_error_at;
  std::string last_error_code;
  std::string last_error;
  std::optional<std::string> checked_at;
  bool uploads_allowed = false;
  std::string code;
  std::string message;
  std::optional<std::string> restore_until;
  std::int64_t quota_bytes = 0;
  std::int64_t used_bytes = 0;
  std::vector<Snapshot> snapshots;
  bool operator==(const CloudState&) const = default;
};

enum class HealthStatus : std::uint8_t { NotConfigured, Off, Paused, Failed, Never, Ok };
constexpr std::string_view health_status_key(HealthStatus s) {
  switch (s) {
    case HealthStatus::NotConfigured: return "not_configured";
    case HealthStatus::Off: return "off";
    case HealthStatus::Paused: return "paused";
    case HealthStatus::Failed: return "failed";
    case HealthStatus::Never: return "never";
    case HealthStatus::Ok: return "ok";
  }
  return "failed";
}

struct CloudHealth {
  HealthStatus status = HealthStatus::NotConfigured;
  std::optional<std::string> last_at;
  bool warning = true;
  std::string message;
  std::optional<std::int64_t> delete_in_days;
  bool operator==(const CloudHealth&) const = default;
};

struct PendingUpload {
  std::filesystem::path path;
  std::string finished_at;
  bool operator==(const PendingUpload&) const = default;
};

inline constexpr std::int64_t kUploadEverySeconds = 72000;
inline constexpr std::int64_t kRetryAfterSeconds = 1800;
inline constexpr std::int64_t kWarnAfterSeconds = 172800;

Status ensure_state_row_sql(Db& db);
Result<CloudState> load_state(Db& db);
Status record_status(Db& db, const StatusAnswer& answer);
Status record_upload_ok(Db& db, std::string_view backup_time, std::string_view sha256);
Status record_error(Db& db, std::string_view code, std::string_view message);
// `now` is the clock of the 20-hour, 30-minute and 48-hour rules.
Result<std::optional<PendingUpload>> pick_backup_to_upload(
    Db& db, bool force, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
Result<CloudHealth> status_word(Db& db,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Absent means on, exactly "0" means off.
Result<bool> cloud_backup_enabled(Db& db);

// The snapshots column: a compact JSON array, each copy an object in the
// writer's key order; the reader also takes a copy as an array of the eight
// values. None when anything does not read.
std::string write_snapshots(const std::vector<Snapshot>& list);
std::optional<std::vector<Snapshot>> read_snapshots(std::string_view text);

// Whole seconds since the stored time; none when it does not read.
std::optional<std::int64_t> age_seconds(
    std::string_view stored, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarvo::cloud
