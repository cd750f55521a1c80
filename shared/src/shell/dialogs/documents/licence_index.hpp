// The licence index and notice text the build embeds in the program (two
// sections of its own file, written by tools/licence-index after each link):
// the index is read once per process, on first use; the notice text is never
// read whole, only the ranges of the component shown. Both are built with the
// program, so bad data is a broken invariant and stops it.
//
// Search: keys are "<name> <licence>" lower-cased once (full Unicode
// lower-casing with the root locale, whatever the process locale); a query is
// trimmed of Unicode white space and lower-cased the same way, and matches a
// key that contains it anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::shell::documents {

struct LicenceRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct LicenceComponent {
  std::string name;
  std::string licence;
  std::string source;
  std::vector<LicenceRange> notices;
};

// Reads the index: one JSON array of components, each an object with the
// keys "name", "licence", "source", "notices" (any order, other keys skipped,
// none repeated or missing) or an array of the four values; ranges are
// [offset, length] of non-negative integers; only white space may follow.
daxo::Result<std::vector<LicenceComponent>> licence_index_read(std::string_view text);

// The notice text: its size and a reader of byte ranges within it.
struct LicenceNotices {
  std::uint64_t size = 0;
  // Reads `length` bytes from `offset` (inside the text) into `out`.
  std::function<daxo::Status(std::uint64_t offset, std::uint64_t length, char* out)> read;
};
LicenceNotices licence_notices_of(std::string text);  // over a text in memory

// Appends one range of the notices to `out`; stops the program when the
// range overflows, ends beyond the text, or starts or ends inside a UTF-8
// character.
void licence_notice_append(const LicenceNotices& notices, LicenceRange range, std::string& out);

// The notice dialog's text: name, licence, the heading and source, then each
// range, every part followed by line feeds; "${appversion}" replaced.
std::string licence_notice_text(const LicenceComponent& component, const LicenceNotices& notices,
                                std::string_view heading);

// The program's embedded index and notices. The first call reads the index
// (once, other first callers wait); the program stops with "generated
// licence index: <reason>" when it cannot.
const std::vector<LicenceComponent>& licence_index();
const LicenceNotices& licence_notices();
// Component `index` of the parsed index; stops the program when beyond it.
const LicenceComponent& licence_component(std::size_t index);

// Reads the two sections from an ELF file (the program's own by default).
struct LicenceData {
  std::string index;
  LicenceNotices notices;
};
daxo::Result<LicenceData> licence_data_from_file(const std::string& path);

// Full lower-casing with the root locale.
std::string licence_lower(std::string_view text);
std::vector<std::string> licence_search_keys(const std::vector<LicenceComponent>& components);
// Sets mask[i] for each key containing the trimmed, lower-cased query (an
// empty query matches all); returns whether no key matched. The mask is
// resized to the keys and is the only allocation.
bool licence_search_mask(const std::vector<std::string>& keys, std::string_view query, std::vector<bool>& mask);

}  // namespace daxo_app_shared::shell::documents
