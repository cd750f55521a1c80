/*
 * Reads JSON strictly with a pull parser that moves one position through a text, and writes values
 * back without blanks. A caller peeks at the next token and calls the matching read; containers
 * are opened with a begin call and then walked with next_key or has_next_element until these
 * return false. The record readers and the tree reader are built on those steps, and skip_value
 * first tries a quick scan that reports nothing. The writers are templates shared by std::string
 * and JsonTextBuffer, and StoredJsonValue uses them to keep a value together with its text,
 * written on first demand.
 */
#include "core/json/strict_json.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace daxo_app_shared::json {

namespace {

// The four blanks JSON allows between tokens; a form feed or a Unicode space is not skipped and
// ends up as a syntax error.
bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that end a plain run of string text: the writer escapes the
// control characters, the quotation mark and the backslash; the reader also
// stops at the first byte of a non-ASCII character to check its UTF-8.
enum class RunEnd : bool { Escaped, EscapedOrNonAscii };

template <RunEnd ends>
constexpr bool ends_run(unsigned char c) noexcept {
  // 0x7F is above the control range tested here, so it stays inside a run.
  return c < 0x20 || c == '"' || c == '\\' || (ends == RunEnd::EscapedOrNonAscii && c >= 0x80);
}
// The same test as one table look-up, for the byte-by-byte steps.
template <RunEnd ends>
constexpr std::array<bool, 256> kEndsRun = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = ends_run<ends>(static_cast<unsigned char>(c));
  return table;
}();

// A mask with the high bit set in each of the eight bytes of `word` that
// ends a run, and possibly in some bytes after the first such byte (a
// borrow carried up), never before it: its lowest set bit, counted in
// memory order, is the first byte that ends the run.
template <RunEnd ends>
constexpr std::uint64_t run_end_in_word(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  // Subtracting 1 from a zero byte sets its high bit, and `~x` drops bytes whose high bit was set
  // before. The XORs below turn the byte looked for into that zero.
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // For the control characters 0x20 is subtracted instead: 0x1F wraps to 0xFF and is flagged, 0x20
  // gives 0 and is not, and 0xC3 is removed by `~word`. A borrow can flag a byte wrongly after a
  // real hit: in `"#` the XOR leaves 00 01, and the 01 is flagged as well.
  std::uint64_t flagged = ((word - kOnes * 0x20) & ~word & kHighs) | zero_byte(word ^ (kOnes * '"')) |
                          zero_byte(word ^ (kOnes * '\\'));
  if constexpr (ends == RunEnd::EscapedOrNonAscii) flagged |= word & kHighs;
  return flagged;
}

// The first byte in [p, end) that ends a run, or end: eight bytes a step,
// then byte by byte.
template <RunEnd ends>
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  // Sixteen bytes a step where the text has them.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // The load needs sixteen readable bytes but no alignment, so p may start anywhere; what is left
  // over goes to the smaller steps below.
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i flagged = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    if constexpr (ends == RunEnd::EscapedOrNonAscii) {
      // Compared as signed bytes, 0x80 and above are below 0x20 too.
      flagged = _mm_or_si128(flagged, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
    } else {
      // The unsigned maximum of a byte and 0x1F is 0x1F just for bytes 0x00 to 0x1F. The signed
      // comparison of the other branch would also stop at non-ASCII bytes, which the writer copies
      // unchanged.
      const __m128i last_control = _mm_set1_epi8(0x1F);
      flagged = _mm_or_si128(flagged, _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control));
    }
    // Bit i of the mask stands for byte i, so the count of trailing zeros is the offset of the
    // first hit.
    if (const int mask = _mm_movemask_epi8(flagged); mask != 0)
      return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (const std::uint64_t flagged = run_end_in_word<ends>(word); flagged != 0) {
      // A flag is the top bit of its byte: a first hit in byte 3 has its lowest bit at 31, and 31
      // >> 3 is 3. This holds only where the first text byte is the lowest one of the word;
      // elsewhere the loop is left and the byte steps find the place within these eight.
      if constexpr (std::endian::native == std::endian::little) return p + (std::countr_zero(flagged) >> 3);
      break;
    }
    p += 8;
  }
  while (p < end && !kEndsRun<ends>[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Whether any byte of [p, end) ends a run, for a writer that only needs to
// know if a text can go out as it is: the text is read in loads of sixteen,
// eight or four bytes, the last one overlapping bytes already read, so only
// a text of under four bytes is looked at byte by byte.
[[gnu::always_inline]] inline bool has_escaped_byte(const char* p, const char* end) noexcept {
  const std::size_t count = static_cast<std::size_t>(end - p);
#if defined(__SSE2__)
  if (count >= 16) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    auto flagged = [&](const char* at) noexcept {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                        _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control));
      return _mm_movemask_epi8(hits) != 0;
    };
    // Stops with 1 to 16 bytes left, which the load at `end - 16` covers. With 20 bytes the loads
    // are bytes 0 to 15 and 4 to 19; reading some twice cannot change a yes-or-no answer.
    for (; end - p > 16; p += 16) {
      if (flagged(p)) return true;
    }
    return flagged(end - 16);
  }
#endif
  if (count >= 8) {
    std::uint64_t word;
    for (; end - p > 8; p += 8) {
      std::memcpy(&word, p, sizeof word);
      // Flags raised by a borrow do no harm here, since they occur only behind a real hit in the
      // same word.
      if (run_end_in_word<RunEnd::Escaped>(word) != 0) return true;
    }
    std::memcpy(&word, end - 8, sizeof word);
    return run_end_in_word<RunEnd::Escaped>(word) != 0;
  }
  if (count >= 4) {
    // Four to seven bytes fit one word as two overlapping halves: for five bytes these are bytes 0
    // to 3 and 1 to 4.
    std::uint32_t head, tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, end - 4, sizeof tail);
    return run_end_in_word<RunEnd::Escaped>(head | (std::uint64_t{tail} << 32)) != 0;
  }
  for (; p < end; ++p) {
    if (kEndsRun<RunEnd::Escaped>[static_cast<unsigned char>(*p)]) return true;
  }
  return false;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// plain_run_end<EscapedOrNonAscii> for a scan that looks for many runs in one
// text: the bytes that end a run are found for 64 bytes at a time and kept as
// a mask, so the next run in the same 64 bytes is found from the mask (a
// shift and a bit count) without reading the text again.
class RunEndFinder {
 public:
  RunEndFinder(const char* begin, const char* end) noexcept
      : begin_(begin), size_(static_cast<std::size_t>(end - begin)), block_(size_) {}

  // The first byte in [p, end) that ends a run, or end.
  [[gnu::always_inline]] const char* find(const char* p) noexcept {
    auto at = static_cast<std::size_t>(p - begin_);
    while (true) {
      // Below the block the difference wraps round to a large value.
      if (const std::size_t offset = at - block_; offset < 64) {
        // The shift drops the flags of bytes before `at`, so the lowest bit left is the distance
        // from `at`. The offset is below 64 here, which keeps the shift defined.
        if (const std::uint64_t later = mask_ >> offset; later != 0)
          return begin_ + at + std::countr_zero(later);
        // No hit is left in this block. For the last block this can move `at` past the end of the
        // text, which the next test catches before any byte is read.
        at = block_ + 64;
      }
      if (at >= size_) return begin_ + size_;
      load(at);
    }
  }

 private:
  // The mask of the 64 bytes from `at` (fewer at the end of the text: the
  // bits past it stay clear).
  void load(std::size_t at) noexcept {
    // A block starts at the byte asked for, not at a multiple of 64, so a jump past the old block
    // loads no bytes that were already passed.
    block_ = at;
    const char* const bytes = begin_ + at;
    const std::size_t count = std::min<std::size_t>(size_ - at, 64);
    std::uint64_t mask = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; i + 16 <= count; i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      // Compared as signed bytes, 0x80 and above are below 0x20 too.
      const __m128i flagged =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                       _mm_cmplt_epi8(chunk, space));
      // Narrowed to 16 bits and then widened to 64 before the shift, because `i` goes up to 48.
      mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(flagged))} << i;
    }
#endif
    for (; i < count; ++i) {
      if (kEndsRun<RunEnd::EscapedOrNonAscii>[static_cast<unsigned char>(bytes[i])])
        mask |= std::uint64_t{1} << i;
    }
    mask_ = mask;
  }

  // The finder keeps pointers into the text and copies nothing, so the text has to outlive it.
  const char* const begin_;
  const std::size_t size_;
  // The start of the 64 bytes `mask_` describes. Before the first load it
  // is the text's end, where the empty mask is right: no bytes follow.
  std::size_t block_;
  std::uint64_t mask_ = 0;
};

}  // namespace

// The names fill messages such as "invalid type: boolean, expected a number"; both truth values
// share one name.
std::string_view token_kind_name(TokenKind kind) noexcept {
  switch (kind) {
    case TokenKind::Object:
      return "object";
    case TokenKind::Array:
      return "array";
    case TokenKind::String:
      return "string";
    case TokenKind::Number:
      return "number";
    case TokenKind::True:
    case TokenKind::False:
      return "boolean";
    case TokenKind::Null:
      return "null";
    case TokenKind::End:
      return "end of input";
    case TokenKind::Invalid:
      break;
  }
  return "invalid value";
}

// A larger limit is cut to kMaxSupportedDepth, because scan_value keeps its closing brackets in an
// array sized by that constant.
JsonReader::JsonReader(std::string_view text, std::size_t max_depth) noexcept
    : text_(text), max_depth_(std::min(max_depth, kMaxSupportedDepth)) {}

// line_ and line_start_ have to move together with pos_, since error positions are worked out from
// them. Raw newlines inside strings are refused, so it is enough to count them among blanks.
void JsonReader::skip_ws() noexcept {
  while (pos_ < text_.size() && is_ws(text_[pos_])) {
    if (text_[pos_] == '\n') {
      line_ += 1;
      line_start_ = pos_ + 1;
    }
    pos_ += 1;
  }
}

// Decides from the first byte alone and consumes only blanks, so repeated calls give the same
// answer. True for `t` is therefore just a guess at the token: "tru" is refused later, when the
// whole word is compared.
TokenKind JsonReader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return TokenKind::End;
  char c = text_[pos_];
  switch (c) {
    case '{':
      return TokenKind::Object;
    case '[':
      return TokenKind::Array;
    case '"':
      return TokenKind::String;
    case 't':
      return TokenKind::True;
    case 'f':
      return TokenKind::False;
    case 'n':
      return TokenKind::Null;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return TokenKind::Number;
      return TokenKind::Invalid;
  }
}

// The position is that of the reader at the time of the call, so code that wants to point at
// another byte has to move pos_ beforehand.
daxo::Error JsonReader::error_here(std::string_view message) const {
  std::string text(message);
  text += " at line ";
  text += std::to_string(line());
  text += " column ";
  text += std::to_string(column());
  return daxo::make_error_owned(std::move(text));
}

// A text that has ended or a byte that starts no value is a syntax error, not a wrong type, so
// those two get their own messages. The kind is peeked again here, which is why the caller need
// not pass it.
daxo::Error JsonReader::type_error(std::string_view expected) {
  TokenKind kind = peek();
  if (kind == TokenKind::End) return error_here("EOF while parsing a value");
  if (kind == TokenKind::Invalid) return error_here("expected value");
  std::string message = "invalid type: ";
  message += token_kind_name(kind);
  message += ", expected ";
  message += expected;
  return error_here(message);
}

// The caller must have peeked at the opening bracket, because it is stepped over unseen. The bit
// set for the new level means that nothing in it has been read yet, so no comma is due. With a
// limit of 2, `[[` opens and a third `[` fails.
daxo::Status JsonReader::push_level() {
  if (depth_ >= max_depth_) {
    return error_here("recursion limit exceeded");
  }
  depth_ += 1;
  at_first_.set(depth_);
  pos_ += 1;
  return daxo::ok_status();
}

daxo::Status JsonReader::begin_object() {
  if (peek() != TokenKind::Object) return type_error("object");
  return push_level();
}

daxo::Status JsonReader::begin_array() {
  if (peek() != TokenKind::Array) return type_error("array");
  return push_level();
}

// True means that `key` holds the next name and the reader stands after the colon; the caller then
// has to consume exactly one value before calling again. False means that the closing brace was
// consumed and the level is closed, so a further call would act on the enclosing container.
daxo::Result<bool> JsonReader::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) return error_here("EOF while parsing an object");
  if (at_first_.test(depth_)) {
    if (text_[pos_] == '}') {
      pos_ += 1;
      depth_ -= 1;
      return false;
    }
  } else {
    if (text_[pos_] == '}') {
      pos_ += 1;
      depth_ -= 1;
      return false;
    }
    if (text_[pos_] != ',') return error_here("expected `,` or `}`");
    pos_ += 1;
    skip_ws();
    // Without this test `{"a":1,}` would be reported as a key that is not a string.
    if (pos_ < text_.size() && text_[pos_] == '}') return error_here("trailing comma");
  }
  if (peek() != TokenKind::String) {
    if (peek() == TokenKind::End) return error_here("EOF while parsing an object");
    return error_here("key must be a string");
  }
  if (auto st = read_string(key); !st) return st.error();
  skip_ws();
  if (pos_ >= text_.size()) return error_here("EOF while parsing an object");
  if (text_[pos_] != ':') return error_here("expected `:`");
  pos_ += 1;
  // From here on the level has a member, so the next call insists on a comma or the closing brace.
  at_first_.reset(depth_);
  return true;
}

// Follows the same protocol as next_key: after true the caller reads one element, after false the
// level is closed. For `[1,2]` it consumes nothing before the 1, the comma before the 2, and the
// bracket at the third call.
daxo::Result<bool> JsonReader::has_next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return error_here("EOF while parsing a list");
  if (text_[pos_] == ']') {
    pos_ += 1;
    depth_ -= 1;
    return false;
  }
  // For a first element nothing is consumed, so `[,1]` returns true here and fails when the
  // element itself is read.
  if (!at_first_.test(depth_)) {
    if (text_[pos_] != ',') return error_here("expected `,` or `]`");
    pos_ += 1;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return error_here("trailing comma");
  }
  at_first_.reset(depth_);
  return true;
}

// Replaces the contents of `out` with the decoded text. Plain ASCII runs are copied in one piece,
// and the loop stops only for a quotation mark, an escape, a control character or a non-ASCII
// character. On failure `out` holds whatever was decoded up to the fault.
daxo::Status JsonReader::read_string(std::string& out) {
  if (peek() != TokenKind::String) return type_error("a string");
  out.clear();
  pos_ += 1;
  while (true) {
    std::size_t run = pos_;
    while (run < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      run += 1;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      pos_ += 1;
      return daxo::ok_status();
    }
    if (c < 0x20) return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      // A length of 0 marks a malformed sequence. A valid character is copied whole, so its
      // continuation bytes are never looked at as run bytes.
      std::size_t len = daxo::utf8_sequence_length(text_, pos_);
      if (len == 0) return error_here("invalid UTF-8 in string");
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    // Escape.
    pos_ += 1;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    char e = text_[pos_];
    pos_ += 1;
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Moves pos_ only after four valid digits, so a failure is reported at the first digit of
        // the group.
        auto read_hex4 = [&](std::uint32_t& value) -> bool {
          if (pos_ + 4 > text_.size()) return false;
          value = 0;
          for (int i = 0; i < 4; ++i) {
            int h = daxo::ascii_hex_digit(text_[pos_ + static_cast<std::size_t>(i)]);
            if (h < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return error_here("invalid escape");
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error_here("unexpected end of hex escape");
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!read_hex4(low)) return error_here("invalid escape");
          if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        daxo::append_utf8(out, cp);
        break;
      }
      default:
        // Steps back onto the character after the backslash, so the error names its column.
        pos_ -= 1;
        return error_here("invalid escape");
    }
  }
}

// Near the end of the text substr gives a shorter piece, which cannot equal the word. What follows
// the word is not checked: the x of "truex" is refused by the next separator check or by
// expect_end.
daxo::Status JsonReader::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return error_here("expected value");
  pos_ += word.size();
  return daxo::ok_status();
}

daxo::Result<bool> JsonReader::read_bool() {
  TokenKind kind = peek();
  if (kind == TokenKind::True) {
    if (auto st = expect_literal("true"); !st) return st.error();
    return true;
  }
  if (kind == TokenKind::False) {
    if (auto st = expect_literal("false"); !st) return st.error();
    return false;
  }
  return type_error("a boolean");
}

daxo::Status JsonReader::read_null() {
  if (peek() != TokenKind::Null) return type_error("null");
  return expect_literal("null");
}

// Checks the grammar and returns the matching slice of the text without converting it, so size
// limits are left to the callers. Forms such as `01`, `1.` and `1e` fail, while `-0` and `1E+5`
// pass. On a fault pos_ is put at the offending byte.
daxo::Result<std::string_view> JsonReader::read_number_text() {
  if (peek() != TokenKind::Number) return type_error("a number");
  std::size_t start = pos_;
  auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  std::size_t i = pos_;
  if (text_[i] == '-') i += 1;
  if (!digit(i)) {
    pos_ = i;
    return error_here("invalid number");
  }
  if (text_[i] == '0') {
    i += 1;
    // A zero may only stand alone before a fraction or an exponent; `0.5` passes and `05` does
    // not.
    if (digit(i)) {
      pos_ = i;
      return error_here("invalid number: leading zero");
    }
  } else {
    while (digit(i)) i += 1;
  }
  if (i < text_.size() && text_[i] == '.') {
    i += 1;
    if (!digit(i)) {
      pos_ = i;
      return error_here("invalid number");
    }
    while (digit(i)) i += 1;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    i += 1;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) i += 1;
    if (!digit(i)) {
      pos_ = i;
      return error_here("invalid number");
    }
    while (digit(i)) i += 1;
  }
  pos_ = i;
  return text_.substr(start, i - start);
}

daxo::Result<std::int64_t> JsonReader::read_i64() {
  std::size_t start = pos_;
  auto scanned = read_number_text();
  DAXO_TRY_STATUS(scanned);
  std::string_view digits = *scanned;
  // The spelling decides, not the value: `1.0` and `1e3` are refused although both are whole
  // numbers.
  if (digits.find_first_of(".eE") != std::string_view::npos) {
    pos_ = start;
    return error_here("invalid type: floating point number, expected an integer");
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports overflow instead of wrapping: -9223372036854775808 is read, and
  // 9223372036854775808 fails.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    pos_ = start;
    return error_here("integer out of range");
  }
  return value;
}

daxo::Result<std::uint64_t> JsonReader::read_u64() {
  std::size_t start = pos_;
  auto scanned = read_number_text();
  DAXO_TRY_STATUS(scanned);
  std::string_view digits = *scanned;
  if (digits.find_first_of(".eE") != std::string_view::npos) {
    pos_ = start;
    return error_here("invalid type: floating point number, expected an integer");
  }
  // Tested before the conversion to give a clearer message, since from_chars takes no minus sign
  // for an unsigned type. `-0` is refused too.
  if (digits.front() == '-') {
    pos_ = start;
    return error_here("invalid value: negative integer, expected an unsigned integer");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    pos_ = start;
    return error_here("integer out of range");
  }
  return value;
}

// Takes integer spellings as well, so `5` reads as 5.0. from_chars ignores the locale, so the
// decimal point is a dot everywhere. A number too large for a double, such as 1e400, is an error
// and does not become infinity.
daxo::Result<double> JsonReader::read_double() {
  std::size_t start = pos_;
  auto scanned = read_number_text();
  DAXO_TRY_STATUS(scanned);
  std::string_view digits = *scanned;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    pos_ = start;
    return error_here("number out of range");
  }
  return value;
}

// The scan leaves the reader untouched when it fails, so the slower pass starts at the same byte
// and can put the fault into words. The two have to accept the same texts: a change to the grammar
// in one belongs in the other.
daxo::Status JsonReader::skip_value() {
  if (scan_value()) return daxo::ok_status();
  return skip_value_reporting();
}

// The scanner's small steps are always inlined. A lambda's call operator
// takes the attribute in a different place in GCC (after `noexcept`) and in
// Clang (before it).
#if defined(__clang__)
#define DAXO_JSON_INLINE_LAMBDA __attribute__((always_inline)) noexcept
#else
#define DAXO_JSON_INLINE_LAMBDA noexcept __attribute__((always_inline))
#endif

// Walks one complete value with local copies of the position and line, and stores them back only
// on success. An explicit stack of closing brackets takes the place of recursion. at_first_ needs
// no update, because the walk ends at the depth where it began and push_level sets the bit of a
// level whenever it opens one.
bool JsonReader::scan_value() noexcept {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + pos_;
  std::size_t line = line_;
  std::size_t line_start = line_start_;
  const std::size_t outer_depth = depth_;
  std::size_t depth = depth_;
  // Per open level beyond the outer one, the byte that closes it ('}' or
  // ']'); a level is written when it opens, before it is read.
  char closer[kMaxSupportedDepth + 1];

  auto skip_blanks = [&]() DAXO_JSON_INLINE_LAMBDA {
    // Compact text has no blanks: a byte above the space is no blank.
    if (p < end && static_cast<unsigned char>(*p) > ' ') return;
    while (p < end) {
      const char c = *p;
      if (c == '\n') {
        line += 1;
        line_start = static_cast<std::size_t>(p - begin) + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++p;
    }
  };
  auto hex4 = [&](std::uint32_t& value) noexcept {
    if (end - p < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = daxo::ascii_hex_digit(p[i]);
      if (h < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(h);
    }
    p += 4;
    return true;
  };
  // From just after the opening quotation mark to just after the closing one.
  RunEndFinder run_end(begin, end);
  auto string = [&]() DAXO_JSON_INLINE_LAMBDA {
    while (true) {
      // The finder is shared by the strings of this scan, so several short strings within one
      // block of 64 bytes are served by a single mask.
      p = run_end.find(p);
      if (p == end) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t length = daxo::utf8_sequence_length(text_, static_cast<std::size_t>(p - begin));
        if (length == 0) return false;
        p += length;
        continue;
      }
      ++p;  // the backslash
      if (p == end) return false;
      switch (*p++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint32_t cp = 0;
          // The surrogate rules are those of read_string, but the code point is only checked and
          // then dropped.
          if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
            p += 2;
            std::uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
  };
  // The same grammar as read_number_text. The first byte is read without a bounds check, since the
  // main loop has already ruled out the end of the text.
  auto number = [&]() noexcept {
    if (*p == '-') ++p;
    if (p == end || !is_digit(*p)) return false;
    if (*p == '0') {
      ++p;
      if (p < end && is_digit(*p)) return false;
    } else {
      while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && *p == '.') {
      ++p;
      if (p == end || !is_digit(*p)) return false;
      while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !is_digit(*p)) return false;
      while (p < end && is_digit(*p)) ++p;
    }
    return true;
  };
  auto literal = [&](std::string_view word) noexcept {
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    p += word.size();
    return true;
  };

  // Each pass reads one value, then the separators and closing brackets
  // after it and the blanks before the next value.
  skip_blanks();
  while (true) {
    if (p == end) return false;
    bool value_done = true;
    switch (*p) {
      case '{':
      case '[':
        // The limit push_level applies. It also keeps the index into `closer` inside the array, as
        // max_depth_ is at most kMaxSupportedDepth.
        if (depth >= max_depth_) return false;
        depth += 1;
        closer[depth] = *p == '{' ? '}' : ']';
        ++p;
        skip_blanks();
        // An empty container closes at once and counts as a finished value. Otherwise its first
        // member or element comes next, so the separator step below has to be skipped.
        if (p < end && *p == closer[depth]) {
          ++p;
          depth -= 1;
        } else {
          value_done = false;
        }
        break;
      case '"':
        ++p;
        if (!string()) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (*p != '-' && !is_digit(*p)) return false;
        if (!number()) return false;
        break;
    }
    // In `{"a":[1]}` the 1 ends the array and the array ends the object, so this loop runs three
    // times: it closes `]`, closes `}`, and then finds the outer depth reached.
    if (value_done) {
      // Close every container the value ended, up to one that goes on.
      while (true) {
        // Back at the starting depth the value is complete. The test comes before the blanks are
        // skipped, so the reader is left directly after the value's last byte.
        if (depth == outer_depth) {
          pos_ = static_cast<std::size_t>(p - begin);
          line_ = line;
          line_start_ = line_start;
          return true;
        }
        skip_blanks();
        if (p == end) return false;
        // Comparing with the recorded bracket refuses mismatched pairs: in `[1}` the brace is
        // neither the closer nor a comma.
        if (*p == closer[depth]) {
          ++p;
          depth -= 1;
          continue;
        }
        // A trailing comma needs no test of its own: after `[1,` the bracket starts no value, and
        // after `{"a":1,` the brace is no quotation mark.
        if (*p != ',') return false;
        ++p;
        skip_blanks();
        break;
      }
    }
    // Inside an object the next value comes after its key.
    if (closer[depth] == '}') {
      if (p == end || *p != '"') return false;
      ++p;
      if (!string()) return false;
      skip_blanks();
      if (p == end || *p != ':') return false;
      ++p;
      skip_blanks();
    }
  }
}

#undef DAXO_JSON_INLINE_LAMBDA

// Does the same job as scan_value through the public reading steps, which carry the error
// messages. It calls itself for nested values, and the depth limit in push_level bounds that
// recursion.
daxo::Status JsonReader::skip_value_reporting() {
  switch (peek()) {
    case TokenKind::Object: {
      if (auto st = begin_object(); !st) return st;
      std::string key;
      while (true) {
        // The key is decoded and then dropped, because a malformed key has to fail here as well.
        auto more = next_key(key);
        DAXO_TRY_STATUS(more);
        if (!*more) return daxo::ok_status();
        if (auto st = skip_value_reporting(); !st) return st;
      }
    }
    case TokenKind::Array: {
      if (auto st = begin_array(); !st) return st;
      while (true) {
        auto more = has_next_element();
        DAXO_TRY_STATUS(more);
        if (!*more) return daxo::ok_status();
        if (auto st = skip_value_reporting(); !st) return st;
      }
    }
    case TokenKind::String: {
      // One buffer per thread for skipped texts: a skip costs no allocation
      // (a large one is let go after use).
      thread_local std::string ignored;
      daxo::Status st = read_string(ignored);
      // Swapping with an empty string frees the memory; clear() would keep the capacity for as
      // long as the thread lives.
      if (ignored.capacity() > 65536) std::string().swap(ignored);
      return st;
    }
    case TokenKind::Number: {
      auto scanned = read_number_text();
      DAXO_TRY_STATUS(scanned);
      return daxo::ok_status();
    }
    case TokenKind::True:
      return expect_literal("true");
    case TokenKind::False:
      return expect_literal("false");
    case TokenKind::Null:
      return expect_literal("null");
    case TokenKind::End:
      return error_here("EOF while parsing a value");
    case TokenKind::Invalid:
      break;
  }
  return error_here("expected value");
}

// Blanks may follow the last value, anything else is an error. The reads stop right after their
// value, so without this call `1 2` would pass as 1.
daxo::Status JsonReader::expect_end() {
  skip_ws();
  if (pos_ != text_.size()) return error_here("trailing characters");
  return daxo::ok_status();
}

namespace {

std::string_view field_type_name(FieldType type) {
  switch (type) {
    case FieldType::String:
      return "string";
    case FieldType::Bool:
      return "boolean";
    case FieldType::Integer:
      return "integer";
    case FieldType::Number:
      return "number";
    case FieldType::Object:
      return "object";
    case FieldType::Array:
      return "array";
    case FieldType::Any:
      break;
  }
  return "value";
}

// Integer and Number both accept any number token, as the token kind does not show a fraction. A
// field that must be whole relies on its callback calling read_i64 or read_u64.
bool token_has_type(TokenKind kind, FieldType type) {
  switch (type) {
    case FieldType::Any:
      return kind != TokenKind::End && kind != TokenKind::Invalid;
    case FieldType::String:
      return kind == TokenKind::String;
    case FieldType::Bool:
      return kind == TokenKind::True || kind == TokenKind::False;
    case FieldType::Integer:
    case FieldType::Number:
      return kind == TokenKind::Number;
    case FieldType::Object:
      return kind == TokenKind::Object;
    case FieldType::Array:
      return kind == TokenKind::Array;
  }
  return false;
}

// Checks the next value against the field's table entry and reads it: a null
// kept as the default is consumed here, a value of another type fails, any
// other value goes to `on_field`.
daxo::Status read_field_value(JsonReader& reader, const FieldSpec& field, std::size_t index,
                              const std::function<daxo::Status(std::size_t)>& on_field) {
  // With no type to check and no null rule to apply, the callback gets the value unseen, including
  // a null or a syntax error.
  if (field.type == FieldType::Any && field.null_rule == NullRule::Refuse) return on_field(index);
  const TokenKind kind = reader.peek();
  // The callback is not called for such a null, so the target keeps the value it had. The field
  // still counts as given, which means that null satisfies a required field.
  if (kind == TokenKind::Null && field.null_rule == NullRule::AsDefault) return reader.read_null();
  if (kind == TokenKind::Invalid) return reader.skip_value();  // reports the syntax error
  // The end of the text matches no type either and comes out of type_error as an EOF message.
  if (!token_has_type(kind, field.type)) return reader.type_error(field_type_name(field.type));
  return on_field(index);
}

}  // namespace

daxo::Status read_object_fields(JsonReader& reader, std::span<const FieldSpec> fields,
                                const std::function<daxo::Status(std::size_t)>& on_field) {
  // `seen` has one bit per field, and shifting a 64-bit one by 64 or more would be undefined.
  if (fields.size() > 64) return daxo::make_error_static("internal error: record has more than 64 fields");
  if (auto st = reader.begin_object(); !st) return st;
  std::uint64_t seen = 0;
  std::string key;
  while (true) {
    auto more = reader.next_key(key);
    DAXO_TRY_STATUS(more);
    if (!*more) break;
    // The table size stands for "not found", since it is no valid index.
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == key) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) {
      // Values of unknown keys are still checked for syntax, but a repeated unknown key goes
      // unnoticed because only table entries have a bit.
      if (auto st = reader.skip_value(); !st) return st;
      continue;
    }
    std::uint64_t bit = std::uint64_t{1} << index;
    // The bit is tested before the value is read, so the callback runs at most once per field. For
    // index 3 the bit is 8.
    if (seen & bit) return reader.error_here("duplicate field `" + key + "`");
    seen |= bit;
    if (auto st = read_field_value(reader, fields[index], index, on_field); !st) return st;
  }
  // Done after the closing brace, since members may come in any order; the error position is
  // therefore behind the object. The first missing field in table order is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
      return reader.error_here("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return daxo::ok_status();
}

daxo::Status read_object_or_array_fields(JsonReader& reader, std::span<const FieldSpec> fields,
                                         const std::function<daxo::Status(std::size_t)>& on_field) {
  // In the array form the position replaces the key: element n is read by the rules of fields[n].
  // The order of the table is thus part of the accepted format, and moving an entry changes the
  // meaning of such arrays.
  TokenKind kind = reader.peek();
  if (kind == TokenKind::Object) return read_object_fields(reader, fields, on_field);
  if (kind != TokenKind::Array) return reader.type_error("object or array");
  if (auto st = reader.begin_array(); !st) return st;
  std::size_t index = 0;
  while (true) {
    auto more = reader.has_next_element();
    DAXO_TRY_STATUS(more);
    if (!*more) break;
    if (index == fields.size()) {
      return reader.error_here("invalid length, expected at most " + std::to_string(fields.size()) +
                               " elements");
    }
    if (auto st = read_field_value(reader, fields[index], index, on_field); !st) return st;
    index += 1;
  }
  // A short array leaves out the last fields, which is allowed as long as none of them is
  // required.
  for (std::size_t i = index; i < fields.size(); ++i) {
    if (fields[i].required) return reader.error_here("missing field `" + std::string(fields[i].key) + "`");
  }
  return daxo::ok_status();
}

namespace {

// Copies a short text with a few fixed-size moves instead of a call.
void copy_bytes(char* to, const char* from, std::size_t count) noexcept {
  if (count >= 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    // Two overlapping eight-byte moves cover 8 to 15 bytes: for 11 bytes they are bytes 0 to 7 and
    // 3 to 10. The next branch does the same with four-byte moves for 4 to 7.
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

// Writes `text` between quotation marks at `to` (text.size() + 2 bytes, a
// text with nothing to escape); returns the byte after them.
[[gnu::always_inline]] inline char* put_quoted(char* to, std::string_view text) noexcept {
  to[0] = '"';
  copy_bytes(to + 1, text.data(), text.size());
  to[text.size() + 1] = '"';
  return to + text.size() + 2;
}

// The writers, for a std::string or a JsonTextBuffer: step by step, the way
// into a std::string and the way of a text with something to escape.
template <class Out>
[[gnu::noinline]] void append_escaped_json_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run_end = plain_run_end<RunEnd::Escaped>(p, end);
  out.push_back('"');
  // Each turn copies the plain run up to run_end and then writes the escape for the byte found
  // there. For a"b this appends a, then \", then b. An empty text appends one empty run between
  // the quotation marks.
  while (true) {
    out.append(p, static_cast<std::size_t>(run_end - p));
    if (run_end == end) break;
    const auto c = static_cast<unsigned char>(*run_end);
    p = run_end + 1;
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      default:
        out.append("\\u00", 4);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    run_end = plain_run_end<RunEnd::Escaped>(p, end);
  }
  out.push_back('"');
}

// A short text with something to escape, into a JsonTextBuffer: byte by
// byte into room for the longest form (every byte as \u00XX), the same bytes
// as append_escaped_json_string.
constexpr std::size_t kShortEscapedText = 32;
[[gnu::noinline]] void append_short_escaped_json_string(JsonTextBuffer& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The second byte of each two-byte escape, or 0 for \u00XX.
  static constexpr std::array<char, 0x20> kShortEscape = [] {
    std::array<char, 0x20> table{};
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
  }();
  // Six bytes for each input byte and two quotation marks: a 32-byte text asks for 194. With the
  // room taken up front the loop needs no capacity checks, and commit later counts only the bytes
  // written.
  char* const start = out.room(text.size() * 6 + 2);
  char* to = start;
  *to++ = '"';
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    // The order of the tests matters: once the quotation mark and the backslash are handled, `c`
    // is below 0x20 and a valid index into kShortEscape.
    if (!kEndsRun<RunEnd::Escaped>[c]) {
      *to++ = byte;
    } else if (c == '"' || c == '\\') {
      to[0] = '\\';
      to[1] = byte;
      to += 2;
    } else if (kShortEscape[c] != 0) {
      to[0] = '\\';
      to[1] = kShortEscape[c];
      to += 2;
    } else {
      std::memcpy(to, "\\u00", 4);
      to[4] = kHex[c >> 4];
      to[5] = kHex[c & 0xF];
      to += 6;
    }
  }
  *to++ = '"';
  out.commit(static_cast<std::size_t>(to - start));
}

// Most texts need no escape: into a JsonTextBuffer they go with their
// quotation marks in one step.
template <class Out>
[[gnu::always_inline]] inline void append_json_string(Out& out, std::string_view text) {
  // The one-step way writes through room() and commit(), which std::string does not have. A text
  // that fits neither quick case falls through to the general writer.
  if constexpr (std::is_same_v<Out, JsonTextBuffer>) {
    if (!has_escaped_byte(text.data(), text.data() + text.size())) {
      put_quoted(out.room(text.size() + 2), text);
      out.commit(text.size() + 2);
      return;
    }
    if (text.size() <= kShortEscapedText) {
      append_short_escaped_json_string(out, text);
      return;
    }
  }
  append_escaped_json_string(out, text);
}

// An object member's name with the colon after it and, unless it is the
// first member, the comma before it; the same one step for a name with
// nothing to escape.
template <class Out>
[[gnu::always_inline]] inline void append_json_member_name(Out& out, std::string_view name, bool first) {
  if constexpr (std::is_same_v<Out, JsonTextBuffer>) {
    if (!has_escaped_byte(name.data(), name.data() + name.size())) {
      // Two quotation marks and the colon make 3, the comma makes 4: `,"id":` takes 2 + 4 = 6
      // bytes.
      const std::size_t count = name.size() + (first ? 3 : 4);
      char* to = out.room(count);
      if (!first) *to++ = ',';
      // put_quoted returns the place after the closing quotation mark, which is where the colon
      // belongs.
      put_quoted(to, name)[0] = ':';
      out.commit(count);
      return;
    }
  }
  if (!first) out.push_back(',');
  append_escaped_json_string(out, name);
  out.push_back(':');
}

template <class Out, class Integer>
void append_json_integer(Out& out, Integer value) {
  // The longest results, -9223372036854775808 and 18446744073709551615, have 20 characters, so the
  // conversion cannot run out of room and its error code can be ignored.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) { append_json_string(out, text); }
void write_json_string(JsonTextBuffer& out, std::string_view text) { append_json_string(out, text); }
void write_json_i64(std::string& out, std::int64_t value) { append_json_integer(out, value); }
void write_json_i64(JsonTextBuffer& out, std::int64_t value) { append_json_integer(out, value); }
void write_json_u64(std::string& out, std::uint64_t value) { append_json_integer(out, value); }
void write_json_u64(JsonTextBuffer& out, std::uint64_t value) { append_json_integer(out, value); }

// Gives the memory back; the next write then starts again through grow with a fresh block.
void JsonTextBuffer::release() noexcept {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void JsonTextBuffer::grow(std::size_t more) {
  // Doubling keeps the number of copies low for many small appends, while `size_ + more` serves
  // one large request: with 250 of 256 bytes used, 600 more give 850. Pointers obtained earlier
  // into the buffer are invalid after this, and only the first size_ bytes are carried over.
  const std::size_t capacity = std::max({std::size_t{256}, capacity_ * 2, size_ + more});
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

// Builds a tree by calling itself for members and elements; the reader's depth limit bounds the
// recursion. An error anywhere drops the partial tree and is passed up unchanged.
daxo::Result<JsonValue> read_json_value(JsonReader& reader, DuplicateKeys duplicates) {
  switch (reader.peek()) {
    case TokenKind::Object: {
      if (auto st = reader.begin_object(); !st) return st.error();
      JsonValue object = JsonValue::object();
      std::string key;
      while (true) {
        auto more = reader.next_key(key);
        DAXO_TRY_STATUS(more);
        if (!*more) return object;
        // Looked up before the value is read, so a duplicate is reported right after its colon.
        // When duplicates are allowed, the later value replaces the earlier one.
        const bool repeated = object.contains(key);
        if (repeated && duplicates == DuplicateKeys::Fail) return reader.error_here("duplicate field `" + key + "`");
        auto member = read_json_value(reader, duplicates);
        DAXO_TRY_STATUS(member);
        if (repeated) {
          object[key] = std::move(*member);
        } else {
          object.emplace(key, std::move(*member));
        }
      }
    }
    case TokenKind::Array: {
      if (auto st = reader.begin_array(); !st) return st.error();
      JsonValue array = JsonValue::array();
      while (true) {
        auto more = reader.has_next_element();
        DAXO_TRY_STATUS(more);
        if (!*more) return array;
        auto element = read_json_value(reader, duplicates);
        DAXO_TRY_STATUS(element);
        array.push_back(std::move(*element));
      }
    }
    case TokenKind::String: {
      std::string text;
      if (auto st = reader.read_string(text); !st) return st.error();
      return JsonValue(std::move(text));
    }
    case TokenKind::Number: {
      // Integers stay exact; only a literal with a fraction or an exponent is a
      // double. An integer literal beyond 64 bits fails rather than rounding.
      JsonReader before = reader;
      auto scanned = reader.read_number_text();
      DAXO_TRY_STATUS(scanned);
      std::string_view digits = *scanned;
      const char* first = digits.data();
      const char* last = digits.data() + digits.size();
      // A minus sign selects the signed type, and every other integer is stored as unsigned, so 5
      // becomes an unsigned 5. `-0` becomes the integer 0, while `-0.0` stays a double with its
      // sign.
      if (digits.find_first_of(".eE") == std::string_view::npos) {
        if (digits.front() == '-') {
          std::int64_t value = 0;
          auto [end, ec] = std::from_chars(first, last, value);
          if (ec == std::errc() && end == last) return JsonValue(value);
        } else {
          std::uint64_t value = 0;
          auto [end, ec] = std::from_chars(first, last, value);
          if (ec == std::errc() && end == last) return JsonValue(value);
        }
        // peek had already skipped the blanks when the copy was made, so `before` stands on the
        // first character of the number and the error points there.
        return before.error_here("integer out of range");
      }
      double value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec != std::errc() || end != last || !std::isfinite(value))
        return before.error_here("number out of range");
      return JsonValue(value);
    }
    case TokenKind::True:
    case TokenKind::False: {
      auto value = reader.read_bool();
      DAXO_TRY_STATUS(value);
      return JsonValue(*value);
    }
    case TokenKind::Null: {
      if (auto st = reader.read_null(); !st) return st.error();
      return JsonValue(nullptr);
    }
    case TokenKind::End:
    case TokenKind::Invalid:
      break;
  }
  return reader.type_error("a value");
}

// The text must hold exactly one value. Without expect_end, `{} x` would be accepted and the rest
// silently dropped.
daxo::Result<JsonValue> parse_json_value(std::string_view text, std::size_t max_depth) {
  JsonReader reader(text, max_depth);
  auto value = read_json_value(reader);
  DAXO_TRY_STATUS(value);
  if (auto st = reader.expect_end(); !st) return st.error();
  return value;
}

namespace {

template <class Out>
void append_json_value(Out& out, const JsonValue& value);

// A member or element: a string, the usual leaf, is written here without a
// call.
template <class Out>
[[gnu::always_inline]] inline void append_json_inner_value(Out& out, const JsonValue& value) {
  // get_ptr returns null when the value is not a string, so one test both checks the type and
  // fetches the text.
  if (const std::string* text = value.get_ptr<const std::string*>()) {
    append_json_string(out, *text);
  } else {
    append_json_value(out, value);
  }
}

template <class Out>
void append_json_value(Out& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::object: {
      // The tree's own map, walked directly: its order is the key order.
      out.push_back('{');
      // The first name goes out without a comma; append_json_member_name puts one before each
      // later name.
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
        append_json_member_name(out, key, first);
        first = false;
        append_json_inner_value(out, member);
      }
      out.push_back('}');
      return;
    }
    case JsonValue::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& element : value.get_ref<const JsonValue::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_inner_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case JsonValue::value_t::boolean:
      write_json_bool(out, value.get_ref<const JsonValue::boolean_t&>());
      return;
    case JsonValue::value_t::number_integer:
      append_json_integer(out, value.get_ref<const JsonValue::number_integer_t&>());
      return;
    case JsonValue::value_t::number_unsigned:
      append_json_integer(out, value.get_ref<const JsonValue::number_unsigned_t&>());
      return;
    case JsonValue::value_t::number_float: {
      // Shortest text that reads back as the same double; a non-finite value
      // (which no reader produces) is written as null.
      const std::string text = value.dump();
      out.append(text.data(), text.size());
      return;
    }
    case JsonValue::value_t::null:
    // A discarded or binary value has no JSON form and is written as null, which keeps the
    // surrounding text valid.
    case JsonValue::value_t::discarded:
    case JsonValue::value_t::binary:
      out.append("null", 4);
      return;
  }
}

}  // namespace

void write_json_value(std::string& out, const JsonValue& value) { append_json_value(out, value); }
void write_json_value(JsonTextBuffer& out, const JsonValue& value) { append_json_value(out, value); }

// The copy gets its own string, since each object deletes the one it points to. The acquire load
// makes the contents visible if another thread has just stored them; the relaxed store is enough
// because no other thread knows the new object yet.
StoredJsonValue::StoredJsonValue(const StoredJsonValue& other) : value_(other.value_) {
  if (const std::string* text = other.text_.load(std::memory_order_acquire))
    text_.store(new std::string(*text), std::memory_order_relaxed);
}

// Takes over the pointer and leaves null behind, so the string has a single owner throughout.
StoredJsonValue::StoredJsonValue(StoredJsonValue&& other) noexcept
    : value_(std::move(other.value_)), text_(other.text_.exchange(nullptr, std::memory_order_acq_rel)) {}

StoredJsonValue& StoredJsonValue::operator=(const StoredJsonValue& other) {
  // The copy is completed before anything here changes, so if an allocation throws, this object
  // keeps its old value and text.
  if (this != &other) *this = StoredJsonValue(other);
  return *this;
}

StoredJsonValue& StoredJsonValue::operator=(StoredJsonValue&& other) noexcept {
  if (this != &other) {
    value_ = std::move(other.value_);
    // The inner exchange takes the other object's text, the outer one puts it here, and the string
    // that was kept here is deleted. Views handed out for the old text end at this point.
    delete text_.exchange(other.text_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_acq_rel);
  }
  return *this;
}

// The kept text belongs to the old value; leaving it would make text() return what no longer
// matches. value_ is a plain member, so an assignment must not run at the same time as a text()
// call on the same object.
StoredJsonValue& StoredJsonValue::operator=(JsonValue value) noexcept {
  value_ = std::move(value);
  delete text_.exchange(nullptr, std::memory_order_acq_rel);
  return *this;
}

// Nothing may still be using the object when it is destroyed, so no ordering is needed; deleting
// null covers a text never asked for.
StoredJsonValue::~StoredJsonValue() { delete text_.load(std::memory_order_relaxed); }

std::string_view StoredJsonValue::text() const {
  // A text written earlier is returned as it is, so the value is serialized once and later calls
  // only load a pointer. The view stays valid until this object is assigned to or destroyed; a
  // move hands the string on to the new owner.
  if (const std::string* kept = text_.load(std::memory_order_acquire)) return *kept;
  // Written into a buffer the thread keeps (the buffer's writer is the quick
  // one), then copied out at its size; a buffer grown past 1 MiB is let go.
  thread_local JsonTextBuffer buffer;
  buffer.clear();
  append_json_value(buffer, value_);
  // The string is complete before the exchange publishes it, so another thread can never see a
  // half-written text.
  auto written = std::make_unique<std::string>(buffer.text());
  if (buffer.capacity() > (std::size_t{1} << 20)) buffer.release();
  // Two threads may both write it: the first one kept is the text.
  const std::string* kept = nullptr;
  // The winner gives up its unique_ptr, because text_ now owns the string. For the loser the
  // exchange loads the stored pointer into `kept`, and its own string is freed on return, so both
  // threads get a view of the same text.
  if (text_.compare_exchange_strong(kept, written.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *written.release();
  return *kept;
}

}  // namespace daxo_app_shared::json
