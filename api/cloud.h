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
#include "core/backup/cloud_state.h"
#include "core/base/error.h"

namespace tarvo::api::cloud {

inline constexpr std::string_view kAppVersion = "1.1.1";

// The records of the stored online-copy state live with the backups.
using ::tarvo::cloud::CloudHealth;
using ::tarvo::cloud::CloudState;
using ::tarvo::cloud::health_status_key;
using ::tarvo::cloud::HealthStatus;
using ::tarvo::cloud::Snapshot;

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
