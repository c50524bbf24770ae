// core/backup/uploads.h
//
// The backup files uploaded for a restore that wait in "backup-tmp". Each
// holds up to 2 GiB of disk, so few may wait: an upload replaces the same
// user's earlier ones, one unused for 30 minutes goes, and at most two wait
// in all (a third is refused until one is used or goes). The owner, the one
// who may restore, is never refused for that count: the oldest stored
// upload of another user gives way. A start empties "backup-tmp", so what
// this keeps in memory is all there is.
//
// Thread-safe; one instance per running server.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace tarvo::backup {

inline constexpr std::size_t kMaxPendingUploads = 2;
inline constexpr std::chrono::minutes kUploadUnusedFor{30};
inline constexpr std::string_view kTooManyUploads =
    "فيه ملفين مرفوعين لسه مستنيين الاسترجاع. استرجع من واحد منهم أو استنى نص ساعة وارفع تاني.";

class PendingUploads {
 public:
  using Clock = std::chrono::steady_clock;

  // Makes room for an upload by `user` and holds a place for it while its
  // body arrives; Conflict (kTooManyUploads) when two others still wait and
  // `user` is not the owner. Only bodies still arriving hold the owner back
  // from a place; the owner's upload then waits beside them.
  Result<std::uint64_t> reserve(const std::filesystem::path& data_folder, std::int64_t user,
                                bool owner, Clock::time_point now = Clock::now());
  // The body was stored under `id`.
  void stored(std::uint64_t place, const std::string& id, Clock::time_point now = Clock::now());
  // The body never became a stored file.
  void release(std::uint64_t place);
  // A restore took the upload up: its 30 minutes start again.
  void used(std::string_view id, Clock::time_point now = Clock::now());
  // Restored (and removed by the restore).
  void forget(std::string_view id);
  // Removes the uploads unused for 30 minutes.
  void sweep(const std::filesystem::path& data_folder, Clock::time_point now = Clock::now());
  std::size_t pending() const;

 private:
  struct Entry {
    std::uint64_t place;
    std::int64_t user;
    std::string id;  // empty while its body arrives
    Clock::time_point last_used;
  };
  void remove_where(const std::filesystem::path& data_folder, auto&& pred);
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace tarvo::backup
