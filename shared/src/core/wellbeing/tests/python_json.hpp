// Test support: what Python's json module makes of a JSON text, as an
// independent reader and writer to compare ours with.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "standin/temp_dir.hpp"

namespace daxo_app_shared::wellbeing::testing {

// The text read by json.load and written back compact with
// ensure_ascii=False (keys sorted when `sort_keys`); "<no python>" when
// python3 cannot be started.
inline std::string python_json(const std::string& text, bool sort_keys = false) {
  daxo::standin::TempDir dir;
  const std::string in = (dir.path() / "in.json").string();
  std::ofstream(in, std::ios::binary) << text;
  const std::string command =
      std::string("python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                  "print(json.dumps(d, ensure_ascii=False, separators=(\",\",\":\"), sort_keys=") +
      (sort_keys ? "True" : "False") + "), end=\"\")' " + in;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<no python>";
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace daxo_app_shared::wellbeing::testing
