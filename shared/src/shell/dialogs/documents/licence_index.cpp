/*
 * Loads the licence index and the notice texts from two sections of the running program's own ELF
 * file, and turns them into component records, display text and search matches. The first use of
 * licence_index, licence_notices or licence_component triggers a single load through parsed(). The
 * index is parsed into memory, while notice text stays in the file and is read range by range
 * through a callback. The reading functions return errors as results; parsed() and
 * licence_notice_append abort on them.
 */
#include "shell/dialogs/documents/licence_index.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/json/strict_json.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/unicode.hpp"
#include "shell/dialogs/documents/embedded_documents.hpp"

namespace daxo_app_shared::shell::documents {
namespace {

namespace js = daxo_app_shared::json;
namespace html = daxo::quorrel_widgets::quorrel_editor::editorhtml;

// The order matters: read_component switches on a field's position in this table.
constexpr std::array<js::FieldSpec, 4> kComponentFields{{
    {"name", true, js::FieldType::String},
    {"licence", true, js::FieldType::String},
    {"source", true, js::FieldType::String},
    {"notices", true, js::FieldType::Array},
}};

// Accepts exactly two unsigned numbers: [120, 45] gives offset 120 and length 45, while [120] and
// [120, 45, 7] are errors. The range is assigned only after the last check, so a failed read
// leaves it as it was.
daxo::Status read_range(js::JsonReader& reader, LicenceRange& range) {
  if (auto st = reader.begin_array(); !st) return st;
  std::uint64_t values[2] = {0, 0};
  for (std::uint64_t& value : values) {
    auto more = reader.has_next_element();
    if (!more) return more.error();
    if (!*more) return reader.error_here("a range is [offset, length]");
    auto number = reader.read_u64();
    if (!number) return number.error();
    value = *number;
  }
  auto more = reader.has_next_element();
  if (!more) return more.error();
  if (*more) return reader.error_here("a range is [offset, length]");
  range = {values[0], values[1]};
  return daxo::ok_status();
}

daxo::Status read_component(js::JsonReader& reader, LicenceComponent& component) {
  return js::read_object_or_array_fields(reader, kComponentFields, [&](std::size_t field) -> daxo::Status {
    switch (field) {
      case 0: return reader.read_string(component.name);
      case 1: return reader.read_string(component.licence);
      case 2: return reader.read_string(component.source);
      default: return js::read_array(reader, component.notices, read_range);
    }
  });
}

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, so 0xA9 can't start a
// character, while 0x41 and 0xC3 can. An empty view passes.
bool starts_character(std::string_view byte) { return byte.empty() || (static_cast<unsigned char>(byte[0]) & 0xC0) != 0x80; }

// One pread may return fewer bytes than asked, so the loop goes on until all have arrived. An
// interrupted call is repeated; reaching the end of the file early is an error. The descriptor's
// own file position is neither used nor moved.
daxo::Status pread_all(int fd, std::uint64_t offset, std::uint64_t length, char* out) {
  while (length > 0) {
    ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return daxo::make_error_owned(got < 0 ? std::strerror(errno) : "short read");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return daxo::ok_status();
}

struct Parsed {
  std::vector<LicenceComponent> components;
  LicenceNotices notices;
};

const Parsed& parsed() {
  static std::once_flag once;
  static const Parsed* data = nullptr;
  // Concurrent first callers wait here until one load is done. The object is never deleted, so
  // references to it stay valid until the process ends.
  std::call_once(once, [] {
    auto file = licence_data_from_file("/proc/self/exe");
    if (!file) daxo::abort_with("generated licence index: " + file.error().to_string());
    auto components = licence_index_read(file->index);
    if (!components) daxo::abort_with("generated licence index: " + components.error().to_string());
    data = new Parsed{std::move(*components), std::move(file->notices)};
  });
  return *data;
}

}  // namespace

daxo::Result<std::vector<LicenceComponent>> licence_index_read(std::string_view text) {
  js::JsonReader reader(text);
  std::vector<LicenceComponent> components;
  if (auto st = js::read_array(reader, components, read_component); !st) return st.error();
  if (auto st = reader.expect_end(); !st) return st.error();
  return components;
}

// The callback shares ownership of the text, so it stays usable after this call and in copies of
// the result. The range must lie within the size, which licence_notice_append checks before it
// reads.
LicenceNotices licence_notices_of(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return {shared->size(), [shared](std::uint64_t offset, std::uint64_t length, char* out) {
            std::memcpy(out, shared->data() + offset, length);
            return daxo::ok_status();
          }};
}

void licence_notice_append(const LicenceNotices& notices, LicenceRange range, std::string& out) {
  // Without this check a huge offset plus length could wrap round to a small end and pass the size
  // test below.
  std::uint64_t end = 0;
  if (__builtin_add_overflow(range.offset, range.length, &end))
    daxo::abort_with("licence notice range overflows");
  if (end > notices.size) daxo::abort_with("licence notice range ends beyond the notice text");
  // The range and the byte after it: both ends must start a character.
  std::uint64_t extra = end < notices.size ? 1 : 0;
  // For range {10, 5} in 20 bytes of notices, six bytes are read: the five wanted and byte 15,
  // which shows whether the cut falls inside a character. A range that ends with the notices has
  // no such byte.
  std::size_t at = out.size();
  out.resize(at + range.length + extra);
  if (auto st = notices.read(range.offset, range.length + extra, out.data() + at); !st)
    daxo::abort_with("licence notices unreadable: " + st.error().to_string());
  std::string_view slice(out.data() + at, range.length + extra);
  // An empty range has no first byte to test; only the byte at its offset, if there is one, is
  // checked.
  if (!starts_character(slice.substr(0, range.length == 0 ? 0 : 1)) ||
      (extra == 1 && !starts_character(slice.substr(range.length, 1))))
    daxo::abort_with("licence notice range cuts a UTF-8 character");
  // Drops the extra byte, which served only the check.
  out.resize(at + range.length);
}

std::string licence_notice_text(const LicenceComponent& component, const LicenceNotices& notices,
                                std::string_view heading) {
  std::string text = component.name;
  text += '\n';
  text += component.licence;
  text += "\n\n";
  text += heading;
  text += '\n';
  text += component.source;
  text += "\n\n";
  for (const LicenceRange& range : component.notices) {
    licence_notice_append(notices, range, text);
    text += "\n\n";
  }
  // Substitution runs over the assembled text, so a placeholder inside a notice is filled in too.
  return substitute_app_version(text);
}

daxo::Result<LicenceData> licence_data_from_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return daxo::make_error_owned("cannot open " + path + ": " + std::strerror(errno));
  // The descriptor stays open for the notices' reads when all goes well.
  auto fail = [&](std::string why) -> daxo::Result<LicenceData> {
    ::close(fd);
    return daxo::make_error_owned(path + ": " + why);
  };
  Elf64_Ehdr header{};
  // The section table is read straight into Elf64_Shdr entries, so the entry size must match, and
  // the name table's index must lie inside it. A section count of zero fails here too.
  if (!pread_all(fd, 0, sizeof header, reinterpret_cast<char*>(&header)) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    return fail("not a 64-bit ELF file");
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!pread_all(fd, header.e_shoff, sections.size() * sizeof(Elf64_Shdr), reinterpret_cast<char*>(sections.data())))
    return fail("section headers unreadable");
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  std::string name_table(names.sh_size, '\0');
  if (!pread_all(fd, names.sh_offset, names.sh_size, name_table.data())) return fail("section names unreadable");
  const Elf64_Shdr* index = nullptr;
  const Elf64_Shdr* notices = nullptr;
  for (const Elf64_Shdr& section : sections) {
    // Skips a name offset outside the table. A name that runs to the table's end still stops at
    // the string's terminating null.
    if (section.sh_name >= name_table.size()) continue;
    std::string_view name(name_table.c_str() + section.sh_name);
    if (name == ".tovra_licence_index") index = &section;
    if (name == ".tovra_licence_notices") notices = &section;
  }
  if (index == nullptr || notices == nullptr) return fail("no licence sections");
  LicenceData data;
  data.index.resize(index->sh_size);
  if (!pread_all(fd, index->sh_offset, index->sh_size, data.index.data())) return fail("licence index unreadable");
  std::uint64_t base = notices->sh_offset;
  data.notices.size = notices->sh_size;
  // Offsets count from the start of the notices section, so offset 0 reads the file at base.
  data.notices.read = [fd, base](std::uint64_t offset, std::uint64_t length, char* out) {
    return pread_all(fd, base + offset, length, out);
  };
  return data;
}

const std::vector<LicenceComponent>& licence_index() { return parsed().components; }
const LicenceNotices& licence_notices() { return parsed().notices; }

const LicenceComponent& licence_component(std::size_t index) {
  const auto& components = licence_index();
  if (index >= components.size()) daxo::abort_with("licence component index beyond the index");
  return components[index];
}

// Root locale rules keep matching independent of the user's language; Turkish rules would turn the
// "I" of "MIT" into a dotless one, which "mit" doesn't match.
std::string licence_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Keys keep the components' order, so key i and mask entry i belong to component i.
std::vector<std::string> licence_search_keys(const std::vector<LicenceComponent>& components) {
  std::vector<std::string> keys;
  keys.reserve(components.size());
  for (const LicenceComponent& c : components) keys.push_back(licence_lower(c.name + " " + c.licence));
  return keys;
}

// Returns true when nothing matches, which includes an empty key list. An empty or blank query is
// found in every key, so it selects them all.
bool licence_search_mask(const std::vector<std::string>& keys, std::string_view query, std::vector<bool>& mask) {
  std::string lowered = licence_lower(html::trim_unicode(query));
  mask.assign(keys.size(), false);
  bool none = true;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    mask[i] = keys[i].find(lowered) != std::string::npos;
    none = none && !mask[i];
  }
  return none;
}

}  // namespace daxo_app_shared::shell::documents
