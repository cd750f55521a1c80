#include "quorrel_renderer/clipboard/clipboard.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "quorrel_renderer/clipboard/x11_clipboard.hpp"

namespace daxo::quorrel_renderer {

namespace {

// The process-wide connection: opened on first use and kept, so the text
// stays available to other applications after the call returned. When its
// service stopped (the connection failed) the next call opens a new one.
struct SharedClipboard {
  std::mutex mutex;
  std::unique_ptr<X11ClipboardService> service;
};

SharedClipboard& shared_clipboard() {
  static SharedClipboard shared;
  return shared;
}

std::atomic<const ClipboardPlatform*> g_platform{nullptr};

}  // namespace

void clipboard_install_platform(const ClipboardPlatform* platform) { g_platform.store(platform); }

bool clipboard_set_text(std::string_view text) {
  if (const ClipboardPlatform* p = g_platform.load()) return p->set_text(text);
  SharedClipboard& shared = shared_clipboard();
  std::lock_guard lock(shared.mutex);
  if (shared.service && !shared.service->running()) shared.service.reset();
  if (!shared.service) shared.service = X11ClipboardService::open(nullptr);
  if (!shared.service) return false;
  return shared.service->set_text(text);
}

std::optional<std::string> clipboard_get_text(std::chrono::milliseconds bound) {
  if (const ClipboardPlatform* p = g_platform.load()) return p->get_text(bound);
  {
    SharedClipboard& shared = shared_clipboard();
    std::lock_guard lock(shared.mutex);
    if (shared.service && shared.service->running()) {
      if (std::shared_ptr<const std::string> own = shared.service->owned_text()) return *own;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
  return x11_read_clipboard(nullptr, bound);
}

bool clipboard_has_text(std::chrono::milliseconds bound) {
  const std::optional<std::string> text = clipboard_get_text(bound);
  return text && !text->empty();
}

}  // namespace daxo::quorrel_renderer
