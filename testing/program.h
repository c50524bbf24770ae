// testing/program.h
//
// The real program (build/bin/tarvo-zemil) started as a child process on a
// temp data folder, for the tests that are about the process: its start,
// its files and their modes, a kill at a named step. A child gets an
// environment in which every folder the program (and GTK, WebKit and
// xvfb-run under it) reads lies in the test's folder, whatever the test's
// own environment names.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::testing {

// Beside the test binary, or in TARVO_BIN_DIR.
std::filesystem::path program_path();

// The inherited environment with every folder variable replaced: HOME and
// XDG_DATA_HOME are `home` (so the data folder is home/TarvoZemil),
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR,
// XDG_DOWNLOAD_DIR and TMPDIR are folders inside it. `extra` ("NAME=value")
// comes last and replaces a variable of the same name.
std::vector<std::string> child_environment(const std::filesystem::path& home,
                                           const std::vector<std::string>& extra = {});

// Whether process `pid` holds a POSIX record lock on `file` now (SQLite's
// shared range on a database in use), as the kernel answers a lock test
// made at one instant from a child process; for a file no other process
// locks. /proc/locks is no such answer: it is read a page at a time, and a
// lock taken or let go anywhere on the machine between two pages shifts
// the rest, so a lock held throughout may be missed (at a load of 12 other
// processes locking, one read in ten missed one).
bool holds_posix_lock(pid_t pid, const std::filesystem::path& file);

// A child with its standard output on a pipe, in a process group of its
// own: the group is killed and the child reaped when it goes away, and
// when the child exits whatever it left running in its group is killed.
// The child is also killed when the thread that started it ends (the test
// process dying included), so start it on a thread that outlives it.
struct Child {
  pid_t pid = -1;
  int out = -1;
  // Its standard error on a pipe of its own when asked (else inherited).
  int err = -1;
  // `env` is the child's whole environment (child_environment).
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipe_stderr = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // One line of its output, within the time limit.
  std::optional<std::string> line(std::chrono::milliseconds limit);
  // The exit code, within the time limit (-1 for a death by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
};

}  // namespace tarvo::testing
