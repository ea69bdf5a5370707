// Setting a serial line's speed to any number of bits per second, not only the standard ones.
#pragma once

#include <cstdint>

namespace vorlu::os {

// Sets the input and output speed of the open terminal `fd` to `baud`, keeping its other
// settings. Returns 0, or the errno of the failure (EINVAL where the system has no such call).
// Any thread.
int set_any_baud(int fd, std::uint32_t baud);

} // namespace vorlu::os
