/*
 * Reads error fields, audit rows and settings back as plain values a test can compare, and builds
 * the timestamps and lock messages it expects. audit_count throws on a failed query, while
 * audit_details, put_setting and lock_refusals record a test failure and return.
 */
#include "testing/probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/base/time.h"

namespace tarvo::testing {

std::vector<std::string> field_names(const CoreError& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields()) out.push_back(f.field);
  return out;
}

std::vector<std::string> field_messages(const CoreError& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields()) out.push_back(f.field + ": " + f.message);
  return out;
}

std::int64_t audit_count(Db& db, std::string_view action) {
  auto n = db.one<std::int64_t>("SELECT COUNT(*) FROM audit_log WHERE action = ?1", action);
  if (!n) throw std::runtime_error("audit count: " + error::diagnostic(n.error()));
  return n->value_or(0);
}

std::vector<std::string> audit_details(Db& db, std::string_view action) {
  std::vector<std::string> out;
  // A failed query marks the test failed without stopping it; rows gathered before the error are
  // still returned.
  EXPECT_TRUE(db.each("SELECT details FROM audit_log WHERE action = ?1 ORDER BY id",
                      [&](const Stmt& st) { out.push_back(st.text(0)); }, action));
  return out;
}

std::string last_audit_details(Db& db, std::string_view action) {
  return db.one<std::string>("SELECT details FROM audit_log WHERE action = ?1 ORDER BY id DESC",
                             action)
      .value()
      .value_or("");
}

std::optional<std::string> setting(Db& db, std::string_view key) {
  return db.one<std::string>("SELECT value FROM settings WHERE key = ?1", key).value();
}

void put_setting(Db& db, std::string_view key, std::string_view value) {
  // ASSERT_TRUE returns from this function only, so after a failed write the calling test runs on.
  ASSERT_TRUE(db.exec(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      key, value));
}

std::string in_ms(std::int64_t ms) {
  return time::format_timestamp(std::chrono::floor<std::chrono::milliseconds>(time::now_utc()) +
                                std::chrono::milliseconds(ms));
}

std::vector<std::string> lock_refusals(std::string_view until, std::chrono::system_clock::time_point asked,
                                       std::chrono::system_clock::time_point answered, std::string_view before,
                                       std::string_view after) {
  const auto ends = time::parse_rfc3339(until);
  if (!ends) {
    ADD_FAILURE() << "not an instant: " << until;
    return {};
  }
  auto left = [&](std::chrono::system_clock::time_point at) {
    // Whole seconds left, rounded down and at least 1: 29.8 s gives 29, an instant already past
    // gives 1.
    return std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(ends->utc - at).count());
  };
  std::vector<std::string> out;
  // Less time is left at `answered`, so the count starts there. With 29.8 s left at `asked` and
  // 27.9 s at `answered`, the list holds the messages for 27, 28 and 29, whichever moment in
  // between the refusal was worked out.
  for (std::int64_t s = left(answered); s <= left(asked); ++s)
    out.push_back(std::string(before) + std::to_string(s) + std::string(after));
  return out;
}

}  // namespace tarvo::testing
