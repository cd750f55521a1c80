// Images drawn at build time and embedded zlib-compressed, so the program
// shows them without drawing them at run time, or loading what draws them.
// The build-time generators write the arrays with `write_embedded_array`;
// the program inflates one with `inflate_embedded`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::svg {

// The `size` bytes an embedded array holds; an error when it is not one
// zlib stream of exactly that many bytes.
Result<std::vector<std::uint8_t>> inflate_embedded(std::span<const std::uint8_t> deflated, std::size_t size);

// Compresses `bytes` and writes them to `out` as the definition
// "constexpr unsigned char <name>[] = {...};".
Status write_embedded_array(std::FILE* out, std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace daxo::svg
