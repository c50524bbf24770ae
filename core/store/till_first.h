// core/store/till_first.h
//
// A till's request waiting on the disk goes before the program's own
// background reading. On a slow disk (an old machine's: about 150 random
// reads a second) the disk's queue is shared: a till's few cold pages
// would wait behind the statistics gathering, the fold or the automatic
// backup, hundreds of reads. A thread doing such work marks itself
// (BackgroundReads); while a till request is in flight its reads are
// served from the system's cache only, and one that would wait on the disk
// (the file layer's, wal_writes.h) waits for the tills first, going on
// between them. Nothing of it reaches the disk before: what the cache
// lacks is asked of the kernel without reading it, and then read by the
// layer as one aligned part, none of the system's own read-ahead (megabytes
// of that, on an old disk, would hold a till's next read behind it). (Of
// the working set's walk only the read of its large trees in the file's
// order after a start waits: see working_set.cpp.)
//
// Never while it holds the shared mutex: a till request waits for that,
// and the wait would be the till's. A wait is bounded (give_way_at_most),
// so tills that never pause slow the background work and never stop it:
// a read of its own then, one behind which a till's waits little.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvo::db {

// A till's request, from its start to its answer.
class TillRequest {
 public:
  TillRequest();
  ~TillRequest();
  TillRequest(const TillRequest&) = delete;
  TillRequest& operator=(const TillRequest&) = delete;
};

// The calling thread reads for a till request (one of its own threads
// reading side by side for it) while it lives.
class TillReads {
 public:
  TillReads();
  ~TillReads();
  TillReads(const TillReads&) = delete;
  TillReads& operator=(const TillReads&) = delete;
};
// The calling thread is in a TillRequest or a TillReads scope.
bool in_till_request();

// The calling thread's reads of the disk give way to till requests while
// it lives (nested scopes keep it).
class BackgroundReads {
 public:
  BackgroundReads();
  ~BackgroundReads();
  BackgroundReads(const BackgroundReads&) = delete;
  BackgroundReads& operator=(const BackgroundReads&) = delete;
};

// The calling thread is in a BackgroundReads scope.
bool background_reads();

// The calling thread's background reads of the disk read what they ask and
// no more while it lives, no aligned part around them: for a reader that
// asks only the runs the system's cache lacks, one at a time (a part
// around one would queue the part's other gaps together again).
class ExactReads {
 public:
  ExactReads();
  ~ExactReads();
  ExactReads(const ExactReads&) = delete;
  ExactReads& operator=(const ExactReads&) = delete;
};
bool exact_reads();

// The calling thread's next read of the disk would give way: a thread of
// background reads, not holding the shared mutex, while a till request is
// in flight. The file layer serves such a read from the system's cache
// when it holds it, without waiting.
bool must_give_way();
// Before a read that reaches the disk: when must_give_way(), waits while a
// till request is in flight, at most give_way_at_most(). Else nothing.
void give_way_to_tills();

// The time the calling thread has waited in give_way_to_tills, in all.
std::chrono::steady_clock::duration thread_time_given_way();

inline constexpr std::chrono::milliseconds kGiveWayAtMost{100};
// A background read of what the system's cache lacks reads the aligned part
// of this size around it, in one read and without the system's read-ahead.
inline constexpr std::int64_t kBackgroundReadBytes = 256 * 1024;
std::chrono::milliseconds give_way_at_most();
void set_give_way_at_most_for_tests(std::chrono::milliseconds at_most);

// Till requests in flight now, and the times a background read waited for
// them since the start (tests).
std::int64_t till_requests_in_flight();
std::int64_t background_waits();

}  // namespace tarvo::db
