// <asm/termbits.h> clashes with <termios.h>: this file includes only the former.
#include "tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vorlu::testing {

std::int64_t tty_output_speed(int fd) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return -1;
    }
    return tio.c_ospeed;
}

} // namespace vorlu::testing
