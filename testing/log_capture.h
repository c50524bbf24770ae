// testing/log_capture.h
//
// The default logger written into a string for the life of the object, at
// the given level; the logger and level before are put back afterwards.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace tarvo::testing {

struct LogCapture {
  std::ostringstream out;
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  spdlog::level::level_enum previous_level = spdlog::get_level();

  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
    spdlog::set_level(level);
  }
  ~LogCapture() {
    spdlog::set_default_logger(previous);
    spdlog::set_level(previous_level);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out.str(); }
};

}  // namespace tarvo::testing
