// A kept file of the data folder is read only when it is a regular file
// within its bound: whatever else stands under its name is refused at once.
#include "core/store/kept_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <functional>

#include "testing/temp_dir.h"

namespace tarvo::db {
namespace kept_file_test {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

// A socket bound under the name, closed again: the name stays, and opening
// it fails (ENXIO).
void bind_socket(const fs::path& p) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
}

TEST(KeptFile, ReadOnlyARegularFileWithinItsBound) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&, const fs::path& folder)> make;
    KeptState state;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, KeptState::Missing, ""},
      {"a file", [](const fs::path& p, const fs::path&) { put(p, "7319\n"); }, KeptState::Read, "7319\n"},
      {"an empty file", [](const fs::path& p, const fs::path&) { put(p, ""); }, KeptState::Read, ""},
      {"at the bound", [](const fs::path& p, const fs::path&) { put(p, std::string(16, 'x')); }, KeptState::Read,
       std::string(16, 'x')},
      {"a link to a file",
       [](const fs::path& p, const fs::path& folder) {
         put(folder / "real", "41000\n");
         fs::create_symlink(folder / "real", p);
       },
       KeptState::Refused, ""},
      // One of the database's files under a kept file's name as well.
      {"a second name of another file",
       [](const fs::path& p, const fs::path& folder) {
         put(folder / "tarvo.db-shm", "7319\n");
         fs::create_hard_link(folder / "tarvo.db-shm", p);
       },
       KeptState::Refused, ""},
      {"a dangling link", [](const fs::path& p, const fs::path& folder) { fs::create_symlink(folder / "gone", p); },
       KeptState::Missing, ""},
      {"past the bound", [](const fs::path& p, const fs::path&) { put(p, std::string(17, 'x')); },
       KeptState::Refused, ""},
      {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, KeptState::Refused, ""},
      {"a pipe with no writer", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       KeptState::Refused, ""},
      {"a link to an endless device", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); },
       KeptState::Refused, ""},
      {"a socket", [](const fs::path& p, const fs::path&) { bind_socket(p); }, KeptState::Refused, ""},
      {"a link to itself", [](const fs::path& p, const fs::path&) { fs::create_symlink(p.filename(), p); },
       KeptState::Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir folder;
    const fs::path p = folder / "api-port";
    c.make(p, folder.path());
    const auto kept = read_kept_file(p, 16);
    EXPECT_EQ(kept.state, c.state);
    EXPECT_EQ(kept.bytes, c.bytes);
  }
}

}  // namespace kept_file_test
}  // namespace tarvo::db
