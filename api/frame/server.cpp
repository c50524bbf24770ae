#include "api/frame/server.h"

#include <malloc.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cctype>
#include <functional>
#include <mutex>

#include <httplib.h>

#include "api/frame/connections.h"
#include "api/frame/idempotency.h"
#include "api/frame/redact.h"
#include "core/base/stop.h"
#include "core/store/cache_only.h"
#include "core/store/idempotency.h"
#include "core/store/lock_report.h"
#include "core/store/replace.h"
#include "core/store/till_first.h"
#include "core/store/wal_writes.h"

namespace tarvo::api {

namespace {

constexpr const char* kTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr const char* kTwoLengths = "Bad request: the Content-Length headers differ";

std::optional<std::string_view> first_header(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The codings of an Accept-Encoding value without Brotli. httplib takes
// Brotli wherever "br" shows in the value, so no item holding it stays.
std::string without_brotli(std::string_view accept) {
  std::string out;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string item(accept.substr(0, comma));
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    std::string lower = item;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.find("br") != std::string::npos) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The answer's body is moved into the response: httplib's set_content
// copies it, megabytes for a workbook.
void write(httplib::Response& res, Reply&& r) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (!r.fixed_body.empty()) {
    res.set_content(r.fixed_body.data(), r.fixed_body.size(), r.content_type);
    return;
  }
  if (r.body.empty() && r.content_type.empty()) return;
  res.set_content(std::string(), r.content_type);
  res.body = std::move(r.body);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// What the head of a request decided, for the handler that follows on the
// same thread.
struct Pending {
  const httplib::Request* req = nullptr;
  Router::Match match;
  std::optional<auth::SessionUser> session;
  std::optional<auth::DeviceAuth> device;
  bool guard_refused = false;
};
thread_local Pending t_pending;

constexpr std::size_t kDefaultLimit = 2 * 1024 * 1024;

// Two lengths that differ leave the body's end to a guess (a smuggled
// request behind it); the same value twice is one length.
bool lengths_differ(const httplib::Request& req) {
  auto [from, to] = req.headers.equal_range("Content-Length");
  for (auto it = from; it != to; ++it)
    if (it->second != from->second) return true;
  return false;
}

bool too_long(const httplib::Request& req, std::size_t limit) {
  auto cl = first_header(req, "Content-Length");
  if (!cl) return false;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
  return ec != std::errc() || p != cl->data() + cl->size() || n > limit;
}

// The regular expression of a route's path: literal segments escaped, a
// capture one segment. The segments of "/api/x" are "", "api" and "x", so
// they are joined by "/" (a "/" before each made "//api/x", which matched
// no request and left every streamed body to be read whole).
std::string path_regex(const std::vector<std::string>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& seg = segments[i];
    if (i > 0) out += '/';
    if (seg.starts_with('{')) {
      out += "[^/]+";
      continue;
    }
    for (char ch : seg) {
      if (std::string_view(R"(\^$.|?*+()[]{})").find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out.empty() ? "/" : out;
}

// The answer of a request the program's stop came upon: refused before it
// ran, or cut short at a step of its work (rolled back, nothing kept).
Reply stopping_reply() {
  Reply r(ApiError{503, ErrorBody{"stopping", std::string(stop::kStopping), {}}});
  r.headers.emplace_back("Connection", "close");
  return r;
}

// The holder of what a request without a route holds and syncs (its key's
// lookup).
const std::string kUnrouted = "a request without a route";

bool is_write(const std::string& m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

}  // namespace

struct Server::Impl {
  connections::Http http;
  connections::Listener listener;
  AppState state;
  Router router;
  std::vector<std::string> cors_origins;

  const Route* route_of(const Router::Match& m) const {
    return m.route ? m.route : (m.allowed.empty() ? router.fallback_route() : nullptr);
  }

  // Guard, preflight, body limit and caller, before the body is read. Every
  // refusal closes the connection: the unread body is still on the socket.
  httplib::Server::HandlerResponse head(const httplib::Request& req, httplib::Response& res) {
    t_pending = Pending{};
    t_pending.req = &req;
    // A request with neither a length nor a transfer coding has no body.
    connections::head_read(connections::current(), !req.has_header("Content-Length") &&
                                                       !req.has_header("Transfer-Encoding"));
    auto refuse = [&](Reply r) {
      write(res, std::move(r));
      res.set_header("Connection", "close");
      connections::close_after(connections::current());
      return httplib::Server::HandlerResponse::Handled;
    };
    if (auto bad = guard::check(*state.guard, first_header(req, "Host"),
                                first_header(req, "Origin"), true)) {
      t_pending.guard_refused = true;
      return refuse(Reply(*bad));
    }
    if (lengths_differ(req)) return refuse(Reply(400, "text/plain; charset=utf-8", kTwoLengths));
    // No new request once the program stops (a kept-alive connection's next one).
    if (stop::requested()) return refuse(stopping_reply());
    auto origin = first_header(req, "Origin");
    if (req.method == "OPTIONS" && origin && req.has_header("Access-Control-Request-Method")) {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE");
      res.set_header("Access-Control-Allow-Headers", "authorization,content-type,idempotency-key");
      res.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
      return httplib::Server::HandlerResponse::Handled;
    }
    t_pending.match = router.find(req.method, req.path);
    const Route* route = route_of(t_pending.match);
    // The caller's checks hold the mutex and sync for the route too.
    db::Holder holder(route ? route->pattern : kUnrouted);
    const std::size_t limit = route ? route->options.body_limit : kDefaultLimit;
    if (!route) {
      if (too_long(req, limit)) return refuse(Reply(413, "text/plain; charset=utf-8", kTooLarge));
      return httplib::Server::HandlerResponse::Unhandled;
    }

    // The caller first: a stranger learns nothing, not even a body limit.
    auto authz = first_header(req, "Authorization");
    if (route->options.caller == Caller::Session) {
      auto u = auth::session_user(state, authz);
      if (!u) return refuse(Reply(u.error()));
      if (route->options.rights) {
        std::optional<Status> allowed;
        if (!state.with_reader([&](Db& db) { allowed.emplace(route->options.rights(db, *u)); }) || !allowed)
          return refuse(Reply(error::internal()));
        if (!*allowed) return refuse(Reply(error::from_core(allowed->error())));
      }
      t_pending.session = std::move(*u);
    } else if (route->options.caller == Caller::Device) {
      auto d = auth::device_auth(state, authz, req.remote_addr);
      if (!d) return refuse(Reply(d.error()));
      t_pending.device = std::move(*d);
    }
    bool under_api = req.path == "/api" || req.path.starts_with("/api/");
    if (under_api) {
      // A chunked or compressed body would slip past the length check and
      // be inflated in memory; the front end never sends either.
      if (auto te = first_header(req, "Transfer-Encoding"); te && !te->empty())
        return refuse(Reply(411, "text/plain; charset=utf-8", "Length Required"));
      if (auto ce = first_header(req, "Content-Encoding");
          ce && !guard::equal_ignoring_ascii_case(*ce, "identity"))
        return refuse(Reply(415, "text/plain; charset=utf-8", "Unsupported Content-Encoding"));
    }
    if (too_long(req, limit)) return refuse(Reply(413, "text/plain; charset=utf-8", kTooLarge));
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Actual requests from the window's own origins may read the answer.
  void tail(const httplib::Request& req, httplib::Response& res) {
    bool refused = t_pending.req == &req && t_pending.guard_refused;
    t_pending = Pending{};
    if (refused) return;
    auto origin = first_header(req, "Origin");
    if (!origin || res.has_header("Access-Control-Allow-Origin")) return;
    for (const auto& o : cors_origins) {
      if (o == *origin) {
        res.set_header("Access-Control-Allow-Origin", o);
        break;
      }
    }
    if (!res.has_header("Vary")) res.set_header("Vary", "origin");
  }

  Reply call(const Route& route, Ctx& c) {
    try {
      return route.handler(c);
    } catch (const std::exception& e) {
      spdlog::error("handler fault: {} {}: {}", c.method(), c.path(), e.what());
    } catch (...) {
      spdlog::error("handler fault: {} {}", c.method(), c.path());
    }
    return Reply(error::internal());
  }

  // The keyed road of a write with an idempotency key and a bearer token.
  // It comes before routing: a key reused on a path or method without a
  // route is still the same key reused.
  // Whether the keyed road will keep the answer of this route's request
  // (when it succeeds): then the answer's commits are synced with it.
  static bool keeps_answer(const Route& route, const httplib::Request& req) {
    auto bearer = auth::bearer_token(first_header(req, "Authorization"));
    return idempotency::clean_key(first_header(req, "Idempotency-Key")) && bearer && !bearer->empty() &&
           is_write(req.method) && !route.options.secret && !route.options.streamed &&
           !route.options.open_invoice_edit && !tarvo::idempotency::carries_secret(req.method, req.path);
  }

  // The sender a kept answer is bound to: a session's user and device (the
  // main device has no row), the main device's own token, else the token
  // itself (a paired device's, which a start keeps). Never a session's
  // token: none outlives a start, and a page whose answer a restart cut off
  // sends the write again after it, signed in anew.
  std::string sender_scope(std::string_view authz, const std::string& bearer) const {
    if (auto s = auth::peek_sender(*state.auth, bearer))
      return "user " + std::to_string(s->user_id) +
             (s->device_id ? " on device " + std::to_string(*s->device_id) : " on the main device");
    if (auth::find_device_token(*state.auth, bearer)) return "the main device";
    return sha256_hex(authz);
  }

  // `synced_by_store`: the handler committed lazily, counting on the
  // store's commit to sync the WAL; without one it is synced here.
  // `ahead`: the route's look-ups for the write to come (probe_ahead).
  Reply keyed(const Route* route, const std::function<Reply()>& answer,
              const httplib::Request& req, bool synced_by_store = false,
              const std::function<std::function<db::Probe(Db&)>()>& ahead = {}) {
    auto authz = first_header(req, "Authorization");
    auto key = idempotency::clean_key(first_header(req, "Idempotency-Key"));
    auto bearer = auth::bearer_token(authz);
    if (!key || !bearer || bearer->empty() || !is_write(req.method)) return answer();
    const std::string scope = sender_scope(*authz, *bearer);
    // The key is bound to the operation and to the body it first came
    // with: the same key for another amount or party is refused.
    const std::string bound = req.path + "#" + sha256_hex(req.body);
    auto lock = state.key_locks->key_lock(scope + ":" + *key);
    std::lock_guard hold(*lock);

    // While the disk was slow lately the key's place in its index first,
    // off the mutex: after a start its cold leaf, read under the mutex by
    // the look-up below, held every till behind a till's scan for half a
    // second. The claim's entry goes in the same leaf, and where that is
    // full its split reads the leaves beside it: those too. A till's keys
    // land one after another in one place: the WAL's copy of that leaf
    // fills in a few stores while the file's still has room, and its split
    // read two cold leaves under the mutex. So while the working set comes
    // in after a start (once it is in, it keeps the index), where the key's
    // look-up finds its leaf at once (written lately: its WAL copy may be
    // full), the leaf is taken as full; the first look-up there after a
    // start, cold, judges it by the file's copy and adds no wait to a
    // request already waiting a level a try. Once the siblings are in the
    // system's cache (or kept) this reads nothing.
    // The route's own look-ups go in the same tries: the handler's then
    // find their pages in the cache at once.
    if (db::slow_lately() && state.cache_only_reads_work()) {
      bool cold = false;
      const auto also = ahead ? ahead() : std::function<db::Probe(Db&)>();
      state.probe_off_the_mutex([&](Db& db) {
        db::Probe probe;
        (void)probe.look([&] { return tarvo::idempotency::lookup(db, scope, *key); });
        cold = cold || probe.missed();
        (void)probe.split(db, db::NewEntry(&tarvo::idempotency::kByKey, std::vector<db::FirstKey>{scope, *key}),
                          /*as_full=*/!cold && db::reading_till_parts());
        // The answer's row goes at the table's end: a few hundred stores
        // fill the page above its last leaf, whose split then reads the two
        // before it (90 ms under the mutex, on the old disk, each time).
        probe.end_split(db, std::string(tarvo::idempotency::kByKey.table));
        if (also) probe.add(also(db));
        return probe;
      });
    }
    std::optional<Result<std::optional<tarvo::idempotency::StoredResponse>>> found;
    Db* shared = nullptr;
    if (!state.with_db([&](Db& db) {
          shared = &db;
          found.emplace(tarvo::idempotency::lookup(db, scope, *key));
        }) ||
        !found)
      return Reply(error::internal());
    if (!*found) return Reply(error::from_core(found->error()));
    if (const auto& stored = **found) {
      if (stored->method != req.method || stored->path != bound)
        return Reply(error::conflict(std::string(tarvo::idempotency::kKeyReused)));
      if (stored->status == 0) return Reply(error::conflict(kDoneBefore));
      Reply r(idempotency::replay_status(stored->status), "application/json",
              std::string(stored->body.begin(), stored->body.end()));
      r.headers.emplace_back("idempotent-replay", "true");
      return r;
    }

    // The key is taken in the handler's own commit: a kill before the
    // answer is stored leaves the write and its key together, and the
    // write sent again is answered done instead of running twice. What
    // the handler commits and then refuses keeps the key too: it did
    // commit.
    const bool claimable = route && shared && !route->options.secret &&
                           !tarvo::idempotency::carries_secret(req.method, req.path);
    Reply out = [&] {
      if (!claimable) return answer();
      JoinCommit claim(*shared, [&](Db& db) {
        return tarvo::idempotency::claim(db, scope, *key, req.method, bound);
      });
      return answer();
    }();
    db::kill_point("keyed.answered");
    // A refusal or a fault: whatever the handler committed still reaches
    // the disk before the answer. A sync that fails leaves the write's
    // success unsure: the answer is the failure.
    // The sync runs off the mutex: the handler's commits are made, so a
    // ticket taken now is after them.
    auto sync_alone = [&]() -> std::optional<Reply> {
      if (!synced_by_store) return std::nullopt;
      if (auto synced = [] {
            db::SyncWait wait;
            return db::sync_through(db::commits_ticket());
          }();
          !synced) {
        spdlog::error("could not sync the WAL before an answer: {}", tarvo::error::diagnostic(synced.error()));
        return Reply(error::from_core(synced.error()));
      }
      return std::nullopt;
    };
    if (!route || out.status < 200 || out.status > 299 || route->options.secret ||
        tarvo::idempotency::carries_secret(req.method, req.path)) {
      if (auto failed = sync_alone(); failed && out.status >= 200 && out.status <= 299) return std::move(*failed);
      return out;
    }
    // An answer too big to keep is still given; a retry then learns that the
    // work was done instead of doing it again.
    tarvo::idempotency::StoredResponse keep{req.method, bound, {}, 0};
    if (out.body.size() <= idempotency::kMaxStoredBody) {
      keep.status = static_cast<std::uint16_t>(out.status);
      keep.body.assign(out.body.begin(), out.body.end());
    }
    std::optional<Status> stored;
    std::uint64_t ticket = 0;
    // While the disk is slow, the day-old answers the purge deletes are
    // read off the mutex first (an idle reader or none), a few a store: a
    // day of them, cold after a start, took minutes of the disk. Where the
    // system's cache alone can be read, the deletes go apart from the
    // store and only from what it holds, so that none waits on the disk
    // under the mutex: what another till's store took first, or what left
    // the cache, waits for a later store.
    const bool slow = db::slow_lately();
    const bool cache_only = slow && state.cache_only_reads_work();
    if (slow)
      (void)state.with_idle_reader([&](Db& db) {
        (void)tarvo::idempotency::read_ahead_purge(db, cache_only ? tarvo::idempotency::kPurgedWhileSlow
                                                                  : tarvo::idempotency::kPurgedPerStore);
      });
    bool ran = state.with_db([&](Db& db) {
      // Committed without its sync: the sync runs once the mutex is let go.
      LazyCommits lazy(db);
      stored.emplace(tarvo::idempotency::store(db, scope, *key, keep,
                                               cache_only ? 0 : tarvo::idempotency::kPurgedPerStore));
      if (!route->options.open_invoice_edit) ticket = db::commits_ticket();
      if (cache_only && *stored) {
        db::CacheOnlyReads only;
        (void)tarvo::idempotency::delete_purged(db, tarvo::idempotency::kPurgedWhileSlow);
      }
    });
    // A store that failed: the handler's commits still reach the disk
    // before the answer, which is the failure.
    // A failed sync of them is the answer: the write is unsure, where a
    // store refused alone (past a failed sync) would say nothing was done.
    if (!ran || !stored) {
      spdlog::error("could not store an idempotent response: error={}",
                    error::body_json(error::internal()));
      if (auto failed = sync_alone()) return std::move(*failed);
      return Reply(error::internal());
    }
    if (!*stored) {
      spdlog::error("could not store an idempotent response: error={}",
                    error::body_json(error::from_core(stored->error())));
      if (auto failed = sync_alone()) return std::move(*failed);
      return Reply(error::from_core(stored->error()));
    }
    // The stored answer's sync covers the handler's commits with it: when
    // it fails, the write's success is not on the disk and is not answered.
    if (ticket)
      if (auto synced = [&] {
            db::SyncWait wait;
            return db::sync_through(ticket);
          }();
          !synced) {
        spdlog::error("could not sync the WAL before an answer: {}", tarvo::error::diagnostic(synced.error()));
        return Reply(error::from_core(synced.error()));
      }
    return out;
  }

  static Reply not_routed(const Router::Match& m) {
    Reply r(m.allowed.empty() ? 404 : 405, "", "");
    if (!m.allowed.empty()) {
      std::string allow;
      for (const auto& method : m.allowed) allow += (allow.empty() ? "" : ",") + method;
      r.headers.emplace_back("Allow", allow);
    }
    return r;
  }

  static constexpr const char* kDoneBefore =
      "الطلب ده اتنفذ قبل كده. حدّث الشاشة عشان تشوف النتيجة.";

  void dispatch(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader = nullptr) {
    if (t_pending.req != &req) {
      t_pending = Pending{};
      t_pending.req = &req;
      t_pending.match = router.find(req.method, req.path);
    }
    Pending p = std::move(t_pending);
    t_pending = Pending{};
    t_pending.req = &req;
    const Route* route = route_of(p.match);
    if (!route) {
      db::Holder holder(kUnrouted);
      Reply out = keyed(nullptr, [&match = p.match] { return not_routed(match); }, req);
      write(res, std::move(out));
      return;
    }
    Ctx c(state, req, std::move(p.match.captures));
    c.session_ = std::move(p.session);
    c.device_ = std::move(p.device);
    if (reader) {
      c.body_reader_ = [reader](const Ctx::BodySink& sink) {
        return (*reader)([&](const char* data, std::size_t n) { return sink(data, n); });
      };
    }

    bool under_api = req.path.size() >= 5 && req.path.starts_with("/api/");
    // A session was checked just now, its role with it.
    bool owner = !under_api ||
                 (c.session_ ? c.session_->role == Role::Owner
                             : auth::caller_is_owner(state, first_header(req, "Authorization")));
    c.owner_ = owner;
    // A streamed body is never kept for a replay: such a write runs as it comes.
    c.sync_with_replay_ = keeps_answer(*route, req);
    c.lazy_edit_ = route->options.open_invoice_edit;
    // Holds of the shared mutex and long syncs are recorded under the route.
    db::Holder holder(route->pattern);
    db::request_named(req.method, route->pattern);
    // The program's background reading waits while it is in flight. So do
    // the owner's reports while the tills' working set comes in after a
    // start on a slow disk: the home screen's first summary, seconds of cold
    // reads, took the tills' first scans' share of an old disk. Past that a
    // report's cold read would wait for every busy till.
    std::optional<db::TillRequest> till;
    std::optional<db::BackgroundReads> report;
    if (route->pattern.starts_with("/api/sales/")) {
      till.emplace();
    } else if (req.method == "GET" && route->pattern.starts_with("/api/reports/") && db::reading_till_parts() &&
               db::slow_lately()) {
      report.emplace();
    }
    Reply out = route->options.streamed
                    ? call(*route, c)
                    : keyed(route, [&] { return call(*route, c); }, req, c.sync_with_replay_, [&] {
                        return route->options.probe_ahead ? route->options.probe_ahead(c)
                                                          : std::function<db::Probe(Db&)>();
                      });
    // A failure while the program stops is the stop's: its work gave up.
    if (stop::requested() && (out.status < 200 || out.status > 299)) out = stopping_reply();
    if (reader && !c.body_read()) out.headers.emplace_back("Connection", "close");
    // Stored bytes go out as they are: without the client's encodings the
    // server's own compression (Brotli at its highest quality, seconds on
    // the page's script) stays off for this answer. A content provider
    // would not do: it writes nothing on connections of our own loop.
    // The other answers go out with gzip when the client takes it, never
    // with that Brotli: about a millisecond a KiB, it made a scan's cart
    // 10-15 ms where the scan itself took 1-5, for any client asking for br.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    if (!out.fixed_body.empty()) {
      headers.erase("Accept-Encoding");
    } else if (auto accept = first_header(req, "Accept-Encoding")) {
      std::string kept = without_brotli(*accept);
      headers.erase("Accept-Encoding");
      if (!kept.empty()) headers.emplace("Accept-Encoding", std::move(kept));
    }
    if (!owner && !out.redacted && redact::is_json_type(out.content_type)) {
      if (out.body.size() > redact::kMaxBody) {
        out = Reply(error::internal());
      } else if (auto s = redact::strip_json(out.body)) {
        out.body = std::move(*s);
      }
    }
    write(res, std::move(out));
    // An upload's parsed parts can be far larger than its bytes; what they
    // took goes back to the system instead of staying with this thread.
    if (route->options.body_limit > kDefaultLimit) malloc_trim(0);
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  // Every connection has a thread; a few arenas and a fixed mmap threshold
  // keep a burst of large requests from leaving its memory behind.
  mallopt(M_ARENA_MAX, 4);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  auto& h = impl_->http;
  h.set_payload_max_length(std::size_t{2147483648});
  // What the Keep-Alive header announces; the connections keep it.
  h.set_keep_alive_max_count(connections::kRequestsPerConnection);
  h.set_keep_alive_timeout(std::chrono::seconds(connections::kIdleTimeout).count());
  h.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return impl_->head(req, res); });
  h.set_post_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { impl_->tail(req, res); });
  h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    write(res, Reply(error::internal()));
  });
  auto d = [this](const httplib::Request& req, httplib::Response& res) { impl_->dispatch(req, res); };
  h.Get(".*", d);
  h.Post(".*", d);
  h.Put(".*", d);
  h.Patch(".*", d);
  h.Delete(".*", d);
  h.Options(".*", d);
}

Server::~Server() { stop(); }

int Server::bind(const std::string& host, int port) {
  port_ = impl_->listener.bind(host, port);
  return port_;
}

bool Server::serve(AppState state, Router router) {
  impl_->state = std::move(state);
  impl_->router = std::move(router);
  impl_->cors_origins = impl_->state.guard->allowed_origins;
  // Streamed routes get a content-reader handler: httplib tries those before
  // it reads a body, and after the caller check of the pre-routing handler.
  auto streamed = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { impl_->dispatch(req, res, &reader); };
  for (const auto& r : impl_->router.all()) {
    if (!r.options.streamed) continue;
    std::string pattern = path_regex(r.segments);
    if (r.method == "POST") impl_->http.Post(pattern, streamed);
    else if (r.method == "PUT") impl_->http.Put(pattern, streamed);
    else if (r.method == "PATCH") impl_->http.Patch(pattern, streamed);
  }
  const bool served = impl_->listener.serve(impl_->http);
  // The reads the answers left behind end before the caller closes the database.
  if (impl_->state.reads_ahead) impl_->state.reads_ahead->end();
  return served;
}

void Server::stop() { impl_->listener.stop(); }

void Server::wait_until_ready() const {
  // A stop before serving began: serving never starts.
  while (!impl_->listener.running() && !stop::requested())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace tarvo::api
