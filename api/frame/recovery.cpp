/*
 * Serves recovery mode over HTTP on the loopback address: a listing of backups, an upload, a
 * restore, a restart and the front end's pages. Requests pass head before routing, which refuses
 * on the request line and headers alone; dispatch then picks the handler, and tail adds the
 * cross-origin headers on the way out. Uploads and restores take turns on one mutex, which also
 * guards the pending uploads. The caller binds first, then calls serve, which blocks until stop.
 */
#include "api/frame/recovery.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/frame/auth.h"
#include "api/frame/error.h"
#include "api/frame/input.h"
#include "api/frame/lib.h"
#include "api/frame/routes.h"
#include "core/backup/folders.h"
#include "core/backup/uploads.h"

namespace tarvo::api::recovery {

namespace {

using nlohmann::json;

constexpr std::size_t kUploadLimit = 2147483648ull;
// A restore body is held whole in memory, so it gets 2 MiB (2097152 bytes) against the 2 GiB of
// the streamed upload.
constexpr std::size_t kRestoreLimit = 2 * 1024 * 1024;

// Splits a path on both kinds of slash and drops empty parts, so doubled and trailing separators
// do not count. A leading separator is kept as a first part "/", which no ordinary part can equal:
// "/a//b/" gives "/", "a", "b", while "a/b" gives "a", "b". Dots and letter case stay as they are.
std::vector<std::string> components(const std::string& p) {
  std::vector<std::string> out;
  std::string cur;
  bool rooted = !p.empty() && (p[0] == '/' || p[0] == '\\');
  for (char c : p) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  if (rooted) out.insert(out.begin(), "/");
  return out;
}


std::string shown(const std::filesystem::path& p) { return p.string(); }

}  // namespace

json info_json(const BackupFileInfo& i) {
  json counts = json::object();
  for (const auto& [t, n] : i.counts) counts[t] = n;
  return json{{"file_name", i.file_name},   {"size", i.size},
              {"created_at", i.created_at}, {"kind", backup::kind_word(i.kind)},
              {"shop_name", i.shop_name},   {"schema_version", i.schema_version},
              {"app_version", i.app_version}, {"counts", std::move(counts)}};
}

// The same fields as info_json, which sorts its keys by name; ordered_json keeps the order written
// here, and the restore answer goes out that way.
nlohmann::ordered_json info_direct(const BackupFileInfo& i) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [t, n] : i.counts) counts[t] = n;
  return nlohmann::ordered_json{{"file_name", i.file_name},
                                {"size", i.size},
                                {"created_at", i.created_at},
                                {"kind", backup::kind_word(i.kind)},
                                {"shop_name", i.shop_name},
                                {"schema_version", i.schema_version},
                                {"app_version", i.app_version},
                                {"counts", std::move(counts)}};
}

namespace {

// The restore of recovery mode: the folder, and beside it the keys of the
// backup routes' restore body. Only an object: what is not "folder" is set
// aside and read as that body.
struct RestoreChoice {
  // If both this and upload are sent, choose takes the upload and ignores this and the folder.
  std::optional<std::string> file_name;
  std::optional<std::string> upload;
  Secret secret;
};
struct RestoreInput {
  std::optional<std::string> folder;
  RestoreChoice pick;
};
const input::EnumDesc kSecretKind{"SecretKind", {"password", "recovery_code"}};
const input::RecordDesc kSecret{"Secret",
                                {input::field<&Secret::kind>("kind", input::required, kSecretKind),
                                 input::field<&Secret::value>("value", input::required)},
                                "adjacently tagged enum Secret"};
const input::RecordDesc kRestoreChoice{
    "RestoreInput",
    {input::field<&RestoreChoice::file_name>("file_name", input::defaulted),
     input::field<&RestoreChoice::upload>("upload", input::defaulted),
     input::field<&RestoreChoice::secret>("secret", input::required, kSecret)}};
const input::RecordDesc kRestore{
    "RecoveryRestore",
    {input::field<&RestoreInput::folder>("folder", input::defaulted),
     input::flatten<&RestoreInput::pick>(kRestoreChoice)}};

std::optional<std::string_view> first_header(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

void answer_error(httplib::Response& res, const ApiError& e) {
  res.status = e.status;
  res.set_content(error::body_json(e), "application/json");
}

void answer_json(httplib::Response& res, const std::string& body) {
  res.status = 200;
  res.set_content(body, "application/json");
}

}  // namespace

// Compares by parts, so "C:\shop\" and "C:/shop" are the same folder: both split into "C:" and
// "shop". Nothing is looked up on disk.
bool same_folder(const std::string& a, const std::string& b) { return components(a) == components(b); }

struct Server::Impl {
  httplib::Server http;
  // Set by serve before listening starts and only read by the handlers after that, so it has no
  // lock.
  RecoveryState state;
  std::vector<std::string> cors_origins;
  std::mutex work;  // one restore or upload at a time
  backup::PendingUploads pending;  // one user: each upload replaces the last
  int port = -1;

  static bool known_path(const std::string& p) {
    return p == "/api/recovery" || p == "/api/recovery/upload" || p == "/api/recovery/restore" ||
           p == "/api/recovery/restart";
  }
  // Paths of the front end's files: everything outside /api.
  static bool is_page_path(const std::string& p) {
    return p != "/api" && !p.starts_with("/api/");
  }
  static const char* method_of(const std::string& p) {
    return p == "/api/recovery" ? "GET" : "POST";
  }

  // Runs before routing and before the body is read. Handled ends the request with the answer set
  // here, Unhandled lets it go on to dispatch. Refusals close the connection, because an unread
  // body would otherwise be taken for the start of the next request on it.
  httplib::Server::HandlerResponse head(const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](const ApiError& e) {
      answer_error(res, e);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (auto bad = guard::check(*state.guard, first_header(req, "Host"), first_header(req, "Origin"),
                                false)) {
      // A mark for tail, which removes it and adds no cross-origin headers to this answer.
      res.set_header("X-Tarvo-Guard", "1");
      return refuse(*bad);
    }
    // Two lengths that differ leave the body's end to a guess.
    auto [cl_from, cl_to] = req.headers.equal_range("Content-Length");
    for (auto it = cl_from; it != cl_to; ++it)
      if (it->second != cl_from->second) {
        res.status = 400;
        res.set_content("Bad request: the Content-Length headers differ", "text/plain; charset=utf-8");
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
    auto origin = first_header(req, "Origin");
    // A browser sends this preflight without the token, so it is answered before the token check;
    // tail adds the allowed origin.
    if (req.method == "OPTIONS" && origin && req.has_header("Access-Control-Request-Method")) {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET,POST");
      res.set_header("Access-Control-Allow-Headers", "authorization,content-type");
      res.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (is_page_path(req.path)) {
      if (req.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
      res.status = 405;
      res.set_header("Allow", "GET");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!known_path(req.path)) {
      res.status = 404;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != method_of(req.path)) {
      res.status = 405;
      res.set_header("Allow", method_of(req.path));
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only the token of this run passes, before anything of the body.
    auto token = auth::bearer_token(first_header(req, "Authorization"));
    if (!token || !auth::tokens_equal(*token, state.token)) return refuse(error::unauthorized());
    std::size_t limit = req.path == "/api/recovery/upload" ? kUploadLimit : kRestoreLimit;
    // The limit below is checked against a declared length, which a chunked body does not have, so
    // it is answered with 411.
    if (auto te = first_header(req, "Transfer-Encoding"); te && !te->empty()) {
      res.status = 411;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (auto cl = first_header(req, "Content-Length")) {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
      // The whole value must be digits that fit 64 bits and stay within the limit. For a restore
      // 2097152 passes and 2097153 does not; "12x" stops at the x, and an empty value or "-1" does
      // not parse, so these get 413 too.
      if (ec != std::errc() || p != cl->data() + cl->size() || n > limit) {
        res.status = 413;
        res.set_content("Failed to buffer the request body: length limit exceeded",
                        "text/plain; charset=utf-8");
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Runs on answers from head as well as from the handlers. The origin is echoed only on an exact
  // match with a listed one, while Vary is set even without a match, so that caches keep answers
  // apart by origin. A preflight keeps its own longer Vary.
  void tail(const httplib::Request& req, httplib::Response& res) {
    if (res.has_header("X-Tarvo-Guard")) {
      res.headers.erase("X-Tarvo-Guard");
      return;
    }
    auto origin = first_header(req, "Origin");
    if (!origin) return;
    for (const auto& o : cors_origins)
      if (o == *origin) res.set_header("Access-Control-Allow-Origin", o);
    if (!res.has_header("Vary")) res.set_header("Vary", "origin");
  }

  // Reads the remembered folders and scans them afresh on each call. Without a scan hook the
  // folders are still listed, with no backups.
  void status(httplib::Response& res) {
    auto folders = backup::read_remembered_folder(state.data_folder);
    json backups = json::array();
    json folder_list = json::array();
    for (const auto& f : folders) {
      folder_list.push_back(shown(f));
      if (!state.backups.scan_folder) continue;
      for (const auto& [path, info] : state.backups.scan_folder(f)) {
        json entry = info_json(info);
        entry["folder"] = path.has_parent_path() ? shown(path.parent_path()) : std::string();
        backups.push_back(std::move(entry));
      }
    }
    json out = {{"backups", std::move(backups)},
                {"data_folder", shown(state.data_folder)},
                {"folders", std::move(folder_list)},
                {"problem", state.problem}};
    // Paths may hold bytes that are not UTF-8; replace writes a substitute character where dump
    // would otherwise throw.
    answer_json(res, out.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // `reader` streams the body; without one (an empty body) it was read.
  void upload(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
    if (!state.backups.store_upload) {
      if (reader) res.set_header("Connection", "close");
      return answer_error(res, error::not_implemented());
    }
    std::lock_guard l(work);
    auto place = pending.reserve(state.data_folder, 0, false);
    if (!place) {
      if (reader) res.set_header("Connection", "close");
      return answer_error(res, error::from_core(place.error()));
    }
    auto r = state.backups.store_upload(state.data_folder, [&](const backup::UploadWriter& write) {
      // An empty body counts as written without calling write. Otherwise a false from write stops
      // the reader, and the store sees the failure.
      if (!reader) return req.body.empty() || write(req.body);
      return (*reader)([&](const char* data, std::size_t n) { return write({data, n}); });
    });
    if (!r) {
      pending.release(*place);
      return answer_error(res, error::from_core(r.error()));
    }
    pending.stored(*place, r->first);
    json out = {{"info", info_json(r->second)}, {"upload", r->first}};
    answer_json(res, out.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // Turns the choice into a file: an upload by its id, otherwise a name within a remembered
  // folder. The path is built on the remembered folder, not on the text sent. An absent folder is
  // read as empty text, which has no parts and so matches no folder that has some.
  Result<std::filesystem::path> choose(const RestoreInput& body) {
    const RestoreChoice& in = body.pick;
    if (in.upload) return backup::uploaded_file_path(state.data_folder, *in.upload);
    if (!in.file_name)
      return fail(error_validation_file());
    std::string folder = body.folder.value_or("");
    std::optional<std::filesystem::path> chosen;
    for (const auto& f : backup::read_remembered_folder(state.data_folder))
      if (same_folder(f.string(), folder)) chosen = f;
    if (!chosen) return fail(CoreError::not_found("الفولدر ده مش من فولدرات النسخ."));
    std::error_code ec;
    auto file = *chosen / *in.file_name;
    // The name is tested first, so one refused there never reaches the file system. With the error
    // code, a failing lookup counts as no file instead of throwing.
    if (!backup::bare_backup_name(*in.file_name) || !std::filesystem::is_regular_file(file, ec))
      return fail(CoreError::not_found("النسخة دي مش موجودة."));
    return file;
  }
  static CoreError error_validation_file() {
    return tarvo::error::validation_field_str("file", "اختار النسخة اللي عايز تسترجعها.");
  }

  // The body is parsed before the lock is taken, so a malformed one is refused without waiting for
  // a running upload or restore.
  void restore(const httplib::Request& req, httplib::Response& res) {
    auto in = input::body<RestoreInput>(kRestore, first_header(req, "Content-Type").value_or(""),
                                        req.body);
    if (!in) {
      res.status = in.error().status;
      res.set_content(in.error().text, "text/plain; charset=utf-8");
      return;
    }
    std::lock_guard l(work);
    auto file = choose(*in);
    if (!file) return answer_error(res, error::from_core(file.error()));
    if (!state.backups.restore) return answer_error(res, error::not_implemented());
    pending.sweep(state.data_folder);
    if (in->pick.upload) pending.used(file->stem().string().substr(7));  // "upload-<id>"
    auto r = state.backups.restore(state.data_folder, *file, in->pick.secret);
    // A failed restore leaves here, before the upload's file is removed and its entry forgotten.
    if (!r) return answer_error(res, error::from_core(r.error()));
    if (in->pick.upload) {
      std::error_code ec;
      std::filesystem::remove(*file, ec);  // a leftover upload harms nothing
      pending.forget(file->stem().string().substr(7));
    }
    answer_json(res, info_direct(*r).dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace));
  }

  // The hook runs on a detached thread after 300 ms, which gives this answer time to go out first.
  // The thread holds a copy of the hook and not this object, which may be gone by then. With no
  // hook set the answer is the same.
  void restart(httplib::Response& res) {
    auto hook = state.restart;
    std::thread([hook] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (hook) hook();
    }).detach();
    answer_json(res, R"({"ok":true})");
  }

  // As the shop's server answers them: hashed files cached for good, a
  // missing one never answered with the page, every other path the page.
  void page(const httplib::Request& req, httplib::Response& res) {
    const bool brotli_ok = routes::accepts_brotli(first_header(req, "Accept-Encoding").value_or(""));
    auto f = state.pages ? routes::front_end_file(*state.pages, req.path, brotli_ok) : std::nullopt;
    if (!f) {
      res.status = 404;
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Cache-Control", "no-store");
      return;
    }
    res.status = 200;
    for (const auto& [k, v] : f->headers) res.set_header(k, v);
    // The file goes out as it is stored: httplib's own compression stays off.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    const std::string type =
        guard::is_header_text(f->file.media_type) ? f->file.media_type : "application/octet-stream";
    if (!f->file.stored.empty()) res.set_content(f->file.stored.data(), f->file.stored.size(), type);
    else res.set_content(std::move(f->file.bytes), type);
  }

  // An exception that a handler lets out becomes the internal error answer here. reader is set
  // only by the streaming upload route and is null otherwise.
  void dispatch(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader = nullptr) {
    try {
      if (is_page_path(req.path)) return page(req, res);
      if (req.path == "/api/recovery") return status(res);
      if (req.path == "/api/recovery/upload") return upload(req, res, reader);
      if (req.path == "/api/recovery/restore") return restore(req, res);
      if (req.path == "/api/recovery/restart") return restart(res);
      res.status = 404;
    } catch (...) {
      answer_error(res, error::internal());
    }
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  auto& h = impl_->http;
  h.new_task_queue = [] { return new httplib::ThreadPool(4); };
  h.set_payload_max_length(kUploadLimit);
  h.set_tcp_nodelay(true);
  h.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return impl_->head(req, res); });
  h.set_post_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { impl_->tail(req, res); });
  h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer_error(res, error::internal());
  });
  auto d = [this](const httplib::Request& req, httplib::Response& res) { impl_->dispatch(req, res); };
  // The upload's body streams to disk: httplib hands a content reader to
  // this handler before it reads the body, after the token check.
  h.Post("/api/recovery/upload", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    impl_->dispatch(req, res, &reader);
  });
  h.Get(".*", d);
  // httplib picks the streaming handler only for a request with a body, so an upload without one
  // arrives here with a null reader.
  h.Post(".*", d);
}

Server::~Server() { stop(); }

// The system picks a free port; the result is that port, or -1 when binding fails. It must come
// before serve, which listens on the socket bound here.
int Server::bind_loopback() {
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  return impl_->port;
}

// Blocks until the server stops. The guard in state must be set, as it is dereferenced here and in
// head.
bool Server::serve(RecoveryState state) {
  impl_->state = std::move(state);
  for (const auto& o : impl_->state.guard->allowed_origins) {
    bool valid = true;
    for (unsigned char c : o) valid &= !((c < 0x20 && c != '\t') || c == 0x7f);
    // An origin with a control character other than tab, or the bare "*", is left out of the list
    // tail echoes from.
    if (valid && o != "*") impl_->cors_origins.push_back(o);
  }
  return impl_->http.listen_after_bind();
}

// Does nothing unless the server is running, so the destructor can call it again after an explicit
// stop.
void Server::stop() {
  if (impl_->http.is_running()) impl_->http.stop();
}

// Polls each millisecond, so it has to run on another thread than serve, and it does not return if
// serve never starts listening.
void Server::wait_until_ready() const {
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace tarvo::api::recovery
