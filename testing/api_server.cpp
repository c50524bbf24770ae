/*
 * Runs the API in the test's own process and talks to it over real loopback sockets. The
 * constructor binds a port, builds the state around the open database and hands it to a server
 * thread; send then goes through a client kept for the calling thread and port, while raw writes
 * bytes on a socket of its own. The database connection is shared with the server's threads, so
 * direct access here is made under the state's mutex. Setup and transport failures throw, but send
 * returns an HTTP error status as an answer.
 */
#include "testing/api_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "api/frame/connections.h"
#include "api/ledger_check.h"
#include "core/store/db.h"
#include "testing/peer_socket.h"
#include "testing/people.h"

namespace tarvo::testing {

// The name is matched without regard to ASCII case and the first match wins. A missing header and
// an empty one both give ""; has() tells them apart.
std::string HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (api::guard::equal_ignoring_ascii_case(k, name)) return v;
  return "";
}
// Lines follow the order of the answer's array, so a test can compare the whole list. A body that
// is not JSON throws from parse.
std::vector<std::string> error_fields(const HttpAnswer& a) {
  std::vector<std::string> out;
  const auto j = nlohmann::json::parse(a.body);
  for (const auto& f : j["error"]["fields"])
    out.push_back(f["field"].get<std::string>() + ": " + f["message"].get<std::string>());
  return out;
}

bool HttpAnswer::has(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (api::guard::equal_ignoring_ascii_case(k, name)) return true;
  return false;
}

namespace {
// A kept-alive connection per server, and when its last answer came.
struct KeptClient {
  std::unique_ptr<httplib::Client> cli;
  std::chrono::steady_clock::time_point answered;
};
// Keyed by port, with one map per thread: parallel senders get connections of their own and need
// no lock here.
thread_local std::map<int, KeptClient> t_clients;

std::shared_ptr<api::Database> open_db(const std::filesystem::path& path) {
  auto r = db::open(path, true);
  if (!r) throw std::runtime_error("test api: " + error::diagnostic(r.error()));
  auto d = std::make_shared<api::Database>();
  d->conn = std::move(r->db);
  d->path = r->path;
  return d;
}
}  // namespace

ApiServer::ApiServer(std::optional<api::Router> router, std::vector<std::string> origins,
                     std::function<void(api::AppState&)> adjust,
                     std::optional<std::filesystem::path> seed) {
  // The seed has to be in place before open_db opens the same path below.
  if (seed) std::filesystem::copy_file(*seed, dir_ / "tarvo.db");
  auto auth = std::make_shared<api::auth::AuthState>();
  main_token_ = api::auth::register_device_token(*auth, "الجهاز الرئيسي");
  // Port 0 lets the system pick a free one. Binding comes before the state is made because the
  // guard's configuration needs the number.
  port_ = server_.bind("127.0.0.1", 0);
  if (port_ <= 0) throw std::runtime_error("test api: cannot bind");
  state_ = api::AppState::make(open_db(dir_ / "tarvo.db"), auth,
                               api::guard::config_with_lan(static_cast<std::uint16_t>(port_),
                                                           std::move(origins)));
  // The thread started below serves from this state, so a test's changes go in before it runs.
  if (adjust) adjust(state_);
  api::Router r = router ? std::move(*router) : api::routes::router();
  thread_ = std::thread([this, r = std::move(r)]() mutable { server_.serve(state_, std::move(r)); });
  // Without this wait the first send could come before the server is ready to answer.
  server_.wait_until_ready();
}

ApiServer::~ApiServer() {
  // Idle keep-alive connections would hold the server's threads until their
  // timeout.
  t_clients.erase(port_);
  // The serving thread works on state_, a member, so it must have ended before the members are
  // destroyed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
  // A day close may have left its backup task and its check of the books
  // running on this shop.
  api::backup_routes::wait_for_day_close_tasks();
  api::ledger_check::wait_for_checks();
}

std::int64_t ApiServer::add_user(const std::string& name, bool owner, bool active) {
  // Held until the row id is read: an insert by a server thread on the same connection could
  // otherwise change last_insert_rowid in between.
  std::lock_guard lock(state_.db->mutex);
  auto st = db().exec(
      "INSERT INTO users (name, role, active, created_at) VALUES (?1, ?2, ?3, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      name, owner ? "owner" : "cashier", active ? 1 : 0);
  if (!st) throw std::runtime_error("test api: " + error::diagnostic(st.error()));
  return db().last_insert_rowid();
}

std::int64_t ApiServer::add_device(const std::string& name, std::int64_t user_id) {
  // The counter is raised under the lock too, giving the hashes "hash 1", "hash 2" and so on.
  std::lock_guard lock(state_.db->mutex);
  auto st = db().exec(
      "INSERT INTO devices (name, user_id, token_hash, created_at, paired_at) "
      "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
      name, user_id, "hash " + std::to_string(++devices_added_));
  if (!st) throw std::runtime_error("test api: " + error::diagnostic(st.error()));
  return db().last_insert_rowid();
}

std::string ApiServer::sign_in(std::int64_t user_id, std::string device,
                               std::optional<std::int64_t> device_id) {
  return api::auth::open_session(*state_.auth, user_id, std::move(device), device_id);
}

HttpAnswer ApiServer::send(const std::string& method, const std::string& path,
                           const std::string& body, Headers headers,
                           const std::string& content_type) {
  // The first use of a port makes an empty entry, which the check below fills with a client.
  auto& kept = t_clients[port_];
  auto& cli = kept.cli;
  // The server closes a connection idle for its idle time, counted from
  // before this side read the answer: a request sent near that moment
  // meets the close (no answer, Write or Read). Reused only well within it,
  // as a browser retries a request a closed kept-alive connection lost.
  if (cli && std::chrono::steady_clock::now() - kept.answered > api::connections::kIdleTimeout / 2) cli.reset();
  if (!cli) {
    cli = std::make_unique<httplib::Client>("127.0.0.1", port_);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);
    // Long enough for a 20,000-row import under the sanitizers on a loaded
    // machine; a request that never ends still fails before ctest's limit.
    cli->set_read_timeout(300, 0);
  }
  httplib::Request req;
  req.method = method;
  req.path = path;
  // A Host from the caller suppresses the default, so a test can send one of its own choosing.
  bool has_host = false;
  for (auto& [k, v] : headers) {
    has_host |= api::guard::equal_ignoring_ascii_case(k, "Host");
    req.headers.emplace(k, v);
  }
  if (!has_host) req.headers.emplace("Host", host());
  // A GET without a body carries no Content-Type from here; other methods get one even for an
  // empty body, unless content_type is empty.
  if (!body.empty() || method != "GET") {
    req.body = body;
    if (!content_type.empty()) req.headers.emplace("Content-Type", content_type);
  }
  auto res = cli->send(req);
  if (!res) {
    // The server closed a refused connection; the next request opens a new one.
    cli.reset();
    throw std::runtime_error("test api: no answer: " + httplib::to_string(res.error()));
  }
  kept.answered = std::chrono::steady_clock::now();
  // The server is ending this connection, so the client is dropped now rather than found dead by
  // the next request.
  if (res->get_header_value("Connection") == "close") cli.reset();
  HttpAnswer a;
  a.status = res->status;
  a.body = std::move(res->body);
  for (const auto& [k, v] : res->headers) a.headers.emplace(k, v);
  return a;
}

HttpAnswer ApiServer::send_as(const std::string& token, const std::string& method,
                              const std::string& path, const std::string& body, Headers headers) {
  headers.emplace_back("Authorization", "Bearer " + token);
  return send(method, path, body, std::move(headers));
}

// Writes first, then reads until the other side closes or an error comes. It does not look for the
// end of the answer, so bytes that leave the connection open keep the call waiting.
std::string ApiServer::raw(const std::string& bytes, const std::string& from) {
  int fd = connect_from(from, port_);
  if (fd < 0) throw std::runtime_error("test api: cannot connect");
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take just a part, hence the loop. MSG_NOSIGNAL turns a closed connection into an
    // error where SIGPIPE could end the test process; what the server answered before closing can
    // still be read below.
    auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

OneItemShop one_item_shop(ApiServer& api, std::int64_t stock, std::string_view password) {
  OneItemShop shop;
  {
    // The lock ends with its block. The requests further down are served on other threads with
    // this same database, and holding the mutex across them could leave both sides waiting.
    std::lock_guard g(api.state().db->mutex);
    set_up_owner(api.db(), password);
  }
  std::optional<std::int64_t> owner;
  {
    std::lock_guard g(api.state().db->mutex);
    auto id = api.db().one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'");
    if (id) owner = id->value_or(0);
  }
  if (!owner) throw std::runtime_error("test api: no owner");
  shop.owner = api.sign_in(*owner);
  auto product = api.send_as(shop.owner, "POST", "/api/products",
                             R"({"name":"روج","variants":[{"shade":"أحمر","cost":"10","price":"25","generate_barcode":true}]})");
  if (product.status != 200) throw std::runtime_error("test api: the item: " + product.body);
  // Copied out, not bound by reference: the parsed document is a temporary that is gone after this
  // statement.
  const auto v = nlohmann::json::parse(product.body)["variants"][0];
  shop.barcode = v["barcode"];
  // The quantity travels as text: a stock of 5 is sent as {"qty":"5"}.
  auto received = api.send_as(shop.owner, "POST",
                              "/api/variants/" + std::to_string(v["id"].get<std::int64_t>()) + "/receive",
                              nlohmann::json{{"qty", std::to_string(stock)}}.dump());
  if (received.status != 200) throw std::runtime_error("test api: the stock: " + received.body);
  return shop;
}

}  // namespace tarvo::testing
