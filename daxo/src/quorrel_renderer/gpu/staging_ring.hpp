// Space bookkeeping of the upload ring: a fixed-size byte ring whose ranges
// are taken by queue writes, tagged with the submission that copies them out,
// and given back once that submission has finished on the GPU.
//
// Ranges taken since the last submit are "pending" (tag 0); `close` hands
// them to a submission. A range never wraps: when the rest of the ring is too
// short it is skipped and the range starts again at 0 (the skipped bytes
// return with the range).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace daxo::gpu {

class RingSpace {
 public:
  explicit RingSpace(std::uint64_t capacity) : capacity_(capacity) {}

  std::uint64_t capacity() const { return capacity_; }

  // The offset of `size` free bytes aligned to `alignment` (a power of two),
  // or nothing when the ring has no such range now.
  std::optional<std::uint64_t> take(std::uint64_t size, std::uint64_t alignment);

  // The pending ranges belong to `submission` from now on.
  void close(std::uint64_t submission);
  // Gives back the ranges of every submission up to `completed`.
  void retire(std::uint64_t completed);

  // Bytes held by pending and in-flight ranges (skipped ends included).
  std::uint64_t used() const;
  bool empty() const { return groups_.empty(); }

 private:
  struct Group {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t submission = 0;  // 0: pending
  };
  void push(std::uint64_t begin, std::uint64_t end);

  std::uint64_t capacity_;
  std::uint64_t head_ = 0;
  // Oldest first; each group is contiguous and does not wrap.
  std::deque<Group> groups_;
};

}  // namespace daxo::gpu
