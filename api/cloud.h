// api/cloud.h
//
// The client of the online backup service: the shared database, the HTTP
// transport (none while the shop has no credential for the service, and
// then the client is not configured and sends nothing), the service's base
// address, the version the client announces and the source of the shop's
// credential, read at each request and never logged, stored or answered.
// Everything the client learns goes into the one cloud_state row; it keeps
// nothing of its own but its lock, which lets one upload or download run at
// a time. The database mutex is taken only around single reads and writes
// of that row and of settings, never while a request is on the network.
// Every operation blocks on the network: callers run them on workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/frame/lib.h"
#include "core/backup/cloud_state.h"
#include "core/base/error.h"

namespace tarvo::api::cloud {

inline constexpr std::string_view kAppVersion = "1.1.1";
// What the transport reads of an answer; a longer one is a failure.
inline constexpr std::size_t kMaxAnswerBytes = 8388608;

// The records of the stored online-copy state live with the backups.
using ::tarvo::cloud::CloudHealth;
using ::tarvo::cloud::CloudState;
using ::tarvo::cloud::health_status_key;
using ::tarvo::cloud::HealthStatus;
using ::tarvo::cloud::Snapshot;
using ::tarvo::cloud::StatusAnswer;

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

// What one upload came to: one of the four words, or the code of the
// service's failure with its Arabic message.
struct UploadOutcome {
  std::string result;
  std::string message;
  UploadOutcome() = default;
  UploadOutcome(UploadResult r, std::string m) : result(upload_result_key(r)), message(std::move(m)) {}
  UploadOutcome(std::string code, std::string m) : result(std::move(code)), message(std::move(m)) {}
  bool operator==(const UploadOutcome&) const = default;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An answer of any HTTP status.
struct TransportAnswer {
  std::uint16_t status = 0;
  std::string body;
  // The answer's "X-Chunk-Sha256", trimmed; none when absent.
  std::optional<std::string> chunk_sha256;
};
using CloudResponse = TransportAnswer;

// What carries the client's requests to the service.
class Transport {
 public:
  virtual ~Transport() = default;
  // The answer, or a failure text when none came (connection, TLS, time
  // limit) or its body could not be read whole.
  virtual std::expected<TransportAnswer, std::string> send(const std::string& method,
                                                           const std::string& url,
                                                           const HeaderList& headers,
                                                           std::string_view body) = 0;
};

// The shop's credential for the service; none while it has none.
using CredentialSource = std::function<std::optional<std::string>()>;

class CloudClient {
 public:
  // Trailing "/" of the base address are dropped.
  static std::shared_ptr<CloudClient> from_parts(std::shared_ptr<Database> db,
                                                 std::shared_ptr<Transport> transport,
                                                 std::string base_url,
                                                 std::string version = std::string(kAppVersion),
                                                 CredentialSource credential = {});
  // Not configured: no transport.
  static std::shared_ptr<CloudClient> with_defaults(std::shared_ptr<Database> db);

  bool configured() const { return transport_ != nullptr; }
  const std::string& base_url() const { return base_url_; }
  const std::string& version() const { return version_; }
  const std::shared_ptr<Database>& database() const { return db_; }
  Transport& transport() const { return *transport_; }
  std::optional<std::string> credential() const {
    return credential_ ? credential_() : std::nullopt;
  }
  // One upload or download at a time.
  std::mutex& transfer_lock() const { return transfer_lock_; }

  // The clock of the 6-hour status rule; tests set their own.
  std::chrono::system_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
  }
  void set_clock(std::function<std::chrono::system_clock::time_point()> c) { clock_ = std::move(c); }

 private:
  std::shared_ptr<Database> db_;
  std::shared_ptr<Transport> transport_;
  std::string base_url_;
  std::string version_;
  CredentialSource credential_;
  std::function<std::chrono::system_clock::time_point()> clock_;
  mutable std::mutex transfer_lock_;
};

// One failed request: the code, its Arabic message, the HTTP status (0
// when no answer came).
struct CloudError {
  std::string code;
  std::string message;
  std::uint16_t status = 0;
  bool operator==(const CloudError&) const = default;
};

// The message of a code: the fixed one of the codes that have one, else the
// service's own text when not empty, else the default.
std::string user_message(std::string_view code, std::optional<std::string_view> service_text);

// One request, no retry. Authorization first; "Content-Type:
// application/json" only for a body without extra headers; then the extra
// headers in order. A status outside 200..299 is the service's error.
std::expected<CloudResponse, CloudError> request(const CloudClient& client, std::string_view method,
                                                 std::string_view path, std::string_view body,
                                                 const HeaderList& extra = {});
// A JSON body (null: none) and a JSON answer; an answer that is no JSON is
// the "network" error.
std::expected<nlohmann::json, CloudError> request_json(const CloudClient& client,
                                                       std::string_view method,
                                                       std::string_view path,
                                                       const nlohmann::json& body);

// Asks the service for its status and answers the stored state. A failed
// request is recorded, not returned; an answer that does not read as a
// StatusAnswer is Internal and changes nothing.
Result<CloudState> refresh_status(const CloudClient& client);
// Whether the stored status is 6 hours old, missing or unreadable.
bool status_view(const CloudClient& client);
// Inserts the one state row when it is missing; nothing for a client that
// is not configured.
Status ensure_state_row(const CloudClient& client);
// Records the failure (a 403 or 503 also refreshes the status once) and
// gives the Conflict carrying its message.
CoreError record_error_and_refresh(const CloudClient& client, const CloudError& e);

// Sends the newest local backup the service lacks; `force` skips the
// waiting times of the automatic loop. Failures of the file or the service
// are outcomes, recorded in the state; only database failures are errors.
Result<UploadOutcome> upload_latest(const CloudClient& client, bool force);
// One backup file in chunks, each with its SHA-256, skipping the chunks the
// service already holds; the file's SHA-256. Reads one chunk at a time.
std::expected<std::string, CloudError> upload_file(const CloudClient& client,
                                                   const std::filesystem::path& path);
// A stored copy, checked per chunk and whole, as "cloud-{id}.vorlx" in
// "backup-tmp"; written as it arrives, never held whole.
Result<std::filesystem::path> download_snapshot(const CloudClient& client, std::int64_t id);
// The same copy turned into an ordinary backup of the backup folder; its
// file name there.
Result<std::string> download_to_folder(const CloudClient& client, std::int64_t id);
CoreError folder_write_error(const std::error_code& e);

// An upload id from the service goes into a URL path only when it is this
// plain: letters, digits, "_" and "-", at most 128.
bool plain_upload_id(std::string_view id);

}  // namespace tarvo::api::cloud
