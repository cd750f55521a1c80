#include "quorrel_async/frame_pool.hpp"

#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DAXO_POISON_FRAME(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define DAXO_UNPOISON_FRAME(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define DAXO_POISON_FRAME(p, n) ((void)(p), (void)(n))
#define DAXO_UNPOISON_FRAME(p, n) ((void)(p), (void)(n))
#endif

namespace daxo::async::detail {

namespace {

constexpr std::size_t kClassBytes = 256;
constexpr std::size_t kClasses = (kMaxPooledFrame - kMinPooledFrame) / kClassBytes;
// Frames kept per class and thread: a task tree awaiting a chain of a few
// nested calls frees and allocates that many frames per turn.
constexpr std::size_t kKeptPerClass = 4;

bool pooled(std::size_t size) noexcept { return size > kMinPooledFrame && size <= kMaxPooledFrame; }

// Class of a pooled frame of `size` bytes. Every frame of a class is
// allocated with the class's full size (class_bytes), so any kept frame of it
// fits.
std::size_t class_of(std::size_t size) noexcept { return (size - kMinPooledFrame - 1) / kClassBytes; }
std::size_t class_bytes(std::size_t index) noexcept { return kMinPooledFrame + (index + 1) * kClassBytes; }

struct FreeFrame {
  FreeFrame* next;
};

class FramePool {
 public:
  FramePool() = default;
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool() {
    for (std::size_t index = 0; index < kClasses; ++index) {
      Class& c = classes_[index];
      while (c.head != nullptr) {
        FreeFrame* frame = c.head;
        DAXO_UNPOISON_FRAME(frame, class_bytes(index));
        c.head = frame->next;
        ::operator delete(frame);
      }
      c.count = 0;
    }
  }

  void* take(std::size_t index) noexcept {
    Class& c = classes_[index];
    FreeFrame* frame = c.head;
    if (frame == nullptr) return nullptr;
    DAXO_UNPOISON_FRAME(frame, class_bytes(index));
    c.head = frame->next;
    --c.count;
    return frame;
  }

  bool keep(void* block, std::size_t index) noexcept {
    Class& c = classes_[index];
    if (c.count == kKeptPerClass) return false;
    auto* frame = static_cast<FreeFrame*>(block);
    frame->next = c.head;
    c.head = frame;
    ++c.count;
    // All but the link stays readable: a leak checker does not follow
    // pointers through poisoned memory.
    DAXO_POISON_FRAME(reinterpret_cast<unsigned char*>(frame) + sizeof(FreeFrame), class_bytes(index) - sizeof(FreeFrame));
    return true;
  }

  std::size_t kept() const noexcept {
    std::size_t n = 0;
    for (const Class& c : classes_) n += c.count;
    return n;
  }

  // Neighbours in the registry of every thread's pool (under its lock).
  FramePool* prev = nullptr;
  FramePool* next = nullptr;

 private:
  struct Class {
    FreeFrame* head = nullptr;
    std::size_t count = 0;
  };
  Class classes_[kClasses];
};

// Every thread's pool, listed from one place that lives for the whole run:
// the kept frames of a thread still running at exit are reachable from it
// (a leak checker counts them as held, not lost).
struct Registry {
  std::mutex lock;
  FramePool* first = nullptr;
};

Registry& registry() {
  static Registry& r = *new Registry();
  return r;
}

// Set once the thread's pool is destroyed: frames freed by later thread-exit
// destructors go straight back to the heap.
thread_local bool pool_gone = false;

struct PoolOwner {
  FramePool* pool;
  PoolOwner() : pool(new FramePool()) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    pool->next = r.first;
    if (r.first != nullptr) r.first->prev = pool;
    r.first = pool;
  }
  PoolOwner(const PoolOwner&) = delete;
  PoolOwner& operator=(const PoolOwner&) = delete;
  ~PoolOwner() {
    pool_gone = true;
    {
      Registry& r = registry();
      std::lock_guard guard(r.lock);
      if (pool->prev != nullptr) pool->prev->next = pool->next;
      if (pool->next != nullptr) pool->next->prev = pool->prev;
      if (r.first == pool) r.first = pool->next;
    }
    delete pool;
  }
};

FramePool* this_thread_pool() noexcept {
  if (pool_gone) return nullptr;
  thread_local PoolOwner owner;
  return owner.pool;
}

}  // namespace

void* allocate_frame(std::size_t size) {
  if (!pooled(size)) return ::operator new(size);
  const std::size_t index = class_of(size);
  if (FramePool* pool = this_thread_pool()) {
    if (void* frame = pool->take(index)) return frame;
  }
  return ::operator new(class_bytes(index));
}

void free_frame(void* frame, std::size_t size) noexcept {
  if (frame == nullptr) return;
  if (!pooled(size)) {
    ::operator delete(frame);
    return;
  }
  const std::size_t index = class_of(size);
  if (FramePool* pool = this_thread_pool(); pool != nullptr && pool->keep(frame, index)) return;
  ::operator delete(frame);
}

std::size_t pooled_frames_of_this_thread() noexcept {
  FramePool* pool = this_thread_pool();
  return pool == nullptr ? 0 : pool->kept();
}

}  // namespace daxo::async::detail
