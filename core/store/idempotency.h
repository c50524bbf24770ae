// core/store/idempotency.h
//
// Stored API responses, so a client that repeats a state-changing request
// with the same idempotency key (after a time-out or a double tap) gets the
// first answer again instead of the work being done twice. Rows live in
// `api_idempotency` keyed by (scope, key) for at least a day; every store
// purges the rows older than a day: it deletes the oldest of them,
// `kPurgedPerStore` at most, and where some are left keeps its cutoff (the
// settings' row "idempotency.purged_before"), which the look-up holds to,
// so that a store after a day or more closed does not hold the tills while
// it deletes the whole of the last day's answers. The scope names the
// sender (a user on a device), never a session's token, so an answer a
// restart cut off is still found when the page sends the write again after
// it, signed in anew; rows of the token digests kept before match no sender
// and go with the purge. The API layer decides when to look up, store and
// replay; the stored method and path let it tell a repeat from a key
// reused for another request.
//
// Answers that carry a secret (a session or device token, a recovery code,
// a pairing code) are never kept, and neither is an answer without a scope
// (a request without a bearer token): such requests get no replay.
// A store commits once (its purge with it; the deletes apart commit on
// their own); one connection, one call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/read_around.h"
#include "core/store/sqlite.h"

namespace tarvo::idempotency {

// A key is bound to the operation, party and amount it was first used for;
// any other use of it is refused with this text, by the replay layer and by
// the money operations alike.
inline constexpr std::string_view kKeyReused =
    "الطلب ده اتبعت قبل كده لعملية تانية. حدّث الشاشة وجرّب تاني.";

// The keys' index, where a new key's entry goes by its scope and key.
inline constexpr db::IndexAround kByKey{"api_idempotency", "sqlite_autoindex_api_idempotency_1", "scope, key", 70};

struct StoredResponse {
  std::string method;
  std::string path;
  std::vector<std::uint8_t> body;
  std::uint16_t status = 0;
  bool operator==(const StoredResponse&) const = default;
};

// True for the routes whose answers carry a secret.
bool carries_secret(std::string_view method, std::string_view path);

Result<std::optional<StoredResponse>> lookup(Db& db, std::string_view scope, std::string_view key);

// The most rows a store deletes: more than the one it adds (and the one
// that turned a day old since the last), so a day's rows found purged go
// within a seventh of a day's stores.
inline constexpr std::int64_t kPurgedPerStore = 8;
// While the disk is slow each is a read or two of a cold page: a store
// deletes one more than turned a day old since the last.
inline constexpr std::int64_t kPurgedWhileSlow = 2;

// Reads, on a reader, the oldest `rows` kept answers the next store's purge
// takes (a day old: their pages, bodies and index entries left the
// system's cache long ago), so that while the disk is slow their deletes
// under the mutex find them in it; how many. Reads only.
Result<std::int64_t> read_ahead_purge(Db& reader, std::int64_t rows = kPurgedPerStore);

// Takes the key inside the caller's open transaction, so the key is taken
// exactly when the caller's work commits: a row of status 0 without a
// body (done, its answer not kept) until store replaces it. Nothing for an
// empty scope; the caller keeps the secret-bearing routes out.
Status claim(Db& db, std::string_view scope, std::string_view key, std::string_view method,
             std::string_view path);

// Purges rows older than a day (deleting up to `deletes` of them, the
// oldest), then writes (or replaces) the row. Stores nothing, successfully,
// for an empty scope or a secret-bearing route.
Status store(Db& db, std::string_view scope, std::string_view key, const StoredResponse& response,
             std::int64_t deletes = kPurgedPerStore);

// Deletes up to `rows` of the oldest rows the last store purged, in a
// transaction of its own: what a store on a slow disk leaves, for a try that
// reads from the system's cache alone (cache_only.h), so that none of it
// waits on the disk under the mutex.
Status delete_purged(Db& db, std::int64_t rows);

}  // namespace tarvo::idempotency
