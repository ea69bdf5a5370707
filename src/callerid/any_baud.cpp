// Linux takes any speed through termios2 with BOTHER. <asm/termbits.h> defines struct termios
// and the B* constants again, so this file must not include <termios.h>.
#include "callerid/any_baud.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace vorlu::callerid::detail {

#if defined(__linux__) && defined(BOTHER)

int set_any_baud(int fd, std::uint32_t baud) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return errno;
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        return errno;
    }
    return 0;
}

#else

int set_any_baud(int, std::uint32_t) {
    return EINVAL;
}

#endif

} // namespace vorlu::callerid::detail
