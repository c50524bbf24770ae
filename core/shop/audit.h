// core/shop/audit.h
//
// The shop's append-only record of who did what, from which device and
// when (table `audit_log`, whose triggers refuse every UPDATE and DELETE).
// Every operation that changes something that matters writes its entry with
// `record` on the same connection and inside its own transaction, so the
// change and its entry commit together. Reading, the filter menus and the
// workbook export need `view_audit_log`.
//
// Details are any JSON value, stored as compact JSON with object keys in
// ascending byte order. Build them with nlohmann::json in the caller's .cpp.
// One connection, one domain call at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::audit {

struct AuditEntry {
  std::int64_t id = 0;
  std::string at;  // 24-character UTC text
  std::optional<std::int64_t> user_id;
  std::string user_name;
  std::string device;
  std::string action;
  std::string entity;
  std::string entity_id;
  // Compact JSON text with sorted keys; "null" when the stored text does
  // not parse.
  std::string details;
  bool operator==(const AuditEntry&) const = default;
};

struct AuditQuery {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> before_id;  // paging cursor: only smaller ids
  std::string action;  // exact code, or a prefix when it ends with "."
  std::string device;
  std::optional<std::chrono::year_month_day> from;  // Cairo dates, inclusive
  std::optional<std::chrono::year_month_day> to;
  std::optional<std::uint32_t> limit;  // default 100, 0 -> 1, at most 200
};

struct ActionChoice {
  std::string code;
  std::string label;
  bool operator==(const ActionChoice&) const = default;
};

struct FilterChoices {
  std::vector<std::string> devices;
  std::vector<ActionChoice> actions;
};

// Writes one entry stamped now with the actor's id, name and device; checks
// no permission. Returns the new entry's id.
Result<std::int64_t> record(Db& db, const Actor& actor, std::string_view action,
                            std::string_view entity, std::string_view entity_id,
                            const nlohmann::json& details);

// On `reader`, off the shared mutex: the pages an entry `record` writes now
// for `user_id` on `device` lands in, in the log and in each of its
// indexes (the log's end, the user's, the action's and the device's last
// entries, and a full leaf's split's siblings), so that the record under
// the mutex finds them in the system's cache. Reads only; a hint.
void read_ahead_record(Db& reader, std::int64_t user_id, std::string_view device, std::string_view action);

// One page, newest first. The next page passes the smallest id of this one
// as `before_id`; a page shorter than the page size is the last.
Result<std::vector<AuditEntry>> list(Db& db, const Actor& actor, const AuditQuery& query);

// The devices and the action codes (with their labels) present in the log.
Result<FilterChoices> filter_choices(Db& db, const Actor& actor);

// The details of an entry as a line a shop owner reads: "key: value" parts
// joined by " · ", keys and enumeration words in Arabic, amounts in pounds
// (the currency joined by a no-break space), basis points as a percent,
// times on the Cairo clock, an id as the thing it points at with its number
// ("فئة 3", whether or not its row is still there), nested values left out;
// at most `limit` parts.
inline constexpr std::size_t kAllParts = static_cast<std::size_t>(-1);
std::string details_text(std::string_view action, std::string_view details, std::size_t limit);

// The Arabic label of an action code; the code itself when it has none.
std::string_view action_label(std::string_view code);

// The Arabic heading of the group an action code falls in (the code before
// its first dot), for the action filter; a general heading for a code the
// program does not know.
inline constexpr std::string_view kOtherGroupHeading = "عمليات تانية";
std::string_view group_label(std::string_view code);

// What an entry is about as the owner reads it: the thing in Arabic with
// its number ("حركة خزنة 5", "جرد 1"), the part of the settings or the
// report by its name.
std::string entity_text(std::string_view entity, std::string_view entity_id);

// The newest 50,000 entries matching the query's filters (its cursor and
// page size are ignored) as the bytes of a right-to-left xlsx workbook.
// The export is recorded as `audit.exported` once the bytes exist.
Result<std::vector<std::uint8_t>> export_excel(Db& db, const Actor& actor,
                                               const AuditQuery& query);
// The two steps of the above, so the reading may run on a read-only
// connection and only the record on the shared one.
struct ExportFile {
  std::vector<std::uint8_t> bytes;
  std::int64_t rows = 0;
};
Result<ExportFile> export_file(Db& db, const Actor& actor, const AuditQuery& query);
Status record_export(Db& db, const Actor& actor, const ExportFile& file);

}  // namespace tarvo::audit
