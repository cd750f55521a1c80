/*
 * Stores text as an immutable tree whose in-order chunks spell the document, and edits it by
 * cutting the tree and gluing the parts together. Insert and remove go through split and join, and
 * join relies on merge to keep the depth low. Offset queries descend once with find_chunk, using
 * the stored subtree counts, then scan a single chunk. All of this rests on three rules: chunks in
 * a tree are non-empty, start on a character boundary, and never leave a CR and its LF in
 * neighbouring chunks. An edit assigns a new root, so other ropes holding the old root keep their
 * text.
 */
#include "quorrel_widgets/quorrelEditor/rope.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

// A size to aim for, not a limit: build may go one byte over to keep a CR LF pair whole, and edits
// leave smaller chunks.
constexpr std::size_t kChunkTarget = 1024;

// UTF-8 continuation bytes have the bit form 10xxxxxx, so counting the other bytes counts
// characters.
bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

struct Counts {
  std::uint64_t bytes = 0;
  std::uint64_t chars = 0;
  std::uint64_t utf16 = 0;
  std::uint64_t breaks = 0;
  Counts& operator+=(const Counts& o) noexcept {
    bytes += o.bytes, chars += o.chars, utf16 += o.utf16, breaks += o.breaks;
    return *this;
  }
};

// Length of the break starting at `i` in `s` (0 when none starts there).
// A CR followed by LF within `s` is one break of two bytes.
std::size_t break_at(std::string_view s, std::size_t i) noexcept {
  auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '\n': case '\v': case '\f':
      return 1;
    case '\r':
      return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    case 0xC2:
      return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
    case 0xE2:
      if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        auto t = static_cast<unsigned char>(s[i + 2]);
        if (t == 0xA8 || t == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

// Breaks of `s` that end at or before `limit`.
std::uint64_t count_breaks(std::string_view s, std::size_t limit) noexcept {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.size() && i < limit;) {
    std::size_t len = break_at(s, i);
    if (len == 0) {
      ++i;
      continue;
    }
    // The scan sees past `limit`, so a break that straddles it is recognised whole and left out.
    // For "a\r\nb" with limit 2, the pair at 1 ends at 3, and the result is 0.
    if (i + len > limit) break;
    ++n;
    i += len;
  }
  return n;
}

Counts count_chunk(std::string_view s) noexcept {
  Counts c;
  c.bytes = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!is_continuation(b)) {
      ++c.chars;
      // Lead bytes from 0xF0 start four-byte characters, which lie above U+FFFF and take a
      // surrogate pair in UTF-16.
      c.utf16 += b >= 0xF0 ? 2 : 1;
    }
  }
  c.breaks = count_breaks(s, s.size());
  return c;
}

std::uint64_t& rng_state() {
  // The start value must not be zero, because the shifts and xors below would then yield zero for
  // ever. One state per thread means merges on different threads need no lock.
  thread_local std::uint64_t state = 0x9E3779B97F4A7C15ull;
  return state;
}

std::uint64_t next_random() {
  std::uint64_t& x = rng_state();
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

}  // namespace

// A node is filled in by make_node and const from then on. `own` counts just this chunk, while
// `sum`, `nodes` and `height` cover the whole subtree, this node included.
struct Rope::Node {
  std::shared_ptr<const Node> left;
  std::shared_ptr<const Node> right;
  std::string chunk;
  Counts own;
  Counts sum;
  std::size_t nodes = 1;
  std::size_t height = 1;
};

namespace {

using NodePtr = std::shared_ptr<const Rope::Node>;

NodePtr make_node(NodePtr left, std::string chunk, NodePtr right) {
  auto n = std::make_shared<Rope::Node>();
  // Counting has to come before the moves at the end, which empty `chunk` and the child pointers.
  // Adding up break counts is exact only while no CR LF pair spans two chunks.
  n->own = count_chunk(chunk);
  n->sum = n->own;
  if (left) {
    n->sum += left->sum;
    n->nodes += left->nodes;
    n->height = std::max(n->height, left->height + 1);
  }
  if (right) {
    n->sum += right->sum;
    n->nodes += right->nodes;
    n->height = std::max(n->height, right->height + 1);
  }
  n->left = std::move(left);
  n->right = std::move(right);
  n->chunk = std::move(chunk);
  return n;
}

// Randomised merge weighted by node counts: the expected depth stays
// logarithmic whatever order the pieces are joined in.
NodePtr merge(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  // The root comes from `a` with probability a.nodes / (a.nodes + b.nodes). With 3 nodes against
  // 1, remainders 0, 1 and 2 pick `a` and 3 picks `b`. Either way the text of `a` stays in front.
  // The seam is not checked for CR LF here; join does that.
  if (next_random() % (a->nodes + b->nodes) < a->nodes) {
    return make_node(a->left, a->chunk, merge(a->right, b));
  }
  return make_node(merge(a, b->left), b->chunk, b->right);
}

// Returns the first `byte` bytes and the rest as two trees, rebuilding the nodes on the path down
// and sharing the other subtrees. It may cut a CR LF pair, so callers put the halves back through
// join.
std::pair<NodePtr, NodePtr> split(const NodePtr& t, std::uint64_t byte) {
  if (!t) return {nullptr, nullptr};
  std::uint64_t left_bytes = t->left ? t->left->sum.bytes : 0;
  // An offset on a chunk's edge descends to a neighbour instead of cutting, here with <= and below
  // with >=. The cut further down therefore has 0 < k < chunk size, and neither half is empty.
  if (byte <= left_bytes) {
    auto [l, r] = split(t->left, byte);
    return {l, make_node(r, t->chunk, t->right)};
  }
  std::uint64_t after = left_bytes + t->chunk.size();
  if (byte >= after) {
    auto [l, r] = split(t->right, byte - after);
    return {make_node(t->left, t->chunk, l), r};
  }
  auto k = static_cast<std::size_t>(byte - left_bytes);
  NodePtr l = merge(t->left, make_node(nullptr, t->chunk.substr(0, k), nullptr));
  NodePtr r = merge(make_node(nullptr, t->chunk.substr(k), nullptr), t->right);
  return {l, r};
}

// Covers the half-open range [lo, hi) and moves the strings out of `chunks`. Taking the middle as
// root gives minimal height: four chunks have root 2, with 0 and 1 on its left and 3 on its right,
// so height 3.
NodePtr build_balanced(std::vector<std::string>& chunks, std::size_t lo, std::size_t hi) {
  if (lo >= hi) return nullptr;
  std::size_t mid = lo + (hi - lo) / 2;
  NodePtr l = build_balanced(chunks, lo, mid);
  NodePtr r = build_balanced(chunks, mid + 1, hi);
  return make_node(std::move(l), std::move(chunks[mid]), std::move(r));
}

// Builds a tree from valid UTF-8: chunks end on character boundaries and
// never between CR and LF.
NodePtr build(std::string_view text) {
  std::vector<std::string> chunks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + kChunkTarget);
    while (end < text.size() && end > pos && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    // With CR at 1023 and LF at 1024, the first chunk would end between them, so it grows to 1025
    // bytes.
    if (end < text.size() && end > pos + 1 && text[end - 1] == '\r' && text[end] == '\n') ++end;
    if (end == pos) end = std::min(text.size(), pos + kChunkTarget);
    chunks.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return build_balanced(chunks, 0, chunks.size());
}

// Needs a non-null tree, and front() needs a non-empty chunk; join checks for null before calling.
unsigned char first_byte(const NodePtr& t) {
  const Rope::Node* n = t.get();
  while (n->left) n = n->left.get();
  return static_cast<unsigned char>(n->chunk.front());
}

unsigned char last_byte(const NodePtr& t) {
  const Rope::Node* n = t.get();
  while (n->right) n = n->right.get();
  return static_cast<unsigned char>(n->chunk.back());
}

// Concatenates two trees, keeping a CR LF pair at the seam inside one chunk.
NodePtr join(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  // Left apart, the two chunks would count one break each. Joining "a\r" and "\nb" gives the
  // chunks "a", "\r\n" and "b" with a single break. `head` or `tail` may come out null, which
  // merge accepts.
  if (last_byte(a) == '\r' && first_byte(b) == '\n') {
    NodePtr head = split(a, a->sum.bytes - 1).first;
    NodePtr tail = split(b, 1).second;
    return merge(merge(head, make_node(nullptr, "\r\n", nullptr)), tail);
  }
  return merge(a, b);
}

// Walks to the chunk holding byte `byte` (the last chunk when `byte` is the
// length). Returns the chunk and the counts of everything before it.
struct ChunkHit {
  const Rope::Node* node = nullptr;
  Counts before;
  std::size_t offset = 0;  // byte offset inside the chunk
};

// `key` chooses the count that `target` is measured in, so one walk serves bytes, characters,
// UTF-16 units and breaks. `target` shrinks by whatever is skipped on the left, and the same
// amounts go into `before`. A null root gives a null `node`.
template <typename Key>
ChunkHit find_chunk(const NodePtr& root, std::uint64_t target, Key key) {
  ChunkHit hit;
  const Rope::Node* n = root.get();
  while (n) {
    std::uint64_t left = n->left ? key(n->left->sum) : 0;
    if (target < left) {
      n = n->left.get();
      continue;
    }
    target -= left;
    if (n->left) hit.before += n->left->sum;
    std::uint64_t own = key(n->own);
    // Chunks with a zero count for this key are passed over, since no target is below zero.
    // Without a right child the walk must stop here, even for a target equal to the total.
    if (target < own || !n->right) {
      hit.node = n;
      return hit;
    }
    target -= own;
    hit.before += n->own;
    n = n->right.get();
  }
  return hit;
}

}  // namespace

std::string repair_utf8(std::string_view text) { return daxo::repair_utf8(text); }

// Looks backwards from `end`, testing LF for a preceding CR first so that the pair counts as 2.
// The `end >= 2` and `end >= 3` checks keep the reads inside `text`.
std::size_t break_length_before(std::string_view text, std::size_t end) noexcept {
  if (end == 0 || end > text.size()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char last = at(end - 1);
  if (last == '\n') return (end >= 2 && at(end - 2) == '\r') ? 2 : 1;
  if (last == '\v' || last == '\f' || last == '\r') return 1;
  if (last == 0x85 && end >= 2 && at(end - 2) == 0xC2) return 2;
  if ((last == 0xA8 || last == 0xA9) && end >= 3 && at(end - 2) == 0x80 && at(end - 3) == 0xE2) return 3;
  return 0;
}

// An empty rope has a null root, which is why the getters and lookups test `root_` first.
Rope::Rope() = default;

Rope::Rope(std::string_view text) {
  if (daxo::is_valid_utf8(text)) {
    root_ = build(text);
  } else {
    // The repaired string is a temporary, but build copies its bytes into chunks before it goes
    // away.
    root_ = build(repair_utf8(text));
  }
}

std::uint64_t Rope::len_bytes() const noexcept { return root_ ? root_->sum.bytes : 0; }
std::uint64_t Rope::len_chars() const noexcept { return root_ ? root_->sum.chars : 0; }
std::uint64_t Rope::len_utf16() const noexcept { return root_ ? root_->sum.utf16 : 0; }
std::uint64_t Rope::line_breaks() const noexcept { return root_ ? root_->sum.breaks : 0; }
std::size_t Rope::chunk_count() const noexcept { return root_ ? root_->nodes : 0; }
std::size_t Rope::height() const noexcept { return root_ ? root_->height : 0; }

std::uint64_t Rope::clamp_to_char_boundary(std::uint64_t byte) const noexcept {
  byte = std::min(byte, len_bytes());
  if (!root_ || byte == len_bytes()) return byte;
  ChunkHit hit = find_chunk(root_, byte, [](const Counts& c) { return c.bytes; });
  // Stepping back never has to leave the chunk, because chunks begin on a character boundary.
  auto k = static_cast<std::size_t>(byte - hit.before.bytes);
  while (k > 0 && is_continuation(static_cast<unsigned char>(hit.node->chunk[k]))) --k;
  return hit.before.bytes + k;
}

std::uint64_t Rope::byte_to_char_index(std::uint64_t byte) const noexcept {
  byte = clamp_to_char_boundary(byte);
  if (!root_ || byte == len_bytes()) return len_chars();
  ChunkHit hit = find_chunk(root_, byte, [](const Counts& c) { return c.bytes; });
  auto k = static_cast<std::size_t>(byte - hit.before.bytes);
  // Only the character count of the cut prefix is used. Its break count could be wrong, as a CR at
  // the cut would look like a break of its own; byte_to_line therefore passes the full chunk to
  // count_breaks.
  return hit.before.chars + count_chunk(std::string_view(hit.node->chunk).substr(0, k)).chars;
}

std::uint64_t Rope::char_to_byte(std::uint64_t char_index) const noexcept {
  if (!root_ || char_index >= len_chars()) return len_bytes();
  ChunkHit hit = find_chunk(root_, char_index, [](const Counts& c) { return c.chars; });
  std::uint64_t want = char_index - hit.before.chars;
  const std::string& s = hit.node->chunk;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
    // Stops on the lead byte of the wanted character. In "é!", index 1 passes the lead at 0, skips
    // the continuation at 1 and stops at byte 2.
    if (want == 0) break;
    --want;
  }
  return hit.before.bytes + i;
}

std::uint64_t Rope::byte_to_utf16(std::uint64_t byte) const noexcept {
  byte = clamp_to_char_boundary(byte);
  if (!root_ || byte == len_bytes()) return len_utf16();
  ChunkHit hit = find_chunk(root_, byte, [](const Counts& c) { return c.bytes; });
  auto k = static_cast<std::size_t>(byte - hit.before.bytes);
  return hit.before.utf16 + count_chunk(std::string_view(hit.node->chunk).substr(0, k)).utf16;
}

std::uint64_t Rope::utf16_to_byte(std::uint64_t unit) const noexcept {
  if (!root_ || unit >= len_utf16()) return len_bytes();
  ChunkHit hit = find_chunk(root_, unit, [](const Counts& c) { return c.utf16; });
  std::uint64_t acc = hit.before.utf16;
  const std::string& s = hit.node->chunk;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (is_continuation(b)) continue;
    std::uint64_t units = b >= 0xF0 ? 2 : 1;
    // Both units of a surrogate pair satisfy this test, so units 0 and 1 of a leading four-byte
    // character give byte 0.
    if (unit < acc + units) return hit.before.bytes + i;
    acc += units;
  }
  return hit.before.bytes + s.size();
}

// The offset is not moved to a character start. Inside a multi-byte break it still yields the line
// which that break ends.
std::uint64_t Rope::byte_to_line(std::uint64_t byte) const noexcept {
  byte = std::min(byte, len_bytes());
  if (!root_) return 0;
  if (byte == len_bytes()) return line_breaks();
  ChunkHit hit = find_chunk(root_, byte, [](const Counts& c) { return c.bytes; });
  auto k = static_cast<std::size_t>(byte - hit.before.bytes);
  return hit.before.breaks + count_breaks(hit.node->chunk, k);
}

std::uint64_t Rope::line_to_byte(std::uint64_t line) const noexcept {
  line = std::min(line, line_breaks());
  // Returning here keeps `line - 1` from wrapping, and also covers the null root, whose break
  // count is zero.
  if (line == 0) return 0;
  // The chunk holding the line-th break (1-based): find by breaks - 1.
  ChunkHit hit = find_chunk(root_, line - 1, [](const Counts& c) { return c.breaks; });
  std::uint64_t want = line - hit.before.breaks;
  const std::string& s = hit.node->chunk;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = break_at(s, i);
    if (len == 0) {
      ++i;
      continue;
    }
    i += len;
    if (--want == 0) return hit.before.bytes + i;
  }
  abort_with("rope: line index outside the counted breaks");
}

Rope::LineRange Rope::line_content_range(std::uint64_t line) const {
  LineRange r;
  r.start = line_to_byte(line);
  if (line >= line_breaks()) {
    r.end = len_bytes();
    return r;
  }
  std::uint64_t next = line_to_byte(line + 1);
  // A break is at most three bytes; read them from the rope.
  std::uint64_t from = next >= 3 ? std::max(r.start, next - 3) : r.start;
  std::string tail = slice(from, next);
  r.end = next - break_length_before(tail, tail.size());
  return r;
}

void Rope::for_each_chunk(const std::function<void(std::string_view)>& fn) const {
  // Iterative in-order walk; the depth is logarithmic.
  std::vector<const Node*> stack;
  const Node* n = root_.get();
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->left.get();
    }
    n = stack.back();
    stack.pop_back();
    // The view points into the node, and the stack holds plain pointers. `fn` must not edit this
    // rope during the walk, since that could release nodes still to be visited.
    if (!n->chunk.empty()) fn(n->chunk);
    n = n->right.get();
  }
}

// Offsets are only clamped to the length, not to characters, and an `end` before `start` gives an
// empty string.
std::string Rope::slice(std::uint64_t start, std::uint64_t end) const {
  std::uint64_t total = len_bytes();
  start = std::min(start, total);
  end = std::min(std::max(end, start), total);
  std::string out;
  out.reserve(static_cast<std::size_t>(end - start));
  // Descend only into subtrees overlapping [start, end).
  std::function<void(const Node*, std::uint64_t)> walk = [&](const Node* n, std::uint64_t base) {
    if (!n || base >= end || base + n->sum.bytes <= start) return;
    std::uint64_t left = n->left ? n->left->sum.bytes : 0;
    walk(n->left.get(), base);
    std::uint64_t cs = base + left;
    std::uint64_t ce = cs + n->chunk.size();
    if (ce > start && cs < end) {
      // For [2, 5) over "abc" and "def", the first chunk gives bytes 2 to 3, "c", and the second
      // gives 3 to 5, "de".
      std::uint64_t a = std::max(cs, start), b = std::min(ce, end);
      out.append(n->chunk, static_cast<std::size_t>(a - cs), static_cast<std::size_t>(b - a));
    }
    walk(n->right.get(), ce);
  };
  walk(root_.get(), 0);
  return out;
}

std::string Rope::to_string() const { return slice(0, len_bytes()); }

void Rope::insert(std::uint64_t byte, std::string_view text) {
  if (text.empty()) return;
  byte = clamp_to_char_boundary(byte);
  NodePtr piece = daxo::is_valid_utf8(text) ? build(text) : build(repair_utf8(text));
  auto [l, r] = split(root_, byte);
  // Either seam can bring a CR and an LF together, so both go through join.
  root_ = join(join(l, piece), r);
}

void Rope::remove(std::uint64_t start, std::uint64_t end) {
  start = clamp_to_char_boundary(start);
  end = clamp_to_char_boundary(end);
  if (end <= start) return;
  auto [l, rest] = split(root_, start);
  // `rest` begins at the old offset `start`, so the second cut is relative to it. Joining `l` and
  // `r` matters too: removing "x" from "\rx\n" forms a pair.
  NodePtr r = split(rest, end - start).second;
  root_ = join(l, r);
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
