// core/backup/writeback.h
//
// Writing and removing the backup's large files without stalling the
// till. Left to the kernel, a file of hundreds of MiB sits dirty in the
// page cache until its fsync sends it to the disk at once, and removing it
// discards all its blocks at once; the till's small WAL reads and writes
// then queue behind either for hundreds of milliseconds. Here the writer
// sends its data to the disk a MiB at a time as it goes, waiting for
// each step before the next one starts (at the idle I/O priority, which the
// disk's scheduler serves after everyone else's), and a large file is
// shortened a MiB at a time before it is unlinked.
//
// The data's contents, its fsyncs and the renames around it stay the
// caller's: this only decides when the pages go out. Temporary copies
// that are read back and removed at once are better never sent at all.
// Any thread; one SteadyWriteback per file being written.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tarvo::backup {

inline constexpr std::uint64_t kWritebackStep = 1u << 20;

// Tells the kernel to write a file's data out step by step. `fd` is any
// descriptor of the file (it is not closed here).
class SteadyWriteback {
 public:
  explicit SteadyWriteback(int fd, std::uint64_t step = kWritebackStep) : fd_(fd), step_(step) {}
  // The caller has written the file up to `end`: once a whole step lies
  // past what was sent, that step is sent and the ones before it waited
  // for, so at most two steps of this file are dirty or on their way.
  void wrote_up_to(std::uint64_t end);

 private:
  int fd_;
  std::uint64_t step_;
  std::uint64_t high_ = 0;
  std::uint64_t sent_ = 0;
};

// Removes a file (a missing one is no error), shortening it a step at a
// time first so that its blocks are given back in small pieces.
void remove_in_steps(const std::filesystem::path& file, std::uint64_t step = kWritebackStep);

}  // namespace tarvo::backup
