/*
 * Serves a small backup store over HTTP on a loopback port, all in memory. An upload is started
 * with a hash and size, filled chunk by chunk, and turned into a copy once the joined bytes match;
 * copies are then listed and handed out in chunks. Handlers first pass through prelude, which logs
 * the request and applies the failure and delay switches. They run on the server's threads while
 * the test reads and changes the same state, so lists, counters and switches are used under m_.
 */
#include "testing/fake_cloud.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

#include <httplib.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace tarvo::testing {

namespace {

using nlohmann::json;

// Lower-case hex, two digits a byte, high half first: the byte 0xAF gives "af".
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Rounds up: 10 bytes in chunks of 4 make (10 + 3) / 4 = 3, and no bytes make 0. A chunk size of 0
// or less gives 0 instead of dividing by it.
std::int64_t chunk_count(std::size_t size, std::int64_t chunk) {
  return chunk <= 0 ? 0 : static_cast<std::int64_t>((size + chunk - 1) / chunk);
}

}  // namespace

struct FakeCloud::Impl {
  struct Upload {
    std::string id;
    std::string sha256;
    std::int64_t size = 0;
    std::string kind;
    std::int64_t created_at = 0;
    std::int64_t chunk_bytes = 0;
    // Keyed by index, so chunks may arrive in any order and one sent again replaces the earlier
    // one.
    std::map<std::int64_t, std::string> chunks;
  };
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::vector<Request> requests;
  std::vector<Copy> copies;
  std::vector<Upload> uploads;
  std::int64_t next_copy = 1;
  // Chunks accepted over all uploads, repeats included; drop_after_chunks is measured against it.
  int taken = 0;
  // Upload requests answered, resumed ones included; new ids are made from it.
  int started = 0;
};

std::string FakeCloud::Request::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->server;
  // The handlers keep this bare pointer. It stays valid because the destructor joins the server
  // thread before impl_ goes.
  auto* im = impl_.get();

  // Records the request; answers the switch's failure when it applies.
  auto prelude = [this, im](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay{0};
    {
      // The lock covers the log and the switches but not the sleep, so a delayed request does not
      // hold up others or the test.
      std::lock_guard g(m_);
      Request r{req.method, req.path, {}, req.body};
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      // Logged before a failure is applied, so requests() also shows the refused ones.
      im->requests.push_back(std::move(r));
      delay = switches_.delay;
      if (!switches_.fail_prefix.empty() && req.path.starts_with(switches_.fail_prefix) &&
          switches_.fail_status != 0) {
        // The target is a route of this server, so a client that follows the redirect leaves a
        // second entry in the log.
        if (switches_.fail_status == 302) {
          res.set_redirect("/v1/elsewhere");
        } else {
          res.status = switches_.fail_status;
          res.set_content(switches_.fail_body, "application/json");
        }
        return false;
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return true;
  };

  s.Get("/v1/status", [this, im, prelude](const httplib::Request& req, httplib::Response& res) {
    if (!prelude(req, res)) return;
    std::lock_guard g(m_);
    json list = json::array();
    for (const auto& c : im->copies)
      list.push_back({{"id", c.id},
                      {"size", c.bytes.size()},
                      {"sha256", sha256_hex(c.bytes)},
                      {"kind", c.kind},
                      {"created_at", c.created_at},
                      {"uploaded_at", 1772100060},
                      {"chunk_bytes", c.chunk_bytes},
                      {"chunks", chunk_count(c.bytes.size(), c.chunk_bytes)}});
    json body{{"uploads_allowed", true}, {"message_ar", ""}, {"quota_bytes", 1073741824},
              {"used_bytes", 0}, {"snapshots", list}};
    // An extra field of the chosen length makes the answer as large as a test wants.
    if (switches_.status_padding > 0) body["padding"] = std::string(switches_.status_padding, 'x');
    res.set_content(body.dump(), "application/json");
  });
  s.Get("/v1/elsewhere", [prelude](const httplib::Request& req, httplib::Response& res) {
    if (!prelude(req, res)) return;
    res.set_content(R"({"uploads_allowed":true})", "application/json");
  });

  s.Post("/v1/uploads", [this, im, prelude](const httplib::Request& req, httplib::Response& res) {
    if (!prelude(req, res)) return;
    // Parsing without exceptions: a malformed body gives a discarded value, which is not an object
    // and ends in the 400 below.
    auto in = json::parse(req.body, nullptr, false);
    std::lock_guard g(m_);
    if (!in.is_object()) {
      res.status = 400;
      return;
    }
    std::string sha = in.value("sha256", "");
    std::int64_t size = in.value("size", std::int64_t{0});
    // Hash and size identify an unfinished upload, so asking again for the same content resumes it
    // with its chunks and its first chunk size, even if the switch has changed since.
    auto it = std::ranges::find_if(im->uploads, [&](const Impl::Upload& u) {
      return u.sha256 == sha && u.size == size;
    });
    if (it == im->uploads.end()) {
      Impl::Upload u;
      // The count takes in resumed requests: a first upload, one resume of it, then new content
      // gives that third request the id u3.
      u.id = im->started == 0 ? switches_.upload_id : "u" + std::to_string(im->started + 1);
      u.sha256 = sha;
      u.size = size;
      u.kind = in.value("kind", "");
      u.created_at = in.value("created_at", std::int64_t{0});
      u.chunk_bytes = switches_.chunk_bytes;
      im->uploads.push_back(std::move(u));
      it = std::prev(im->uploads.end());
    }
    ++im->started;
    json received = json::array();
    for (const auto& [i, bytes] : it->chunks) received.push_back(i);
    res.set_content(json{{"upload_id", it->id}, {"chunk_bytes", it->chunk_bytes}, {"received", received}}.dump(),
                    "application/json");
  });

  s.Put(R"(/v1/uploads/([^/]*)/chunks/(\d+))", [this, im, prelude](const httplib::Request& req,
                                                                    httplib::Response& res) {
    if (!prelude(req, res)) return;
    std::lock_guard g(m_);
    std::string id = req.matches[1];
    auto index = std::stoll(req.matches[2]);
    auto it = std::ranges::find(im->uploads, id, &Impl::Upload::id);
    if (it == im->uploads.end()) {
      res.status = 404;
      res.set_content(R"({"error":{"code":"no_upload"}})", "application/json");
      return;
    }
    // With a limit of 2 the third chunk and those after it break off. This comes before the store,
    // so a broken chunk is neither kept nor counted.
    if (switches_.drop_after_chunks && im->taken >= *switches_.drop_after_chunks) {
      // Headers promise a body that never comes: the client sees a broken transfer.
      res.set_content_provider(16, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    // Hashes the body as received; a missing header reads as empty and fails as well.
    if (req.get_header_value("X-Chunk-Sha256") != sha256_hex(req.body)) {
      res.status = 400;
      res.set_content(R"({"error":{"code":"checksum_mismatch","message_ar":"x"}})", "application/json");
      return;
    }
    it->chunks[index] = req.body;
    ++im->taken;
    res.set_content("{}", "application/json");
  });

  s.Post(R"(/v1/uploads/([^/]*)/complete)", [this, im, prelude](const httplib::Request& req,
                                                                 httplib::Response& res) {
    if (!prelude(req, res)) return;
    std::lock_guard g(m_);
    std::string id = req.matches[1];
    auto it = std::ranges::find(im->uploads, id, &Impl::Upload::id);
    if (it == im->uploads.end()) {
      res.status = 404;
      return;
    }
    std::string whole;
    for (std::int64_t i = 0; i < chunk_count(static_cast<std::size_t>(it->size), it->chunk_bytes); ++i) {
      auto c = it->chunks.find(i);
      // A missing chunk is just left out here; the hash and size check below then refuses the
      // whole, and the upload stays open for the rest.
      if (c != it->chunks.end()) whole += c->second;
    }
    if (sha256_hex(whole) != it->sha256 || static_cast<std::int64_t>(whole.size()) != it->size) {
      res.status = 400;
      res.set_content(R"({"error":{"code":"bad_chunk"}})", "application/json");
      return;
    }
    Copy c{im->next_copy++, whole, it->kind, it->created_at, it->chunk_bytes};
    im->copies.push_back(c);
    // The copy holds its own bytes and fields by now. With the upload gone, the same content
    // posted again starts afresh.
    im->uploads.erase(it);
    res.set_content(json{{"snapshot_id", c.id}}.dump(), "application/json");
  });

  s.Get(R"(/v1/snapshots/(\d+)/chunks/(\d+))", [this, im, prelude](const httplib::Request& req,
                                                                   httplib::Response& res) {
    if (!prelude(req, res)) return;
    std::lock_guard g(m_);
    auto id = std::stoll(req.matches[1]);
    auto index = std::stoll(req.matches[2]);
    auto it = std::ranges::find(im->copies, id, &Copy::id);
    if (it == im->copies.end() || index >= chunk_count(it->bytes.size(), it->chunk_bytes)) {
      res.status = 404;
      return;
    }
    // substr stops at the end of the bytes, so the last piece may be short: 10 bytes in chunks of
    // 4 give index 2 just the bytes 8 and 9.
    std::string piece = it->bytes.substr(static_cast<std::size_t>(index * it->chunk_bytes),
                                         static_cast<std::size_t>(it->chunk_bytes));
    std::string hash = sha256_hex(piece);
    // Still a well-formed hash, but of other bytes, so a client has to compare to notice.
    if (switches_.wrong_download_hash) hash = sha256_hex(piece + "x");
    if (switches_.upper_case_download_hash)
      std::ranges::transform(hash, hash.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    res.set_header("X-Chunk-Sha256", hash);
    res.set_content(piece, "application/octet-stream");
  });

  // Binding first makes the port known before the thread starts; the wait at the end keeps the
  // constructor from returning before the server runs.
  impl_->port = s.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([im] { im->server.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloud::~FakeCloud() {
  // Stopping ends the listen loop, which lets the join return.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeCloud::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<FakeCloud::Request> FakeCloud::requests() {
  // The list is copied under the lock, so later requests do not change what the test holds.
  std::lock_guard g(m_);
  return impl_->requests;
}

std::vector<FakeCloud::Request> FakeCloud::requests_to(const std::string& prefix) {
  std::lock_guard g(m_);
  std::vector<Request> out;
  for (const auto& r : impl_->requests)
    if (r.path.starts_with(prefix)) out.push_back(r);
  return out;
}

std::vector<FakeCloud::Copy> FakeCloud::copies() {
  std::lock_guard g(m_);
  return impl_->copies;
}

void FakeCloud::add_copy(Copy c) {
  std::lock_guard g(m_);
  // An id of 0 asks for the next number. A given one moves the counter past it: id 7 makes the
  // next at least 8.
  if (c.id == 0) c.id = impl_->next_copy;
  impl_->next_copy = std::max(impl_->next_copy, c.id + 1);
  impl_->copies.push_back(std::move(c));
}

int FakeCloud::chunks_taken() {
  std::lock_guard g(m_);
  return impl_->taken;
}

}  // namespace tarvo::testing
