// testing/program.h
//
// The real program (build/bin/tarvo-zemil) started as a child process on a
// temp data folder, for the tests that are about the process: its start,
// its files and their modes, a kill at a named step.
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

// A child with its standard output on a pipe; killed when it goes away.
struct Child {
  pid_t pid = -1;
  int out = -1;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // One line of its output, within the time limit.
  std::optional<std::string> line(std::chrono::milliseconds limit);
  // The exit code, within the time limit (-1 for a death by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
};

}  // namespace tarvo::testing
