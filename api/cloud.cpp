#include "api/cloud.h"

#include <mutex>

namespace tarvo::api::cloud {

std::shared_ptr<CloudClient> CloudClient::from_parts(std::shared_ptr<Database> db,
                                                     std::shared_ptr<Transport> transport,
                                                     std::string base_url, std::string version) {
  auto c = std::make_shared<CloudClient>();
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  c->db_ = std::move(db);
  c->transport_ = std::move(transport);
  c->base_url_ = std::move(base_url);
  c->version_ = std::move(version);
  return c;
}

std::shared_ptr<CloudClient> CloudClient::with_defaults(std::shared_ptr<Database> db) {
  return from_parts(std::move(db), nullptr, "");
}

Status ensure_state_row(const CloudClient& client) {
  if (!client.configured() || !client.database()) return {};
  std::lock_guard g(client.database()->mutex);
  return client.database()->conn.exec("INSERT OR IGNORE INTO cloud_state (id) VALUES (1)");
}

Result<UploadOutcome> upload_latest(const CloudClient& client, bool) {
  if (!client.configured()) return UploadOutcome{UploadResult::NotConfigured, ""};
  return fail(CoreError::conflict(std::string(kNoCloudUpload)));
}

}  // namespace tarvo::api::cloud
