// Compiled (never linked) by the text id tests with PROBE_SECTION/PROBE_ID set:
// builds for a pair of the English catalogue, stops the build for any other.
#include "quorrel_texts/text_id.hpp"

constexpr daxo_app_shared::TextId kProbe{PROBE_SECTION, PROBE_ID};
static_assert(kProbe.section == PROBE_SECTION);
