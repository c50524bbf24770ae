// testing/fake_cloud.h
//
// A stand-in for the online backup service on a free loopback port, with
// the service's protocol: GET /v1/status, POST /v1/uploads (a repeated
// start of the same file answers the chunks already held), PUT
// /v1/uploads/{id}/chunks/{i} checked against X-Chunk-Sha256, POST
// /v1/uploads/{id}/complete, which makes the snapshot, and GET
// /v1/snapshots/{id}/chunks/{i}. Switches make it misbehave the ways the
// client must survive. Every request is recorded. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::testing {

class FakeCloud {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;
  };
  struct Copy {
    std::int64_t id = 0;
    std::string bytes;
    std::string kind;
    std::int64_t created_at = 0;
    std::int64_t chunk_bytes = 0;
  };
  // The switches; change them under lock() or before requests run.
  struct Switches {
    std::int64_t chunk_bytes = 1024;
    // The connection breaks instead of answering the chunk PUT once this
    // many chunks were taken in (none: never).
    std::optional<int> drop_after_chunks;
    bool wrong_download_hash = false;
    bool upper_case_download_hash = false;
    // Every request to these paths (prefix match) answers this status with
    // the given error body; status 302 answers a redirect to /v1/elsewhere.
    std::string fail_prefix;
    int fail_status = 0;
    std::string fail_body;
    // GET /v1/status answers a body of this many bytes.
    std::size_t status_padding = 0;
    std::chrono::milliseconds delay{0};
    std::string upload_id = "u1";
  };

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  Switches& switches() { return switches_; }
  std::mutex& lock() { return m_; }
  std::vector<Request> requests();
  std::vector<Request> requests_to(const std::string& prefix);
  std::vector<Copy> copies();
  // A copy put in directly, split into chunks of `chunk_bytes`.
  void add_copy(Copy c);
  int chunks_taken();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex m_;
  Switches switches_;
};

}  // namespace tarvo::testing
