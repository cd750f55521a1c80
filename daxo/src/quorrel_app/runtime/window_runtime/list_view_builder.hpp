// The two shared setters of the list view builder that dialogs and drawers
// chain by value: replace the items, hand over the window runtime handles.
// They work on any builder with these members:
//   items            a vector of the list's items (key, label, ... as the list view holds them);
//   selection        a shared cell (UI thread only) whose `selected` is an i32, -1 for none;
//   runtime_handles  std::optional<WindowRuntimeHandles>.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"

namespace daxo::quorrel_app::runtime {

// Replaces the builder's items (the previous ones are released) and clears
// the selection when its index is negative or not below the new count.
template <class Builder, class Item>
Builder list_view_builder_set_items(Builder builder, std::vector<Item> items) {
  builder.items = std::move(items);
  if (builder.selection) {
    std::int32_t& selected = builder.selection->selected;
    if (selected < 0 || static_cast<std::size_t>(selected) >= builder.items.size()) selected = -1;
  }
  return builder;
}

// Releases the handles the builder held, if any, and stores the new ones.
template <class Builder>
Builder list_view_builder_set_runtime_handles(Builder builder, WindowRuntimeHandles handles) {
  builder.runtime_handles.reset();
  builder.runtime_handles = std::move(handles);
  return builder;
}

}  // namespace daxo::quorrel_app::runtime
