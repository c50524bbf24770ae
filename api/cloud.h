// api/cloud.h
//
// The online-backup client as the rest of the program holds it: the shared
// database, the HTTP transport to the service (none while the shop has no
// credential for it), the service's base address and the version the client
// announces. A client without a transport counts as not configured, and
// everything it is asked to do says so. The service's requests themselves
// belong to the backup subsystem.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/frame/lib.h"
#include "core/base/error.h"

namespace tarvo::api::cloud {

inline constexpr std::string_view kAppVersion = "1.1.1";

// One copy held by the service, as it reported it. Times are whole seconds
// since 1970-01-01 UTC.
struct Snapshot {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::string sha256;  // lower-case hex of the backup file
  std::string kind;    // the uploaded local backup's kind
  std::int64_t created_at = 0;
  std::int64_t uploaded_at = 0;
  std::int64_t chunk_bytes = 0;
  std::int64_t chunks = 0;
  bool operator==(const Snapshot&) const = default;
};

// The service's answer to a status request.
struct StatusAnswer {
  bool uploads_allowed = false;
  std::string code;
  std::string message_ar;
  std::optional<std::string> restore_until;
  std::int64_t quota_bytes = 0;
  std::int64_t used_bytes = 0;
  std::vector<Snapshot> snapshots;
  bool operator==(const StatusAnswer&) const = default;
};

// The one stored row of the online copy's state, with whether the client
// is configured on this installation.
struct CloudState {
  bool configured = false;
  std::optional<std::string> last_ok_at;
  std::optional<std::string> last_ok_backup_at;
  std::optional<std::string> last_error_at;  // cleared by a success
  std::string last_error_code;
  std::string last_error;
  std::optional<std::string> checked_at;
  bool uploads_allowed = true;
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

// The online copy at a glance, for the screens.
struct CloudHealth {
  HealthStatus status = HealthStatus::NotConfigured;
  std::optional<std::string> last_at;  // the last successful upload
  bool warning = true;                 // none yet, or 48 hours old or older
  std::string message;
  std::optional<std::int64_t> delete_in_days;  // only while uploads are refused
  bool operator==(const CloudHealth&) const = default;
};

enum class UploadResult : std::uint8_t { Uploaded, NothingDue, Off, NotConfigured };
constexpr std::string_view upload_result_key(UploadResult r) {
  switch (r) {
    case UploadResult::Uploaded: return "uploaded";
    case UploadResult::NothingDue: return "nothing_due";
    case UploadResult::Off: return "off";
    case UploadResult::NotConfigured: return "not_configured";
  }
  return "not_configured";
}

// What one upload request came to; a failed upload is an error instead.
struct UploadOutcome {
  UploadResult result = UploadResult::NotConfigured;
  std::string message;  // the Arabic sentence for off, else empty
  bool operator==(const UploadOutcome&) const = default;
};

// What carries the client's requests to the service.
class Transport {
 public:
  virtual ~Transport() = default;
};

class CloudClient {
 public:
  // Trailing "/" of the base address are dropped.
  static std::shared_ptr<CloudClient> from_parts(std::shared_ptr<Database> db,
                                                 std::shared_ptr<Transport> transport,
                                                 std::string base_url,
                                                 std::string version = std::string(kAppVersion));
  // Not configured: no transport.
  static std::shared_ptr<CloudClient> with_defaults(std::shared_ptr<Database> db);

  bool configured() const { return transport_ != nullptr; }
  const std::string& base_url() const { return base_url_; }
  const std::string& version() const { return version_; }
  const std::shared_ptr<Database>& database() const { return db_; }

 private:
  std::shared_ptr<Database> db_;
  std::shared_ptr<Transport> transport_;
  std::string base_url_;
  std::string version_;
};

// Inserts the one state row when it is missing; nothing for a client that
// is not configured. Takes the database mutex.
Status ensure_state_row(const CloudClient& client);

// Sends the newest local backup to the service; `force` skips the waiting
// times the automatic loop keeps. A client that is not configured answers
// "not_configured" at once. This build has no transfer to the service yet:
// a configured client gets kNoCloudUpload as a Conflict.
Result<UploadOutcome> upload_latest(const CloudClient& client, bool force);

inline constexpr std::string_view kNoCloudUpload =
    "رفع النسخ على الإنترنت مش متاح في النسخة دي من البرنامج (online backup upload is not "
    "available in this build).";

}  // namespace tarvo::api::cloud
