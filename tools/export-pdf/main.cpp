// export-pdf --layout month|agenda --from YYYY-MM-DD --through YYYY-MM-DD
//            [--greyscale] [--outline] [--events FILE.json] [--events-count N]
//            [--zone IANA] [--language CODE] --out FILE.pdf
//
// Without --events, N made-up events (default 50) in many scripts over four
// calendars; the events file's form is in calendar_export/export_samples.hpp.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "calendar_export/export_render.hpp"
#include "calendar_export/export_samples.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace ce = daxo_app_shared::calendar_export;
namespace qt = daxo::quorrel_time;

namespace {

// Turns command-line options into one PDF: it parses the arguments, takes events from a JSON file
// or makes samples, renders them and writes the result. Mistakes on the command line go through
// usage(), whose return value of 2 main hands on as the exit code, while failures in reading,
// rendering or writing return 1. The parsed dates and the zone feed both the render options and
// the sample events, so the two cover the same range.
int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "export-pdf: %s\n", problem);
  std::fputs(
      "usage: export-pdf --layout month|agenda --from YYYY-MM-DD --through YYYY-MM-DD [--greyscale] [--outline]\n"
      "                  [--events FILE.json | --events-count N] [--zone IANA] [--language en|de|fr|…] --out FILE.pdf\n",
      stderr);
  return 2;
}

std::optional<std::int64_t> date_of(const char* text) { return qt::parse_date_text(text); }

// The match is exact and minds case, so "de" is found while "DE" and "de-DE" give an empty result,
// which main reports as an unknown language.
std::optional<daxo_app_shared::AppLanguage> language_of(std::string_view code) {
  using L = daxo_app_shared::AppLanguage;
  const std::pair<std::string_view, L> table[] = {
      {"hi", L::Hi}, {"bn", L::Bn}, {"pa", L::Pa}, {"fr", L::Fr}, {"es", L::Es}, {"pt", L::Pt}, {"it", L::It},
      {"de", L::De}, {"cs", L::Cs}, {"hu", L::Hu}, {"bg", L::Bg}, {"sk", L::Sk}, {"hr", L::Hr}, {"tr", L::Tr},
      {"ru", L::Ru}, {"el", L::El}, {"pl", L::Pl}, {"uk", L::Uk}, {"nl", L::Nl}, {"da", L::Da}, {"sv", L::Sv},
      {"nb", L::Nb}, {"fi", L::Fi}, {"en", L::En}};
  for (const auto& [c, l] : table)
    if (c == code) return l;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  ce::ExportOptions options;
  std::optional<std::int64_t> from, through;
  std::string out, events_file, zone = "Europe/Berlin";
  std::size_t count = 50;
  bool greyscale = false, outline = false, layout_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an
    // option. After the last argument it returns null and leaves i alone. Whatever follows is
    // taken as the value, even if it starts with dashes.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--layout") {
      const char* v = value();
      if (v == nullptr || (std::strcmp(v, "month") != 0 && std::strcmp(v, "agenda") != 0))
        return usage("--layout is month or agenda");
      options.layout = std::strcmp(v, "agenda") == 0 ? 1 : 0;
      // Needs a flag of its own because month is stored as 0, which could not be told from a
      // layout that was not given.
      layout_given = true;
    } else if (arg == "--from" || arg == "--through") {
      // Both date options share this branch, and the conditional below picks the variable to
      // assign. If an option is repeated, the last one counts.
      const char* v = value();
      auto d = v ? date_of(v) : std::nullopt;
      if (!d) return usage("dates are YYYY-MM-DD");
      (arg == "--from" ? from : through) = d;
    } else if (arg == "--greyscale") {
      greyscale = true;
    } else if (arg == "--outline") {
      outline = true;
    } else if (arg == "--events") {
      const char* v = value();
      if (v == nullptr) return usage("--events needs a file");
      events_file = v;
    } else if (arg == "--events-count") {
      const char* v = value();
      if (v == nullptr || std::sscanf(v, "%zu", &count) != 1) return usage("--events-count needs a number");
    } else if (arg == "--zone") {
      const char* v = value();
      // Checked while parsing, so that the index lookup after the loop gets a zone that exists.
      if (v == nullptr || qt::find_time_zone(v) == nullptr) return usage("--zone needs a known IANA zone");
      zone = v;
    } else if (arg == "--language") {
      const char* v = value();
      auto l = v ? language_of(v) : std::nullopt;
      if (!l) return usage("unknown --language");
      options.language = *l;
    } else if (arg == "--out") {
      const char* v = value();
      if (v == nullptr) return usage("--out needs a file");
      out = v;
    } else {
      // The temporary string lives until the whole return expression is done, so its c_str() stays
      // valid while usage prints it.
      return usage(("unknown argument " + std::string(arg)).c_str());
    }
  }
  if (!layout_given || !from || !through || out.empty()) return usage(nullptr);
  options.first_day = *from;
  options.last_day = *through;
  // Two independent bits in one value: outline alone is 1, greyscale alone 2, both together 3,
  // neither 0.
  options.colour_mode = static_cast<std::uint8_t>((greyscale ? 2 : 0) | (outline ? 1 : 0));
  options.time_zone = qt::time_zone_index(qt::find_time_zone(zone));

  ce::SampleExport request;
  // When both --events and --events-count are given, the file is used and the count has no effect.
  if (!events_file.empty()) {
    std::ifstream in(events_file, std::ios::binary);
    // The comma expression prints the message and then yields 1 as the exit code.
    if (!in) return std::fprintf(stderr, "export-pdf: cannot read %s\n", events_file.c_str()), 1;
    std::ostringstream text;
    text << in.rdbuf();
    auto read = ce::read_export_json(text.str(), zone);
    if (!read.ok()) return std::fprintf(stderr, "export-pdf: %s\n", read.error().to_string().c_str()), 1;
    request = std::move(read.value());
  } else {
    ce::SampleEventsSpec spec;
    spec.first_day = *from;
    spec.last_day = *through;
    spec.events = count;
    spec.time_zone = zone;
    request = ce::make_sample_export(spec);
  }
  auto pdf = ce::export_render_pdf(options, request.calendars, request.events);
  if (!pdf.ok()) return std::fprintf(stderr, "export-pdf: %s\n", pdf.error().to_string().c_str()), 1;
  // Opened after rendering has succeeded, so a failed render leaves an existing output file as it
  // was.
  std::ofstream file(out, std::ios::binary);
  file << pdf.value();
  // A stream that failed to open ignores the write and stays failed, so this check catches that
  // case too.
  if (!file) return std::fprintf(stderr, "export-pdf: cannot write %s\n", out.c_str()), 1;
  std::printf("%s: %zu bytes, %zu events\n", out.c_str(), pdf.value().size(), request.events.size());
  return 0;
}
