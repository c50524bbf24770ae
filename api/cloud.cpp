/*
 * Carries backups between the shop and the online service and keeps the stored cloud state in step
 * with what the service answers. Requests pass through one function that adds the credential,
 * turns failures into a code with an Arabic message, and marks those cut short by the program's
 * stop so that they are not recorded as service errors. An upload picks a local backup, hashes it,
 * sends the missing chunks and records the result; a download refreshes the list of copies, checks
 * the chunks and then the whole, and renames the file into place. Transfers hold the client's
 * transfer lock throughout, but the database mutex just for single steps between requests.
 */
#include "api/cloud.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "api/backup_json.h"
#include "core/backup/folders.h"
#include "core/backup/reader.h"
#include "core/base/stop.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/backup_keys.h"
#include "core/store/lock_report.h"

namespace tarvo::api::cloud {

namespace fs = std::filesystem;
using nlohmann::json;
namespace st = ::tarvo::cloud;

namespace {

constexpr std::string_view kNetwork =
    "مفيش إنترنت أو سيرفر النسخ مش بيرد. هنرفع النسخة لوحدنا أول ما النت يرجع.";
constexpr std::string_view kChunkTangled = "النسخة اتلخبطت وهي بتترفع. هنرفعها تاني.";
constexpr std::string_view kPaused = "النسخ السحابي متوقف مؤقتًا، النسخ المحلي شغال عادي.";
constexpr std::string_view kDamaged = "النسخة اللي نزلت من الإنترنت مش سليمة. جرّب تاني.";
constexpr std::string_view kDefault = "حصلت مشكلة في النسخ على الإنترنت. هنحاول تاني لوحدنا.";
constexpr std::string_view kOff = "النسخ على الإنترنت مقفول من الإعدادات.";
constexpr std::string_view kLocalMissing = "ملف النسخة المحلي مش موجود.";
constexpr std::string_view kLocalDamaged = "ملف النسخة المحلي باظ.";
constexpr std::string_view kNoSuchCopy = "النسخة دي مش موجودة على الإنترنت.";

constexpr std::int64_t kDefaultChunk = 4194304;
// The largest backup the program takes in: what an upload may hold.
constexpr std::int64_t kMaxCopyBytes = 2147483648;
// 1 MiB at a time for the hashing pass; it has no bearing on the chunk length agreed with the
// service.
constexpr std::size_t kReadPiece = 1 << 20;

// The code of a request the program's stop cut short; never recorded.
constexpr std::string_view kStopped = "stopping";

// A request the program's stop cut short or refused.
CloudError stopped() { return CloudError{std::string(kStopped), std::string(stop::kStopping), 0}; }

// Status 0 means no answer came. A caller that did get an answer, but not a readable one, passes
// its real status.
CloudError network(std::uint16_t status = 0) {
  return CloudError{"network", std::string(kNetwork), status};
}

// The status stays 0 because the service did not cause this failure, so recording it does not set
// off a status refresh.
CloudError local_failure(std::string_view message) {
  return CloudError{"server_error", std::string(message), 0};
}

// One database step under the mutex, as every holder of the handle does,
// asked at the requests' gate as theirs are (the cloud's steps write).
template <class F>
auto locked(const CloudClient& c, F&& f) {
  // The ask is made before waiting for the mutex and the hold once it is ours. Destruction runs
  // backwards, so the hold ends before the mutex is released. The result is returned by value and
  // outlives the lock; f must not send a request, or other users of the database would wait on the
  // network.
  db::MutexAsk ask;
  std::lock_guard g(c.database()->mutex);
  db::MutexHold hold(ask);
  return f(c.database()->conn);
}

// An incremental hash for data that arrives in pieces. It serves one digest: hex() finishes the
// context, so nothing may be added afterwards. Copying is barred because two objects would free
// the same context.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex() {
    // The buffer has room for the largest digest OpenSSL makes; n comes back as 32 for SHA-256,
    // which gives 64 hex digits.
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    std::string out;
    text::hex_lower(std::span<const std::uint8_t>(digest, n), out);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hex();
}

// Fractions are cut downwards, so a time 60.9 seconds after the epoch gives 60. Unreadable text
// gives none, and the caller chooses what stands in for it.
std::optional<std::int64_t> unix_seconds(std::string_view rfc3339) {
  auto t = time::parse_rfc3339(rfc3339);
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(t->utc).time_since_epoch().count();
}

// A start answer's chunk length: 0 counts as 1, anything but a
// non-negative integer as 4 MiB.
std::int64_t chunk_length(const json& answer) {
  if (!answer.is_object() || !answer.contains("chunk_bytes")) return kDefaultChunk;
  const auto& v = answer["chunk_bytes"];
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::int64_t>();
    // A length of 0 would leave the upload loop's offset where it is and the loop would not end; 1
    // keeps it moving.
    return n == 0 ? 1 : n;
  }
  return kDefaultChunk;
}

// The chunk indexes the service says it holds, sorted because upload_file looks them up with a
// binary search. A missing or malformed list comes back empty and odd entries are dropped; the
// cost is that those chunks are sent again.
std::vector<std::int64_t> received_chunks(const json& answer) {
  std::vector<std::int64_t> out;
  if (!answer.is_object() || !answer.contains("received") || !answer["received"].is_array())
    return out;
  for (const auto& v : answer["received"])
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
      out.push_back(v.get<std::int64_t>());
  std::ranges::sort(out);
  return out;
}

// None as well for a database path that is a bare file name, since its parent path is empty and no
// folder can be told from it.
std::optional<fs::path> data_folder(const CloudClient& c) {
  if (!c.database() || c.database()->path.empty()) return std::nullopt;
  auto parent = c.database()->path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace

// Compares plain ASCII ranges, so the locale has no say. Characters such as "/", ".", "?" or "%"
// fail, which keeps the id within a single segment of the path.
bool plain_upload_id(std::string_view id) {
  return id.size() <= 128 && std::ranges::all_of(id, [](char ch) {
           return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                  ch == '_' || ch == '-';
         });
}

std::shared_ptr<CloudClient> CloudClient::from_parts(std::shared_ptr<Database> db,
                                                     std::shared_ptr<Transport> transport,
                                                     std::string base_url, std::string version,
                                                     CredentialSource credential) {
  auto c = std::make_shared<CloudClient>();
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // The request paths begin with "/", so a slash left on the base address would be doubled in the
  // URL.
  c->db_ = std::move(db);
  c->transport_ = std::move(transport);
  c->base_url_ = std::move(base_url);
  c->version_ = std::move(version);
  c->credential_ = std::move(credential);
  return c;
}

std::shared_ptr<CloudClient> CloudClient::with_defaults(std::shared_ptr<Database> db) {
  // With a null transport, configured() is false and request() returns before it would use the
  // transport.
  return from_parts(std::move(db), nullptr, "");
}

// The order of the tests matters: "cloud_paused" gives the fixed text even when the service sent
// its own, while an unlisted code shows the service's text, or the default when that is empty.
std::string user_message(std::string_view code, std::optional<std::string_view> service_text) {
  if (code == "network") return std::string(kNetwork);
  if (code == "bad_chunk" || code == "checksum_mismatch") return std::string(kChunkTangled);
  if (code == "cloud_paused") return std::string(kPaused);
  if (code == "download_damaged") return std::string(kDamaged);
  if (service_text && !service_text->empty()) return std::string(*service_text);
  return std::string(kDefault);
}

std::expected<CloudResponse, CloudError> request(const CloudClient& client, std::string_view method,
                                                 std::string_view path, std::string_view body,
                                                 const HeaderList& extra) {
  // Must come before any use of transport(), which dereferences the pointer that is null in an
  // unconfigured client.
  if (!client.configured()) return std::unexpected(network());
  if (stop::requested()) return std::unexpected(stopped());
  HeaderList headers;
  headers.emplace_back("Authorization", "Bearer " + client.credential().value_or(""));
  // A caller with extra headers names its own content type, as the chunk upload does; adding one
  // here would send two.
  if (!body.empty() && extra.empty()) headers.emplace_back("Content-Type", "application/json");
  headers.insert(headers.end(), extra.begin(), extra.end());
  std::string url = client.base_url();
  url.append(path);
  // The failure text is the HTTP client's own; users get the network message.
  auto got = client.transport().send(std::string(method), url, headers, body);
  // The stop may have broken off the send, so it is asked again before the failure is put down to
  // the network. An answer that did arrive is still used.
  if (!got && stop::requested()) return std::unexpected(stopped());
  if (!got) return std::unexpected(network());
  if (got->status >= 200 && got->status <= 299) return std::move(*got);

  // Parsing without exceptions: a body that is no JSON gives a discarded value, which is not an
  // object, so code and text stay empty and the status decides below.
  auto parsed = json::parse(got->body, nullptr, false);
  std::optional<std::string> code;
  std::optional<std::string> text;
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
    const auto& e = parsed["error"];
    if (e.contains("code") && e["code"].is_string()) code = e["code"].get<std::string>();
    if (e.contains("message_ar") && e["message_ar"].is_string())
      text = e["message_ar"].get<std::string>();
  }
  // Without a code from the service, a 404 becomes "server_error" and a 502 becomes "network", as
  // if the service could not be reached.
  std::string c = code ? *code : (got->status < 500 ? "server_error" : "network");
  std::string message = user_message(c, text ? std::optional<std::string_view>(*text) : std::nullopt);
  return std::unexpected(CloudError{std::move(c), std::move(message), got->status});
}

std::expected<json, CloudError> request_json(const CloudClient& client, std::string_view method,
                                             std::string_view path, const json& body) {
  // Null and an empty object differ: null sends no body and no content type, while json::object()
  // sends "{}".
  std::string text = body.is_null() ? std::string() : body.dump();
  auto got = request(client, method, path, text);
  if (!got) return std::unexpected(std::move(got.error()));
  auto parsed = json::parse(got->body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(network(got->status));
  return parsed;
}

Status ensure_state_row(const CloudClient& client) {
  if (!client.configured() || !client.database()) return {};
  return locked(client, [](Db& db) { return st::ensure_state_row_sql(db); });
}

Result<CloudState> refresh_status(const CloudClient& client) {
  // The stored state is the answer on three paths: an unconfigured client, a recorded failure and
  // a recorded success. Callers therefore can't tell from the result alone that the service was
  // reached.
  auto load = [&] { return locked(client, [](Db& db) { return st::load_state(db); }); };
  if (!client.configured()) return load();
  auto got = request(client, "GET", "/v1/status", "");
  // Text that is no JSON counts as a network failure and is recorded. JSON of the wrong shape
  // passes here and fails at read_status_answer, which leaves the stored state as it was.
  if (got && !json::accept(got->body)) got = std::unexpected(network(got->status));
  if (!got && got.error().code == kStopped) return fail(stop::stopping());
  if (!got) {
    TRY(locked(client, [&](Db& db) { return st::record_error(db, got.error().code, got.error().message); }));
    return load();
  }
  auto answer = routes::read_status_answer(got->body);
  if (!answer) return fail(CoreError::internal(answer.error().text));
  TRY(locked(client, [&](Db& db) { return st::record_status(db, *answer); }));
  return load();
}

// True means a fresh status is due. Any doubt, such as a load that throws or fails, or a time that
// can't be read, counts as due.
bool status_view(const CloudClient& client) {
  Result<CloudState> s = fail(CoreError::internal("no database"));
  try {
    s = locked(client, [](Db& db) { return st::load_state(db); });
  } catch (...) {
    return true;
  }
  if (!s || !s->checked_at) return true;
  auto checked = time::parse_rfc3339(*s->checked_at);
  if (!checked) return true;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(
      client.now().time_since_epoch() - checked->utc.time_since_epoch());
  // 21600 seconds are 6 hours. Parts of a second are dropped first, so 21599.9 is not yet due and
  // 21600 is.
  return age.count() >= 21600;
}

CoreError record_error_and_refresh(const CloudClient& client, const CloudError& e) {
  // Cut short by the stop: nothing about the service to keep.
  if (e.code == kStopped) return stop::stopping();
  try {
    (void)locked(client, [&](Db& db) { return st::record_error(db, e.code, e.message); });
    // With these statuses the service may have changed what the shop is allowed, so the stored
    // state is fetched anew. refresh_status does not call back into this function, so a second
    // refusal can't start a loop. Its result is ignored, and the caller gets the first error's
    // message.
    if (e.status == 403 || e.status == 503) (void)refresh_status(client);
  } catch (...) {
    // Recording is a courtesy: the caller still gets the failure itself.
  }
  return CoreError::conflict(e.message);
}

std::expected<std::string, CloudError> upload_file(const CloudClient& client, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!in || ec) return std::unexpected(local_failure(kLocalMissing));
  // Checked before anything is sent; the kind and creation time it reads go into the start
  // request.
  auto info = backup::verify_file(path);
  if (!info) return std::unexpected(local_failure(kLocalDamaged));

  // One pass for the whole file's hash, one for the chunks: never the
  // whole file in memory.
  Sha256 whole;
  std::string piece(kReadPiece, '\0');
  std::uint64_t seen = 0;
  // The last read comes up short, sets the stream's end and fail bits and so ends the loop, while
  // gcount still gives the tail. A file of 2500000 bytes is read as 1048576, 1048576 and 402848.
  while (in) {
    if (stop::requested()) return std::unexpected(stopped());
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    whole.add(std::string_view(piece.data(), n));
    seen += n;
  }
  // Differs when reading failed midway or the file changed length after it was measured; the hash
  // would then not describe the size announced.
  if (seen != size) return std::unexpected(local_failure(kLocalMissing));
  std::string sha = whole.hex();

  // The service gets the whole file's hash and size before any chunk. A creation time that can't
  // be read is sent as 0 and does not stop the upload.
  json start{{"app_version", client.version()},
             {"created_at", unix_seconds(info->created_at).value_or(0)},
             {"kind", backup::kind_word(info->kind)},
             {"sha256", sha},
             {"size", size}};
  auto answer = request_json(client, "POST", "/v1/uploads", start);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string id;
  if (answer->is_object() && answer->contains("upload_id") && (*answer)["upload_id"].is_string())
    id = (*answer)["upload_id"].get<std::string>();
  // The id goes into our request path: nothing but a plain word.
  if (!plain_upload_id(id)) return std::unexpected(CloudError{"server_error", std::string(kDefault), 0});
  std::int64_t chunk = chunk_length(*answer);
  // A chunk is held in memory while it is sent: no more than an answer may be.
  if (chunk > static_cast<std::int64_t>(kMaxAnswerBytes))
    return std::unexpected(CloudError{"server_error", std::string(kDefault), 0});
  auto held = received_chunks(*answer);

  // The hashing pass left the fail bit set, and seekg would do nothing until it is cleared.
  in.clear();
  std::string buffer;
  std::uint64_t offset = 0;
  for (std::int64_t index = 0; offset < size; ++index) {
    // The last chunk takes what is left: 10000000 bytes in chunks of 4194304 give two full ones
    // and one of 1611392.
    auto len = std::min<std::uint64_t>(static_cast<std::uint64_t>(chunk), size - offset);
    std::uint64_t at = offset;
    // Moved on before the skip below, so a held chunk still takes up its range and the index keeps
    // matching the offset. If the service holds chunk 1 of three, chunks 0 and 2 are sent from
    // their own places.
    offset += len;
    if (std::ranges::binary_search(held, index)) continue;
    stop::hold_point("cloud.chunk");
    // Sized to this chunk exactly, because both the body and its hash are taken from the whole
    // buffer.
    buffer.resize(len);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(buffer.data(), static_cast<std::streamsize>(len));
    if (static_cast<std::uint64_t>(in.gcount()) != len) return std::unexpected(local_failure(kLocalMissing));
    auto sent = request(client, "PUT", "/v1/uploads/" + id + "/chunks/" + std::to_string(index), buffer,
                        {{"Content-Type", "application/octet-stream"}, {"X-Chunk-Sha256", sha256_hex(buffer)}});
    if (!sent) return std::unexpected(std::move(sent.error()));
  }
  // Sent once the loop has passed every chunk; a failed chunk returns earlier, and the upload is
  // not declared complete. The answer must be JSON, but its content is not used.
  auto done = request_json(client, "POST", "/v1/uploads/" + id + "/complete", json::object());
  if (!done) return std::unexpected(std::move(done.error()));
  return sha;
}

Result<UploadOutcome> upload_latest(const CloudClient& client, bool force) {
  if (!client.configured()) return UploadOutcome{UploadResult::NotConfigured, ""};
  // Taken before the backup is picked, so a second caller waits and then chooses with the first
  // one's result already recorded.
  std::lock_guard transfer(client.transfer_lock());
  // The row must exist before the steps below record an error or an upload in it.
  TRY(ensure_state_row(client));
  TRY(bool on, locked(client, [](Db& db) { return st::cloud_backup_enabled(db); }));
  if (!on) return UploadOutcome{UploadResult::Off, std::string(kOff)};
  TRY(auto pending, locked(client, [&](Db& db) { return st::pick_backup_to_upload(db, force, client.now()); }));
  if (!pending) return UploadOutcome{UploadResult::NothingDue, ""};
  auto sent = upload_file(client, pending->path);
  // Cut short by the stop: a failure of the run, not an outcome to show.
  if (!sent && sent.error().code == kStopped) return fail(stop::stopping());
  if (!sent) {
    (void)record_error_and_refresh(client, sent.error());
    return UploadOutcome{sent.error().code, sent.error().message};
  }
  // Recorded before the refresh, whose failure is ignored: the copy has been accepted by then, and
  // a status that can't be fetched must not undo that.
  TRY(locked(client, [&](Db& db) { return st::record_upload_ok(db, pending->finished_at, *sent); }));
  (void)refresh_status(client);
  return UploadOutcome{UploadResult::Uploaded, ""};
}

Result<fs::path> download_snapshot(const CloudClient& client, std::int64_t id) {
  std::lock_guard transfer(client.transfer_lock());
  // The list is renewed first, but a failed request still gives the stored one, so the id may be
  // found in an older list and the failure then shows at the first chunk.
  TRY(auto state, refresh_status(client));
  auto it = std::ranges::find(state.snapshots, id, &Snapshot::id);
  if (it == state.snapshots.end()) return fail(CoreError::not_found(std::string(kNoSuchCopy)));
  const Snapshot snap = *it;
  auto data = data_folder(client);
  if (!data) return fail(CoreError::internal("no data folder"));
  TRY(auto tmp, backup::temp_folder(*data));

  auto damaged = [] { return CoreError::conflict(std::string(kDamaged)); };
  // The service's numbers size nothing here: a copy beyond what the program
  // takes in, or more than its chunks can hold, is damaged before a byte.
  if (snap.size < 0 || snap.size > kMaxCopyBytes || snap.chunks < 0 ||
      (snap.chunks == 0 && snap.size != 0) ||
      (snap.chunks > 0 && snap.size / snap.chunks >= static_cast<std::int64_t>(kMaxAnswerBytes)))
    return fail(damaged());

  fs::path target = tmp / ("cloud-" + std::to_string(id) + ".vorlx");
  // Written under another name and renamed at the end, so a download broken off midway does not
  // leave a file that looks finished.
  fs::path partial = target;
  partial += ".partial";
  auto out = std::make_unique<std::ofstream>(partial, std::ios::binary | std::ios::trunc);
  if (!*out) return fail(backup::internal_from_io(std::make_error_code(std::errc::io_error)));
  // Closes the stream before removing the file, since some systems refuse to delete an open one.
  // Failures inside the loop and the final check go through here.
  auto drop = [&] {
    out.reset();
    std::error_code ignore;
    fs::remove(partial, ignore);
  };
  Sha256 whole;
  std::int64_t got_bytes = 0;
  for (std::int64_t index = 0; index < snap.chunks; ++index) {
    stop::hold_point("cloud.chunk");
    auto got = request(client, "GET",
                       "/v1/snapshots/" + std::to_string(id) + "/chunks/" + std::to_string(index), "");
    if (!got) {
      drop();
      return fail(record_error_and_refresh(client, got.error()));
    }
    // A missing hash is treated like a wrong one. Neither is recorded as a service error, unlike
    // the failed request above.
    if (!got->chunk_sha256 || *got->chunk_sha256 != sha256_hex(got->body)) {
      drop();
      return fail(damaged());
    }
    got_bytes += static_cast<std::int64_t>(got->body.size());
    // Tested before the write, so the partial file does not grow beyond the size the service
    // listed.
    if (got_bytes > snap.size) {
      drop();
      return fail(damaged());
    }
    whole.add(got->body);
    out->write(got->body.data(), static_cast<std::streamsize>(got->body.size()));
    if (!*out) {
      drop();
      return fail(CoreError::internal("write failed: " + backup::path_text(partial)));
    }
  }
  // Chunk hashes alone would let chunks through in the wrong order or with one too few; the total
  // and the whole hash catch that. The hash is compared as text, in lower-case hex.
  if (got_bytes != snap.size || whole.hex() != snap.sha256) {
    drop();
    return fail(damaged());
  }
  // Buffered bytes may fail to reach the disk only now, so the stream is flushed and its state
  // read before it is closed for the rename.
  out->flush();
  bool written = static_cast<bool>(*out);
  out.reset();
  std::error_code ec;
  if (written) fs::rename(partial, target, ec);
  if (!written || ec) {
    fs::remove(partial, ec);
    return fail(CoreError::internal("write failed: " + backup::path_text(target)));
  }
  return target;
}

CoreError folder_write_error(const std::error_code& e) {
  return CoreError::conflict("مش قادرين نكتب في فولدر النسخ (" + e.message() + ").");
}

Result<std::string> download_to_folder(const CloudClient& client, std::int64_t id) {
  // The transfer lock is taken and released inside this call. Holding it here as well would block
  // for good, because std::mutex can't be locked twice by one thread.
  TRY(auto tmp_file, download_snapshot(client, id));
  auto data = data_folder(client);
  if (!data) return fail(CoreError::internal("no data folder"));
  TRY(auto folder, locked(client, [&](Db& db) { return backup::resolve_folder(db, *data); }));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder_write_error(ec));
  // Confirms that the file reads as a backup, beyond matching its hashes, and gives the creation
  // time for the name.
  TRY(auto info, backup::verify_file(tmp_file));
  // The current time stands in when the backup's own can't be read.
  time::Instant made = std::chrono::floor<std::chrono::milliseconds>(time::now_utc());
  if (auto t = time::parse_rfc3339(info.created_at))
    made = std::chrono::floor<std::chrono::milliseconds>(t->utc);
  // The name shows Cairo's wall clock, not UTC, cut to whole seconds.
  auto local = std::chrono::floor<std::chrono::seconds>(time::to_cairo(made).local);
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{local - day};
  char stamp[64];
  // Fixed widths with leading zeros make the names sort by time: 9:05:03 becomes 090503.
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02lld%02lld%02lld", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()),
                static_cast<long long>(hms.hours().count()),
                static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  std::string name = "tarvo-zemil-" + std::string(stamp) + "-cloud-" + std::to_string(id) + ".vorlx";
  // The same copy downloaded again gets the same name and replaces the earlier file. Copying also
  // works when the backup folder is on another drive, where a rename would fail.
  fs::copy_file(tmp_file, folder / name, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(folder_write_error(ec));
  // The backup is in place by now, so a temporary file that can't be removed does not turn the
  // result into a failure.
  fs::remove(tmp_file, ec);
  return name;
}

}  // namespace tarvo::api::cloud
