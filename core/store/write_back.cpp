/*
 * Merges the connection's writes into one span, then pushes that span to disk in slices and
 * empties it.
 */
#include "core/store/write_back.h"

#include <fcntl.h>

#include <algorithm>

namespace tarvo::db {

namespace {
constexpr std::int64_t kWriteBackSlice = 4 << 20;
}  // namespace

// Writes far apart also take in the clean bytes between them.
void WriteBack::wrote(std::int64_t at, std::int64_t bytes) {
  dirty_from_ = std::min(dirty_from_, at);
  dirty_to_ = std::max(dirty_to_, at + bytes);
}

void WriteBack::run(void (*before_each_slice)()) {
  if (fd_ < 0) return;
  constexpr unsigned kWhole = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  // A 10 MiB span goes as 4, 4 and 2 MiB.
  for (std::int64_t at = dirty_from_; at < dirty_to_; at += kWriteBackSlice) {
    before_each_slice();
    (void)::sync_file_range(fd_, at, std::min(kWriteBackSlice, dirty_to_ - at), kWhole);
  }
  // Empty is from above to, so the loop is skipped and the next write sets both ends.
  dirty_from_ = INT64_MAX;
  dirty_to_ = 0;
  // What other connections left, if anything.
  (void)::sync_file_range(fd_, 0, 0, kWhole);
}

}  // namespace tarvo::db
