/*
 * Keeps the online backup state in row 1 of cloud_state and works out from it which backup to send
 * next and what health to show. The functions that record something first make sure the row
 * exists, then update only their own columns, so a status answer does not disturb the upload
 * history and an upload result does not disturb the last answer. The two deciding functions load
 * the row anew on each call and measure its stored times against the caller's clock. The waits
 * therefore work only if each upload attempt is recorded, as a success or as an error.
 */
#include "core/backup/cloud_state.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/backup/schedule.h"
#include "core/base/time.h"
#include "core/people/backup_keys.h"
#include "core/shop/settings.h"

namespace tarvo::cloud {
namespace chr = std::chrono;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The position is a contract: snapshot_of uses the same index for its number targets, for the two
// text members at 2 and 3, and for copies stored as plain arrays. Reordering the names alone would
// put values in the wrong fields.
constexpr std::array<const char*, 8> kSnapshotKeys = {
    "id", "size", "sha256", "kind", "created_at", "uploaded_at", "chunk_bytes", "chunks"};

// The parser keeps non-negative integers as unsigned, so a value such as 9223372036854775808 has
// to be refused here before the cast could turn it negative. Fractions, even 1.0, are not taken as
// integers.
std::optional<std::int64_t> as_i64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Collects pointers to the eight values first, so both stored shapes share one set of type checks.
// An array may be longer than eight, and object members with other names are ignored, but a
// missing or wrongly typed value refuses the copy.
std::optional<Snapshot> snapshot_of(const json& item) {
  std::array<const json*, 8> v{};
  if (item.is_array()) {
    if (item.size() < 8) return std::nullopt;
    for (std::size_t i = 0; i < 8; ++i) v[i] = &item[i];
  } else if (item.is_object()) {
    for (std::size_t i = 0; i < 8; ++i) {
      auto it = item.find(kSnapshotKeys[i]);
      if (it == item.end()) return std::nullopt;
      v[i] = &*it;
    }
  } else {
    return std::nullopt;
  }
  Snapshot s;
  // A null entry marks a member that must be text instead of a number.
  std::int64_t* nums[] = {&s.id, &s.size, nullptr, nullptr, &s.created_at, &s.uploaded_at,
                          &s.chunk_bytes, &s.chunks};
  for (std::size_t i = 0; i < 8; ++i) {
    if (nums[i]) {
      auto n = as_i64(*v[i]);
      if (!n) return std::nullopt;
      *nums[i] = *n;
    } else if (!v[i]->is_string()) {
      return std::nullopt;
    }
  }
  s.sha256 = v[2]->get<std::string>();
  s.kind = v[3]->get<std::string>();
  return s;
}

std::optional<std::string> unix_to_text(std::int64_t seconds) {
  // Years 0 to 9999 only: the stored form has four year digits.
  constexpr std::int64_t kMin = -62167219200, kMax = 253402300799;
  if (seconds < kMin || seconds > kMax) return std::nullopt;
  return time::format_timestamp(time::Instant{chr::seconds(seconds)});
}

}  // namespace

std::optional<std::int64_t> age_seconds(std::string_view stored, chr::system_clock::time_point now) {
  auto t = time::parse_rfc3339(stored);
  if (!t) return std::nullopt;
  auto at = chr::duration_cast<chr::microseconds>(now.time_since_epoch());
  // A stored time that lies ahead of now gives a negative age, which status_word uses to count
  // down. The cast drops fractions toward zero, so 1.9 seconds reads as 1.
  return chr::duration_cast<chr::seconds>(at - t->utc.time_since_epoch()).count();
}

std::string write_snapshots(const std::vector<Snapshot>& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : list) {
    nlohmann::ordered_json o;
    o["id"] = s.id;
    o["size"] = s.size;
    o["sha256"] = s.sha256;
    o["kind"] = s.kind;
    o["created_at"] = s.created_at;
    o["uploaded_at"] = s.uploaded_at;
    o["chunk_bytes"] = s.chunk_bytes;
    o["chunks"] = s.chunks;
    arr.push_back(std::move(o));
  }
  // Text that is not valid UTF-8 gets replacement characters; the default handling would throw
  // here.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<Snapshot>> read_snapshots(std::string_view text) {
  auto doc = backup::parse_json_strict(text, [](const std::vector<std::string>& path, const std::string&) {
    return path.size() == 1;  // inside one copy's object
  });
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<Snapshot> out;
  for (const auto& item : *doc) {
    auto s = snapshot_of(item);
    // One unreadable copy refuses the whole list, so a caller cannot mistake a partial list for a
    // full one.
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

// An existing row is left as it is. The row's mere presence is what load_state reports as
// configured, so recording any result also makes the service count as configured.
Status ensure_state_row_sql(Db& db) {
  return db.exec("INSERT OR IGNORE INTO cloud_state (id) VALUES (1)");
}

Result<CloudState> load_state(Db& db) {
  TRY(Stmt st, db.prepare(
                   "SELECT last_ok_at, last_ok_backup_at, last_error_at, last_error_code, "
                   "last_error, checked_at, uploads_allowed, code, message, restore_until, "
                   "quota_bytes, used_bytes, snapshots FROM cloud_state WHERE id = 1"));
  TRY(bool row, st.next());
  if (!row) return CloudState{};
  CloudState s;
  s.configured = true;
  s.last_ok_at = st.opt_text(0);
  s.last_ok_backup_at = st.opt_text(1);
  s.last_error_at = st.opt_text(2);
  s.last_error_code = st.text(3);
  s.last_error = st.text(4);
  s.checked_at = st.opt_text(5);
  s.uploads_allowed = st.i64(6) == 1;
  s.code = st.text(7);
  s.message = st.text(8);
  s.restore_until = st.opt_text(9);
  s.quota_bytes = st.i64(10);
  s.used_bytes = st.i64(11);
  // A snapshots column that does not read becomes an empty list, and the rest of the row still
  // loads.
  s.snapshots = read_snapshots(st.text(12)).value_or(std::vector<Snapshot>{});
  return s;
}

Status record_status(Db& db, const StatusAnswer& a) {
  TRY(ensure_state_row_sql(db));
  std::optional<std::string> until;
  // A time that cannot be written with a four-digit year is dropped, and status_word then shows no
  // days until deletion.
  if (a.restore_until) until = unix_to_text(*a.restore_until);
  return db.exec(
      "UPDATE cloud_state SET checked_at = ?1, uploads_allowed = ?2, code = ?3, message = ?4, "
      "restore_until = ?5, quota_bytes = ?6, used_bytes = ?7, snapshots = ?8 WHERE id = 1",
      time::now_rfc3339(), a.uploads_allowed ? 1 : 0, a.code.value_or(""), a.message_ar, until,
      a.quota_bytes, a.used_bytes, write_snapshots(a.snapshots));
}

// backup_time is the finish time of the backup that was sent, not the time of sending;
// pick_backup_to_upload compares it with the newest local run. Clearing the error columns ends the
// retry wait and the Failed status.
Status record_upload_ok(Db& db, std::string_view backup_time, std::string_view sha256) {
  TRY(ensure_state_row_sql(db));
  return db.exec(
      "UPDATE cloud_state SET last_ok_at = ?1, last_ok_backup_at = ?2, last_ok_sha256 = ?3, "
      "last_error_at = NULL, last_error_code = '', last_error = '' WHERE id = 1",
      time::now_rfc3339(), backup_time, sha256);
}

Status record_error(Db& db, std::string_view code, std::string_view message) {
  TRY(ensure_state_row_sql(db));
  return db.exec(
      "UPDATE cloud_state SET last_error_at = ?1, last_error_code = ?2, last_error = ?3 "
      "WHERE id = 1",
      time::now_rfc3339(), code, message);
}

Result<bool> cloud_backup_enabled(Db& db) {
  TRY(auto v, settings::get(db, "backup.cloud_enabled"));
  return !(v && *v == "0");
}

// Each check that fails ends the choice with an empty result, which is not an error. force skips
// only the two waits: a missing row, the off switch and a backup already sent still stop it.
Result<std::optional<PendingUpload>> pick_backup_to_upload(Db& db, bool force,
                                                                  chr::system_clock::time_point now) {
  TRY(CloudState s, load_state(db));
  if (!s.configured) return std::nullopt;
  TRY(bool on, cloud_backup_enabled(db));
  if (!on) return std::nullopt;
  if (!force) {
    if (s.last_ok_at) {
      auto age = age_seconds(*s.last_ok_at, now);
      // With 72000 seconds as the limit, a success 71940 seconds ago still waits. A stored time
      // that does not read holds nothing back.
      if (age && *age < kUploadEverySeconds) return std::nullopt;
    }
    if (s.last_error_at) {
      auto age = age_seconds(*s.last_error_at, now);
      if (age && *age < kRetryAfterSeconds) return std::nullopt;
    }
  }
  TRY(backup::BackupSummary summary, backup::recent_summary(db));
  if (!summary.last_ok) return std::nullopt;
  const auto& run = *summary.last_ok;
  // The times are compared as text, so the order is right only while both are written in the same
  // form. Equality counts as sent, which keeps one backup from going up twice.
  if (s.last_ok_backup_at && *s.last_ok_backup_at >= run.finished_at) return std::nullopt;
  fs::path path = fs::path(run.folder) / run.file_name;
  std::error_code ec;
  // The run is remembered in the database, but its file may have been moved or deleted since. The
  // error_code form reports that as false and does not throw.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return PendingUpload{path, run.finished_at};
}

Result<CloudHealth> status_word(Db& db, chr::system_clock::time_point now) {
  TRY(CloudState s, load_state(db));
  CloudHealth h;
  auto ok_age = s.last_ok_at ? age_seconds(*s.last_ok_at, now) : std::nullopt;
  // The warning is set apart from the status word, so it can also be on while uploads are off or
  // paused. No success yet, or an unreadable time, counts as overdue.
  h.warning = !ok_age || *ok_age >= kWarnAfterSeconds;
  if (!s.configured) {
    h.status = HealthStatus::NotConfigured;
  } else {
    TRY(bool on, cloud_backup_enabled(db));
    // The first matching branch wins: a pause hides a failure, and a failure hides that nothing
    // was ever uploaded.
    if (!on) {
      h.status = HealthStatus::Off;
    } else if (!s.uploads_allowed && s.checked_at && s.code == "cloud_paused") {
      h.status = HealthStatus::Paused;
      h.message = s.message;
    } else if (s.last_error_at && (!s.last_ok_at || *s.last_error_at > *s.last_ok_at)) {
      h.status = HealthStatus::Failed;
      h.message = s.last_error;
    } else if (!s.last_ok_at) {
      h.status = HealthStatus::Never;
    } else {
      h.status = HealthStatus::Ok;
    }
  }
  h.last_at = s.last_ok_at;
  if (!s.uploads_allowed && s.restore_until) {
    if (auto age = age_seconds(*s.restore_until, now)) {
      std::int64_t left = std::max<std::int64_t>(0, -*age);
      // Rounds up to whole days: 90000 seconds left give 2, exactly 86400 give 1, and a time
      // already past gives 0.
      h.delete_in_days = (left + 86399) / 86400;
    }
  }
  return h;
}

}  // namespace tarvo::cloud
