/*
 * Turns the controller's activity counters and the present state of its widgets and scenes into
 * one log line, about once a second at most. controller_activity_log_step is the driver: it
 * decides whether a line is due, has controller_activity_line build it, writes it and resets the
 * counters. Figures from the activity record cover the time since the last reset, whereas node,
 * scene and payload figures are read as they stand and are not reset here. The line must be built
 * before the reset, which clears the record it reads.
 */
#include "quorrel_controller/activity.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "quorrel_base/log.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_controller {

namespace {

constexpr const char* kLogTarget = "daxo::quorrel_controller";

std::string kb(std::uint64_t bytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1024.0);
  return buf;
}

// Keeps the sign, which a cast to the unsigned type of kb would turn into a huge figure.
std::string kb_signed(std::int64_t bytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1024.0);
  return buf;
}

// Cuts at the last backslash and then at the last slash, so paths of either style, or of both
// mixed, end as the bare file name. A path with no separator is returned whole.
std::string caller_file(const std::string& path) {
  std::string f = path;
  if (auto p = f.rfind('\\'); p != std::string::npos) f = f.substr(p + 1);
  if (auto p = f.rfind('/'); p != std::string::npos) f = f.substr(p + 1);
  return f;
}

// Copies the map into a vector, largest value first; the descending order comes from calling less
// with its arguments swapped. Equal values keep the map's iteration order, which is unspecified,
// so tied entries may change places between runs.
template <class K, class V, class H, class Less>
std::vector<std::pair<K, V>> sorted_desc(const std::unordered_map<K, V, H>& m, Less less) {
  std::vector<std::pair<K, V>> v(m.begin(), m.end());
  std::stable_sort(v.begin(), v.end(),
                   [&](const auto& a, const auto& b) { return less(b.second, a.second); });
  return v;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ",";
    out += parts[i];
  }
  return out;
}

std::uint64_t bits(float f) {
  std::uint32_t u;
  static_assert(sizeof u == sizeof f);
  __builtin_memcpy(&u, &f, sizeof u);
  return u;
}

// Running totals of what scenes hold, filled once from the widgets' fragments and once from the
// composed batches, so both sections of the line measure size the same way.
struct SceneTotals {
  std::uint64_t vertices = 0, indices = 0, images = 0, rects = 0, texts = 0, text_bytes = 0;
  // A null list counts as no texts. Item count and bytes are added together and so always describe
  // the same lists.
  void add_texts(const std::vector<PaintText>* t) {
    if (!t) return;
    texts += t->size();
    for (const PaintText& x : *t) text_bytes += text_item_bytes(x);
  }
  // Estimates bytes from the counts, with two bytes per index: 6 indices add 12. Text is already
  // in bytes, so it is added as it is.
  std::uint64_t payload() const {
    return vertices * kMeshVertexBytes + indices * 2 + images * sizeof(PaintImage) +
           rects * sizeof(PaintRect) + text_bytes;
  }
};

}  // namespace

// The numbers are the keys of full_scene_reasons. A new reason needs a case here, or its count is
// printed as "unknown".
std::string_view full_scene_reason_name(std::uint8_t reason) {
  switch (reason) {
    case 0:
      return "android_surface_restored";
    case 1:
      return "caret_blink_fallback";
    case 2:
      return "theme_changed";
    case 3:
      return "ui_debug_changed";
    case 4:
      return "external_request";
    default:
      return "unknown";
  }
}

// Used both for the scene input table and for the count of live widgets, so a class has the same
// name in both lists.
std::string_view render_class_name(std::uint8_t cls) {
  switch (cls) {
    case 0:
      return "standard_control";
    case 1:
      return "composite_container";
    case 2:
      return "custom_primitive_renderer";
    case 3:
      return "domain_renderer";
    case 4:
      return "infrastructure_layer";
    default:
      return "unknown";
  }
}

// The start time is set after the assignment, which would otherwise overwrite it with the default.
void controller_activity_reset(ControllerActivity& a) {
  a = ControllerActivity{};
  a.window_start = monotonic_now();
}

std::string format_caller_table(
    const std::unordered_map<CallerLocation, std::uint64_t, CallerLocationHash>& table) {
  auto v = sorted_desc(table, std::less<std::uint64_t>());
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < v.size() && i < 8; ++i) {
    parts.push_back(caller_file(v[i].first.file) + ":" + std::to_string(v[i].first.line) + "=" +
                    std::to_string(v[i].second));
  }
  return join(parts);
}

// Ranks by the full type name and shortens it only for printing, so two types with the same short
// name stay separate entries.
std::string format_widget_table(const std::unordered_map<std::string, std::uint64_t>& table) {
  auto v = sorted_desc(table, std::less<std::uint64_t>());
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < v.size() && i < 8; ++i) {
    parts.push_back(std::string(short_type_name(v[i].first)) + "=" + std::to_string(v[i].second));
  }
  return join(parts);
}

// Folds the structure of a scene into one number for comparing log lines. Each step multiplies by
// 37 and adds a value, so the order of the groups matters, and overflow wraps as unsigned
// arithmetic does. Vertices and texts are not read, and equal numbers do not prove equal scenes.
std::uint64_t scene_signature(const VisualScene& s) {
  // The added 1 tells a root of index 0, which gives 37, from no root, which gives 0. The parent
  // below is treated the same way.
  std::uint64_t h = s.root ? 37ULL * (static_cast<std::uint64_t>(*s.root) + 1) : 0;
  h += bits(s.pending_translation.ndc.x) + bits(s.pending_translation.ndc.y);
  for (const SceneGroup& g : s.groups) {
    h = h * 37 + g.index;
    h = h * 37 + (g.parent ? static_cast<std::uint64_t>(*g.parent) + 1 : 0);
    h = h * 37 + g.children.size();
    h = h * 37 + g.clip_mode;
    h = h * 37 +
        (bits(g.bounds.center.x) + bits(g.bounds.center.y) + bits(g.bounds.size.x) + bits(g.bounds.size.y));
    h = h * 37 + (static_cast<std::uint64_t>(g.first_fragment) + g.count + 1369);
    // A group without a clip skips all the clip steps.
    if (g.clip.present()) {
      const LayoutRect& b = g.clip.bounds;
      h = h * 37 + (bits(b.center.x) + bits(b.center.y) + bits(b.size.x) + bits(b.size.y));
      // A clip that is not rounded mixes in its bounds a second time and four zeros for the radii.
      // Every clip that is present thus takes the same six steps.
      const LayoutRect& r = g.clip.kind == kClipRounded ? g.clip.rounded : b;
      h = h * 37 + (bits(r.center.x) + bits(r.center.y) + bits(r.size.x) + bits(r.size.y));
      for (int i = 0; i < 4; ++i) h = h * 37 + (g.clip.kind == kClipRounded ? bits(g.clip.radii[i]) : 0);
    }
    // Going through the signed type extends the sign, so a z_order of -1 has the effect of
    // subtracting 1 once the sum wraps.
    h = h * 37 + (static_cast<std::uint64_t>(static_cast<std::int64_t>(g.z_order)) + g.shadow_or_isolated);
  }
  return h;
}

// Builds the whole line, section by section. It goes through all nodes three times and computes
// two signatures per node, so the cost grows with the widget tree; the caller first makes sure
// that the line will be written.
std::string controller_activity_line(Controller& c) {
  const ControllerActivity& a = c.activity;
  std::string line = "controller activity: scene_rebuilds=" + std::to_string(a.scene_rebuilds) +
                     " layout_rebuilds=" + std::to_string(a.layout_rebuilds);
  auto kv = [&](const char* k, std::uint64_t v) { return std::string(k) + "=" + std::to_string(v); };
  line += " invalidations(" + kv("full_layout", a.full_layout) + " " + kv("full_scene", a.full_scene) + " " +
          kv("widget_scene", a.widget_scene) + " " + kv("animation_scene", a.animation_scene) + " " +
          kv("caret_blink_scene", a.caret_blink_scene) + " " + kv("node_scene", a.node_scene) + " " +
          kv("layout", a.layout) + " " + kv("render_metrics_layout", a.render_metrics_layout) + " " +
          kv("render_metrics_scene", a.render_metrics_scene) + " " + kv("subtree_scene", a.subtree_scene) +
          " " + kv("ancestor_subtree_scene", a.ancestor_subtree_scene) + " " +
          kv("scroll_scene", a.scroll_scene) + " " + kv("scroll_layout", a.scroll_layout) + " " +
          kv("cached_translate", a.cached_translate) + " " + kv("reposition", a.reposition) + ")";

  // child_edges counts links from parent to child and parented counts links back. They agree when
  // each child is listed once by its parent, so a difference, or an orphan count above 0, points
  // to a damaged tree.
  std::uint64_t child_edges = 0, parented = 0, orphans = 0, visible = 0, layout_visible = 0;
  std::uint64_t d_layout = 0, d_sub_layout = 0, d_scene = 0, d_sub_scene = 0;
  // A set, so that looking up a node without a parent does not scan the roots again each time.
  const std::set<WidgetId> root_set(c.roots.begin(), c.roots.end());
  for (const WidgetNode& n : c.nodes) {
    child_edges += n.children.size();
    if (n.parent) {
      ++parented;
    } else if (!root_set.count(n.id)) {
      ++orphans;
    }
    visible += n.visible;
    layout_visible += n.layout_visible;
    d_layout += n.layout_dirty;
    d_sub_layout += n.subtree_layout_dirty;
    d_scene += n.scene_dirty;
    d_sub_scene += n.subtree_scene_dirty;
  }
  const std::size_t index_cap = c.node_index.capacity();
  line += " ownership(nodes=" + std::to_string(c.nodes.size()) + "/" + std::to_string(c.nodes.capacity()) +
          " node_indices=" + std::to_string(c.node_index.size()) + "/" + std::to_string(index_cap) +
          " roots=" + std::to_string(c.roots.size()) + "/" + std::to_string(c.roots.capacity()) +
          " next_widget_id=" + std::to_string(c.next_widget_id) +
          " child_edges=" + std::to_string(child_edges) + " parented=" + std::to_string(parented) +
          " orphans=" + std::to_string(orphans) + " visible=" + std::to_string(visible) +
          " layout_visible=" + std::to_string(layout_visible) + " dirty(layout=" + std::to_string(d_layout) +
          " subtree_layout=" + std::to_string(d_sub_layout) + " scene=" + std::to_string(d_scene) +
          " subtree_scene=" + std::to_string(d_sub_scene) + "))";

  // The counters beginning with w follow own_scene and those beginning with s follow
  // subtree_scene. A final c marks a capacity, printed after the slash, and ws and ss hold the
  // signature sums.
  std::uint64_t wb = 0, wbc = 0, wn = 0, wnc = 0, ws = 0, sb = 0, sbc = 0, sn = 0, snc = 0, ss = 0;
  SceneTotals retained;
  auto scene_totals = [&](const VisualScene& s) {
    for (const DrawFragment& f : s.fragments) {
      retained.vertices += f.vertex_count();
      retained.indices += f.index_count();
      retained.images += f.image_count();
      retained.rects += f.rect_count();
      retained.add_texts(f.texts.get());
    }
  };
  for (const WidgetNode& n : c.nodes) {
    wb += n.own_scene.fragments.size();
    wbc += n.own_scene.fragments.capacity();
    wn += n.own_scene.groups.size();
    wnc += n.own_scene.groups.capacity();
    // Adding the signatures makes the figure independent of the order of the nodes. The sum may
    // wrap, which does no harm to a number that is only compared.
    ws += scene_signature(n.own_scene);
    sb += n.subtree_scene.fragments.size();
    sbc += n.subtree_scene.fragments.capacity();
    sn += n.subtree_scene.groups.size();
    snc += n.subtree_scene.groups.capacity();
    ss += scene_signature(n.subtree_scene);
    // Both scenes go into one total, so a payload shared by several scenes is counted once for
    // each of them. The result is the amount referenced and can exceed the memory in use.
    scene_totals(n.own_scene);
    scene_totals(n.subtree_scene);
  }
  line += " retained_visual_scene(widget_batches=" + std::to_string(wb) + "/" + std::to_string(wbc) +
          " widget_nodes=" + std::to_string(wn) + "/" + std::to_string(wnc) +
          " widget_signature=" + std::to_string(ws) + " subtree_batches=" + std::to_string(sb) + "/" +
          std::to_string(sbc) + " subtree_nodes=" + std::to_string(sn) + "/" + std::to_string(snc) +
          " subtree_signature=" + std::to_string(ss) + " vertices=" + std::to_string(retained.vertices) +
          " indices=" + std::to_string(retained.indices) + " images=" + std::to_string(retained.images) +
          " rounded_rects=" + std::to_string(retained.rects) + " text=" + std::to_string(retained.texts) +
          " text_kb=" + kb(retained.text_bytes) + " payload_kb=" + kb(retained.payload()) + ")";

  const ComposedScene& cs = c.composed;
  // Several layers can belong to one group; the set counts each group once.
  std::set<std::uint64_t> groups;
  std::uint64_t range_items = 0;
  for (const SceneLayer& l : cs.layers) {
    groups.insert(l.group);
    // Widening the first count makes the whole sum 64-bit before it is added to the running total.
    range_items = sat_add(range_items, static_cast<std::uint64_t>(l.vertices.count) + l.indices.count +
                                           l.images.count + l.rects.count + l.texts.count);
  }
  SceneTotals batches;
  for (const SceneBatch& b : cs.batches) {
    batches.vertices += b.vertex_count();
    batches.indices += b.index_count();
    batches.images += b.image_count();
    batches.rects += b.rect_count();
    batches.add_texts(b.text_items.get());
  }
  // For each count the larger of the batch sum and the scene's own total is printed: 900 in the
  // batches against a total of 1000 shows 1000. The two kb figures come from the batches alone, so
  // they need not match the counts beside them.
  line += " retained_primitive_scene(layers=" + std::to_string(cs.layers.size()) + "/" +
          std::to_string(cs.layers.capacity()) + " groups=" + std::to_string(groups.size()) +
          " range_items=" + std::to_string(range_items) + " batches=" + std::to_string(cs.batches.size()) +
          "/" + std::to_string(cs.batches.capacity()) +
          " vertices=" + std::to_string(std::max<std::uint64_t>(batches.vertices, cs.total_vertices)) +
          " indices=" + std::to_string(std::max<std::uint64_t>(batches.indices, cs.total_indices)) +
          " images=" + std::to_string(std::max<std::uint64_t>(batches.images, cs.total_images)) +
          " rounded_rects=" + std::to_string(std::max<std::uint64_t>(batches.rects, cs.total_rects)) +
          " text=" + std::to_string(std::max<std::uint64_t>(batches.texts, cs.total_texts)) +
          " text_kb=" + kb(batches.text_bytes) + " payload_kb=" + kb(batches.payload()) + ")";

  // Each counter is loaded separately with relaxed order. If other threads change them meanwhile,
  // the figures may belong to slightly different moments, so the live, created and dropped numbers
  // need not add up exactly.
  const PayloadLifetimeCounters& p = payload_lifetime_counters();
  auto ld = [](const std::atomic<std::int64_t>& v) {
    return std::to_string(v.load(std::memory_order_relaxed));
  };
  auto ld_kb = [](const std::atomic<std::int64_t>& v) {
    return kb_signed(v.load(std::memory_order_relaxed));
  };
  line += " scene_lifetime(text_live=" + ld(p.text_live) + "/" + ld_kb(p.text_live_bytes) +
          "kb created=" + ld(p.text_created) + " cloned=" + ld(p.text_cloned) +
          " dropped=" + ld(p.text_dropped) + " image_live=" + ld(p.image_live) + "/" +
          ld_kb(p.image_live_bytes) + "kb created=" + ld(p.image_created) + " cloned=" + ld(p.image_cloned) +
          " dropped=" + ld(p.image_dropped) + " batch_handles_cloned=" + ld(p.fragment_handles_cloned) +
          " dropped=" + ld(p.fragment_handles_dropped) +
          " final_payload_releases=" + ld(p.final_payload_releases) + "/" + ld_kb(p.final_payload_bytes) +
          "kb)";

  // Prints events and size together: 3 events of 2048 bytes in total become "3/2.0kb".
  auto alloc = [&](const char* k, const AllocCounter& x) {
    return std::string(k) + "=" + std::to_string(x.events) + "/" + kb(x.bytes) + "kb";
  };
  line += " controller_allocs(" + alloc("scene_input", a.scene_input) + " " + alloc("flatten", a.flatten) +
          " " + alloc("subtree", a.subtree) + " " + alloc("cached_translate", a.cached_translate_alloc) +
          " " + alloc("traversal", a.traversal) + " " + alloc("cache_replace", a.cache_replace) + ")";

  std::vector<std::string> parts;
  // Ordered by bytes and not by count, so one large input ranks above many small ones. All classes
  // are listed, without a limit.
  for (const auto& [cls, cb] :
       sorted_desc(a.scene_input_classes,
                   [](const CountAndBytes&x, const CountAndBytes&y) { return x.bytes < y.bytes; })) {
    parts.push_back(std::string(render_class_name(cls)) + "=" + std::to_string(cb.count) + "/" +
                    kb(cb.bytes) + "kb");
  }
  line += " scene_input_classes=[" + join(parts) + "]";
  // The same vector serves every list from here on. Without clearing it, each list would begin
  // with the entries of the one before.
  parts.clear();
  auto siw = sorted_desc(a.scene_input_widgets,
                         [](const CountAndBytes& x, const CountAndBytes& y) { return x.bytes < y.bytes; });
  for (std::size_t i = 0; i < siw.size() && i < 8; ++i) {
    parts.push_back(std::string(short_type_name(siw[i].first)) + "=" + std::to_string(siw[i].second.count) +
                    "/" + kb(siw[i].second.bytes) + "kb");
  }
  line += " scene_input_widgets=[" + join(parts) + "]";

  // The ordered map prints classes by their code, which keeps the order stable from line to line.
  // Types are ranked by count further down and need no order here.
  std::map<std::uint8_t, std::uint64_t> classes;
  std::unordered_map<std::string, std::uint64_t> types;
  for (const WidgetNode& n : c.nodes) {
    // Reads the widget unchecked, so every node in the list must own one at this point.
    ++classes[n.widget->render_class()];
    ++types[std::string(n.widget->type_name())];
  }
  parts.clear();
  for (const auto& [cls, count] : classes)
    parts.push_back(std::string(render_class_name(cls)) + "=" + std::to_string(count));
  line += " widget_classes=[" + join(parts) + "]";
  parts.clear();
  auto tv = sorted_desc(types, std::less<std::uint64_t>());
  // Twelve types are shown here, against eight in the other ranked lists.
  for (std::size_t i = 0; i < tv.size() && i < 12; ++i) {
    parts.push_back(std::string(short_type_name(tv[i].first)) + "=" + std::to_string(tv[i].second));
  }
  line += " widget_counts=[" + join(parts) + "]";
  parts.clear();
  for (const auto& [reason, count] : sorted_desc(a.full_scene_reasons, std::less<std::uint64_t>())) {
    parts.push_back(std::string(full_scene_reason_name(reason)) + "=" + std::to_string(count));
  }
  line += " full_scene_reasons=[" + join(parts) + "]";
  line += " dirty_callers=[" + format_caller_table(a.dirty_callers) + "]";
  line += " dirty_widgets=[" + format_widget_table(a.dirty_widgets) + "]";
  line += " layout_callers=[" + format_caller_table(a.layout_callers) + "]";
  line += " layout_widgets=[" + format_widget_table(a.layout_widgets) + "]";
  line +=
      " heap(live=0.0 peak=0.0 allocated=0.0 deallocated=0.0 allocs=0 deallocs=0 reallocs=0) heap_scopes=[]";
  line += " process_memory_mb(ws=0.0 pagefile=0.0) scene_version=" + std::to_string(c.scene_generation);
  return line;
}

namespace {

// Nothing was counted since the last reset (as with the diagnostics off,
// when nothing counts).
bool activity_empty(const ControllerActivity& a) {
  // The OR of unsigned counters is zero only if all of them are, which needs one comparison. A
  // counter added to the record belongs here too, or a record holding nothing else would pass as
  // empty and keep its value while the metrics are off.
  const std::uint64_t counters =
      a.scene_rebuilds | a.layout_rebuilds | a.full_layout | a.full_scene | a.widget_scene | a.animation_scene |
      a.node_scene | a.layout | a.render_metrics_layout | a.render_metrics_scene | a.subtree_scene |
      a.ancestor_subtree_scene | a.scroll_scene | a.scroll_layout | a.cached_translate | a.reposition |
      a.caret_blink_scene;
  const std::uint64_t allocations = a.scene_input.events | a.scene_input.bytes | a.flatten.events | a.flatten.bytes |
                                    a.subtree.events | a.subtree.bytes | a.cached_translate_alloc.events |
                                    a.cached_translate_alloc.bytes | a.traversal.events | a.traversal.bytes |
                                    a.cache_replace.events | a.cache_replace.bytes;
  return counters == 0 && allocations == 0 && a.full_scene_reasons.empty() && a.dirty_callers.empty() &&
         a.dirty_widgets.empty() && a.layout_callers.empty() && a.layout_widgets.empty() &&
         a.scene_input_widgets.empty() && a.scene_input_classes.empty();
}

}  // namespace

// Meant to be called repeatedly. The cheap checks come first, and the line is built only once the
// metrics are on, a full second has passed, something was counted and the log accepts it.
void controller_activity_log_step(Controller& c) {
  ControllerActivity& a = c.activity;
  if (!controller_metrics_enabled()) {
    // The window starts again; a record that holds nothing needs no reset.
    if (activity_empty(a)) {
      // Moving the start along while the metrics are off means that the first line after switching
      // them on waits a full second from then.
      a.window_start = monotonic_now();
    } else {
      controller_activity_reset(a);
    }
    return;
  }
  const Instant now = monotonic_now();
  // Counts whole seconds, taking one off when the nanoseconds have not caught up. From 10.9 s to
  // 11.2 s gives 11 - 10 - 1 = 0 and waits; at 11.9 s the result is 1 and the step goes on. A time
  // before the start returns ahead of the subtraction.
  if (now < a.window_start ||
      now.secs - a.window_start.secs - (now.nanos < a.window_start.nanos ? 1 : 0) == 0)
    return;
  // Takes in the counters and the allocation events but not the caller and widget tables, so
  // entries in those alone do not cause a line.
  const std::uint64_t events =
      a.scene_rebuilds | a.layout_rebuilds | a.full_layout | a.full_scene | a.widget_scene |
      a.animation_scene | a.node_scene | a.layout | a.render_metrics_layout | a.render_metrics_scene |
      a.subtree_scene | a.ancestor_subtree_scene | a.scroll_scene | a.scroll_layout | a.cached_translate |
      a.reposition | a.caret_blink_scene | a.scene_input.events | a.flatten.events | a.subtree.events |
      a.cached_translate_alloc.events | a.traversal.events | a.cache_replace.events;
  // Returns without a reset, so the window stays open through idle time. The next event is then
  // logged at the first step that sees it, and that line covers more than a second.
  if (events == 0 && a.full_scene_reasons.empty()) return;
  if (!daxo::log::enabled(kLogTarget, daxo::log::Level::Info)) {
    // Drops the counts even though nothing is written, so a line logged after the level changes
    // does not include activity from before.
    controller_activity_reset(a);
    return;
  }
  daxo::log::write(kLogTarget, daxo::log::Level::Info, controller_activity_line(c));
  controller_activity_reset(a);
}

}  // namespace daxo::quorrel_controller
