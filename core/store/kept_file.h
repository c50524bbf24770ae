// core/store/kept_file.h
//
// The small files the program keeps in its data folder for its own use
// (the last port, the remembered backup folder, a restore's note, the
// replacement journal, the copy of the backup keys). Anything may stand
// under such a name: a folder, a pipe, a link to a device, a file far too
// large. A kept file is read only when it is a regular file of a bounded
// size under its one name, judged before it is opened (a link or a second
// name may stand for the database, whose locks a descriptor of ours would
// drop at its close) and again on the descriptor, opened without blocking
// so a pipe never holds the start; anything else is logged and left alone,
// and its caller goes on as if it held nothing. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::db {

// Far above anything the program writes in such a file.
inline constexpr std::size_t kKeptFileBytes = 1 << 20;

enum class KeptState : std::uint8_t {
  Missing,  // nothing under the name (a dangling link too)
  Read,     // a regular file of at most the bound: `bytes` holds it
  Refused,  // not a regular file, or past the bound: not the program's
  Failed,   // a regular file that could not be opened or read
};

struct KeptFile {
  KeptState state = KeptState::Missing;
  std::string bytes;
};

// A link is refused whatever it names (a dangling one is Missing), and so
// is a file with a second name. Refused and Failed are logged.
KeptFile read_kept_file(const std::filesystem::path& path, std::size_t max_bytes = kKeptFileBytes);

}  // namespace tarvo::db
