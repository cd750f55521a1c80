// Coroutine frames of tasks, kept per thread for the next task of the same
// size class.
//
// A task's frame is allocated when the task is created and freed when it is
// dropped; a request-shaped task (build a request, await a reply, return)
// does that once per call. The C library keeps small blocks per thread
// already, but frames are often larger than its per-thread limit (about
// 1 KiB), and those go through the shared heap and its lock. Frames above
// kMinPooledFrame and up to kMaxPooledFrame bytes are therefore kept here:
// each thread keeps a few freed frames of each 256-byte class and hands them
// out again; smaller and larger ones come from the heap as usual. A frame
// freed on another thread than the one that allocated it joins the freeing
// thread's pool. A thread's pool is freed when the thread ends.
#pragma once

#include <cstddef>

namespace daxo::async::detail {

inline constexpr std::size_t kMinPooledFrame = 1024;
inline constexpr std::size_t kMaxPooledFrame = 4096;

void* allocate_frame(std::size_t size);
void free_frame(void* frame, std::size_t size) noexcept;

// Frames kept by the calling thread (for tests).
std::size_t pooled_frames_of_this_thread() noexcept;

}  // namespace daxo::async::detail
