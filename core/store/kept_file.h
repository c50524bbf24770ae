// core/store/kept_file.h
//
// The small files the program keeps in its data folder for its own use
// (the last port, the remembered backup folder, a restore's note, the
// replacement journal, the copy of the backup keys). Anything may stand
// under such a name: a folder, a pipe, a link to a device, a file far too
// large. A kept file is read only when it is a regular file of a bounded
// size under its one name that no descriptor of the process holds, judged
// on the file the name held before anything is opened for reading (a link,
// a second name or a renamed file may be the database, whose locks a
// descriptor of ours would drop at its close), so a pipe never holds the
// start; anything else is logged and left alone, and its caller goes on as
// if it held nothing. The program writes such a file only when nothing
// stands under its name or what stands there is its own. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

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

// Writes the bytes to a temporary name beside the file (made afresh, never
// through a link), flushes them to the disk and renames it over the file
// (mode 0600), then flushes the folder: the file holds either its old or
// its new bytes, never a part. Whatever stands under the name is replaced.
std::error_code write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Whether the program may write its own file under the name: nothing
// stands there (a dangling link does), or a kept file that `own` takes for
// the program's. Anything else is logged.
bool kept_name_free(const std::filesystem::path& path, const std::function<bool(std::string_view)>& own,
                    std::size_t max_bytes = kKeptFileBytes);

// write_file_replacing, only when nothing stands under the name (a dangling
// link does) or a kept file there that `own` takes for the program's;
// anything else is logged and left alone: std::errc::file_exists.
std::error_code write_kept_file(const std::filesystem::path& path, std::string_view bytes,
                                const std::function<bool(std::string_view)>& own,
                                std::size_t max_bytes = kKeptFileBytes);

// A test seam: called with the name once its file is held and judged,
// before it is opened for reading. The program sets none.
void set_kept_file_judged_hook(void (*hook)(const std::filesystem::path&));

}  // namespace tarvo::db
