// bench/read_limit.h
//
// A disk that reads what an old machine's reads (a spinning disk: about 150
// random reads a second): a cgroup of the bench's own for the program, its
// reads of the disk under the shop's files limited in reads a second and
// bytes a second (writes not limited), through cgroup v1's blkio throttle
// or v2's io.max, whichever the machine has. Only root can make one; the
// bench says so and runs without.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::bench {

struct ReadLimitAsked {
  std::int64_t reads = 0;  // a second
  std::int64_t bytes = 0;  // a second, 0: none
};

// "READS[,BYTES]": none when it is not that.
inline std::optional<ReadLimitAsked> parse_read_limit(const std::string& v) {
  ReadLimitAsked a;
  char* end = nullptr;
  a.reads = std::strtoll(v.c_str(), &end, 10);
  if (a.reads <= 0 || end == v.c_str()) return std::nullopt;
  if (*end == ',') {
    const char* b = end + 1;
    a.bytes = std::strtoll(b, &end, 10);
    if (a.bytes <= 0 || end == b) return std::nullopt;
  }
  if (*end != 0) return std::nullopt;
  return a;
}

// Takes "FLAG VALUE" off the arguments: the value, or none.
inline std::optional<std::string> take_value(int& argc, char** argv, std::string_view flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] != flag) continue;
    std::string v = argv[i + 1];
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return v;
  }
  return std::nullopt;
}

class ReadLimit {
 public:
  // The limit on the disk holding `dir`, in a cgroup of its own; what was
  // done, in `said`.
  ReadLimit(const ReadLimitAsked& asked, const std::filesystem::path& dir) {
    if (::geteuid() != 0) {
      said_ = "not root: no cgroup can be made, the program runs without the read limit";
      return;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      said_ = "no disk under " + dir.string() + ": no read limit";
      return;
    }
    const std::string dev = whole_disk(major(st.st_dev), minor(st.st_dev));
    const std::string name = "tarvo-bench-" + std::to_string(::getpid());
    const std::filesystem::path v1 = "/sys/fs/cgroup/blkio";
    if (std::filesystem::exists(v1 / "blkio.throttle.read_iops_device")) {
      dir_ = v1 / name;
      if (!make()) return;
      bool ok = write(dir_ / "blkio.throttle.read_iops_device", dev + " " + std::to_string(asked.reads));
      if (ok && asked.bytes > 0)
        ok = write(dir_ / "blkio.throttle.read_bps_device", dev + " " + std::to_string(asked.bytes));
      done(ok, "cgroup v1 blkio", dev, asked);
      return;
    }
    for (const std::filesystem::path v2 : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      if (!has_word(v2 / "cgroup.controllers", "io")) continue;
      // The io controller handed down to the bench's own child group.
      (void)write(v2 / "cgroup.subtree_control", "+io");
      dir_ = v2 / name;
      if (!make()) return;
      std::string max = dev + " riops=" + std::to_string(asked.reads);
      if (asked.bytes > 0) max += " rbps=" + std::to_string(asked.bytes);
      done(write(dir_ / "io.max", max), "cgroup v2 io.max", dev, asked);
      return;
    }
    said_ = "neither cgroup v1 blkio nor v2 io here: the program runs without the read limit";
  }
  ~ReadLimit() {
    // Empty once the program has gone; a group with a process left in it
    // stays (the kernel refuses), harmless.
    if (!dir_.empty()) (void)::rmdir(dir_.c_str());
  }
  ReadLimit(const ReadLimit&) = delete;
  ReadLimit& operator=(const ReadLimit&) = delete;

  bool on() const { return on_; }
  const std::string& said() const { return said_; }
  // The program's command put in the group before it runs: a shell that
  // moves itself there and becomes the program.
  std::vector<std::string> command(const std::vector<std::string>& argv) const {
    if (!on_) return argv;
    std::vector<std::string> out{"/bin/sh", "-c", "echo $$ > '" + (dir_ / "cgroup.procs").string() + "' && exec \"$@\"",
                                 "sh"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

 private:
  // A partition's limit is set on its disk.
  static std::string whole_disk(unsigned maj, unsigned min) {
    const std::string dev = std::to_string(maj) + ":" + std::to_string(min);
    const std::filesystem::path sys = "/sys/dev/block/" + dev;
    std::error_code ec;
    if (std::filesystem::exists(sys / "partition", ec)) {
      std::ifstream parent(std::filesystem::canonical(sys, ec).parent_path() / "dev");
      std::string whole;
      if (parent >> whole) return whole;
    }
    return dev;
  }
  static bool write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << "\n";
    out.flush();
    return static_cast<bool>(out);
  }
  static bool has_word(const std::filesystem::path& file, const std::string& word) {
    std::ifstream in(file);
    for (std::string w; in >> w;)
      if (w == word) return true;
    return false;
  }
  bool make() {
    if (::mkdir(dir_.c_str(), 0755) == 0) return true;
    said_ = "no cgroup " + dir_.string() + ": the program runs without the read limit";
    dir_.clear();
    return false;
  }
  void done(bool ok, const char* how, const std::string& dev, const ReadLimitAsked& asked) {
    on_ = ok;
    said_ = ok ? std::string("reads of disk ") + dev + " limited to " + std::to_string(asked.reads) + " a second" +
                     (asked.bytes > 0 ? " and " + std::to_string(asked.bytes / 1024) + " KiB a second" : "") + " (" +
                     how + ", " + dir_.string() + ")"
               : std::string("the limit could not be set in ") + dir_.string() + ": the program runs without it";
  }

  std::filesystem::path dir_;
  bool on_ = false;
  std::string said_;
};

// Drops the kernel's cache of `files` once, as after a reboot: from the
// bench's own process before the program starts (nothing of the program
// holds a lock on them yet). Their pages are written first.
inline void drop_from_cache(const std::vector<std::filesystem::path>& files) {
  ::sync();
  for (const auto& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace tarvo::bench
