// testing/log_capture.h
//
// The default logger written into a string for the life of the object, at
// the given level; the logger and level before are put back afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace tarvo::testing {

struct LogCapture {
 private:
  // spdlog's calls take the default logger as a bare pointer: a server's
  // thread may still be writing through the capture's after it was put back
  // (a request's line goes out after its answer). So the logger and its
  // text are kept to the end of the process, never freed under that write.
  struct Kept {
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> logger;
  };
  static void keep(std::shared_ptr<Kept> kept) {
    static std::mutex m;
    static std::vector<std::shared_ptr<Kept>> all;
    std::lock_guard g(m);
    all.push_back(std::move(kept));
  }
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();

 public:
  std::ostringstream& out = kept_->out;
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  spdlog::level::level_enum previous_level = spdlog::get_level();

  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info) {
    kept_->logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(kept_->out));
    spdlog::set_default_logger(kept_->logger);
    spdlog::set_level(level);
  }
  ~LogCapture() {
    spdlog::set_default_logger(previous);
    spdlog::set_level(previous_level);
    keep(std::move(kept_));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out.str(); }
};

}  // namespace tarvo::testing
