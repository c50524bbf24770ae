// core/staff/hr.h
//
// Employees and their working time. So far the record of an employee's
// week; the operations come with the HR module.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvo::hr {

enum class DayShift : std::uint8_t { Full, Morning, Evening, Off };

constexpr std::string_view day_shift_key(DayShift s) {
  switch (s) {
    case DayShift::Full: return "full";
    case DayShift::Morning: return "morning";
    case DayShift::Evening: return "evening";
    case DayShift::Off: return "off";
  }
  return "off";
}

// Always seven days, Saturday (index 0) to Friday (index 6).
struct WeekSchedule {
  std::array<DayShift, 7> week{};
  bool operator==(const WeekSchedule&) const = default;
};

}  // namespace tarvo::hr
