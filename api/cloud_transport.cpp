/*
 * Sends one HTTP request through libcurl and returns either the answer or a failure text. Each
 * send checks the address, sets up its own handle and runs it to the end, while the callbacks fill
 * a Collected on its stack with the body and the chunk hash. An HTTP error status still counts as
 * an answer; refused addresses, broken transfers, oversize bodies and a program stop come back as
 * text. Only the one-time libcurl setup is shared between agents.
 */
#include "api/cloud_transport.h"

#include <mutex>

#include <curl/curl.h>

#include "core/base/stop.h"

namespace tarvo::api::cloud {

namespace {

// Global setup must be finished before the first handle is made, even when agents are created on
// several threads.
std::once_flag g_curl_once;

struct Collected {
  std::string body;
  bool too_large = false;
  std::optional<std::string> chunk_sha256;
};

// A nonzero return makes libcurl abort the transfer, which send then reports as a failure.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stop::requested() ? 1 : 0; }

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::size_t bytes = size * n;
  // Checked before appending, so the body never grows past the limit; exactly kMaxAnswerBytes
  // still passes.
  if (c->body.size() + bytes > kMaxAnswerBytes) {
    c->too_large = true;
    return 0;  // ends the transfer: an answer this long is not taken
  }
  c->body.append(data, bytes);
  return bytes;
}

// True for an empty value as well, so an empty header is stored as an empty hash and not as none.
bool ascii_visible(std::string_view v) {
  for (unsigned char ch : v)
    if (!(ch == ' ' || ch == '\t' || (ch >= 0x21 && ch <= 0x7e))) return false;
  return true;
}

// Gets one header line at a time, with its line end and no terminating zero. The first acceptable
// value wins.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string_view line(data, size * n);
  constexpr std::string_view kName = "x-chunk-sha256:";
  // A new status line (after a 100 Continue) starts the headers over.
  if (line.starts_with("HTTP/")) c->chunk_sha256.reset();
  if (line.size() >= kName.size() && !c->chunk_sha256) {
    bool same = true;
    for (std::size_t i = 0; i < kName.size(); ++i) {
      char ch = line[i];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (ch != kName[i]) same = false;
    }
    if (same) {
      // The line end goes first, then the blanks: "X-Chunk-Sha256:  ab \r\n" gives "ab". The case
      // of the value is kept.
      auto v = line.substr(kName.size());
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      if (ascii_visible(v)) c->chunk_sha256 = std::string(v);
    }
  }
  // Any other count would make libcurl fail the transfer.
  return size * n;
}

class CurlAgent : public Transport {
 public:
  explicit CurlAgent(AgentOptions o) : options_(o) {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<TransportAnswer, std::string> send(const std::string& method, const std::string& url,
                                                   const HeaderList& headers,
                                                   std::string_view body) override {
    bool plain = url.starts_with("http://");
    // The colon is part of the prefix, so an address without a port is refused, and so is
    // "localhost".
    if (plain && !(options_.loopback_http && url.starts_with("http://127.0.0.1:")))
      return std::unexpected("only https addresses are reached");
    if (!plain && !url.starts_with("https://")) return std::unexpected("only https addresses are reached");

    CURL* h = curl_easy_init();
    if (!h) return std::unexpected("curl_easy_init failed");
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // No "100-continue" round trip before a chunk.
    list = curl_slist_append(list, "Expect:");
    Collected got;
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    // A 3xx comes back as the answer, and the Authorization header is not carried to another
    // address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // A transfer of the online copy gives up once the program stops.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    if (method == "GET" && body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying, so body must live until the transfer ends. The
      // size is set because a view has no terminating zero.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // Changes only the method word; the body is still sent as for a POST.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    // Tested before rc, since stopping in on_body would otherwise show up as a plain write error.
    if (got.too_large) return std::unexpected("answer larger than 8 MiB");
    if (rc != CURLE_OK)
      return std::unexpected(std::string(curl_easy_strerror(rc)) + (error[0] ? std::string(": ") + error : ""));
    return TransportAnswer{static_cast<std::uint16_t>(status), std::move(got.body),
                           std::move(got.chunk_sha256)};
  }

 private:
  AgentOptions options_;
};

}  // namespace

std::shared_ptr<Transport> cloud_agent(AgentOptions options) {
  return std::make_shared<CurlAgent>(options);
}

}  // namespace tarvo::api::cloud
