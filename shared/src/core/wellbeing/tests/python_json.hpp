// Test support: Python's standard library as an independent oracle (its json
// reader and writer, uuid, zoneinfo) to compare ours with.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "standin/temp_dir.hpp"

namespace daxo_app_shared::wellbeing::testing {

// What `python3 -c program FILE` prints, FILE holding `input`; "<no python>"
// when python3 cannot be started. The program must not contain a single
// quote.
inline std::string run_python(const std::string& program, const std::string& input) {
  daxo::standin::TempDir dir;
  const std::string in = (dir.path() / "input").string();
  std::ofstream(in, std::ios::binary) << input;
  const std::string command = "python3 -c '" + program + "' " + in;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<no python>";
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The text read by json.load and written back compact with
// ensure_ascii=False (keys sorted when `sort_keys`).
inline std::string python_json(const std::string& text, bool sort_keys = false) {
  return run_python(std::string("import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                                "print(json.dumps(d, ensure_ascii=False, separators=(\",\",\":\"), sort_keys=") +
                        (sort_keys ? "True" : "False") + "), end=\"\")",
                    text);
}

}  // namespace daxo_app_shared::wellbeing::testing
