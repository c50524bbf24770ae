/*
 * Makes a uniquely named folder and later deletes it with its contents, and supplies two awkward
 * things for tests to meet: a socket's name that nobody listens on, and repeatable binary bytes.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <stdexcept>
#include <string>
#include <system_error>

namespace tarvo::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so tmpl then holds the real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec because a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void leave_socket_name(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The test is >= to keep room for the terminating zero that strcpy adds.
  if (path.string().size() >= sizeof addr.sun_path) throw std::runtime_error("socket name too long: " + path.string());
  std::strcpy(addr.sun_path, path.c_str());
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket");
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  if (!bound) throw std::runtime_error("bind " + path.string());
}

std::string garbage_bytes(std::size_t n) {
  std::string out;
  out.reserve(n);
  // Gives 7, 138, 13 and so on, repeating after 256 bytes; the same n yields the same bytes.
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((i * 131 + 7) % 256);
  return out;
}

}  // namespace tarvo::testing
