// Helpers shared by the glyph engine's tests: one engine per test program, the
// embedded font files written out for the command-line oracles, and a runner
// for those oracles.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "quorrelGlyph/engine.hpp"

namespace daxo::quorrel_glyph::testing {

inline QuorrelGlyphEngine& shared_engine() {
  static std::unique_ptr<QuorrelGlyphEngine> engine = load_embedded_font_faces();
  return *engine;
}

// Writes a face file (at a weight) to a temporary folder and returns its path.
inline std::string face_file(EmbeddedFace face, TextWeight weight = TextWeight::Normal) {
  const auto dir = std::filesystem::temp_directory_path() / "quorrel-glyph-test-fonts";
  std::filesystem::create_directories(dir);
  const auto& slot = shared_engine().slot(face);
  const auto data = slot.weight_data[weight_index(weight)];
  const auto path =
      dir / (std::string(debug_name(face)) + "-" + std::to_string(weight_index(weight)) + ".ttf");
  if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != data.size()) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return path.string();
}

// Runs a command and returns its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

}  // namespace daxo::quorrel_glyph::testing
