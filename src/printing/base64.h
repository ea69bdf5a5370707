// Standard Base64 (RFC 4648 section 4) as the panel sends receipt data: strict, with the
// program's own error texts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace vorlu::printing {

using Bytes = std::vector<std::uint8_t>;

// Any thread. Decodes `text` exactly as given: nothing is trimmed or skipped, the final group
// must be padded to four, and the unused bits of the final symbol must be zero.
Result<Bytes> decode_base64(std::string_view text);

} // namespace vorlu::printing
