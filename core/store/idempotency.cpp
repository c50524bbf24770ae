#include "core/store/idempotency.h"

#include <chrono>

#include "core/base/time.h"

namespace tarvo::idempotency {
namespace {

// The settings' row of the last purge's cutoff, kept while rows below it
// are left.
constexpr std::string_view kPurgedKey = "idempotency.purged_before";

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool carries_secret(std::string_view method, std::string_view path) {
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if (method != "POST" && method != "PUT" && method != "PATCH") return false;
  // Session tokens, the recovery code, device tokens and pairing codes.
  for (std::string_view p : {"/api/auth/setup", "/api/auth/reset", "/api/auth/sign-in",
                             "/api/auth/recovery-code", "/api/pair", "/api/devices"})
    if (path == p) return true;
  constexpr std::string_view kDevices = "/api/devices/";
  constexpr std::string_view kCode = "/code";
  if (path.starts_with(kDevices) && path.ends_with(kCode) &&
      path.size() > kDevices.size() + kCode.size())
    return is_digits(path.substr(kDevices.size(), path.size() - kDevices.size() - kCode.size()));
  return false;
}

Result<std::optional<StoredResponse>> lookup(Db& db, std::string_view scope, std::string_view key) {
  // A row older than the last purge's cutoff is purged, though its delete
  // may be still to come.
  TRY(Stmt st, db.cached(
      "SELECT method, path, status, body FROM api_idempotency WHERE scope = ?1 AND key = ?2 "
      "AND created_at >= coalesce((SELECT value FROM settings WHERE key = ?3), '')"));
  TRY(st.bind(scope, key, kPurgedKey));
  TRY(bool row, st.next());
  if (!row) return std::optional<StoredResponse>();
  std::int64_t status = st.i64(2);
  if (status < 0 || status > 65535)
    return fail(CoreError::db(DbError{0, 0, "stored status out of range: " + std::to_string(status)}));
  StoredResponse r;
  r.method = st.text(0);
  r.path = st.text(1);
  r.status = static_cast<std::uint16_t>(status);
  r.body = st.blob(3);
  return std::optional<StoredResponse>(std::move(r));
}

namespace {

// Kept answers older than a day go at the next store.
std::string purge_cutoff(std::chrono::system_clock::time_point now) {
  return time::format_timestamp(std::chrono::floor<std::chrono::milliseconds>(now - std::chrono::seconds(86400)));
}

Result<std::optional<std::string>> purged_before(Db& db) {
  return db.one<std::string>("SELECT value FROM settings WHERE key = ?1", kPurgedKey);
}

}  // namespace

Result<std::int64_t> read_ahead_purge(Db& reader, std::int64_t rows) {
  // The body's last byte reads the whole of it, its overflow pages too, and
  // the count by scope and key its entry in the keys' index: what the
  // deletes read to free them.
  TRY(auto n, reader.one<std::int64_t>(
                  "SELECT count(*), max(substr(o.body, -1)), sum((SELECT count(*) FROM api_idempotency k "
                  "WHERE k.scope = o.scope AND k.key = o.key)) FROM (SELECT scope, key, body FROM "
                  "api_idempotency WHERE created_at < ?1 ORDER BY created_at LIMIT ?2) o",
                  purge_cutoff(std::chrono::system_clock::now()), rows));
  return n.value_or(0);
}

Status claim(Db& db, std::string_view scope, std::string_view key, std::string_view method,
             std::string_view path) {
  if (scope.empty()) return {};
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return db.exec(
      "INSERT OR REPLACE INTO api_idempotency (scope, key, method, path, status, body, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
      scope, key, method, path, Blob{}, time::format_timestamp(now));
}

namespace {

// Up to `rows` of the oldest rows below the cutoff, inside the caller's
// transaction; whether some may be left. None asked, it does not look: the
// oldest leaf may be on the disk.
Result<bool> delete_oldest_purged(Db& db, std::string_view cutoff, std::int64_t rows) {
  if (rows <= 0) return true;
  TRY(Stmt purge, db.cached(
      "DELETE FROM api_idempotency WHERE rowid IN (SELECT rowid FROM api_idempotency "
      "WHERE created_at < ?1 ORDER BY created_at LIMIT ?2)"));
  TRY(purge.bind(cutoff, rows));
  TRY(purge.run());
  return db.changes() == rows;
}

}  // namespace

Status delete_purged(Db& db, std::int64_t rows) {
  TRY(Tx tx, db.begin_immediate());
  TRY(auto before, purged_before(db));
  if (!before) return {};
  TRY(delete_oldest_purged(db, *before, rows));
  return tx.commit();
}

Status store(Db& db, std::string_view scope, std::string_view key, const StoredResponse& response,
             std::int64_t deletes) {
  if (scope.empty() || carries_secret(response.method, response.path)) return {};
  // One commit for the purge and the row: one sync of the WAL. The time is
  // taken inside it, so stores' cutoffs follow their commits.
  TRY(Tx tx, db.begin_immediate());
  auto now = std::chrono::system_clock::now();
  std::string cutoff = purge_cutoff(now);
  TRY(auto before, purged_before(db));
  // The clock went back: the rows the last purge took that the new cutoff
  // would give back go now, so a purged answer is never found again.
  if (before && *before > cutoff) {
    TRY(Stmt back, db.cached("DELETE FROM api_idempotency WHERE created_at >= ?1 AND created_at < ?2"));
    TRY(back.bind(cutoff, *before));
    TRY(back.run());
  }
  TRY(bool left, delete_oldest_purged(db, cutoff, deletes));
  // The cutoff is kept while rows below it are left, and to take back a
  // later one; a store that deleted them all writes no more than that.
  if (left || (before && *before > cutoff)) {
    TRY(Stmt mark, db.cached(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
    TRY(mark.bind(kPurgedKey, cutoff));
    TRY(mark.run());
  }
  TRY(Stmt st, db.cached(
      "INSERT OR REPLACE INTO api_idempotency (scope, key, method, path, status, body, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  TRY(st.bind(scope, key, response.method, response.path, static_cast<std::int64_t>(response.status),
              Blob{response.body}, time::format_timestamp(std::chrono::floor<std::chrono::milliseconds>(now))));
  TRY(st.run());
  return tx.commit();
}

}  // namespace tarvo::idempotency
