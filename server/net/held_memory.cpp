/*
 * Keeps the held-bytes total and each limited address's sum under one mutex, since the loop and
 * the workers change them at once; every change republishes the total to Gauge::kHeldBytes. Add
 * counts bytes whatever the limits, TryAdd counts them only if the cap and the share allow, and
 * Remove subtracts without going below zero.
 */
#include "server/net/held_memory.h"

#include <algorithm>

namespace harkwell_server {

void HeldMemory::Add(const MemoryHolder& holder, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  total_ += bytes;
  if (holder.limited) byAddress_[holder.address] += bytes;
  Publish();
}

bool HeldMemory::TryAdd(const MemoryHolder& holder, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  // Written as subtractions: a request for more than the cap cannot wrap around.
  if (bytes > cap_ - std::min(total_, cap_)) return false;
  if (holder.limited) {
    auto it = byAddress_.find(holder.address);
    const size_t held = it == byAddress_.end() ? 0 : it->second;
    // Same check for the address: with cap 400 the share is 100, so if 90 is held, a request for
    // 20 is refused. If Add had pushed it to 120, the room is 0.
    if (bytes > share() - std::min(held, share())) return false;
    byAddress_[holder.address] = held + bytes;
  }
  total_ += bytes;
  Publish();
  return true;
}

void HeldMemory::Remove(const MemoryHolder& holder, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  total_ -= std::min(bytes, total_);
  if (holder.limited) {
    auto it = byAddress_.find(holder.address);
    if (it != byAddress_.end()) {
      it->second -= std::min(bytes, it->second);
      // Erasing emptied entries keeps the map to addresses holding bytes; Of then returns 0 for
      // them.
      if (it->second == 0) byAddress_.erase(it);
    }
  }
  Publish();
}

bool HeldMemory::Over(const MemoryHolder& holder) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The check is strict, so holding exactly the cap, which TryAdd allows, is not over.
  if (total_ > cap_) return true;
  if (!holder.limited) return false;
  auto it = byAddress_.find(holder.address);
  return it != byAddress_.end() && it->second > share();
}

size_t HeldMemory::total() const {
  std::lock_guard<std::mutex> guard(lock_);
  return total_;
}

size_t HeldMemory::Of(uint64_t address) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second;
}

void HeldMemory::Publish() {
  if (counters_ != nullptr) counters_->Set(Gauge::kHeldBytes, long(total_));
}

}  // namespace harkwell_server
