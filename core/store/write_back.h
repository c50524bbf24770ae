// core/store/write_back.h
//
// The database file's write-back: the pages a checkpoint copied into the
// database file go to the disk before its sync, without the file system's
// journal, so the sync that follows flushes little and a commit's sync does
// not queue behind the data. They go a slice at a time, each once no
// commit's sync is in flight: a checkpoint of a long posting copies a
// hundred MiB and more, and a pay's sync behind all of it in the disk's
// queue waited hundreds of ms. The write-back runs on SQLite's own
// descriptor of the file (wal_writes.h says how it is found): closing one
// of our own would drop every POSIX lock the process holds on the file.
//
// Thread rule: one for each database file opened, used by its connection.
#pragma once

#include <cstdint>

namespace tarvo::db {

class WriteBack {
 public:
  WriteBack() = default;  // none known: nothing is written back
  // `fd`: SQLite's descriptor of the file (-1: none known).
  explicit WriteBack(int fd) : fd_(fd) {}

  bool known() const { return fd_ >= 0; }
  // A write of the file by its connection.
  void wrote(std::int64_t at, std::int64_t bytes);
  // Writes back what the connection wrote since its last write-back, then
  // what other connections left; `before_each_slice` runs before each slice.
  void run(void (*before_each_slice)());

 private:
  int fd_ = -1;
  // The span the connection wrote since its last write-back.
  std::int64_t dirty_from_ = INT64_MAX, dirty_to_ = 0;
};

}  // namespace tarvo::db
