// libFuzzer entry point; see fuzz_one.cpp.
#include <cstddef>
#include <cstdint>

int editor_html_fuzz_one(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return editor_html_fuzz_one(data, size);
}
