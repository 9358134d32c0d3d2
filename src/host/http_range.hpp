#pragma once
// The single byte range of an HTTP "Range" header, as a file server answers it.
#include <cstdint>
#include <string_view>

namespace dovrelan::host {

enum class RangeAnswer {
  whole,          // no usable range: 200 with the whole file
  partial,        // 206 with [first, last]
  unsatisfiable,  // 416 with "bytes */size"
};

struct ByteRange {
  RangeAnswer answer = RangeAnswer::whole;
  uint64_t first = 0;  // inclusive
  uint64_t last = 0;   // inclusive
};

// A header that is absent, malformed or asks for several ranges is ignored (the whole file), as
// HTTP allows; a well-formed range that starts beyond the end is unsatisfiable. Never fails.
ByteRange parse_byte_range(std::string_view header, uint64_t size);

}  // namespace dovrelan::host
