// api/frame/routes.h
//
// How a route is written. A handler gets a Ctx (the shared state and the
// request) and returns a Reply; it takes the caller, reads its input with
// the strict reader, runs one domain call under the database mutex and
// writes the answer:
//
//   r.put("/api/shop", [](Ctx& c) -> Reply {
//     TAKE(auto user, c.session());
//     TAKE(auto in, c.body<ShopInput>(kShopInput));
//     TAKE(auto saved, c.run([&](Db& db) { return shop::save_profile(db, user, in); }));
//     return json_reply(shop_json(saved));
//   });
//
// Paths are literal text with one-segment captures in braces
// ("/api/customers/{id}"); literal paths always win over captures, so the
// order of merging groups never changes which handler answers. Each route
// names the caller it needs; the session (or device) check then runs before
// any byte of the body is read, as does its body limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/frame/auth.h"
#include "api/frame/error.h"
#include "api/frame/input.h"
#include "api/frame/lib.h"
#include "core/store/lock_report.h"
#include "core/base/messaging.h"
#include "core/cash/treasury.h"
#include "core/people/auth.h"
#include "core/store/steps.h"
#include "core/store/wal_writes.h"

namespace httplib {
struct Request;
}

namespace tarvo::api {

// One HTTP answer.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // In place of `body`: bytes that outlive the answer (the embedded front
  // end), written as they are and never compressed by the server.
  std::string_view fixed_body;
  // The body is written for the staff already (no owner's keys, keys in
  // byte order), so the pipeline does not strip it again.
  bool redacted = false;

  Reply() = default;
  Reply(int s, std::string type, std::string b)
      : status(s), content_type(std::move(type)), body(std::move(b)) {}
  // The error body of a failure.
  Reply(const ApiError& e);  // NOLINT: a handler returns its error as its answer
  // A plain-text refusal of the strict reader.
  Reply(const input::Rejection& r);  // NOLINT
};

// A direct record (keys in declared order) or an assembled value (keys in
// byte order), written compactly.
Reply json_reply(const nlohmann::ordered_json& v, int status = 200);
Reply json_reply(const nlohmann::json& v, int status = 200);

template <class T>
using Got = std::expected<T, Reply>;

// The caller a route needs before its body is read.
enum class Caller : std::uint8_t { None, Session, Device };

class Ctx;

struct RouteOptions {
  Caller caller = Caller::Session;
  std::size_t body_limit = 2 * 1024 * 1024;
  // The answer carries a secret (a token, a recovery code): never stored
  // for replay.
  bool secret = false;
  // The rights a session route needs, checked before its body is read, so
  // a caller without them never gets a large upload taken in. The domain
  // call checks them again.
  Status (*rights)(Db& db, const Actor& actor) = nullptr;
  // An edit of the device's open invoice: its stored answer for replay
  // commits lazily (LazyCommits), as the edit itself does.
  bool open_invoice_edit = false;
  // The body is not read before the handler: the handler streams it
  // through Ctx::read_body, and the replay layer neither keeps nor hashes
  // it. An unread body closes the connection.
  bool streamed = false;
  // While the disk was slow lately: the look-ups of the write to come, for
  // the keyed road to try beside its key's, a try for both (one chain after
  // the other, they were most of a first scan's wait after a start). None
  // where the request is refused before them.
  std::function<db::Probe(Db&)> (*probe_ahead)(Ctx& c) = nullptr;
};

inline constexpr RouteOptions kOpen{Caller::None};
inline constexpr RouteOptions kDevice{Caller::Device};

class Ctx {
 public:
  Ctx(const AppState& state, const httplib::Request& req, std::vector<std::string> captures);

  const AppState& state;

  const std::string& method() const;
  // The path without the query.
  const std::string& path() const;
  std::optional<std::string_view> header(const std::string& name) const;
  const std::string& body_text() const;
  const std::multimap<std::string, std::string>& query_params() const;
  std::string client_ip() const;
  const httplib::Request& request() const { return req_; }

  // The i-th capture of the path, as text or as an id ("Invalid URL" 400
  // when it is not a signed 64-bit number).
  const std::string& param(std::size_t i) const { return captures_.at(i); }
  Got<std::int64_t> id(std::size_t i = 0) const;

  // The signed-in user (checked once per request, before the body).
  Got<auth::SessionUser> session();
  Got<auth::DeviceAuth> device();

  template <class T>
  Got<T> body(const input::RecordDesc& d) const {
    auto r = input::body<T>(d, header("content-type").value_or(""), body_text());
    if (!r) return std::unexpected(Reply(r.error()));
    return std::move(*r);
  }
  template <class T>
  Got<T> query(const input::RecordDesc& d) const {
    auto r = input::query<T>(d, query_params());
    if (!r) return std::unexpected(Reply(r.error()));
    return std::move(*r);
  }

  // The Argon2 runs of the write to come, made now by `prepare` on a
  // reader, off the mutex (tarvo::auth::SecretWork): kept alive across
  // run(), which takes their results.
  std::unique_ptr<tarvo::auth::SecretWork> prepare_secrets(const std::function<void(Db&)>& prepare) const;
  // The same for an approvals PIN the call may check. None without a PIN.
  std::unique_ptr<tarvo::auth::SecretWork> precheck_pin(std::optional<std::string_view> pin) const;

  // One domain call under the database mutex. A core error becomes its
  // error answer; a fault of the call becomes 500 "internal".
  template <class F>
  auto run(F&& f) const {
    using R = std::invoke_result_t<F&, Db&>;
    using T = typename R::value_type;
    std::optional<R> out;
    std::uint64_t ticket = 0;
    bool ok = state.with_db([&](Db& db) {
      // The commits sync after the mutex is let go (or with the stored
      // answer's): no other till waits behind this one's sync.
      LazyCommits lazy(db);
      const std::int64_t before = db.total_changes();
      out.emplace(f(db));
      if (!sync_with_replay_ && !lazy_edit_ && db.total_changes() != before) ticket = db::commits_ticket();
    });
    using Out = Got<T>;
    // The answer waits for the sync that covers its commits (a refusal's
    // too: what it committed reaches the disk first); a failed one leaves
    // the write unsure, and the answer is the failure.
    if (ticket)
      if (auto synced = [&] {
            db::SyncWait wait;
            return db::sync_through(ticket);
          }();
          !synced)
        return Out(std::unexpected(Reply(error::from_core(synced.error()))));
    if (!ok || !out) return Out(std::unexpected(Reply(error::internal())));
    if (!*out) return Out(std::unexpected(Reply(error::from_core(out->error()))));
    if constexpr (std::is_void_v<T>) return Out();
    else return Out(std::move(**out));
  }

  // One read-only domain call on a pooled reader, without the database
  // mutex: for reads that write nothing (reports, statements, lists,
  // exports). A write inside it fails (the reader refuses every write), so
  // a call that writes stays on run.
  template <class F>
  auto read(F&& f) const {
    return read_after(std::function<Status(Db&)>{}, std::forward<F>(f));
  }
  // The same after `first` (a short write the read needs, such as
  // bringing the books up to date) has run under the mutex on the shared
  // connection; the read sees what `first` left.
  template <class F>
  auto read_after(const std::function<Status(Db&)>& first, F&& f) const {
    using R = std::invoke_result_t<F&, Db&>;
    std::optional<R> out;
    std::optional<CoreError> refused;
    bool ok = state.with_reader([&](Db& db) { out.emplace(f(db)); }, first, &refused);
    return read_answer(ok, refused, out);
  }
  // The same with up to `extra` more readers pinned to the read's snapshot
  // (fewer or none when the pool has no room), f(db, readers): for a read
  // of independent parts.
  template <class F>
  auto read_spread(std::size_t extra, F&& f) const {
    using R = std::invoke_result_t<F&, Db&, db::SnapshotReaders>;
    std::optional<R> out;
    std::optional<CoreError> refused;
    bool ok = state.with_readers(
        extra, [&](Db& db, db::SnapshotReaders more) { out.emplace(f(db, more)); }, {}, &refused);
    return read_answer(ok, refused, out);
  }

  // A long write's steps (core/store/steps.h), each through run (or read,
  // for a step that only reads): a step's refusal is its own core error;
  // an answer of the frame itself (a failed sync, a fault) is kept in
  // `frame_answer` for the route to give.
  steps::Runner step_runner(bool write, std::optional<Reply>& frame_answer) const;

  // Hands the body to `sink` piece by piece (all at once when it was read
  // already); false when it broke off or the sink refused a piece.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;
  bool read_body(const BodySink& sink);
  bool body_read() const { return body_read_; }

  // Filled in before the handler by the pipeline.
  std::optional<auth::SessionUser> session_;
  // The answer is kept for replay in a commit of its own after the
  // handler, which syncs the WAL before the answer goes out: the handler's
  // own commits need not wait for the disk (one sync for both).
  bool sync_with_replay_ = false;
  // An edit of the open invoice: its commits are lazy and nothing syncs
  // them before the answer.
  bool lazy_edit_ = false;
  // The answer goes to the owner: the cost figures stay in it.
  bool owner_ = false;
  std::function<bool(const BodySink&)> body_reader_;
  std::optional<auth::DeviceAuth> device_;

 private:
  template <class R>
  static auto read_answer(bool ok, const std::optional<CoreError>& refused, std::optional<R>& out) {
    using T = typename R::value_type;
    using Out = Got<T>;
    if (ok && refused) return Out(std::unexpected(Reply(error::from_core(*refused))));
    if (!ok || !out) return Out(std::unexpected(Reply(error::internal())));
    if (!*out) return Out(std::unexpected(Reply(error::from_core(out->error()))));
    if constexpr (std::is_void_v<T>) return Out();
    else return Out(std::move(**out));
  }

  const httplib::Request& req_;
  std::vector<std::string> captures_;
  bool body_read_ = false;
  mutable std::optional<std::multimap<std::string, std::string>> query_;
};

using Handler = std::function<Reply(Ctx&)>;

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;  // "{...}" marks a capture
  bool literal = true;
  Handler handler;
  RouteOptions options;
};

class Router {
 public:
  Router& get(std::string_view pattern, Handler h, RouteOptions o = {});
  Router& post(std::string_view pattern, Handler h, RouteOptions o = {});
  Router& put(std::string_view pattern, Handler h, RouteOptions o = {});
  Router& patch(std::string_view pattern, Handler h, RouteOptions o = {});
  Router& del(std::string_view pattern, Handler h, RouteOptions o = {});
  Router& add(std::string_view method, std::string_view pattern, Handler h, RouteOptions o);
  Router& merge(Router other);
  // Answers every request no route takes (the front end's files).
  Router& fallback(Handler h, RouteOptions o = {Caller::None});

  struct Match {
    const Route* route = nullptr;
    std::vector<std::string> captures;
    // The path is known under another method (405).
    std::vector<std::string> allowed;
  };
  // Safe from any thread once the routes are all added.
  Match find(std::string_view method, std::string_view path) const;
  const Route* fallback_route() const { return fallback_ ? &*fallback_ : nullptr; }
  const std::vector<Route>& all() const { return routes_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Positions = std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>>;
  // The capture routes of one segment count whose first capture comes
  // after `literal` segments, by the text of those segments.
  struct Prefixed {
    std::size_t literal = 0;
    Positions by_text;
  };

  void index(std::size_t position);

  std::vector<Route> routes_;
  std::optional<Route> fallback_;
  // Positions in routes_, in the order the routes were added: a literal
  // route by its path, a capture route by its segment count and the text
  // before its first capture.
  Positions literal_;
  std::vector<std::vector<Prefixed>> captured_;
};

namespace routes {

// The whole route tree of the API with the front-end fallback; defined in
// api/router.cpp, where the route groups are mounted.
Router router();
// The base routes: health, me, system status, set-up status, data folder,
// shop.
void base_routes(Router& r);
// True when a device in use bears the name (GET /api/me's "paired").
Result<bool> device_registered(Db& db, std::string_view device_name);
// The data folder of the backup routes: 409 without a database file.
Result<std::filesystem::path> backup_data_folder(const AppState& s);

// The front end's files; 404 "not_found" under /api/ and for other methods.
Reply front_end(Ctx& c);
// A GET of the front end's path (leading "/" or not), as both the shop's
// server and recovery mode answer it: the file it names, else the page
// (index.html) for a path outside assets/; none where nothing is served (a
// missing script or stylesheet must not come back as the page, cached for a
// year).
struct FrontEndFile {
  Asset file;
  std::vector<std::pair<std::string, std::string>> headers;  // type aside
};
std::optional<FrontEndFile> front_end_file(WebAssets& assets, std::string_view path, bool brotli_ok);
// Whether the path names one of the hashed files under assets/.
bool front_end_hashed(std::string_view path);
// Whether an Accept-Encoding value takes "br" (a zero weight refuses it).
bool accepts_brotli(std::string_view accept_encoding);

// The domain request key of a money operation from the "idempotency-key"
// header: the same character and length rules as the replay layer.
std::optional<std::string> request_key_header(const Ctx& c);

// The six spellings of a treasury move's kind in declaration order, for the
// strict reader (a string or a one-key object {"withdrawal": null}).
const input::EnumDesc& treasury_move_kind_enum();
// "drawer" and "treasury", the only sources a request may name.
const input::EnumDesc& money_source_enum();
// The five payment methods in declaration order; each route's domain call
// decides which of them it takes.
const input::EnumDesc& payment_method_enum();

// A "from" or "to" date ("YYYY-MM-DD") of a list query: the one reader of
// the invoice list, the audit list and the statements. A text that is no
// such date, the empty one included, refuses the whole query with the
// query reader's 400 naming the key and what is wrong with it.
Got<std::optional<std::chrono::year_month_day>> list_query_date(
    const std::optional<std::string>& text, std::string_view key);
// The same date read from text: the date, or what is wrong with the text
// ("premature end of input", "input contains invalid characters", ...).
std::expected<std::chrono::year_month_day, std::string_view> read_list_date(std::string_view text);

// The kind of an exact spelling (case matters, nothing trimmed), or the
// reader's "unknown variant" text listing the six spellings.
std::expected<treasury::TreasuryMoveKind, std::string> capital_field(std::string_view text);

// A WhatsApp message link as {"number", "text", "url"}.
nlohmann::ordered_json serialize_link(const messaging::WhatsappLink& link);

// A workbook as a download with an ASCII and a UTF-8 file name.
Reply xlsx_download(std::string bytes, std::string_view ascii_name, std::string_view utf8_name);
std::string percent_encode_name(std::string_view utf8);

// The period of a report query. A missing or unreadable "to" is today in
// Cairo; a missing or unreadable "from" is the first day of the fiscal year
// holding "to". Never fails; callers check the order themselves.
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> parse_date_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    unsigned fiscal_start_month);

// The optional "from" and "to" of a date-range query, as typed.
struct RangeQuery {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
extern const input::RecordDesc kRangeQuery;

struct DateRange {
  std::chrono::year_month_day from;
  std::chrono::year_month_day to;
};

// The first step of a read of the books on a reader: the caller's right
// to the reports, then the ledger sync, under the mutex.
Status books_ready(Db& db, const Actor& actor);

// parse_date_range over the shop's own fiscal start month, read under the
// caller's lock.
Result<DateRange> fiscal_date_range(Db& db, const RangeQuery& q);

}  // namespace routes
}  // namespace tarvo::api

// TAKE(decl, expr): bind the value of a Got<T>, or answer with its Reply.
// TAKE(expr): the same for Got<void>.
#define TARVO_TAKE1(expr)                                                   \
  if (auto TARVO_CAT(tarvo_g_, __LINE__) = (expr); !TARVO_CAT(tarvo_g_, __LINE__)) \
  return std::move(TARVO_CAT(tarvo_g_, __LINE__)).error()
#define TARVO_TAKE2(decl, expr)                                \
  auto TARVO_CAT(tarvo_g_, __LINE__) = (expr);                 \
  if (!TARVO_CAT(tarvo_g_, __LINE__))                          \
    return std::move(TARVO_CAT(tarvo_g_, __LINE__)).error();   \
  decl = std::move(*TARVO_CAT(tarvo_g_, __LINE__))
#define TAKE(...) TARVO_TRY_PICK(__VA_ARGS__, TARVO_TAKE2, TARVO_TAKE1, unused)(__VA_ARGS__)
