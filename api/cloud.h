// api/cloud.h
//
// The online-backup client as the rest of the program holds it: the shared
// database, the HTTP transport to the service (none while the shop has no
// credential for it), the service's base address and the version the client
// announces. A client without a transport counts as not configured, and
// everything it is asked to do says so. The service's requests themselves
// belong to the backup subsystem.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/lib.h"
#include "core/error.h"

namespace tarvo::api::cloud {

inline constexpr std::string_view kAppVersion = "1.1.1";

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

}  // namespace tarvo::api::cloud
