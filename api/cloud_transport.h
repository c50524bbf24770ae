// api/cloud_transport.h
//
// The one HTTP agent of the online backup client, on libcurl: headers go
// out in the order given, a GET with an empty body carries no body, every
// other request carries its body (also an empty one); redirects are answers,
// never followed; a whole request gets at most 180 s. Only https addresses
// are reached, with the peer's certificate and host name checked; plain
// http is taken only for 127.0.0.1 when a test asks for it. An answer body
// above 8 MiB is a failure, never cut short. No header and no body is ever
// logged. Safe from any thread: every request has its own handle.
#pragma once

#include <chrono>
#include <memory>

#include "api/cloud.h"

namespace tarvo::api::cloud {

struct AgentOptions {
  std::chrono::milliseconds timeout{180000};
  std::chrono::milliseconds connect_timeout{30000};
  // Tests only: http to 127.0.0.1 for a fake service on loopback.
  bool loopback_http = false;
};

// backup_routes::cloud_agent: the transport the shell hands the client.
std::shared_ptr<Transport> cloud_agent(AgentOptions options = {});

}  // namespace tarvo::api::cloud
