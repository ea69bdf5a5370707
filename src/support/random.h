// Random bytes from the system's random source, for keys and names that nobody may guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vorlu::random {

// Any thread. Fills `bytes` from the system's random source; ends the process when there is none,
// as nothing that asks for them can be made safe without.
void fill(std::span<std::uint8_t> bytes);

// Any thread. `count` random bytes as lower-case hexadecimal digits, two a byte.
std::string hex(std::size_t count);

} // namespace vorlu::random
