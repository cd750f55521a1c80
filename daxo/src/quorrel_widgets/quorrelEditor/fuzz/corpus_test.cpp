// Runs the checked-in fuzz corpus through the fuzz target's body: a short
// smoke run of what scripts/fuzz-editor-html.sh exercises for minutes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int editor_html_fuzz_one(const std::uint8_t* data, std::size_t size);

TEST(EditorFuzzCorpus, EveryInputRunsClean) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DAXO_EDITOR_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(editor_html_fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++count;
  }
  EXPECT_GE(count, 3u);
}
