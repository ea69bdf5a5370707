// The speed a terminal is set to, read the way the kernel holds it (any rate, not only B* ones).
#pragma once

#include <cstdint>

namespace vorlu::testing {

// The output speed in bits per second of the terminal `fd` (for a pseudo-terminal's master, its
// other end's); -1 on failure.
std::int64_t tty_output_speed(int fd);

} // namespace vorlu::testing
