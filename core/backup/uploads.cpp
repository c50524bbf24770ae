/*
 * Tracks uploads from reservation to removal in one mutex-guarded list. reserve adds an entry with
 * an empty id and returns its place number; stored then fills in the id, or release drops the
 * entry. Only entries with an id can be expired, replaced or evicted, and those paths delete the
 * file along with the entry.
 */
#include "core/backup/uploads.h"

#include <algorithm>

#include "core/backup/reader.h"

namespace tarvo::backup {
namespace fs = std::filesystem;

// Expects mutex_ to be held already; std::mutex is not recursive, so locking here would deadlock.
void PendingUploads::remove_where(const fs::path& data_folder, auto&& pred) {
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.id.empty() || !pred(e)) return false;  // a body still arriving stays
    if (auto path = uploaded_file_path(data_folder, e.id)) {
      std::error_code ec;
      fs::remove(*path, ec);
    }
    return true;
  });
}

Result<std::uint64_t> PendingUploads::reserve(const fs::path& data_folder, std::int64_t user,
                                              bool owner, Clock::time_point now) {
  std::lock_guard hold(mutex_);
  // Runs before the count: with users 1 and 2 stored, user 1's new upload finds one entry left and
  // gets in.
  remove_where(data_folder, [&](const Entry& e) {
    return e.user == user || now - e.last_used >= kUploadUnusedFor;
  });
  if (entries_.size() >= kMaxPendingUploads) {
    if (!owner) return fail(CoreError::conflict(std::string(kTooManyUploads)));
    // Entries keep the order of their uploads: the first stored one is the oldest.
    const auto oldest =
        std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.id.empty(); });
    if (oldest != entries_.end()) {
      // Copied because erase_if shifts the entries while the predicate is still comparing ids.
      const std::string id = oldest->id;
      remove_where(data_folder, [&](const Entry& e) { return e.id == id; });
    }
  }
  entries_.push_back({next_, user, "", now});
  return next_++;
}

void PendingUploads::stored(std::uint64_t place, const std::string& id, Clock::time_point now) {
  std::lock_guard hold(mutex_);
  for (auto& e : entries_)
    if (e.place == place) {
      e.id = id;
      e.last_used = now;
    }
}

void PendingUploads::release(std::uint64_t place) {
  std::lock_guard hold(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.place == place; });
}

void PendingUploads::used(std::string_view id, Clock::time_point now) {
  std::lock_guard hold(mutex_);
  for (auto& e : entries_)
    if (!e.id.empty() && e.id == id) e.last_used = now;
}

void PendingUploads::forget(std::string_view id) {
  std::lock_guard hold(mutex_);
  // Without the empty check, an empty `id` would drop the places of bodies still arriving.
  std::erase_if(entries_, [&](const Entry& e) { return !e.id.empty() && e.id == id; });
}

void PendingUploads::sweep(const fs::path& data_folder, Clock::time_point now) {
  std::lock_guard hold(mutex_);
  // Exactly 30 minutes idle already counts as expired.
  remove_where(data_folder, [&](const Entry& e) { return now - e.last_used >= kUploadUnusedFor; });
}

std::size_t PendingUploads::pending() const {
  std::lock_guard hold(mutex_);
  return entries_.size();
}

}  // namespace tarvo::backup
