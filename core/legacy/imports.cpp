/*
 * Keeps the register of imported files, keyed by the SHA-256 of their bytes, so that the same file
 * is refused a second time. Recording checks the actor's right, looks the hash up, inserts the row
 * and then writes the audit entry. The lookup gives the friendly refusal with name and date, while
 * the table's unique constraint settles a race between connections.
 */
#include "core/legacy/imports.h"

#include <fmt/format.h>

#include "core/base/time.h"
#include "core/files/spreadsheet.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::imports {
namespace {
// The extended code, 19 + 8 * 256: the primary code 19 alone would also match other constraint
// failures.
constexpr int kUniqueViolation = 2067;  // SQLITE_CONSTRAINT_UNIQUE
}  // namespace

// Reads by position, so a query using it must select the seven columns in this order.
ImportRecord read_row(const Stmt& st) {
  ImportRecord r;
  r.id = st.i64(0);
  r.sha256 = st.text(1);
  r.kind = st.text(2);
  r.file_name = st.text(3);
  r.summary = nlohmann::json::parse(st.text(4), nullptr, false);
  // A summary that does not parse becomes null instead of failing the read.
  if (r.summary.is_discarded()) r.summary = nullptr;
  r.created_at = st.text(5);
  r.user_name = st.text(6);
  return r;
}

Result<std::optional<ImportRecord>> find_by_sha256(Db& db, std::string_view sha256) {
  std::optional<ImportRecord> out;
  TRY(db.each(
      "SELECT id, sha256, kind, file_name, summary, created_at, user_name FROM imports WHERE sha256 = ?1",
      [&](const Stmt& st) { out = read_row(st); }, sha256));
  return out;
}

Status refuse_if_imported(Db& db, std::string_view sha256) {
  TRY(auto found, find_by_sha256(db, sha256));
  if (!found) return {};
  std::string date;
  // The day is Cairo's: 22:30 UTC on 10 January shows as 11 January. An unreadable time leaves the
  // date empty, and the import is still refused.
  if (auto t = time::parse_rfc3339(found->created_at))
    date = spreadsheet::date_text(
        time::cairo_date(std::chrono::time_point_cast<std::chrono::milliseconds>(t->utc)));
  return fail(CoreError::conflict(fmt::format(
      "الملف ده ({}) اتنقل قبل كده يوم {}. نقله تاني هيكرر الكميات والأرصدة. لو عندك بيانات أحدث، صدّر ملف جديد من البرنامج القديم.",
      found->file_name, date)));
}

Result<std::int64_t> record(Db& db, const Actor& actor, std::string_view sha256,
                            std::string_view kind, std::string_view file_name,
                            const nlohmann::json& summary) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  TRY(refuse_if_imported(db, sha256));
  auto inserted = db.exec(
      "INSERT INTO imports (sha256, kind, file_name, summary, created_at, user_id, user_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      sha256, kind, file_name, summary.dump(), time::now_rfc3339(), actor.user_id, actor.user_name);
  if (!inserted) {
    // Another connection recorded the same bytes first: the same refusal.
    if (inserted.error().is(ErrorKind::Db) && inserted.error().db_error().extended_code == kUniqueViolation)
      if (auto again = refuse_if_imported(db, sha256); !again) return fail(again.error());
    // Also reached when the constraint fired but the second lookup found no row.
    return fail(inserted.error());
  }
  // Taken before the audit entry, whose own insert on this connection would change it.
  std::int64_t id = db.last_insert_rowid();
  nlohmann::json details = {{"kind", kind}, {"file_name", file_name}, {"sha256", sha256}, {"summary", summary}};
  TRY(audit::record(db, actor, "import.recorded", "import", std::to_string(id), details));
  return id;
}

Result<std::vector<std::string>> read_import_sha256(Db& db) {
  std::vector<std::string> out;
  // Newest first by id, at most 20, so older imports are absent from the list.
  TRY(db.each("SELECT sha256 FROM imports ORDER BY id DESC LIMIT 20",
              [&](const Stmt& st) { out.push_back(st.text(0)); }));
  return out;
}

}  // namespace tarvo::imports
