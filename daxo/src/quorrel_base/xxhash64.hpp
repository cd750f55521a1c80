// xxHash64 with seed zero: a fast 64-bit digest of a byte run, several times
// faster than SipHash over long runs (a frame's instance lists), for telling
// changed contents apart inside the process. Not keyed: digests never leave
// the process and never guard against chosen inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daxo {

std::uint64_t xxhash64(const void* data, std::size_t size);

}  // namespace daxo
