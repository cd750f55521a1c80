/*
 * Checks the rope against a plain string that recomputes every count from scratch, then against
 * small cases with hand-worked offsets. The randomised test applies each edit to both sides and
 * compares them at intervals through expect_agrees. The other tests cover CR LF pairs at seams,
 * line content ranges, repair and clamping of input, tree height, and copies that must survive
 * later edits.
 */
#include "quorrel_widgets/quorrelEditor/rope.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

// A plain-string model of the rope's counts.
struct Model {
  // Each method scans this string from the start, slow but independent of the rope's stored
  // counts.
  std::string text;

  static bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

  // Offsets where each line starts (line 0 at 0).
  std::vector<std::size_t> line_starts() const {
    // The list always holds offset 0, so its size is the number of lines, and a break at the end
    // of the text adds an empty last line.
    std::vector<std::size_t> starts{0};
    const std::string& s = text;
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      std::size_t len = 0;
      if (c == '\n' || c == '\v' || c == '\f') len = 1;
      else if (c == '\r') len = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      else if (s.compare(i, 2, "\xC2\x85") == 0) len = 2;
      else if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) len = 3;
      if (len) {
        i += len;
        starts.push_back(i);
      } else {
        ++i;
      }
    }
    return starts;
  }
  std::size_t boundary(std::size_t b) const {
    // The end of the text counts as a boundary, and the loop tests for it before reading
    // `text[b]`.
    b = std::min(b, text.size());
    while (b > 0 && b < text.size() && cont(static_cast<unsigned char>(text[b]))) --b;
    return b;
  }
  std::size_t chars_before(std::size_t b) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < b; ++i) n += !cont(static_cast<unsigned char>(text[i]));
    return n;
  }
  std::size_t utf16_before(std::size_t b) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < b; ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (!cont(c)) n += c >= 0xF0 ? 2 : 1;
    }
    return n;
  }
};

// Draws its probes from the caller's generator, so adding or removing a draw here also changes the
// edits that follow.
void expect_agrees(const Rope& rope, const Model& m, std::mt19937& rng) {
  ASSERT_EQ(rope.to_string(), m.text);
  auto starts = m.line_starts();
  ASSERT_EQ(rope.len_bytes(), m.text.size());
  ASSERT_EQ(rope.len_lines(), starts.size());
  ASSERT_EQ(rope.len_chars(), m.chars_before(m.text.size()));
  ASSERT_EQ(rope.len_utf16(), m.utf16_before(m.text.size()));
  // Runs one past the last line on purpose, to check that line_to_byte clamps.
  for (std::size_t line = 0; line <= starts.size(); ++line) {
    ASSERT_EQ(rope.line_to_byte(line), starts[std::min(line, starts.size() - 1)]) << line;
  }
  for (int probe = 0; probe < 20; ++probe) {
    // The range reaches size + 1, so offsets beyond the end are probed as well.
    std::size_t b = rng() % (m.text.size() + 2);
    std::size_t cb = m.boundary(b);
    ASSERT_EQ(rope.clamp_to_char_boundary(b), cb);
    ASSERT_EQ(rope.byte_to_char_index(b), m.chars_before(cb));
    ASSERT_EQ(rope.char_to_byte(m.chars_before(cb)), cb);
    ASSERT_EQ(rope.byte_to_utf16(b), m.utf16_before(cb));
    ASSERT_EQ(rope.utf16_to_byte(m.utf16_before(cb)), cb);
    std::size_t bb = std::min(b, m.text.size());
    // The last start at or before `bb` gives the line. With starts {0, 3}, offset 2 gives 1 - 1 =
    // 0 and offset 3 gives 2 - 1 = 1. `bb` may lie inside a character, unlike `cb`.
    std::size_t line = std::upper_bound(starts.begin(), starts.end(), bb) - starts.begin() - 1;
    ASSERT_EQ(rope.byte_to_line(bb), line) << bb;
    std::size_t e = m.boundary(rng() % (m.text.size() + 1));
    ASSERT_EQ(rope.slice(std::min(cb, e), std::max(cb, e)),
              m.text.substr(std::min(cb, e), std::max(cb, e) - std::min(cb, e)));
  }
}

TEST(Rope, RandomEditsAgreeWithStringModel) {
  // Pieces: every break kind, CR and LF alone (so edits join and split CR LF
  // pairs), and characters of every UTF-8 length.
  const std::vector<std::string> pieces = {
      "a", "bc", "\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "word ", "\r\r\n\n"};
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    // Fixed seeds make mt19937 repeat the same numbers, so a reported seed and step can be run
    // again.
    std::mt19937 rng(seed);
    Model m;
    Rope rope;
    for (int step = 0; step < 400; ++step) {
      // An empty text always gets an insertion; otherwise about two steps in three insert, so the
      // text tends to grow.
      if (m.text.empty() || rng() % 3 != 0) {
        std::string ins;
        // Every fiftieth step may insert up to 2000 pieces, enough for build to cut several
        // chunks; other insertions have at most 6.
        int n = 1 + static_cast<int>(rng() % (step % 50 == 0 ? 2000 : 6));
        for (int i = 0; i < n; ++i) ins += pieces[rng() % pieces.size()];
        // The model's string does not clamp, so offsets are moved to a boundary before both sides
        // use them.
        std::size_t at = m.boundary(rng() % (m.text.size() + 1));
        rope.insert(at, ins);
        m.text.insert(at, ins);
      } else {
        std::size_t a = m.boundary(rng() % (m.text.size() + 1));
        // Removes at most 39 bytes. `b` cannot fall below `a`, because `a` is itself a boundary
        // where moving back stops.
        std::size_t b = m.boundary(std::min(m.text.size(), a + rng() % 40));
        rope.remove(a, b);
        m.text.erase(a, b - a);
      }
      if (step % 20 == 0) {
        // The helper's ASSERT only leaves the helper, so this wrapper is needed to stop the test
        // as well.
        ASSERT_NO_FATAL_FAILURE(expect_agrees(rope, m, rng)) << "seed " << seed << " step " << step;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_agrees(rope, m, rng));
  }
}

TEST(Rope, CrLfAcrossEditsAndChunkSeams) {
  struct Case {
    const char* name;
    std::string first;
    std::size_t at;
    std::string insert;
    std::uint64_t lines;
  };
  // The literals are broken after "\x85", "\xA8" and "\xA9" because a hex escape would otherwise
  // swallow the digit that follows.
  const Case cases[] = {
      {"LF after CR joins the pair", "a\rb", 2, "\n", 2},
      {"text between CR and LF splits the pair", "a\r\nb", 2, "x", 3},
      {"CR before LF joins the pair", "a\nb", 1, "\r", 2},
      {"all eight breaks", "", 0, "1\n2\v3\f4\r5\r\n6\xC2\x85" "7\xE2\x80\xA8" "8\xE2\x80\xA9" "9", 9},
  };
  for (const Case& c : cases) {
    Rope r(c.first);
    r.insert(c.at, c.insert);
    EXPECT_EQ(r.len_lines(), c.lines) << c.name;
  }
  // A CR at the end of one built chunk and an LF at the start of the next.
  std::string big(1023, 'x');
  big += "\r\n";
  big += std::string(3000, 'y');
  Rope r(big);
  EXPECT_EQ(r.len_lines(), 2u);
  EXPECT_EQ(r.line_to_byte(1), 1025u);
  // Removing the CR leaves the LF as the break; removing the LF leaves the CR.
  Rope r2(big);
  r2.remove(1023, 1024);
  EXPECT_EQ(r2.len_lines(), 2u);
  Rope r3(big);
  r3.remove(1024, 1025);
  EXPECT_EQ(r3.len_lines(), 2u);
  EXPECT_EQ(r3.line_to_byte(1), 1024u);
}

TEST(Rope, LineContentEndsWhereItsOwnBreakStarts) {
  // line, content start, content end
  Rope r("ab\r\ncd\xC2\x85" "e\xE2\x80\xA8\xE2\x80\xA9" "f\n");
  struct Row {
    std::uint64_t line, start, end;
  };
  const Row rows[] = {{0, 0, 2}, {1, 4, 6}, {2, 8, 9}, {3, 12, 12}, {4, 15, 16}, {5, 17, 17}};
  ASSERT_EQ(r.len_lines(), 6u);
  for (const Row& row : rows) {
    auto range = r.line_content_range(row.line);
    EXPECT_EQ(range.start, row.start) << row.line;
    EXPECT_EQ(range.end, row.end) << row.line;
  }
  // An offset between CR and LF belongs to the CR's line.
  EXPECT_EQ(r.byte_to_line(3), 0u);
  EXPECT_EQ(r.byte_to_line(4), 1u);
}

TEST(Rope, RepairsIllFormedTextAndClampsOffsets) {
  Rope r(std::string("a\xFF" "b\xE2\x82" "c\xED\xA0\x80", 9));
  // The truncated E2 82 becomes one replacement character, but ED A0 80 becomes three, as A0 may
  // not follow ED and each byte is then ill-formed by itself.
  EXPECT_EQ(r.to_string(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  Rope e("\xE2\x82\xAC!");
  EXPECT_EQ(e.clamp_to_char_boundary(2), 0u);
  EXPECT_EQ(e.clamp_to_char_boundary(99), 4u);
  e.insert(1, "x");  // moved back to 0
  EXPECT_EQ(e.to_string(), "x\xE2\x82\xAC!");
  e.remove(2, 3);  // inside the euro sign: both ends move back to 1
  EXPECT_EQ(e.to_string(), "x\xE2\x82\xAC!");
  Rope empty("");
  EXPECT_EQ(empty.len_lines(), 1u);
  EXPECT_EQ(empty.line_content_range(0).end, 0u);
}

TEST(Rope, StaysShallowAndCopiesShareNodes) {
  Rope r;
  std::mt19937 rng(7);
  // Each insertion adds 9 bytes with one LF at a random offset, often inside an existing chunk,
  // which splits it.
  for (int i = 0; i < 5000; ++i) r.insert(rng() % (r.len_bytes() + 1), "abcdefgh\n");
  EXPECT_EQ(r.len_lines(), 5001u);
  // A few thousand chunks: the height must stay logarithmic, not linear.
  EXPECT_LT(r.height(), 64u) << r.chunk_count();
  const std::string before = r.to_string();
  // The copy takes the same root. The insertion must give `r` a new root and leave the shared
  // nodes as they were.
  Rope copy = r;
  r.insert(0, "z");
  EXPECT_EQ(copy.to_string(), before);
  EXPECT_EQ(r.to_string(), "z" + before);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
