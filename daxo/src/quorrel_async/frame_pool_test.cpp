#include "quorrel_async/frame_pool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "quorrel_async/runtime.hpp"

namespace daxo::async {
namespace {

using detail::allocate_frame;
using detail::free_frame;
using detail::kMaxPooledFrame;
using detail::kMinPooledFrame;
using detail::pooled_frames_of_this_thread;

// On a thread of its own, so its pool starts empty.
void frames_of_a_class_are_handed_out_again() {
  ASSERT_EQ(pooled_frames_of_this_thread(), 0u);
  struct Case {
    std::size_t size;
    bool pooled;
  };
  const Case cases[] = {
      {1, false}, {kMinPooledFrame, false}, {kMinPooledFrame + 1, true}, {1500, true},
      {kMaxPooledFrame, true}, {kMaxPooledFrame + 1, false}, {1u << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* first = allocate_frame(c.size);
    std::memset(first, 0x5a, c.size);  // the whole size is usable
    free_frame(first, c.size);
    EXPECT_EQ(pooled_frames_of_this_thread(), c.pooled ? 1u : 0u);
    if (!c.pooled) continue;
    // Any size of the same 256-byte class takes the kept frame.
    const std::size_t same_class = c.size - (c.size - kMinPooledFrame - 1) % 256;
    void* again = allocate_frame(same_class);
    EXPECT_EQ(again, first);
    EXPECT_EQ(pooled_frames_of_this_thread(), 0u);
    std::memset(again, 0xa5, c.size);  // sized for the class, not for the smaller request
    free_frame(again, same_class);
    // A frame of another class does not take it.
    void* other = allocate_frame(c.size > 2048 ? c.size - 512 : c.size + 512);
    EXPECT_NE(other, first);
    free_frame(other, c.size > 2048 ? c.size - 512 : c.size + 512);
    // Empty the pool for the next case.
    void* a = allocate_frame(same_class);
    void* b = allocate_frame(c.size > 2048 ? c.size - 512 : c.size + 512);
    ::operator delete(a);
    ::operator delete(b);
    EXPECT_EQ(pooled_frames_of_this_thread(), 0u);
  }
}

TEST(FramePool, FramesOfAClassAreHandedOutAgainAndOthersGoBackToTheHeap) {
  std::thread(frames_of_a_class_are_handed_out_again).join();
}

TEST(FramePool, AThreadKeepsAFewFramesPerClassAndFreesThemWhenItEnds) {
  std::thread([] {
    std::vector<void*> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(allocate_frame(2000));
    EXPECT_EQ(std::set<void*>(frames.begin(), frames.end()).size(), frames.size());
    for (void* f : frames) free_frame(f, 2000);
    // The rest went back to the heap; the kept ones are freed at thread end
    // (a leak checker run sees none left).
    EXPECT_EQ(pooled_frames_of_this_thread(), 4u);
  }).join();
}

// A frame freed on another thread than the one that made it joins the
// freeing thread's pool.
TEST(FramePool, AFrameFreedElsewhereJoinsThatThreadsPool) {
  void* frame = allocate_frame(3000);
  const std::size_t kept_here = pooled_frames_of_this_thread();
  std::thread([frame] {
    free_frame(frame, 3000);
    EXPECT_EQ(pooled_frames_of_this_thread(), 1u);
    EXPECT_EQ(allocate_frame(3000), frame);
    ::operator delete(frame);
  }).join();
  EXPECT_EQ(pooled_frames_of_this_thread(), kept_here);
}

#if defined(__SANITIZE_ADDRESS__)
// A kept frame stays out of bounds for the address checker until handed out
// again, so a use after the task was dropped is still caught.
TEST(FramePool, AKeptFrameIsPoisonedForTheAddressChecker) {
  EXPECT_DEATH(
      {
        void* frame = allocate_frame(2000);
        free_frame(frame, 2000);
        static_cast<volatile char*>(frame)[100] = 1;
      },
      "use-after-poison");
}
#endif

// Tasks take their frames from the pool: a task with a large frame, created
// again after the last one was dropped, gets the same frame back.
Task<int> large_frame_task(int seed) {
  char scratch[1800];
  std::memset(scratch, seed, sizeof(scratch));
  co_return scratch[seed % 1800] + scratch[1799];
}

TEST(FramePool, TasksWithLargeFramesReuseThem) {
  auto rt = Runtime::create({});
  std::thread([&] {
    std::set<void*> seen;
    for (int i = 1; i <= 20; ++i) {
      Task<int> task = large_frame_task(i);
      seen.insert(task.handle().address());
      EXPECT_EQ(block_on(*rt, std::move(task)), 2 * i);
      // The dropped task's frame is kept here, not given back to the heap.
      EXPECT_EQ(pooled_frames_of_this_thread(), 1u);
    }
    // block_on's own small frames come from the heap; the task's large one
    // is one frame, handed out again every time.
    EXPECT_EQ(seen.size(), 1u);
  }).join();
}

}  // namespace
}  // namespace daxo::async
