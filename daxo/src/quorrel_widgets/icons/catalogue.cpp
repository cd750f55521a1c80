/*
 * Holds three pieces of process-wide icon state: the built-in table, made on first use; an atomic
 * pointer to the registered list; and a mutex-guarded prewarm queue. Making the built-in table
 * does not register it, so `icon_catalog_lookup` finds nothing until a caller passes a list to
 * `icon_catalog_register`, while `builtin_icon` works without that step.
 */
#include "quorrel_widgets/icons/catalogue.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_widgets/icons/builtin_table.hpp"

namespace daxo::quorrel_widgets::icons {

namespace {

using IconList = std::span<const CatalogueIcon* const>;

// The registered list; set once, then only read.
std::atomic<const IconList*> g_catalogue{nullptr};

struct PrewarmQueue {
  std::mutex mutex;
  std::deque<IconPrewarmRequest> requests;
};

PrewarmQueue& prewarm_queue() {
  // Never destroyed: the prewarm worker may still use it while the process exits.
  static PrewarmQueue* queue = new PrewarmQueue;
  return *queue;
}

}  // namespace

std::span<const CatalogueIcon* const> builtin_icon_catalogue() {
  // A function-local static, so threads that call for the first time together still build one
  // table.
  static const std::vector<const CatalogueIcon*>* list = [] {
    auto* icons = new std::vector<const CatalogueIcon*>;
    const auto rows = detail::builtin_icon_rows();
    icons->reserve(rows.size());
    for (const detail::BuiltinIconRow& row : rows) {
      auto* icon = new CatalogueIcon(std::string(row.name), row.view_box_width, row.view_box_height,
                                     std::string(row.svg), row.multicolour);
      // Names are compared exactly here, case included; an icon without a matching entry keeps its
      // `predrawn` empty and has to be drawn from its SVG.
      for (const detail::PredrawnIcon& predrawn : detail::predrawn_icons())
        if (predrawn.name == row.name) icon->predrawn = predrawn.masks;
      icons->push_back(icon);
    }
    return icons;
  }();
  return {list->data(), list->size()};
}

const CatalogueIcon& builtin_icon(std::string_view name) {
  for (const CatalogueIcon* icon : builtin_icon_catalogue())
    if (icon->name == name) return *icon;
  abort_with("the built-in icon catalogue has no icon \"" + std::string(name) + "\"");
}

// Only the span is stored, not the pointers it covers, so the caller's array must stay alive and
// in place as long as the catalogue is used.
Status icon_catalog_register(std::span<const CatalogueIcon* const> icons) {
  const auto same = [&](const IconList* registered) {
    return registered->data() == icons.data() && registered->size() == icons.size();
  };
  const IconList* current = g_catalogue.load(std::memory_order_acquire);
  if (current == nullptr) {
    auto* mine = new IconList(icons);
    // Must be the strong form: a weak exchange may fail with `current` still null, and `same`
    // below would then dereference null. Release ordering makes the new span's contents visible to
    // threads that load the pointer.
    if (g_catalogue.compare_exchange_strong(current, mine, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
      return {};
    delete mine;  // another thread registered first; `current` is its list
  }
  if (same(current)) return {};
  return make_error_static("a different icon catalog has already been registered");
}

std::span<const CatalogueIcon* const> icon_catalog() {
  const IconList* current = g_catalogue.load(std::memory_order_acquire);
  return current != nullptr ? *current : IconList{};
}

const CatalogueIcon* icon_catalog_lookup(std::string_view name) {
  for (const CatalogueIcon* icon : icon_catalog())
    if (icon != nullptr && ascii_eq_ignore_case(icon->name, name)) return icon;
  return nullptr;
}

void icon_prewarm_enqueue(const CatalogueIcon& icon) {
  PrewarmQueue& queue = prewarm_queue();
  std::lock_guard lock(queue.mutex);
  queue.requests.push_back({&icon, 24.0f, 24.0f});
}

std::optional<IconPrewarmRequest> icon_prewarm_take() {
  PrewarmQueue& queue = prewarm_queue();
  std::lock_guard lock(queue.mutex);
  if (queue.requests.empty()) return std::nullopt;
  // Copied out before the pop, which ends the life of the element that `front` refers to.
  IconPrewarmRequest request = queue.requests.front();
  queue.requests.pop_front();
  return request;
}

std::size_t icon_prewarm_pending() {
  PrewarmQueue& queue = prewarm_queue();
  std::lock_guard lock(queue.mutex);
  return queue.requests.size();
}

}  // namespace daxo::quorrel_widgets::icons
