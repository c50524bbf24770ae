/*
 * Takes a request from its path to its answer. The Router finds the route and cuts the captures
 * out of the path, the handler works through a Ctx that gives it the session, the query and the
 * database, and what comes back is a Reply. A step that fails carries a finished Reply as its
 * error, so a handler can hand it on as it is. The Ctx keeps the session, the device and the
 * parsed query after their first use. The rest is shared by handlers: front-end files, dates and
 * enum texts from requests, downloads, and the basic routes for the session, the shop and the
 * system.
 */
#include "api/frame/routes.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/frame/idempotency.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/books/sync.h"
#include "core/people/auth.h"
#include "core/people/overrides.h"
#include "core/setup/setup.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"
#include "core/store/db.h"

namespace tarvo::api {

Reply::Reply(const ApiError& e) : status(e.status), body(error::body_json(e)) {}
// Input that could not be read is answered in plain text with the reader's own words, not in the
// JSON form of an ApiError.
Reply::Reply(const input::Rejection& r)
    : status(r.status), content_type("text/plain; charset=utf-8"), body(r.text) {}

// The type of the value decides the order of the keys: this overload keeps the order they were
// added in, the one below writes them in byte order. Both replace bytes that are not UTF-8,
// because the default handler would throw in the middle of an answer.
Reply json_reply(const nlohmann::ordered_json& v, int status) {
  return Reply(status, "application/json",
               v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
Reply json_reply(const nlohmann::json& v, int status) {
  return Reply(status, "application/json",
               v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Ctx::Ctx(const AppState& s, const httplib::Request& req, std::vector<std::string> captures)
    : state(s), req_(req), captures_(std::move(captures)) {}

const std::string& Ctx::method() const { return req_.method; }
const std::string& Ctx::path() const { return req_.path; }
// The view points into the request's own headers, so it must not be kept longer than they are. The
// name is matched without regard to case.
std::optional<std::string_view> Ctx::header(const std::string& name) const {
  auto it = req_.headers.find(name);
  if (it == req_.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}
const std::string& Ctx::body_text() const { return req_.body; }

// Runs the given preparation on a reader's connection, before the write that needs its results.
// This is only work done early: without a reader, or after an exception from the preparation, the
// object is returned all the same and the write does what is left.
std::unique_ptr<tarvo::auth::SecretWork> Ctx::prepare_secrets(
    const std::function<void(Db&)>& prepare) const {
  auto work = std::make_unique<tarvo::auth::SecretWork>();
  // A shop held in memory has no readers; what is not made here the write
  // makes under the mutex.
  if (state.db->path.empty()) return work;
  auto lease = state.db->readers.take(state.db->path);
  if (!lease) return work;
  // No transaction around it: each read takes its snapshot and lets it go,
  // so none stays pinned through the runs (a checkpoint that starts the
  // log over waits for every pinned snapshot).
  try {
    prepare(lease->db());
  } catch (const std::exception& e) {
    spdlog::error("secrets worked out ahead: {}", e.what());
    // The connection goes back to the other readers with the lease, so a transaction left open by
    // the exception must be ended first.
    lease->db().rollback_stray();
  }
  return work;
}

// Null when there is no PIN or only blanks; a caller must not take the result for granted.
std::unique_ptr<tarvo::auth::SecretWork> Ctx::precheck_pin(std::optional<std::string_view> pin) const {
  if (!pin || text::trim(*pin).empty()) return nullptr;
  return prepare_secrets([&](Db& db) { overrides::prepare_pin_check(db, *pin); });
}

// Gives a long write a way to run its steps one by one, and keeps two kinds of failure apart: an
// error of the step itself comes back as it was, a failure of the frame around it goes into
// frame_answer. The runner holds this Ctx and frame_answer by reference, so both must outlive it.
steps::Runner Ctx::step_runner(bool write, std::optional<Reply>& frame_answer) const {
  // The first step's commit is not the whole write (a failed one undoes
  // the steps before it): the key is not taken with it.
  JoinCommit::leave_here();
  return [this, write, &frame_answer](const steps::Step& step) -> Status {
    std::optional<CoreError> refused;
    auto body = [&](Db& db) -> Status {
      auto st = step(db);
      // run() and read() turn a failure into a Reply, so the step's own error is noted here before
      // it is lost.
      if (!st) refused = st.error();
      return st;
    };
    auto got = write ? run(body) : read(body);
    if (got) return {};
    if (refused) return fail(*refused);
    // The internal error below only stops the remaining steps; the answer meant for the client is
    // the one stored here.
    frame_answer = std::move(got.error());
    return fail(CoreError::internal("a step of a long write"));
  };
}

// Without a streaming reader the body already in memory goes to the sink as one piece. An empty
// body succeeds without a call to the sink. The body counts as read even when the sink refuses it.
bool Ctx::read_body(const BodySink& sink) {
  body_read_ = true;
  if (body_reader_) return body_reader_(sink);
  return req_.body.empty() || sink(req_.body.data(), req_.body.size());
}
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One key or value of a form-encoded query: "+" is a space, "%XX" a byte;
// a "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // "a%2Bb+c" becomes "a+b c": "%2B" is 2 * 16 + 11 = 43, the byte of "+", and the bare "+" is a
  // space. The bound on i + 2 keeps a cut-off "%4" at the end of the text from being read past its
  // end; it stays as "%4".
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Read from the raw target: the HTTP library keeps a "+" as it came, and
// once it has decoded "%2B" the two can no longer be told apart.
const std::multimap<std::string, std::string>& Ctx::query_params() const {
  if (!query_) {
    // Made before the loop, so that a target without a query also counts as parsed and is not gone
    // through again.
    query_.emplace();
    std::string_view t = req_.target;
    const auto q = t.find('?');
    std::string_view rest = q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // "a=1&&b&=2&a=3" gives a twice, with 1 and 3, and b with an empty value. The empty piece
    // between the two "&" and the pair without a key are passed over.
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      std::string key = form_decode(pair.substr(0, eq));
      if (key.empty()) continue;
      query_->emplace(std::move(key),
                      eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    }
  }
  return *query_;
}
std::string Ctx::client_ip() const { return req_.remote_addr; }

// The index counts the captures of the pattern from the left, starting at 0; at() throws for one
// that the pattern does not have.
Got<std::int64_t> Ctx::id(std::size_t i) const {
  const std::string& s = captures_.at(i);
  std::int64_t v = 0;
  // "+5" is the id 5; from_chars itself takes only a minus sign.
  const char* first = s.data();
  // "+-5" keeps its plus and is refused, as is a lone "+".
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') ++first;
  auto [p, ec] = std::from_chars(first, s.data() + s.size(), v);
  // The whole text must be a number: "5a" stops before its end, and 9223372036854775808 is one
  // more than the type holds. Both are a 400.
  if (ec != std::errc() || p != s.data() + s.size())
    return std::unexpected(Reply(400, "text/plain; charset=utf-8",
                                 "Invalid URL: Cannot parse `" + s + "` to a `i64`"));
  return v;
}

// Only a success is kept. After a refusal the next call checks the header again.
Got<auth::SessionUser> Ctx::session() {
  if (!session_) {
    auto u = auth::session_user(const_cast<AppState&>(state), header("authorization"));
    if (!u) return std::unexpected(Reply(u.error()));
    session_ = std::move(*u);
  }
  return *session_;
}

// Kept like the session, but the check also gets the caller's address.
Got<auth::DeviceAuth> Ctx::device() {
  if (!device_) {
    auto d = auth::device_auth(const_cast<AppState&>(state), header("authorization"), client_ip());
    if (!d) return std::unexpected(Reply(d.error()));
    device_ = std::move(*d);
  }
  return *device_;
}

namespace {
// "/api/shop" gives "", "api" and "shop": the text before the first slash counts as a segment, and
// so does the empty text after a last one. split_view must cut in the same way, since find()
// compares the two by position.
std::vector<std::string> split_path(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
bool is_capture(std::string_view s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; }

// The segments of a path as views into it (an empty path has one).
void split_view(std::string_view p, std::vector<std::string_view>& out) {
  std::size_t i = 0;
  for (;;) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) break;
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  out.push_back(p.substr(i));
}
}  // namespace

// Files a route by its position in routes_, so growth of that vector does no harm. A route with
// captures is filed by its number of segments, then by how many stand before the first capture,
// then by their text. "/api/customers/{id}/notes" has five segments, three of them in front, and
// the text "/api/customers".
void Router::index(std::size_t position) {
  const Route& r = routes_[position];
  if (r.literal) {
    literal_[r.pattern].push_back(position);
    return;
  }
  // The loop has no bound of its own; it ends because a route that is not literal has at least one
  // capture.
  std::size_t lead = 0;
  while (!is_capture(r.segments[lead])) ++lead;
  // The segments before the first capture, as the path's own text.
  std::size_t chars = 0;
  // The second term adds the slash before every segment but the first: 0 + (3 + 1) + (9 + 1) = 14,
  // the length of "/api/customers".
  for (std::size_t i = 0; i < lead; ++i) chars += r.segments[i].size() + (i > 0);
  const std::size_t count = r.segments.size();
  if (captured_.size() <= count) captured_.resize(count + 1);
  auto& shapes = captured_[count];
  auto it = std::find_if(shapes.begin(), shapes.end(), [&](const Prefixed& p) { return p.literal == lead; });
  if (it == shapes.end()) it = shapes.insert(shapes.end(), Prefixed{lead, {}});
  it->by_text[r.pattern.substr(0, chars)].push_back(position);
}

Router& Router::add(std::string_view method, std::string_view pattern, Handler h, RouteOptions o) {
  Route r;
  r.method = std::string(method);
  r.pattern = std::string(pattern);
  r.segments = split_path(pattern);
  for (const auto& s : r.segments) r.literal &= !is_capture(s);
  r.handler = std::move(h);
  r.options = o;
  // The route must be in the vector before index() is called, which reads it from there.
  routes_.push_back(std::move(r));
  index(routes_.size() - 1);
  return *this;
}
Router& Router::get(std::string_view p, Handler h, RouteOptions o) { return add("GET", p, std::move(h), o); }
Router& Router::post(std::string_view p, Handler h, RouteOptions o) { return add("POST", p, std::move(h), o); }
Router& Router::put(std::string_view p, Handler h, RouteOptions o) { return add("PUT", p, std::move(h), o); }
Router& Router::patch(std::string_view p, Handler h, RouteOptions o) { return add("PATCH", p, std::move(h), o); }
Router& Router::del(std::string_view p, Handler h, RouteOptions o) { return add("DELETE", p, std::move(h), o); }

// Routes of the other router are filed again under new positions, as their old ones count from its
// own start. They rank after the routes already here, and its fallback replaces this one only if
// it has one.
Router& Router::merge(Router other) {
  for (auto& r : other.routes_) {
    routes_.push_back(std::move(r));
    index(routes_.size() - 1);
  }
  if (other.fallback_) fallback_ = std::move(other.fallback_);
  return *this;
}

// The fallback stays out of the table, so find() never returns it. A second call replaces the
// first.
Router& Router::fallback(Handler h, RouteOptions o) {
  Route r;
  r.method = "*";
  r.handler = std::move(h);
  r.options = o;
  fallback_ = std::move(r);
  return *this;
}

// Three results are possible: a route with its captures; no route but a list of the methods the
// path does have; or neither, when the path is unknown. The route is a pointer into routes_, so it
// does not survive a later add() or merge().
Router::Match Router::find(std::string_view method, std::string_view path) const {
  Match m;
  // HEAD is answered by the GET route, as the server does for its own.
  std::string_view want = method == "HEAD" ? std::string_view("GET") : method;
  // The routes of the path in the order they were added: the first of the
  // method answers, or all of them name the methods the path has.
  auto settle = [&](const std::vector<std::size_t>& hits) {
    for (std::size_t i : hits)
      if (routes_[i].method == want) {
        m.route = &routes_[i];
        return;
      }
    for (std::size_t i : hits) m.allowed.push_back(routes_[i].method);
  };
  // Literal paths first: "/api/customers/find" is never taken for an id,
  // whatever the method.
  if (auto it = literal_.find(path); it != literal_.end()) {
    settle(it->second);
    return m;
  }
  // One more than the slashes, the same number of segments that split_path gives for a pattern.
  const std::size_t count = 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  if (count >= captured_.size() || captured_[count].empty()) return m;
  std::vector<std::string_view> segs;
  segs.reserve(count);
  split_view(path, segs);
  // A shape's routes begin with the path's own text up to their first
  // capture; the rest of each is compared segment by segment.
  std::vector<std::size_t> hits;
  // Each shape costs one lookup by text, however many routes it holds, and only the routes found
  // there are compared.
  for (const Prefixed& p : captured_[count]) {
    std::size_t chars = 0;
    if (p.literal > 0) {
      const std::string_view last = segs[p.literal - 1];
      // The views lie inside the path, so the distance between the pointers is the offset. In
      // "/api/customers/7" the third segment begins at 5 and is 9 long, which gives the first 14
      // characters.
      chars = static_cast<std::size_t>(last.data() - path.data()) + last.size();
    }
    auto it = p.by_text.find(path.substr(0, chars));
    if (it == p.by_text.end()) continue;
    for (std::size_t i : it->second) {
      const Route& r = routes_[i];
      bool matches = true;
      // A capture never takes an empty segment, so "/api/customers/" does not reach the route of
      // an id.
      for (std::size_t s = p.literal; s < count && matches; ++s)
        matches = is_capture(r.segments[s]) ? !segs[s].empty() : r.segments[s] == segs[s];
      if (matches) hits.push_back(i);
    }
  }
  // The hits were gathered shape by shape. Sorting the positions brings back the order in which
  // the routes were added, which decides between two that both match.
  std::sort(hits.begin(), hits.end());
  settle(hits);
  // The captures are copied out of the path from left to right, the order that Ctx::id() counts
  // in.
  if (m.route)
    for (std::size_t s = 0; s < count; ++s)
      if (is_capture(m.route->segments[s])) m.captures.emplace_back(segs[s]);
  return m;
}

namespace routes {

bool front_end_hashed(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // The front end's hashed files live under assets/.
  return path.starts_with("assets/");
}

// A path gets its own file if there is one. Any other path gets the page, so that the front end
// can handle its own addresses. Nothing is returned for a missing hashed file, or when the page
// itself is missing.
std::optional<FrontEndFile> front_end_file(WebAssets& assets, std::string_view path, bool brotli_ok) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const bool hashed = front_end_hashed(path);
  auto a = path.empty() ? std::nullopt : assets.asset(path, brotli_ok);
  // A missing hashed file must not become the page: the browser would get HTML for a script, under
  // headers that let it be cached for a year.
  if (!a && !hashed) a = assets.asset("index.html", brotli_ok);
  if (!a) return std::nullopt;
  FrontEndFile f{std::move(*a), {}};
  // The page is not stored, as it names the hashed files and an old copy would ask for old names.
  // Vary is needed because one path can be sent with or without brotli.
  f.headers = {{"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-store"},
               {"Vary", "Accept-Encoding"}};
  if (f.file.brotli) f.headers.emplace_back("Content-Encoding", "br");
  return f;
}

Reply front_end(Ctx& c) {
  std::string_view rel = c.path();
  while (rel.starts_with('/')) rel.remove_prefix(1);
  // HEAD is not GET: the API's form answers it, as every other method.
  if (c.method() != "GET" || rel == "api" || rel.starts_with("api/"))
    return Reply(error::not_found());
  auto f = front_end_file(*c.state.web_assets, rel, accepts_brotli(c.header("accept-encoding").value_or("")));
  if (!f && front_end_hashed(rel)) {
    Reply r(error::not_found());
    // no-store keeps a cache from holding on to the 404 once the file is there.
    r.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
    return r;
  }
  if (!f)
    return Reply(404, "text/plain; charset=utf-8",
                 "Tarvo Zemil: the app files are not available here.");
  // The server always names a type; a bad one becomes plain bytes.
  Reply r(200, guard::is_header_text(f->file.media_type) ? f->file.media_type : "application/octet-stream",
          std::move(f->file.bytes));
  r.fixed_body = f->file.stored;
  r.headers = std::move(f->headers);
  return r;
}

// True only if "br" is named and not refused: "gzip, BR;q=0.5" is accepted, "br;q=0.000" is not,
// and "*" does not count as brotli. The first "br" in the list decides.
bool accepts_brotli(std::string_view accept_encoding) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  // The pieces cut below are views into this copy, so it must live until the end.
  std::string all = lower(accept_encoding);
  std::string_view rest = all;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto semi = item.find(';');
    if (trim(item.substr(0, semi)) != "br") continue;
    if (semi == std::string_view::npos) return true;
    // "br;q=0" (any zeros) refuses it.
    std::string_view param = trim(item.substr(semi + 1));
    if (!param.starts_with("q=")) return true;
    param.remove_prefix(2);
    // Any character other than "0" and "." makes the weight more than nothing: the 5 in "0.5" is
    // found, while "0.000" and an empty weight have none.
    return param.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

std::optional<std::string> request_key_header(const Ctx& c) {
  // The operation keeps the key in its own row and answers a repeat with
  // its first answer: the keyed road need not take the key with its commit.
  JoinCommit::leave_here();
  return idempotency::clean_key(c.header("idempotency-key"));
}

// Works on bytes, so a letter of two UTF-8 bytes becomes two groups: "é" is "%C3%A9". Underscore
// and space are encoded too, as "%5F" and "%20".
std::string percent_encode_name(std::string_view utf8) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned; a signed one above 127 would give a negative index into the hex
  // table.
  for (unsigned char b : utf8) {
    bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                 b == '-' || b == '.';
    if (plain) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::pair<std::chrono::year_month_day, std::chrono::year_month_day> parse_date_range(
    const std::optional<std::string>& from, const std::optional<std::string>& to,
    unsigned fiscal_start_month) {
  // A missing date and one that cannot be read are treated alike: both give way to the default and
  // neither is an error.
  auto read = [](const std::optional<std::string>& t) -> std::optional<std::chrono::year_month_day> {
    if (!t) return std::nullopt;
    return tarvo::time::parse_date(text::trim(*t));
  };
  // The end is settled first, because a missing start is the beginning of the fiscal year that
  // belongs to that end, not to today.
  const auto end = read(to).value_or(tarvo::time::today());
  const auto start = read(from).value_or(ledger::fiscal_year_start(end, fiscal_start_month));
  return {start, end};
}

const input::RecordDesc kRangeQuery{"RangeQuery",
                                    {input::field<&RangeQuery::from>("from", input::defaulted),
                                     input::field<&RangeQuery::to>("to", input::defaulted)}};

Result<DateRange> fiscal_date_range(Db& db, const RangeQuery& q) {
  TRY(auto settings, ledger::load_accounting_settings(db));
  auto [from, to] =
      parse_date_range(q.from, q.to, static_cast<unsigned>(settings.fiscal_start_month));
  return DateRange{from, to};
}

// The right to view reports is checked first, so a caller without it sets off no posting.
Status books_ready(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, permissions::Permission::ViewReports));
  TRY(auto posted, ledger::sync(db));
  // A posting of much history built its whole copy of the books in memory:
  // given back at once rather than kept for the life of the process.
  if (posted.auto_entries + posted.adjustments > 1000) ::malloc_trim(0);
  return {};
}

Reply xlsx_download(std::string bytes, std::string_view ascii_name, std::string_view utf8_name) {
  Reply r(200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
          std::move(bytes));
  // The header carries the name twice: a plain one for clients that know only "filename", and the
  // encoded UTF-8 one that others prefer. The plain name goes between quotes unchanged, so it must
  // hold no quote itself.
  r.headers.emplace_back("Content-Disposition",
                         "attachment; filename=\"" + std::string(ascii_name) +
                             "\"; filename*=UTF-8''" + percent_encode_name(utf8_name));
  return r;
}

namespace {

// A body without one of the required keys is refused; the defaulted ones may be left out.
const input::RecordDesc kShopInput{
    "ShopProfile",
    {input::field<&shop::ShopProfile::name>("name", input::required),
     input::field<&shop::ShopProfile::phone>("phone", input::required),
     input::field<&shop::ShopProfile::address>("address", input::required),
     input::field<&shop::ShopProfile::receipt_footer>("receipt_footer", input::required),
     input::field<&shop::ShopProfile::tax_enabled>("tax_enabled", input::required),
     input::field<&shop::ShopProfile::tax_rate_bps>("tax_rate_bps", input::required),
     input::field<&shop::ShopProfile::tax_registration_number>("tax_registration_number",
                                                               input::required),
     input::field<&shop::ShopProfile::activity>("activity", input::defaulted),
     input::field<&shop::ShopProfile::phone2>("phone2", input::defaulted),
     input::field<&shop::ShopProfile::commercial_register>("commercial_register",
                                                           input::defaulted),
     input::field<&shop::ShopProfile::mode>("mode", input::defaulted)}};

// The folder that holds the database file, or none for a database in memory.
std::optional<std::filesystem::path> data_folder_of(const AppState& s) {
  const auto& p = s.db->path;
  // A bare file name such as "shop.db" has no parent path and gives none either, like a database
  // in memory.
  if (p.empty() || !p.has_parent_path()) return std::nullopt;
  return p.parent_path();
}

Reply me(Ctx& c) {
  TAKE(auto user, c.session());
  struct Me {
    bool paired = false;
    std::vector<permissions::Permission> granted;
    std::int64_t minutes = 0;
  };
  // One read transaction, so the three answers come from one moment.
  TAKE(auto m, c.read([&](Db& db) -> Result<Me> {
    Me out;
    TRY(out.paired, device_registered(db, user.device));
    TRY(out.granted, permissions::granted_list(db, user));
    TRY(out.minutes, settings::lock_after_minutes(db));
    return out;
  }));
  nlohmann::json perms = nlohmann::json::array();
  for (auto p : m.granted) perms.push_back(permissions::key(p));
  nlohmann::json out = {
      {"device", user.device},
      {"lock_after_minutes", m.minutes},
      {"paired", m.paired},
      {"permissions", std::move(perms)},
      {"user", {{"id", user.user_id}, {"name", user.user_name}, {"role", role_key(user.role)}}},
  };
  return json_reply(out);
}

Reply system_status(Ctx& c) {
  TAKE(c.session());
  TAKE(auto v, c.read([](Db& db) { return db::version_report(db); }));
  nlohmann::ordered_json out = {{"app_version", v.app_version},
                                {"schema_version", v.schema_version},
                                {"latest_schema_version", v.latest_schema_version},
                                {"server_time", v.server_time}};
  return json_reply(out);
}

Reply setup_status(Ctx& c) {
  TAKE(c.session());
  TAKE(auto st, c.read([](Db& db) { return setup::first_run_status(db); }));
  nlohmann::ordered_json out = {{"shop_profile", st.shop_profile},
                                {"opening_balances", st.opening_balances}};
  return json_reply(out);
}

Reply data_folder(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.read([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  auto folder = data_folder_of(c.state);
  // Without a folder the path is null in a normal answer, not an error.
  nlohmann::json out = {{"path", folder ? nlohmann::json(folder->string()) : nlohmann::json()}};
  return json_reply(out);
}

Reply open_data_folder(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(c.run([&](Db& db) { return permissions::require(db, user, permissions::Permission::ManageSettings); }));
  auto folder = data_folder_of(c.state);
  if (!folder) return Reply(error::not_implemented());
  // Two failures are kept apart: a desktop that reports it cannot show the folder is logged and
  // answered as not implemented, while an exception becomes an internal error. The check of the
  // right is over by now, so a slow desktop does not hold it up.
  std::expected<void, Failure> shown;
  try {
    shown = c.state.desktop->reveal_path(*folder);
  } catch (...) {
    return Reply(error::internal());
  }
  if (!shown) {
    spdlog::info("cannot open the data folder: error={}", shown.error());
    return Reply(error::not_implemented());
  }
  return json_reply(nlohmann::json{{"ok", true}});
}

Reply get_shop(Ctx& c) {
  TAKE(c.session());
  TAKE(auto p, c.read([](Db& db) { return shop::load_profile(db); }));
  return Reply(200, "application/json", shop::to_json(p));
}

Reply put_shop(Ctx& c) {
  // The session is asked for before the body is parsed, so a caller without one learns nothing
  // about the form of the body.
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<shop::ShopProfile>(kShopInput));
  TAKE(auto saved, c.run([&](Db& db) { return shop::save_profile(db, user, in); }));
  // The answer is the profile that the save returned, not the one that was sent.
  return Reply(200, "application/json", shop::to_json(saved));
}

}  // namespace

// A revoked device does not count, even though its row is still there.
Result<bool> device_registered(Db& db, std::string_view device_name) {
  TRY(auto v, db.one<bool>(
                  "SELECT EXISTS (SELECT 1 FROM devices WHERE name = ?1 AND revoked_at IS NULL)",
                  device_name));
  return v.value_or(false);
}

Result<std::filesystem::path> backup_data_folder(const AppState& s) {
  if (auto f = data_folder_of(s)) return *f;
  return fail(CoreError::conflict("النسخ الاحتياطي محتاج قاعدة بيانات على الجهاز."));
}

// The texts must stand in the order of the TreasuryMoveKind values, because capital_field() turns
// a position in this list straight into a value. A new kind has to go to the same place in both.
const input::EnumDesc& treasury_move_kind_enum() {
  static const input::EnumDesc d{"TreasuryMoveKind",
                                 {"capital_cash", "capital_goods", "withdrawal", "drawer_in",
                                  "drawer_out", "adjustment"}};
  return d;
}

const input::EnumDesc& money_source_enum() {
  static const input::EnumDesc d{"MoneySource", {"drawer", "treasury"}};
  return d;
}

const input::EnumDesc& payment_method_enum() {
  static const input::EnumDesc d{"PaymentMethod", {"cash", "card", "wallet", "credit", "exchange"}};
  return d;
}

// The form is checked character by character before the date itself. "2026-01" ends too early,
// "2026-1-05" has a dash where a digit belongs, "2026-01-05x" has text left over, and "2026-02-30"
// has the right form but is no day.
std::expected<std::chrono::year_month_day, std::string_view> read_list_date(std::string_view t) {
  // What a strict "%Y-%m-%d" reader says about the first thing it trips on.
  constexpr std::string_view shape = "0000-00-00";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i >= t.size()) return std::unexpected("premature end of input");
    if (shape[i] == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != '-')
      return std::unexpected("input contains invalid characters");
  }
  if (t.size() > shape.size()) return std::unexpected("trailing input");
  auto d = time::parse_date(t);
  if (!d) return std::unexpected("input is out of range");
  return *d;
}

// A missing parameter means no limit by date and is no error; one that is there must be a full
// date. The key is put in front of the reason, as in "from: trailing input".
Got<std::optional<std::chrono::year_month_day>> list_query_date(
    const std::optional<std::string>& text, std::string_view key) {
  if (!text) return std::nullopt;
  auto d = read_list_date(*text);
  if (!d)
    return std::unexpected(Reply(400, "text/plain; charset=utf-8",
                                 fmt::format("Failed to deserialize query string: {}: {}", key, d.error())));
  return *d;
}

std::expected<treasury::TreasuryMoveKind, std::string> capital_field(std::string_view text) {
  const auto& d = treasury_move_kind_enum();
  // "drawer_in" is found at position 3 and becomes the kind with the value 3. An unknown text gets
  // a message that lists all the accepted ones.
  for (std::size_t i = 0; i < d.texts.size(); ++i)
    if (d.texts[i] == text) return static_cast<treasury::TreasuryMoveKind>(i);
  std::string list;
  for (std::size_t i = 0; i < d.texts.size(); ++i)
    list += fmt::format("{}`{}`", i ? ", " : "", d.texts[i]);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

nlohmann::ordered_json serialize_link(const messaging::WhatsappLink& link) {
  return nlohmann::ordered_json{{"number", link.number}, {"text", link.text}, {"url", link.url}};
}

// The health route is the only one here whose handler asks for no session, so it can answer before
// anyone has signed in.
void base_routes(Router& r) {
  r.get("/api/health", [](Ctx&) { return Reply(200, "application/json", R"({"ok":true})"); },
        kOpen);
  r.get("/api/me", me);
  r.get("/api/system/status", system_status);
  r.get("/api/setup", setup_status);
  r.get("/api/system/data-folder", data_folder);
  r.post("/api/system/data-folder/open", open_data_folder);
  r.get("/api/shop", get_shop);
  r.put("/api/shop", put_shop);
}

}  // namespace routes
}  // namespace tarvo::api
