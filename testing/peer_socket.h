// testing/peer_socket.h
//
// Connections to a test server on 127.0.0.1 from another loopback address,
// so a test can play a device of the shop network (127.0.0.2 and up are not
// the main device's address).
#pragma once

#include <string>

namespace tarvo::testing {

// A connected socket from `from` to 127.0.0.1:`port`; -1 when it cannot
// connect. The caller closes it.
int connect_from(const std::string& from, int port);

}  // namespace tarvo::testing
