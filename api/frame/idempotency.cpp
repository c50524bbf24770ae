#include "api/frame/idempotency.h"

#include "api/frame/guard.h"

namespace tarvo::api::idempotency {

void TicketLock::lock() {
  std::unique_lock l(m_);
  std::uint64_t mine = next_++;
  cv_.wait(l, [&] { return serving_ == mine; });
}

void TicketLock::unlock() {
  {
    std::lock_guard l(m_);
    ++serving_;
  }
  cv_.notify_all();
}

std::shared_ptr<TicketLock> KeyLocks::key_lock(const std::string& name) {
  std::lock_guard l(m_);
  if (map_.size() > 10000)
    std::erase_if(map_, [](const auto& kv) { return kv.second.use_count() == 1; });
  auto& slot = map_[name];
  if (!slot) slot = std::make_shared<TicketLock>();
  return slot;
}

std::size_t KeyLocks::size() const {
  std::lock_guard l(m_);
  return map_.size();
}

std::optional<std::string> clean_key(std::optional<std::string_view> header) {
  if (!header || !guard::is_header_text(*header)) return std::nullopt;
  std::string_view k = *header;
  while (!k.empty() && (k.front() == ' ' || k.front() == '\t')) k.remove_prefix(1);
  while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.remove_suffix(1);
  if (k.empty() || k.size() > kMaxKeyBytes) return std::nullopt;
  return std::string(k);
}

int replay_status(int stored) { return stored >= 100 && stored <= 999 ? stored : 200; }

}  // namespace tarvo::api::idempotency
