/*
 * Filters log lines by target and level, formats them and passes them to a sink or stderr. The
 * filter text becomes a list of prefix directives plus their highest level, which lets disabled
 * calls return without locking. Formatting does not consult the filter, so callers check it first,
 * as the logging macro does. A capture installs its own sink and filter, and collects lines in one
 * process-wide buffer guarded by a mutex.
 */
#include "quorrel_base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "quorrel_base/text.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo::log {

namespace {

struct Directive {
  std::string prefix;  // empty: every target
  int level;           // 0: off
};

struct Filter {
  std::shared_mutex lock;
  std::vector<Directive> directives;  // longest prefix wins
  // Highest level of any directive, readable without the lock; 0 rejects every level, since Error
  // is 1.
  std::atomic<int> max_level{0};
};

Filter& filter() {
  static Filter* f = new Filter();  // lives to process exit; never destroyed
  return *f;
}

std::atomic<Sink> g_sink{nullptr};

int parse_level(std::string_view word) {
  std::string w = ascii_lowercase(word);
  if (w == "off") return 0;
  if (w == "error") return 1;
  if (w == "warn") return 2;
  if (w == "info") return 3;
  if (w == "debug") return 4;
  if (w == "trace") return 5;
  // Distinct from 0, so that an unknown word is not mistaken for "off".
  return -1;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

}  // namespace

// Parses the whole text before taking the lock, so readers see either the old list or the new one.
// For example, "daxo::quorrel_app=trace,warn" gives that prefix level 5 and the empty prefix level
// 2, with a maximum of 5.
void set_filter(std::string_view spec) {
  std::vector<Directive> parsed;
  int max = 0;
  while (!spec.empty()) {
    std::size_t comma = spec.find(',');
    std::string_view item = trim_unicode_whitespace(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    Directive d;
    if (eq == std::string_view::npos) {
      int level = parse_level(item);
      if (level >= 0) {
        d = {"", level};
      } else {
        d = {std::string(item), 5};  // a bare target enables everything under it
      }
    } else {
      int level = parse_level(item.substr(eq + 1));
      // An unknown level drops this directive alone; the rest of the text still counts.
      if (level < 0) continue;
      d = {std::string(item.substr(0, eq)), level};
    }
    if (d.level > max) max = d.level;
    parsed.push_back(std::move(d));
  }
  Filter& f = filter();
  std::unique_lock guard(f.lock);
  f.directives = std::move(parsed);
  f.max_level.store(max, std::memory_order_release);
}

bool enabled(std::string_view target, Level level) noexcept {
  Filter& f = filter();
  int lv = static_cast<int>(level);
  if (lv > f.max_level.load(std::memory_order_acquire)) return false;
  std::shared_lock guard(f.lock);
  int chosen = 0;
  std::size_t best = 0;
  bool found = false;
  for (const Directive& d : f.directives) {
    // Order matters only between equal prefixes, where >= lets the later directive win. With
    // "debug,daxo::resize_trace=off" the longer prefix sets level 0, which silences that target
    // while others stay at debug.
    if (target.substr(0, d.prefix.size()) == d.prefix && (!found || d.prefix.size() >= best)) {
      chosen = d.level;
      best = d.prefix.size();
      found = true;
    }
  }
  return found && lv <= chosen;
}

std::string timing_switch_filter(bool metrics, bool trace) {
  std::string filter;
  const auto add = [&](const char* target) {
    // This is a substring search, so the shorter runtime target must be added before its
    // "::render_dispatch" child. In the reverse order it would be found inside the child and
    // skipped. With both switches on, the renderer is listed once.
    if (filter.find(target) != std::string::npos) return;
    if (!filter.empty()) filter += ',';
    filter += target;
    filter += "=info";
  };
  if (metrics) {
    add("daxo::quorrel_controller");
    add("daxo::quorrel_renderer");
    add("daxo::quorrel_app::runtime");
  }
  if (trace) {
    add("daxo::resize_trace");
    add("daxo::quorrel_renderer");
    add("daxo::quorrel_app::runtime::render_dispatch");
  }
  return filter.empty() ? std::string("off") : filter;
}

void set_sink(Sink sink) { g_sink.store(sink); }

namespace {

struct Captured {
  std::mutex mutex;
  bool active = false;
  std::vector<std::string> lines;
};

Captured& captured() {
  static Captured* c = new Captured();  // lives to process exit; never destroyed
  return *c;
}

void capture_line(std::string_view line) {
  Captured& c = captured();
  std::lock_guard guard(c.mutex);
  c.lines.emplace_back(line);
}

}  // namespace

Capture::Capture(std::string_view filter_text) {
  Captured& c = captured();
  {
    std::lock_guard guard(c.mutex);
    if (c.active) {
      std::fputs("log capture already active\n", stderr);
      std::abort();
    }
    // Claims the single capture slot and empties the buffer before the sink is installed, so no
    // new line is cleared away.
    c.active = true;
    c.lines.clear();
  }
  set_sink(&capture_line);
  set_filter(filter_text);
}

Capture::~Capture() {
  // Closes the filter before removing the sink, so that lines rejected by the filter do not spill
  // to stderr in between.
  set_filter("off");
  set_sink(nullptr);
  Captured& c = captured();
  std::lock_guard guard(c.mutex);
  c.active = false;
  c.lines.clear();
}

std::vector<std::string> Capture::lines() const {
  Captured& c = captured();
  std::lock_guard guard(c.mutex);
  return c.lines;
}

std::vector<std::string> Capture::containing(std::string_view text) const {
  std::vector<std::string> found;
  // Works on the copy returned by lines(), so moving strings out leaves the captured buffer
  // intact, and the mutex is not held during the search.
  for (std::string& line : lines())
    if (line.find(text) != std::string::npos) found.push_back(std::move(line));
  return found;
}

void Capture::clear() {
  Captured& c = captured();
  std::lock_guard guard(c.mutex);
  c.lines.clear();
}

void write(std::string_view target, Level level, std::string_view message) {
  std::string line;
  line.reserve(message.size() + target.size() + 32);
  line += level_name(level);
  line += ' ';
  line += target;
  line += " thread=";
  line += current_thread_name();
  line += ' ';
  line += message;
  // A sink receives the line without a newline; only the stderr path adds one, then writes the
  // line in a single call.
  if (Sink sink = g_sink.load()) {
    sink(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace daxo::log
