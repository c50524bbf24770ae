// api/frame/server.h
//
// The served API: the route tree on cpp-httplib behind the pipeline, from
// the outside in: the Host and Origin guard, CORS, the per-route body limit
// and the caller check (all before the body is read), then our own handler
// wrapper with response redaction and the replay of keyed writes. Every
// request runs on one thread of the server's pool from its head to its
// answer; database work takes the state's mutex only inside a domain call.
// The connections (deadlines, limits per address, a thread each) are
// api/frame/connections.h's.
#pragma once

#include <memory>
#include <string>

#include "api/frame/lib.h"
#include "api/frame/routes.h"

namespace tarvo::api {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port; port 0 takes any free port. The bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves the router with the state until stop(); blocks the caller, and
  // returns once the running requests are answered.
  bool serve(AppState state, Router router);
  // Stops taking requests; safe before serve() and from any thread.
  void stop();
  void wait_until_ready() const;
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = -1;
};

}  // namespace tarvo::api
