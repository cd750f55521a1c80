#include "quorrel_renderer/gpu/staging_ring.hpp"

namespace daxo::gpu {
namespace {

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

std::optional<std::uint64_t> RingSpace::take(std::uint64_t size, std::uint64_t alignment) {
  if (size == 0 || size > capacity_) return std::nullopt;
  if (groups_.empty()) head_ = 0;
  const std::uint64_t tail = groups_.empty() ? capacity_ : groups_.front().begin;
  // The live bytes run from `tail` up to `head_`, possibly around the end.
  // With no wrap (head at or past tail) the free space is [head, capacity)
  // and then [0, tail); after a wrap it is [head, tail). A non-empty ring
  // whose head meets its tail is full.
  const bool wrapped = !groups_.empty() && head_ <= tail;
  if (wrapped) {
    const std::uint64_t offset = align_up(head_, alignment);
    if (offset + size > tail) return std::nullopt;
    push(head_, offset + size);
    return offset;
  }
  const std::uint64_t offset = align_up(head_, alignment);
  if (offset + size <= capacity_) {
    push(head_, offset + size);
    return offset;
  }
  // Skip the short end and start again at 0, in front of the tail.
  const std::uint64_t limit = groups_.empty() ? capacity_ : tail;
  if (size > limit) return std::nullopt;
  if (head_ < capacity_) push(head_, capacity_);
  push(0, size);
  return 0;
}

void RingSpace::push(std::uint64_t begin, std::uint64_t end) {
  if (!groups_.empty() && groups_.back().submission == 0 && groups_.back().end == begin) {
    groups_.back().end = end;
  } else {
    groups_.push_back(Group{begin, end, 0});
  }
  head_ = end;
}

void RingSpace::close(std::uint64_t submission) {
  for (auto it = groups_.rbegin(); it != groups_.rend() && it->submission == 0; ++it) {
    it->submission = submission;
  }
}

void RingSpace::retire(std::uint64_t completed) {
  while (!groups_.empty() && groups_.front().submission != 0 && groups_.front().submission <= completed) {
    groups_.pop_front();
  }
  if (groups_.empty()) head_ = 0;
}

std::uint64_t RingSpace::used() const {
  std::uint64_t total = 0;
  for (const auto& g : groups_) total += g.end - g.begin;
  return total;
}

}  // namespace daxo::gpu
