// Setting a serial line's speed to any number of bits per second, not only the standard ones.
// Kept apart from <termios.h>: the kernel's own terminal structures that this needs clash with it.
#pragma once

#include <cstdint>

namespace vorlu::callerid::detail {

// Sets the input and output speed of the open terminal `fd` to `baud`, keeping its other
// settings. Returns 0, or the errno of the failure (EINVAL where the system has no such call).
int set_any_baud(int fd, std::uint32_t baud);

} // namespace vorlu::callerid::detail
