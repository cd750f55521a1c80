// Logging facade: named targets ("daxo::quorrel_app::runtime", ...), levels,
// and one filter given as text ("off", "debug", "daxo::quorrel_app=trace,warn").
// Each line is one event with "key=value" fields. The program starts with the
// filter "off" unless a timing switch asks for its lines (see
// `timing_switch_filter`); tests and developers may set another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daxo::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Replaces the filter. Unknown words are ignored; an empty text means "off".
void set_filter(std::string_view spec);
bool enabled(std::string_view target, Level level) noexcept;
void write(std::string_view target, Level level, std::string_view message);

// The program's filter for its two timing switches: with DAXO_ENABLE_METRICS
// (`metrics`) the controller's and renderer's activity lines, the renderer's
// set-up lines and the frame budget line; with DAXO_LOGTRACE (`trace`) the
// resize and phase traces and the renderer's counting lines; "off" with
// neither. Only those targets, at info, are let through.
std::string timing_switch_filter(bool metrics, bool trace);

// Where lines go (stderr by default). Tests capture them through this hook.
using Sink = void (*)(std::string_view line);
void set_sink(Sink sink);

// Collects the lines written from any thread while it lives, under the
// given filter; afterwards the filter is "off" and lines go to stderr again.
// One capture at a time (a second one aborts).
class Capture {
 public:
  explicit Capture(std::string_view filter);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  // The lines that contain `text`, in order.
  std::vector<std::string> containing(std::string_view text) const;
  void clear();
};

}  // namespace daxo::log

// The message expression is evaluated only when the target is enabled.
#define DAXO_LOG(level, target, message)                                  \
  do {                                                                    \
    if (::daxo::log::enabled((target), ::daxo::log::Level::level)) {      \
      ::daxo::log::write((target), ::daxo::log::Level::level, (message)); \
    }                                                                     \
  } while (0)
