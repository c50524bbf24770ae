// testing/api_server.h
//
// The API served for tests: a real shop database in a temp folder, the
// pipeline of the real server on a free loopback port, and a small HTTP
// client that speaks to it with keep-alive. Sessions are opened straight in
// the token table, as sign-in does.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/frame/lib.h"
#include "api/frame/routes.h"
#include "api/frame/server.h"
#include "testing/shop.h"

namespace tarvo::testing {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

// The field errors of an error answer as "field: message" lines.
std::vector<std::string> error_fields(const HttpAnswer& a);

using Headers = std::vector<std::pair<std::string, std::string>>;

// An ApiServer's `adjust` for a server that leaves no read ahead behind its
// answers (api/frame/reads_ahead.h): a test that counts or traces a
// request's own reads would find them among its own.
inline void without_reads_ahead(api::AppState& state) { state.reads_ahead.reset(); }

class ApiServer {
 public:
  // Serves `router` (the whole route tree when none is given). `origins` are
  // the window shell's origins of the guard and CORS. `adjust` may put the
  // desktop bridges of a test into the state before the server starts.
  // `seed`, when given, is a database file copied into the folder first.
  explicit ApiServer(std::optional<api::Router> router = std::nullopt,
                     std::vector<std::string> origins = {"tarvo://localhost"},
                     std::function<void(api::AppState&)> adjust = {},
                     std::optional<std::filesystem::path> seed = std::nullopt);
  ~ApiServer();

  Db& db() { return state_.db->conn; }
  api::AppState& state() { return state_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& main_token() const { return main_token_; }

  // A user row and a session for it on the main device.
  std::int64_t add_user(const std::string& name, bool owner, bool active = true);
  std::string sign_in(std::int64_t user_id, std::string device = "الجهاز الرئيسي",
                      std::optional<std::int64_t> device_id = std::nullopt);
  // A paired device's row under `name` for `user_id` (a token hash of its
  // own each time); its id.
  std::int64_t add_device(const std::string& name, std::int64_t user_id);

  // One request with the right Host unless `headers` gives one.
  HttpAnswer send(const std::string& method, const std::string& path, const std::string& body = "",
                  Headers headers = {}, const std::string& content_type = "application/json");
  // Bytes written as they are on a fresh connection from the loopback
  // address `from`; the raw answer.
  std::string raw(const std::string& bytes, const std::string& from = "127.0.0.1");
  // The same with "Authorization: Bearer <token>".
  HttpAnswer send_as(const std::string& token, const std::string& method, const std::string& path,
                     const std::string& body = "", Headers headers = {});

 private:
  TempDir dir_;
  api::AppState state_;
  api::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string main_token_;
  int devices_added_ = 0;
};

// The owner set up with `password` (the backup keys with it) and signed in
// on the main device, and one item at 25 with `stock` units received:
// what a till's test sells. Throws when a step is refused.
struct OneItemShop {
  std::string owner;  // the owner's token
  std::string barcode;
};
OneItemShop one_item_shop(ApiServer& api, std::int64_t stock, std::string_view password = "Shop owner pass 93");

}  // namespace tarvo::testing
